// The font catalogue read ahead of Qt, and the window's fonts looked up in a
// thread of their own, in a program of its own: the reading runs while the
// QApplication starts, the look-up while this thread uses the same fonts,
// as in the player's main().

#include "linux/qt_texts.h"
#include "shell/qt_app.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QString>
#include <gtest/gtest.h>

namespace {

TEST(FontCatalogue, ReadAndLookedUpAheadLeaveQtTheSameFonts) {
    rux::platform::linux_::loadFontCatalogueAhead();
    qtApp();
    // The Japanese faces the window asks for (Debian fonts-ipafont-gothic),
    // found by the window's own kind of request.
    const QStringList families = QFontDatabase::families();
    ASSERT_TRUE(families.contains(QStringLiteral("IPAPGothic"))) << "no IPAPGothic: install fonts-ipafont-gothic";
    EXPECT_TRUE(families.contains(QStringLiteral("IPAGothic")));
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
    font.setPointSize(9);
    QFont digits = font;
    digits.setPixelSize(11);
    auto ahead = rux::platform::linux_::lookUpFontsAhead({digits, font});
    const QString text = QStringLiteral("00:00 演奏する曲");
    const int width = QFontMetrics(digits).horizontalAdvance(text);
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("IPAPGothic"));
    ahead.get();
    EXPECT_GT(width, 0);
    EXPECT_EQ(QFontMetrics(digits).horizontalAdvance(text), width);
    EXPECT_EQ(QFontInfo(digits).family(), QStringLiteral("IPAPGothic"));
    EXPECT_EQ(QFontInfo(digits).pixelSize(), 11);
    // A second read, as Qt's own start of fontconfig makes, changes nothing.
    rux::platform::linux_::loadFontCatalogueAhead();
    EXPECT_EQ(QFontDatabase::families(), families);
}

}  // namespace
