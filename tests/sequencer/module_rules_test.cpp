// The module's rules without a synthesizer: what each system-exclusive
// message asks for, what bank selects and programs make of a channel, the
// kit fallback, and that a seek's chase rebuilds the module state that
// playing up to the same point made.

#include "sequencer/module.h"
#include "sequencer/scheduler.h"
#include "sequencer/smf.h"
#include "support/smf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rux::sequencer::Module;
using rux::sequencer::ModuleMode;
using rux::sequencer::SysexEffect;
using Kind = SysexEffect::Kind;
using Bytes = std::vector<std::uint8_t>;

// Built from the iterators and not from a C string, so the zero bytes inside a message are kept.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Builds a data set message without its F0 and F7. The checksum covers address and data but not
// the device, so a message for another device still has a valid one. For 40 00 7F with data 00 the
// sum is 191, 63 over 128, which gives 65 or 0x41. The outer remainder turns 128 into 0 when the
// sum is a multiple of 128, as for 40 00 04 with 3C.
Bytes gs(std::uint8_t a1, std::uint8_t a2, std::uint8_t a3, Bytes data, std::uint8_t device = 0x10) {
    Bytes m{0x41, device, 0x42, 0x12, a1, a2, a3};
    int sum = a1 + a2 + a3;
    for (std::uint8_t d : data) m.push_back(d), sum += d;
    m.push_back(std::uint8_t((128 - sum % 128) % 128));
    return m;
}

// Records what the module asks of the synthesizer.
class RecordingSynth final : public rux::sequencer::Synth {
public:
    // Hides the Instrument that Synth declares. The defaulted comparison lets the tests compare a
    // channel's drum flag, bank and program in one check.
    struct Instrument {
        bool drum = false;
        int bank = 0;
        int program = 0;
        bool operator==(const Instrument&) const = default;
    };
    // Indexed by channel from 0. Until the first systemReset() all sixteen entries are melodic,
    // channel 10 included.
    Instrument instrument[16];
    int systemResets = 0;
    float masterGain = 1;
    std::vector<std::string> passed;  // system-exclusive messages given on
    // One number per controller, in the order sent, so that a test can compare a whole message at
    // once.
    std::vector<int> controls;        // channel << 16 | control << 8 | value

    void noteOn(int, int, int) override {}
    void noteOff(int, int) override {}
    void keyPressure(int, int, int) override {}
    void controlChange(int channel, int control, int value) override {
        controls.push_back(channel << 16 | control << 8 | value);
    }
    void setInstrument(int channel, bool drum, int bank, int program) override {
        instrument[channel] = {drum, bank, program};
    }
    void channelPressure(int, int) override {}
    void pitchBend(int, int) override {}
    void sysex(const char* data, int length) override { passed.emplace_back(data, std::size_t(length)); }
    void setMasterGain(float factor) override { masterGain = factor; }
    // Goes back to bank 0, program 0, drums on channel 10 and full gain, so nothing set before a
    // reset can satisfy a check made after it.
    void systemReset() override {
        ++systemResets;
        for (auto& i : instrument) i = {};
        instrument[9].drum = true;
        masterGain = 1;
    }
    // Counted as a system reset too, since it goes through systemReset().
    void reset() override { systemReset(); }
    void write(float* left, float* right, int offset, int frames) override {
        std::fill(left + offset, left + offset + frames, 0.0f);
        std::fill(right + offset, right + offset + frames, 0.0f);
    }
    int activeVoices() override { return 0; }
};

