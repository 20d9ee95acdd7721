#pragma once
// The MIDI files of a folder, as the playlist lists them.

#include "platform/files.h"

#include <QStringList>
#include <string>
#include <vector>

namespace rux::playlist {

// The playlist's index is 16-bit: it holds at most this many entries.
inline constexpr std::size_t kMaxEntries = 32767;

// The names whose extension is ".mid", ".midi" or ".kar" in any case, of regular
// files (a link to a regular file counts), hidden ones (a leading ".") left
// out, sorted by name without regard to case, ties broken by the raw bytes. At most
// kMaxEntries names: the first of that order.
std::vector<std::string> midiFileNames(std::vector<platform::DirEntry> entries);

// midiFileNames() with the text the list shows for each name
// (platform::displayName), made in the same pass: shown[i] is names[i]'s.
struct MidiListing {
    std::vector<std::string> names;
    QStringList shown;
};
MidiListing listMidiFiles(std::vector<platform::DirEntry> entries);

}  // namespace rux::playlist
