#pragma once
// The sequencer device on Linux: the program's own sequencer (sequencer/)
// playing through FluidSynth into the program's own PulseAudio stream, or
// FluidSynth's ALSA driver when PulseAudio cannot be reached.

#include "sequencer/device.h"

#include <memory>
#include <string>
#include <vector>

namespace rux::platform::linux_ {

class FluidEffectsControl;

struct DeviceOptions {
    // The sound font to load. Empty: the first of soundFonts that exists
    // (the last one when none does, so that the open names it as missing).
    std::string soundFont;
    std::vector<std::string> soundFonts{"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2"};
    // FluidSynth's reverb, chorus and voices; none: FluidSynth's defaults.
    std::shared_ptr<FluidEffectsControl> effects;
    // Audio outputs, tried in this order at each open and play, and again
    // while a lost one is waited for: "pulseaudio" is the program's own
    // PulseAudio stream (pulse_output.h), any other name a FluidSynth driver
    // ("fluidsynth-pulseaudio" is FluidSynth's own PulseAudio driver).
    std::vector<std::string> audioDrivers{"pulseaudio", "alsa"};
    int sampleRate = 44100;
    // The PulseAudio stream's buffer. A halt drops what it holds, so its size
    // costs no delay at a pause; the player and the server wake when half of
    // it has played: 8192 frames (186 ms) are about 11 wake-ups a second.
    int bufferFrames = 8192;
    // FluidSynth drivers: frames rendered per callback, and the periods the
    // driver buffers. They cannot drop what they hold, so a pause is heard
    // within about one period: 1536 frames are 35 ms at 44.1 kHz.
    int periodSize = 1536;
    int periods = 2;
};

// Creating a device starts loading the sound font in a background thread.
std::unique_ptr<sequencer::SequencerDevice> makeSequencerDevice(DeviceOptions options = {});
// The same synthesizer and scheduler without audio output (see OfflineSequencer).
std::unique_ptr<sequencer::OfflineSequencer> makeOfflineSequencer(DeviceOptions options = {});

// The sound font that an empty DeviceOptions::soundFont stands for: the first
// candidate that exists, else the last. Adds a note for each one passed over.
std::string chooseSoundFont(const std::vector<std::string>& candidates, std::vector<std::string>* notes = nullptr);
std::string defaultSoundFont();

}  // namespace rux::platform::linux_
