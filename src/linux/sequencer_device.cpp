#include "linux/sequencer_device.h"

#include "linux/fluid_synth.h"
#include "linux/pulse_output.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace rux::platform::linux_ {

namespace {

sequencer::DeviceParts makeParts(const DeviceOptions& options) {
    captureFluidLog();
    // FluidSynth loads the sound font's samples with OpenMP threads, which by
    // default spin for a while after each parallel part: that was a third of
    // the start-up's CPU, and took cores from the first notes. Waiting
    // threads should sleep. Set once, before the first synthesizer starts
    // the OpenMP run time; a value the user gave stays.
    static std::once_flag passive;
    std::call_once(passive, [] { ::setenv("OMP_WAIT_POLICY", "PASSIVE", 0); });
    sequencer::DeviceParts parts;
    parts.sampleRate = options.sampleRate;
    const std::string font = options.soundFont.empty() ? chooseSoundFont(options.soundFonts, &parts.notes) : options.soundFont;
    parts.synth = std::make_unique<FluidSynthSource>(font, options.sampleRate, options.effects);
    return parts;
}

// Tries its outputs in order; the latency is the one of the output that opened last.
class OutputChain final : public sequencer::AudioOutput {
public:
    explicit OutputChain(std::vector<std::unique_ptr<sequencer::AudioOutput>> outputs) : outputs_(std::move(outputs)) {}

    std::unique_ptr<sequencer::AudioStream> open(sequencer::RenderFunction render, void* data,
                                                 std::vector<std::string>& skipped) override {
        for (auto& output : outputs_) {
            if (auto stream = output->open(render, data, skipped)) {
                latency_ = output->latencyFrames();
                return stream;
            }
        }
        return nullptr;
    }
    int latencyFrames() const override { return latency_; }

private:
    std::vector<std::unique_ptr<sequencer::AudioOutput>> outputs_;
    int latency_ = 0;
};

}  // namespace

std::unique_ptr<sequencer::SequencerDevice> makeSequencerDevice(DeviceOptions options) {
    auto parts = makeParts(options);
    std::vector<std::unique_ptr<sequencer::AudioOutput>> outputs;
    for (const auto& name : options.audioDrivers) {
        if (name == "pulseaudio") {
            outputs.push_back(std::make_unique<PulseOutput>(options.sampleRate, options.bufferFrames));
        } else {
            const std::string driver = name.starts_with("fluidsynth-") ? name.substr(11) : name;
            outputs.push_back(std::make_unique<FluidAudioOutput>(std::vector<std::string>{driver}, options.sampleRate,
                                                                 options.periodSize, options.periods));
        }
    }
    parts.output = std::make_unique<OutputChain>(std::move(outputs));
    return sequencer::makeDevice(std::move(parts));
}

std::unique_ptr<sequencer::OfflineSequencer> makeOfflineSequencer(DeviceOptions options) {
    return sequencer::makeOfflineDevice(makeParts(options));
}

std::string chooseSoundFont(const std::vector<std::string>& candidates, std::vector<std::string>* notes) {
    if (candidates.empty()) return {};
    std::vector<std::string> missing;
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

}  // namespace rux::platform::linux_
