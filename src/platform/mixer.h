#pragma once
// The sound card's mixer: volume controls of three kinds of source.
//
// The contract every back end keeps (the fake included):
// - open() gives a handle that names this session until close(); 0 when no
//   control at all can be offered. Every other call fails with handle 0, with
//   a handle that was closed, or with one that open() never gave.
// - findVolumeControl() fails for a kind the mixer has no control of and then
//   leaves the record untouched.
// - A control's value is one signed 32-bit number for all channels, carried
//   in a std::uint32_t (two's complement, as the bounds are signed). A write
//   outside the bounds stores the nearest bound; a read gives the value as
//   one view of all channels shows it (a back end with channels of their own
//   gives the loudest one).
// - setValue() and getValue() fail for a record whose id the session does
//   not know; getValue() then leaves `value` as it was.
// - A session outlives the device behind it: when that goes away (the sound
//   server is restarted) calls fail while it is gone, and the next call
//   after it is back works again with the same handle and control records.

#include <cstdint>
#include <string>

namespace rux::platform {

// The line component types of the Windows multimedia mixer (mmeapi.h),
// which the volume code looks its three lines up by: a destination line
// (DST_FIRST 0 + 4) and two source lines (SRC_FIRST 0x1000 + 4 and + 8).
// The back ends map them to their own controls.
inline constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 4;
inline constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER = 0x1004;
inline constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT = 0x1008;

// The kinds of source a volume control is looked up by.
enum class MixerSource : std::uint32_t {
    Synthesizer = MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER,
    WaveOut = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT,
    Speakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,
};

struct MixerControl {
    std::string name;          // the control's name in the system's narrow encoding
    std::uint32_t id = 0;      // names the control in every read and write
    std::int32_t minimum = 0;  // bounds of the control's value
    std::int32_t maximum = 0;
};

class Mixer {
public:
    virtual ~Mixer() = default;

    // Opens mixer device 0. Returns a handle, 0 when no mixer can be opened.
    virtual std::uintptr_t open() = 0;
    // Finds the volume control of the first line of the given kind. Fills
    // `control` and returns true on success; leaves it untouched otherwise.
    virtual bool findVolumeControl(std::uintptr_t mixer, MixerSource source, MixerControl& control) = 0;
    // Writes one value for all channels. True when the mixer took it.
    virtual bool setValue(std::uintptr_t mixer, const MixerControl& control, std::uint32_t value) = 0;
    // Reads the present value. Writes `value` only on success. The value is
    // read from the mixer at each call: a change made by another program
    // shows in the next read.
    virtual bool getValue(std::uintptr_t mixer, const MixerControl& control, std::uint32_t& value) = 0;
    // Ends the session. A handle that names no open session is ignored.
    virtual void close(std::uintptr_t mixer) = 0;
};

}  // namespace rux::platform
