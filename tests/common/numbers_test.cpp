/*
 * Checks how numbers are read from text, how they are rounded to 16 bits, and how failures are
 * contained. The function cint reports a value out of range by throwing StepFailed, and step turns
 * a failure of that kind into a false result while other exceptions pass through.
 */
#include "rux/numbers.h"
#include "rux/steps.h"

#include <gtest/gtest.h>

namespace {

// Reading stops at the first character that does not fit, and exponents and hex are not
// understood: "1e3" gives 1 and "0x1F" gives 0.
TEST(NumericValue, TakesTheLongestLeadingDecimalNumber) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"", 0},          {"abc", 0},      {"12", 12},         {"  12", 12},      {"-7", -7},
        {"+3", 3},        {"12abc", 12},   {"1e3", 1},         {"-0.5", -0.5},    {"2.5", 2.5},
        {".5", 0.5},      {"-", 0},        {".", 0},           {"99999", 99999},  {"1 2", 1},
        {"0x1F", 0},      {"\t4", 4},      {"3.25.1", 3.25},   {"--1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(rux::numericValue(c.text), c.value);
    }
}

// Rounding comes before the range check: 32767.4 becomes 32767 and passes, while 32767.5 goes to
// the even 32768 and fails.
TEST(Cint, RoundsHalvesToEvenAndFailsOutsideSixteenBits) {
    const struct {
        double in;
        int out;
    } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {2.4999, 2}, {32767, 32767}, {-32768, -32768},
                 {32767.4, 32767}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(rux::cint(c.in), c.out);
    }
    for (double bad : {32767.5, 99999.0, -32768.6, 1e300}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(rux::cint(bad), rux::StepFailed);
    }
}

TEST(Step, SwallowsOnlyStepFailures) {
    int after = 0;
    EXPECT_FALSE(rux::step([] { rux::fail("x"); }));
    EXPECT_TRUE(rux::step([&] { after = 1; }));
    EXPECT_EQ(after, 1);
    EXPECT_THROW(rux::step([] { throw std::logic_error("a bug is not a failed step"); }), std::logic_error);
}

}  // namespace
