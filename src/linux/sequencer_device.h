#pragma once
// The sequencer device on Linux: platform::Sequencer (its command texts and
// their contract are in platform/sequencer.h) over the program's own player
// (sequencer/player.h), which plays through FluidSynth into the program's
// own PulseAudio stream, or FluidSynth's ALSA driver when PulseAudio cannot
// be reached. The offline device is the same adapter and player with an
// output that plays only when render() pulls it (sequencer/offline_output.h).
//
// Threads and locks: mciSendString() and sampleRate() may come from any
// thread; the latter takes no lock. A command reads its text without a lock, asks the player whether a
// song is open, then makes one typed call; each player call takes the
// player's lock (player.h). Commands are meant to come from one thread at a
// time (the program's user-interface thread): from two at once, an open or
// close of one may fall between the check and the call of the other, which
// then answers as if it had come after it. render() is the offline stream's
// audio thread: one thread at a time, never from inside a command.

#include "platform/sequencer.h"
#include "platform/sound.h"
#include "sequencer/module.h"
#include "sequencer/player.h"
#include "sequencer/scheduler.h"
#include "sequencer/synth.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace rux::platform::linux_ {

class FluidEffectsControl;

// A device as the program uses it.
class SequencerDevice : public platform::Sequencer {
public:
    // The typed player the commands go to, for the calls that have no
    // command text (the output gain, the loop mode, the module, another
    // synthesizer); its contract, threads included, is in sequencer/player.h.
    // It lives as long as the device.
    virtual sequencer::Player& player() = 0;
    // Why DeviceOptions::soundFont gave way to the default one
    // (DeviceOptions::defaultWhenUnusable); failure None when it was taken,
    // and while it is still being loaded. Any thread.
    virtual platform::FontRefusal startRefusal() const = 0;
    // Plays through the MIDI port named `name` (linux/alsa_port.h) from now
    // on, or through the embedded synthesizer for an empty name; a song that
    // plays goes on from the place heard, a paused one stays paused there.
    // False, with `why`, when the port cannot be reached (no sequencer, no
    // such port, the subscription refused): the output stays as it was.
    // The thread of the commands.
    virtual bool setOutputPort(const std::string& name, std::string* why) {
        if (why && !name.empty()) *why = "no MIDI output";
        return name.empty();
    }
    // The port chosen (empty: the embedded synthesizer), and whether it has
    // gone since, the embedded synthesizer playing in its place.
    virtual std::string outputPort() const { return {}; }
    virtual bool outputPortGone() const { return false; }
};

// A device without audio output: the song moves only when render() is
// called, through the same player, scheduler and synthesizer as the real one.
class OfflineSequencer : public SequencerDevice {
public:
    // Renders up to `frames` stereo frames of the playing song into left and
    // right, then the release of its last notes. Returns the frames written:
    // 0 when nothing plays or the song and its release are over.
    virtual std::size_t render(float* left, float* right, std::size_t frames) = 0;
    virtual int sampleRate() const = 0;
};

struct DeviceOptions {
    // The sound font to load. Empty: the first of soundFonts that exists
    // (the last one when none does, so that the open names it as missing).
    std::string soundFont;
    std::vector<std::string> soundFonts{"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2"};
    // A soundFont that cannot be taken (missing, no sound font by its
    // header, or the synthesizer fails to load it: cut short, damaged)
    // gives way to the one an empty soundFont stands for, with a line on
    // stderr and startRefusal() saying why. False: it fails the opens.
    bool defaultWhenUnusable = false;
    // FluidSynth's reverb, chorus and voices; none: FluidSynth's defaults.
    std::shared_ptr<FluidEffectsControl> effects;
    // Audio outputs, tried in this order at each open and play, and again
    // while a lost one is waited for: "pulseaudio" is the program's own
    // PulseAudio stream (pulse_output.h), "alsa" its own ALSA stream
    // (alsa_output.h), any other name a FluidSynth driver
    // ("fluidsynth-pulseaudio" is FluidSynth's own PulseAudio driver).
    std::vector<std::string> audioDrivers{"pulseaudio", "alsa"};
    int sampleRate = 44100;
    // The PulseAudio stream's buffer. A halt drops what it holds and the
    // volume is applied on the server, so its size costs no delay at a pause
    // nor at a volume change; the player wakes when about half of it has
    // played: a second's worth is about two wake-ups a second.
    int bufferFrames = 44100;
    // FluidSynth drivers, and the ALSA stream on a device that cannot rewind:
    // frames rendered per callback, and the periods the driver buffers. They cannot drop what they hold, so a pause is heard
    // within about one period: 1536 frames are 35 ms at 44.1 kHz.
    int periodSize = 1536;
    int periods = 2;
    // The MIDI port to play through (SequencerDevice::setOutputPort); empty:
    // the embedded synthesizer. One that cannot be reached at the start
    // leaves the embedded synthesizer playing, with one line on stderr.
    std::string midiPort;
};

// Creating a device starts loading the sound font in a background thread.
// The real device's open waits for it only when the font is sure to fail
// (missing, or no sound font by its header), so that the open answers the
// failure; otherwise the open returns at once and a play starts as soon as
// the font is ready (sequencer/player.h). The offline device's open waits.
std::unique_ptr<SequencerDevice> makeSequencerDevice(DeviceOptions options = {});
// The command text over a player made of other parts (a test's output).
std::unique_ptr<SequencerDevice> makeSequencerDevice(std::unique_ptr<sequencer::Player> player);
// The same synthesizer and player without audio output (see OfflineSequencer).
std::unique_ptr<OfflineSequencer> makeOfflineSequencer(DeviceOptions options = {});

// The sound font that an empty DeviceOptions::soundFont stands for: the first
// candidate that exists, else the last. Adds a note for each one passed over.
std::string chooseSoundFont(const std::vector<std::string>& candidates, std::vector<std::string>* notes = nullptr);
std::string defaultSoundFont();

}  // namespace rux::platform::linux_
