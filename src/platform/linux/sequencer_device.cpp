#include "platform/linux/sequencer_device.h"

#include "platform/linux/fluid_synth.h"

#include <filesystem>

namespace rux::platform::linux {

namespace {

sequencer::DeviceParts makeParts(const DeviceOptions& options) {
    captureFluidLog();
    sequencer::DeviceParts parts;
    parts.sampleRate = options.sampleRate;
    std::string font = options.soundFont;
    if (font.empty()) {
        font = defaultSoundFont();
        if (font.find("default-GM") == std::string::npos)
            parts.notes.push_back("sound font default-GM.sf2: missing, using " + font);
    }
    parts.synth = std::make_unique<FluidSynthSource>(font, options.sampleRate);
    return parts;
}

}  // namespace

std::unique_ptr<sequencer::SequencerDevice> makeSequencerDevice(DeviceOptions options) {
    auto parts = makeParts(options);
    parts.output = std::make_unique<FluidAudioOutput>(options.audioDrivers, options.sampleRate, options.periodSize,
                                                      options.periods);
    return sequencer::makeDevice(std::move(parts));
}

std::unique_ptr<sequencer::OfflineSequencer> makeOfflineSequencer(DeviceOptions options) {
    return sequencer::makeOfflineDevice(makeParts(options));
}

std::string defaultSoundFont() {
    const std::filesystem::path gm = "/usr/share/sounds/sf2/default-GM.sf2";
    std::error_code error;
    if (std::filesystem::exists(gm, error)) return gm.string();
    return "/usr/share/sounds/sf2/TimGM6mb.sf2";
}

}  // namespace rux::platform::linux
