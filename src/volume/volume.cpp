/*
 * Carries a volume between a mixer control, the levels 0 to 10 and a place on the gauge. The
 * lookup fills the control that the write and read functions then take, all within the caller's
 * mixer session. The conversions keep no state.
 */
#include "volume/volume.h"

#include "rux/steps.h"

#include <cmath>
#include <limits>

namespace rux::volume {

platform::MixerSource sourceKind(int source) {
    static constexpr platform::MixerSource kinds[kSources] = {
        platform::MixerSource::Synthesizer, platform::MixerSource::WaveOut, platform::MixerSource::Speakers};
    if (source < 0 || source >= kSources) fail("no such volume source");
    return kinds[source];
}

bool GetVolumeControl(platform::Mixer& mixer, std::uintptr_t hMixer, platform::MixerControl& mxc,
                      platform::MixerSource kind) {
    // The lookup fills a local, so whatever a failed one wrote never reaches the caller's `mxc`.
    platform::MixerControl found;
    if (!mixer.findVolumeControl(hMixer, kind, found)) return false;
    mxc = found;
    return true;
}

bool SetVolumeControl(platform::Mixer& mixer, std::uintptr_t hMixer, const platform::MixerControl& mxc,
                      std::int32_t value) {
    // The 32 bits pass unchanged: -1 goes out as 0xFFFFFFFF, which GetVolumeValue would hand back
    // as -1.
    return mixer.setValue(hMixer, mxc, static_cast<std::uint32_t>(value));
}

bool GetVolumeValue(platform::Mixer& mixer, std::uintptr_t hMixer, const platform::MixerControl& mxc,
                     std::int32_t& value) {
    std::uint32_t read = 0;
    if (!mixer.getValue(hMixer, mxc, read)) return false;
    value = static_cast<std::int32_t>(read);
    return true;
}

std::string controlCaption(const platform::MixerControl& mxc) {
    std::string name = mxc.name.substr(0, mxc.name.find('\0'));
    const std::size_t first = name.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : name.substr(first);
}

std::int32_t tableValue(std::int32_t min, std::int32_t max, int level) {
    // Bounds 0 to 65535 at level 5 give 6553.5 * 5 = 32767.5, which rounds to the even 32768.
    const double value = static_cast<double>(max) / 10.0 * level + static_cast<double>(min);
    return clng(value);
}

std::int16_t levelFromValue(std::int32_t min, std::int32_t max, std::int32_t value) {
    const std::int64_t span = std::int64_t{max} - std::int64_t{min};
    if (span < std::numeric_limits<std::int32_t>::min() || span > std::numeric_limits<std::int32_t>::max())
        fail("span overflows 32 bits");
    // With bounds 0 to 100, a value of 25 gives 2.5 and so level 2; 35 gives 3.5 and so level 4.
    return cint(divide(static_cast<double>(value), static_cast<double>(span) / 10.0));
}

std::int16_t LevelFromX(float x) {
    const double whole = roundHalfEven(static_cast<double>(x));
    // Integer division truncating toward zero; a place far off the gauge
    // clamps like any other.
    double quotient = std::trunc(whole / 65.0);
    // The negated test also turns a NaN into 10, so the cast below gets a number in range.
    if (!(quotient <= 10)) quotient = 10;
    if (quotient < 0) quotient = 0;
    return static_cast<std::int16_t>(quotient);
}

}  // namespace rux::volume
