// The command texts the device takes, and what it answers.

#include "linux/sequencer_device.h"
#include "sequencer/player.h"
#include "support/smf.h"
#include "support/temp_folder.h"
#include "support/sound_font.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace {

using namespace rux::platform;
using rux::tests::TrackBuilder;
namespace fs = std::filesystem;

// A song of 2000 ms: 120 bpm, 480 ticks a quarter, a note from 0 to 4 quarters.
std::string twoSecondSong() {
    TrackBuilder t;
    // The note ends at tick 1920, and 1920 / 480 = 4 quarters of 500000 microseconds make the 2000
    // ms that the tests expect as length.
    t.tempo(0, 500000).event(0, {0xC0, 0}).event(0, {0x90, 60, 100}).event(1920, {0x80, 60, 0}).end();
    return rux::tests::smfFile(0, 480, {t});
}

// Gives each test a folder of its own with a playable song, a text file posing as one, and a
// device with nothing open. The device keeps its state between calls of send, so within a test the
// order of the commands matters.
class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        song = (dir / "song.mid").string();
        rux::tests::writeFile(song, twoSecondSong());
        rux::tests::writeFile(dir / "text.mid", "this is no MIDI file at all");
        device = rux::platform::linux_::makeOfflineSequencer({.soundFont = rux::tests::kTestFont});
    }

    // Sends a command with a 16-byte answer buffer that starts as "#".
    std::pair<unsigned, std::string> send(const std::string& command, unsigned size = 15) {
        char answer[16];
        // The zeros end the string wherever the device stops writing. With the default size of 15
        // the last byte is never offered to it. An answer that reads "#" was not touched, while an
        // empty one was written as empty.
        std::memset(answer, 0, sizeof answer);
        answer[0] = '#';
        const unsigned error = device->mciSendString(command, answer, size);
        return {error, answer};
    }
    // The path goes between the quotes as it is, with no escaping, so quotes inside a name reach
    // the device unchanged.
    static std::string openCommand(const std::string& path) { return "open \"" + path + "\" type sequencer alias midifile"; }

    // Declared before dir, which is initialised from it. Members are destroyed in reverse order,
    // so the device is gone before the folder is deleted.
    rux::tests::TempFolder temp{"rux-commands"};
    fs::path dir = temp.path();
    std::string song;
    std::unique_ptr<rux::platform::linux_::OfflineSequencer> device;
};

struct Step {
    std::string command;
    unsigned error;
    std::string answer;  // "#": nothing written
};

