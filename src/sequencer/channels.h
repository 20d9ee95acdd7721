#pragma once
// What the sixteen channels of a song do at a point of it, for a view of
// them: each channel's instrument (its name under the module's rules), the
// notes that sound, and a level from the loudest note's velocity, the
// channel's volume (controller 7) and expression (11). Worked out from the
// song's events, not from the synthesizer: a view that asks for a place
// costs the player nothing. Moving on from the last place asked for reads
// only the events between; a place before it reads the song again from
// its start.
//
// Names: General MIDI's 128 programs; under GS rules the variation the bank
// MSB chose at the channel's program change and under XG rules the one of
// the bank LSB, where the variation is one of the well-known tones listed
// in channels.cpp (any other: the capital tone's name, the General MIDI
// one); on a drum channel the kit (GS and XG kit numbers; under GM rules
// every kit is the standard one).

#include "sequencer/module.h"
#include "sequencer/smf.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>

namespace rux::sequencer {

// The instrument's name: `program` 0..127 on a channel that is `drum` or
// not, the bank it was chosen with, under `mode`'s rules.
std::string programName(ModuleMode mode, bool drum, int bankMsb, int bankLsb, int program);

struct ChannelState {
    bool drum = false;
    int bankMsb = 0, bankLsb = 0;  // as at the last program change
    int program = 0;
    int volume = 100, expression = 127;
    std::bitset<128> notes;                // keys sounding
    std::array<std::uint8_t, 128> velocity{};  // of each sounding key
    // 0 silent to 1: the loudest sounding note's velocity times volume and
    // expression, each out of 127.
    double level() const;
};

// The user's mutes and solos: a click on a heard channel mutes it, a second
// solos it, a third lets it be heard again. While any channel is solo only
// the solo ones are heard; a muted one stays muted under a solo.
class ChannelMutes {
public:
    enum class State : std::uint8_t { Heard, Muted, Solo };
    void click(int channel);
    State state(int channel) const { return states_[static_cast<std::size_t>(channel & 0x0F)]; }
    // The channels silenced, bit 0 channel 1 (ChannelMask's form).
    std::uint16_t silenced() const;
    void clear() { states_ = {}; }

private:
    std::array<State, 16> states_{};
};

class ChannelsAt {
public:
    // `start` is the module the player starts songs as (module.h).
    ChannelsAt(std::shared_ptr<const smf::Song> song, const ModuleStart& start);

    // The state at `ms`: every event before or at it taken.
    void moveTo(double ms);
    const ChannelState& channel(int channel) const { return channels_[static_cast<std::size_t>(channel & 0x0F)]; }
    ModuleMode mode() const { return module_.mode(); }
    std::string name(int channel) const;

private:
    void restart();
    void take(const smf::Event& e);
    std::shared_ptr<const smf::Song> song_;
    QuietSynth quiet_;
    Module module_;
    ModuleStart start_;
    std::size_t next_ = 0;
    double at_ = -1;
    std::array<ChannelState, 16> channels_{};
};

}  // namespace rux::sequencer
