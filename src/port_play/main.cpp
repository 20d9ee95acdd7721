// rux-port-play: plays a song to a MIDI port through the program's own
// sequencer device (the device, its port player and the ALSA sequencer back
// end, as 音源設定's 出力先 makes them; the embedded synthesizer beside them
// without audio output, so that it runs where there is none), then ends. For the benchmark of the
// timing at a port and the tests that record what a port receives.
//
//   rux-port-play [--module gm|gs|xg] [--loop twice|forever] [--at MS:CALL[,CALL...]]... SONG PORT
//
// PORT is a port name as the sound dialog lists it ("Midi Through:Midi
// Through Port-0") or client:port numbers ("14:0"). Each --at makes its
// calls MS milliseconds after the play (on the monotonic clock), in order:
// stop, pause, resume, play, seek=MS, mute=MASK (hex, bit 0 channel 1),
// term (SIGTERM to itself). Without a stop among them the song plays to its
// end. SIGTERM, however it comes, silences the port as the program's own
// does (the device's end), then ends the process by that signal.
// Exit status 0 once the song has ended or been stopped, 1 when the song or
// the port cannot be opened, 2 on a wrong use.

#include "linux/alsa_port.h"
#include "linux/sequencer_device.h"
#include "sequencer/module.h"
#include "sequencer/player.h"
#include "sequencer/scheduler.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using rux::sequencer::Mode;
using rux::sequencer::Result;

int termPipe[2] = {-1, -1};
void onTerm(int) {
    const char c = 1;
    (void)!::write(termPipe[1], &c, 1);
}

// The monotonic clock in microseconds.
std::int64_t nowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000;
}

struct Timed {
    std::int64_t ms;
    std::vector<std::string> calls;
};

// A port given as "client:port" numbers, by the name the device knows it by.
std::string portNamed(const std::string& given) {
    int client = -1, port = -1;
    char rest = 0;
    if (std::sscanf(given.c_str(), "%d:%d%c", &client, &port, &rest) != 2) return given;
    for (const auto& p : rux::platform::linux_::listMidiPorts())
        if (p.client == client && p.port == port) return p.name();
    return given;
}

int usage() {
    std::fprintf(stderr,
                 "usage: rux-port-play [--module gm|gs|xg] [--loop twice|forever] [--at MS:CALL[,CALL...]]... SONG PORT\n");
    return 2;
}

// Waits until `untilUs` on the monotonic clock; false when SIGTERM came first.
bool waitUntil(std::int64_t untilUs) {
    for (;;) {
        const std::int64_t left = untilUs - nowUs();
        pollfd fd{termPipe[0], POLLIN, 0};
        const timespec wait{0, static_cast<long>(std::clamp<std::int64_t>(left, 0, 50'000) * 1000)};
        if (::ppoll(&fd, 1, &wait, nullptr) > 0) return false;
        if (left <= 0) return true;
    }
}

}  // namespace

int main(int argc, char** argv) {
    rux::sequencer::ModuleStart module;
    rux::sequencer::LoopMode loop = rux::sequencer::LoopMode::Off;
    std::vector<Timed> timed;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--module" || a == "--loop" || a == "--at") && i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--module") {
                if (v == "gm") module.kind = rux::sequencer::ModuleStart::Kind::Gm;
                else if (v == "gs") module.kind = rux::sequencer::ModuleStart::Kind::Gs;
                else if (v == "xg") module.kind = rux::sequencer::ModuleStart::Kind::Xg;
                else return usage();
            } else if (a == "--loop") {
                if (v == "twice") loop = rux::sequencer::LoopMode::Twice;
                else if (v == "forever") loop = rux::sequencer::LoopMode::Forever;
                else return usage();
            } else {
                const auto colon = v.find(':');
                if (colon == std::string::npos) return usage();
                Timed t{std::atoll(v.substr(0, colon).c_str()), {}};
                std::string calls = v.substr(colon + 1);
                for (std::size_t at = 0; at <= calls.size();) {
                    const std::size_t comma = std::min(calls.find(',', at), calls.size());
                    t.calls.push_back(calls.substr(at, comma - at));
                    at = comma + 1;
                }
                timed.push_back(std::move(t));
            }
        } else if (a.starts_with("--")) {
            return usage();
        } else {
            rest.push_back(a);
        }
    }
    if (rest.size() != 2) return usage();

    if (::pipe2(termPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction action = {};
    action.sa_handler = onTerm;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);

    // The embedded synthesizer, which takes over should the port go, renders
    // only when pulled: nothing here pulls it, so no audio output is needed.
    std::unique_ptr<rux::platform::linux_::SequencerDevice> device = rux::platform::linux_::makeOfflineSequencer();
    if (std::string why; !device->setOutputPort(portNamed(rest[1]), &why)) {
        std::fprintf(stderr, "rux-port-play: MIDI port %s: %s\n", rest[1].c_str(), why.c_str());
        return 1;
    }
    rux::sequencer::Player& player = device->player();
    player.setModuleStart(module);
    player.setLoop(loop, 5);
    if (const Result r = player.open(rest[0]); r != Result::Ok) {
        std::fprintf(stderr, "rux-port-play: %s: cannot open (%d)\n", rest[0].c_str(), static_cast<int>(r));
        return 1;
    }
    // SIGTERM: the device's end silences the port; then the signal's own end.
    const auto terminated = [&device] {
        device.reset();
        ::signal(SIGTERM, SIG_DFL);
        ::raise(SIGTERM);
        return 1;
    };
    const std::int64_t start = nowUs();
    player.play();
    bool stopped = false;
    for (const Timed& t : timed) {
        if (!waitUntil(start + t.ms * 1000)) return terminated();
        for (const std::string& call : t.calls) {
            if (call == "stop") player.stop(), stopped = true;
            else if (call == "pause") player.pause();
            else if (call == "resume") player.resume();
            else if (call == "play") player.play(), stopped = false;
            else if (call.starts_with("seek=")) player.seek(std::strtoull(call.c_str() + 5, nullptr, 10));
            else if (call.starts_with("mute=")) player.setMutedChannels(static_cast<std::uint16_t>(std::strtoul(call.c_str() + 5, nullptr, 16)));
            else if (call == "term") ::kill(::getpid(), SIGTERM);
            else std::fprintf(stderr, "rux-port-play: unknown call %s\n", call.c_str());
        }
    }
    // To the end of the song (or of its fade).
    for (rux::sequencer::Status status; !stopped && player.status(status) == Result::Ok && status.mode != Mode::Stopped;)
        if (!waitUntil(nowUs() + 10'000)) return terminated();
    if (!waitUntil(nowUs())) return terminated();
    player.close();
    return 0;
}
