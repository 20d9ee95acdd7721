#pragma once
// The embedded synthesizer's own output level as the synthesizer source of
// a mixer that has no control of that kind: a mixer over another one, which
// passes every call through and adds the one control.
//
//   the control  "FluidSynth", 0 to kSynthLevelMax; the gain sink gets
//                value / kSynthLevelMax (linear, 0 to 1) at open and at
//                each write
//   the level    kept across runs in <state folder>/synth-level, written
//                atomically at each change
//   read back    the gain source, when given, tells the gain as it stands;
//                one that another program changed (the desktop's volume
//                panel, through the sound server) is the level from the
//                next read on, and is kept at the latest when the session
//                closes
//
// The level is only offered when the mixer beneath has no synthesizer
// control of its own (a card's "Synth"); then a session opens even when the
// mixer beneath has no session to give. The contract of platform/mixer.h
// holds. A level file that is missing or holds no level gives full level;
// a state folder that is empty (the user has no home folder), that cannot
// be made or written, or that is not the user's own (Files::ownFolder)
// keeps the level for this run only, and says so once on stderr.

#include "platform/mixer.h"
#include "platform/files.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace rux::volume {

// The file name of the level in the state folder.
inline constexpr const char* kSynthLevelFile = "synth-level";
inline constexpr std::int32_t kSynthLevelMax = 65535;
inline constexpr const char* kSynthLevelName = "FluidSynth";
// The id of the level's control; the mixer beneath must give its controls
// other ids (the ALSA back end numbers its three from 1).
inline constexpr std::uint32_t kSynthLevelId = 0x80000000u;

class SynthLevelMixer : public platform::Mixer {
public:
    // `gainSink` sets the synthesizer's output level (linear, 0 to 1);
    // `stateFolder` is where the level is kept, empty for nowhere;
    // `gainSource` tells the gain as it stands (linear, 0 to 1).
    SynthLevelMixer(platform::Mixer& beneath, std::function<void(float)> gainSink, platform::Files& files,
                    std::string stateFolder, std::function<float()> gainSource = {});
    ~SynthLevelMixer() override;
    SynthLevelMixer(const SynthLevelMixer&) = delete;
    SynthLevelMixer& operator=(const SynthLevelMixer&) = delete;

    std::uintptr_t open() override;
    bool findVolumeControl(std::uintptr_t mixer, platform::MixerSource source, platform::MixerControl& control) override;
    bool setValue(std::uintptr_t mixer, const platform::MixerControl& control, std::uint32_t value) override;
    bool getValue(std::uintptr_t mixer, const platform::MixerControl& control, std::uint32_t& value) override;
    void close(std::uintptr_t mixer) override;

private:
    struct Session {
        std::uintptr_t beneath = 0;       // the session of the mixer beneath, 0 for none
        bool ownLevel = false;            // the level stands in for a synthesizer control
        std::int32_t level = kSynthLevelMax;
        std::int32_t savedLevel = -1;     // what the file holds, -1 unknown
    };
    Session* session(std::uintptr_t mixer) const;
    std::string levelPath() const;
    // The state folder when the level may be read or written there; logs
    // once why not.
    bool usableFolder(bool create);
    void save(Session& s);
    // Takes a gain changed elsewhere as the session's level.
    void readBack(Session& s);
    void note(const std::string& why);

    platform::Mixer& beneath_;
    std::function<void(float)> gainSink_;
    std::function<float()> gainSource_;
    platform::Files& files_;
    std::string folder_;
    std::set<Session*> sessions_;
    bool noted_ = false;
};

}  // namespace rux::volume
