// The loop a song's markers make: each convention, several markers, markers
// in odd places, and what makes no loop.
#include "support/smf.h"
#include "sequencer/smf.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace smf = rux::sequencer::smf;
using rux::tests::TrackBuilder;

namespace {

constexpr int kDiv = 480;  // at the default tempo a tick is 500/480 ms

// A marker or note at an absolute tick of one track.
using Item = rux::tests::TickEvent;

// The value byte is 0 in every marker made here, so a loop in these cases rests on the controller
// number alone. The channel goes into the low four bits of the status: cc(111, 9) is B9 6F 00.
std::vector<std::uint8_t> cc(int control, int channel = 0) {
    return {std::uint8_t(0xB0 | channel), std::uint8_t(control), 0};
}

// The tempo is three bytes, high byte first, so 250000 becomes 03 D0 90 and anything above
// 0xFFFFFF would lose its top bits.
std::vector<std::uint8_t> tempo(std::uint32_t microsPerQuarter) {
    return {0xFF, 0x51, 0x03, std::uint8_t(microsPerQuarter >> 16), std::uint8_t(microsPerQuarter >> 8), std::uint8_t(microsPerQuarter)};
}

// The length is written as one byte, which as a variable-length quantity holds at most 127; a
// longer text would need more length bytes.
std::vector<std::uint8_t> marker(const std::string& text) {
    std::vector<std::uint8_t> out{0xFF, 0x06, std::uint8_t(text.size())};
    for (char c : text) out.push_back(std::uint8_t(c));
    return out;
}

// A track holding `items` (ticks ascending) and a note, ending at `endTick`.
TrackBuilder trackOf(std::vector<Item> items, std::uint32_t endTick) {
    // The note-on goes in front, so a marker at tick 0 comes after it, and a track with no items
    // still has something to play.
    items.insert(items.begin(), Item{0, {0x90, 60, 100}});
    // The minimum keeps the note-off inside a track shorter than 240 ticks.
    items.push_back({std::min<std::uint32_t>(endTick, 240), {0x80, 60, 0}});
    return rux::tests::trackAt(std::move(items), endTick);
}

// One row of the table. An empty `expected` means that the file still reads as a song, but one
// without a loop. An empty inner list in `tracks` still makes a track.
struct LoopCase {
    const char* name;
    int format;
    std::vector<std::vector<Item>> tracks;
    std::uint32_t endTick;                                            // of every track
    std::optional<std::pair<std::uint64_t, std::uint64_t>> expected;  // start and end tick
    std::optional<std::pair<double, double>> ms = std::nullopt;        // their times, where the tempo is not 120
};

TEST(SmfLoop, MarkersMakeTheLoopTheirConventionSays) {
    // The short loops close in on half a second: 479 ticks at 120 beats a minute, about 499 ms,
    // make no loop, while two beats of 250 ms do. In the format 2 row the first track lasts 1920
    // ticks, so a marker at 960 of the second lands at 2880. Controller 111 is a start on its own
    // but the end once a 110 has come before it.
    const std::vector<LoopCase> cases = {
        {"controller 111 loops to the end of the song", 0, {{{960, cc(111)}}}, 2880, {{960, 2880}}},
        {"controller 111 on another channel", 0, {{{960, cc(111, 9)}}}, 2880, {{960, 2880}}},
        {"controllers 116 and 117", 0, {{{480, cc(116)}, {1440, cc(117)}}}, 2880, {{480, 1440}}},
        {"marker texts in any case", 0, {{{0, marker("LoopStart")}, {1920, marker("LOOPEND")}}}, 2880, {{0, 1920}}},
        {"the first start and the last end after it", 0,
         {{{480, cc(116)}, {960, marker("loopStart")}, {1440, cc(117)}, {1920, marker("loopend")}}}, 2880, {{480, 1920}}},
        {"an end before the start is passed over", 0, {{{240, cc(117)}, {480, cc(111)}, {1920, cc(117)}}}, 2880, {{480, 1920}}},
        {"markers in two tracks", 1, {{{960, cc(111)}}, {{1920, marker("loopEnd")}}}, 2880, {{960, 1920}}},
        {"a start at tick 0", 0, {{{0, cc(111)}}}, 1920, {{0, 1920}}},
        {"an end at the last tick", 0, {{{480, cc(116)}, {2880, cc(117)}}}, 2880, {{480, 2880}}},
        {"format 2 counts the tracks one after another", 2, {{}, {{960, cc(111)}}}, 1920, {{1920 + 960, 3840}}},
        {"no markers", 1, {{}, {}}, 2880, std::nullopt},
        {"a start after the end", 0, {{{480, cc(117)}, {960, cc(116)}}}, 2880, std::nullopt},
        {"an end without a start", 0, {{{960, marker("loopEnd")}}}, 2880, std::nullopt},
        {"a start at the last tick", 0, {{{2880, cc(111)}}}, 2880, std::nullopt},
        {"shorter than one beat", 0, {{{960, cc(116)}, {960 + kDiv - 1, cc(117)}}}, 2880, std::nullopt},
        {"one beat is long enough", 0, {{{960, cc(116)}, {960 + kDiv, cc(117)}}}, 2880, {{960, 960 + kDiv}}},
        {"a beat of 50 microseconds is too short", 0, {{{960, tempo(50)}, {960, cc(116)}, {960 + kDiv, cc(117)}}}, 2880, std::nullopt},
        {"a beat of 250 ms is too short", 0, {{{960, tempo(250000)}, {960, cc(116)}, {960 + kDiv, cc(117)}}}, 2880, std::nullopt},
        {"two beats of 250 ms are long enough", 0, {{{960, tempo(250000)}, {960, cc(116)}, {960 + 2 * kDiv, cc(117)}}}, 2880,
         {{960, 960 + 2 * kDiv}}, {{1000, 1500}}},
        {"other texts are no markers", 0, {{{480, marker("loopStarts")}, {960, marker("loop")}}}, 2880, std::nullopt},
        {"other controllers are no markers", 0, {{{480, cc(112)}, {960, cc(118)}}}, 2880, std::nullopt},
        {"controller 110 and the next 111", 0, {{{480, cc(110)}, {1440, cc(111)}}}, 2880, {{480, 1440}}},
        {"a 111 after the pair is a start again", 0, {{{480, cc(110)}, {1440, cc(111)}, {1920, cc(111)}}}, 2880, {{480, 1440}}},
        {"controller 110 alone loops to the end", 0, {{{960, cc(110, 3)}}}, 2880, {{960, 2880}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TrackBuilder> tracks;
        for (const auto& items : c.tracks) tracks.push_back(trackOf(items, c.endTick));
        const auto song = smf::read(rux::tests::smfFile(c.format, kDiv, tracks));
        ASSERT_TRUE(song);
        // Presence is compared before any field, because the lines below dereference the loop. A
        // failed ASSERT leaves the whole test, so later rows do not run.
        ASSERT_EQ(song->loop.has_value(), c.expected.has_value());
        if (!c.expected) continue;
        EXPECT_EQ(song->loop->startTick, c.expected->first);
        EXPECT_EQ(song->loop->endTick, c.expected->second);
        // The computed times hold only at a constant 120 beats a minute: tick 960 is 960 * 500 /
        // 480 = 1000 ms. With two beats of 250 ms after that the end is 1500 ms, which the row has
        // to state itself.
        const auto ms = c.ms ? *c.ms : std::pair{c.expected->first * 500.0 / kDiv, c.expected->second * 500.0 / kDiv};
        EXPECT_DOUBLE_EQ(song->loop->startMs, ms.first);
        EXPECT_DOUBLE_EQ(song->loop->endMs, ms.second);
    }
}

TEST(SmfLoop, TimesFollowTheTempoMap) {
    // A quarter takes a second from tick 480 on.
    TrackBuilder track;
    // Times here are deltas: the tempo change is at tick 480, the marker and note-on at 960, the
    // note-off and track end at 1440. The first beat takes 500 ms and the next two a second each,
    // giving 1500 and 2500 ms.
    track.tempo(480, 1000000).event(480, {0xB0, 111, 0}).event(0, {0x90, 60, 100}).event(480, {0x80, 60, 0}).end();
    const auto song = smf::read(rux::tests::smfFile(0, kDiv, {track}));
    ASSERT_TRUE(song && song->loop);
    EXPECT_DOUBLE_EQ(song->loop->startMs, 500 + 1000);
    EXPECT_DOUBLE_EQ(song->loop->endMs, 500 + 2000);
    EXPECT_DOUBLE_EQ(song->loop->endMs, song->lengthMs);
}

TEST(SmfLoop, SmpteTimeTakesHalfASecondForABeat) {
    // 25 frames of 40 ticks: a millisecond a tick.
    const int smpte = (0x100 - 25) << 8 | 40;
    // Both loops start at 1000 ms, so the ends make them 499 and 500 ms long, one on each side of
    // the limit.
    for (const auto& [end, loops] : {std::pair{1499u, false}, std::pair{1500u, true}}) {
        SCOPED_TRACE(end);
        const auto song = smf::read(rux::tests::smfFile(0, smpte, {trackOf({{1000, cc(116)}, {end, cc(117)}}, 3000)}));
        ASSERT_TRUE(song);
        EXPECT_EQ(song->loop.has_value(), loops);
    }
}

}  // namespace
