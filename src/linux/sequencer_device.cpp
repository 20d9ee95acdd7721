#include "linux/sequencer_device.h"

#include "linux/alsa_output.h"
#include "linux/alsa_port.h"
#include "linux/port_player.h"
#include "linux/fluid_synth.h"
#include "linux/pulse_output.h"
#include "mci/mci_text.h"
#include "sequencer/offline_output.h"
#include "sequencer/player.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace rux::platform::linux_ {

namespace {

using namespace platform::mci;
using sequencer::Result;

// What the device's start made of the chosen sound font: written once by
// the thread that loads it, read by any.
class StartRefusal {
public:
    void set(platform::FontRefusal refusal) {
        std::lock_guard lock(mutex_);
        refusal_ = std::move(refusal);
    }
    platform::FontRefusal get() const {
        std::lock_guard lock(mutex_);
        return refusal_;
    }

private:
    mutable std::mutex mutex_;
    platform::FontRefusal refusal_;
};

unsigned errorOf(Result result) {
    switch (result) {
    case Result::Ok: return kOk;
    case Result::NotOpen: return kInvalidDeviceId;
    case Result::AlreadyOpen: return kDuplicateAlias;
    case Result::FileNotFound: return kFileNotFound;
    case Result::InvalidFile: return kInvalidFile;
    case Result::OutOfMemory: return kOutOfMemory;
    case Result::NoSound: return kHardware;
    }
    return kHardware;
}

mci_text::Mode modeOf(sequencer::Mode mode) {
    switch (mode) {
    case sequencer::Mode::Playing: return mci_text::Mode::Playing;
    case sequencer::Mode::Paused: return mci_text::Mode::Paused;
    case sequencer::Mode::Stopped: break;
    }
    return mci_text::Mode::Stopped;
}

// The command text over the player's typed calls, made to whichever player
// plays: the embedded one, or the port player while a MIDI port is chosen.
class Device final : public SequencerDevice {
public:
    explicit Device(std::unique_ptr<sequencer::Player> player, std::shared_ptr<const StartRefusal> refusal = nullptr)
        : player_(std::move(player)), refusal_(std::move(refusal)), forward_(*this) {}

