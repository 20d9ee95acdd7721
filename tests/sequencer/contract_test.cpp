// What every sequencer device answers: one table of command steps run
// against the fake and against the real device rendering offline, so that
// the tests over the fake prove the program that really runs.

#include "fakes/fake_sequencer.h"
#include "linux/sequencer_device.h"
#include "support/smf.h"
#include "support/temp_folder.h"
#include "support/sound_font.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace real = rux::platform::linux_;  // the real device's header, included once above
namespace mci = rux::platform::mci;
namespace fs = std::filesystem;
using rux::tests::TrackBuilder;

// A song of `ms` milliseconds, a tick a millisecond (120 bpm, 500 ticks a
// quarter): one note that lasts to the end. 0 gives End of Track alone.
std::string songOf(long ms) {
    // A tempo of 500000 microseconds a quarter over 500 ticks makes 1000 microseconds a tick, so a
    // tick count can be read as milliseconds in every song built here.
    TrackBuilder t;
    t.tempo(0, 500000);
    // The note off at tick `ms` is what gives the song its length. With 0 the three events are
    // left out, so the track has no note and its length is 0, as the last steps of the command
    // table need.
    if (ms > 0) t.event(0, {0xC0, 0}).event(0, {0x90, 60, 100}).event(static_cast<std::uint32_t>(ms), {0x80, 60, 0});
    t.end();
    return rux::tests::smfFile(0, 500, {t});
}

// The test fake: files exist only in its lists.
class FakeDevice {
public:
    // Handed out as the interface, so the tests send the same calls to either device.
    rux::platform::Sequencer& device() { return fake_; }
    // The key carries the quotes because the fake is told of a path as it stands in the open
    // command. It has to match byte for byte what open() and the command table put there.
    void addSong(const fs::path& path, long ms) { fake_.playable["\"" + path.string() + "\""] = ms; }
    void addText(const fs::path& path) { fake_.refused.insert("\"" + path.string() + "\""); }
    void addFolder(const fs::path&) {}
    // The fake stays the same object and keeps its lists, so songs and texts added before this
    // call are still known after it.
    void breakSound() { fake_.noSound = true; }
    void advance(long ms) { fake_.advance(ms); }

private:
    rux::fakes::FakeSequencer fake_;
};

// The real device without sound output: its clock is render().
class OfflineDevice {
public:
    // Only the sound font is named here; the other options keep their defaults.
    OfflineDevice() : device_(real::makeOfflineSequencer({.soundFont = rux::tests::kTestFont})) {}
    // The reference is good only until breakSound(), which replaces the device, so ask for it anew
    // for each command instead of keeping it.
    rux::platform::Sequencer& device() { return *device_; }
    // Writes a real file, so the path has to lie in the test's temporary folder, whose directory
    // already exists.
    void addSong(const fs::path& path, long ms) { rux::tests::writeFile(path, songOf(ms)); }
    void addText(const fs::path& path) { rux::tests::writeFile(path, "this is no MIDI file at all"); }
    void addFolder(const fs::path& path) { fs::create_directories(path); }
    // A sound font that does not load.
    void breakSound() {
        // The name lies beside the real font, in a folder that exists, so the font file itself is
        // what cannot be found.
        const fs::path font = fs::path(rux::tests::kTestFont).parent_path() / "no-such-font.sf2";
        // The assignment destroys the former device together with anything open on it. Call it
        // before the first open; the files already written stay on disk.
        device_ = real::makeOfflineSequencer({.soundFont = font.string()});
    }
    // Renders whole milliseconds: rounding the frames up makes the position,
    // which is cut to whole milliseconds, land on the millisecond asked for.
    void advance(long ms) {
        // At 44100 frames a second, 1 ms is 44.1 frames: 44 of them are 0.998 ms, which is cut to
        // 0, while 45 are 1.02 ms, which is cut to 1. Each call may run ahead by less than a
        // frame, so many short odd steps add up. A multiple of 10 ms is a whole number of frames
        // at that rate (10 ms is 441) and adds no drift.
        std::size_t frames = static_cast<std::size_t>(std::ceil(ms * device_->sampleRate() / 1000.0));
        std::vector<float> left(4096), right(4096);
        // Goes in blocks of at most 4096 frames, the size of the buffers. At 44100, 500 ms is
        // 22050 frames: five full blocks and one of 1570.
        while (frames > 0) {
            const std::size_t n = device_->render(left.data(), right.data(), std::min(frames, left.size()));
            // A paused, stopped or ended song renders nothing, and `frames` would then never reach
            // 0. This is what lets a step such as after(300) come back while the song is paused.
            if (n == 0) break;
            frames -= n;
        }
    }

private:
    // A pointer and not a plain member, so that breakSound() can put another device in its place.
    std::unique_ptr<rux::platform::linux_::OfflineSequencer> device_;
};

