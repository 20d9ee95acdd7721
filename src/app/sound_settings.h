#pragma once
// The sound settings: which sound font plays, FluidSynth's reverb, chorus
// and voice limit, and the module a song is played as. They live in a file
// of their own, Sound.ini, beside Rux.ini by the same rule (see
// settingsWritePath), as key=value lines:
//
//   soundfont=PATH        empty: the system's default font
//   reverb=on|off         reverb_level=0..100   (FluidSynth's level 0.0 to 1.0)
//   chorus=on|off         chorus_level=0..100   (FluidSynth's level 0.0 to 10.0)
//   polyphony=64..1024    FluidSynth's voice limit
//   module=auto|gm|gs|xg  the reset applied at the start of each song
//   gs_map=sc55|sc88|sc88pro|newest   the GS instrument map for bank LSB 0
//   loop=off|twice|forever   a loop the song marks: as written, twice then a fade, for ever
//   loop_fade=1..30       seconds of the fade after the second pass
//   output=CLIENT:PORT    empty: the embedded synthesizer; else the MIDI port
//                         (ALSA sequencer) of that client and port name.
//                         Written only once it is not empty, so that a file
//                         of before reads and saves as it did
//
// Lines starting with "#" or ";", blank lines and keys it does not know are
// kept as they are when the file is saved, and so is a UTF-8 byte order mark
// at its start; a value it cannot take (and a missing, unreadable or garbled
// file) gives that setting's default. A value is the text before its first
// NUL. The defaults are the sound Rux had before these settings existed.

#include "platform/files.h"
#include "platform/runtime.h"
#include "platform/sound.h"

#include <string>
#include <string_view>
#include <vector>

namespace rux::app {

inline constexpr const char* kSoundSettingsName = "Sound.ini";
// A settings file is small; a larger one is read as far as its last whole
// line before this many bytes, and is not saved over.
inline constexpr std::size_t kSoundSettingsMaxBytes = 64 * 1024;

// The settings: the font and every option the synthesizer is given
// (platform::SoundOptions, in the synthesizer's units; the file's steps are
// only the file's, and the dialog's).
struct SoundSettings : platform::SoundOptions {
    std::string soundFont;  // empty: the system's default
    std::string output;  // empty: the embedded synthesizer; else a MIDI port's name

    static constexpr int kMinPolyphony = 64;
    static constexpr int kMinLoopFade = 1;
    static constexpr int kMaxLoopFade = 30;
    static constexpr int kMaxPolyphony = 1024;
    // The reverb and chorus levels as the file and the dialog write them: 0
    // to kMaxLevel for 0 to kReverbFull and 0 to kChorusFull.
    static constexpr int kMaxLevel = 100;
    static constexpr double kReverbFull = 1.0;
    static constexpr double kChorusFull = 10.0;

    bool operator==(const SoundSettings&) const = default;
};

// A level of 0 to `full` as a step of 0 to kMaxLevel, the nearest one, and back.
int levelStep(double level, double full);
double levelOfStep(int step, double full);

// The file's values over the defaults.
SoundSettings parseSoundSettings(std::string_view bytes);
// The file's bytes with the settings' values: the lines of `previous` (the
// file as it was) kept in their order, a known key's line given the new
// value, and the known keys it lacks added at the end.
std::string formatSoundSettings(const SoundSettings& settings, std::string_view previous = {});

// Reads the file from its place (the defaults when there is none).
SoundSettings readSoundSettings(platform::Runtime& runtime, platform::Files& files);
// Writes it atomically to its place, keeping what the file there held
// besides, creating the user's configuration folder when that is the place.
// False when it could not be written (the old file then stays whole), when
// the file there is larger than kSoundSettingsMaxBytes, and when there is
// no place (settingsWritePath is empty: nothing is written, and the first
// such save of a run says so on the standard error).
bool writeSoundSettings(platform::Runtime& runtime, platform::Files& files, const SoundSettings& settings);

}  // namespace rux::app
