#pragma once
// The instruments a song can make a synthesizer select, worked out at open
// from its events, so that the synthesizer can have them ready before the
// first note (Synth::holdInstruments) instead of reading them on the audio
// thread at a program change.

#include "sequencer/smf.h"
#include "sequencer/synth.h"

#include <vector>

namespace rux::sequencer {

// Every Synth::setInstrument() request that playing `song` can make, sorted
// and without repeats: the song's program changes, bank selects, drum
// parts and resets run through the module (module.h) under each module
// start and each GS map a user can choose, from the start and after a seek
// to any event (a seek's chase selects the channel's bank and program as
// they stand), plus what a reset selects (program 0 of bank 0, the standard
// kit). A loop's repeat goes back to a state the song had at the loop's
// start, so it asks for nothing more, but for a repeat that carries a bank
// select from the loop's end to a program change before any bank select in
// the loop: such an instrument, not held, is read when selected. `synth` answers
// Synth::hasInstrument() and hasGsMaps() for the GS maps; nothing else is sent to it.
std::vector<Synth::Instrument> songInstruments(const smf::Song& song, Synth& synth);

}  // namespace rux::sequencer
