// Loop markers: which events are markers, and the loop they make.

#include "sequencer/smf_loop.h"

#include <algorithm>

namespace rux::sequencer::smf {

// Classifies single events as loop markers, then turns the collected markers into at most one
// loop. loopMarkerKind() sees one event at a time, so it leaves controllers 110 and 111 undecided;
// loopFrom() settles them, because their meaning depends on the markers before them. Neither keeps
// state between calls.
std::optional<LoopMarker::Kind> loopMarkerKind(std::uint8_t status, std::uint8_t data1, std::string_view payload) {
    if ((status & 0xF0) == 0xB0) {
        if (data1 == 110) return LoopMarker::PairStart;
        if (data1 == 111) return LoopMarker::StartOrEnd;
        if (data1 == 116) return LoopMarker::Start;
        if (data1 == 117) return LoopMarker::End;
        return std::nullopt;
    }
    if (status != 0xFF || data1 != 0x06 || (payload.size() != 9 && payload.size() != 7)) return std::nullopt;
    // Folds only the payload's ASCII capitals, so `word` must be given in lower case.
    const auto is = [&](std::string_view word) {
        return payload.size() == word.size() && std::equal(word.begin(), word.end(), payload.begin(), [](char a, char b) {
                   return a == (b >= 'A' && b <= 'Z' ? char(b - 'A' + 'a') : b);
               });
    };
    if (is("loopstart")) return LoopMarker::Start;
    if (is("loopend")) return LoopMarker::End;
    return std::nullopt;
}

std::optional<Loop> loopFrom(std::vector<LoopMarker> markers, std::uint64_t endTick, double endMs, int division) {
    bool paired = false;  // a 110 waits for its 111
    // Pairing ignores channel and track: 110, 111, 111 becomes Start, End, Start.
    for (LoopMarker& m : markers) {
        if (m.kind == LoopMarker::PairStart) m.kind = LoopMarker::Start, paired = true;
        else if (m.kind == LoopMarker::StartOrEnd) m.kind = paired ? LoopMarker::End : LoopMarker::Start, paired = false;
    }
    const auto start = std::find_if(markers.begin(), markers.end(), [](const LoopMarker& m) { return m.kind == LoopMarker::Start; });
    if (start == markers.end()) return std::nullopt;
    Loop loop{start->tick, endTick, start->ms, endMs};
    const bool anyEnd = std::any_of(markers.begin(), markers.end(), [](const LoopMarker& m) { return m.kind == LoopMarker::End; });
    if (anyEnd) {
        // Searched from the back: a start at tick 100 with ends at 50, 400 and 900 gives 100 to
        // 900.
        const auto end = std::find_if(markers.rbegin(), markers.rend(), [&](const LoopMarker& m) {
            return m.kind == LoopMarker::End && m.tick > start->tick;
        });
        if (end == markers.rend()) return std::nullopt;
        loop.endTick = end->tick;
        loop.endMs = end->ms;
    }
    const bool smpte = (division & 0x8000) != 0;
    // With division 480, 479 ticks are too short and 480 pass. The unsigned difference wraps when
    // the end precedes the start, so the order test below is needed as well.
    const bool shorterThanABeat = !smpte && loop.endTick - loop.startTick < std::uint64_t(division);
    // Whatever the ticks say, a loop shorter than this in time would jump
    // back thousands of times a second (a tempo of a few microseconds).
    constexpr double kShortestLoopMs = 500.0;
    if (loop.endTick <= loop.startTick || shorterThanABeat || loop.endMs - loop.startMs < kShortestLoopMs) return std::nullopt;
    return loop;
}
}  // namespace rux::sequencer::smf
