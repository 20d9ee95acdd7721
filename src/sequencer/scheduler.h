#pragma once
// Plays a song into the synthesizer: renders the audio between two events
// and sends each event when the render reaches its own sample. What is heard
// is the synthesizer's: FluidSynth starts and changes voices on its grid of
// 64-frame blocks, so an event sounds from the first block boundary at or
// after its sample, never early and at most 63 frames (1.4 ms at 44.1 kHz)
// late.
//
// Threads: load(), start() and the observer belong to whoever owns the
// synthesizer while no audio driver runs; render() belongs to the audio
// thread while one runs. position() and the flags may be read from anywhere.

#include "sequencer/module.h"
#include "sequencer/smf.h"
#include "sequencer/synth.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace rux::sequencer {

class Scheduler {
public:
    // How long the release of the last notes may ring after the song's end.
    static constexpr double kReleaseSeconds = 2.0;
    // Notes still sounding when that time is up fade out over its last frames.
    static constexpr int kReleaseFadeFrames = 256;

    Scheduler(Synth& synth, int sampleRate);

    // Takes the song; its events get their sample times at this rate.
    void load(std::shared_ptr<const smf::Song> song);
    // Silences the synthesizer (no voice, no reverb or chorus tail, no
    // buffered audio), resets it and the module to power-on, sends the state
    // chased at `fromSample` and places the cursor there.
    void start(std::int64_t fromSample);
    // Renders `frames` frames, sending every event whose sample falls inside.
    void render(float* left, float* right, int frames);

    // Song samples rendered so far (the cursor), from the audio thread.
    std::int64_t position() const { return position_.load(std::memory_order_acquire); }
    // The last event has been sent and the cursor has reached the length.
    bool ended() const { return ended_.load(std::memory_order_acquire); }
    // The release after the end has rung out too; render() then writes silence.
    bool drained() const { return drained_.load(std::memory_order_acquire); }

    std::int64_t lengthSamples() const { return lengthSamples_; }
    std::int64_t toSamples(double ms) const;
    double toMs(std::int64_t samples) const;

    // The GM, GS or XG module state the song has made so far.
    const Module& module() const { return module_; }
    // The module every start() puts the synthesizer in before the song's
    // events (module.h); the owner of start()'s thread sets it.
    void setModuleStart(const ModuleStart& start) { module_.setStart(start); }

    // Called with the sample and the event each time one is sent (tests).
    std::function<void(std::int64_t, const smf::Event&)> observer;

private:
    void send(const smf::Event& event);
    Synth& synth_;
    Module module_;  // between the song and the synthesizer: system messages, banks, drum parts
    int rate_;
    std::shared_ptr<const smf::Song> song_;
    // The sample an event is sent at, worked out as it comes (a table of
    // them would cost 8 bytes an event).
    std::int64_t sampleOf(std::size_t event) const;
    std::size_t count_ = 0;  // events of the song
    std::size_t next_ = 0;
    std::int64_t lengthSamples_ = 0;
    std::int64_t releaseLeft_ = 0;
    std::atomic<std::int64_t> position_{0};
    std::atomic<bool> ended_{true};
    std::atomic<bool> drained_{true};
};

}  // namespace rux::sequencer
