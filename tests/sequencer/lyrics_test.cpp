// The words of byte-built songs: which events they come from, how the marks
// break them into lines and pages, and the line and syllable sung at a time.

#include "sequencer/lyrics.h"
#include "support/smf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rux::sequencer::Lyrics;
using rux::sequencer::LyricPlace;
using rux::tests::TickEvent;

// 120 bpm, 480 ticks a quarter: tick 480 is 500 ms.
std::vector<std::uint8_t> meta(int type, const std::string& text) {
    // The length is written as a single byte, so a text has to stay under 128 bytes; from there on
    // a Standard MIDI File needs a length of several bytes.
    std::vector<std::uint8_t> e{0xFF, std::uint8_t(type), std::uint8_t(text.size())};
    e.insert(e.end(), text.begin(), text.end());
    return e;
}

// A word's tick counts from the start of the song, not from the word before.
struct Word {
    std::uint32_t tick;
    int type;  // 1 text, 5 lyric
    std::string text;
};

rux::sequencer::smf::Song songOf(const std::vector<Word>& words, const std::vector<Word>& other = {}) {
    // The tempo bytes 07 A1 20 are 500000 microseconds a quarter, which is what makes tick 480
    // fall on 500 ms. The words follow in the order given, so a case lists them by rising tick.
    std::vector<TickEvent> track{{0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}}, {0, {0xC0, 0}}};
    for (const Word& w : words) track.push_back({w.tick, meta(w.type, w.text)});
    std::vector<rux::tests::TrackBuilder> tracks{rux::tests::trackAt(track, 7680)};
    // The second track exists only when a case has words for it, so the other cases read a file
    // with a single track.
    if (!other.empty()) {
        std::vector<TickEvent> second;
        for (const Word& w : other) second.push_back({w.tick, meta(w.type, w.text)});
        tracks.push_back(rux::tests::trackAt(second, 7680));
    }
    auto song = rux::sequencer::smf::read(rux::tests::smfFile(1, 480, tracks));
    // An ASSERT cannot be used in a function that returns a value. A failed read is recorded here,
    // and the caller goes on with an empty song instead of dereferencing nothing.
    EXPECT_TRUE(song);
    return song ? *song : rux::sequencer::smf::Song{};
}

// The lines as text, syllables joined by "|", a page's first line marked "#".
std::vector<std::string> shape(const Lyrics& lyrics) {
    // Turning lines into strings lets one comparison check text, syllable borders and page starts
    // together: two syllables "a" and "b" opening a page give "#a|b".
    std::vector<std::string> out;
    for (const auto& line : lyrics.lines) {
        std::string text = line.newPage ? "#" : "";
        for (std::size_t i = 0; i < line.syllables.size(); ++i) text += (i ? "|" : "") + line.syllables[i].text;
        out.push_back(text);
    }
    return out;
}

// Shift_JIS bytes: "ソ" is 83 5C, "表" 95 5C (their second byte is a backslash), "あ" 82 A0, "い" 82 A2.
const std::string kSo = "\x83\x5C", kHyo = "\x95\x5C", kA = "\x82\xA0", kI = "\x82\xA2";

