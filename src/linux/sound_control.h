#pragma once
// The sound settings on Linux: FluidSynth's effects through the effects
// control the device's synthesizers share, the module through the device,
// and another sound font loaded in a thread of its own and swapped in.

#include "linux/alsa_port.h"
#include "linux/fluid_synth.h"
#include "platform/sound.h"
#include "platform/sound_engine.h"
#include "linux/sequencer_device.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>
#include <thread>

namespace rux::platform::linux_ {

// The banks of the presets in the sound font at `path`, read from its preset
// headers (the RIFF chunk pdta/phdr) without its samples; empty when the
// file is no sound font.
std::vector<int> soundFontBanks(const std::string& path);

class LinuxSound final : public Sound {
public:
    // `device` and `effects` are the ones the device was made with; both outlive this.
    LinuxSound(SequencerDevice& device, std::shared_ptr<FluidEffectsControl> effects, int sampleRate = 44100);
    // Waits for a font being loaded.
    ~LinuxSound() override;

    std::string defaultSoundFont() override;
    std::string defaultSoundFontFile() override;
    bool hasGsMaps(const std::string& path) override;
    void apply(const SoundOptions& options) override;
    void loadSoundFont(const std::string& path, std::function<void(FontFailure, const std::string&)> done) override;
    FontRefusal startRefusal() override;
    void setMutedChannels(std::uint16_t muted) override;
    std::vector<std::string> outputPorts() override;
    void watchOutputPorts(std::function<void()> changed) override;
    bool setOutput(const std::string& name, std::string& why) override;
    bool outputGone() override { return device_.outputPortGone(); }

private:
    SequencerDevice& device_;
    std::shared_ptr<FluidEffectsControl> effects_;
    int sampleRate_;
    std::thread loader_;
    std::atomic<bool> replaced_{false};  // a font loaded since the start plays
    std::unique_ptr<PortWatcher> watcher_;
};

}  // namespace rux::platform::linux_
