#pragma once
// The sound card's mixer: volume controls of three kinds of source.

#include <cstdint>
#include <string>

namespace rux::platform {

// The kinds of source a volume control is looked up by.
enum class MixerSource : std::uint32_t {
    Synthesizer = 0x1004,
    WaveOut = 0x1008,
    Speakers = 4,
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
    // Reads the present value. Writes `value` only on success.
    virtual bool getValue(std::uintptr_t mixer, const MixerControl& control, std::uint32_t& value) = 0;
    virtual void close(std::uintptr_t mixer) = 0;
};

}  // namespace rux::platform