// The tests are compiled once for each device type and may use only what both classes offer:
// device(), addSong(), addText(), addFolder(), breakSound() and advance(). Since the base class
// depends on the type, the test bodies have to reach its members through `this->`.
template <class Device>
class SequencerContract : public ::testing::Test {
protected:
    // Sends with a 16-byte answer buffer that starts as "#".
    std::pair<unsigned, std::string> send(const std::string& command, unsigned size = 15) {
        // One byte more than the default size of 15, and zeroed, so the last byte stays zero and
        // the conversion to a string below ends inside the buffer. A `size` above 16 would let the
        // device write past it.
        char answer[16];
        std::memset(answer, 0, sizeof answer);
        // The mark tells two results apart: a device that writes nothing leaves "#", while one
        // that writes an empty answer puts a terminator over it and gives "".
        answer[0] = '#';
        // Asks for the device on each call, so a command sent after breakSound() reaches the new
        // one.
        const unsigned error = d.device().mciSendString(command, answer, size);
        return {error, answer};
    }
    // The path goes in as it is, with nothing escaped, even when it holds quotes itself; the test
    // of the outer quotes depends on that.
    std::string open(const fs::path& path) { return "open \"" + path.string() + "\" type sequencer alias midifile"; }
    // Every "{dir}" of a command becomes the test folder.
    std::string fill(std::string command) const {
        // 5 is the length of "{dir}". The search starts from the front after each replacement, so
        // it ends only if the folder's own path does not contain "{dir}".
        for (std::size_t at; (at = command.find("{dir}")) != std::string::npos;) command.replace(at, 5, dir.string());
        return command;
    }

    // The order of these three members matters: `dir` is built from `temp`, and as members are
    // destroyed in reverse, the device goes before the folder its files lie in.
    rux::tests::TempFolder temp{"rux-contract"};
    fs::path dir = temp.path();
    Device d;
};

// Gives the two instances of each test readable names, Fake and Offline, where GoogleTest would
// otherwise number them.
struct DeviceNames {
    template <class T>
    static std::string GetName(int) {
        // Everything that is not the fake is called Offline, so a third device type needs a case
        // of its own here.
        return std::is_same_v<T, FakeDevice> ? "Fake" : "Offline";
    }
};
using Devices = ::testing::Types<FakeDevice, OfflineDevice>;
// The suite has to be set up with its types before the first TYPED_TEST that uses it.
TYPED_TEST_SUITE(SequencerContract, Devices, DeviceNames);

// Compared as text with what send() returns, so it has to stay equal to the mark send() puts in
// the buffer.
constexpr const char* kNothing = "#";  // the answer buffer as it was

// The defaults describe a command that succeeds and writes nothing, so {"play midifile"} alone
// checks for both. A row that expects an error names just the code and still checks that the
// answer buffer was left alone.
struct Step {
    std::string command;  // "{dir}" stands for the test folder
    unsigned error = mci::kOk;
    std::string answer = kNothing;
    // When it is above 0 the command, error and answer of the row are not looked at.
    long advance = 0;     // > 0: the device's clock moves this many ms instead
};
// Only a positive `ms` makes a clock step. With 0 the row would be sent as an empty command, which
// answers kMissingCommandString and not the kOk the row expects.
Step after(long ms) {
    Step step;
    step.advance = ms;
    return step;
}
// For a status query that succeeds: says("length", "2000") sends "status midifile length" and
// expects kOk with "2000".
Step says(const std::string& item, const std::string& answer) { return {"status midifile " + item, mci::kOk, answer}; }

// Keeps "{dir}" in it, so it has to pass through fill() before it is sent.
const std::string kOpenSong = "open \"{dir}/song.mid\" type sequencer alias midifile";

