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

// One running audio driver at a time, chosen from a list in order.
class AudioOutput {
public:
    explicit AudioOutput(const DeviceOptions& options);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Opens and closes a driver that plays silence, to learn whether any
    // output works. Adds what it skipped to `skipped`.
    bool probe(std::vector<std::string>& skipped);
    // Starts a driver that calls `func` from its own thread.
    bool start(fluid_audio_func_t func, void* data, std::vector<std::string>& skipped);
    // Stops the driver and joins its thread; afterwards `func` is not running.
    void stop();
    bool running() const { return driver_ != nullptr; }

private:
    fluid_audio_driver_t* open(fluid_audio_func_t func, void* data, std::vector<std::string>& skipped);

    std::vector<std::string> drivers_;
    fluid_settings_t* settings_ = nullptr;
    fluid_audio_driver_t* driver_ = nullptr;
    std::size_t preferred_ = 0;  // the driver that worked last, tried first
};

}  // namespace rux::platform::engine
