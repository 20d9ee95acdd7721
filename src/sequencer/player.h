#pragma once
// The player: reads a Standard MIDI File, schedules its events sample by
// sample and plays them through a synthesizer and an audio output that the
// caller supplies (see synth.h). It takes typed calls; the command text that
// the program speaks to it lives above it (linux/sequencer_device.h).
//
// The synthesizer is made ready in the background, by a thread of the
// player's own (the readier). An open either waits for it while it is not
// ready yet, or (PlayerParts::openWaitsForSynth false) reads the song and
// returns at once: the song is then open and answers every call as usual, a
// play given meanwhile answers Playing at its place, and the readier starts
// it as soon as the synthesizer is ready. When the synthesizer then fails,
// the failure is logged with the notes and the song is left Stopped at 0;
// each open from then on fails with NoSound.
//
// Position, length and the end follow what is heard: the position is the
// song's sample at the ear by the output's own clock (the rendered samples
// less the output's latency where it keeps none), and the mode turns
// Stopped, with the position at the length, when the end is heard.
//
// While nothing plays no audio stream exists, so a stopped, paused or idle
// player costs no CPU. A halt in mid-song (pause, stop, seek, close) drops
// what the output holds and a background thread (the reaper) closes the
// stream at once. After the end the release of the last notes plays on
// (notes still held fade at Scheduler::kReleaseSeconds) and the stream
// closes once it has been heard; a halt then, such as the next song's open,
// lets what the output holds play and fades the rest over kFadeFrames.
//
// A lost output (the sound server went away) is noticed within about a
// second (an output without a clock: kSilentOutput, and a look of the reaper):
// the position holds where the sound stopped, the mode stays Playing, and the
// player opens a stream again every kRetryInterval, going on from that place.
// After one stream has opened, open and play no longer fail for want of
// sound: the song waits for an output instead. Calls never wait on the sound
// server beyond opening a stream.
//
// Threads and locks: every call below may come from any thread but the
// output's; each takes the player's own lock for its whole length, except
// sampleRate(), setOutputGain() and outputGain(), which take none (the
// reaper takes the same lock while it looks at the streams, and lets go of it while it closes
// one; an open or replaceSynth() that waits for the first synthesizer lets
// go of it while it waits, and the readier takes it once that is ready). The
// render function handed to the output runs on the output's thread without
// that lock: it shares only atomics with the calls (and, once the song's
// sound is all rendered, wakes the reaper, which takes a lock of its own held
// for a counter's step), and a halt waits for at most one render of it to
// finish (blocked, never spinning: the caller may be the window's thread),
// so nothing on the output's thread may call the player.

#include "sequencer/channel_mask.h"
#include "sequencer/module.h"
#include "sequencer/scheduler.h"
#include "sequencer/synth.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rux::sequencer {

// The largest file an open reads (the reader takes no more either).
inline constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{256} << 20;
// A halt fades what is sounding out over this many frames (5.8 ms at 44.1
// kHz) instead of cutting it.
inline constexpr int kFadeFrames = 256;
// An output that keeps no clock of its own (AudioStream::heardFrames() < 0)
// and cannot tell its loss is taken as lost when its render function has not
// been called for this long.
inline constexpr std::chrono::milliseconds kSilentOutput{750};
// While no output can be opened during a song, the player tries again this often.
inline constexpr std::chrono::milliseconds kRetryInterval{250};

enum class Result {
    Ok,
    NotOpen,       // the call needs an open song
    AlreadyOpen,   // open while a song is open; it stays open and plays on
    FileNotFound,  // empty path, nothing there, no regular file, or unreadable
    InvalidFile,   // the reader refuses it, or it is larger than kMaxFileBytes
    OutOfMemory,   // the song does not fit in memory
    NoSound,       // no synthesizer, or no audio output can be opened now
};

enum class Mode { Stopped, Playing, Paused };

struct Status {
    Mode mode = Mode::Stopped;
    // Whole milliseconds, cut, 0 to lengthMs: while playing the point heard
    // now, otherwise where the song was left.
    std::int64_t positionMs = 0;
    // The song's length rounded to the nearest whole millisecond.
    std::int64_t lengthMs = 0;
};

class Player {
public:
    virtual ~Player() = default;

