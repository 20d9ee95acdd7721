#pragma once
// The sequencer's Linux back end: FluidSynth as the synthesizer, with its
// sound font loaded in the background, and FluidSynth's audio drivers as an
// output (the ALSA fallback; PulseAudio is pulse_output.h's).

#include "platform/sound.h"
#include "sequencer/synth.h"

#include <fluidsynth.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace rux::platform::linux_ {

// Routes FluidSynth's log into a buffer instead of stderr (once a process),
// so that the device can report a failure on its own single line. The hook
// may run on the audio thread: it neither allocates nor waits.
void captureFluidLog();
// The last error or warning FluidSynth logged since the previous call (its
// first 512 bytes). A message logged while this runs may be lost.
std::string takeFluidLog();

// FluidSynth's reverb, chorus and voice limit, as the sound settings give them.
using FluidEffects = platform::SoundEffects;

// Why `path` cannot serve as a sound font, before any loading (no regular
// file, or no SoundFont 2 or 3 by its header): None when it may.
platform::FontFailure checkSoundFont(const std::string& path);

// The effects shared by every synthesizer made with them (one a sound font,
// see FluidSynthSource): a change is heard at once on the synthesizers that
// exist, through FluidSynth's own thread-safe calls, and is where the next
// one starts. Any thread.
class FluidEffectsControl {
public:
    explicit FluidEffectsControl(FluidEffects effects = {}) : effects_(effects) {}
    void set(const FluidEffects& effects);
    FluidEffects get() const;

    // A synthesizer made with `used` joins; it is given what was set since.
    void attach(fluid_synth_t* synth, const FluidEffects& used);
    void detach(fluid_synth_t* synth);
    // Puts `effects` into the settings a synthesizer is made from.
    static void toSettings(fluid_settings_t* settings, const FluidEffects& effects);

private:
    mutable std::mutex mutex_;
    FluidEffects effects_;
    std::vector<fluid_synth_t*> synths_;
};

// Bank selects and the GM, GS and XG system messages are the sequencer's
// (sequencer/module.h): the synthesizer is made with bank selection off
// ("gm"), so that only setInstrument() chooses banks, and is never given a
// reset or mode message, so that it stays so.
class FluidSynth final : public sequencer::Synth {
public:
    // Takes the synthesizer with its sound font loaded; its gain now is the
    // level of a master volume at full. `pastEnd`: the sample words that the
    // font's loader keeps after each sample's end (dynamicPastEnd(), see
    // FontSamples), which every voice leaves out, so that a note ends where
    // the font says.
    FluidSynth(fluid_synth_t* synth, int sampleRate, int pastEnd = 0);

    // The words after each sample's end that this FluidSynth keeps as part
    // of the sample under dynamic sample loading: the 46 the SoundFont format
    // puts there before 2.4.4, none from then on.
    static int dynamicPastEnd();

    void noteOn(int channel, int key, int velocity) override { fluid_synth_noteon(synth_, channel, key, velocity); }
    void noteOff(int channel, int key) override { fluid_synth_noteoff(synth_, channel, key); }
    void keyPressure(int channel, int key, int value) override { fluid_synth_key_pressure(synth_, channel, key, value); }
    void controlChange(int channel, int control, int value) override;
    void setInstrument(int channel, bool drum, int bank, int program) override;
    bool hasInstrument(int bank, int program) override;
    bool hasGsMaps() override { return gsMaps_; }
    // Pins the presets `wanted` resolves to (fluid_synth_pin_preset), which
    // under dynamic sample loading reads their samples now and keeps them
    // while no channel selects them; without it the samples are all in
    // memory already and a pin changes nothing.
    void holdInstruments(const std::vector<Instrument>& wanted) override;
    void channelPressure(int channel, int value) override { fluid_synth_channel_pressure(synth_, channel, value); }
    void pitchBend(int channel, int value) override { fluid_synth_pitch_bend(synth_, channel, value); }
    void sysex(const char* data, int length) override {
        fluid_synth_sysex(synth_, data, length, nullptr, nullptr, nullptr, 0);
    }
    void setMasterGain(float factor) override;
    void systemReset() override;
    void reset() override;
    void write(float* left, float* right, int offset, int frames) override;
    int activeVoices() override { return fluid_synth_get_active_voice_count(synth_); }

private:
    static constexpr int kBlock = 64;  // FluidSynth renders in blocks of this many frames

