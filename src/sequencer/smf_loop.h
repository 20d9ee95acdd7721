#pragma once
// Loop markers of a Standard MIDI File: the loop a song's markers make.
//
// The reader (smf_reader.cpp) notes each marker as it writes the events in
// time order and asks loopFrom() once the song is read; Song::loop holds the
// result. Plain functions of their arguments, no thread rule of their own.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace rux::sequencer::smf {

// A loop the composer marked in the song, for players that repeat it.
//
// Markers read, from the conventions in use:
//   controller 111 (any channel, any value)    loop start; RPG Maker and many
//                                              Japanese game rips, which loop
//                                              to the end of the song
//   controller 110, then the next 111          loop start and loop end; a
//                                              game engine's format (that 111
//                                              is an end, not a start)
//   controllers 116 and 117                     loop start and loop end; an
//                                              engine format of PC game music
//   marker meta event (FF 06) "loopStart" and
//   "loopEnd", in any case                      loop start and loop end; several
//                                              game engines
// Rules, whatever the convention and the track a marker is in:
//   - the loop starts at the first start marker;
//   - it ends at the last end marker after that start; with no end marker at
//     all it ends at the end of the song (its last End of Track);
//   - end markers but none after the first start (an end before any start, a
//     start after the end), a loop shorter than one beat (a quarter note; no
//     such rule for SMPTE time), or one shorter than 500 ms in time, whatever
//     the division and the tempo, make no loop.
struct Loop {
    std::uint64_t startTick = 0;  // on the song's tick time line (format 2: its tracks one after another)
    std::uint64_t endTick = 0;
    double startMs = 0;
    double endMs = 0;
};

// A loop marker as the reader meets it.
struct LoopMarker {
    // PairStart (controller 110) and StartOrEnd (111) are read by loopFrom():
    // the first 111 after a 110 ends it, any other 111 is a start.
    enum Kind : std::uint8_t { Start, End, PairStart, StartOrEnd };
    std::uint64_t tick;
    double ms;
    Kind kind;
};

// The marker an event is, if it is one: a control change (status 0xBn) with
// controller `data1`, or a marker meta event (status 0xFF, type 0x06 in
// `data1`) whose text is `payload`.
std::optional<LoopMarker::Kind> loopMarkerKind(std::uint8_t status, std::uint8_t data1, std::string_view payload);

// The loop the markers (in time order) make in a song whose last End of
// Track is at `endTick` (`endMs`), by the rules above; `division` is the
// header's raw division word.
std::optional<Loop> loopFrom(std::vector<LoopMarker> markers, std::uint64_t endTick, double endMs, int division);

}  // namespace rux::sequencer::smf