// All rows run in order against one device, and each starts from the state the rows before it
// left. The positions are running sums: 500, then 250 more gives 750, then 250 more gives 1000. A
// row put in the middle can therefore change what every later one should expect.
TYPED_TEST(SequencerContract, CommandsAndAnswers) {
    // The files are in place before the first row. song.mid lasts 2000 ms, which is the length,
    // the place "end" seeks to, and the position at which the song stops by itself.
    this->d.addSong(this->dir / "song.mid", 2000);
    this->d.addSong(this->dir / "empty.mid", 0);
    this->d.addText(this->dir / "text.mid");
    this->d.addFolder(this->dir / "folder.mid");
    const Step steps[] = {
        // Nothing open: every command to the alias fails and writes nothing.
        {"", mci::kMissingCommandString},
        {" \t\r\n", mci::kMissingCommandString},
        {"status midifile mode", mci::kInvalidDeviceId},
        {"status midifile position", mci::kInvalidDeviceId},
        {"status midifile length", mci::kInvalidDeviceId},
        {"STOP MIDIFILE ", mci::kInvalidDeviceId},
        {"play midifile", mci::kInvalidDeviceId},
        {"pause midifile ", mci::kInvalidDeviceId},
        {"resume midifile ", mci::kInvalidDeviceId},
        {"seek midifile to 0", mci::kInvalidDeviceId},
        {"seek midifile to -5", mci::kInvalidDeviceId},
        {"set midifile time format ms", mci::kInvalidDeviceId},
        {"close midifile", mci::kInvalidDeviceId},
        {"frobnicate midifile", mci::kUnrecognizedCommand},
        {"play otherfile", mci::kInvalidDeviceName},
        {"play", mci::kInvalidDeviceName},
        // Opens that fail leave nothing open.
        {"open \"{dir}/missing.mid\" type sequencer alias midifile", mci::kFileNotFound},
        {"open \"{dir}/folder.mid\" type sequencer alias midifile", mci::kFileNotFound},
        {"open \"\" type sequencer alias midifile", mci::kFileNotFound},
        {"open \"{dir}/text.mid\" type sequencer alias midifile", mci::kInvalidFile},
        {"open \"{dir}/song.mid\" type waveaudio alias midifile", mci::kUnrecognizedKeyword},
        {"open \"{dir}/song.mid\" type sequencer alias other", mci::kUnrecognizedKeyword},
        {"open \"{dir}/song.mid type sequencer alias midifile", mci::kUnrecognizedKeyword},
        {"open {dir}/my song.mid type sequencer alias midifile", mci::kUnrecognizedKeyword},
        {"open  \"{dir}/song.mid\" type sequencer alias midifile", mci::kUnrecognizedKeyword},
        {"open \"{dir}/song.mid\" type  sequencer alias midifile", mci::kUnrecognizedKeyword},
        {"open \"{dir}/song.mid\"type sequencer alias midifile", mci::kUnrecognizedKeyword},
        {"status midifile length", mci::kInvalidDeviceId},
        // Open: stopped at 0; a second open fails and the first stays.
        {" OPEN \"{dir}/song.mid\" TYPE SEQUENCER ALIAS MIDIFILE\t"},
        {kOpenSong, mci::kDuplicateAlias},
        {"open \"{dir}/text.mid\" type sequencer alias midifile", mci::kDuplicateAlias},
        {"open {dir}/my song.mid type sequencer alias midifile", mci::kDuplicateAlias},
        {"open \"{dir}/song.mid\" type sequencer alias other", mci::kUnrecognizedKeyword},
        {"set midifile time format ms"},
        {"set midifile time format milliseconds"},
        {"set midifile time format smpte", mci::kUnrecognizedKeyword},
        {"set midifile", mci::kUnrecognizedKeyword},
        says("length", "2000"),
        says("mode", "stopped"),
        says("position", "0"),
        {"status midifile volume", mci::kUnrecognizedKeyword},
        {"status midifile", mci::kUnrecognizedKeyword},
        {"status midifile mode now", mci::kUnrecognizedKeyword},
        {"  STATUS\tMidiFile   MODE \r\n", mci::kOk, "stopped"},
        // Play, pause, resume, stop.
        {"STOP MIDIFILE "},
        {"play midifile"},
        says("mode", "playing"),
        says("position", "0"),
        after(500),
        says("position", "500"),
        {kOpenSong, mci::kDuplicateAlias},
        says("mode", "playing"),
        {"play midifile"},
        {"resume midifile "},
        says("mode", "playing"),
        says("position", "500"),
        {"pause midifile "},
        says("mode", "paused"),
        says("position", "500"),
        after(300),
        says("mode", "paused"),
        says("position", "500"),
        {"pause midifile "},
        says("mode", "paused"),
        {"resume midifile "},
        says("mode", "playing"),
        after(250),
        says("position", "750"),
        {"pause midifile "},
        {"play midifile"},
        says("mode", "playing"),
        after(250),
        says("position", "1000"),
        {"stop midifile "},
        says("mode", "stopped"),
        says("position", "1000"),
        {"resume midifile "},
        says("mode", "stopped"),
        {"pause midifile "},
        says("mode", "stopped"),
        after(300),
        says("position", "1000"),
        {"play midifile from 0", mci::kUnrecognizedKeyword},
        {"stop midifile now", mci::kUnrecognizedKeyword},
        {"pause midifile x", mci::kUnrecognizedKeyword},
        {"close midifile now", mci::kUnrecognizedKeyword},
        says("mode", "stopped"),
        {"play midifile"},
        after(200),
        {"pause midifile "},
        {"stop midifile "},
        says("mode", "stopped"),
        says("position", "1200"),
        // Seeks: they halt, and a target that is no whole number changes nothing.
        {"seek midifile to 750"},
        says("mode", "stopped"),
        says("position", "750"),
        {"play midifile"},
        after(100),
        {"seek midifile to 1234"},
        says("mode", "stopped"),
        says("position", "1234"),
        after(100),
        says("position", "1234"),
        {"seek midifile to 1240"},
        {"play midifile"},
        after(100),
        {"pause midifile "},
        says("position", "1340"),
        {"seek midifile to 300"},
        says("mode", "stopped"),
        says("position", "300"),
        {"seek midifile to -5", mci::kOutOfRange},
        {"seek midifile to 12.5", mci::kOutOfRange},
        {"seek midifile to +5", mci::kOutOfRange},
        {"seek midifile to 12x", mci::kOutOfRange},
        {"seek midifile to abc", mci::kOutOfRange},
        {"seek midifile to 1e3", mci::kOutOfRange},
        {"seek midifile to 99999999999999999999", mci::kOutOfRange},
        {"seek midifile to", mci::kUnrecognizedKeyword},
        {"seek midifile 5", mci::kUnrecognizedKeyword},
        {"seek midifile to 5 6", mci::kUnrecognizedKeyword},
        says("position", "300"),
        says("mode", "stopped"),
        {"seek midifile to 0750"},
        says("position", "750"),
        {"SEEK MIDIFILE TO END"},
        says("position", "2000"),
        {"seek midifile to start"},
        says("position", "0"),
        // Past the end goes to the end; play there ends at once, no rewind.
        {"seek midifile to 999999"},
        says("position", "2000"),
        says("mode", "stopped"),
        {"STOP MIDIFILE "},
        {"play midifile"},
        says("mode", "stopped"),
        says("position", "2000"),
        after(500),
        says("position", "2000"),
        // The song ends by itself: stopped at the length, and stays there.
        {"seek midifile to 1900"},
        {"play midifile"},
        after(50),
        says("mode", "playing"),
        says("position", "1950"),
        after(50),
        says("mode", "stopped"),
        says("position", "2000"),
        after(100),
        says("position", "2000"),
        {"play midifile"},
        says("mode", "stopped"),
        says("position", "2000"),
        {"seek midifile to 1800"},
        {"play midifile"},
        after(500),
        says("mode", "stopped"),
        says("position", "2000"),
        {"seek midifile to 0"},
        {"play midifile"},
        after(100),
        says("position", "100"),
        // Close: nothing open again, while playing too.
        {"close midifile"},
        {"status midifile mode", mci::kInvalidDeviceId},
        {"play midifile", mci::kInvalidDeviceId},
        {"close midifile", mci::kInvalidDeviceId},
        {"open \"{dir}/text.mid\" type sequencer alias midifile", mci::kInvalidFile},
        {"status midifile length", mci::kInvalidDeviceId},
        {kOpenSong},
        says("mode", "stopped"),
        says("position", "0"),
        {"close midifile"},
        // A song of length 0 opens, and its play ends at once.
        {"open \"{dir}/empty.mid\" type sequencer alias midifile"},
        says("length", "0"),
        {"play midifile"},
        says("mode", "stopped"),
        says("position", "0"),
        {"close midifile"},
    };
    // Counts clock steps too, so the number in a failure's trace is the row's place in the table,
    // starting from 1.
    int i = 0;
    for (const auto& step : steps) {
        ++i;
        // A clock step sends nothing and checks nothing; its effect shows in the status rows that
        // follow.
        if (step.advance > 0) {
            this->d.advance(step.advance);
            continue;
        }
        const std::string command = this->fill(step.command);
        // Names the row by number and by the command as sent, with the folder filled in, since the
        // same command occurs many times in the table.
        SCOPED_TRACE("step " + std::to_string(i) + ": " + command);
        const auto [error, answer] = this->send(command);
        // Expectations and not assertions, so one wrong row does not hide the rest. After a first
        // failure the later ones may just follow from it.
        EXPECT_EQ(error, step.error);
        EXPECT_EQ(answer, step.answer);
    }
}

