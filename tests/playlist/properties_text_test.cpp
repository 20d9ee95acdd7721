// The texts of the properties dialog: size, date and caption.

#include "playlist/properties_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using rux::playlist::generalDateText;

// At exactly midnight the time is left out; one second later it is back as 0:00:01. The hour has
// no leading zero, unlike month, day, minutes and seconds.
TEST(PropertiesText, GeneralDate) {
    const struct {
        QDate date;
        QTime time;
        const char* text;
    } cases[] = {
        {{2024, 3, 5}, {9, 7, 3}, "2024/03/05 9:07:03"},
        {{2024, 3, 5}, {0, 0, 0}, "2024/03/05"},
        {{2024, 3, 5}, {0, 0, 1}, "2024/03/05 0:00:01"},
        {{1999, 12, 31}, {23, 59, 59}, "1999/12/31 23:59:59"},
        {{2024, 11, 20}, {12, 0, 0}, "2024/11/20 12:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(generalDateText(QDateTime(c.date, c.time)), QString::fromUtf8(c.text));
    }
}

TEST(PropertiesText, SizeAndCaption) {
    EXPECT_EQ(rux::playlist::sizeText(0), "0 バイト");
    EXPECT_EQ(rux::playlist::sizeText(345), "345 バイト");
    // Above the 32-bit range, and written without digit grouping.
    EXPECT_EQ(rux::playlist::sizeText(5000000000ULL), "5000000000 バイト");
    EXPECT_EQ(rux::playlist::propertiesCaption("song.mid", true), "song.midの削除");
    EXPECT_EQ(rux::playlist::propertiesCaption("song.mid", false), "song.midのプロパティ");
    // The bytes are not valid UTF-8 and are decoded as Shift_JIS for the caption.
    EXPECT_EQ(rux::playlist::propertiesCaption("\x83\x65\x83\x58\x83\x67.mid", false), "テスト.midのプロパティ");
}

TEST(PropertiesText, TheFileDateIsShownInTheLocalZone) {
    const char* old = std::getenv("TZ");
    // Copied, because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("TZ", "JST-9", 1);
    ::tzset();
    // 2024-03-05 00:07:03 UTC, and 2024-03-04 15:00:00 UTC (midnight in Japan).
    EXPECT_EQ(rux::playlist::modifiedText(1709597223), "2024/03/05 9:07:03");
    // 15:00 UTC plus nine hours is midnight, so the time drops out. In a TZ text the sign is
    // reversed: JST-9 lies nine hours ahead of UTC.
    EXPECT_EQ(rux::playlist::modifiedText(1709564400), "2024/03/05");
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    EXPECT_EQ(rux::playlist::modifiedText(1709597223), "2024/03/05 0:07:03");
    // The zone belongs to the whole process, so later tests would see it. A variable that was not
    // set is removed again rather than left empty.
    if (old) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
