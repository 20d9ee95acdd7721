/*
 * Picks the one track whose events carry a song's words and cuts their text into pages, lines and
 * timed syllables. choose() makes that pick for both lyricBytes() and extractLyrics(), so the
 * bytes a caller judges the encoding by come from the same events that are split later. This sets
 * the order of calls: lyricBytes(), then extractLyrics() with the cp932 answer, then
 * lyricPlaceAt() on the result as the song moves. Nothing is kept between calls.
 */
#include "sequencer/lyrics.h"

#include <algorithm>
#include <map>
#include <string_view>

namespace rux::sequencer {

namespace {

// The view points into song.payload, so it must not outlive the song.
std::string_view payloadOf(const smf::Song& song, const smf::Event& e) {
    // Added up in 64 bits so that the sum cannot wrap; an event reaching past the payload reads as
    // empty text.
    if (static_cast<std::uint64_t>(e.offset) + e.length > song.payload.size()) return {};
    return std::string_view(song.payload).substr(e.offset, e.length);
}

bool isMeta(const smf::Event& e, int type) { return e.status == 0xFF && e.data1 == type; }

bool isHeader(std::string_view text) { return !text.empty() && text.front() == '@'; }

bool hasMark(std::string_view text) { return text.find_first_of("\\/") != std::string_view::npos; }

struct Choice {
    Lyrics::Source source = Lyrics::Source::None;
    int type = 0;
    std::uint32_t track = 0;
};

// The source and the track the lyrics come from.
Choice choose(const smf::Song& song) {
    std::map<std::uint32_t, int> lyrics, texts;
    std::map<std::uint32_t, bool> karaoke;
    for (const smf::Event e : song.events) {
        if (isMeta(e, 0x05) && !payloadOf(song, e).empty()) ++lyrics[e.track];
        if (isMeta(e, 0x01)) {
            const std::string_view text = payloadOf(song, e);
            if (text.empty()) continue;
            ++texts[e.track];
            if (isHeader(text) || hasMark(text)) karaoke[e.track] = true;
        }
    }
    // The strict > over a map sorted by track gives a tie to the lowest track number; n stays 0
    // when no track qualifies.
    auto most = [](const std::map<std::uint32_t, int>& counts, auto&& allowed) {
        std::uint32_t best = 0;
        int n = 0;
        for (const auto& [track, count] : counts)
            if (count > n && allowed(track)) best = track, n = count;
        return std::pair{best, n};
    };
    if (auto [track, n] = most(lyrics, [](std::uint32_t) { return true; }); n > 0)
        return {Lyrics::Source::LyricEvents, 0x05, track};
    if (auto [track, n] = most(texts, [&](std::uint32_t t) { return karaoke.count(t) != 0; }); n > 0)
        return {Lyrics::Source::KaraokeText, 0x01, track};
    return {};
}

// The gap between the two ranges holds the single-byte katakana, which must not swallow the byte
// after them.
bool leadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

}  // namespace

std::string lyricBytes(const smf::Song& song) {
    const Choice c = choose(song);
    std::string out;
    if (c.source == Lyrics::Source::None) return out;
    for (const smf::Event e : song.events)
        if (e.track == c.track && isMeta(e, c.type)) out += payloadOf(song, e);
    return out;
}

Lyrics extractLyrics(const smf::Song& song, bool cp932) {
    Lyrics lyrics;
    const Choice c = choose(song);
    lyrics.source = c.source;
    if (c.source == Lyrics::Source::None) return lyrics;
    // The order counts: std::max below lets a page break win over a line break.
    enum Break { None, Line, Page };
    Break pending = Page;  // the first text starts the first page
    for (const smf::Event e : song.events) {
        if (e.track != c.track || !isMeta(e, c.type)) continue;
        const std::string_view text = payloadOf(song, e);
        if (c.source == Lyrics::Source::KaraokeText && isHeader(text)) {
            lyrics.headers.emplace_back(text);
            continue;
        }
        std::string piece;
        // Ends the syllable gathered so far. A break is only spent when text follows it, so marks
        // in a row make no empty lines, and a mark at the end of one event acts on the next
        // event's text.
        auto flush = [&] {
            if (piece.empty()) return;
            if (pending != None || lyrics.lines.empty()) {
                lyrics.lines.push_back({});
                lyrics.lines.back().newPage = pending == Page || lyrics.lines.size() == 1;
                pending = None;
            }
            // Syllables cut from one event all get that event's time.
            lyrics.lines.back().syllables.push_back({e.ms, std::move(piece)});
            piece.clear();
        };
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto b = static_cast<unsigned char>(text[i]);
            // Both bytes are copied unseen by the mark test below; a lead byte that ends the text
            // is taken as a single byte.
            if (cp932 && leadByte(b) && i + 1 < text.size()) {
                piece += text.substr(i, 2);
                ++i;
                continue;
            }
            if (b == '\\' || b == '<' || b == 0x0A || b == '/' || b == 0x0D) {
                flush();
                const Break mark = (b == '/' || b == 0x0D) ? Line : Page;
                // "/" then "\" leaves Page pending, and so does "\" then "/".
                pending = std::max(pending, mark);
                continue;
            }
            piece += static_cast<char>(b);
        }
        flush();
    }
    return lyrics;
}

LyricPlace lyricPlaceAt(const Lyrics& lyrics, double ms) {
    if (lyrics.lines.empty()) return {};
    LyricPlace place{0, 0};
    // Lines are in time order: the last line whose first syllable has been sung.
    const auto after = std::upper_bound(lyrics.lines.begin(), lyrics.lines.end(), ms, [](double t, const LyricLine& line) {
        // front() needs a syllable in every line; flush() keeps that by adding a line only
        // together with its first syllable.
        return t < line.syllables.front().ms;
    });
    if (after == lyrics.lines.begin()) return place;
    place.line = static_cast<int>(after - lyrics.lines.begin()) - 1;
    const auto& syllables = lyrics.lines[static_cast<std::size_t>(place.line)].syllables;
    // Counts the syllables with a time at or before ms: with times 0, 500 and 900, ms = 500 gives
    // 2.
    place.sung = static_cast<int>(std::upper_bound(syllables.begin(), syllables.end(), ms,
                                                   [](double t, const LyricSyllable& s) { return t < s.ms; }) -
                                  syllables.begin());
    return place;
}

}  // namespace rux::sequencer