    static constexpr int kPercussionBank = 128;

    // Gives the channel's voices the end correction (pastEnd); FluidSynth
    // clears it with the channel's controllers.
    void trimEnds(int channel);
    // The preset setInstrument() selects for the request: bank and program.
    std::optional<std::pair<int, int>> resolve(bool drum, int bank, int program) const;

    fluid_synth_t* synth_;
    int rate_;
    int pastEnd_;
    std::int64_t written_ = 0;  // frames written so far
    float gain_;                // at a master volume of full
    fluid_sfont_t* font_ = nullptr;
    std::array<bool, 128> kits_{};  // programs of the font's percussion bank
    bool gsMaps_ = false;           // the font holds instruments of the GS maps
    std::vector<std::pair<int, int>> held_;  // presets pinned by holdInstruments(), sorted
};

// When a sound font's samples are read. AsSelected, the default:
// FluidSynth's dynamic sample loading; the load reads only the font's
// directory, an instrument's samples are read when it is held
// (FluidSynth::holdInstruments, which the player calls at each open with the
// song's instruments) or, not held, when a channel selects it, and are let
// go when neither keeps them. Whole: every sample at the load, FluidSynth's
// own default. Both sound the same, sample for sample: FluidSynth before
// 2.4.4 reads each sample with the 46 words after its end under dynamic
// loading and would play them too (a click at the end of a note where a
// font has no zeros there), so its voices are told to leave them out
// (FluidSynth::dynamicPastEnd()). A font of compressed samples (SoundFont 3)
// is always read Whole.
enum class FontSamples { AsSelected, Whole };

// Creates the synthesizer and loads the sound font in a thread of its own.
class FluidSynthSource final : public sequencer::SynthSource {
public:
    // `effects`, when given, sets the reverb, chorus and voices (else FluidSynth's defaults).
    FluidSynthSource(std::string soundFont, int sampleRate, std::shared_ptr<FluidEffectsControl> effects = nullptr,
                     FontSamples samples = FontSamples::AsSelected);
    ~FluidSynthSource() override;
    FluidSynthSource(const FluidSynthSource&) = delete;
    FluidSynthSource& operator=(const FluidSynthSource&) = delete;

    sequencer::Synth* wait() override;
    std::string failure() const override { return failure_; }

private:
    void load();

    std::string soundFont_;
    int sampleRate_;
    std::shared_ptr<FluidEffectsControl> effects_;
    FontSamples samples_;
    int font_ = -1;  // the font's file, held open while it is read as selected
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    std::unique_ptr<FluidSynth> wrapper_;
    std::string failure_;
    std::thread loader_;
};

// Opens FluidSynth audio drivers from a list, in order, the one that worked
// last first.
class FluidAudioOutput final : public sequencer::AudioOutput {
public:
    FluidAudioOutput(std::vector<std::string> drivers, int sampleRate, int periodSize, int periods);
    ~FluidAudioOutput() override;
    FluidAudioOutput(const FluidAudioOutput&) = delete;
    FluidAudioOutput& operator=(const FluidAudioOutput&) = delete;

    std::unique_ptr<sequencer::AudioStream> open(sequencer::RenderFunction render, void* data,
                                                 std::vector<std::string>& skipped) override;
    int latencyFrames() const override { return periodSize_; }

private:
    std::vector<std::string> drivers_;
    int periodSize_;
    fluid_settings_t* settings_ = nullptr;
    std::size_t preferred_ = 0;
};

}  // namespace rux::platform::linux_
