#pragma once
// Plays a song to a MIDI port (a hardware module, a software synthesizer)
// instead of the embedded synthesizer: the song's own messages, as the file
// holds them (a GS reset stays a GS reset), each with the time on the port's
// queue it must go out at, a fixed latency ahead of the queue's clock. The
// port's queue sends them when due; the engine only hands them over ahead
// of time (pump()) and keeps the map from the queue's clock back to the
// song, so that the position is what the module plays.
//
// Pacing real modules (all times on the queue's clock):
//   - after a reset message (GM, GM2, GS, SC-88 mode, XG: module.h's
//     isReset()) nothing goes out for kAfterResetUs (60 ms; module manuals
//     ask for about 50 ms);
//   - a system-exclusive message goes out no sooner than kSysexGapUs (40 ms)
//     after the one before it has passed the wire (old modules lose data
//     sent back to back);
//   - after a system-exclusive message nothing goes out until its bytes
//     (F0 to F7) have passed a MIDI wire at kWireBytesPerSecond (3125 bytes
//     a second, 320 us a byte), so a bulk dump never goes faster than a wire.
// A message held back by these rules holds back the whole song behind it by
// the same time (the time line stretches there), so the song's own timing
// stays as written around it; the position holds still meanwhile.
//
// Loops are played as the embedded player plays them (scheduler.h's
// LoopMode): at the loop's end every note held gets its note-off, the state
// at the loop's start is sent again as a seek's chase (smf::chase) and the
// song goes on from there; Twice fades the third pass out with the GM master
// volume message over the fade time, in kFadeStepUs steps, then silences
// the port and ends. A start in mid-song (a seek, a resume) sends the chase
// of that place as messages before the song's events.
//
// Silence (silence()): everything queued is dropped, every note held gets
// its note-off, then all 16 channels get sustain off (CC64 0), all notes off
// (CC123) and all sound off (CC120), sent at once. The device calls it on
// pause, stop, seek, song change and quit.
//
// The level: the player's gain goes to the module as the GM master volume
// message (F0 7F 7F 04 01 ll mm F7, 14 bits), sent at each change and after
// each start's reset when it is not full.
//
// Mutes (setMuted()): a note-on of a muted channel never goes out (dropped
// in PortEngine::sendToPort(), the one place every message goes out, queued
// or sent at once); its other messages do, so that the channel is as the
// song left it when it is heard again. A channel muted while it plays has
// its note-ons already queued dropped (PortSink::dropQueuedNoteOns()), then
// gets, at once, a note-off for every note it holds, all notes off (CC123)
// and all sound off (CC120). Every load() forgets the mutes.
//
// Threads: none of its own; one caller at a time (the back end's lock).

#include "sequencer/module.h"
#include "sequencer/scheduler.h"
#include "sequencer/smf.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rux::sequencer {

inline constexpr std::int64_t kPortLatencyUs = 50'000;   // a start's first message, ahead of the clock
inline constexpr std::int64_t kPortAheadUs = 500'000;    // pump() queues what is due within this of the clock
inline constexpr std::int64_t kAfterResetUs = 60'000;    // nothing after a reset message for this long
inline constexpr std::int64_t kSysexGapUs = 40'000;      // between two system-exclusive messages on the wire
inline constexpr std::int64_t kWireBytesPerSecond = 3125;
inline constexpr std::int64_t kWireUsPerByte = 1'000'000 / kWireBytesPerSecond;  // 320
inline constexpr std::int64_t kFadeStepUs = 250'000;     // a Twice fade's master volume steps

// Where the engine's messages go: a sequencer queue (linux/alsa_port.h) or
// a test's recorder. A message is whole: a channel message (two or three
// bytes) or a system-exclusive one, F0 to F7.
class PortSink {
public:
    virtual ~PortSink() = default;
    // Queues `message` to go out at `queueUs` on the queue's clock. False
    // when the port has gone (unplugged, its client ended): nothing more
    // reaches it.
    virtual bool schedule(std::int64_t queueUs, std::string_view message) = 0;
    // Sends `message` at once, ahead of what is queued. False when gone.
    virtual bool sendNow(std::string_view message) = 0;
    // Drops every queued message not yet out.
    virtual void dropQueued() = 0;
    // Drops the queued note-ons of `channel` (0 to 15) not yet out.
    virtual void dropQueuedNoteOns(int channel) = 0;
    // The queue's clock in microseconds; it never goes back.
    virtual std::int64_t clockUs() = 0;
    // Hands what the sink holds back to the port (a back end that buffers);
    // false once the port has gone. The caller calls it after each of the
    // engine's calls.
    virtual bool flush() { return true; }
};

// How far a repeating loop has come, as PortEngine counts it.
struct PortPass {
    int jumps = 0;
    std::int64_t fadeLeftUs = -1;  // of a Twice fade under way; -1 when not fading
    bool operator==(const PortPass&) const = default;
};

