// aplaymidi (alsa-utils) plays a small song to a port of the kernel
// sequencer while rux-seq-record listens: every message arrives whole, in
// order, at its time in the song. Runs inside the virtual machine of
// scripts/vm/run.sh (RUX_VM=1); on a machine without /dev/snd/seq it skips.
//
// The song's division is 500 ticks a quarter note at 500000 us a quarter,
// so a tick is 1 ms, until a tempo change to 250000 us at tick 1100, after
// which a tick is 0.5 ms. The first message is 100 ms in: the kernel's
// queue timer (1 kHz) plays every message then, where a message due at the
// queue's start would go out at once, out of step with the timer by up to
// its period.

#include "support/smf.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

// The song, and what a port receives from it: each message with its time.
std::string songBytes() {
    return smfFile(0, 500,
                   {trackAt({{0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}},
                             {100, {0xB0, 0x07, 0x64}},
                             {100, {0xC0, 0x05}},
                             {100, {0x90, 0x3C, 0x64}},
                             {350, {0x80, 0x3C, 0x00}},
                             {350, {0xE0, 0x00, 0x50}},
                             {600, {0x90, 0x40, 0x50}},
                             {850, {0x40, 0x00}},  // running status: a note-on of velocity 0
                             {1100, {0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90}},
                             {1100, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
                             {1300, {0xD0, 0x30}},
                             {1500, {0xA0, 0x40, 0x20}},
                             {1700, {0x91, 0x45, 0x7F}},
                             {1900, {0x91, 0x47, 0x7F}},
                             {2100, {0x81, 0x45, 0x40}},
                             {2100, {0x81, 0x47, 0x40}}},
                            2100)});
}

struct Message {
    double ms;          // time in the song
    std::string bytes;  // hex, as the recorder writes it
};

const std::vector<Message> kExpected = {
    {100, "b0 07 64"},     {100, "c0 05"},        {100, "90 3c 64"},     {350, "80 3c 00"},
    {350, "e0 00 50"},     {600, "90 40 50"},     {850, "90 40 00"},     {1100, "f0 7e 7f 09 01 f7"},
    {1200, "d0 30"},       {1300, "a0 40 20"},    {1400, "91 45 7f"},    {1500, "91 47 7f"},
    {1600, "81 45 40"},    {1600, "81 47 40"},
};

struct Recorded {
    double seconds;
    std::string bytes;
};

std::vector<Recorded> parse(const std::string& text) {
    std::vector<Recorded> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        out.push_back({std::stod(line.substr(0, space)), line.substr(space + 1)});
    }
    return out;
}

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

class SeqPort : public ::testing::Test {
protected:
    void SetUp() override {
        const bool inVm = std::getenv("RUX_VM") != nullptr;
        if (!exists("/dev/snd/seq")) {
            if (inVm) FAIL() << "no /dev/snd/seq in the virtual machine";
            GTEST_SKIP() << "no kernel sequencer here: run through scripts/vm/run.sh";
        }
        char tmpl[] = "/tmp/vm-seq.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        song_ = dir_ + "/song.mid";
        std::ofstream(song_, std::ios::binary) << songBytes();
    }

    // Records SOURCE while aplaymidi plays the song to PORT; returns what
    // the recorder wrote. aplaymidi ends once its queue has played every
    // event, so all of them have arrived when the recorder is told to stop.
    std::string recordWhilePlaying(const std::string& source, const std::string& port) {
        const std::string ready = dir_ + "/ready", out = dir_ + "/recorded.txt";
        std::vector<std::string> argv = {RUX_RECORDER, "--ready", ready, "--timeout", "40", source};
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, cargv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        if (pid <= 0) return {};

        int status = 0;
        bool exited = false;
        for (int i = 0; i < 2000 && !exists(ready); ++i) {  // up to 20 s
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!exited && exists(ready)) {
            const std::string play = "aplaymidi -p " + port + " " + song_;
            EXPECT_EQ(std::system(play.c_str()), 0) << play;
            ::kill(pid, SIGTERM);
        } else {
            ADD_FAILURE() << "the recorder did not get ready";
        }
        if (!exited) {
            for (int i = 0; i < 4500 && ::waitpid(pid, &status, WNOHANG) != pid; ++i)  // up to 45 s
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (::waitpid(pid, &status, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "recorder status " << status;
        return readAll(out);
    }

    std::string dir_, song_;
};

TEST_F(SeqPort, MidiThroughGetsEveryMessageAtItsTime) {
    const auto recorded = parse(recordWhilePlaying("14:0", "14:0"));
    ASSERT_EQ(recorded.size(), kExpected.size());
    // Each message's lateness: its arrival minus its time in the song. All
    // of them lie within a millisecond of each other. (The virtual machine's
    // clock counts instructions, so the host's load does not show here.)
    double least = 1e9, most = -1e9;
    for (std::size_t i = 0; i < kExpected.size(); ++i) {
        EXPECT_EQ(recorded[i].bytes, kExpected[i].bytes) << "message " << i << " at " << kExpected[i].ms << " ms";
        const double late = recorded[i].seconds * 1000 - kExpected[i].ms;
        least = std::min(least, late);
        most = std::max(most, late);
        std::printf("%6.0f ms  %-20s  arrived %10.3f ms\n", kExpected[i].ms, recorded[i].bytes.c_str(),
                    recorded[i].seconds * 1000 - (recorded[0].seconds * 1000 - kExpected[0].ms));
    }
    std::printf("spread of the arrival times against the song: %.3f ms\n", most - least);
    EXPECT_LT(most - least, 1.0);
}

TEST_F(SeqPort, VirtualRawMidiCarriesTheBytesOfAWire) {
    // snd-virmidi's first port ("Virtual Raw MIDI 0-0", client 16 as the
    // initramfs loads it) turns events into the bytes its raw MIDI device
    // hw:0,0 gives out, as a MIDI cable would carry them.
    std::string wire;
    for (const auto& r : parse(recordWhilePlaying("raw:hw:0,0", "16:0"))) {
        if (!wire.empty()) wire += ' ';
        wire += r.bytes;
    }
    EXPECT_EQ(wire,
              "b0 07 64 c0 05 90 3c 64 80 3c 00 e0 00 50 90 40 50 40 00 f0 7e 7f 09 01 f7 "
              "d0 30 a0 40 20 91 45 7f 47 7f 81 45 40 47 40");
}

}  // namespace
}  // namespace rux::tests
