#pragma once
// The seek chase: the state a song has set up by a point in time.
//
// read() (smf.h) works out each song's ChaseTable once, from the chase
// events it meets while writing the list; chase() then looks the state up
// with a few thousand binary searches however long the song. A song built
// by hand has no table and chase() walks its events instead (slower, same
// result). Both are plain functions of a song that is not changed while they
// run: any thread may call them at once on the same song.

#include "sequencer/smf.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace rux::sequencer::smf {

// The events to send after a seek to `ms` so the synthesizer has the state
// the song had at that time: programs, bank selects, controllers, pitch
// bend, RPN/NRPN, system-exclusive and the like; never a note. In the order
// they must be sent, to a synthesizer first put back to its power-on state
// (fluid_synth_system_reset): the events before `ms` are chased, those at
// `ms` itself are the player's to send. Each keeps the time and track of the
// event it stands for. Data increment and decrement (controllers 96, 97)
// are not chased.
// The state is rebuilt by sending, in their original order, the last event
// of each kind that sets it: a reset message drops everything before it, a
// controller or program keeps only its last value, a registered or
// non-registered parameter keeps its last data with the parameter number
// sent before it, and identical system-exclusive messages are sent once, at
// their last place. Events at `ms` itself are left to the player.
std::vector<Event> chase(const Song& song, double ms);

// The positions in the song's list, ascending, of the events that choose
// instruments: bank selects (controllers 0 and 32), program changes and
// system-exclusive messages. Looked up in the song's table when it has one
// (no walk over the song), else found by walking its events.
std::vector<std::uint32_t> instrumentChoices(const Song& song);

// For the reader: the table of a song from its chase events (status 0xB0 to
// 0xF0: controllers, programs, pressure, bend, system-exclusive), given as
// their positions in the song's list, ascending.
std::shared_ptr<const ChaseTable> makeChaseTable(const Song& song, const std::vector<std::uint32_t>& chaseEvents);

}  // namespace rux::sequencer::smf