class PortEngine {
public:
    explicit PortEngine(PortSink& sink) : sink_(sink) {}

    // Takes the song (stopped, at 0).
    void load(std::shared_ptr<const smf::Song> song);
    // From the next start().
    void setLoop(LoopMode mode, double fadeSeconds);
    void setModuleStart(const ModuleStart& start) { moduleStart_ = start; }
    // The level, 0 to 1: sent at once while playing (not during a fade,
    // which takes it from its next step).
    void setGain(float gain);
    // The channels muted from now on, bit 0 channel 1 (see above).
    void setMuted(std::uint16_t muted);
    std::uint16_t muted() const { return muted_; }

    // Plays from `fromMs`, `pass` into the loop: queues the module's reset
    // (ModuleStart other than Auto), the level, the chase of that place and
    // the song's first events. Playing already: silence() first.
    void start(double fromMs, PortPass pass = {});
    // Queues every message due within kPortAheadUs of the clock. False once
    // the port has gone: the engine then stops where it was heard.
    bool pump();
    // Silences the port (see above) and stops, keeping the place heard.
    void silence();

    bool playing() const { return playing_; }
    bool lost() const { return lost_; }
    // The song has been heard to its end (or a Twice fade's end): stopped.
    bool ended();
    // The place heard now: while playing at the queue's clock, otherwise
    // where the song was left. Clamped to the song's length.
    double positionMs();
    PortPass pass();
    double lengthMs() const { return song_ ? song_->lengthMs : 0; }

private:
    // The one place every message goes out: `atUs` on the queue, or at once
    // when negative. False when the port has gone.
    bool sendToPort(std::int64_t atUs, std::string_view message);
    // Queues a message of the song at the queue time its song time gives,
    // held back by the pacing rules; `songMs` is where the time line stops
    // while it is held back.
    bool queueMessage(std::string_view message, double songMs);
    // The same at queue time `atUs`.
    bool queueAt(std::int64_t atUs, std::string_view message, double songMs);
    bool queueEvent(const smf::Event& event);
    bool queueMasterVolume(float level, double songMs);
    bool jumpBack();
    bool queueFadeEnd();
    void startFade(std::int64_t fromUs, std::int64_t leftUs);
    std::size_t firstAtOrAfter(double ms) const;
    std::int64_t queueOf(double songMs) const;
    struct Place {
        double ms;
        int jumps;
    };
    Place placeAt(std::int64_t clockUs) const;
    void lose();

    PortSink& sink_;
    std::shared_ptr<const smf::Song> song_;
    LoopMode loopMode_ = LoopMode::Off;
    std::int64_t fadeUs_ = 5'000'000;
    ModuleStart moduleStart_;
    float gain_ = 1;
    int levelAtPort_ = 16383;  // the master volume the port was last given (after a reset: full)

    bool playing_ = false;
    bool lost_ = false;
    bool ended_ = false;
    bool armed_ = false;  // the song's loop repeats
    std::size_t next_ = 0;
    std::int64_t offsetUs_ = 0;  // queue time = song time + offset
    std::int64_t notBeforeUs_ = 0;
    std::int64_t sysexNotBeforeUs_ = 0;
    int jumps_ = 0;
    std::int64_t fadeEndUs_ = -1;   // queue time a Twice fade ends; -1 when none
    std::int64_t nextFadeUs_ = -1;  // its next step
    std::int64_t endUs_ = -1;       // queue time of the end, once every message is queued
    // Each note's state on the queue: 0 off; kHeld on with no note-off
    // queued; otherwise the queue time its note-off goes out at.
    static constexpr std::int64_t kHeld = INT64_MAX;
    std::array<std::array<std::int64_t, 128>, 16> offAt_{};
    std::uint16_t muted_ = 0;
    std::int64_t lastQueuedUs_ = 0;  // the queue time queueAt() gave its message
    // Note-offs for every note of `channel` that sounds at `us` or later.
    bool releaseAt(std::int64_t us, int channel, std::int64_t atUs);

    // The map from the queue's clock to the song: from `queueUs` on the
    // song runs from `songMs`, up to `capMs`.
    struct Segment {
        std::int64_t queueUs;
        double songMs;
        double capMs;
        int jumps;
    };
    std::deque<Segment> map_;
    void mapFrom(std::int64_t queueUs, double songMs, double capHere);

    Place stopped_{0, 0};
    std::int64_t stoppedFadeLeftUs_ = -1;
};

// The bytes of a message as a wire carries them (F0 ... F7 for a
// system-exclusive one); empty for a meta event.
std::string wireBytes(const smf::Song& song, const smf::Event& event);
// The GM master volume message for `level`, 0 to 16383.
std::string masterVolumeMessage(int level);

}  // namespace rux::sequencer
