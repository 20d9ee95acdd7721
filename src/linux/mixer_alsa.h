#pragma once
// The mixer on ALSA: the simple-mixer elements of one control device
// ("default": on a PulseAudio or PipeWire system the pulse plug-in, whose
// "Master" is the default sink's volume; on a bare card the card's own).
//
//   speakers     element "Master"
//   wave output  element "PCM"
//   synthesizer  element "Synth"; where there is none, the embedded
//                synthesizer's own output level ("FluidSynth", 0 to 65535,
//                linear gain value / 65535), kept across runs in
//                <state folder>/synth-level, written atomically on each change
//
// An element counts when it has a playback volume whose range fits 32 bits.
// A read takes the loudest channel of the element; a write sets every
// channel. Before each read and write the session takes in the events the
// control device sent since the last one, so a change made by another
// program shows, and a write of the value there was before it still lands.
// The contract of platform/mixer.h holds; a level file that cannot be read
// gives full level, one that cannot be written keeps the level for this run.

#include "platform/mixer.h"

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace rux::platform::linux_ {

struct AlsaMixerOptions {
    std::string device = "default";            // the ALSA control device
    // Sets the embedded synthesizer's output level (linear, 0 to 1). Empty:
    // the synthesizer source has only the "Synth" element.
    std::function<void(float)> synthGain;
    // Where the synthesizer's level is kept; empty: defaultStateFolder().
    std::string stateFolder;
};

class AlsaMixer : public Mixer {
public:
    explicit AlsaMixer(AlsaMixerOptions options = {});
    ~AlsaMixer() override;
    AlsaMixer(const AlsaMixer&) = delete;
    AlsaMixer& operator=(const AlsaMixer&) = delete;

    std::uintptr_t open() override;
    bool findVolumeControl(std::uintptr_t mixer, MixerSource source, MixerControl& control) override;
    bool setValue(std::uintptr_t mixer, const MixerControl& control, std::uint32_t value) override;
    bool getValue(std::uintptr_t mixer, const MixerControl& control, std::uint32_t& value) override;
    void close(std::uintptr_t mixer) override;

    struct Session;

private:
    Session* session(std::uintptr_t mixer) const;
    void saveSynthLevel(Session& s);

    AlsaMixerOptions options_;
    std::set<Session*> sessions_;
    bool loggedSave_ = false;
};

// $XDG_STATE_HOME/rux, else ~/.local/state/rux; empty without either.
std::string defaultStateFolder();

// The file name of the synthesizer's level in the state folder.
inline constexpr const char* kSynthLevelFile = "synth-level";
inline constexpr std::int32_t kSynthLevelMax = 65535;

}  // namespace rux::platform::linux_
