#include "linux/fluid_synth.h"

#include "sequencer/module.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

namespace rux::platform::linux_ {

namespace {

// FluidSynth logs from whatever thread notices something, the audio thread
// included (a missing preset at a program change, a failed write to the
// sound server). So the hook keeps one message in a fixed buffer behind a
// flag: a writer that finds the flag taken drops its message instead of
// waiting, and nothing on the way allocates.
constexpr std::size_t kLogBytes = 512;
std::atomic_flag logBusy = ATOMIC_FLAG_INIT;
char logText[kLogBytes];
std::size_t logLength = 0;

void keepLog(int, const char* message, void*) {
    if (!message || logBusy.test_and_set(std::memory_order_acquire)) return;
    const std::size_t n = ::strnlen(message, kLogBytes);
    std::memcpy(logText, message, n);
    logLength = n;
    logBusy.clear(std::memory_order_release);
}

}  // namespace

void captureFluidLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        fluid_set_log_function(FLUID_PANIC, keepLog, nullptr);
        fluid_set_log_function(FLUID_ERR, keepLog, nullptr);
        fluid_set_log_function(FLUID_WARN, keepLog, nullptr);
        fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
        fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
    });
}

std::string takeFluidLog() {
    char text[kLogBytes];
    std::size_t n = 0;
    // Only a writer's copy holds the flag, never longer than a memcpy.
    while (logBusy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    n = logLength;
    std::memcpy(text, logText, n);
    logLength = 0;
    logBusy.clear(std::memory_order_release);
    return std::string(text, n);
}

namespace {

void applyEffects(fluid_synth_t* synth, const FluidEffects& e) {
    fluid_synth_reverb_on(synth, -1, e.reverb ? 1 : 0);
    fluid_synth_set_reverb_group_level(synth, -1, std::clamp(e.reverbLevel, 0.0, 1.0));
    fluid_synth_chorus_on(synth, -1, e.chorus ? 1 : 0);
    fluid_synth_set_chorus_group_level(synth, -1, std::clamp(e.chorusLevel, 0.0, 10.0));
    fluid_synth_set_polyphony(synth, std::max(1, e.polyphony));
}

}  // namespace

platform::FontFailure checkSoundFont(const std::string& path) {
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) return platform::FontFailure::Missing;
    if (!fluid_is_soundfont(path.c_str())) return platform::FontFailure::NotSoundFont;
    return platform::FontFailure::None;
}

void FluidEffectsControl::set(const FluidEffects& effects) {
    std::lock_guard lock(mutex_);
    effects_ = effects;
    for (fluid_synth_t* synth : synths_) applyEffects(synth, effects);
}

FluidEffects FluidEffectsControl::get() const {
    std::lock_guard lock(mutex_);
    return effects_;
}

void FluidEffectsControl::attach(fluid_synth_t* synth, const FluidEffects& used) {
    std::lock_guard lock(mutex_);
    synths_.push_back(synth);
    if (!(used == effects_)) applyEffects(synth, effects_);
}

void FluidEffectsControl::detach(fluid_synth_t* synth) {
    std::lock_guard lock(mutex_);
    synths_.erase(std::remove(synths_.begin(), synths_.end(), synth), synths_.end());
}

void FluidEffectsControl::toSettings(fluid_settings_t* settings, const FluidEffects& e) {
    fluid_settings_setint(settings, "synth.reverb.active", e.reverb ? 1 : 0);
    fluid_settings_setnum(settings, "synth.reverb.level", std::clamp(e.reverbLevel, 0.0, 1.0));
    fluid_settings_setint(settings, "synth.chorus.active", e.chorus ? 1 : 0);
    fluid_settings_setnum(settings, "synth.chorus.level", std::clamp(e.chorusLevel, 0.0, 10.0));
    fluid_settings_setint(settings, "synth.polyphony", std::max(1, e.polyphony));
}

