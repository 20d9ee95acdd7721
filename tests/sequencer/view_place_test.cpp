// The syllable shown at the place the device reports, as the view window
// asks for it: after a seek, across a pause and after the jumps of a loop.

#include "sequencer/lyrics.h"
#include "sequencer/render_helpers.h"
#include "support/smf.h"
#include "support/sound_font.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
namespace mci = rux::platform::mci;
using rux::sequencer::LyricPlace;

// Builds a lyric meta event: FF 05, the length, then the text. Lengths in a MIDI file are
// variable-length numbers, so the single length byte holds only for texts up to 127 bytes. "C/"
// gives FF 05 02 43 2F.
std::vector<std::uint8_t> lyric(const std::string& text) {
    std::vector<std::uint8_t> e{0xFF, 0x05, std::uint8_t(text.size())};
    e.insert(e.end(), text.begin(), text.end());
    return e;
}

TEST(ViewPlace, TheSyllableAtTheDevicesPlaceAfterASeekAPauseAndLoopJumps) {
    // 120 bpm, 480 ticks a quarter: "A" 500 ms, "B" 1000 ms (the loop's
    // start, controller 111), "C/" 1500 ms, "D" 2000 ms, the end at 2500 ms.
    const std::string bytes = rux::tests::smfFile(
        0, 480,
        {rux::tests::trackAt({{0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}},
                              {0, {0xC0, 19}},
                              {480, lyric("A")},
                              {480, {0x90, 60, 90}},
                              {960, {0xB0, 111, 0}},
                              {960, lyric("B")},
                              {1440, lyric("C/")},
                              {1920, lyric("D")},
                              {2380, {0x80, 60, 0}}},
                             2400)});
    const auto song = rux::sequencer::smf::read(bytes);
    ASSERT_TRUE(song);
    const auto lyrics = rux::sequencer::extractLyrics(*song, false);
    ASSERT_EQ(lyrics.lines.size(), 2u);

    const rux::tests::TempFolder temp{"rux-view-place"};
    const fs::path file = temp.path() / "song.kar";
    rux::tests::writeFile(file, bytes);
    auto device = rux::platform::linux_::makeOfflineSequencer({.soundFont = rux::tests::kTestFont});
    device->player().setLoop(rux::sequencer::LoopMode::Forever, 1);
    ASSERT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), mci::kOk);
    // Positions must come back in milliseconds, as the seek target and the bounds below are given
    // in them.
    ASSERT_EQ(rux::tests::send(*device, "set midifile time format ms"), mci::kOk);
    auto placeNow = [&] {
        return rux::sequencer::lyricPlaceAt(lyrics, std::stod(rux::tests::status(*device, "position")));
    };

    // 1600 lies between C at 1500 and D at 2000. The 100 ms played next end near 1700, so the
    // place stays the same.
    ASSERT_EQ(rux::tests::send(*device, "seek midifile to 1600"), mci::kOk);
    EXPECT_EQ(placeNow(), (LyricPlace{0, 3})) << "A B C sung, D not yet";
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    rux::tests::render(*device, 441 * 10);  // 100 ms
    ASSERT_EQ(rux::tests::send(*device, "pause midifile"), mci::kOk);
    const std::string paused = rux::tests::status(*device, "position");
    EXPECT_EQ(placeNow(), (LyricPlace{0, 3}));
    rux::tests::render(*device, 441 * 10);
    EXPECT_EQ(rux::tests::status(*device, "position"), paused) << "a pause holds the place";
    ASSERT_EQ(rux::tests::send(*device, "resume midifile"), mci::kOk);

    // Played on in 10 ms blocks: before each jump "D" is the syllable, right after it "B".
    int jumps = 0;
    double last = std::stod(paused);
    LyricPlace beforeJump{}, afterJump{};
    // The bound ends the test if no jump comes. From about 1700 the first jump is some 800 ms away
    // and the second 1500 ms later, so about 230 of the 1000 blocks are enough.
    for (int block = 0; block < 1000 && jumps < 2; ++block) {
        ASSERT_GT(rux::tests::render(*device, 441).size(), 0u);
        const double position = std::stod(rux::tests::status(*device, "position"));
        const LyricPlace place = rux::sequencer::lyricPlaceAt(lyrics, position);
        // While playing forward the position doesn't fall, so a smaller value marks a jump.
        if (position < last) {
            ++jumps;
            EXPECT_GE(position, 1000) << "back to the loop's start";
            EXPECT_LT(position, 1100);
            afterJump = place;
            EXPECT_EQ(afterJump, (LyricPlace{0, 2})) << "A and B sung after jump " << jumps;
            EXPECT_EQ(beforeJump, (LyricPlace{1, 1})) << "D sung before jump " << jumps;
        }
        // Stored only after the check above, so that at a jump it still holds the place of the
        // block before.
        beforeJump = place;
        last = position;
    }
    EXPECT_EQ(jumps, 2);
}

}  // namespace
