#pragma once
// The program's error convention: a procedure runs its steps in order and a
// step that fails is skipped. A step fails by throwing StepFailed, which the
// checked helpers below do (an index out of range, a number that does not
// fit its 16-bit target, a division by zero); step() runs one step and
// swallows that failure. Procedures that stop at their first failure simply
// do not wrap their steps; their caller wraps the call.

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace rux {

struct StepFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(const char* why) { throw StepFailed(why); }

// Runs one step. True when it finished, false when it failed.
template <class F>
bool step(F&& f) {
    try {
        f();
        return true;
    } catch (const StepFailed&) {
        return false;
    }
}

// The element at index i, failing when i names no element.
template <class V>
auto& item(V& v, long long i) {
    if (i < 0 || static_cast<unsigned long long>(i) >= v.size()) fail("index out of range");
    return v[static_cast<std::size_t>(i)];
}

// Rounds to the nearest whole number, a half going to the even neighbour.
inline double roundHalfEven(double x) { return std::nearbyint(x); }  // default FE_TONEAREST

// A fractional number as a 16-bit integer (rounded half to even), failing
// when it does not fit.
inline std::int16_t cint(double x) {
    const double r = roundHalfEven(x);
    if (!(r >= -32768.0 && r <= 32767.0)) fail("does not fit 16 bits");
    return static_cast<std::int16_t>(r);
}

// The same for 32-bit targets.
inline std::int32_t clng(double x) {
    const double r = roundHalfEven(x);
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) fail("does not fit 32 bits");
    return static_cast<std::int32_t>(r);
}

// a / b, failing on a zero divisor.
inline double divide(double a, double b) {
    if (b == 0) fail("division by zero");
    return a / b;
}

}  // namespace rux
