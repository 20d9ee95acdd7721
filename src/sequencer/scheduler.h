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

#include "sequencer/channel_mask.h"
#include "sequencer/module.h"
#include "sequencer/smf.h"
#include "sequencer/synth.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace rux::sequencer {

// What the player does with a loop the song marks (smf::Loop).
enum class LoopMode : std::uint8_t {
    Off,      // the song plays to its end as written
    Twice,    // the loop plays twice, then the third pass fades out and the song ends there
    Forever,  // the loop repeats until the song is stopped
};

// How far a repeating loop has come: part of where a song is, with its
// sample. A pause, a seek or another synthesizer goes on with it.
struct LoopPass {
    int jumps = 0;               // jumps back to the loop's start taken
    std::int64_t fadeLeft = -1;  // frames of the last pass's fade still to play; -1 when not fading
    bool operator==(const LoopPass&) const = default;
};

class Scheduler {
public:
    // How long the release of the last notes may ring after the song's end.
    static constexpr double kReleaseSeconds = 2.0;
    // Notes still sounding when that time is up fade out over its last frames.
    static constexpr int kReleaseFadeFrames = 256;

    Scheduler(Synth& synth, int sampleRate);

    // How a marked loop plays from the next start(); `fadeSeconds` is the
    // fade of LoopMode::Twice. A song without a loop plays as written in
    // every mode. While no render() runs.
    void setLoop(LoopMode mode, double fadeSeconds);
    // The same while render() may run (any one thread): the next render()
    // takes it between two blocks, leaving what sounds alone; it acts from
    // the next jump back or the end (Twice after two passes or more: the
    // next jump starts the fade). A fade under way plays out.
    void changeLoop(LoopMode mode, double fadeSeconds);
    // Takes the song; its events get their sample times at this rate.
    void load(std::shared_ptr<const smf::Song> song);
    // Silences the synthesizer (no voice, no reverb or chorus tail, no
    // buffered audio), resets it and the module to power-on, sends the state
    // chased at `fromSample` and places the cursor there, `pass` into the
    // loop: LoopMode::Twice makes its remaining jumps (the second starts
    // the fade; a count past two, from Forever, counts as one) and a fade
    // under way goes on. A song that does not loop takes no pass.
    // `strikeHeld`: the notes sounding there (held, or let go under a held
    // sustain pedal) are struck again at their velocity, as after another
    // synthesizer or module taken in mid-song; a seek leaves them out.
    void start(std::int64_t fromSample, LoopPass pass = {}, bool strikeHeld = false);
    // Renders `frames` frames, sending every event whose sample falls inside.
    // At the loop's end (while it repeats) the cursor goes back to the loop's
    // start between two samples: notes still held get their note-off, as
    // the ones the song gives at the loop's end itself, so their release
    // rings on; the state at the loop's start is set again as start() would
    // chase it, without a reset: controllers, programs, bend and pressure;
    // the parameters (RPN, NRPN) with the values they had, and those only
    // the loop chose at their power-on values (bend range 2 semitones, fine
    // and coarse tuning centred, SoundFont generator offsets 0; the others
    // FluidSynth ignores), then no parameter chosen; the module's master
    // volume and drum parts as the GS and XG messages before the loop left
    // them. Only a state that no message brings back makes the jump reset
    // the synthesizer as start() does, reverb and chorus tails included: a
    // reset message (GM, GM2, GS, XG, SC-88 mode) the loop sends that the
    // loop's start lacks, a system-exclusive message the module passes on
    // to the synthesizer as it is (MIDI Tuning Standard, other makers'), or
    // a tuning program or bank (RPN 3, 4) the loop chooses. No allocation:
    // the state is worked out by load() and start().
    void render(float* left, float* right, int frames);

    // Song samples rendered so far (the cursor), from the audio thread.
    std::int64_t position() const { return position_.load(std::memory_order_acquire); }
    // The time line of what has been rendered since start(): its sample, plus
    // the frames of the song rendered since (the loop's jumps add, the
    // release after the end does not).
    std::int64_t timeline() const { return timeline_.load(std::memory_order_acquire); }
    // The song's sample at a point of that time line (the jumps taken into
    // account), for a position that lags what was rendered, and the loop's
    // pass there. Either may be called while render() runs.
    std::int64_t songSampleAt(std::int64_t timeline) const { return placeAt(timeline).first; }
    LoopPass passAt(std::int64_t timeline) const { return placeAt(timeline).second; }
    // Where on the time line the song ended, once ended().
    std::int64_t endTimeline() const { return endTimeline_.load(std::memory_order_acquire); }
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

