#pragma once
// A mixer with the controls the test gives it; it records every write.

#include "platform/mixer.h"

#include <map>
#include <vector>

namespace rux::fakes {

class FakeMixer : public platform::Mixer {
public:
    std::uintptr_t handle = 1;                               // what open() answers; 0 = no mixer
    std::map<platform::MixerSource, platform::MixerControl> controls;
    std::map<std::uint32_t, std::uint32_t> values;           // control id -> present value
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
    bool refuseWrites = false;
    int opens = 0, closes = 0;

    std::uintptr_t open() override {
        ++opens;
        return handle;
    }
    bool findVolumeControl(std::uintptr_t mixer, platform::MixerSource source,
                           platform::MixerControl& control) override {
        auto it = controls.find(source);
        if (mixer == 0 || it == controls.end()) return false;
        control = it->second;
        return true;
    }
    bool setValue(std::uintptr_t mixer, const platform::MixerControl& control, std::uint32_t value) override {
        if (mixer == 0 || refuseWrites || !known(control.id)) return false;
        writes.emplace_back(control.id, value);
        values[control.id] = value;
        return true;
    }
    bool getValue(std::uintptr_t mixer, const platform::MixerControl& control, std::uint32_t& value) override {
        auto it = values.find(control.id);
        if (mixer == 0 || it == values.end()) return false;
        value = it->second;
        return true;
    }
    void close(std::uintptr_t) override { ++closes; }

private:
    bool known(std::uint32_t id) const {
        for (const auto& [source, c] : controls)
            if (c.id == id) return true;
        return false;
    }
};

}  // namespace rux::fakes