    unsigned mciSendString(std::string_view text, char* answer, unsigned size) override {
        const mci_text::Command command = mci_text::parse(text);
        sequencer::Player& player = forward_;
        if (const unsigned error = mci_text::check(command, player.isOpen())) return error;
        switch (command.verb) {
        case mci_text::Verb::Open: return errorOf(player.open(command.path));
        case mci_text::Verb::Close: return errorOf(player.close());
        case mci_text::Verb::Play: return errorOf(player.play());
        case mci_text::Verb::Stop: return errorOf(player.stop());
        case mci_text::Verb::Pause: return errorOf(player.pause());
        case mci_text::Verb::Resume: return errorOf(player.resume());
        case mci_text::Verb::Set: return kOk;  // milliseconds, the only time format
        case mci_text::Verb::Seek:
            return errorOf(player.seek(command.target == mci_text::Target::Start ? 0
                                         : command.target == mci_text::Target::End ? UINT64_MAX
                                                                                : command.ms));
        case mci_text::Verb::Status: break;
        }
        sequencer::Status status;
        if (const Result result = player.status(status); result != Result::Ok) return errorOf(result);
        switch (command.item) {
        case mci_text::Item::Position: return mci_text::answer(std::to_string(status.positionMs), answer, size);
        case mci_text::Item::Length: return mci_text::answer(std::to_string(status.lengthMs), answer, size);
        case mci_text::Item::Mode: break;
        }
        return mci_text::answer(mci_text::modeWord(modeOf(status.mode)), answer, size);
    }
    sequencer::Player& player() override { return forward_; }
    bool setOutputPort(const std::string& name, std::string* why) override {
        if (name.empty()) {
            if (port_) switchTo(nullptr);
            return true;
        }
        auto sink = AlsaPortSink::open(name, why);
        if (!sink) return false;
        auto port = makePortPlayer(*player_, std::move(sink), name);
        {
            std::lock_guard lock(portMutex_);
            port->setOutputGain(player_->outputGain());
            port->setLoop(loop_.first, loop_.second);
            port->setModuleStart(module_);
        }
        switchTo(std::move(port));
        portName_ = name;
        missingPort_.clear();
        return true;
    }
    std::string outputPort() const override { return port_ ? portName_ : std::string(); }
    bool outputPortGone() const override { return port_ ? port_->portGone() : !missingPort_.empty(); }
    // The port the settings name could not be reached at the start.
    std::string missingPort_;
    platform::FontRefusal startRefusal() const override { return refusal_ ? refusal_->get() : platform::FontRefusal{}; }
    int sampleRate() const { return player_->sampleRate(); }

private:
    // The player handed out: each call goes to the player that plays now.
    // The gain, the loop mode, the module and the mutes are kept, for a
    // port opened later and for the player a song is handed to.
    class Forward final : public sequencer::Player {
    public:
        explicit Forward(Device& device) : d_(device) {}
        Result open(const std::string& path) override {
            const Result result = d_.active().open(path);
            if (result == Result::Ok) {
                d_.path_ = path;
                std::lock_guard lock(d_.portMutex_);
                d_.muted_ = 0;  // every open forgets them
                mask_.clear();
            }
            return result;
        }
        bool isOpen() const override { return d_.active().isOpen(); }
        Result close() override {
            d_.path_.clear();
            return d_.active().close();
        }
        Result play() override { return d_.active().play(); }
        Result pause() override { return d_.active().pause(); }
        Result resume() override { return d_.active().resume(); }
        Result stop() override { return d_.active().stop(); }
        Result seek(std::uint64_t ms) override { return d_.active().seek(ms); }
        Result status(sequencer::Status& status) override { return d_.active().status(status); }
        int sampleRate() const override { return d_.player_->sampleRate(); }
        void setOutputGain(float gain) override {
            std::lock_guard lock(d_.portMutex_);
            d_.active().setOutputGain(gain);
        }
        float outputGain() override {
            std::lock_guard lock(d_.portMutex_);
            return d_.active().outputGain();
        }
        void setLoop(sequencer::LoopMode mode, double fadeSeconds) override {
            std::lock_guard lock(d_.portMutex_);
            d_.loop_ = {mode, fadeSeconds};
            d_.active().setLoop(mode, fadeSeconds);
        }
        void setModuleStart(const sequencer::ModuleStart& start) override {
            std::lock_guard lock(d_.portMutex_);
            d_.module_ = start;
            d_.active().setModuleStart(start);
        }
        bool replaceSynth(std::unique_ptr<sequencer::SynthSource> source) override {
            return d_.player_->replaceSynth(std::move(source));
        }
        void setMutedChannels(std::uint16_t muted) override {
            std::lock_guard lock(d_.portMutex_);
            d_.muted_ = muted;
            mask_.set(muted);
            d_.active().setMutedChannels(muted);
        }
        // The device's own copy: it outlives a port player switched away.
        const sequencer::ChannelMask& channelMask() const override { return mask_; }

    private:
        Device& d_;
        sequencer::ChannelMask mask_;
    };

    sequencer::Player& active() const { return port_ ? static_cast<sequencer::Player&>(*port_) : *player_; }
    // Hands the song from the player that has it to the other one, at the
    // place heard, in the same mode, with the same channels muted.
    void switchTo(std::unique_ptr<PortPlayer> port) {
        sequencer::Player& from = active();
        sequencer::Status status;
        const bool open = from.isOpen() && from.status(status) == Result::Ok;
        if (open) from.stop();  // the port silenced
        if (port && player_->isOpen()) player_->close();  // the port player opens it again, with the embedded one
        {
            std::lock_guard lock(portMutex_);
            port_ = std::move(port);
        }
        if (!open || path_.empty()) return;
        sequencer::Player& to = active();
        if (!to.isOpen() && to.open(path_) != Result::Ok) return;
        {
            std::lock_guard lock(portMutex_);
            to.setMutedChannels(muted_);
        }
        to.seek(static_cast<std::uint64_t>(status.positionMs));
        if (status.mode != sequencer::Mode::Stopped) to.play();
        if (status.mode == sequencer::Mode::Paused) to.pause();
    }