FluidSynth::FluidSynth(fluid_synth_t* synth, int sampleRate, int pastEnd)
    : synth_(synth), rate_(sampleRate), pastEnd_(pastEnd), gain_(fluid_synth_get_gain(synth)) {
    for (int ch = 0; ch < fluid_synth_count_midi_channels(synth_); ++ch) trimEnds(ch);
    // The sound font loaded last is the one looked in first.
    font_ = fluid_synth_get_sfont(synth_, 0);
    if (font_) {
        for (int p = 0; p < 128; ++p)
            kits_[static_cast<std::size_t>(p)] = fluid_sfont_get_preset(font_, kPercussionBank, p) != nullptr;
        std::vector<int> banks;
        fluid_sfont_iteration_start(font_);
        while (fluid_preset_t* preset = fluid_sfont_iteration_next(font_)) banks.push_back(fluid_preset_get_banknum(preset));
        gsMaps_ = sequencer::hasGsMaps(banks);
    }
    // Channel 10's kit at power-on, when the font lacks the standard one.
    setInstrument(9, true, 0, 0);
}

std::optional<std::pair<int, int>> FluidSynth::resolve(bool drum, int bank, int program) const {
    if (!font_) return std::nullopt;
    program &= 0x7F;
    if (drum) {
        // Bounded by the kit table made at start: no search of the font here.
        const int kit = sequencer::nearestKit(kits_, program);
        if (kit < 0) return std::nullopt;
        return std::pair{kPercussionBank, kit};
    }
    // The variation, else its capital tone, else the first instrument: at most three look-ups.
    const int choices[3][2] = {{bank, program}, {0, program}, {0, 0}};
    for (const auto& [b, p] : choices)
        if (b >= 0 && b != kPercussionBank && fluid_sfont_get_preset(font_, b, p)) return std::pair{b, p};
    return std::nullopt;
}

