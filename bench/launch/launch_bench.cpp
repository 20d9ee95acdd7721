// The clocks of bench/launch/run.sh. Each measure starts a program and times
// it from the moment just before it is started (CLOCK_MONOTONIC, taken before
// the fork), then ends it:
//
//   bench_launch song PATH
//       writes the song every player is timed with: a piano chord struck at
//       time 0 and held two seconds, so that the first note of each player
//       is due at once.
//   bench_launch sound SOURCE -- PROGRAM ARGS...
//       records SOURCE (a sink's monitor) in 5 ms pieces and prints
//       first_sound_ms=, when the first sample above -54 dBFS came out of the
//       sink. Everything heard before the start is waited out first.
//   bench_launch window -- PROGRAM ARGS...
//       watches the X display and prints window_ms=, when a window of the
//       started process (by _NET_WM_PID) that is no popup was mapped.
//
// A measure that sees nothing within 20 s prints nan and fails.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kThreshold = 65;  // of 32767: -54 dBFS
constexpr double kGiveUpMs = 20000;

double nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Standard MIDI File pieces.
void be(std::string& s, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}
void vlq(std::string& s, std::uint32_t v) {
    std::string out(1, static_cast<char>(v & 0x7f));
    while (v >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (v & 0x7f)));
    s += out;
}

int writeSong(const char* path) {
    std::string track;
    auto event = [&](std::uint32_t delta, std::initializer_list<int> bytes) {
        vlq(track, delta);
        for (int b : bytes) track += static_cast<char>(b);
    };
    event(0, {0xff, 0x51, 0x03, 0x07, 0xa1, 0x20});  // 500000 us a quarter
    event(0, {0xc0, 0x00});                          // piano
    for (int key : {60, 64, 67}) event(0, {0x90, key, 110});
    event(1920, {0x80, 60, 0});  // two seconds at 480 ticks a quarter
    for (int key : {64, 67}) event(0, {0x80, key, 0});
    event(480, {0xff, 0x2f, 0x00});
    std::string file = "MThd";
    be(file, 6, 4);
    be(file, 0, 2);
    be(file, 1, 2);
    be(file, 480, 2);
    file += "MTrk";
    be(file, static_cast<std::uint32_t>(track.size()), 4);
    file += track;
    std::ofstream out(path, std::ios::binary);
    out << file;
    return out ? 0 : 1;
}

pid_t start(char** argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The program's own output goes to BENCH_LAUNCH_LOG, else nowhere.
        const char* log = std::getenv("BENCH_LAUNCH_LOG");
        const int fd = open(log && *log ? log : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        execvp(argv[0], argv);
        std::perror(argv[0]);
        _exit(127);
    }
    return pid;
}

void end(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

int measureSound(const char* source, char** argv) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(kRate / 200 * 4);  // 5 ms
    int error = 0;
    pa_simple* rec = pa_simple_new(nullptr, "rux-launch-bench", PA_STREAM_RECORD, source, "monitor", &spec, nullptr,
                                   &attr, &error);
    if (!rec) {
        std::fprintf(stderr, "bench_launch: cannot record %s: %s\n", source, pa_strerror(error));
        return 1;
    }
    const int frames = kRate / 200;
    std::vector<std::int16_t> block(static_cast<std::size_t>(frames) * 2);
    auto loudAt = [&]() -> int {
        for (int i = 0; i < frames * 2; ++i)
            if (std::abs(static_cast<int>(block[static_cast<std::size_t>(i)])) > kThreshold) return i / 2;
        return -1;
    };
    // Wait out what still sounds (the last run's tail) and what the
    // recording held before now: 200 ms of silence in a row.
    int quiet = 0;
    const double settleUntil = nowMs() + 5000;
    while (quiet < 40 && nowMs() < settleUntil) {
        if (pa_simple_read(rec, block.data(), block.size() * 2, &error) < 0) break;
        quiet = loudAt() < 0 ? quiet + 1 : 0;
    }
    const double t0 = nowMs();
    const pid_t pid = start(argv);
    double heard = NAN;
    while (nowMs() - t0 < kGiveUpMs) {
        if (pa_simple_read(rec, block.data(), block.size() * 2, &error) < 0) break;
        const double got = nowMs();
        if (const int at = loudAt(); at >= 0) {
            heard = got - 1000.0 * (frames - at) / kRate - t0;
            break;
        }
    }
    end(pid);
    pa_simple_free(rec);
    std::printf("first_sound_ms=%.1f\n", heard);
    return std::isnan(heard) ? 1 : 0;
}

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

long windowPid(Display* d, Window w, Atom pidAtom) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
        data && items == 1 && format == 32)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
}

int measureWindow(char** argv) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "bench_launch: no X display\n");
        return 1;
    }
    XSetErrorHandler(ignoreXErrors);
    const Window root = DefaultRootWindow(d);
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);
    const double t0 = nowMs();
    const pid_t pid = start(argv);
    double mapped = NAN;
    // A window of ours, mapped and no popup.
    auto ours = [&](Window w) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, w, &a) || a.override_redirect || a.map_state == IsUnmapped) return false;
        return windowPid(d, w, pidAtom) == pid;
    };
    while (std::isnan(mapped) && nowMs() - t0 < kGiveUpMs) {
        if (!XPending(d)) {
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, 50);
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == CreateNotify && !e.xcreatewindow.override_redirect) {
            // The manager reparents it before it maps it: follow the window itself.
            XSelectInput(d, e.xcreatewindow.window, StructureNotifyMask);
            XSync(d, False);
            if (ours(e.xcreatewindow.window)) mapped = nowMs() - t0;
        } else if (e.type == MapNotify && ours(e.xmap.window)) {
            mapped = nowMs() - t0;
        }
    }
    end(pid);
    XCloseDisplay(d);
    std::printf("window_ms=%.1f\n", mapped);
    return std::isnan(mapped) ? 1 : 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_launch song PATH\n"
                 "       bench_launch sound SOURCE -- PROGRAM ARGS...\n"
                 "       bench_launch window -- PROGRAM ARGS...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    if (argc == 3 && std::strcmp(argv[1], "song") == 0) return writeSong(argv[2]);
    if (argc >= 5 && std::strcmp(argv[1], "sound") == 0 && std::strcmp(argv[3], "--") == 0)
        return measureSound(argv[2], argv + 4);
    if (argc >= 4 && std::strcmp(argv[1], "window") == 0 && std::strcmp(argv[2], "--") == 0)
        return measureWindow(argv + 3);
    return usage();
}
