#pragma once
// The arithmetic of the time labels and the seek bar.

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

namespace rux {

// Minutes and seconds, each at least two digits: 59999 -> "00:59",
// 6000000 -> "100:00".
QString FormatTime(std::int32_t ms);

// The seek bar's scale: the whole song spans this many twips.
inline constexpr double kBarScale = 4060;

// Where the cover's left edge stands for a position: position * (4060 / length),
// the quotient first. Nothing when the length is 0 or the position is no number.
std::optional<float> coverLeft(std::int32_t length, const std::string& position);

// The seek target for a click at x twips: Int((length / 4060) * x) as digits.
std::string seekTarget(std::int32_t length, double x);

// A position text read as a whole number of milliseconds; nothing when it
// is empty or no number.
std::optional<std::int32_t> positionMs(const std::string& position);

}  // namespace rux