    // The channels to keep silent (null: none), read by render() at each
    // call: a note-on of such a channel is not sent, and a channel that
    // becomes silenced has its notes stopped at once (note-offs and all
    // sound off), its other messages sent as ever so that it sounds right
    // when it is let go again. Set while no render() runs.
    void setChannelMask(const ChannelMask* mask) { mask_ = mask; }

    // Called with the sample and the event each time one is sent (tests); a
    // reset left out as superseded is not sent.
    std::function<void(std::int64_t, const smf::Event&)> observer;

private:
    void send(const smf::Event& event);
    // Works out what a jump back to the loop's start sends.
    void prepareLoop();
    // Back from the loop's end (`pos`) to its start.
    void jump(std::int64_t& pos);
    void end();
    std::pair<std::int64_t, LoopPass> placeAt(std::int64_t timeline) const;
    bool takeLoopChange();
    // How the time line maps to the song from one of its points on: set by
    // start() and by a mode taken while playing, read by placeAt() from
    // other threads (a sequence lock over atomics). The one before the
    // newest is kept for the points the ear has not passed yet.
    struct Segment {
        std::int64_t timeline = 0, sample = 0;
        LoopPass pass{};
        bool armed = false;
        LoopMode mode = LoopMode::Off;
        std::int64_t fadeFrames = 0;
    };
    void mapFrom(const Segment& segment, bool keepOlder);
    Segment segmentAt(std::int64_t timeline) const;
    std::atomic<unsigned> mapSeq_{0};
    std::array<std::array<std::atomic<std::int64_t>, 5>, 2> map_{};  // timeline, sample, fade, jumps|armed|mode, fade frames
    std::atomic<int> pendingMode_{0};
    std::atomic<double> pendingFade_{0};
    std::atomic<unsigned> pendingChange_{0};
    unsigned takenChange_ = 0;
    // Strikes the notes that sound just before event `end` again (see start()).
    void strikeHeld(std::size_t end);
    // The event is a reset message (GM, GS or XG) that the module obeys.
    bool isResetEvent(std::size_t event) const;
    // A reset that the next event, at the same time, resets again: everything
    // it does (module and synthesizer back to power-on, notes cut) the next
    // one does too, so it is left out.
    bool supersededReset(std::size_t event) const;
    // Takes the mask's present value; stops the notes of newly silenced channels.
    void takeMask();
    const ChannelMask* mask_ = nullptr;
    std::uint16_t muted_ = 0;  // the mask as render() last took it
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
    std::atomic<std::int64_t> timeline_{0};
    std::atomic<std::int64_t> endTimeline_{0};
    std::array<std::bitset<128>, 16> held_{};  // notes sounding, by channel
    // What the synthesizer's channels hold, so that a jump sends only what
    // changes: the values last sent as the synthesizer keeps them (a reset
    // of all controllers, 121, sets the shadow as FluidSynth sets its
    // channel), or kUnknown after a reset or any other system-exclusive
    // message (a drum part, a mode). Meta events leave it alone.
    static constexpr std::int16_t kUnknown = -1;
    struct Shadow {
        std::array<std::array<std::int16_t, 128>, 16> control;
        std::array<std::int16_t, 16> program, pressure, bend;
        std::array<std::int32_t, 16> programBank;  // bankOf() when the program came
    };
    Shadow shadow_{};
    void forget();
    void resetControllers(int channel);
    std::int32_t bankOf(int channel) const;
    bool unchanged(const smf::Event& event, const std::bitset<16>& banked) const;

    LoopMode loopMode_ = LoopMode::Off;
    double fadeSeconds_ = 0;
    // Of the loaded song, when its loop repeats:
    bool looping_ = false;
    std::int64_t loopStart_ = 0, loopEnd_ = 0;  // samples
    std::size_t loopFirst_ = 0;                 // the first event at or after the loop's start
    std::vector<smf::Event> restore_;           // sent at each jump
    bool restoreByReset_ = false;
    // The loop changes the module's master volume or drum parts: the jump
    // puts back those of its start, worked out by start() from its chase.
    bool restoreModule_ = false;
    std::vector<smf::Event> loopStartChase_;
    float startGain_ = 1;
    std::array<bool, 16> startDrum_{};
    std::int64_t fadeFrames_ = 0;
    // Since start():
    bool armed_ = false;  // the cursor goes back at the loop's end
    int jumps_ = 0;
    std::int64_t fadeLeft_ = -1;  // frames of the fade still to render; -1 when not fading
    std::atomic<bool> ended_{true};
    std::atomic<bool> drained_{true};
};

}  // namespace rux::sequencer
