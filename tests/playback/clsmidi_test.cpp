/*
 * Drives clsMIDI against a fake sequencer that records the command texts and gives prepared
 * answers. take() hands over what was sent since the last take, so a test empties it before the
 * step it wants to look at. Construction and destruction send commands of their own, which is why
 * the device is declared before the clsMIDI and outlives it.
 */
#include "fakes/fake_sequencer.h"
#include "playback/clsMIDI.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Commands = std::vector<std::string>;

// The texts are compared byte for byte, including the blank at the end of some of them and the
// upper-case STOP that Play sends first.
TEST(clsMIDI, EachMemberSendsExactlyItsCommands) {
    const struct {
        const char* member;
        std::function<void(rux::clsMIDI&)> call;
        Commands sent;
    } cases[] = {
        {"FileName", [](rux::clsMIDI& m) { m.FileName("\"/m/a b.mid\""); },
         {"stop midifile ", "close midifile", "open \"/m/a b.mid\" type sequencer alias midifile",
          "set midifile time format ms"}},
        {"Play", [](rux::clsMIDI& m) { m.Play(); }, {"STOP MIDIFILE ", "play midifile"}},
        {"StopM", [](rux::clsMIDI& m) { m.StopM(); }, {"stop midifile "}},
        {"Position", [](rux::clsMIDI& m) { m.Position(); }, {"status midifile position"}},
        {"Position=0", [](rux::clsMIDI& m) { m.Position("0"); }, {"seek midifile to 0"}},
        {"Position=1234", [](rux::clsMIDI& m) { m.Position("1234"); }, {"seek midifile to 1234"}},
        {"Length", [](rux::clsMIDI& m) { m.Length(); }, {"status midifile length"}},
        {"ResumeM", [](rux::clsMIDI& m) { m.ResumeM(); }, {"resume midifile "}},
        {"Pause", [](rux::clsMIDI& m) { m.Pause(); }, {"pause midifile "}},
        {"Mode", [](rux::clsMIDI& m) { m.Mode(); }, {"status midifile mode"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        rux::fakes::FakeSequencer device;
        rux::clsMIDI midi(device);
        // This take also removes the two commands of the constructor, so the next one holds just
        // those of the member under test.
        EXPECT_EQ(device.take(), (Commands{"stop midifile ", "close midifile"}));
        c.call(midi);
        EXPECT_EQ(device.take(), c.sent);
    }
}

TEST(clsMIDI, DestructionStopsAndCloses) {
    rux::fakes::FakeSequencer device;
    { rux::clsMIDI midi(device); device.take(); }
    // The inner block has ended the object's life while the device lives on to be asked.
    EXPECT_EQ(device.take(), (Commands{"stop midifile ", "close midifile"}));
}

TEST(clsMIDI, PlayAndStopResetUserStop) {
    rux::fakes::FakeSequencer device;
    rux::clsMIDI midi(device);
    // A value other than 0, so that the reset can be seen.
    midi.intUserStop = 5;
    midi.Play();
    EXPECT_EQ(midi.intUserStop, 0);
    midi.intUserStop = 5;
    midi.StopM();
    EXPECT_EQ(midi.intUserStop, 0);
}

TEST(clsMIDI, AMissingFileStillSendsAllFourCommandsAndThenReadsAsNothingOpen) {
    rux::fakes::FakeSequencer device;
    rux::clsMIDI midi(device);
    device.take();
    // The fake has no playable entry for this path, so its open fails, yet the time format is
    // still set afterwards. FileName() goes on giving the assigned text, quotes included, while
    // the device has nothing open.
    midi.FileName("\"/gone.mid\"");
    EXPECT_EQ(device.take().size(), 4u);
    EXPECT_EQ(midi.Length(), 0);
    EXPECT_EQ(midi.Mode(), "");
    EXPECT_EQ(midi.Position(), "");
    EXPECT_EQ(midi.FileName(), "\"/gone.mid\"");
}

TEST(clsMIDI, AssigningTwiceClosesTheFirstFileBeforeTheSecondOpens) {
    rux::fakes::FakeSequencer device;
    // The keys carry the quotes because the path reaches the device in that form; the values are
    // the lengths that the device then reports.
    device.playable = {{"\"/a.mid\"", 1000}, {"\"/b.mid\"", 2000}};
    rux::clsMIDI midi(device);
    midi.FileName("\"/a.mid\"");
    device.take();
    midi.FileName("\"/b.mid\"");
    const auto sent = device.take();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], "stop midifile ");
    EXPECT_EQ(sent[1], "close midifile");
    // 2000 is the length of the second file, so the first no longer holds the alias.
    EXPECT_EQ(midi.Length(), 2000);
}

// Length rounds halves to even (12.5 gives 12, 13.5 gives 14) and turns into 0 what is empty, not
// wholly a number or above 2147483647. Position hands on the same answers as text, unchecked.
TEST(clsMIDI, AnswersAreConvertedAsTheMembersPromise) {
    const struct {
        const char* answer;
        std::int32_t length;
    } lengths[] = {{"83125", 83125}, {"", 0},       {"abc", 0},          {"12.5", 12},  {"13.5", 14},
                   {"2147483647", 2147483647}, {"2147483648", 0}, {"-5", -5}, {"7x", 0}};
    for (const auto& c : lengths) {
        SCOPED_TRACE(c.answer);
        rux::fakes::FakeSequencer device;
        device.answers["status midifile length"] = c.answer;
        device.answers["status midifile position"] = c.answer;
        rux::clsMIDI midi(device);
        EXPECT_EQ(midi.Length(), c.length);
        EXPECT_EQ(midi.Position(), c.answer);
    }
    rux::fakes::FakeSequencer device;
    device.answers["status midifile mode"] = "paused";
    rux::clsMIDI midi(device);
    EXPECT_EQ(midi.Mode(), "PAUSED");
}

TEST(clsMIDI, AnAnswerLongerThanTheBufferIsCutAtFourteenCharacters) {
    rux::fakes::FakeSequencer device;
    device.answers["status midifile position"] = "1234567890123456789";
    rux::clsMIDI midi(device);
    // The answer has 19 digits and the last five are lost without an error, so a cut position
    // still looks like a number.
    EXPECT_EQ(midi.Position(), "12345678901234");
}

}  // namespace
