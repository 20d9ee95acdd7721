/*
 * Checks the arithmetic behind the playback controls against fixed values: time text, cover
 * offset, seek target, position parsing, list stepping and the random draw. The tests call free
 * functions and share no state, so their order does not matter. Unusable input is expected as an
 * empty optional, and an index step that overflows as an exception.
 */
#include "playback/position.h"
#include "playback/transport.h"
#include "rux/steps.h"

#include <gtest/gtest.h>

namespace {

// Seconds are cut, not rounded: 83125 ms is 83 s, shown as 01:23. Minutes do not roll over into
// hours, so 6000000 ms reads 100:00.
TEST(FormatTime, MinutesAndSecondsOfAtLeastTwoDigits) {
    const struct {
        std::int32_t ms;
        const char* text;
    } cases[] = {{0, "00:00"}, {999, "00:00"}, {59999, "00:59"}, {60000, "01:00"}, {83125, "01:23"},
                 {6000000, "100:00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(rux::FormatTime(c.ms).toStdString(), c.text);
    }
}

TEST(Cover, StandsAtZeroAtTheStartAnd4060AtTheEnd) {
    EXPECT_EQ(rux::coverLeft(180000, "0"), 0.0f);
    EXPECT_EQ(rux::coverLeft(180000, "180000"), 4060.0f);
    EXPECT_EQ(rux::coverLeft(180000, "90000"), 2030.0f);
    EXPECT_FALSE(rux::coverLeft(0, "10").has_value());
    EXPECT_FALSE(rux::coverLeft(1000, "").has_value());
    EXPECT_FALSE(rux::coverLeft(1000, "x").has_value());
}

TEST(SeekTarget, DividesFirstAndRoundsDown) {
    EXPECT_EQ(rux::seekTarget(180000, 0), "0");
    EXPECT_EQ(rux::seekTarget(4060, 2030), "2030");
    // 180000 / 4060 is about 44.335, and times 2030.5 about 90022.17, cut to 90022.
    EXPECT_EQ(rux::seekTarget(180000, 2030.5), "90022");
    // Dividing first can fall just below the length at the end of the bar:
    // find a length where that happens and check the target is one short.
    int found = 0;
    for (std::int32_t length = 1000; length < 400000 && found == 0; ++length) {
        const double q = static_cast<double>(length) / 4060.0;
        if (q * 4060.0 < length) {
            found = length;
            EXPECT_EQ(rux::seekTarget(length, 4060), std::to_string(length - 1));
        }
    }
    EXPECT_NE(found, 0);
}

TEST(PositionMs, ReadsDigitsAndRefusesTheRest) {
    EXPECT_EQ(rux::positionMs("1234"), 1234);
    EXPECT_FALSE(rux::positionMs("").has_value());
    EXPECT_FALSE(rux::positionMs("12a").has_value());
    EXPECT_FALSE(rux::positionMs("99999999999").has_value());
}

TEST(Advance, NextAndPreviousWrapAroundTheList) {
    // The second argument is the last index, not the count.
    EXPECT_EQ(rux::nextIndex(0, 2), 1);
    EXPECT_EQ(rux::nextIndex(2, 2), 0);
    EXPECT_EQ(rux::nextIndex(0, 0), 0);
    EXPECT_EQ(rux::nextIndex(-1, 3), 0);
    EXPECT_EQ(rux::previousIndex(0, 2), 2);
    EXPECT_EQ(rux::previousIndex(2, 2), 1);
    EXPECT_EQ(rux::previousIndex(0, 0), 0);
    // 32767 is the largest 16-bit index, so the step to 32768 throws although wrapping would give
    // 0.
    EXPECT_THROW(rux::nextIndex(32767, 32767), rux::StepFailed);
}

// The draw is r times last: 0.375 * 4 = 1.5 goes up to 2, while 0.625 * 4 = 2.5 goes down to 2.
TEST(Advance, TheRandomDrawRoundsHalvesToEven) {
    const struct {
        float r;
        std::int16_t last, index;
    } cases[] = {{0.0f, 4, 0}, {0.125f, 4, 0}, {0.375f, 4, 2}, {0.625f, 4, 2}, {0.99f, 4, 4},
                 {0.5f, 0, 0}, {0.99f, 0, 0}, {0.5f, 1, 0},   {0.75f, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.r);
        EXPECT_EQ(rux::randomIndex(c.r, c.last), c.index);
    }
}

}  // namespace
