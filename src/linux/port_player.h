#pragma once
// A player (sequencer/player.h) that plays songs to a MIDI port through the
// port engine (sequencer/port_engine.h), with the embedded player beside it:
// every song is opened by both, so that the embedded one can take over at
// once. When the port goes away (unplugged, its program ended) the song goes
// on from the place heard on the embedded synthesizer, one line on stderr
// says so, and every call goes to the embedded player from then on
// (portGone() true).
//
// Halts (pause, stop, seek, close, another module while playing, the
// destructor) silence the port first (PortEngine::silence()). Mutes go to
// the engine (PortEngine::setMuted(): heard at once on the port) and to the
// embedded player; each open forgets them. setMutedChannels() takes the
// player's lock, held only for the engine's work, unlike the embedded
// player's.
//
// Threads: every call takes the player's own lock, held only for the
// engine's work and the sink's flush, which never wait on the port; a thread
// of its own hands the engine's next half second to the port every
// kPumpInterval. The embedded player's calls are made under that lock too.

#include "sequencer/player.h"
#include "sequencer/port_engine.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace rux::platform::linux_ {

inline constexpr std::chrono::milliseconds kPumpInterval{100};

class PortPlayer : public sequencer::Player {
public:
    // The port has gone and the embedded synthesizer plays (any thread).
    virtual bool portGone() const = 0;
};

// `sink` is open on the port named `portName` (AlsaPortSink::open); the
// clock is the sink's.
// `embedded` outlives the port player; its song is its own to close.
std::unique_ptr<PortPlayer> makePortPlayer(sequencer::Player& embedded,
                                           std::unique_ptr<sequencer::PortSink> sink, std::string portName);

}  // namespace rux::platform::linux_
