// The instruments a song can select, worked out at open (sequencer/instruments.h).

#include "sequencer/instruments.h"
#include "sequencer/offline_output.h"
#include "sequencer/player.h"

#include "support/file_bytes.h"
#include "support/smf.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using rux::sequencer::QuietSynth;
using rux::sequencer::Synth;
using rux::tests::TickEvent;
using Instrument = Synth::Instrument;

// A synthesizer that plays nothing; its font has bank 0 and the banks listed.
class FontOnly final : public QuietSynth {
public:
    std::set<std::pair<int, int>> extra;
    void setInstrument(int, bool, int, int) override { ++selected; }
    bool hasInstrument(int bank, int program) override {
        return bank == 0 || extra.count({bank, program}) != 0;
    }
    bool hasGsMaps() override { return !extra.empty(); }
    int selected = 0;
    std::vector<std::vector<Instrument>> holds;  // holdInstruments(), in order
    void holdInstruments(const std::vector<Instrument>& wanted) override { holds.push_back(wanted); }
};

class Source final : public rux::sequencer::SynthSource {
public:
    explicit Source(Synth& synth) : synth_(synth) {}
    Synth* wait() override { return &synth_; }
    std::string failure() const override { return {}; }

private:
    Synth& synth_;
};

std::string printed(const std::vector<Instrument>& all) {
    std::string out;
    for (const Instrument& i : all)
        out += (i.drum ? " kit " : " ") + std::to_string(i.bank) + ":" + std::to_string(i.program);
    return out;
}

constexpr Instrument kPiano{false, 0, 0}, kStandardKit{true, 0, 0};

TEST(SongInstruments, AreWhatTheModuleSelectsUnderEveryStart) {
    // GS rhythm part for channel 3 (block 3), and XG System On.
    const std::vector<std::uint8_t> gsRhythm3{0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x13, 0x15, 0x01, 0x17, 0xF7};
    const std::vector<std::uint8_t> xgOn{0xF0, 0x08, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
    struct Case {
        const char* name;
        std::vector<TickEvent> events;
        std::set<std::pair<int, int>> fontBanks;  // beyond bank 0
        std::vector<Instrument> expected;         // sorted
    } cases[] = {
        {"no event: what a reset selects", {}, {}, {kPiano, kStandardKit}},
        {"a program change", {{0, {0xC0, 40}}}, {}, {kPiano, {false, 0, 40}, kStandardKit}},
        // GS and an XG LSB of 0: the MSB is the variation under GS only; the
        // bank select itself stands for a seek after it (program 0 then).
        {"a GS variation", {{0, {0xB0, 0, 8}}, {10, {0xC0, 25}}}, {},
         {kPiano, {false, 0, 25}, {false, 8, 0}, {false, 8, 25}, kStandardKit}},
        {"a bank select after the program: a seek chases both", {{0, {0xC0, 10}}, {10, {0xB0, 0, 16}}}, {},
         {kPiano, {false, 0, 10}, {false, 16, 10}, kStandardKit}},
        {"XG's LSB is the variation", {{0, {0xB0, 32, 3}}, {10, {0xC0, 12}}}, {},
         {kPiano, {false, 0, 12}, {false, 3, 0}, {false, 3, 12}, kStandardKit}},
        {"a kit on channel 10", {{0, {0xC9, 25}}}, {}, {kPiano, kStandardKit, {true, 0, 25}}},
        {"a GS rhythm part", {{0, gsRhythm3}, {10, {0xC2, 16}}}, {}, {kPiano, kStandardKit, {true, 0, 16}}},
        // The song's own XG reset rules under every start.
        {"XG's SFX kit", {{0, xgOn}, {10, {0xB3, 0, 126}}}, {}, {kPiano, kStandardKit, {true, 0, 56}}},
        // A font with the SC-88Pro map's piano 2: under the user's GS map 3.
        {"a GS map's instrument", {{0, {0xC0, 1}}}, {{3, 1}}, {kPiano, {false, 0, 1}, {false, 3, 1}, kStandardKit}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto song = rux::sequencer::smf::read(rux::tests::smfFile(1, 480, {rux::tests::trackAt(c.events, 480)}));
        ASSERT_TRUE(song);
        FontOnly font;
        font.extra = c.fontBanks;
        const auto all = rux::sequencer::songInstruments(*song, font);
        EXPECT_EQ(printed(all), printed(c.expected));
        EXPECT_EQ(font.selected, 0) << "the walk selects nothing on the synthesizer";
    }
}

TEST(SongInstruments, AreHeldAtEachOpenAndByANewSynthesizer) {
    rux::tests::TempFolder folder;
    const auto violin = folder.path() / "violin.mid", trumpet = folder.path() / "trumpet.mid";
    rux::tests::writeFile(violin, rux::tests::smfFile(1, 480, {rux::tests::trackAt({{0, {0xC0, 40}}, {0, {0x90, 60, 100}}}, 480)}));
    rux::tests::writeFile(trumpet, rux::tests::smfFile(1, 480, {rux::tests::trackAt({{0, {0xC0, 56}}, {0, {0x90, 60, 100}}}, 480)}));
    const std::vector<Instrument> violins{kPiano, {false, 0, 40}, kStandardKit}, trumpets{kPiano, {false, 0, 56}, kStandardKit};
    FontOnly first, second;
    rux::sequencer::PlayerParts parts;
    parts.synth = std::make_unique<Source>(first);
    parts.output = std::make_unique<rux::sequencer::OfflineOutput>();
    auto player = rux::sequencer::makePlayer(std::move(parts));
    ASSERT_EQ(player->open(violin.string()), rux::sequencer::Result::Ok);
    ASSERT_EQ(first.holds.size(), 1u);
    EXPECT_EQ(printed(first.holds[0]), printed(violins));
    player->close();
    ASSERT_EQ(player->open(trumpet.string()), rux::sequencer::Result::Ok);
    ASSERT_EQ(first.holds.size(), 2u);
    EXPECT_EQ(printed(first.holds[1]), printed(trumpets));
    // Another sound font while the song is open: the new synthesizer holds its instruments.
    ASSERT_TRUE(player->replaceSynth(std::make_unique<Source>(second)));
    ASSERT_EQ(second.holds.size(), 1u);
    EXPECT_EQ(printed(second.holds[0]), printed(trumpets));
    EXPECT_EQ(first.holds.size(), 2u);
}

}  // namespace
