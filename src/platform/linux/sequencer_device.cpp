/*
 * Assembles sequencer devices from FluidSynth parts and picks the sound font they use. Both
 * factories share makeParts(); only the live device gets an audio output, while the offline one is
 * built without it.
 */
#include "platform/linux/sequencer_device.h"

#include "platform/linux/fluid_synth.h"

#include <filesystem>

namespace rux::platform::linux {

namespace {

sequencer::DeviceParts makeParts(const DeviceOptions& options) {
    captureFluidLog();
    sequencer::DeviceParts parts;
    parts.sampleRate = options.sampleRate;
    // An explicitly set font is used as it stands, with no check or note; only the candidate
    // search adds notes.
    const std::string font = options.soundFont.empty() ? chooseSoundFont(options.soundFonts, &parts.notes) : options.soundFont;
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

std::string chooseSoundFont(const std::vector<std::string>& candidates, std::vector<std::string>* notes) {
    if (candidates.empty()) return {};
    std::vector<std::string> missing;
    // If no candidate is a regular file, the last one is still returned, so a later load can fail
    // with a real path.
    std::string chosen = candidates.back();
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            chosen = candidate;
            break;
        }
        missing.push_back(candidate);
    }
    if (notes)
        for (const auto& m : missing)
            if (m != chosen) notes->push_back("sound font " + m + ": missing, using " + chosen);
    return chosen;
}

std::string defaultSoundFont() { return chooseSoundFont(DeviceOptions{}.soundFonts); }

}  // namespace rux::platform::linux
