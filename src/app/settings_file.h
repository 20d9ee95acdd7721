#pragma once
// The settings file Rux.ini: eleven lines of text, one value each, CR LF.
//
// Line meaning by position: 1 window Left, 2 window Top (twips), 3 folder,
// 4-6 the random, auto-play and list-display boxes, 7 volume source,
// 8 tooltips hidden, 9 always on top, 10 idle tray timer on, 11 idle seconds.

#include "platform/files.h"
#include "platform/runtime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rux::app {

inline constexpr const char* kSettingsName = "Rux.ini";
inline constexpr int kSettingsLines = 11;
// How much of the file is read: its beginning only, which holds the eleven
// lines; whatever a longer file has after them is ignored.
inline constexpr std::size_t kSettingsMaxBytes = 4 * 1024 * 1024;

// The lines of the file, split at CR LF, CR or LF; at most the first eleven.
// Lines the file does not have are missing from the result.
std::vector<std::string> splitSettingsLines(std::string_view bytes);

// Where the file lives. One rule for reading and writing, so that what was
// saved last is what the next start reads: beside the program when the
// program's folder can be written; otherwise (installed in a read-only
// place) in the user's configuration folder. There it is read from the
// user's file once one was saved, and until then from a file beside the
// program, as the starting values it offers.
//
// The configuration folder counts only when it is the user's own (theirs,
// and nobody else may write in it): in a folder another user can write, a
// file could be swapped for a link to one of ours, or planted for us to
// read. Without such a folder (no home folder, or one that is not the
// user's own) the write path is empty, the settings hold for this run only
// and the read path is the file beside the program.
// `name` names another file kept by the same rule (Sound.ini).
std::string settingsWritePath(platform::Runtime& runtime, platform::Files& files, const char* name = kSettingsName);
std::string settingsReadPath(platform::Runtime& runtime, platform::Files& files, const char* name = kSettingsName);
// Why the settings cannot be kept on disk, as one line for the log; empty
// when they can.
std::string settingsUnkeptReason(platform::Runtime& runtime, platform::Files& files);

// The folder of a first start, when no settings file exists yet: the sample
// songs installed with the program (share/rux/samples of the prefix that
// holds bin/rux), when that folder exists; otherwise empty, and the first
// start opens no folder. Without a trailing "/".
std::string firstStartFolder(platform::Runtime& runtime, platform::Files& files);

// The values written, in file order.
struct SettingsLines {
    float left = 0, top = 0;
    std::string folder;
    std::int16_t modes[3] = {0, 0, 0};
    std::int16_t volSource = 0, hideTips = 0, onTop = 0, autoTray = 0, traySeconds = 0;
};

// The file's bytes: eleven lines, each ended by CR LF. The folder is
// written as the text before its first NUL, which is all of it the program
// ever used.
std::string formatSettings(const SettingsLines& lines);

// Writes the file atomically to its place, creating the user's
// configuration folder when that is the place. False when it could not be
// written (the old file then stays whole; a write-protected file is left as
// it is) or there is no place (settingsWritePath is empty).
bool writeSettings(platform::Runtime& runtime, platform::Files& files, const SettingsLines& lines);

// A single-precision value as the file writes it: plain decimal text, no
// blanks, no exponent.
std::string formatSingle(float value);

// The value for a window coordinate: nothing when it does not fit a
// single-precision number.
std::optional<float> singleValue(std::string_view line);

}  // namespace rux::app
