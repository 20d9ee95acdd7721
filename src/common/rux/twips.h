#pragma once
// Geometry is kept in twips, as the layout is designed; the toolkit works in
// device-independent pixels. 15 twips make one pixel.

#include <cmath>

namespace rux {

inline constexpr int kTwipsPerPixel = 15;

inline int px(double twips) { return static_cast<int>(std::lround(twips / kTwipsPerPixel)); }
inline double twips(double pixels) { return pixels * kTwipsPerPixel; }

}  // namespace rux
