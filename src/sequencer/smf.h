#pragma once
// Standard MIDI File reader and tempo map.
//
// read() turns the bytes of a file into one time-ordered list of events
// with their times in milliseconds. It is lenient: what can be read of a
// damaged file is kept; see smf.cpp for the exact rules and limits.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rux::sequencer::smf {

struct Event {
    double ms = 0;              // time from the start of the song
    std::uint32_t track = 0;    // track chunk the event came from
    std::uint8_t status = 0;    // 0x80..0xEF channel message, 0xF0 system-exclusive, 0xFF meta
    std::uint8_t data1 = 0;     // channel message data (meta: the meta type)
    std::uint8_t data2 = 0;
    std::uint32_t offset = 0;   // system-exclusive / meta payload: Song::payload[offset, offset+length)
    std::uint32_t length = 0;   // for system-exclusive: the bytes after F0 (or F7), as a synthesizer takes them
};

struct ChaseTable;

struct Song {
    int format = 0;
    int division = 0;                 // the header's raw division word
    std::uint32_t tracks = 0;         // track chunks read
    std::vector<Event> events;        // ordered by time; ties keep track, then file order
    std::string payload;              // bytes of system-exclusive and meta events
    double lengthMs = 0;              // time of the last event
    // Worked out by read() so that chase() looks the state up instead of
    // walking the song; shared by copies. Null for a song built by hand:
    // chase() then walks the events (slower, same result).
    std::shared_ptr<const ChaseTable> chaseTable;
};

// Reads a Standard MIDI File. Returns nothing when the bytes hold no
// playable song; `why` (when given) then says what was wrong. A song may
// hold no channel event at all (only End of Track): its lengthMs is 0.
// System-exclusive events come as status 0xF0 whatever their form in the
// file (F0, F0 continued by F7 packets, an F7 escape holding F0 ... F7);
// their payload is the bytes between F0 and the closing F7, both left out.
std::optional<Song> read(std::string_view bytes, std::string* why = nullptr);

// The events to send after a seek to `ms` so the synthesizer has the state
// the song had at that time: programs, bank selects, controllers, pitch
// bend, RPN/NRPN, system-exclusive and the like; never a note. In the order
// they must be sent, to a synthesizer first put back to its power-on state
// (fluid_synth_system_reset): the events before `ms` are chased, those at
// `ms` itself are the player's to send. Each keeps the time and track of the
// event it stands for. Data increment and decrement (controllers 96, 97)
// are not chased.
std::vector<Event> chase(const Song& song, double ms);

}  // namespace rux::sequencer::smf
