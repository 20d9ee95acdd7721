// The channels' state for the view: instruments' names under each module's
// rules, notes lit and let go, the level, and the clicks' mutes and solos.

#include "sequencer/channels.h"
#include "support/smf.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using rux::sequencer::ChannelMutes;
using rux::sequencer::ChannelsAt;
using rux::sequencer::ModuleMode;
using rux::sequencer::ModuleStart;
using rux::tests::TickEvent;

// Takes the events by value because it puts the tempo in front of them. A song that does not parse
// fails the test here and yields an empty Song, so the callers never get a null pointer;
// ASSERT_TRUE would not compile in a function that returns a value.
std::shared_ptr<const rux::sequencer::smf::Song> songOf(std::vector<TickEvent> events) {
    // 0x07A120 is 500000 microseconds a quarter, and smfFile() is given 480 ticks a quarter: tick
    // 720 is 750 ms, tick 1152 is 1200 ms.
    events.insert(events.begin(), {0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}});  // 120 bpm: tick 480 is 500 ms
    auto song = rux::sequencer::smf::read(rux::tests::smfFile(0, 480, {rux::tests::trackAt(events, 3840)}));
    EXPECT_TRUE(song);
    return std::make_shared<const rux::sequencer::smf::Song>(song ? *song : rux::sequencer::smf::Song{});
}