// In the expected lines the first one carries "#" even where no mark opens it, as with "Twin". A
// mark is dropped from the text: "star\r" becomes "star" and "How " starts a plain line, while
// "I\n" makes "Up" start a page. In the two-track case the second track wins with three lyric
// events against one, and the header text of the first is not reported.
TEST(Lyrics, LinesPagesAndHeadersPerSourceAndStyle) {
    struct Case {
        const char* name;
        std::vector<Word> words, other;
        bool cp932;
        Lyrics::Source source;
        std::vector<std::string> lines;
        std::vector<std::string> headers;
    } cases[] = {
        {"lyric events, CR ends a line, LF a page",
         {{0, 5, "Twin"}, {480, 5, "kle "}, {960, 5, "star\r"}, {1440, 5, "How "}, {1920, 5, "I\n"}, {2400, 5, "Up"}},
         {}, false, Lyrics::Source::LyricEvents,
         {"#Twin|kle |star", "How |I", "#Up"}, {}},
        {"karaoke text: headers apart, backslash a page, slash a line",
         {{0, 1, "@KMIDI KARAOKE FILE"}, {0, 1, "@TTwinkle"}, {0, 1, "@LENGL"}, {480, 1, "\\Twin"}, {960, 1, "kle"},
          {1440, 1, "/Lit"}, {1920, 1, "tle"}, {2400, 1, "\\Up"}},
         {}, false, Lyrics::Source::KaraokeText,
         {"#Twin|kle", "Lit|tle", "#Up"}, {"@KMIDI KARAOKE FILE", "@TTwinkle", "@LENGL"}},
        {"lyric events come before text events, and the busiest track is taken",
         {{0, 1, "@KMIDI KARAOKE FILE"}, {480, 1, "\\Not"}, {960, 5, "one"}},
         {{480, 5, "a"}, {960, 5, "b/"}, {1440, 5, "c"}}, false, Lyrics::Source::LyricEvents,
         {"#a|b", "c"}, {}},
        {"Japanese marks: slash ends a line, < a page, in Shift_JIS",
         {{480, 5, kA}, {960, 5, kI + "/"}, {1440, 5, kSo}, {1920, 5, kHyo + "<"}, {2400, 5, kA}},
         {}, true, Lyrics::Source::LyricEvents,
         {"#" + kA + "|" + kI, kSo + "|" + kHyo, "#" + kA}, {}},
        {"a backslash inside a Shift_JIS character is no mark",
         {{480, 5, kSo + kHyo}, {960, 5, "/" + kSo}}, {}, true, Lyrics::Source::LyricEvents,
         {"#" + kSo + kHyo, kSo}, {}},
        {"the same bytes read as UTF-8 break at the backslashes",
         {{480, 5, kSo + "x"}}, {}, false, Lyrics::Source::LyricEvents,
         {"#\x83", "#x"}, {}},
        {"UTF-8 lyrics", {{480, 5, "\xE3\x81\x82"}, {960, 5, "\xE3\x81\x84\r"}, {1440, 5, "\xE3\x81\x86"}}, {}, false,
         Lyrics::Source::LyricEvents, {"#\xE3\x81\x82|\xE3\x81\x84", "\xE3\x81\x86"}, {}},
        {"plain text events (a copyright line) are no lyrics", {{0, 1, "(c) 1999 Someone"}, {480, 1, "Verse"}}, {},
         false, Lyrics::Source::None, {}, {}},
        {"a song without words", {}, {}, false, Lyrics::Source::None, {}, {}},
    };
    // The rows share these checks, so the name is streamed to tell which row failed. The cp932
    // flag alone decides whether 5C after 83 is half a character or a page mark.
    for (const Case& c : cases) {
        const auto song = songOf(c.words, c.other);
        const Lyrics lyrics = rux::sequencer::extractLyrics(song, c.cp932);
        EXPECT_EQ(lyrics.source, c.source) << c.name;
        EXPECT_EQ(shape(lyrics), c.lines) << c.name;
        EXPECT_EQ(lyrics.headers, c.headers) << c.name;
    }
}

TEST(Lyrics, SyllableTimesAndTheBytesTheEncodingIsGuessedBy) {
    const auto song = songOf({{0, 1, "@TTitle"}, {480, 1, "\\Do"}, {1440, 1, "re"}});
    const Lyrics lyrics = rux::sequencer::extractLyrics(song, false);
    // The sizes are asserted first because the checks below index into both vectors.
    ASSERT_EQ(lyrics.lines.size(), 1u);
    ASSERT_EQ(lyrics.lines[0].syllables.size(), 2u);
    // Ticks 480 and 1440 at 1/960 s each give 500 and 1500 ms. The header at tick 0 adds no
    // syllable.
    EXPECT_DOUBLE_EQ(lyrics.lines[0].syllables[0].ms, 500.0);
    EXPECT_DOUBLE_EQ(lyrics.lines[0].syllables[1].ms, 1500.0);
    // The bytes are those of the events joined in order, with the header and the backslash mark
    // still in them, unlike the text of the syllables.
    EXPECT_EQ(rux::sequencer::lyricBytes(song), "@TTitle\\Dore");
}

TEST(Lyrics, TheLineAndSyllableSungAtATime) {
    // Lines: "Twin|kle|star" at 500, 1000, 1500 ms; "How|I" at 2500, 3000 ms.
    const auto song = songOf({{480, 5, "Twin"}, {960, 5, "kle"}, {1440, 5, "star\r"}, {2400, 5, "How"}, {2880, 5, "I"}});
    const Lyrics lyrics = rux::sequencer::extractLyrics(song, false);
    // The second number of a place counts the syllables already begun, so it is 0 before the first
    // word and 1 from exactly 500 ms. A finished line stays current until the next one begins:
    // 2499 ms still gives {0, 3}, and 2500 ms gives {1, 1}.
    const struct {
        double ms;
        LyricPlace place;
    } cases[] = {
        {0, {0, 0}},      {499, {0, 0}},    {500, {0, 1}},    {999.9, {0, 1}}, {1000, {0, 2}},
        {1500, {0, 3}},   {2499, {0, 3}},   {2500, {1, 1}},   {3000, {1, 2}},  {60000, {1, 2}},
        // Back after a seek or a loop's jump: the place is the time's alone.
        {1200, {0, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(rux::sequencer::lyricPlaceAt(lyrics, c.ms), c.place) << c.ms << " ms";
    // Without lines the place is line -1. The extra parentheses keep the macro from splitting its
    // argument at the comma inside the braces.
    EXPECT_EQ(rux::sequencer::lyricPlaceAt(Lyrics{}, 500), (LyricPlace{-1, 0}));
}

}  // namespace