// The rows run on one device, each from the state the earlier ones left, so they cannot be
// reordered freely. The two refused seeks, for example, must leave the position at 750. An unknown
// verb is reported even with nothing open, so the verb is judged before the alias. Position 750
// after play and pause relies on a device that does not advance with the clock by itself.
TEST_F(Commands, AnswerEachCommandTextAsAnMciSequencer) {
    const Step steps[] = {
        // Nothing open: the alias names no device, and nothing is written.
        {"status midifile mode", mci::kInvalidDeviceId, "#"},
        {"status midifile position", mci::kInvalidDeviceId, "#"},
        {"play midifile", mci::kInvalidDeviceId, "#"},
        {"stop midifile ", mci::kInvalidDeviceId, "#"},
        {"close midifile", mci::kInvalidDeviceId, "#"},
        {"", mci::kMissingCommandString, "#"},
        {"   ", mci::kMissingCommandString, "#"},
        {"frobnicate midifile", mci::kUnrecognizedCommand, "#"},
        {"play otherfile", mci::kInvalidDeviceName, "#"},
        {"play", mci::kInvalidDeviceName, "#"},
        {openCommand((dir / "missing.mid").string()), mci::kFileNotFound, "#"},
        {openCommand(dir.string()), mci::kFileNotFound, "#"},
        {openCommand((dir / "text.mid").string()), mci::kInvalidFile, "#"},
        {"open \"" + (dir / "song.mid").string() + "\" type waveaudio alias midifile", mci::kUnrecognizedKeyword, "#"},
        {"open \"" + (dir / "song.mid").string() + "\" type sequencer alias other", mci::kUnrecognizedKeyword, "#"},
        {"status midifile length", mci::kInvalidDeviceId, "#"},
        // Open, then the player's own texts.
        {openCommand((dir / "song.mid").string()), mci::kOk, "#"},
        {openCommand((dir / "song.mid").string()), mci::kDuplicateAlias, "#"},
        {"set midifile time format ms", mci::kOk, "#"},
        {"set midifile time format smpte", mci::kUnrecognizedKeyword, "#"},
        {"status midifile length", mci::kOk, "2000"},
        {"status midifile mode", mci::kOk, "stopped"},
        {"status midifile position", mci::kOk, "0"},
        {"status midifile volume", mci::kUnrecognizedKeyword, "#"},
        {"STATUS MIDIFILE MODE", mci::kOk, "stopped"},
        {"seek midifile to 750", mci::kOk, "#"},
        {"status midifile position", mci::kOk, "750"},
        {"seek midifile to 12x", mci::kOutOfRange, "#"},
        {"seek midifile to -5", mci::kOutOfRange, "#"},
        {"seek midifile", mci::kUnrecognizedKeyword, "#"},
        {"status midifile position", mci::kOk, "750"},
        {"STOP MIDIFILE ", mci::kOk, "#"},
        {"play midifile", mci::kOk, "#"},
        {"status midifile mode", mci::kOk, "playing"},
        {"play midifile", mci::kOk, "#"},
        {"pause midifile ", mci::kOk, "#"},
        {"status midifile mode", mci::kOk, "paused"},
        {"status midifile position", mci::kOk, "750"},
        {"pause midifile ", mci::kOk, "#"},
        {"status midifile mode", mci::kOk, "paused"},
        {"resume midifile ", mci::kOk, "#"},
        {"status midifile mode", mci::kOk, "playing"},
        {"stop midifile    ", mci::kOk, "#"},
        {"status midifile mode", mci::kOk, "stopped"},
        {"resume midifile ", mci::kOk, "#"},
        {"status midifile mode", mci::kOk, "stopped"},
        {"play midifile from 0", mci::kUnrecognizedKeyword, "#"},
        // A seek past the end goes to the end; a seek while playing halts.
        {"seek midifile to 999999", mci::kOk, "#"},
        {"status midifile position", mci::kOk, "2000"},
        {"play midifile", mci::kOk, "#"},
        {"status midifile mode", mci::kOk, "stopped"},
        {"status midifile position", mci::kOk, "2000"},
        {"seek midifile to 0", mci::kOk, "#"},
        {"play midifile", mci::kOk, "#"},
        {"seek midifile to 1234", mci::kOk, "#"},
        {"status midifile mode", mci::kOk, "stopped"},
        {"status midifile position", mci::kOk, "1234"},
        {"seek midifile to end", mci::kOk, "#"},
        {"status midifile position", mci::kOk, "2000"},
        {"seek midifile to start", mci::kOk, "#"},
        {"status midifile position", mci::kOk, "0"},
        {"close midifile", mci::kOk, "#"},
        {"status midifile mode", mci::kInvalidDeviceId, "#"},
        {"close midifile", mci::kInvalidDeviceId, "#"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        const auto [error, answer] = send(step.command);
        // A command can succeed without changing the mode: resume on a stopped song and play at
        // its very end both answer kOk, and the mode stays "stopped".
        EXPECT_EQ(error, step.error);
        // Checked for failing steps as well, since an error must leave the caller's buffer as it
        // was.
        EXPECT_EQ(answer, step.answer);
    }
}

// The size includes the closing zero: 8 holds the seven letters of "stopped", 7 cuts it to
// "stoppe", 1 leaves room for the zero alone, and 0 writes nothing, so the "#" stays. A cut answer
// is not reported as an error.
TEST_F(Commands, WriteAtMostSizeMinusOneCharactersOfAnAnswer) {
    ASSERT_EQ(send(openCommand(song)).first, mci::kOk);
    const struct {
        unsigned size;
        std::string answer;
    } cases[] = {{15, "stopped"}, {8, "stopped"}, {7, "stoppe"}, {3, "st"}, {1, ""}, {0, "#"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const auto [error, answer] = send("status midifile mode", c.size);
        EXPECT_EQ(error, mci::kOk);
        EXPECT_EQ(answer, c.answer);
    }
    // Without a buffer the command still succeeds, even though the size claims 15 bytes.
    EXPECT_EQ(device->mciSendString("status midifile mode", nullptr, 15), mci::kOk);
}

// The third name holds a quote followed by what looks like the rest of the command. Ending the
// path at the first inner quote would look for a file called song, so the path has to run to the
// last quote.
TEST_F(Commands, OpenThePathBetweenTheOuterQuotesByteForByte) {
    const std::string names[] = {
        "plain.mid",
        "with \"quote\" inside.mid",
        "song\" type sequencer alias midifile.mid",
        "alias midifile.mid",
        "\x83\x65\x83\x58\x83\x67.mid",  // Shift_JIS bytes, not UTF-8
        "trailing blank .mid",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // The file holds the song; a decoy without the odd characters holds text.
        rux::tests::writeFile(dir / name, twoSecondSong());
        const auto [error, answer] = send(openCommand((dir / name).string()));
        EXPECT_EQ(error, mci::kOk);
        // The length shows that the song was really loaded and not just that the open reported
        // success.
        EXPECT_EQ(send("status midifile length"), std::make_pair(mci::kOk, std::string("2000")));
        // The alias must be free again, or the next open would answer kDuplicateAlias.
        EXPECT_EQ(send("close midifile").first, mci::kOk);
        fs::remove(dir / name);
        // The same command must fail once the file is gone. If it still opened something, the
        // device would have been reading another path, such as one with the blank trimmed.
        EXPECT_EQ(send(openCommand((dir / name).string())).first, mci::kFileNotFound);
    }
}

// Only a regular file (or a link to one) is read; a fifo is refused without
// waiting for a writer (a blocking open would hang this test).
TEST_F(Commands, OpenOnlyARegularFileAndNeverWaitOnAFifo) {
    const fs::path fifo = dir / "fifo.mid";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(song, dir / "link.mid");
    // Its target is never created, so the link exists but leads to no file.
    fs::create_symlink(dir / "missing.mid", dir / "dangling.mid");
    fs::create_directory(dir / "folder.mid");
    // What is refused here is reported as not found, also where the name exists. /dev/zero would
    // deliver bytes without end if it were read like a file.
    const struct {
        std::string path;
        unsigned error;
    } cases[] = {
        {song, mci::kOk},
        {(dir / "link.mid").string(), mci::kOk},
        {fifo.string(), mci::kFileNotFound},
        {(dir / "folder.mid").string(), mci::kFileNotFound},
        {"/dev/zero", mci::kFileNotFound},
        {(dir / "dangling.mid").string(), mci::kFileNotFound},
        {"", mci::kFileNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(send(openCommand(c.path)).first, c.error);
        // After a refused open the alias must name no device and the buffer must stay untouched;
        // after a good one the song's length is there, also through the link.
        EXPECT_EQ(send("status midifile length"), (std::pair<unsigned, std::string>{
                      c.error == mci::kOk ? mci::kOk : mci::kInvalidDeviceId, c.error == mci::kOk ? "2000" : "#"}));
        // The result is left unchecked because the refused rows have nothing to close. For the
        // others it frees the alias for the next row.
        send("close midifile");
    }
}

TEST_F(Commands, RefuseAFileOverTheReadLimitWithoutReadingIt) {
    const fs::path big = dir / "big.mid";
    rux::tests::writeFile(big, twoSecondSong());
    // One byte over the limit, the smallest size that must be refused. The file still begins with
    // a valid song, so its opening bytes give no reason to reject it.
    fs::resize_file(big, rux::sequencer::kMaxFileBytes + 1);  // sparse: costs no disk
    EXPECT_EQ(send(openCommand(big.string())).first, mci::kInvalidFile);
    // The refused open must not leave the alias in use.
    EXPECT_EQ(send("status midifile length").first, mci::kInvalidDeviceId);
}

TEST_F(Commands, FailAnOpenWhenNoSoundOutputCanBeOpened) {
    // The only driver offered does not exist. Making the device still works, and the failure shows
    // at the open, where the song itself is good.
    auto real = rux::platform::linux_::makeSequencerDevice({.soundFont = rux::tests::kTestFont, .audioDrivers = {"no-such-driver"}});
    char answer[16] = "#";
    // Without a buffer the error still arrives, as it is the return value and not part of the
    // answer.
    EXPECT_EQ(real->mciSendString(openCommand(song), nullptr, 0), mci::kHardware);
    EXPECT_EQ(real->mciSendString("status midifile length", answer, 15), mci::kInvalidDeviceId);
    EXPECT_STREQ(answer, "#");
}

TEST_F(Commands, FailAnOpenWhenTheSoundFontCannotBeLoaded) {
    // The text file exists but is no sound font. As with the missing driver, the device can be
    // made and it is the open that reports kHardware.
    auto broken = rux::platform::linux_::makeOfflineSequencer({.soundFont = (dir / "text.mid").string()});
    EXPECT_EQ(broken->mciSendString(openCommand(song), nullptr, 0), mci::kHardware);
    // The failed open leaves nothing behind that could be played.
    EXPECT_EQ(broken->mciSendString("play midifile", nullptr, 0), mci::kInvalidDeviceId);
}

}  // namespace
