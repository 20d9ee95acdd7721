#pragma once
// Timing helpers shared by the playlist benchmarks.

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

namespace rux::bench {

// The middle value; NaN when there is none.
inline double median(std::vector<double> v) {
    if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// How long f() takes, in milliseconds of the steady clock.
template <class F>
double millis(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace rux::bench
