// port_bench: how far from the song's time each message arrives at an ALSA
// sequencer port, for each player that can play a song to a port.
//
//   port_bench [SECONDS [RUNS]]     (inside the virtual machine: bench/port/run.sh)
//
// The song (SECONDS long, default 30) is built here: sixteenth notes on one
// channel, a three-note chord each beat on another, an expression
// controller each thirty-second, a GM reset sysex each four bars (none with
// RUX_BENCH_RESETS=off), and a tempo change from 120 to 150 beats a minute
// half way. Each player plays
// it to Midi Through (14:0) RUNS times (default 3), taking turns, while
// rux-seq-record stamps every message as the kernel delivers it. A
// message's error is its arrival minus its time in the song, both counted
// from the song's first message; the figures are over every message of
// every run: min / median / p99 / max in milliseconds, with messages lost
// or out of place.
//
// The players: aplaymidi (alsa-utils), the reference, and the program in
// RUX_PORT_PLAY ("PROGRAM SONG PORT" plays SONG to PORT and ends when it is
// done) when that variable names an executable.

#include "support/smf.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using rux::tests::TickEvent;

constexpr int kDivision = 480;
constexpr std::uint32_t kLeadIn = 240;  // the first message half a beat in

struct Expected {
    double ms;
    std::string hex;
};

std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (auto v : bytes) {
        std::snprintf(b, sizeof b, out.empty() ? "%02x" : " %02x", v);
        out += b;
    }
    return out;
}

// Builds the song; `expected` gets each message with its time in ms.
std::string buildSong(double seconds, std::vector<Expected>& expected) {
    std::vector<TickEvent> events;
    const std::uint32_t half = std::uint32_t(seconds / 2 * 2) * kDivision;  // 120 bpm: 2 beats a second
    const std::uint32_t end = half + std::uint32_t(seconds / 2 * 2.5) * kDivision;
    auto msAt = [&](std::uint32_t tick) {
        return tick <= half ? tick * 500.0 / kDivision : half * 500.0 / kDivision + (tick - half) * 400.0 / kDivision;
    };
    events.push_back({0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}});
    events.push_back({half, {0xFF, 0x51, 0x03, 0x06, 0x1A, 0x80}});
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> midi;
    for (std::uint32_t t = kLeadIn; t + kDivision / 4 <= end; t += kDivision / 4) {
        const std::uint8_t note = std::uint8_t(60 + (t / (kDivision / 4)) % 12);
        midi.push_back({t, {0x90, note, 100}});
        midi.push_back({t + kDivision / 8, {0x80, note, 0}});
    }
    for (std::uint32_t t = kLeadIn; t + kDivision <= end; t += kDivision) {
        for (std::uint8_t n : {48, 52, 55}) midi.push_back({t, {0x91, n, 80}});
        for (std::uint8_t n : {48, 52, 55}) midi.push_back({t + kDivision * 3 / 4, {0x81, n, 64}});
    }
    for (std::uint32_t t = kLeadIn, i = 0; t < end; t += kDivision / 8, ++i)
        midi.push_back({t, {0xB2, 0x0B, std::uint8_t(i % 128)}});
    // RUX_BENCH_RESETS=off leaves them out: a player that paces a module
    // (nothing for 60 ms after a reset) then shows its timing alone.
    const char* resets = std::getenv("RUX_BENCH_RESETS");
    if (!resets || std::string(resets) != "off")
        for (std::uint32_t t = kLeadIn; t < end; t += kDivision * 16)
            midi.push_back({t, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}});
    std::stable_sort(midi.begin(), midi.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& [tick, bytes] : midi) {
        events.push_back({tick, bytes});
        std::vector<std::uint8_t> wire = bytes;
        if (wire[0] == 0xF0) wire.erase(wire.begin() + 1);  // the file's length byte
        expected.push_back({msAt(tick), hexOf(wire)});
    }
    return rux::tests::smfFile(0, kDivision, {rux::tests::trackAt(events, end)});
}

bool exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

pid_t spawn(std::vector<std::string> argv, const std::string& stdoutPath) {
    std::vector<char*> c;
    for (auto& a : argv) c.push_back(a.data());
    c.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdoutPath.empty()) posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, c[0], &actions, nullptr, c.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Result {
    std::vector<double> errors;  // ms, every matched message
    long lost = 0, extra = 0, failedRuns = 0;
};

