// The player's own port output (rux-port-play: the sequencer device, its
// port player and the ALSA back end) plays built songs to Midi Through
// while rux-seq-record listens: every message, and its time against the
// song's first message, as the pacing, loop, seek, mute and silence rules
// give them; and after a SIGTERM nothing sounds. Runs inside the virtual
// machine of scripts/vm/run.sh (RUX_VM=1), whose clock counts instructions,
// so the times are exact to well under a millisecond; elsewhere it skips.
//
// Every song has a division of 500 ticks a quarter note at the default
// tempo (500000 us): a tick is a millisecond.

#include "support/smf.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace rux::tests {
namespace {

constexpr const char* kThrough = "Midi Through:Midi Through Port-0";

struct Recorded {
    double ms;  // from the first message
    std::string bytes;
};

// `ms` from the first message. The messages of one `base` share a time
// line: the song's queue from one start (0 the play's, then each start
// after a seek), or one call of the player's, whose messages go out at
// once when its timer makes it (the play's time + the call's, less the
// 50 ms the first message is queued ahead).
struct Expected {
    double ms;
    std::string bytes;
    int base = 0;
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

pid_t spawn(std::vector<std::string> argv, const std::string& out) {
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!out.empty()) posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, cargv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for `pid` up to `seconds`; its wait status, or -1 when it had to be killed.
int reap(pid_t pid, int seconds) {
    int status = 0;
    for (int i = 0; i < seconds * 100; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// The bytes of a song's system-exclusive event: F0, its length, the data (F7 last).
std::vector<std::uint8_t> sysex(std::vector<std::uint8_t> data) {
    std::vector<std::uint8_t> out{0xF0, static_cast<std::uint8_t>(data.size())};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// 122 bytes of `fill` in a non-commercial bulk message: 125 bytes on the wire.
std::vector<std::uint8_t> bulk(std::uint8_t fill) {
    std::vector<std::uint8_t> data{0x7D};
    data.insert(data.end(), 122, fill);
    data.push_back(0xF7);
    return sysex(data);
}

std::string bulkLine(const char* fill) {
    std::string out = "f0 7d";
    for (int i = 0; i < 122; ++i) out += std::string(" ") + fill;
    return out + " f7";
}

// The silence of a halt after its note-offs: CC64 0, CC123, CC120 on every channel, all at `ms`.
std::vector<Expected> silencedAt(double ms, int base) {
    std::vector<Expected> out;
    const char* digits = "0123456789abcdef";
    for (int ch = 0; ch < 16; ++ch) {
        const std::string status = std::string("b") + digits[ch];
        out.push_back({ms, status + " 40 00", base});
        out.push_back({ms, status + " 7b 00", base});
        out.push_back({ms, status + " 78 00", base});
    }
    return out;
}

class PortPlay : public ::testing::Test {
protected:
    void SetUp() override {
        const bool inVm = std::getenv("RUX_VM") != nullptr;
        if (!exists("/dev/snd/seq")) {
            if (inVm) FAIL() << "no /dev/snd/seq in the virtual machine";
            GTEST_SKIP() << "no kernel sequencer here: run through scripts/vm/run.sh";
        }
        char tmpl[] = "/tmp/vm-port.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }

    // Plays `song` with rux-port-play ARGS while the recorder listens to
    // Midi Through; the recorder ends a second after the last message.
    std::vector<Recorded> play(const std::string& song, std::vector<std::string> args) {
        const std::string path = dir_ + "/song" + std::to_string(++runs_) + ".mid";
        std::ofstream(path, std::ios::binary) << song;
        const std::string ready = dir_ + "/ready" + std::to_string(runs_), out = dir_ + "/recorded.txt";
        const pid_t recorder = spawn({RUX_RECORDER, "--ready", ready, "--idle", "1", "--timeout", "40", "14:0"}, out);
        EXPECT_GT(recorder, 0);
        if (recorder <= 0) return {};
        for (int i = 0; i < 2000 && !exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(exists(ready)) << "the recorder did not get ready";
        std::vector<std::string> argv{RUX_PORT_PLAY};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(path);
        argv.push_back(kThrough);
        const pid_t player = spawn(argv, "");
        EXPECT_GT(player, 0);
        playerStatus_ = player > 0 ? reap(player, 40) : -1;
        const int status = reap(recorder, 45);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "recorder status " << status;
        std::vector<Recorded> recorded;
        std::istringstream lines(readAll(out));
        double first = -1;
        for (std::string line; std::getline(lines, line);) {
            const auto space = line.find(' ');
            if (space == std::string::npos) continue;
            const double ms = std::stod(line.substr(0, space)) * 1000;
            if (first < 0) first = ms;
            recorded.push_back({ms - first, line.substr(space + 1)});
        }
        return recorded;
    }

    // Every message as expected, in order. The arrival times less the
    // expected ones lie within 1 ms of each other on each time line (the
    // kernel's queue timer ticks each millisecond), and within 2 ms of the
    // expected ones across them (a call's own timer, the start of a play).
    static void check(const std::vector<Recorded>& recorded, const std::vector<Expected>& expected) {
        for (std::size_t i = 0; i < recorded.size(); ++i)
            std::printf("%10.3f  %s\n", recorded[i].ms, recorded[i].bytes.substr(0, 40).c_str());
        ASSERT_EQ(recorded.size(), expected.size());
        std::vector<double> least(8, 1e9), most(8, -1e9);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const Expected& e = expected[i];
            EXPECT_EQ(recorded[i].bytes, e.bytes) << "message " << i << ", due at " << e.ms << " ms";
            const double off = recorded[i].ms - e.ms;
            EXPECT_LT(std::abs(off), 2.0) << "message " << i << " (" << e.bytes << ") arrived at " << recorded[i].ms
                                          << " ms, due at " << e.ms << " ms";
            least[e.base] = std::min(least[e.base], off);
            most[e.base] = std::max(most[e.base], off);
        }
        for (std::size_t b = 0; b < least.size(); ++b) {
            if (most[b] < least[b]) continue;
            std::printf("time line %zu: spread of the arrivals against the expected times %.3f ms\n", b, most[b] - least[b]);
            EXPECT_LT(most[b] - least[b], 1.0) << "time line " << b;
        }
    }

    // No note is left sounding: each note-on is followed by its note-off or
    // by all notes off (CC123) on its channel.
    static void noHungNote(const std::vector<Recorded>& recorded) {
        for (std::size_t i = 0; i < recorded.size(); ++i) {
            unsigned status = 0, key = 0, velocity = 0;
            if (std::sscanf(recorded[i].bytes.c_str(), "%x %x %x", &status, &key, &velocity) != 3) continue;
            if ((status & 0xF0) != 0x90 || velocity == 0) continue;
            const unsigned ch = status & 0x0F;
            bool released = false;
            for (std::size_t j = i + 1; j < recorded.size() && !released; ++j) {
                unsigned s = 0, k = 0, v = 0;
                if (std::sscanf(recorded[j].bytes.c_str(), "%x %x %x", &s, &k, &v) != 3 || (s & 0x0F) != ch) continue;
                released = ((s & 0xF0) == 0x80 && k == key) || ((s & 0xF0) == 0x90 && k == key && v == 0) ||
                           ((s & 0xF0) == 0xB0 && k == 123);
            }
            EXPECT_TRUE(released) << "the note " << recorded[i].bytes << " at " << recorded[i].ms << " ms hangs";
        }
    }

    std::string dir_;
    int runs_ = 0;
    int playerStatus_ = 0;
};

TEST_F(PortPlay, PacingALoopJumpAndTheSilenceAfterAStop) {
    const std::string song =
        smfFile(0, 500,
                {trackAt({{0, sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x64, 0x58, 0xF7})},
                          {0, bulk(0x11)},
                          {0, {0xC0, 0x05}},
                          {0, {0x90, 0x3C, 0x64}},
                          {200, {0x80, 0x3C, 0x00}},
                          {300, {0xB0, 0x6F, 0x00}},  // the loop's start; it runs to the end, at 900
                          {300, {0x90, 0x40, 0x64}},
                          {700, {0x80, 0x40, 0x00}}},
                         900)});
    const auto recorded = play(song, {"--module", "gs", "--loop", "forever", "--at", "1300:stop"});
    EXPECT_TRUE(WIFEXITED(playerStatus_) && WEXITSTATUS(playerStatus_) == 0) << "player status " << playerStatus_;
    // The GS reset, then 60 ms of nothing; the next system-exclusive message
    // 40 ms after the one before has passed the wire (11 bytes: 3.52 ms);
    // nothing after the bulk dump until its 125 bytes have (40 ms); the song's
    // time line held back with them (by 143.52 ms).
    std::vector<Expected> expected = {
        {0, "f0 41 10 42 12 40 00 7f 00 41 f7"},
        {60, "f0 41 10 42 12 40 00 04 64 58 f7"},
        {103.52, bulkLine("11")},
        {143.52, "c0 05"},
        {143.52, "90 3c 64"},
        {343.52, "80 3c 00"},
        {443.52, "b0 6f 00"},
        {443.52, "90 40 64"},
        {843.52, "80 40 00"},
        // The loop's end (900 ms in the song): its start's state again, paced
        // as before, then the loop from its start.
        {1043.52, "f0 41 10 42 12 40 00 04 64 58 f7"},
        {1087.04, bulkLine("11")},
        {1127.04, "c0 05"},
        {1127.04, "b0 6f 00"},
        {1127.04, "90 40 64"},
        // The stop, 1300 ms after the play: the held note let go, then every channel silenced.
        {1250, "80 40 00", 1},
    };
    const auto silence = silencedAt(1250, 1);
    expected.insert(expected.end(), silence.begin(), silence.end());
    check(recorded, expected);
    noHungNote(recorded);
}

TEST_F(PortPlay, ASeeksChaseAndAMuteWhilePlaying) {
    const std::string song = smfFile(0, 500,
                                     {trackAt({{0, {0xC0, 0x10}},
                                               {0, {0xB0, 0x07, 0x50}},
                                               {0, {0x90, 0x3C, 0x64}},
                                               {0, {0x91, 0x40, 0x64}},
                                               {500, {0xB0, 0x0A, 0x20}},
                                               {1000, {0x80, 0x3C, 0x00}},
                                               {1000, {0x81, 0x40, 0x00}},
                                               {1500, {0x90, 0x3E, 0x64}},
                                               {1500, {0x91, 0x43, 0x64}},
                                               {2000, {0x80, 0x3E, 0x00}},
                                               {2000, {0x81, 0x43, 0x00}}},
                                              2100)});
    const auto recorded = play(song, {"--at", "300:seek=1200,play", "--at", "750:mute=1"});
    EXPECT_TRUE(WIFEXITED(playerStatus_) && WEXITSTATUS(playerStatus_) == 0) << "player status " << playerStatus_;
    std::vector<Expected> expected = {
        {0, "c0 10"}, {0, "b0 07 50"}, {0, "90 3c 64"}, {0, "91 40 64"},
        // The seek, 300 ms after the play: the two notes let go, every channel silenced.
        {250, "80 3c 00", 1}, {250, "81 40 00", 1},
    };
    const auto silence = silencedAt(250, 1);
    expected.insert(expected.end(), silence.begin(), silence.end());
    const std::vector<Expected> rest = {
        // The play from 1200 ms: the state there (program, volume, pan), no note, 50 ms ahead.
        {300, "c0 10", 2}, {300, "b0 07 50", 2}, {300, "b0 0a 20", 2},
        {600, "90 3e 64", 2}, {600, "91 43 64", 2},  // 1500 ms in the song
        // Channel 1 muted 750 ms after the play: its note let go, all notes off, all sound off.
        {700, "80 3e 00", 3}, {700, "b0 7b 00", 3}, {700, "b0 78 00", 3},
        {1100, "80 3e 00", 2}, {1100, "81 43 00", 2},  // the note-offs of 2000 ms go out still
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    check(recorded, expected);
    noHungNote(recorded);
}

TEST_F(PortPlay, NothingSoundsAfterASigterm) {
    const std::string song = smfFile(0, 500,
                                     {trackAt({{0, {0x90, 0x3C, 0x64}},
                                               {0, {0x99, 0x24, 0x64}},
                                               {2000, {0x80, 0x3C, 0x00}},
                                               {2000, {0x89, 0x24, 0x00}}},
                                              2000)});
    const auto recorded = play(song, {"--at", "500:term"});
    EXPECT_TRUE(WIFSIGNALED(playerStatus_) && WTERMSIG(playerStatus_) == SIGTERM)
        << "ended by the signal, as without the silence; status " << playerStatus_;
    std::vector<Expected> expected = {
        {0, "90 3c 64"}, {0, "99 24 64"},
        // SIGTERM 500 ms after the play: both notes let go, every channel silenced, nothing after.
        {450, "80 3c 00", 1}, {450, "89 24 00", 1},
    };
    const auto silence = silencedAt(450, 1);
    expected.insert(expected.end(), silence.begin(), silence.end());
    check(recorded, expected);
    noHungNote(recorded);
}

}  // namespace
}  // namespace rux::tests
