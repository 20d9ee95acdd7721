#pragma once
// The synthesizer's sound settings: records what it is given. A font load
// the check before loading refuses (`refused`) is answered at once, as the
// real one answers it; any other waits until the test finishes it, as the
// real one finishes on its own thread.

#include "platform/sound.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace rux::fakes {

class FakeSound : public platform::Sound {
public:
    std::string defaultFont = "/usr/share/sounds/sf2/default-GM.sf2";
    std::string defaultFontFile = "/usr/share/sounds/sf2/FluidR3_GM.sf2";  // what defaultFont links to
    std::string playing;  // the font that plays; empty: the default one
    std::vector<platform::SoundOptions> applied;
    struct Load {
        std::string path;
        std::function<void(platform::FontFailure, const std::string&)> done;
    };
    std::vector<Load> loads;  // not finished yet
    platform::FontRefusal refusedAtStart;  // what startRefusal() answers
    // What the check before any loading finds at a path (no regular file,
    // no sound font by its header).
    std::map<std::string, platform::FontFailure> refused;

    platform::FontRefusal startRefusal() override { return refusedAtStart; }
    std::vector<std::uint16_t> mutes;  // every setMutedChannels(), in order
    void setMutedChannels(std::uint16_t muted) override { mutes.push_back(muted); }

    std::string defaultSoundFont() override { return defaultFont; }
    std::string defaultSoundFontFile() override { return defaultFontFile; }
    std::set<std::string> fontsWithMaps;  // fonts that hold GS maps' instruments
    bool hasGsMaps(const std::string& path) override { return fontsWithMaps.count(path.empty() ? defaultFont : path) != 0; }
    void apply(const platform::SoundOptions& options) override { applied.push_back(options); }
    void loadSoundFont(const std::string& path, std::function<void(platform::FontFailure, const std::string&)> done) override {
        const auto check = refused.find(path.empty() ? defaultFont : path);
        if (check != refused.end() && check->second != platform::FontFailure::None) {
            done(check->second, {});
            return;
        }
        loads.push_back({path, std::move(done)});
    }
    // The MIDI ports, the watch on them, the output chosen and what refuses.
    std::vector<std::string> ports;
    std::function<void()> portsChanged;
    std::string output;
    std::set<std::string> refusing;  // ports whose connection is refused
    bool gone = false;
    std::vector<std::string> outputPorts() override { return ports; }
    void watchOutputPorts(std::function<void()> changed) override { portsChanged = std::move(changed); }
    bool setOutput(const std::string& name, std::string& why) override {
        if (refusing.count(name)) {
            why = "Operation not permitted";
            return false;
        }
        output = name;
        gone = false;
        return true;
    }
    bool outputGone() override { return gone; }
    // Finishes the oldest load: the font plays now (and no font refused at
    // the start is told of any more), or it failed and the old one plays on.
    void finishLoad(platform::FontFailure failure = platform::FontFailure::None, const std::string& detail = {}) {
        Load load = loads.front();
        loads.erase(loads.begin());
        if (failure == platform::FontFailure::None) {
            playing = load.path;
            refusedAtStart = {};
        }
        load.done(failure, detail);
    }
};

}  // namespace rux::fakes