void FluidSynth::setInstrument(int channel, bool drum, int bank, int program) {
    fluid_synth_set_channel_type(synth_, channel, drum ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
    if (!font_) return;
    if (const auto preset = resolve(drum, bank, program))
        fluid_synth_program_select(synth_, channel, fluid_sfont_get_id(font_), preset->first, preset->second);
    else
        fluid_synth_unset_program(synth_, channel);
}

void FluidSynth::holdInstruments(const std::vector<Instrument>& wanted) {
    if (!font_) return;
    std::vector<std::pair<int, int>> presets;
    for (const Instrument& i : wanted)
        if (const auto preset = resolve(i.drum, i.bank, i.program)) presets.push_back(*preset);
    std::sort(presets.begin(), presets.end());
    presets.erase(std::unique(presets.begin(), presets.end()), presets.end());
    // A pin reads the preset's samples unless a channel or a pin has them
    // already; the previous song's pins go after, so that shared ones stay.
    const int id = fluid_sfont_get_id(font_);
    for (const auto& [bank, program] : presets)
        if (!std::binary_search(held_.begin(), held_.end(), std::pair{bank, program}))
            fluid_synth_pin_preset(synth_, id, bank, program);
    for (const auto& [bank, program] : held_)
        if (!std::binary_search(presets.begin(), presets.end(), std::pair{bank, program}))
            fluid_synth_unpin_preset(synth_, id, bank, program);
    held_ = std::move(presets);
}

bool FluidSynth::hasInstrument(int bank, int program) {
    return font_ && bank >= 0 && bank != kPercussionBank && program >= 0 && program < 128 &&
           fluid_sfont_get_preset(font_, bank, program) != nullptr;
}

void FluidSynth::setMasterGain(float factor) {
    fluid_synth_set_gain(synth_, gain_ * std::clamp(factor, 0.0f, 1.0f));
}

void FluidSynth::trimEnds(int channel) {
    // A channel generator is an offset added to every voice the channel starts.
    if (pastEnd_) fluid_synth_set_gen(synth_, channel, GEN_ENDADDROFS, static_cast<float>(-pastEnd_));
}

void FluidSynth::controlChange(int channel, int control, int value) {
    fluid_synth_cc(synth_, channel, control, value);
    if (control == 121) trimEnds(channel);  // reset all controllers clears the channel's generators
}

void FluidSynth::systemReset() {
    fluid_synth_system_reset(synth_);
    for (int ch = 0; ch < fluid_synth_count_midi_channels(synth_); ++ch) trimEnds(ch);
    fluid_synth_set_gain(synth_, gain_);
    setInstrument(9, true, 0, 0);
}

void FluidSynth::write(float* left, float* right, int offset, int frames) {
    fluid_synth_write_float(synth_, frames, left, offset, 1, right, offset, 1);
    written_ += frames;
}

void FluidSynth::reset() {
    // The synthesizer renders 64-frame blocks and keeps the rest of the last
    // one for the next call: that is audio from before the reset, drop it.
    float left[kBlock], right[kBlock];
    write(left, right, 0, static_cast<int>((kBlock - written_ % kBlock) % kBlock));
    // A system reset puts the channels back to their power-on state but only
    // releases the voices; all sounds off kills them. Setting the rate again
    // empties the reverb and chorus, which would otherwise replay their tails.
    systemReset();
    fluid_synth_all_sounds_off(synth_, -1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    fluid_synth_set_sample_rate(synth_, static_cast<float>(rate_));
#pragma GCC diagnostic pop
    // Killed voices fade out over one block; render it to nowhere.
    write(left, right, 0, kBlock);
}

namespace {

// The font's version (its INFO list's ifil) is 3 or more: compressed samples.
bool compressedSamples(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char head[512];
    const std::size_t n = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    for (std::size_t i = 12; i + 10 <= n; ++i)
        if (std::memcmp(head + i, "ifil", 4) == 0) return static_cast<unsigned char>(head[i + 8]) >= 3;
    return false;
}

}  // namespace

int FluidSynth::dynamicPastEnd() {
    // 2.4.4 reads a sample to its own end under dynamic loading.
    int major = 0, minor = 0, micro = 0;
    fluid_version(&major, &minor, &micro);
    return std::tuple{major, minor, micro} >= std::tuple{2, 4, 4} ? 0 : 46;
}

FluidSynthSource::FluidSynthSource(std::string soundFont, int sampleRate, std::shared_ptr<FluidEffectsControl> effects,
                                   FontSamples samples)
    : soundFont_(std::move(soundFont)),
      sampleRate_(sampleRate),
      effects_(std::move(effects)),
      samples_(samples),
      loader_([this] { load(); }) {}

FluidSynthSource::~FluidSynthSource() {
    if (loader_.joinable()) loader_.join();
    if (effects_ && synth_) effects_->detach(synth_);
    wrapper_.reset();
    if (synth_) delete_fluid_synth(synth_);
    if (settings_) delete_fluid_settings(settings_);
    if (font_ >= 0) ::close(font_);
}

void FluidSynthSource::load() {
    settings_ = new_fluid_settings();
    if (!settings_) {
        failure_ = "no memory for the synthesizer settings";
        return;
    }
    fluid_settings_setnum(settings_, "synth.sample-rate", sampleRate_);
    // The sequencer interprets banks and system messages itself (module.h).
    fluid_settings_setstr(settings_, "synth.midi-bank-select", "gm");
    const bool asSelected = samples_ == FontSamples::AsSelected && !compressedSamples(soundFont_);
    if (asSelected) fluid_settings_setint(settings_, "synth.dynamic-sample-loading", 1);
    const FluidEffects effects = effects_ ? effects_->get() : FluidEffects{};
    // FluidSynth's own defaults are left untouched, so that they sound exactly as without settings.
    if (effects_ && !(effects == FluidEffects{})) FluidEffectsControl::toSettings(settings_, effects);
    synth_ = new_fluid_synth(settings_);
    if (!synth_) {
        failure_ = "the synthesizer could not be created: " + takeFluidLog();
        return;
    }
    // Read as selected, the font is opened again at each instrument read:
    // through a descriptor held from now on, so that those reads find the
    // font loaded here even after its file is replaced or removed (a
    // package upgrade) instead of another font's bytes at the same places.
    std::string path = soundFont_;
    if (asSelected) {
        font_ = ::open(soundFont_.c_str(), O_RDONLY | O_CLOEXEC);
        const std::string held = "/proc/self/fd/" + std::to_string(font_);
        if (font_ >= 0 && ::access(held.c_str(), R_OK) == 0) path = held;
    }
    if (fluid_synth_sfload(synth_, path.c_str(), 1) == FLUID_FAILED) {
        failure_ = "sound font " + soundFont_ + " could not be loaded: " + takeFluidLog();
        delete_fluid_synth(synth_);
        synth_ = nullptr;
        return;
    }
    wrapper_ = std::make_unique<FluidSynth>(synth_, sampleRate_, asSelected ? FluidSynth::dynamicPastEnd() : 0);
    if (effects_) effects_->attach(synth_, effects);
    // Reading the font leaves megabytes of freed pieces in this thread's
    // malloc arena, which glibc keeps resident: hand their pages back.
    malloc_trim(0);
}

sequencer::Synth* FluidSynthSource::wait() {
    if (loader_.joinable()) loader_.join();
    return wrapper_.get();
}

namespace {

struct FluidStream final : sequencer::AudioStream {
    sequencer::RenderFunction render = nullptr;
    void* data = nullptr;
    fluid_audio_driver_t* driver = nullptr;
    ~FluidStream() override {
        if (driver) delete_fluid_audio_driver(driver);
    }
    static int callback(void* self, int len, int, float*[], int nout, float* out[]) {
        auto* stream = static_cast<FluidStream*>(self);
        if (nout < 2 || len <= 0) return FLUID_OK;
        stream->render(stream->data, out[0], out[1], len);
        return FLUID_OK;
    }
};

}  // namespace

FluidAudioOutput::FluidAudioOutput(std::vector<std::string> drivers, int sampleRate, int periodSize, int periods)
    : drivers_(std::move(drivers)), periodSize_(periodSize) {
    settings_ = new_fluid_settings();
    if (!settings_) return;
    fluid_settings_setnum(settings_, "synth.sample-rate", sampleRate);
    fluid_settings_setint(settings_, "audio.period-size", periodSize);
    fluid_settings_setint(settings_, "audio.periods", periods);
    // Keep the PulseAudio buffer at the requested size, so that halting is heard soon.
    fluid_settings_setint(settings_, "audio.pulseaudio.adjust-latency", 0);
    fluid_settings_setstr(settings_, "audio.pulseaudio.media-role", "music");
}

FluidAudioOutput::~FluidAudioOutput() {
    if (settings_) delete_fluid_settings(settings_);
}

std::unique_ptr<sequencer::AudioStream> FluidAudioOutput::open(sequencer::RenderFunction render, void* data,
                                                               std::vector<std::string>& skipped) {
    if (!settings_) {
        skipped.push_back("audio: no memory for the driver settings");
        return nullptr;
    }
    for (std::size_t k = 0; k < drivers_.size(); ++k) {
        const std::size_t i = (preferred_ + k) % drivers_.size();
        if (fluid_settings_setstr(settings_, "audio.driver", drivers_[i].c_str()) != FLUID_OK) {
            skipped.push_back("audio driver " + drivers_[i] + ": not built into FluidSynth");
            continue;
        }
        takeFluidLog();
        auto stream = std::make_unique<FluidStream>();
        stream->render = render;
        stream->data = data;
        // The driver may call back before it returns: the stream is whole by then.
        stream->driver = new_fluid_audio_driver2(settings_, &FluidStream::callback, stream.get());
        if (stream->driver) {
            preferred_ = i;
            return stream;
        }
        std::string why = takeFluidLog();
        skipped.push_back("audio driver " + drivers_[i] + ": " + (why.empty() ? "failed" : why));
    }
    return nullptr;
}

}  // namespace rux::platform::linux_