    std::unique_ptr<sequencer::Player> player_;
    std::shared_ptr<const StartRefusal> refusal_;
    std::unique_ptr<PortPlayer> port_;  // playing to a MIDI port: over player_
    std::mutex portMutex_;              // port_ against the calls of other threads
    std::string portName_;
    std::string path_;                  // the song open
    std::pair<sequencer::LoopMode, double> loop_{sequencer::LoopMode::Off, 5};
    sequencer::ModuleStart module_;
    std::uint16_t muted_ = 0;           // the open song's muted channels
    Forward forward_;
};

class OfflineDevice final : public OfflineSequencer {
public:
    OfflineDevice(std::unique_ptr<sequencer::Player> player, sequencer::OfflineOutput& output,
                  std::shared_ptr<const StartRefusal> refusal)
        : device_(std::move(player), std::move(refusal)), output_(output) {}

    unsigned mciSendString(std::string_view text, char* answer, unsigned size) override {
        return device_.mciSendString(text, answer, size);
    }
    sequencer::Player& player() override { return device_.player(); }
    platform::FontRefusal startRefusal() const override { return device_.startRefusal(); }
    bool setOutputPort(const std::string& name, std::string* why) override { return device_.setOutputPort(name, why); }
    std::string outputPort() const override { return device_.outputPort(); }
    bool outputPortGone() const override { return device_.outputPortGone(); }
    std::size_t render(float* left, float* right, std::size_t frames) override {
        return output_.render(left, right, frames);
    }
    int sampleRate() const override { return device_.sampleRate(); }

private:
    Device device_;
    sequencer::OfflineOutput& output_;  // owned by the player inside device_
};

// An open of the real device waits for the synthesizer only when its sound
// font is sure to fail (no regular file, no sound font's header, or shorter
// than its header says: cut off), so that the failure answers the open
// itself; any other font loads while the first song opens and its play
// waits on the device's side (player.h), and nothing of the program's start
// waits for it.
bool fontLooksLoadable(const std::string& font) {
    if (checkSoundFont(font) != FontFailure::None) return false;
    std::error_code error;
    const auto size = std::filesystem::file_size(font, error);
    std::ifstream in(font, std::ios::binary);
    unsigned char head[8] = {};
    if (error || !in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
    // "RIFF", then the little-endian length of what follows those 8 bytes.
    const std::uint64_t riff = head[4] | head[5] << 8 | head[6] << 16 | std::uint64_t{head[7]} << 24;
    return size >= riff + 8;
}

// The chosen sound font, and the default one should it fail to load: both
// in the background, the default only once the chosen one has failed.
class FallbackSynthSource final : public sequencer::SynthSource {
public:
    FallbackSynthSource(std::string chosen, std::string fallback, int sampleRate,
                        std::shared_ptr<FluidEffectsControl> effects, std::shared_ptr<StartRefusal> refusal)
        : chosenPath_(std::move(chosen)), fallbackPath_(std::move(fallback)), sampleRate_(sampleRate),
          effects_(std::move(effects)), refusal_(std::move(refusal)),
          chosen_(std::make_unique<FluidSynthSource>(chosenPath_, sampleRate_, effects_)) {}

    sequencer::Synth* wait() override {
        if (sequencer::Synth* synth = chosen_->wait()) return synth;
        if (!fallback_) {
            const std::string why = chosen_->failure();
            refusal_->set({FontFailure::LoadFailed, chosenPath_, why});
            std::fprintf(stderr, "rux sequencer: %s; using %s\n", why.c_str(), fallbackPath_.c_str());
            fallback_ = std::make_unique<FluidSynthSource>(fallbackPath_, sampleRate_, effects_);
        }
        return fallback_->wait();
    }
    std::string failure() const override { return fallback_ ? fallback_->failure() : chosen_->failure(); }

private:
    std::string chosenPath_, fallbackPath_;
    int sampleRate_;
    std::shared_ptr<FluidEffectsControl> effects_;
    std::shared_ptr<StartRefusal> refusal_;
    std::unique_ptr<FluidSynthSource> chosen_, fallback_;
};

sequencer::PlayerParts makeParts(const DeviceOptions& options, bool openWaits, const std::shared_ptr<StartRefusal>& refusal) {
    captureFluidLog();
    // FluidSynth loads the sound font's samples with OpenMP threads, which by
    // default spin for a while after each parallel part: that was a third of
    // the start-up's CPU, and took cores from the first notes. Waiting
    // threads should sleep. Set once, before the first synthesizer starts
    // the OpenMP run time; a value the user gave stays.
    static std::once_flag passive;
    std::call_once(passive, [] { ::setenv("OMP_WAIT_POLICY", "PASSIVE", 0); });
    sequencer::PlayerParts parts;
    parts.sampleRate = options.sampleRate;
    const bool chosen = !options.soundFont.empty();
    std::string font = chosen ? options.soundFont : chooseSoundFont(options.soundFonts, &parts.notes);
    if (chosen && options.defaultWhenUnusable) {
        // The default's own notes count only once it is what plays.
        std::vector<std::string> fallbackNotes;
        const std::string fallback = chooseSoundFont(options.soundFonts, &fallbackNotes);
        if (const FontFailure failure = checkSoundFont(font); failure != FontFailure::None) {
            // Sure to fail before any loading: the default one is loaded instead.
            refusal->set({failure, font, {}});
            parts.notes = std::move(fallbackNotes);
            parts.notes.push_back("sound font " + font + (failure == FontFailure::Missing ? ": missing" : ": not a sound font") +
                                  ", using " + fallback);
            font = fallback;
        } else {
            parts.synth = std::make_unique<FallbackSynthSource>(font, fallback, options.sampleRate, options.effects, refusal);
            // One of the two is likely to load: the open need not wait for it.
            parts.openWaitsForSynth = openWaits || (!fontLooksLoadable(font) && !fontLooksLoadable(fallback));
            return parts;
        }
    }
    parts.synth = std::make_unique<FluidSynthSource>(font, options.sampleRate, options.effects);
    parts.openWaitsForSynth = openWaits || !fontLooksLoadable(font);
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
    void setVolume(float gain) override {
        for (auto& output : outputs_) output->setVolume(gain);
    }
    float takeVolumeSetElsewhere() override {
        float taken = -1.0f;
        for (auto& output : outputs_) taken = std::max(taken, output->takeVolumeSetElsewhere());
        return taken;
    }

private:
    std::vector<std::unique_ptr<sequencer::AudioOutput>> outputs_;
    int latency_ = 0;
};

}  // namespace

std::unique_ptr<SequencerDevice> makeSequencerDevice(DeviceOptions options) {
    auto refusal = std::make_shared<StartRefusal>();
    auto parts = makeParts(options, false, refusal);
    std::vector<std::unique_ptr<sequencer::AudioOutput>> outputs;
    for (const auto& name : options.audioDrivers) {
        if (name == "pulseaudio") {
            outputs.push_back(std::make_unique<PulseOutput>(options.sampleRate, options.bufferFrames));
        } else if (name == "alsa") {
            outputs.push_back(std::make_unique<AlsaOutput>(options.sampleRate, options.bufferFrames, options.periodSize, options.periods));
        } else {
            const std::string driver = name.starts_with("fluidsynth-") ? name.substr(11) : name;
            outputs.push_back(std::make_unique<FluidAudioOutput>(std::vector<std::string>{driver}, options.sampleRate,
                                                                 options.periodSize, options.periods));
        }
    }
    parts.output = std::make_unique<OutputChain>(std::move(outputs));
    auto device = std::make_unique<Device>(sequencer::makePlayer(std::move(parts)), refusal);
    if (std::string why; !options.midiPort.empty() && !device->setOutputPort(options.midiPort, &why)) {
        device->missingPort_ = options.midiPort;
        std::fprintf(stderr, "rux: MIDI port %s: %s; playing on the embedded synthesizer\n", options.midiPort.c_str(),
                     why.c_str());
    }
    return device;
}

std::unique_ptr<SequencerDevice> makeSequencerDevice(std::unique_ptr<sequencer::Player> player) {
    return std::make_unique<Device>(std::move(player));
}

std::unique_ptr<OfflineSequencer> makeOfflineSequencer(DeviceOptions options) {
    // Rendering is pulled by the caller right after a play: the open waits.
    auto refusal = std::make_shared<StartRefusal>();
    auto parts = makeParts(options, true, refusal);
    auto output = std::make_unique<sequencer::OfflineOutput>();
    sequencer::OfflineOutput& pulled = *output;
    parts.output = std::move(output);
    return std::make_unique<OfflineDevice>(sequencer::makePlayer(std::move(parts)), pulled, refusal);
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