TEST(ModuleInterpret, SayWhatEachMessageAsksFor) {
    // In these arrays -1 means that the message leaves the channel's part as it is; 0 makes it
    // melodic, and 1 or 2 gives it one of the drum maps.
    std::array<std::int8_t, 16> none;
    none.fill(-1);
    auto part = [&](int channel, int value) {
        auto r = none;
        r[std::size_t(channel)] = std::int8_t(value);
        return r;
    };
    // One row per message, given without F0 and F7. Fields after `kind` matter for Apply rows
    // alone, and their defaults describe a message that resets nothing and sets neither gain nor
    // part.
    const struct {
        const char* name;
        Bytes message;
        Kind kind;
        bool reset = false;
        ModuleMode mode = ModuleMode::Gs;
        // The expected factor, or -1 when the message sets no volume. The universal message has 14
        // bits, low byte first: 00 20 is 32 * 128 = 4096 of 16383. GS and XG have 7 bits, so 64
        // gives 64 / 127. In the write from 40 00 03 the second data byte falls on 40 00 04, so
        // 0x64 gives 100 / 127.
        float gain = -1;
        // Indexed by channel from 0, while the address counts in blocks: block 0 is index 9,
        // blocks 1 to 9 are indexes 0 to 8, and A to F are 10 to 15. Reading the block as the
        // channel would be off by one for 1 to 9.
        std::array<std::int8_t, 16> rhythm = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    } cases[] = {
        {"GM System On, broadcast", {0x7E, 0x7F, 0x09, 0x01}, Kind::Apply, true, ModuleMode::Gm},
        {"GM System On, device 0x10", {0x7E, 0x10, 0x09, 0x01}, Kind::Apply, true, ModuleMode::Gm},
        {"GM System On, another device", {0x7E, 0x00, 0x09, 0x01}, Kind::Ignore},
        {"GM2 System On", {0x7E, 0x7F, 0x09, 0x03}, Kind::Apply, true, ModuleMode::Gm2},
        {"GM System Off changes nothing", {0x7E, 0x7F, 0x09, 0x02}, Kind::Ignore},
        {"GM System On cut short", {0x7E, 0x7F, 0x09}, Kind::Ignore},
        {"GM System On with a status byte in it", {0x7E, 0x7F, 0x09, 0x81}, Kind::Ignore},
        {"MIDI tuning goes to the synthesizer", {0x7F, 0x7F, 0x08, 0x02, 0x00, 0x01, 0x45, 0x45, 0x00, 0x00}, Kind::PassOn},
        {"identity request goes to the synthesizer", {0x7E, 0x7F, 0x06, 0x01}, Kind::PassOn},
        {"GM master volume full", {0x7F, 0x7F, 0x04, 0x01, 0x7F, 0x7F}, Kind::Apply, false, ModuleMode::Gs, 1.0f},
        {"GM master volume off", {0x7F, 0x7F, 0x04, 0x01, 0x00, 0x00}, Kind::Apply, false, ModuleMode::Gs, 0.0f},
        {"GM master volume a quarter", {0x7F, 0x10, 0x04, 0x01, 0x00, 0x20}, Kind::Apply, false, ModuleMode::Gs,
         4096.0f / 16383},
        {"GM master volume to another device", {0x7F, 0x05, 0x04, 0x01, 0x00, 0x20}, Kind::Ignore},
        {"GM master volume without its MSB", {0x7F, 0x7F, 0x04, 0x01, 0x00}, Kind::Ignore},
        {"GM master balance goes to the synthesizer", {0x7F, 0x7F, 0x04, 0x02, 0x00, 0x40}, Kind::PassOn},
        {"GS reset", gs(0x40, 0x00, 0x7F, {0x00}), Kind::Apply, true, ModuleMode::Gs},
        {"GS reset, broadcast", gs(0x40, 0x00, 0x7F, {0x00}, 0x7F), Kind::Apply, true, ModuleMode::Gs},
        {"GS reset to another device", gs(0x40, 0x00, 0x7F, {0x00}, 0x11), Kind::Ignore},
        {"GS reset with a wrong checksum", {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x40}, Kind::Ignore},
        {"GS reset without its checksum", {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00}, Kind::Ignore},
        {"GS reset of another model", {0x41, 0x10, 0x45, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41}, Kind::Ignore},
        {"GS request, not a data set", {0x41, 0x10, 0x42, 0x11, 0x40, 0x00, 0x7F, 0x00, 0x00, 0x01, 0x40}, Kind::Ignore},
        {"GS address 40 00 7F with another value", gs(0x40, 0x00, 0x7F, {0x7F}), Kind::Ignore},
        {"SC-88 mode set, single module", gs(0x00, 0x00, 0x7F, {0x00}), Kind::Apply, true, ModuleMode::Gs},
        {"SC-88 mode set, double module", gs(0x00, 0x00, 0x7F, {0x01}), Kind::Apply, true, ModuleMode::Gs},
        {"SC-88 mode set, unknown mode", gs(0x00, 0x00, 0x7F, {0x02}), Kind::Ignore},
        {"GS master volume", gs(0x40, 0x00, 0x04, {0x7F}), Kind::Apply, false, ModuleMode::Gs, 1.0f},
        {"GS master volume whose checksum is 0", gs(0x40, 0x00, 0x04, {0x3C}), Kind::Apply, false, ModuleMode::Gs,
         60.0f / 127},
        {"GS master volume in a write from 40 00 03", gs(0x40, 0x00, 0x03, {0x00, 0x64, 0x40}), Kind::Apply, false,
         ModuleMode::Gs, 100.0f / 127},
        {"GS rhythm part, block 0 is channel 10", gs(0x40, 0x10, 0x15, {0x01}), Kind::Apply, false, ModuleMode::Gs, -1,
         part(9, 1)},
        {"GS rhythm part, block 1 is channel 1", gs(0x40, 0x11, 0x15, {0x02}), Kind::Apply, false, ModuleMode::Gs, -1,
         part(0, 2)},
        {"GS rhythm part, block 9 is channel 9", gs(0x40, 0x19, 0x15, {0x01}), Kind::Apply, false, ModuleMode::Gs, -1,
         part(8, 1)},
        {"GS rhythm part, block A is channel 11", gs(0x40, 0x1A, 0x15, {0x00}), Kind::Apply, false, ModuleMode::Gs, -1,
         part(10, 0)},
        {"GS rhythm part, block F is channel 16", gs(0x40, 0x1F, 0x15, {0x01}), Kind::Apply, false, ModuleMode::Gs, -1,
         part(15, 1)},
        {"GS rhythm part, no map 3", gs(0x40, 0x1A, 0x15, {0x03}), Kind::Ignore},
        {"GS part parameter not implemented", gs(0x40, 0x1A, 0x02, {0x03}), Kind::Ignore},
        {"GS message of two bytes only", {0x41, 0x10}, Kind::Ignore},
        {"XG System On", {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00}, Kind::Apply, true, ModuleMode::Xg},
        {"XG All Parameter Reset", {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7F, 0x00}, Kind::Apply, true, ModuleMode::Xg},
        {"XG System On to device 2", {0x43, 0x11, 0x4C, 0x00, 0x00, 0x7E, 0x00}, Kind::Ignore},
        {"XG System On with another value", {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x01}, Kind::Ignore},
        {"XG System On cut short", {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E}, Kind::Ignore},
        {"XG master volume", {0x43, 0x10, 0x4C, 0x00, 0x00, 0x04, 0x40}, Kind::Apply, false, ModuleMode::Gs, 64.0f / 127},
        {"another Yamaha model", {0x43, 0x10, 0x49, 0x00, 0x00, 0x7E, 0x00}, Kind::Ignore},
        {"another maker goes to the synthesizer", {0x44, 0x10, 0x00}, Kind::PassOn},
        {"a three-byte maker id goes to the synthesizer", {0x00, 0x20, 0x29, 0x01}, Kind::PassOn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SysexEffect e = rux::sequencer::interpret(text(c.message));
        EXPECT_EQ(e.kind, c.kind);
        // For Ignore and PassOn the kind is all that the test lays down, so the remaining fields
        // are not compared.
        if (c.kind != Kind::Apply) continue;
        EXPECT_EQ(e.reset, c.reset);
        // Rows without a reset leave `mode` at the table's default, which says nothing about the
        // message.
        if (c.reset) {
            EXPECT_EQ(e.mode, c.mode);
        }
        EXPECT_FLOAT_EQ(e.masterGain, c.gain);
        EXPECT_EQ(e.rhythm, c.rhythm);
        // isReset() has to agree with the full interpretation, as the last test in this file
        // counts resets with it.
        EXPECT_EQ(rux::sequencer::isReset(text(c.message)), c.reset);
    }
}

TEST(ModuleInterpret, UndoWhatComesBeforeAResetInTheSameMessage) {
    // 40 00 04 (volume), 05, 06, ... up to 40 00 7F (reset), then 40 01 00.
    Bytes data(0x7F - 0x04 + 2, 0x00);
    // Index 0 falls on address 04 and sets a volume of 16. Index 123 falls on 7F and is 0, the
    // value that resets; the last byte, index 124, carries over to 40 01 00.
    data[0] = 0x10;
    const SysexEffect e = rux::sequencer::interpret(text(gs(0x40, 0x00, 0x04, data)));
    EXPECT_EQ(e.kind, Kind::Apply);
    EXPECT_TRUE(e.reset);
    // The gain goes back to -1, not to 1: the effect reports a plain reset, as if the volume had
    // not been in the message.
    EXPECT_FLOAT_EQ(e.masterGain, -1) << "the reset comes after the volume";
}

// With the GS kits, program 26 finds 25 and 126 falls to 56, as 127 lies above it. With 48 as the
// lone kit, program 0 has nothing below and takes the lowest. No kits at all gives -1. Programs
// outside 0 to 127 are tried too, and -5 and 300 both give kit 0.
TEST(ModuleKits, FallBackToTheNearestKitBelowThenTheLowest) {
    std::array<bool, 128> gsKits{};
    for (int k : {0, 8, 16, 24, 25, 32, 40, 48, 56, 127}) gsKits[std::size_t(k)] = true;
    std::array<bool, 128> onlyHigh{};
    onlyHigh[48] = true;
    const std::array<bool, 128> noKit{};
    const struct {
        // A reference, so the three arrays above have to outlive the table.
        const std::array<bool, 128>& kits;
        int program, expected;
    } cases[] = {
        {gsKits, 0, 0},   {gsKits, 1, 0},     {gsKits, 8, 8},     {gsKits, 15, 8},   {gsKits, 26, 25},
        {gsKits, 57, 56}, {gsKits, 126, 56},  {gsKits, 127, 127}, {onlyHigh, 0, 48}, {onlyHigh, 100, 48},
        {noKit, 0, -1},   {gsKits, -5, 0},    {gsKits, 300, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("program " + std::to_string(c.program));
        EXPECT_EQ(rux::sequencer::nearestKit(c.kits, c.program), c.expected);
    }
}

// An event as the scheduler gives it: a channel message, or a system-exclusive message's bytes.
struct Step {
    Bytes bytes;
};
// The first byte decides. Control and program changes carry their channel in the low four bits;
// anything else is handed over as system-exclusive. That works because those messages come without
// F0 and start with an identifier below 0x80, which cannot look like a status byte.
void apply(Module& module, const Step& s) {
    const Bytes& b = s.bytes;
    if (b[0] >= 0xB0 && b[0] < 0xC0) module.controlChange(b[0] & 0x0F, b[1], b[2]);
    else if (b[0] >= 0xC0 && b[0] < 0xD0) module.programChange(b[0] & 0x0F, b[1]);
    else module.sysex(reinterpret_cast<const char*>(b.data()), int(b.size()));
}

TEST(ModuleRules, GiveEachChannelTheInstrumentOfTheModulesRules) {
    using I = RecordingSynth::Instrument;
    // The rows that begin with none of these run under the rules of a newly built module, which
    // are expected to be the GS ones.
    const Bytes xgOn{0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00}, gmOn{0x7E, 0x7F, 0x09, 0x01},
        gm2On{0x7E, 0x7F, 0x09, 0x03};
    // The order of the steps is what many rows test. Under GS a bank select after the program
    // leaves {0, 5} in place until the next program change, while under XG an MSB of 127 turns the
    // channel to drums at once and keeps program 25 as the kit. `channel` counts from 0, the names
    // from 1.
    const struct {
        const char* name;
        std::vector<Step> steps;
        int channel;
        I expected;
    } cases[] = {
        {"GS: the MSB is the variation, the LSB unused", {{{0xB0, 0, 8}}, {{0xB0, 32, 3}}, {{0xC0, 5}}}, 0, {false, 8, 5}},
        {"GS: a variation waits for the program", {{{0xC0, 5}}, {{0xB0, 0, 8}}}, 0, {false, 0, 5}},
        {"GS: a drum part ignores banks", {{{0xB9, 0, 8}}, {{0xC9, 16}}}, 9, {true, 0, 16}},
        {"GS: a rhythm part starts on kit 0", {{{0xC2, 40}}, {gs(0x40, 0x13, 0x15, {0x01})}}, 2, {true, 0, 0}},
        {"GM: banks ignored", {{gmOn}, {{0xB0, 0, 8}}, {{0xC0, 5}}}, 0, {false, 0, 5}},
        {"GM2: MSB 121 melodic, the LSB the variation", {{gm2On}, {{0xB0, 0, 121}}, {{0xB0, 32, 2}}, {{0xC0, 5}}}, 0,
         {false, 2, 5}},
        {"GM2: MSB 120 makes drums at once", {{gm2On}, {{0xC1, 16}}, {{0xB1, 0, 120}}}, 1, {true, 0, 16}},
        {"GM2: MSB 121 makes channel 10 melodic", {{gm2On}, {{0xB9, 0, 121}}, {{0xC9, 3}}}, 9, {false, 0, 3}},
        {"XG: the LSB is the variation", {{xgOn}, {{0xB0, 0, 0}}, {{0xB0, 32, 3}}, {{0xC0, 5}}}, 0, {false, 3, 5}},
        {"XG: MSB 64 is the SFX bank", {{xgOn}, {{0xB0, 0, 64}}, {{0xC0, 5}}}, 0, {false, 64, 5}},
        {"XG: MSB 127 makes drums at once", {{xgOn}, {{0xC0, 25}}, {{0xB0, 0, 127}}}, 0, {true, 0, 25}},
        {"XG: MSB 126 plays the SFX kit", {{xgOn}, {{0xB0, 0, 126}}, {{0xC0, 1}}}, 0, {true, 0, Module::kSfxKit}},
        {"XG: MSB 0 makes channel 10 melodic at once", {{xgOn}, {{0xC9, 8}}, {{0xB9, 0, 0}}}, 9, {false, 0, 8}},
        {"XG: channel 10 starts on drums", {{xgOn}, {{0xC9, 8}}}, 9, {true, 0, 8}},
        {"XG rules end with a GS reset", {{xgOn}, {gs(0x40, 0x00, 0x7F, {0x00})}, {{0xB0, 0, 127}}, {{0xC0, 0}}}, 0,
         {false, 127, 0}},
        {"a reset to another device leaves the rules", {{xgOn}, {gs(0x40, 0x00, 0x7F, {0x00}, 0x11)}, {{0xB0, 0, 127}}},
         0, {true, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new synthesizer and module for each row, so no mode or bank carries over from the row
        // before.
        RecordingSynth synth;
        Module module(synth);
        for (const Step& s : c.steps) apply(module, s);
        // The first check is what the synthesizer was last told, the second what the module itself
        // remembers; the two must not drift apart.
        EXPECT_EQ(synth.instrument[c.channel], c.expected);
        EXPECT_EQ(module.channel(c.channel).drum, c.expected.drum);
    }
}

TEST(ModuleRules, KeepTheMessagesItTakesFromTheSynthesizer) {
    RecordingSynth synth;
    Module module(synth);
    const Bytes tuning{0x7F, 0x7F, 0x08, 0x02, 0x00, 0x01, 0x45, 0x45, 0x00, 0x00};
    const Bytes other{0x44, 0x10, 0x00};
    // Six messages in this order: GS reset, tuning, a GS reset for another device, another maker's
    // message, master volume at a quarter, and XG System On. Two are to be passed on, three acted
    // on and one dropped.
    for (const Bytes& m : {gs(0x40, 0x00, 0x7F, {0x00}), tuning, gs(0x40, 0x00, 0x7F, {0x00}, 0x11), other,
                           Bytes{0x7F, 0x7F, 0x04, 0x01, 0x00, 0x20}, Bytes{0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00}})
        apply(module, {m});
    EXPECT_EQ(synth.passed, (std::vector<std::string>{text(tuning), text(other)}));
    EXPECT_EQ(synth.systemResets, 2) << "the GS reset and XG System On, not the reset to another device";
    EXPECT_EQ(module.mode(), ModuleMode::Xg);
    // The volume had set about 0.25 just before. Both the synthesizer's gain and the module's own
    // record have to come back to 1.
    EXPECT_FLOAT_EQ(synth.masterGain, 1) << "XG System On after the master volume";
    EXPECT_FLOAT_EQ(module.masterGain(), 1);
    // Bank selects still reach the synthesizer's controllers.
    apply(module, {{0xB3, 0, 127}});
    // Channel 4 is index 3, so the packed value is 3 * 65536 + 127 = 196735.
    EXPECT_EQ(synth.controls.back(), 3 << 16 | 0 << 8 | 127);
}

// Songs whose module state a seek must rebuild, played through to each
// point and chased to it.
TEST(ModuleChase, RebuildTheStateThatPlayingUpToTheTargetMade) {
    using rux::tests::TrackBuilder;
    auto sysex = [](TrackBuilder& t, std::uint32_t delta, const Bytes& m) {
        // The length counts the closing F7 but not F0: a GS reset of nine bytes gets a length of
        // 10. A single byte is enough while that stays below 128.
        Bytes e{0xF0, std::uint8_t(m.size() + 1)};
        e.insert(e.end(), m.begin(), m.end());
        e.push_back(0xF7);
        t.vlqEvent(delta, e);
    };
    const Bytes xgOn{0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00};
    TrackBuilder gsSong, xgSong, mixed;
    // At this tempo and 480 ticks a beat, 100 ticks last about 104.17 ms, the spacing the probe
    // points below are built on.
    gsSong.tempo(0, 500000);
    sysex(gsSong, 0, gs(0x40, 0x00, 0x7F, {0x00}));
    // Block A is channel 11 and block 0 is channel 10. The song makes channel 11 a drum part with
    // kit 16, turns channel 10 melodic, sets the volume, then takes channel 11 to melodic and back
    // to drums. A chase that kept just one message per address without its order could end on the
    // wrong part.
    sysex(gsSong, 100, gs(0x40, 0x1A, 0x15, {0x01}));
    gsSong.event(100, {0xCA, 16});
    sysex(gsSong, 100, gs(0x40, 0x10, 0x15, {0x00}));
    sysex(gsSong, 100, Bytes{0x7F, 0x7F, 0x04, 0x01, 0x00, 0x20});
    sysex(gsSong, 100, gs(0x40, 0x1A, 0x15, {0x00}));
    sysex(gsSong, 100, gs(0x40, 0x1A, 0x15, {0x01}));  // the same message again, later
    sysex(gsSong, 100, gs(0x40, 0x00, 0x7F, {0x00}, 0x11));
    gsSong.end(100);
    xgSong.tempo(0, 500000);
    sysex(xgSong, 0, xgOn);
    // Channel 1 goes to drums, gets program 25 and returns to melodic with it; channel 2 plays the
    // SFX kit whatever its program; channel 10 becomes melodic. The last bank select makes channel
    // 1 drums again.
    xgSong.event(100, {0xB0, 0, 127}).event(0, {0xC0, 25}).event(100, {0xB0, 0, 0});
    xgSong.event(100, {0xB1, 0, 126}).event(0, {0xC1, 3}).event(100, {0xB9, 0, 0}).event(0, {0xC9, 4});
    sysex(xgSong, 100, Bytes{0x43, 0x10, 0x4C, 0x00, 0x00, 0x04, 0x20});
    xgSong.event(100, {0xB0, 0, 127}).end(100);
    mixed.tempo(0, 500000);
    // Each reset here has to wipe what came before: XG System On ends the rhythm part on channel
    // 11, and GM2 System On ends the drums on channel 3. Channel 4 then goes to drums and back and
    // finishes on bank 1, program 7.
    sysex(mixed, 0, gs(0x40, 0x1A, 0x15, {0x01}));
    sysex(mixed, 100, xgOn);
    mixed.event(100, {0xB2, 0, 127});
    sysex(mixed, 100, Bytes{0x7E, 0x7F, 0x09, 0x03});
    mixed.event(100, {0xB3, 0, 120}).event(100, {0xB3, 0, 121}).event(0, {0xB3, 32, 1}).event(0, {0xC3, 7});
    sysex(mixed, 100, gs(0x40, 0x00, 0x04, {0x50}));
    mixed.end(100);

    for (const auto& [name, track] : {std::pair{"GS", gsSong}, std::pair{"XG", xgSong}, std::pair{"mixed", mixed}}) {
        auto song = rux::sequencer::smf::read(rux::tests::smfFile(0, 480, {track}));
        ASSERT_TRUE(song);
        auto shared = std::make_shared<const rux::sequencer::smf::Song>(std::move(*song));
        // Steps of 104.1 ms from 50 ms put each probe about midway between two groups of events,
        // so every further probe has one more group behind it.
        for (double at = 50; at < shared->lengthMs; at += 104.1) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(at) + " ms");
            RecordingSynth played, chased;
            // At 1000 samples a second a sample is a millisecond, so the probe time, cut to a
            // whole number, is the frame count as well.
            rux::sequencer::Scheduler through(played, 1000), seek(chased, 1000);
            through.load(shared);
            seek.load(shared);
            through.start(0);
            const int frames = static_cast<int>(at);
            std::vector<float> l(static_cast<std::size_t>(frames)), r(l.size());
            through.render(l.data(), r.data(), frames);
            // Nothing is rendered on this side: all that the second synthesizer knows comes from
            // the chase made by start().
            seek.start(frames);
            // States taken at different positions could differ rightly, so the comparison stops
            // here unless both stand on the same sample.
            ASSERT_EQ(through.position(), seek.position());
            EXPECT_EQ(seek.module().mode(), through.module().mode());
            EXPECT_FLOAT_EQ(seek.module().masterGain(), through.module().masterGain());
            EXPECT_FLOAT_EQ(chased.masterGain, played.masterGain);
            for (int ch = 0; ch < 16; ++ch) {
                SCOPED_TRACE("channel " + std::to_string(ch + 1));
                EXPECT_EQ(seek.module().channel(ch).drum, through.module().channel(ch).drum);
                // Compares what the synthesizers were told, not just the module's records: a chase
                // that rebuilt the module but did not select the instrument again would fail here.
                EXPECT_EQ(chased.instrument[ch], played.instrument[ch]);
            }
        }
    }
}

}  // namespace

namespace {

using rux::tests::TrackBuilder;

// Takes the message without F0 and F7 and adds both. The message can be at most 126 bytes long, as
// the length with F7 has to fit in seven bits.
void sysexEvent(TrackBuilder& t, std::uint32_t delta, const Bytes& m) {
    Bytes e{0xF0};
    // The length as a variable-length quantity; these messages are short.
    e.push_back(std::uint8_t(m.size() + 1));
    e.insert(e.end(), m.begin(), m.end());
    e.push_back(0xF7);
    t.vlqEvent(delta, e);
}

}  // namespace

// A song that repeats its reset many times at one moment: the repeats cost
// one reset, what it plays is unchanged, and resets at different moments or
// with anything between them are all sent.
TEST(ModuleResets, RepeatedResetsAtOneMomentCostOne) {
    const Bytes gsReset = gs(0x40, 0x00, 0x7F, {0x00});
    const Bytes xgOn{0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00};
    const Bytes gmOn{0x7E, 0x7F, 0x09, 0x01};
    const Bytes gsVolume = gs(0x40, 0x00, 0x04, {0x40});
    // Hides the Step above for this test; `delta` is in ticks after the step before it, so 0 means
    // the same moment.
    struct Step {
        std::uint32_t delta;
        Bytes message;  // empty: a program change on channel 1
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        int repeat;          // how often `steps` come, one after the other
        // What the observer should count. Three different resets at one moment leave one, the
        // last, which also sets the mode. A volume or a program change between them keeps them
        // apart, so three rounds of reset and volume send three.
        int resetsSent;
        ModuleMode mode;
        float masterGain;
    } cases[] = {
        {"100000 GS resets at the start", {{0, gsReset}}, 100000, 1, ModuleMode::Gs, 1.0f},
        {"GM, GS then XG at one moment: the last one rules", {{0, gmOn}, {0, gsReset}, {0, xgOn}}, 1, 1, ModuleMode::Xg, 1.0f},
        {"XG then GM at one moment", {{0, xgOn}, {0, gmOn}}, 1, 1, ModuleMode::Gm, 1.0f},
        {"resets a tick apart are all sent", {{1, gsReset}}, 50, 50, ModuleMode::Gs, 1.0f},
        {"a message between two resets keeps both", {{0, gsReset}, {0, gsVolume}}, 3, 3, ModuleMode::Gs, 64.0f / 127},
        {"a program change between two resets keeps both", {{0, gsReset}, {0, {}}}, 4, 4, ModuleMode::Gs, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackBuilder track;
        track.tempo(0, 500000);
        for (int i = 0; i < c.repeat; ++i)
            for (const auto& step : c.steps) {
                if (step.message.empty()) track.event(step.delta, {0xC0, 5});
                else sysexEvent(track, step.delta, step.message);
            }
        // The note comes at the same tick as the last step. Counting exactly one shows that
        // dropping repeats does not swallow what follows them.
        track.event(0, {0x90, 60, 100}).event(480, {0x80, 60, 0}).end(0);
        auto song = rux::sequencer::smf::read(rux::tests::smfFile(0, 480, {track}));
        ASSERT_TRUE(song);
        auto shared = std::make_shared<const rux::sequencer::smf::Song>(std::move(*song));
        RecordingSynth synth;
        rux::sequencer::Scheduler scheduler(synth, 1000);
        int resets = 0, notes = 0;
        // Called with the events the scheduler sends, so a dropped repeat is not counted. A
        // system-exclusive event refers to its bytes by offset and length in the song's payload,
        // and isReset() sorts out the volume messages, which share the status F0.
        scheduler.observer = [&](std::int64_t, const rux::sequencer::smf::Event& e) {
            if (e.status == 0xF0 && rux::sequencer::isReset(shared->payload.substr(e.offset, e.length))) ++resets;
            if (e.status == 0x90) ++notes;
        };
        scheduler.load(shared);
        scheduler.start(0);
        std::vector<float> l(4096), r(4096);
        while (!scheduler.ended()) scheduler.render(l.data(), r.data(), 4096);
        EXPECT_EQ(resets, c.resetsSent);
        EXPECT_EQ(notes, 1);
        EXPECT_EQ(scheduler.module().mode(), c.mode);
        // 64 / 127 is expected where the volume follows the last reset. Had the resets been moved
        // together behind it, the gain would be 1.
        EXPECT_FLOAT_EQ(scheduler.module().masterGain(), c.masterGain);
    }
}
