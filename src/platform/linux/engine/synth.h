#pragma once
// The FluidSynth synthesizer with its sound font, loaded in the background,
// and the audio drivers that play it.

#include "platform/linux/engine/device.h"

#include <fluidsynth.h>

#include <string>
#include <thread>
#include <vector>

namespace rux::platform::engine {

// Routes FluidSynth's log into a buffer instead of stderr (once a process),
// so that the device can report a failure on its own single line.
void captureFluidLog();
// The last error or warning FluidSynth logged since the previous call.
std::string takeFluidLog();

// Creates the synthesizer and loads the sound font in a thread of its own.
class Synth {
public:
    Synth(std::string soundFont, int sampleRate);
    ~Synth();
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    // Waits for the load. Null when it failed; failure() then says why.
    // Call from one thread only.
    fluid_synth_t* wait();
    const std::string& failure() const { return failure_; }
    const std::string& soundFont() const { return soundFont_; }
    int sampleRate() const { return sampleRate_; }

private:
    void load();

    std::string soundFont_;
    int sampleRate_;
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    std::string failure_;
    std::thread loader_;
};

// Opens FluidSynth audio drivers from a list, in order, the one that worked
// last first.
class AudioOutput {
public:
    explicit AudioOutput(const DeviceOptions& options);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // A driver that calls `func` from its own thread, or null when none
    // opens; adds what it skipped to `skipped`. Close it with
    // delete_fluid_audio_driver (which joins that thread).
    fluid_audio_driver_t* open(fluid_audio_func_t func, void* data, std::vector<std::string>& skipped);

private:
    std::vector<std::string> drivers_;
    fluid_settings_t* settings_ = nullptr;
    std::size_t preferred_ = 0;
};

}  // namespace rux::platform::engine
