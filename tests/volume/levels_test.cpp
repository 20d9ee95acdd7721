// The volume arithmetic: the place on the gauge, the value of each level and
// the level of a value read back.

#include "rux/steps.h"
#include "volume/volume.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <optional>

namespace {

using rux::volume::levelFromValue;
using rux::volume::LevelFromX;
using rux::volume::tableValue;

TEST(LevelFromX, SixtyFiveTwipsALevelClampedToTheGauge) {
    const struct {
        float x;
        int level;
    } cases[] = {
        {0, 0},       {64, 0},     {64.4f, 0},   {64.5f, 0},  // 64.5 rounds to the even 64
        {64.6f, 1},   {65, 1},     {129, 1},     {130, 2},    {584, 8},    {585, 9},
        {649, 9},     {649.5f, 10}, {650, 10},   {749, 10},   {750, 10},   {5000, 10},
        {-1, 0},      {-64, 0},    {-65, 0},     {-1e6f, 0},  {1e9f, 10},
        {129.5f, 2},  {128.5f, 1},  // halves to the even neighbour: 130 and 128
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(LevelFromX(c.x), c.level);
    }
}

// The eleven values of a source's table; an entry that cannot be worked out
// stays empty.
std::array<std::optional<std::int32_t>, 11> table(std::int32_t min, std::int32_t max) {
    std::array<std::optional<std::int32_t>, 11> out;
    for (int l = 0; l <= 10; ++l) rux::step([&] { out[static_cast<std::size_t>(l)] = tableValue(min, max, l); });
    return out;
}

TEST(VolumeTable, MaximumOverTenTimesTheLevelPlusTheMinimumRoundedHalfToEven) {
    using T = std::array<std::optional<std::int32_t>, 11>;
    const struct {
        const char* name;
        std::int32_t min, max;
        T values;
    } cases[] = {
        // 6553.5 a step: every odd level lands on a half and goes to the even neighbour.
        {"0..65535", 0, 65535, T{0, 6554, 13107, 19660, 26214, 32768, 39321, 45874, 52428, 58982, 65535}},
        {"0..100", 0, 100, T{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
        // The step is the maximum's tenth and the minimum an offset: level 10 is 80, not 90.
        {"-10..90", -10, 90, T{-10, -1, 8, 17, 26, 35, 44, 53, 62, 71, 80}},
        {"10..110 ends above the maximum", 10, 110, T{10, 21, 32, 43, 54, 65, 76, 87, 98, 109, 120}},
        {"a span of 0", 0, 0, T{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // The pulse plug-in's Master: 6553.6 a step.
        {"0..65536", 0, 65536, T{0, 6554, 13107, 19661, 26214, 32768, 39322, 45875, 52429, 58982, 65536}},
        // Entries past the 32-bit range fail and stay empty.
        {"overflowing", INT_MAX, INT_MAX,
         T{INT_MAX, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
           std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(table(c.min, c.max), c.values);
    }
}

TEST(LevelFromValue, EveryTableValueOfTheUsualBoundsReadsBackAsItsLevel) {
    for (int l = 0; l <= 10; ++l) {
        SCOPED_TRACE(l);
        EXPECT_EQ(levelFromValue(0, 65535, tableValue(0, 65535, l)), l);
        EXPECT_EQ(levelFromValue(0, 65536, tableValue(0, 65536, l)), l);
    }
}

TEST(LevelFromValue, RoundsHalvesToTheEvenLevelAndDoesNotTakeTheMinimumOff) {
    const struct {
        std::int32_t min, max, value;
        int level;
    } cases[] = {
        {0, 100, 5, 0},   {0, 100, 15, 2},  {0, 100, 25, 2},  {0, 100, 35, 4},  {0, 100, 95, 10},
        {0, 100, 14, 1},  {0, 100, 16, 2},  {0, 100, 100, 10},
        // 0..65535 has no whole value on a half: 9830.25 is 1.5 levels.
        {0, 65535, 9830, 1},  // 1.49996
        {0, 65535, 9831, 2},  // 1.50011
        {0, 65535, 16384, 3},  // 2.50004
        // -10..90: the value is divided by a tenth of the span, unshifted.
        {-10, 90, -10, -1}, {-10, 90, 80, 8},  {-10, 90, 45, 4},
        // Above the maximum and below the minimum the level leaves 0..10.
        {0, 100, 130, 13}, {0, 100, -20, -2},
        // The value is signed: a negative raw value reads as such.
        {-100, 0, -50, -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " value " << c.value);
        EXPECT_EQ(levelFromValue(c.min, c.max, c.value), c.level);
    }
}

TEST(LevelFromValue, FailsForEqualBoundsAnOverflowingSpanOrALevelBeyondSixteenBits) {
    const struct {
        const char* name;
        std::int32_t min, max, value;
    } cases[] = {
        {"span 0", 0, 0, 0},
        {"span 0 away from zero", 500, 500, 500},
        {"span overflows", INT_MIN, INT_MAX, 0},
        {"negative span overflows", INT_MAX, -2, 0},
        {"level beyond 16 bits", 0, 10, INT_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(levelFromValue(c.min, c.max, c.value), rux::StepFailed);
    }
    // The widest span that fits still works.
    EXPECT_EQ(levelFromValue(-1, INT_MAX - 1, INT_MAX - 1), 10);
}

TEST(ControlCaption, TheNameUpToItsNulWithoutLeadingBlanks) {
    const struct {
        std::string name, caption;
    } cases[] = {
        {"Master", "Master"},
        {"   PCM ", "PCM "},
        {std::string("Synth\0junk", 10), "Synth"},
        {"", ""},
        {"    ", ""},
        {"\tTab", "\tTab"},  // only blanks go
        {"マスター", "マスター"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rux::volume::controlCaption({c.name, 1, 0, 1}), c.caption);
    }
}

}  // namespace
