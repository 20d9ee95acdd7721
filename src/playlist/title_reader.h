#pragma once
// The title of a Standard MIDI File for display, found by a byte scan of the
// file's first 512 bytes.

#include "platform/files.h"

#include <QString>
#include <array>
#include <string>

namespace rux::playlist {

// The text of the first sequence/track name (FF 03) or text (FF 01) meta
// event whose two bytes a scan of the first 512 bytes finds, anywhere, with
// no regard to chunks or delta times. The one byte after the pair is the
// length (0 to 255, not a variable-length number); the text is cut at byte
// 511, bytes past the end of a short file read as NUL, and it is decoded
// by platform::decodeText()'s rule (UTF-8, code page 932 or code page 1252,
// whichever reads likeliest) with its NUL characters kept. Blanks are
// trimmed at both ends. Reads folder + fileName with nothing in between. Never fails: a
// missing or unreadable file, no pair, or a text that is empty or "."
// after trimming gives fileName as shown text (platform::displayName).
QString GetMidiTitle(rux::platform::Files& files, const std::string& folder, const std::string& fileName);

// GetMidiTitle for one file after another of one folder, with the path and
// the read buffer kept from one file to the next.
class TitleReader {
public:
    TitleReader(rux::platform::Files& files, const std::string& folder);
    QString title(const std::string& fileName);

private:
    rux::platform::Files& files_;
    std::string path_;
    std::size_t folderSize_;
    std::array<unsigned char, 512> buffer_;
};

}  // namespace rux::playlist
