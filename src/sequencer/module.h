#pragma once
// The sound module a song is written for: what its GM, GS and XG system
// messages and its bank selects make of the synthesizer.
//
// Songs for GS or XG modules reset the module, turn channels into drum parts
// and set the master volume with system-exclusive messages; a synthesizer
// that ignores them plays drums as piano. interpret() says what one message
// asks for; Module keeps the resulting state (the module's rules, the drum
// parts, the banks, the master volume) and drives the Synth with it.
//
// Interpreted, when addressed to this module (device id 0x10, the factory
// setting of GS and XG modules, or the broadcast 0x7F where the format has
// one) and whole:
//   GM System On      F0 7E id 09 01 F7                reset, GM rules
//   GM2 System On     F0 7E id 09 03 F7                reset, GM2 rules
//   GM master volume  F0 7F id 04 01 ll mm F7          level mm*128+ll of 16383
//   GS reset          F0 41 id 42 12 40 00 7F 00 cs F7 reset, GS rules
//   SC-88 mode set    F0 41 id 42 12 00 00 7F 0m cs F7 reset, GS rules (m 0 or 1)
//   GS master volume  F0 41 id 42 12 40 00 04 vv cs F7 level vv of 127
//   GS rhythm part    F0 41 id 42 12 40 1b 15 vv cs F7 part of block b: 0 melodic, 1 or 2 drums
//   XG System On      F0 43 10 4C 00 00 7E 00 F7       reset, XG rules (also 00 00 7F: all parameters)
//   XG master volume  F0 43 10 4C 00 00 04 vv F7       level vv of 127
// Each is taken whatever the module's present rules (a GS rhythm part after
// XG System On too). A GS or XG message may write several consecutive
// addresses; each one counts, and a reset among them undoes those before
// it. Block b of the GS part addresses is part 10 for b = 0, part b for
// b = 1..9 and part b+1 above; a part listens to its own channel.
//
// Ignored (nothing changes, the synthesizer does not see them): messages of
// those families addressed to another device, to another Roland or Yamaha
// model, GS messages with a wrong checksum, any of them cut short or holding
// a byte of 0x80 or more, GM System Off, and the GS and XG parameters not
// listed above. Every other message (MIDI Tuning Standard and the other
// universal messages, other makers) is passed on to the synthesizer as it is.
//
// Bank selects follow the rules of the last reset (GS at power-on):
//   GM:  ignored; GM2: MSB 120 makes a drum part, 121 a melodic one, the LSB
//   is the variation; GS: the MSB is the variation, the LSB is ignored, a
//   drum part ignores both; XG: MSB 127 makes a drum part, 126 an SFX-kit
//   drum part (the kit of the font's SFX set, program 56), any other MSB a
//   melodic part, 64 the SFX voices, otherwise the LSB is the variation.
// A bank select that changes a channel between drums and melody takes effect
// at once with the channel's program; a variation waits for the next program
// change. A GS rhythm-part message sets the part's program to 0.
//
// GS instrument maps: under GS rules the bank LSB chooses the map of the
// module generation a song was written for (1 SC-55, 2 SC-88, 3 SC-88Pro,
// 4 SC-8850); 0 and the other values stand for the map the user chose
// (ModuleStart::gsMap). Fonts made for FluidSynth number their banks
// MSB * 128 + LSB (its "mma" bank mode) and hold a map's own instrument in
// bank MSB * 128 + map. Only a font numbered so that holds such banks
// (hasGsMaps()) is looked in for them; in any other font (the General MIDI
// fonts, numbered by the MSB alone) and where the map lacks the instrument,
// the variation plays as before (bank MSB, else the capital tone).
//
// The module a song is played as (ModuleStart): Auto leaves it to the
// song's own resets (GS rules at power-on); GM, GS and XG put the module
// through that reset at the start of the song, before its first event, and
// the song's own resets still act after it.
//
// Everything here is bounded: no allocation, one pass over the message.

#include "sequencer/synth.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace rux::sequencer {

// Whose rules the module follows; each reset message chooses its own.
enum class ModuleMode : std::uint8_t { Gm, Gm2, Gs, Xg };

// What one system-exclusive message (without F0 and F7) asks of the module.
struct SysexEffect {
    enum class Kind : std::uint8_t {
        PassOn,  // not a message of the module: the synthesizer takes it as it is
        Ignore,  // for another device or model, damaged, or nothing the module implements
        Apply,   // the changes below, in this order
    };
    Kind kind = Kind::PassOn;
    bool reset = false;  // back to power-on under `mode`'s rules
    ModuleMode mode = ModuleMode::Gs;
    float masterGain = -1;  // 0..1 when the message sets the master volume
    // By MIDI channel: -1 unchanged, 0 melodic, 1 drum map 1, 2 drum map 2.
    std::array<std::int8_t, 16> rhythm{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

SysexEffect interpret(std::string_view message);

// The message puts the whole module back to its power-on state.
bool isReset(std::string_view message);

// The kit to play for `program` on a drum channel of a sound font whose
// percussion bank holds the kits marked in `kits`: that kit, else the
// nearest one below it (the group's capital kit, as the modules fall back),
// else the lowest kit there is; -1 when there is none.
int nearestKit(const std::array<bool, 128>& kits, int program);

// Whether a sound font with presets in `banks` holds instruments of the GS
// maps: it numbers its banks MSB * 128 + LSB (a melodic bank above 128,
// which a font numbered by the MSB alone never has) and one of them has a
// map (1 to 4) as its LSB.
bool hasGsMaps(const std::vector<int>& banks);

// What the user chose to play songs as.
struct ModuleStart {
    enum class Kind : std::uint8_t { Auto, Gm, Gs, Xg };
    Kind kind = Kind::Auto;
    int gsMap = 3;  // 1 SC-55, 2 SC-88, 3 SC-88Pro, 4 SC-8850
    bool operator==(const ModuleStart&) const = default;
};

class Module {
public:
    // The program a drum part plays for XG's SFX kits: the GS SFX set.
    static constexpr int kSfxKit = 56;
    // Sound-font banks of the GS maps: kMsbBank * the variation + map.
    static constexpr int kMsbBank = 128;
    static constexpr int kMaps = 4;

    struct Channel {
        bool drum = false;
        std::uint8_t bankMsb = 0;
        std::uint8_t bankLsb = 0;
        std::uint8_t program = 0;
    };

    explicit Module(Synth& synth);

    // Forgets the song: the state of a synthesizer just reset (Synth::reset).
    void powerOn();
    // powerOn(), then the reset of the module chosen in `start`.
    void start(const ModuleStart& start);
    // The choice that the next start() applies; its GS map counts at once.
    void setStart(const ModuleStart& start) { start_ = start; }
    const ModuleStart& startChoice() const { return start_; }
    void controlChange(int channel, int control, int value);
    void programChange(int channel, int program);
    void sysex(const char* data, int length);
    // What a rhythm-part message sets, without one: the channel's part
    // (drums or melody), with its present program.
    void setDrum(int channel, bool drum);
    // What a master volume message sets, without one.
    void setMasterGain(float gain);

    ModuleMode mode() const { return mode_; }
    const Channel& channel(int channel) const { return channels_[static_cast<std::size_t>(channel & 0x0F)]; }
    float masterGain() const { return masterGain_; }

private:
    // Gives the synthesizer the channel's instrument under the present rules.
    void select(int channel);
    void reset(ModuleMode mode);

    Synth& synth_;
    ModuleMode mode_ = ModuleMode::Gs;
    ModuleStart start_;
    std::array<Channel, 16> channels_{};
    float masterGain_ = 1;
};

}  // namespace rux::sequencer
