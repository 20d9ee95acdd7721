#pragma once
// How the transport moves through the playlist.

#include <cstdint>

namespace rux {

// The entry after `current`, wrapping to 0 past the last.
std::int16_t nextIndex(std::int16_t current, std::int16_t last);
// The entry before `current`, wrapping to the last below 0.
std::int16_t previousIndex(std::int16_t current, std::int16_t last);
// A random entry: r (uniform in [0, 1)) times the last index, rounded to the
// nearest with halves to even, so the first and the last entry are half as
// likely as each of the others.
std::int16_t randomIndex(float r, std::int16_t last);

}  // namespace rux
