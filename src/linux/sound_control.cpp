#include "linux/sound_control.h"

#include "linux/sequencer_device.h"

#include <filesystem>

namespace rux::platform::linux_ {

FluidEffects fluidEffects(const SoundOptions& o) {
    return {o.reverb, o.reverbLevel, o.chorus, o.chorusLevel, o.polyphony};
}

sequencer::ModuleStart moduleStart(const SoundOptions& o) {
    using Kind = sequencer::ModuleStart::Kind;
    Kind kind = Kind::Auto;
    switch (o.module) {
    case SoundOptions::Module::Auto: kind = Kind::Auto; break;
    case SoundOptions::Module::Gm: kind = Kind::Gm; break;
    case SoundOptions::Module::Gs: kind = Kind::Gs; break;
    case SoundOptions::Module::Xg: kind = Kind::Xg; break;
    }
    return {kind, o.gsMap};
}

FontFailure checkSoundFont(const std::string& path) {
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) return FontFailure::Missing;
    if (!fluid_is_soundfont(path.c_str())) return FontFailure::NotSoundFont;
    return FontFailure::None;
}

LinuxSound::LinuxSound(SequencerDevice& device, std::shared_ptr<FluidEffectsControl> effects, int sampleRate)
    : device_(device), effects_(std::move(effects)), sampleRate_(sampleRate) {}

LinuxSound::~LinuxSound() {
    if (loader_.joinable()) loader_.join();
}

std::string LinuxSound::defaultSoundFont() { return linux_::defaultSoundFont(); }

void LinuxSound::apply(const SoundOptions& options) {
    // Only a change reaches the synthesizer: the same values again change nothing.
    if (effects_ && !(effects_->get() == fluidEffects(options))) effects_->set(fluidEffects(options));
    device_.setModuleStart(moduleStart(options));
    const auto loop = options.loop == SoundOptions::Loop::Twice    ? sequencer::LoopMode::Twice
                      : options.loop == SoundOptions::Loop::Forever ? sequencer::LoopMode::Forever
                                                                     : sequencer::LoopMode::Off;
    device_.setLoop(loop, options.loopFadeSeconds);
}

FontRefusal LinuxSound::startRefusal() { return replaced_.load() ? FontRefusal{} : device_.startRefusal(); }

void LinuxSound::loadSoundFont(const std::string& path, std::function<void(FontFailure, const std::string&)> done) {
    const std::string font = path.empty() ? defaultSoundFont() : path;
    if (const FontFailure f = checkSoundFont(font); f != FontFailure::None) {
        done(f, {});
        return;
    }
    // The one before has finished: its caller waited for `done` before asking again.
    if (loader_.joinable()) loader_.join();
    loader_ = std::thread([this, font, done = std::move(done)] {
        auto source = std::make_unique<FluidSynthSource>(font, sampleRate_, effects_);
        if (!source->wait()) {
            done(FontFailure::LoadFailed, source->failure());
            return;
        }
        if (!device_.replaceSynth(std::move(source))) {
            done(FontFailure::LoadFailed, {});
            return;
        }
        replaced_.store(true);
        done(FontFailure::None, {});
    });
}

}  // namespace rux::platform::linux_