// `size` counts the terminator. "stopped" has 7 characters, so size 8 holds all of it, 7 cuts it
// to "stoppe", and 1 leaves room for the terminator alone, which gives "". With size 0 not even
// that is written, and the mark stays.
TYPED_TEST(SequencerContract, AnAnswerTakesAtMostSizeMinusOneCharacters) {
    this->d.addSong(this->dir / "song.mid", 2000);
    // An assertion, because with no song open every query below would fail for a reason that has
    // nothing to do with sizes.
    ASSERT_EQ(this->send(this->open(this->dir / "song.mid")).first, mci::kOk);
    const struct {
        unsigned size;
        std::string answer;
    } cases[] = {{15, "stopped"}, {8, "stopped"}, {7, "stoppe"}, {2, "s"}, {1, ""}, {0, kNothing}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // A cut answer is still a success: the error stays kOk at every size, 0 included.
        EXPECT_EQ(this->send("status midifile mode", c.size), std::make_pair(mci::kOk, c.answer));
    }
    // A caller may pass no buffer at all, even with a size that is not 0; the query then succeeds
    // and has nowhere to write.
    EXPECT_EQ(this->d.device().mciSendString("status midifile mode", nullptr, 15), mci::kOk);
    // Commands other than a status query write nothing.
    EXPECT_EQ(this->send("play midifile"), std::make_pair(mci::kOk, std::string(kNothing)));
}