    // Reads the file (a regular file, through the one non-blocking read of
    // rux/regular_file.h) and holds it Stopped at position 0. A failed open
    // leaves nothing open. A song of length 0 (End of Track only) opens too.
    virtual Result open(const std::string& path) = 0;
    virtual bool isOpen() const = 0;
    // Halts and lets go of the song. NotOpen when nothing is open.
    virtual Result close() = 0;
    // Plays from the position and returns at once. Playing: no change.
    // Paused: plays on from there. At the end (position = length) it ends at
    // once: Stopped, at the length. NoSound when no output can be opened
    // and none ever has; mode and position then stay.
    virtual Result play() = 0;
    // Playing: holds at the position reached, Paused. Otherwise no change.
    virtual Result pause() = 0;
    // Paused: as play(). Otherwise no change.
    virtual Result resume() = 0;
    // Halts where it is and turns Stopped; nothing rewinds.
    virtual Result stop() = 0;
    // Halts and leaves the song Stopped at `ms` (past the length: the length).
    virtual Result seek(std::uint64_t ms) = 0;
    // NotOpen when nothing is open (the Status is then the default one).
    virtual Result status(Status& status) = 0;
    virtual int sampleRate() const = 0;

    // Scales everything the player plays by `gain` (linear, 0 to 1; other
    // values are clamped into that range, NaN is ignored), on top of the
    // song's own levels. Takes no lock of the player's (only the reaper's
    // wake, never held for long). A stream that applies the volume itself
    // (PulseAudio: the stream's volume on the server) gets it from the
    // reaper at once and it is heard at the server's latency; otherwise the
    // player scales its samples, heard once the output's buffer has played
    // (about one period through a FluidSynth driver), reached over 64
    // samples so that a step makes no click.
    virtual void setOutputGain(float gain) = 0;
    // The gain as it stands: the last setOutputGain(), or the volume another
    // client (the desktop's volume panel) gave the output's stream on the
    // sound server since (AudioOutput::takeVolumeSetElsewhere()), which the
    // player keeps from then on. Takes no lock, like setOutputGain().
    virtual float outputGain() = 0;
    // How songs play a loop their markers make (see LoopMode and
    // smf::Loop); Off, the default, plays every song as written. The open
    // song takes the mode too: one playing goes on untouched and takes it
    // from its next jump back or its end (Scheduler::changeLoop), any other
    // from its next start; the songs opened later play by it. While a loop repeats, the position follows the music back to
    // the loop's start at each jump, the length stays the file's, and a song
    // played Twice stays Playing until its fade has been heard.
    virtual void setLoop(LoopMode mode, double fadeSeconds) = 0;
    // The module songs are played as (module.h), applied at every start of
    // play (a play, a seek, a resume); a song that plays when it changes
    // goes on from the place heard under the new module, as after a seek,
    // with the notes sounding there struck again at their velocity.
    virtual void setModuleStart(const ModuleStart& start) = 0;
    // Plays through the synthesizer of `source` from now on (another sound
    // font): a playing song goes on from the place heard last, its programs
    // and controllers chased as after a seek and the notes sounding there
    // struck again at their velocity; a paused or stopped one keeps its place. Waits for `source` (make it ready beforehand, off the
    // user's thread); false, with the synthesizer that plays kept, when it
    // has none.
    virtual bool replaceSynth(std::unique_ptr<SynthSource> source) = 0;
    // The channels kept silent (bit 0 channel 1), heard from the output's
    // next block: the notes of a channel silenced while it sounds stop,
    // its later note-ons are not sent. Every open forgets them. Takes no
    // lock; any thread.
    virtual void setMutedChannels(std::uint16_t muted) = 0;
    // The mask itself, for another output that sends the song's events
    // elsewhere: it reads it where it sends them, as the scheduler does.
    virtual const ChannelMask& channelMask() const = 0;
};

// What a player is made of. `notes` are what the caller passed over while
// choosing the parts (a missing sound font, say): the player logs them once,
// with the first failure, on one line.
struct PlayerParts {
    std::unique_ptr<SynthSource> synth;
    std::unique_ptr<AudioOutput> output;
    int sampleRate = 44100;
    std::vector<std::string> notes;
    // Whether an open waits for the synthesizer (see above). False suits a
    // synthesizer that is expected to be made, such as a sound font that has
    // passed a look at its header: the program's start then costs no wait.
    bool openWaitsForSynth = true;
};

std::unique_ptr<Player> makePlayer(PlayerParts parts);

}  // namespace rux::sequencer
