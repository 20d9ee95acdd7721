#pragma once
// The mixer side of the volume: the three operations on a control, the
// value of each of the eleven levels, and the conversions between a value, a
// level and a place on the gauge. No widgets here; the main window holds the
// state and calls these.
//
// Failures follow the program's rule (rux/steps.h): the conversions throw
// StepFailed where a step cannot be done (a zero span, a 32-bit overflow, a
// result that does not fit its target), and the caller skips that step.

#include "platform/mixer.h"

#include <array>
#include <cstdint>
#include <string>

namespace rux::volume {

inline constexpr int kLevels = 11;   // levels 0 to 10
inline constexpr int kSources = 3;   // 0 synthesizer, 1 wave output, 2 speakers

// The kind each source index is looked up by.
platform::MixerSource sourceKind(int source);

// Finds the volume control of the first line of `kind` into `mxc`. False,
// with `mxc` untouched, when there is none.
bool GetVolumeControl(platform::Mixer& mixer, std::uintptr_t hMixer, platform::MixerControl& mxc,
                      platform::MixerSource kind);
// Writes `value` to the control. True when the mixer took it.
bool SetVolumeControl(platform::Mixer& mixer, std::uintptr_t hMixer, const platform::MixerControl& mxc,
                      std::int32_t value);
// Reads the control's present value into `value`; on failure `value` keeps
// what it held.
bool GetVolumeValue(platform::Mixer& mixer, std::uintptr_t hMixer, const platform::MixerControl& mxc,
                     std::int32_t& value);

// The menu caption of a control: its name up to the first NUL, leading
// blanks removed.
std::string controlCaption(const platform::MixerControl& mxc);

// The value of level l for bounds min..max: max / 10 * l + min in double
// precision, in that order, rounded half to even. Fails when it does not fit
// 32 bits.
std::int32_t tableValue(std::int32_t min, std::int32_t max, int level);

// The level a value stands for: value / ((max - min) / 10), rounded half to
// even. The minimum is not taken off the value. Fails when max - min
// overflows 32 bits, when it is 0, and when the level does not fit 16 bits.
std::int16_t levelFromValue(std::int32_t min, std::int32_t max, std::int32_t value);

// The level of a place on the gauge, X in twips from its left edge: 65 twips
// a level, 10 from 650 on, 0 left of the gauge.
std::int16_t LevelFromX(float x);

}  // namespace rux::volume