// Each file has a length of its own, so the length answered after an open tells which file was
// really opened. The names hold quotes, the words of the command itself, blanks, capitals and
// bytes that are not UTF-8.
TYPED_TEST(SequencerContract, AnOpenTakesEveryByteBetweenTheOuterQuotes) {
    const struct {
        std::string name;
        long ms;
    } files[] = {
        {"plain.mid", 1100},
        {"with \"quote\" inside.mid", 1200},
        {"song\" type sequencer alias midifile.mid", 1300},
        {"alias midifile.mid", 1400},
        {"\x83\x65\x83\x58\x83\x67.mid", 1500},  // Shift_JIS bytes, not UTF-8
        {"trailing blank .mid", 1600},
        {"Mixed Case.MID", 1700},
    };
    // Decoys where a looser reading of those names would land.
    for (const char* decoy : {"with ", "song", "trailing blank.mid", "alias", "mixed case.mid"}) this->d.addSong(this->dir / decoy, 900);
    // All names exist side by side with the decoys before the first open, so a misread path finds
    // some other file and shows as a wrong length, not just as a missing file.
    for (const auto& f : files) this->d.addSong(this->dir / f.name, f.ms);
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(this->send(this->open(this->dir / f.name)).first, mci::kOk);
        // A decoy would answer 900 here, and one of the other names its own length between 1100
        // and 1700.
        EXPECT_EQ(this->send("status midifile length").second, std::to_string(f.ms));
        // Without the close the next open would fail with kDuplicateAlias.
        EXPECT_EQ(this->send("close midifile").first, mci::kOk);
    }
    // Without quotes, a path with neither blank nor quote.
    const std::string bare = "open " + (this->dir / "plain.mid").string() + " type sequencer alias midifile";
    // The bare form works only while the temporary folder's own path holds neither blank nor
    // quote.
    EXPECT_EQ(this->send(bare).first, mci::kOk);
    EXPECT_EQ(this->send("status midifile length").second, "1100");
}

// Pins the order of the checks: a missing file, then a file that is no song, and only then the
// sound. A caller thus still learns what is wrong with the file on a machine without sound.
TYPED_TEST(SequencerContract, WithoutSoundAnOpenFailsAfterTheFileChecks) {
    this->d.addSong(this->dir / "song.mid", 2000);
    this->d.addText(this->dir / "text.mid");
    // Comes after the files are added and before the first open. The offline device is replaced
    // here, yet its files lie on disk and the new device finds them.
    this->d.breakSound();
    const Step steps[] = {
        {"open \"{dir}/missing.mid\" type sequencer alias midifile", mci::kFileNotFound},
        {"open \"{dir}/text.mid\" type sequencer alias midifile", mci::kInvalidFile},
        {kOpenSong, mci::kHardware},
        {"status midifile mode", mci::kInvalidDeviceId},
        {"play midifile", mci::kInvalidDeviceId},
    };
    // None of these rows moves the clock, so this loop does not look at `advance`. The last two
    // rows check that the open refused for want of sound left nothing open.
    for (const auto& step : steps) {
        const std::string command = this->fill(step.command);
        SCOPED_TRACE(command);
        // The answer is compared too: none of these failures may write to the buffer.
        EXPECT_EQ(this->send(command), std::make_pair(step.error, step.answer));
    }
}

}  // namespace
