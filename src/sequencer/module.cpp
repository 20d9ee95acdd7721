/*
 * Turns system-exclusive messages, bank selects and program changes into instrument, reset and
 * volume calls on a Synth. interpret() keeps no state: it sends a message to the parser of its
 * first byte and returns a SysexEffect, which Module::sysex() then applies to the mode, the
 * channels and the master gain. Whatever changes a channel's part or program ends in select(), the
 * one place where the mode's bank rules become a setInstrument() call, so the channel's fields
 * must be stored before it runs. Module holds the Synth by reference, and the Synth must outlive
 * it.
 */
#include "sequencer/module.h"

namespace rux::sequencer {

namespace {

using Byte = unsigned char;

constexpr Byte kDeviceId = 0x10;  // GS device id 17, XG device number 1 (as the panels show them)
constexpr Byte kBroadcast = 0x7F;

constexpr Byte kUniversalNonRealTime = 0x7E;
constexpr Byte kUniversalRealTime = 0x7F;
constexpr Byte kRoland = 0x41;
constexpr Byte kYamaha = 0x43;
constexpr Byte kGsModel = 0x42;
constexpr Byte kRolandDataSet = 0x12;  // DT1
constexpr Byte kXgModel = 0x4C;

Byte at(std::string_view m, std::size_t i) { return static_cast<Byte>(m[i]); }

// The parsers build addresses and levels from 7-bit values, so they refuse a message with a high
// bit set before using its data.
bool allData(std::string_view m, std::size_t from) {
    for (std::size_t i = from; i < m.size(); ++i)
        if (at(m, i) & 0x80) return false;
    return true;
}

// The MIDI channel of a GS part block (40 1b xx): block 0 is part 10.
int gsBlockChannel(int block) { return block == 0 ? 9 : block <= 9 ? block - 1 : block; }

// Addresses of three 7-bit bytes, counting on as the modules do.
std::uint32_t nextAddress(std::uint32_t a) {
    // Carries at 0x80 instead of 0x100: 0x40007F is followed by 0x400100.
    std::uint32_t lo = a & 0x7F, mid = (a >> 8) & 0x7F, hi = (a >> 16) & 0x7F;
    if (++lo == 0x80) {
        lo = 0;
        if (++mid == 0x80) {
            mid = 0;
            hi = (hi + 1) & 0x7F;
        }
    }
    return (hi << 16) | (mid << 8) | lo;
}

// Reads m[i] to m[i + 2] unchecked; callers test the length first. Each byte keeps eight bits of
// the result, so 40 00 04 compares as 0x400004.
std::uint32_t address(std::string_view m, std::size_t i) {
    return (std::uint32_t{at(m, i)} << 16) | (std::uint32_t{at(m, i + 1)} << 8) | at(m, i + 2);
}

void setReset(SysexEffect& effect, ModuleMode mode) {
    // What came before the reset in the same message is undone by it.
    effect = SysexEffect{};
    effect.kind = SysexEffect::Kind::Apply;
    effect.reset = true;
    effect.mode = mode;
}

SysexEffect ignore() {
    SysexEffect effect;
    effect.kind = SysexEffect::Kind::Ignore;
    return effect;
}

// Universal non-real-time: only the GM system messages (sub-id 09) are the module's.
SysexEffect universalNonRealTime(std::string_view m) {
    // The sub-id is tested before the device and the data, so other universal messages are passed
    // on whomever they address.
    if (m.size() < 3 || at(m, 2) != 0x09) return {};
    if (m.size() < 4 || !allData(m, 1)) return ignore();
    if (at(m, 1) != kDeviceId && at(m, 1) != kBroadcast) return ignore();
    SysexEffect effect;
    if (at(m, 3) == 0x01) setReset(effect, ModuleMode::Gm);
    else if (at(m, 3) == 0x03) setReset(effect, ModuleMode::Gm2);
    else return ignore();  // GM System Off and the unknown: the module stays as it is
    return effect;
}

// Universal real-time: only the master volume (04 01) is the module's.
SysexEffect universalRealTime(std::string_view m) {
    if (m.size() < 3 || at(m, 2) != 0x04) return {};
    if (m.size() < 4) return ignore();
    // Other device controls under sub-id 04 go on to the synthesizer.
    if (at(m, 3) != 0x01) return {};
    if (m.size() < 6 || !allData(m, 1)) return ignore();
    if (at(m, 1) != kDeviceId && at(m, 1) != kBroadcast) return ignore();
    SysexEffect effect;
    effect.kind = SysexEffect::Kind::Apply;
    // The low seven bits come first: 00 40 is 8192 of 16383, about half, and 7F 7F gives exactly
    // 1.
    effect.masterGain = static_cast<float>(at(m, 4) | (at(m, 5) << 7)) / 16383.0f;
    return effect;
}

// Roland: GS data set (DT1) messages: 41 id 42 12, three address bytes, data, checksum.
SysexEffect roland(std::string_view m) {
    if (m.size() < 4 || at(m, 2) != kGsModel || at(m, 3) != kRolandDataSet) return ignore();
    if (at(m, 1) != kDeviceId && at(m, 1) != kBroadcast) return ignore();
    // Nine bytes are the four of the header, three of address, one of data and the checksum.
    if (m.size() < 9 || !allData(m, 1)) return ignore();
    // Address, data and checksum add up to a multiple of 128.
    unsigned sum = 0;
    // For the GS reset, 40 00 7F 00 with checksum 41 adds up to 64 + 0 + 127 + 0 + 65 = 256, which
    // passes.
    for (std::size_t i = 4; i < m.size(); ++i) sum += at(m, i);
    if (sum % 128 != 0) return ignore();

    SysexEffect effect;
    bool any = false;
    std::uint32_t a = address(m, 4);
    // Stops one byte short, as the last one is the checksum and not data.
    for (std::size_t i = 7; i + 1 < m.size(); ++i, a = nextAddress(a)) {
        const Byte v = at(m, i);
        if ((a == 0x40007F && v == 0) || (a == 0x00007F && v <= 1)) {
            setReset(effect, ModuleMode::Gs);
            any = true;
        } else if (a == 0x400004) {
            effect.masterGain = static_cast<float>(v) / 127.0f;
            any = true;
        } else if ((a & 0xFFF0FF) == 0x401015 && v <= 2) {
            // The mask above lets any block through in the low four bits of the middle byte:
            // 0x401015 is block 0, channel index 9, and 0x401115 is block 1, channel index 0.
            effect.rhythm[static_cast<std::size_t>(gsBlockChannel((a >> 8) & 0x0F))] = static_cast<std::int8_t>(v);
            any = true;
        }
    }
    if (!any) return ignore();
    // Needed for messages without a reset, since only setReset() sets Apply by itself.
    effect.kind = SysexEffect::Kind::Apply;
    return effect;
}

// Yamaha: XG parameter change: 43 1n 4C, three address bytes, data.
SysexEffect yamaha(std::string_view m) {
    if (m.size() < 3 || (at(m, 1) & 0xF0) != 0x10 || at(m, 2) != kXgModel) return ignore();
    // No broadcast here: 0x7F would already have failed the 1n test above.
    if (at(m, 1) != kDeviceId) return ignore();
    if (m.size() < 7 || !allData(m, 1)) return ignore();
    SysexEffect effect;
    bool any = false;
    std::uint32_t a = address(m, 3);
    // Runs to the last byte, because this format has no checksum.
    for (std::size_t i = 6; i < m.size(); ++i, a = nextAddress(a)) {
        const Byte v = at(m, i);
        if ((a == 0x00007E || a == 0x00007F) && v == 0) {
            setReset(effect, ModuleMode::Xg);
            any = true;
        } else if (a == 0x000004) {
            effect.masterGain = static_cast<float>(v) / 127.0f;
            any = true;
        }
    }
    if (!any) return ignore();
    effect.kind = SysexEffect::Kind::Apply;
    return effect;
}

}  // namespace

SysexEffect interpret(std::string_view m) {
    if (m.empty()) return {};
    switch (at(m, 0)) {
    case kUniversalNonRealTime: return universalNonRealTime(m);
    case kUniversalRealTime: return universalRealTime(m);
    case kRoland: return roland(m);
    case kYamaha: return yamaha(m);
    default: return {};
    }
}

bool isReset(std::string_view message) {
    const SysexEffect effect = interpret(message);
    return effect.kind == SysexEffect::Kind::Apply && effect.reset;
}

int nearestKit(const std::array<bool, 128>& kits, int program) {
    // A program out of range is looked up as program 0.
    if (program < 0 || program > 127) program = 0;
    // With kits 0, 8 and 48, program 10 steps down to 8; with kit 48 alone nothing lies below, and
    // the second loop finds 48.
    for (int p = program; p >= 0; --p)
        if (kits[static_cast<std::size_t>(p)]) return p;
    for (int p = program + 1; p < 128; ++p)
        if (kits[static_cast<std::size_t>(p)]) return p;
    return -1;
}

bool hasGsMaps(const std::vector<int>& banks) {
    bool numbered = false, maps = false;
    for (const int bank : banks) {
        numbered = numbered || bank > Module::kMsbBank;
        const int lsb = bank % Module::kMsbBank;
        maps = maps || (bank != Module::kMsbBank && lsb >= 1 && lsb <= Module::kMaps);
    }
    // The two signs may come from different banks: 1 and 256 together are enough, while 1 and 8
    // fail because neither is above 128.
    return numbered && maps;
}

Module::Module(Synth& synth) : synth_(synth) { powerOn(); }

// Changes only the fields here and sends the synthesizer nothing. start_ is left alone, so the
// user's GS map outlives a reset in the song.
void Module::powerOn() {
    mode_ = ModuleMode::Gs;
    channels_ = {};
    channels_[9].drum = true;
    masterGain_ = 1;
}

void Module::start(const ModuleStart& start) {
    start_ = start;
    powerOn();
    switch (start.kind) {
    // Auto makes no call to the synthesizer, which must have been reset already to match this
    // state.
    case ModuleStart::Kind::Auto: break;
    case ModuleStart::Kind::Gm: reset(ModuleMode::Gm); break;
    case ModuleStart::Kind::Gs: reset(ModuleMode::Gs); break;
    case ModuleStart::Kind::Xg: reset(ModuleMode::Xg); break;
    }
}

void Module::reset(ModuleMode mode) {
    powerOn();
    // Must follow powerOn(), which sets the GS rules.
    mode_ = mode;
    // An XG part 10 starts on the drum bank, and an MSB of 0 makes it melodic.
    if (mode == ModuleMode::Xg) channels_[9].bankMsb = 127;
    if (mode == ModuleMode::Gm2) channels_[9].bankMsb = 120;
    synth_.systemReset();
}

void Module::controlChange(int channel, int control, int value) {
    Channel& c = channels_[static_cast<std::size_t>(channel & 0x0F)];
    synth_.controlChange(channel, control, value);
    // Only stored: select() reads it at the next program change.
    if (control == 32) c.bankLsb = static_cast<std::uint8_t>(value);
    if (control != 0) return;
    // Stored before select() below, which reads it to tell the SFX kit from the others.
    c.bankMsb = static_cast<std::uint8_t>(value);
    // Starts from the present part, so under GM and GS rules a bank select never changes it; under
    // GM2 only 120 and 121 do.
    bool drum = c.drum;
    if (mode_ == ModuleMode::Xg) drum = value == 127 || value == 126;
    if (mode_ == ModuleMode::Gm2 && (value == 120 || value == 121)) drum = value == 120;
    // XG's SFX kit is another kit on the same drum part: select it at once too.
    if (drum != c.drum || (drum && mode_ == ModuleMode::Xg)) {
        c.drum = drum;
        select(channel);
    }
}

void Module::programChange(int channel, int program) {
    channels_[static_cast<std::size_t>(channel & 0x0F)].program = static_cast<std::uint8_t>(program & 0x7F);
    select(channel);
}

// Keeps the program, unlike a rhythm-part message in sysex(), which sets it to 0.
void Module::setDrum(int channel, bool drum) {
    channels_[static_cast<std::size_t>(channel & 0x0F)].drum = drum;
    select(channel);
}

void Module::setMasterGain(float gain) {
    masterGain_ = gain;
    synth_.setMasterGain(gain);
}

void Module::select(int channel) {
    const Channel& c = channels_[static_cast<std::size_t>(channel & 0x0F)];
    if (c.drum) {
        // The SFX kit replaces the channel's program in the call only; c.program is kept for when
        // the bank changes again.
        const bool sfx = mode_ == ModuleMode::Xg && c.bankMsb == 126;
        synth_.setInstrument(channel, true, 0, sfx ? kSfxKit : c.program);
        return;
    }
    int bank = 0;
    switch (mode_) {
    case ModuleMode::Gm: break;
    case ModuleMode::Gm2: bank = c.bankLsb; break;
    case ModuleMode::Gs: {
        bank = c.bankMsb;
        // A bank LSB of 1 to 4 in the song overrules the user's map.
        const int map = c.bankLsb >= 1 && c.bankLsb <= kMaps ? c.bankLsb : start_.gsMap;
        // Variation 8 on map 3 is 128 * 8 + 3 = 1027.
        const int mapBank = kMsbBank * bank + map;
        // When one of these tests fails, bank stays at the plain MSB. The range test comes first
        // because gsMap is stored unchecked.
        if (map >= 1 && map <= kMaps && synth_.hasGsMaps() && synth_.hasInstrument(mapBank, c.program)) bank = mapBank;
        break;
    }
    case ModuleMode::Xg: bank = c.bankMsb == 64 ? 64 : c.bankLsb; break;
    }
    synth_.setInstrument(channel, false, bank, c.program);
}

void Module::sysex(const char* data, int length) {
    // Also keeps a negative length from becoming a huge size in the cast below.
    if (!data || length <= 0) return;
    const SysexEffect effect = interpret(std::string_view(data, static_cast<std::size_t>(length)));
    switch (effect.kind) {
    case SysexEffect::Kind::PassOn: synth_.sysex(data, length); return;
    case SysexEffect::Kind::Ignore: return;
    case SysexEffect::Kind::Apply: break;
    }
    // The reset has to come first: it puts the gain back to 1 and the drum parts to their
    // defaults, and would wipe out what the same message sets after it.
    if (effect.reset) reset(effect.mode);
    // Negative means the message sets no volume; 0 is a real level, silence.
    if (effect.masterGain >= 0) {
        masterGain_ = effect.masterGain;
        synth_.setMasterGain(masterGain_);
    }
    for (int ch = 0; ch < 16; ++ch) {
        const std::int8_t part = effect.rhythm[static_cast<std::size_t>(ch)];
        if (part < 0) continue;
        Channel& c = channels_[static_cast<std::size_t>(ch)];
        // Drum maps 1 and 2 are treated alike.
        c.drum = part != 0;
        c.program = 0;
        select(ch);
    }
}

}  // namespace rux::sequencer
