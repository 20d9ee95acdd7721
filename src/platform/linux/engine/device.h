#pragma once
// The MIDI sequencer device: reads a Standard MIDI File, schedules its events
// sample by sample and plays them through FluidSynth.
//
// Creating a device starts loading the sound font in a background thread; an
// open waits for that load only when it has not finished yet. The device
// answers the command texts of rux::platform::Sequencer (see sequencer.h):
//   open "PATH" type sequencer alias midifile   (path = bytes between the outer quotes)
//   set midifile time format ms | milliseconds
//   play | stop | pause | resume | close midifile
//   seek midifile to N | start | end            (N in ms; past the end goes to the end)
//   status midifile position | length | mode    (decimal ms; playing, paused, stopped)
// Words are case-insensitive and trailing blanks are ignored. A command to the
// alias while nothing is open fails with kInvalidDeviceId and writes no answer.
//
// Open fails with kFileNotFound (no readable regular file), kInvalidFile (the
// reader refuses it, or it is larger than kMaxFileBytes), kHardware (no sound
// font, or no audio output can be opened) and kDuplicateAlias (already open).
//
// While nothing plays no audio driver exists, so a stopped, paused or idle
// device costs no CPU: a halt silences the stream at once and a background
// thread closes it (within about one period); the song's end closes it too,
// after the release of its last notes. At the end the mode turns "stopped"
// with the position at the length. Commands never wait on the sound server
// beyond opening a stream (at open, play and resume).

#include "platform/sequencer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rux::platform::engine {

// The largest file an open reads (the reader takes no more either).
inline constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{256} << 20;

struct DeviceOptions {
    // Empty: /usr/share/sounds/sf2/default-GM.sf2, else TimGM6mb.sf2 beside it.
    std::string soundFont;
    // FluidSynth audio drivers, tried in this order at each open and play.
    std::vector<std::string> audioDrivers{"pulseaudio", "alsa"};
    int sampleRate = 44100;
    // Frames the synthesizer renders per audio callback, and the periods the
    // driver buffers. A halt closes the stream (its buffer is dropped) after
    // the callback in progress returns, so a pause or a seek is heard within
    // one period: 1536 frames are 35 ms at 44.1 kHz, with a third fewer
    // wake-ups of the player and the sound server than 1024 frames.
    int periodSize = 1536;
    int periods = 2;
};

// The device with the embedded synthesizer's output level.
class SequencerDevice : public Sequencer {
public:
    // Scales everything the device renders by `gain` (linear, 0 to 1; other
    // values are clamped into that range, NaN is ignored), from the next
    // rendered sample on. Safe to call from any thread.
    virtual void setOutputGain(float gain) = 0;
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

std::unique_ptr<SequencerDevice> makeSequencerDevice(DeviceOptions options = {});
std::unique_ptr<OfflineSequencer> makeOfflineSequencer(DeviceOptions options = {});

// The sound font that an empty DeviceOptions::soundFont stands for.
std::string defaultSoundFont();

}  // namespace rux::platform::engine