// In a MIDI file a length follows F0 and counts the bytes after it, the closing F7 included: 10
// here, 8 and 5 in the two below. A change to a message must change its length too. The byte
// before F7 is this one's checksum: 0x40 + 0x7F + 0x41 is 0x100, whose low seven bits are 0.
const std::vector<std::uint8_t> kGsReset{0xF0, 10, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
const std::vector<std::uint8_t> kXgOn{0xF0, 8, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
const std::vector<std::uint8_t> kGmOn{0xF0, 5, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

TEST(Channels, ProgramNamesPerModuleMode) {
    // Channel 1: bank MSB 8, program 25; channel 2: bank MSB 127, program 25;
    // channel 3: program 0, nothing else; channel 4: bank MSB 0, LSB 35,
    // program 25; channel 10: program 25.
    auto songWith = [](const std::vector<std::uint8_t>& reset) {
        std::vector<TickEvent> e;
        // The reset stands at tick 0, ahead of the selections at tick 10, so that it sets the
        // rules they are read under and does not undo them.
        if (!reset.empty()) e.push_back({0, reset});
        // The low four bits of a status byte are the channel counted from 0, so 0xB0 is channel 1
        // and 0xC9 channel 10. Each bank select comes before its program change, since a bank
        // takes effect with the next program.
        e.push_back({10, {0xB0, 0, 8}});
        e.push_back({10, {0xC0, 25}});
        e.push_back({10, {0xB1, 0, 127}});
        e.push_back({10, {0xC1, 25}});
        e.push_back({10, {0xC2, 0}});
        e.push_back({10, {0xB3, 0, 0}});
        e.push_back({10, {0xB3, 32, 35}});
        e.push_back({10, {0xC3, 25}});
        e.push_back({10, {0xC9, 25}});
        return songOf(e);
    };
    const struct {
        const char* name;
        std::vector<std::uint8_t> reset;
        // The state the module is in before the song's first event. The last row sets XG here and
        // leaves the reset empty, so its names can come from the start alone.
        ModuleStart start;
        ModuleMode mode;
        std::vector<std::string> names;  // channels 1, 2, 3, 4, 10
    } cases[] = {
        {"GS reset: the MSB's variation, the rhythm part's kit", kGsReset, {}, ModuleMode::Gs,
         {"12-str.Gt", "Acoustic Guitar (steel)", "Acoustic Grand Piano", "Acoustic Guitar (steel)", "TR-808 Kit"}},
        {"no reset: GS rules at power-on", {}, {}, ModuleMode::Gs,
         {"12-str.Gt", "Acoustic Guitar (steel)", "Acoustic Grand Piano", "Acoustic Guitar (steel)", "TR-808 Kit"}},
        {"XG System On: the LSB's variation, MSB 127 a drum part", kXgOn, {}, ModuleMode::Xg,
         {"Acoustic Guitar (steel)", "Analog Kit", "Acoustic Grand Piano", "12StrGtr", "Analog Kit"}},
        {"GM System On: banks ignored, one kit", kGmOn, {}, ModuleMode::Gm,
         {"Acoustic Guitar (steel)", "Acoustic Guitar (steel)", "Acoustic Grand Piano", "Acoustic Guitar (steel)",
          "Standard Kit"}},
        {"played as XG, the song without a reset", {}, {ModuleStart::Kind::Xg, 3}, ModuleMode::Xg,
         {"Acoustic Guitar (steel)", "Analog Kit", "Acoustic Grand Piano", "12StrGtr", "Analog Kit"}},
    };
    for (const auto& c : cases) {
        ChannelsAt channels(songWith(c.reset), c.start);
        // Tick 10 falls at about 10.4 ms, so at 1000 ms all the selections have been made.
        channels.moveTo(1000);
        EXPECT_EQ(channels.mode(), c.mode) << c.name;
        EXPECT_EQ((std::vector<std::string>{channels.name(0), channels.name(1), channels.name(2), channels.name(3),
                                            channels.name(9)}), c.names)
            << c.name;
        EXPECT_EQ(channels.channel(9).drum, true) << c.name;
    }
    // Straight calls for cases the songs above leave out: the last program number, a variation
    // that has a name, one that has none, and further drum kits.
    EXPECT_EQ(rux::sequencer::programName(ModuleMode::Gs, false, 0, 0, 127), "Gunshot");
    EXPECT_EQ(rux::sequencer::programName(ModuleMode::Gs, false, 8, 0, 4), "Detuned EP 1");
    // Variation 99 has no name of its own for program 4, so the name of bank 0 is given.
    EXPECT_EQ(rux::sequencer::programName(ModuleMode::Gs, false, 99, 0, 4), "Electric Piano 1");
    EXPECT_EQ(rux::sequencer::programName(ModuleMode::Gs, true, 0, 0, 40), "Brush Kit");
    EXPECT_EQ(rux::sequencer::programName(ModuleMode::Xg, true, 126, 0, 0), "SFX Kit 1");
}

TEST(Channels, NotesLitAndReleasedAndTheLevel) {
    // Channel 1: key 60 from 500 to 1000 ms, key 64 from 750 to 1500 ms,
    // velocity 100; volume 127 and expression 64 from 1200 ms.
    auto song = songOf({{480, {0x90, 60, 100}},
                        {720, {0x90, 64, 100}},
                        {960, {0x80, 60, 0}},
                        {1152, {0xB0, 7, 127}},
                        {1152, {0xB0, 11, 64}},
                        {1440, {0x90, 64, 0}}});
    ChannelsAt channels(song, {});
    // Moves the shared `channels` and then reads it, so the checks of level and volume further
    // down see the position of the latest lit() call.
    auto lit = [&](double ms) {
        channels.moveTo(ms);
        std::vector<int> keys;
        for (int k = 0; k < 128; ++k)
            if (channels.channel(0).notes.test(std::size_t(k))) keys.push_back(k);
        return keys;
    };
    EXPECT_EQ(lit(400), (std::vector<int>{}));
    EXPECT_EQ(lit(600), (std::vector<int>{60}));
    // The song has set neither volume nor expression yet, so their starting values of 100 and 127
    // enter the product.
    EXPECT_NEAR(channels.channel(0).level(), 0.620, 0.001);  // 100/127 * 100/127 * 127/127
    EXPECT_EQ(lit(800), (std::vector<int>{60, 64}));
    EXPECT_EQ(lit(1100), (std::vector<int>{64}));
    EXPECT_EQ(lit(1300), (std::vector<int>{64}));
    EXPECT_NEAR(channels.channel(0).level(), 0.397, 0.001);  // 100/127 * 127/127 * 64/127
    // Key 64 ends with a note-on of velocity 0, which MIDI treats as a release.
    EXPECT_EQ(lit(1600), (std::vector<int>{}));
    // With no key lit the level is 0, although volume and expression keep their values.
    EXPECT_EQ(channels.channel(0).level(), 0.0);
    // Back, as after a seek or a loop's jump.
    EXPECT_EQ(lit(800), (std::vector<int>{60, 64}));
    // The song sets volume 127 at 1200 ms. Moving back to 800 ms must undo that as well as the
    // notes.
    EXPECT_EQ(channels.channel(0).volume, 100);
    for (int ch = 1; ch < 16; ++ch) EXPECT_TRUE(channels.channel(ch).notes.none()) << ch;
}

// A channel's clicks go round from heard to muted to solo and back to heard. silenced() is a mask
// in which bit n stands for channel n, counted from 0.
TEST(Channels, ClicksMuteThenSoloThenRestore) {
    ChannelMutes mutes;
    EXPECT_EQ(mutes.silenced(), 0x0000);
    mutes.click(2);
    EXPECT_EQ(mutes.state(2), ChannelMutes::State::Muted);
    EXPECT_EQ(mutes.silenced(), 0x0004);
    mutes.click(2);
    EXPECT_EQ(mutes.state(2), ChannelMutes::State::Solo);
    // A solo silences all the others: 0xFFFF without bit 2.
    EXPECT_EQ(mutes.silenced(), 0xFFFB);
    mutes.click(5);  // muted under the solo too
    mutes.click(9);
    mutes.click(9);  // a second solo
    // Two solos are heard together: 0xFFFF without 0x0004 and 0x0200.
    EXPECT_EQ(mutes.silenced(), 0xFDFB);
    mutes.click(2);
    EXPECT_EQ(mutes.state(2), ChannelMutes::State::Heard);
    // Channel 2 is back to Heard but still silenced, because channel 9 keeps its solo: the mask,
    // not the state, tells what sounds.
    EXPECT_EQ(mutes.silenced(), 0xFDFF);
    mutes.click(9);
    // With the last solo gone the mutes count again, and channel 5, muted in the meantime, is bit
    // 0x0020.
    EXPECT_EQ(mutes.silenced(), 0x0020);
    // Channel 5 is still muted here, so clear() has something to undo.
    mutes.clear();
    EXPECT_EQ(mutes.silenced(), 0x0000);
}

}  // namespace
