#pragma once
// A mixer with the controls the test gives it; it records every write. It
// keeps the contract of platform/mixer.h: one session at a time, bounds
// clamp a write, unknown ids and closed handles fail.

#include "platform/mixer.h"

#include <algorithm>
#include <map>
#include <vector>

namespace rux::fakes {

class FakeMixer : public platform::Mixer {
public:
    std::uintptr_t handle = 1;                               // what open() answers; 0 = no mixer
    std::map<platform::MixerSource, platform::MixerControl> controls;
    std::map<std::uint32_t, std::uint32_t> values;           // control id -> present value (minimum when absent)
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;   // what the mixer stored
    bool refuseWrites = false;
    bool refuseReads = false;
    std::vector<platform::MixerSource> lookups;             // the kinds asked for, in order
    int opens = 0, closes = 0, reads = 0;
    bool isOpen = false;

    // Three controls 0..65535 as a sound card with all three lines has them.
    void addUsualControls() {
        controls[platform::MixerSource::Synthesizer] = {"Synth", 3, 0, 65535};
        controls[platform::MixerSource::WaveOut] = {"PCM", 2, 0, 65535};
        controls[platform::MixerSource::Speakers] = {"Master", 1, 0, 65535};
    }

    std::uintptr_t open() override {
        ++opens;
        isOpen = handle != 0;
        return handle;
    }
    bool findVolumeControl(std::uintptr_t mixer, platform::MixerSource source,
                           platform::MixerControl& control) override {
        lookups.push_back(source);
        auto it = controls.find(source);
        if (!valid(mixer) || it == controls.end()) return false;
        control = it->second;
        return true;
    }
    bool setValue(std::uintptr_t mixer, const platform::MixerControl& control, std::uint32_t value) override {
        const platform::MixerControl* c = known(control.id);
        if (!valid(mixer) || refuseWrites || !c) return false;
        const auto stored =
            static_cast<std::uint32_t>(std::clamp(static_cast<std::int32_t>(value), c->minimum, std::max(c->minimum, c->maximum)));
        writes.emplace_back(control.id, stored);
        values[control.id] = stored;
        return true;
    }
    bool getValue(std::uintptr_t mixer, const platform::MixerControl& control, std::uint32_t& value) override {
        ++reads;
        const platform::MixerControl* c = known(control.id);
        if (!valid(mixer) || refuseReads || !c) return false;
        auto it = values.find(control.id);
        value = it != values.end() ? it->second : static_cast<std::uint32_t>(c->minimum);
        return true;
    }
    void close(std::uintptr_t mixer) override {
        ++closes;
        if (valid(mixer)) isOpen = false;
    }

private:
    bool valid(std::uintptr_t mixer) const { return mixer != 0 && mixer == handle && isOpen; }
    const platform::MixerControl* known(std::uint32_t id) const {
        for (const auto& [source, c] : controls)
            if (c.id == id) return &c;
        return nullptr;
    }
};

}  // namespace rux::fakes
