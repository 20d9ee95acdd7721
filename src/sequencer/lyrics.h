#pragma once
// The words of a song, as karaoke players show them: lines of syllables,
// each syllable with the time it is sung, taken from the song's events.
//
// Sources, the first the song has:
//   lyric meta events (FF 05), from the track that holds the most of them;
//   text events (FF 01) in the karaoke-file style (.kar), from the track
//   that holds the most of them, when that track has a header line (text
//   beginning "@": @K the format, @T title, @L language, @V version, @I
//   information; headers are kept apart, never sung) or a "\" or "/" mark.
// Marks, anywhere in a syllable's text, and taken out of it:
//   "\", "<" and LF (0x0A)  a new page: the lines before it are cleared
//   "/" and CR (0x0D)       a new line
// A mark breaks before the text that follows it: "\Twin" starts a page
// with "Twin", "た/" ends its line after "た". In code page 932 text a
// 0x5C that is the second byte of a character ("ソ", "表") is no mark.
// The bytes are kept as the file has them; decoding is the caller's (the
// title rule of rux/codepage.h, over lyricBytes()).

#include "sequencer/smf.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rux::sequencer {

struct LyricSyllable {
    double ms = 0;     // when it is sung: its event's time
    std::string text;  // the file's bytes, marks taken out
};

struct LyricLine {
    std::vector<LyricSyllable> syllables;
    bool newPage = false;  // the line begins a page
};

struct Lyrics {
    enum class Source : std::uint8_t { None, LyricEvents, KaraokeText };
    Source source = Source::None;
    std::vector<LyricLine> lines;      // in time order; none when the song has no words
    std::vector<std::string> headers;  // karaoke-style "@" lines, "@" included
    bool empty() const { return lines.empty(); }
};

// The bytes of every event the lyrics are taken from, one after another:
// what the caller decides the encoding by.
std::string lyricBytes(const smf::Song& song);

// The song's lyrics; `cp932`: the text is code page 932 (a "\" inside a
// double-byte character is no mark).
Lyrics extractLyrics(const smf::Song& song, bool cp932);

// Where the singing is at `ms`: the line to show (the line of the last
// syllable sung by then; the first line before any is sung) and how many
// of its syllables have been sung. line is -1 when there are no lines.
struct LyricPlace {
    int line = -1;
    int sung = 0;
    bool operator==(const LyricPlace&) const = default;
};
LyricPlace lyricPlaceAt(const Lyrics& lyrics, double ms);

}  // namespace rux::sequencer