// One run of the player `argv` (which plays the song to 14:0): records,
// matches each arrival to the song's next message with the same bytes.
void runOnce(const std::vector<std::string>& argv, const std::string& dir, const std::vector<Expected>& expected,
             Result& result) {
    const std::string ready = dir + "/ready", out = dir + "/recorded.txt";
    ::unlink(ready.c_str());
    const pid_t rec = spawn({RUX_RECORDER, "--ready", ready, "--timeout", "600", "14:0"}, out);
    for (int i = 0; i < 3000 && !exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const pid_t play = exists(ready) ? spawn(argv, "") : -1;
    const int status = play > 0 ? waitFor(play) : -1;
    ::kill(rec, SIGTERM);
    waitFor(rec);
    if (status != 0) {
        ++result.failedRuns;
        return;
    }
    std::map<std::string, std::deque<double>> due;
    for (const auto& e : expected) due[e.hex].push_back(e.ms);
    std::ifstream in(out);
    double first = -1;
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        const double ms = std::stod(line.substr(0, space)) * 1000;
        auto& queue = due[line.substr(space + 1)];
        if (queue.empty()) {
            ++result.extra;
            continue;
        }
        if (first < 0) first = ms - queue.front() + expected.front().ms;
        result.errors.push_back((ms - first) - (queue.front() - expected.front().ms));
        queue.pop_front();
    }
    for (auto& [hex, queue] : due) result.lost += long(queue.size());
}

std::string figures(Result r) {
    if (r.errors.empty()) return "no messages";
    std::sort(r.errors.begin(), r.errors.end());
    auto at = [&](double q) { return r.errors[std::min(r.errors.size() - 1, std::size_t(q * (r.errors.size() - 1) + 0.5))]; };
    char line[200];
    std::snprintf(line, sizeof line, "%8.3f %8.3f %8.3f %8.3f   %zu messages, %ld lost, %ld extra, %ld failed runs",
                  r.errors.front(), at(0.5), at(0.99), r.errors.back(), r.errors.size(), r.lost, r.extra, r.failedRuns);
    return line;
}

double p99(Result r) {
    if (r.errors.empty()) return 0;
    std::sort(r.errors.begin(), r.errors.end());
    return r.errors[std::size_t(0.99 * (r.errors.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    if (!exists("/dev/snd/seq")) {
        std::fprintf(stderr, "port_bench: no kernel sequencer here (run bench/port/run.sh)\n");
        return 1;
    }
    char tmpl[] = "/tmp/port-bench.XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    std::vector<Expected> expected;
    const std::string song = dir + "/song.mid";
    std::ofstream(song, std::ios::binary) << buildSong(seconds, expected);

    std::vector<std::pair<std::string, std::vector<std::string>>> players = {
        {"aplaymidi", {"aplaymidi", "-p", "14:0", song}}};
    const char* portPlay = std::getenv("RUX_PORT_PLAY");
    if (portPlay && *portPlay && ::access(portPlay, X_OK) == 0) {
        players.push_back({"rux-port-play", {portPlay, song, "14:0"}});
    } else {
        std::printf("rux-port-play: not there (RUX_PORT_PLAY=%s): aplaymidi alone\n", portPlay ? portPlay : "");
    }
    std::vector<Result> results(players.size());
    for (int run = 0; run < runs; ++run)
        for (std::size_t p = 0; p < players.size(); ++p) runOnce(players[p].second, dir, expected, results[p]);
    std::printf("song: %.0f s, %zu messages; %d runs each; error in ms (arrival minus the song's time)\n", seconds,
                expected.size(), runs);
    std::printf("%-14s %8s %8s %8s %8s\n", "player", "min", "median", "p99", "max");
    for (std::size_t p = 0; p < players.size(); ++p)
        std::printf("%-14s %s\n", players[p].first.c_str(), figures(results[p]).c_str());
    if (players.size() > 1 && p99(results[0]) != 0)
        std::printf("rux-port-play / aplaymidi, p99 error: %.2f (aim: 1.00 or less)\n", p99(results[1]) / p99(results[0]));
    return 0;
}
