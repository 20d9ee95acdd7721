#pragma once
// The sequencer device: reads a Standard MIDI File, schedules its events
// sample by sample and plays them through a synthesizer and an audio output
// that the back end supplies (see synth.h).
//
// The synthesizer is made ready in the background; an open waits for it
// only when it is not ready yet. The device answers the command texts of
// rux::platform::Sequencer (see sequencer.h):
//   open "PATH" type sequencer alias midifile   (path = bytes between the outer quotes)
//   set midifile time format ms | milliseconds
//   play | stop | pause | resume | close midifile
//   seek midifile to N | start | end            (N in ms; past the end goes to the end)
//   status midifile position | length | mode    (decimal ms; playing, paused, stopped)
// Words are case-insensitive and trailing blanks are ignored. A command to the
// alias while nothing is open fails with kInvalidDeviceId and writes no answer.
//
// Open fails with kFileNotFound (no readable regular file), kInvalidFile (the
// reader refuses it, or it is larger than kMaxFileBytes), kHardware (no
// synthesizer, or no audio output can be opened) and kDuplicateAlias
// (already open).
//
// Position, length and the end follow what is heard: the position is the
// song's sample at the ear by the output's own clock (the rendered samples
// less the output's latency where it keeps none), and the mode turns
// "stopped", with the position at the length, when the end is heard.
//
// While nothing plays no audio stream exists, so a stopped, paused or idle
// device costs no CPU. A halt in mid-song (pause, stop, seek, close) drops
// what the output holds and a background thread closes the stream at once.
// After the end the release of the last notes plays on (notes still held
// fade at Scheduler::kReleaseSeconds) and the stream closes once it has been
// heard; a halt then, such as the next song's open, lets what the output
// holds play and fades the rest over a few milliseconds, without an edge.
//
// A lost output (the sound server went away) is noticed within a second: the
// position holds where the sound stopped, the mode stays "playing", and the
// device opens a stream again (its outputs in order) every 250 ms, going on
// from that place. After one stream has opened, open and play no longer fail
// for want of sound: the song waits for an output instead. Commands never
// wait on the sound server beyond opening a stream.

#include "platform/sequencer.h"
#include "sequencer/module.h"
#include "sequencer/synth.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rux::sequencer {

// The largest file an open reads (the reader takes no more either).
inline constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{256} << 20;

// A device as the program uses it.
class SequencerDevice : public platform::Sequencer {
public:
    // Scales everything the device plays by `gain` (linear, 0 to 1; other
    // values are clamped into that range, NaN is ignored), on top of the
    // song's own levels. Any thread; heard once the output's buffer has
    // played (186 ms with PulseAudio, about one period through a FluidSynth
    // driver), reached over 64 samples so that a step makes no click.
    virtual void setOutputGain(float gain) = 0;
    // The module songs are played as (module.h), applied at every start of
    // play (a play, a seek, a resume); a song that plays when it changes
    // goes on from the place heard under the new module, as after a seek.
    // Any thread but the audio thread.
    virtual void setModuleStart(const ModuleStart& start) = 0;
    // Plays through the synthesizer of `source` from now on (another sound
    // font): a playing song goes on from the place heard last, its programs
    // and controllers chased as after a seek; a paused or stopped one keeps
    // its place. Waits for `source` (make it ready beforehand, off the
    // user's thread); false, with the synthesizer that plays kept, when it
    // has none. Any thread but the audio thread.
    virtual bool replaceSynth(std::unique_ptr<SynthSource> source) = 0;
};

// A device without audio output: the song moves only when render() is
// called, through the same scheduler and synthesizer as the real device.
class OfflineSequencer : public SequencerDevice {
public:
    // Renders up to `frames` stereo frames of the playing song into left and
    // right, then the release of its last notes. Returns the frames written:
    // 0 when nothing plays or the song and its release are over.
    virtual std::size_t render(float* left, float* right, std::size_t frames) = 0;
    virtual int sampleRate() const = 0;
};

// What a device is made of. `notes` are what the back end passed over while
// choosing the parts (a missing sound font, say): the device logs them once,
// with the first failure, on one line.
struct DeviceParts {
    std::unique_ptr<SynthSource> synth;
    std::unique_ptr<AudioOutput> output;  // makeDevice only
    int sampleRate = 44100;
    std::vector<std::string> notes;
};

std::unique_ptr<SequencerDevice> makeDevice(DeviceParts parts);
// Ignores parts.output.
std::unique_ptr<OfflineSequencer> makeOfflineDevice(DeviceParts parts);

}  // namespace rux::sequencer
