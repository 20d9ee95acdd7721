/*
 * Converts between the device's millisecond values and what the window shows, in both directions,
 * with no state kept between calls.
 */
#include "playback/position.h"

#include "rux/numbers.h"
#include "rux/steps.h"

#include <cmath>

namespace rux {

QString FormatTime(std::int32_t ms) {
    const std::int32_t s = ms / 1000;
    const std::int32_t minutes = s / 60, seconds = s % 60;
    auto two = [](std::int32_t v) { return QString::number(v).rightJustified(2, u'0'); };
    return two(minutes) + ":" + two(seconds);
}

namespace {
// A number a numeric conversion accepts: leading blanks, then one decimal number.
bool isNumber(const std::string& text) {
    // Text of blanks alone leaves an empty remainder, since i stops at the size, which substr
    // still accepts.
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    return isDecimalNumber(std::string_view(text).substr(i));
}
}  // namespace

std::optional<float> coverLeft(std::int32_t length, const std::string& position) {
    // The zero test keeps the division below from a zero divisor.
    if (length == 0 || !isNumber(position)) return std::nullopt;
    const double scale = kBarScale / static_cast<double>(length);
    return static_cast<float>(scale * numericValue(position));
}

std::string seekTarget(std::int32_t length, double x) {
    // Rounds down and does not clamp x: length 8120 and x 10.7 give 2 * 10.7 = 21.4, so "21".
    const double target = std::floor((static_cast<double>(length) / kBarScale) * x);
    return std::to_string(static_cast<long long>(target));
}

std::optional<std::int32_t> positionMs(const std::string& position) {
    if (!isNumber(position)) return std::nullopt;
    std::int32_t ms = 0;
    // A number too large for 32 bits makes the step fail, so it gives nothing too.
    if (!step([&] { ms = clng(numericValue(position)); })) return std::nullopt;
    return ms;
}

}  // namespace rux
