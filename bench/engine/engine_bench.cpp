// Figures of the sequencer device, one measurement a subcommand; run.sh
// runs them beside FluidSynth's own command-line player and prints a table.
//
//   engine_bench make-hits OUT.mid           identical hits off the grid, across tempo changes
//   engine_bench make-big OUT.mid BYTES      a format-1 file of about BYTES bytes
//   engine_bench make-resets OUT.mid COUNT   COUNT GS resets at the start, then one note
//   engine_bench make-song OUT.mid dense|sparse NOTES SECONDS   NOTES a second: six orchestral parts, or a piano
//   engine_bench onsets FILE.mid OUT.wav     onset error of each note-on in a rendered WAV, in samples
//   engine_bench open FILE.mid               open time (read + tempo map: median and best of 9,
//                                            and against a bare scan of the events) and seek time, offline device
//   engine_bench read FILE.mid RUNS TARGET_MS  the reader alone against the bare scan (median of RUNS)
//   engine_bench read-memory FILE.mid        peak RSS of holding FILE's bytes and reading them, per file size
//   engine_bench memory FILE.mid             peak RSS of an offline device before and after opening FILE, and the
//                                            song's share of it against the file's size
//   engine_bench play FILE.mid SECONDS [BUFFER [DRIVER [WARM]]]   real-time playback: CPU seconds of this process
//                                            and the server over SECONDS, from WARM seconds (default 0) after the
//                                            play; BUFFER frames of the PulseAudio stream (or the period of a
//                                            FluidSynth DRIVER such as fluidsynth-pulseaudio; "" for the default)
//   engine_bench startup FILE.mid            start to open (sound font loaded), CPU of that, and to the first sound heard
//   engine_bench latency FILE.mid           how long pause, and stop + seek + play, take to return while playing
//   engine_bench make-chord OUT.mid SECONDS  an organ chord held for SECONDS after 1.5 s of silence: a steady level
//                                            to hear a change in
//   engine_bench heard CHORD.mid MONITOR     while CHORD plays, recorded from the PulseAudio source MONITOR: how
//                                            long after the call the gauge down to a quarter, back to full, and a
//                                            pause are heard (the call's place by the device's position)
//   engine_bench idle FILE.mid SECONDS       CPU while open and stopped, then while paused
//   engine_bench floor FILE.mid SECONDS      CPU of rendering SECONDS offline (no driver)
// Each prints "key=value" lines.

#include "linux/sequencer_device.h"
#include "rux/regular_file.h"
#include "sequencer/smf.h"
#include "sequencer/sound_server.h"

#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using rux::tests::sinkInputs;

using namespace rux::platform;
namespace smf = rux::sequencer::smf;
using Clock = std::chrono::steady_clock;

double cpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of the sound server, when run.sh names its process in RUX_BENCH_PA_PID.
double daemonCpuSeconds() {
    const char* pid = std::getenv("RUX_BENCH_PA_PID");
    if (!pid) return 0;
    std::ifstream in(std::string("/proc/") + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < text.size()) {
        const auto space = text.find(' ', at);
        fields.push_back(text.substr(at, space - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    // Fields 14 and 15 of the file (utime, stime) are 11 and 12 after the name.
    if (fields.size() < 13) return 0;
    return (std::stod(fields[11]) + std::stod(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The sound font of the run: RUX_BENCH_SOUNDFONT, else the system's choice.
rux::platform::linux_::DeviceOptions benchOptions() {
    rux::platform::linux_::DeviceOptions options;
    if (const char* font = std::getenv("RUX_BENCH_SOUNDFONT")) options.soundFont = font;
    return options;
}

unsigned send(Sequencer& device, const std::string& command) { return device.mciSendString(command, nullptr, 0); }
std::string openCommand(const std::string& path) { return "open \"" + path + "\" type sequencer alias midifile"; }

struct Writer {
    std::string data;
    void vlq(std::uint32_t v) {
        std::uint8_t b[5];
        int n = 0;
        b[n++] = v & 0x7F;
        while (v >>= 7) b[n++] = 0x80 | (v & 0x7F);
        while (n) data += char(b[--n]);
    }
    void bytes(std::initializer_list<int> list) {
        for (int b : list) data += char(b);
    }
    void tempo(std::uint32_t delta, std::uint32_t micros) {
        vlq(delta);
        bytes({0xFF, 0x51, 3, int(micros >> 16) & 0xFF, int(micros >> 8) & 0xFF, int(micros) & 0xFF});
    }
};

std::string chunk(const std::string& tag, const std::string& body) {
    const auto n = std::uint32_t(body.size());
    return tag + std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + body;
}

std::string header(int format, int tracks, int division) {
    return chunk("MThd", {0, char(format), char(tracks >> 8), char(tracks), char(division >> 8), char(division)});
}

// Hits of one wood block every 337 ticks (never on a 64-sample grid), with
// a tempo change every 7 hits, for about a minute.
int makeHits(const std::string& out) {
    Writer t;
    const std::uint32_t tempi[] = {500000, 416667, 612345, 454545, 555555};
    std::uint32_t pending = 0;
    for (int i = 0; i < 120; ++i) {
        if (i % 7 == 0) {
            t.tempo(pending, tempi[(i / 7) % 5]);
            pending = 0;
        }
        t.vlq(pending);
        t.bytes({0x99, 76, 127});
        t.vlq(40);
        t.bytes({0x89, 76, 0});
        pending = 297;
    }
    t.vlq(480);
    t.bytes({0xFF, 0x2F, 0});
    std::ofstream(out, std::ios::binary) << header(0, 1, 480) + chunk("MTrk", t.data);
    return 0;
}

// Dense piano and drum tracks until the file reaches `bytes`.
int makeBig(const std::string& out, std::size_t bytes) {
    const int tracks = 8;
    std::string file = header(1, tracks, 480);
    for (int k = 0; k < tracks; ++k) {
        Writer t;
        if (k == 0) t.tempo(0, 500000);
        t.vlq(0);
        t.bytes({0xC0 | k, k * 8});
        std::uint32_t i = 0;
        while (t.data.size() < bytes / tracks) {
            const int key = 36 + int((i * 7 + k * 5) % 48);
            t.vlq(i % 3 == 0 ? 30 : 0);
            t.bytes({0x90 | k, key, 90});
            t.vlq(20);
            t.bytes({0x80 | k, key, 0});
            if (i % 50 == 0) {
                t.vlq(0);
                t.bytes({0xB0 | k, 7, int(60 + i % 60)});
            }
            if (k == 0 && i % 997 == 0) t.tempo(0, 400000 + (i % 5) * 50000);
            ++i;
        }
        t.vlq(0);
        t.bytes({0xFF, 0x2F, 0});
        file += chunk("MTrk", t.data);
    }
    std::ofstream(out, std::ios::binary) << file;
    return 0;
}

// SECONDS of music at NOTES a second: "dense" spreads them over six
// orchestral parts (strings, brass, flute, cello, timpani, piano) with notes
// of 400 ms, "sparse" is a piano alone with notes of a second.
int makeSong(const std::string& out, const std::string& kind, double notesPerSecond, double seconds) {
    const bool dense = kind == "dense";
    const std::vector<int> programs = dense ? std::vector<int>{48, 61, 73, 42, 47, 0} : std::vector<int>{0};
    const int division = 480;  // 120 bpm: 960 ticks a second
    const int parts = int(programs.size());
    const double perPart = notesPerSecond / parts;
    const auto length = std::uint32_t(dense ? 384 : 960);
    std::string file = header(1, parts, division);
    for (int k = 0; k < parts; ++k) {
        Writer t;
        if (k == 0) t.tempo(0, 500000);
        t.vlq(0);
        t.bytes({0xC0 | k, programs[std::size_t(k)]});
        const int count = int(perPart * seconds);
        const auto step = std::uint32_t(960.0 / perPart);
        // Each part starts a little later, so that the parts do not strike together.
        std::uint32_t wait = std::uint32_t(k * 37);
        for (int i = 0; i < count; ++i) {
            const int key = (k == 4 ? 40 : 48) + (i * 5 + k * 7) % 24;
            t.vlq(wait);
            t.bytes({0x90 | k, key, 80 + (i % 4) * 10});
            const std::uint32_t hold = std::min(length, step);
            t.vlq(hold);
            t.bytes({0x80 | k, key, 0});
            wait = step - hold;
        }
        t.vlq(0);
        t.bytes({0xFF, 0x2F, 0});
        file += chunk("MTrk", t.data);
    }
    std::ofstream(out, std::ios::binary) << file;
    return 0;
}

// A song that opens with COUNT GS resets at tick 0, then plays one quarter note.
int makeResets(const std::string& out, long count) {
    Writer t;
    t.tempo(0, 500000);
    for (long i = 0; i < count; ++i) {
        t.vlq(0);
        t.bytes({0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
    }
    t.vlq(0);
    t.bytes({0x90, 60, 100});
    t.vlq(480);
    t.bytes({0x80, 60, 0});
    t.vlq(0);
    t.bytes({0xFF, 0x2F, 0});
    std::ofstream(out, std::ios::binary) << header(0, 1, 480) + chunk("MTrk", t.data);
    return 0;
}

// The note-ons of the file against the first rise above a threshold in the WAV.
int onsets(const std::string& mid, const std::string& wav) {
    auto song = smf::read(slurp(mid));
    const std::string bytes = slurp(wav);
    if (!song || bytes.size() < 44) return 2;
    // Find the data chunk.
    std::size_t pos = 12, dataAt = 0, dataSize = 0;
    while (pos + 8 <= bytes.size()) {
        const std::uint32_t size = std::uint8_t(bytes[pos + 4]) | std::uint8_t(bytes[pos + 5]) << 8 |
                                   std::uint8_t(bytes[pos + 6]) << 16 | std::uint32_t(std::uint8_t(bytes[pos + 7])) << 24;
        if (bytes.compare(pos, 4, "data") == 0) {
            dataAt = pos + 8;
            dataSize = std::min<std::size_t>(size, bytes.size() - dataAt);
            break;
        }
        pos += 8 + size + (size & 1);
    }
    const auto* pcm = reinterpret_cast<const std::int16_t*>(bytes.data() + dataAt);
    const std::size_t frames = dataSize / 4;
    auto level = [&](std::size_t i) { return std::abs(int(pcm[2 * i])) + std::abs(int(pcm[2 * i + 1])); };
    int peak = 0;
    for (std::size_t i = 0; i < frames; ++i) peak = std::max(peak, level(i));
    const int threshold = peak / 20;
    std::vector<long> errors;
    for (const auto& e : song->events) {
        if ((e.status & 0xF0) != 0x90 || e.data2 == 0) continue;
        const long ideal = std::lround(e.ms * 44.1);
        long onset = -1;
        for (long i = std::max(0L, ideal - 2000); i < std::min<long>(long(frames), ideal + 8000) && onset < 0; ++i)
            if (level(std::size_t(i)) > threshold) onset = i;
        if (onset >= 0) errors.push_back(onset - ideal);
    }
    if (errors.empty()) return 3;
    const auto [lo, hi] = std::minmax_element(errors.begin(), errors.end());
    std::printf("hits=%zu\nmin=%ld\nmax=%ld\nspread=%ld\n", errors.size(), *lo, *hi, *hi - *lo);
    return 0;
}

// The floor of a read: one pass over every track that decodes each event's
// delta and length and counts it, keeping nothing (no merge, no times).
std::size_t scanEvents(std::string_view bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t count = 0;
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t(p[at]) << 24 | std::uint32_t(p[at + 1]) << 16 | std::uint32_t(p[at + 2]) << 8 | p[at + 3];
    };
    for (std::size_t pos = 0; size - pos >= 8;) {
        const std::size_t begin = pos + 8, end = std::min<std::size_t>(size, begin + be32(pos + 4));
        if (std::memcmp(p + pos, "MTrk", 4) == 0) {
            std::uint8_t running = 0;
            std::size_t at = begin;
            const auto varLen = [&] {
                std::uint32_t v = 0;
                while (at < end) {
                    const std::uint8_t b = p[at++];
                    v = v << 7 | (b & 0x7F);
                    if (!(b & 0x80)) break;
                }
                return v;
            };
            while (at < end) {
                varLen();
                if (at >= end) break;
                std::uint8_t status = p[at];
                if (status < 0x80) status = running;
                else ++at;
                if (status == 0xFF) {
                    ++at;
                    at += varLen();
                } else if (status == 0xF0 || status == 0xF7) {
                    at += varLen();
                } else {
                    running = status;
                    at += (status & 0xE0) == 0xC0 ? 1 : 2;
                }
                ++count;
            }
        }
        pos = end;
    }
    return count;
}

int openAndSeek(const std::string& mid) {
    const std::string bytes = slurp(mid);
    // Nine reads, each beside a scan (the floor) so that both see the same
    // machine: one read alone is at the mercy of the machine's other work.
    std::vector<double> reads, scans;
    std::optional<smf::Song> song;
    std::size_t scanned = 0;
    for (int i = 0; i < 9; ++i) {
        auto t = Clock::now();
        scanned += scanEvents(bytes);
        scans.push_back(msSince(t));
        song.reset();
        t = Clock::now();
        song = smf::read(bytes);
        reads.push_back(msSince(t));
    }
    std::sort(reads.begin(), reads.end());
    std::sort(scans.begin(), scans.end());
    const double readMs = reads[reads.size() / 2];
    if (!song) return 2;
    auto t = Clock::now();
    auto device = rux::platform::linux_::makeOfflineSequencer({.soundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2"});
    send(*device, openCommand(mid));  // waits for the sound font once
    // The device's whole open (read, reader, instruments) beside its floor:
    // a bare read of the file into a new buffer and the scan of its events,
    // three of each taken in turn.
    std::vector<double> opens, floors;
    for (int i = 0; i < 3; ++i) {
        t = Clock::now();
        {
            const int fd = ::open(mid.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            if (fd < 0 || ::fstat(fd, &st) != 0) return 2;
            std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(st.st_size)]);
            std::size_t got = 0;
            while (got < static_cast<std::size_t>(st.st_size)) {
                const ssize_t n = ::read(fd, buffer.get() + got, static_cast<std::size_t>(st.st_size) - got);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            ::close(fd);
            scanned += scanEvents(std::string_view(buffer.get(), got));
        }
        floors.push_back(msSince(t));
        send(*device, "close midifile");
        t = Clock::now();
        if (send(*device, openCommand(mid)) != 0) return 2;
        opens.push_back(msSince(t));
    }
    std::sort(opens.begin(), opens.end());
    std::sort(floors.begin(), floors.end());
    const double openMs = opens[1];
    std::printf("device_open_ms=%.2f / %.2f / %.2f\nopen_floor_ms=%.2f / %.2f / %.2f\nopen_per_floor=%.2f\n", opens[0],
                opens[1], opens[2], floors[0], floors[1], floors[2], opens[1] / floors[1]);
    double seekMs = 0;
    const int seeks = 20;
    for (int i = 1; i <= seeks; ++i) {
        const auto target = std::to_string(long(song->lengthMs * i / (seeks + 1)));
        t = Clock::now();
        send(*device, "seek midifile to " + target);
        send(*device, "play midifile");  // resets the synthesizer and chases the state
        seekMs += msSince(t);
    }
    std::printf("bytes=%zu\nevents=%zu\nread_ms=%.2f\nread_best_ms=%.2f\nscan_ms=%.2f\nread_per_scan=%.2f\n"
                "open_ms=%.2f\nseek_play_ms=%.3f\n",
                bytes.size(), song->events.size(), readMs, reads.front(), scans[scans.size() / 2],
                reads[reads.size() / 2] / scans[scans.size() / 2], openMs, seekMs / seeks);
    if (scanned == 0) return 2;
    return 0;
}

// The reader alone against the bare scan, median of `runs` pairs, each
// read beside a scan so that both see the same machine.
int readOnly(const std::string& mid, int runs, double targetMs) {
    const std::string bytes = slurp(mid);
    std::vector<double> reads, scans;
    std::size_t scanned = 0, events = 0;
    for (int i = 0; i < runs; ++i) {
        auto t = Clock::now();
        scanned += scanEvents(bytes);
        scans.push_back(msSince(t));
        t = Clock::now();
        auto song = smf::read(bytes);
        reads.push_back(msSince(t));
        if (!song) return 2;
        events = song->events.size();
    }
    std::sort(reads.begin(), reads.end());
    std::sort(scans.begin(), scans.end());
    const double readMs = reads[reads.size() / 2], scanMs = scans[scans.size() / 2];
    std::printf("bytes=%zu\nevents=%zu\nread_ms=%.2f\nread_best_ms=%.2f\nscan_ms=%.2f\nread_per_scan=%.2f\n"
                "target_ms=%.0f\nns_per_event=%.1f\n",
                bytes.size(), events, readMs, reads.front(), scanMs, readMs / scanMs, targetMs, readMs * 1e6 / double(events));
    return scanned == 0 ? 2 : 0;
}

double peakRssMiB();

// Peak memory of reading FILE as the device does (the file's bytes held
// while they are read, then dropped), against the file's size.
int readMemory(const std::string& mid) {
    const double base = peakRssMiB();
    std::optional<smf::Song> song;
    {
        // Read as the device reads it: into memory of its own, the blocks
        // the reader has passed given back as it goes.
        rux::RegularFile file(mid);
        rux::FileBytes bytes(file, std::size_t{256} << 20);
        if (bytes.failed()) return 2;
        song = smf::read(bytes.bytes(), nullptr, [&bytes](std::size_t offset, std::size_t length) {
            bytes.release(offset, length);
        });
    }
    if (!song) return 2;
    const double peak = peakRssMiB();
    std::error_code error;
    const double fileMiB = double(std::filesystem::file_size(mid, error)) / (1024.0 * 1024.0);
    std::printf("file_mib=%.1f\nread_peak_mib=%.1f\nread_peak_per_file=%.2f\n", fileMiB, peak - base, (peak - base) / fileMiB);
    return 0;
}

double peakRssMiB() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return double(use.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Peak memory of a device opening FILE, against the file's size: the peak
// once the sound font is loaded (a one-note song opened first), then after
// FILE's open. The song's share is the difference.
int memory(const std::string& mid) {
    const std::string tiny = "/tmp/engine_bench-" + std::to_string(getpid()) + ".mid";
    {
        Writer t;
        t.vlq(0);
        t.bytes({0x90, 60, 100});
        t.vlq(480);
        t.bytes({0x80, 60, 0});
        t.vlq(0);
        t.bytes({0xFF, 0x2F, 0});
        std::ofstream(tiny, std::ios::binary) << header(0, 1, 480) + chunk("MTrk", t.data);
    }
    auto device = rux::platform::linux_::makeOfflineSequencer({.soundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2"});
    const unsigned warm = send(*device, openCommand(tiny));
    std::remove(tiny.c_str());
    if (warm != 0) return 2;
    send(*device, "close midifile");
    const double base = peakRssMiB();
    if (send(*device, openCommand(mid)) != 0) return 2;
    const double peak = peakRssMiB();
    std::error_code error;
    const double fileMiB = double(std::filesystem::file_size(mid, error)) / (1024.0 * 1024.0);
    std::printf("file_mib=%.1f\nbase_rss_mib=%.1f\npeak_rss_mib=%.1f\nsong_peak_mib=%.1f\nsong_peak_per_file=%.2f\n",
                fileMiB, base, peak, peak - base, (peak - base) / fileMiB);
    return 0;
}

int play(const std::string& mid, double seconds, int buffer, const std::string& driver, double warm) {
    rux::platform::linux_::DeviceOptions options = benchOptions();
    if (!driver.empty()) options.audioDrivers = {driver};
    if (buffer > 0) options.bufferFrames = options.periodSize = buffer;
    const int frames = driver.empty() || driver == "pulseaudio" ? options.bufferFrames : options.periodSize;
    auto device = rux::platform::linux_::makeSequencerDevice(options);
    if (send(*device, openCommand(mid)) != 0) return 2;
    double cpu0 = cpuSeconds(), daemon0 = daemonCpuSeconds();
    send(*device, "play midifile");
    if (warm > 0) {
        // Past the start: the stream open and its first buffers rendered.
        std::this_thread::sleep_for(std::chrono::duration<double>(warm));
        cpu0 = cpuSeconds();
        daemon0 = daemonCpuSeconds();
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = cpuSeconds() - cpu0, daemon = daemonCpuSeconds() - daemon0;
    std::printf("cpu_s=%.3f\ndaemon_cpu_s=%.3f\nwall_s=%.1f\nperiod_ms=%.1f\n", cpu, daemon, seconds,
                1000.0 * frames / options.sampleRate);
    return 0;
}

// From making the device to the open's return (the sound font loaded), the
// CPU that took (OpenMP threads included, 300 ms after), and from the play
// to the first sound heard by the output's clock.
int startup(const std::string& mid) {
    const auto t0 = Clock::now();
    auto device = rux::platform::linux_::makeSequencerDevice(benchOptions());
    if (send(*device, openCommand(mid)) != 0) return 2;
    const double openMs = msSince(t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double loadCpu = cpuSeconds();
    const auto t1 = Clock::now();
    send(*device, "play midifile");
    char answer[32] = "0";
    while (std::atol(answer) == 0 && msSince(t1) < 3000) device->mciSendString("status midifile position", answer, sizeof answer);
    std::printf("open_ms=%.1f\nload_cpu_s=%.3f\nplay_to_heard_ms=%.1f\n", openMs, loadCpu, msSince(t1));
    return 0;
}

// Pause, resume, and stop + seek + play while playing: how long each takes
// to return, and how long after a pause the stream is gone from the server
// (the sound has stopped by then at the latest).
int latency(const std::string& mid) {
    auto device = rux::platform::linux_::makeSequencerDevice(benchOptions());
    if (send(*device, openCommand(mid)) != 0) return 2;
    send(*device, "play midifile");
    double pauseMax = 0, pauseSum = 0, seekMax = 0, seekSum = 0, goneMax = 0, goneSum = 0;
    const int rounds = 10;
    for (int i = 0; i < rounds; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + 37 * i));
        auto t = Clock::now();
        send(*device, "pause midifile ");
        const double pause = msSince(t);
        while (sinkInputs() > 0 && msSince(t) < 2000) {
        }
        const double gone = msSince(t);
        goneMax = std::max(goneMax, gone);
        goneSum += gone;
        send(*device, "resume midifile ");
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + 41 * i));
        t = Clock::now();
        send(*device, "stop midifile ");
        send(*device, "seek midifile to " + std::to_string(1000 * (i + 1)));
        send(*device, "STOP MIDIFILE ");
        send(*device, "play midifile");
        const double seek = msSince(t);
        pauseMax = std::max(pauseMax, pause);
        pauseSum += pause;
        seekMax = std::max(seekMax, seek);
        seekSum += seek;
    }
    std::printf("pause_mean_ms=%.1f\npause_max_ms=%.1f\nclosed_mean_ms=%.1f\nclosed_max_ms=%.1f\nseek_mean_ms=%.1f\nseek_max_ms=%.1f\n",
                pauseSum / rounds, pauseMax, goneSum / rounds, goneMax, seekSum / rounds, seekMax);
    return 0;
}

constexpr long kChordAtMs = 1500;

int makeChord(const std::string& out, double seconds) {
    Writer t;
    t.tempo(0, 500000);
    t.vlq(0);
    t.bytes({0xC0, 19});  // church organ: no decay while held
    // The silence first lets the recording of the sink start before the sound.
    std::uint32_t wait = std::uint32_t(kChordAtMs * 960 / 1000);
    for (int key : {48, 55, 60}) {
        t.vlq(wait);
        t.bytes({0x90, key, 100});
        wait = 0;
    }
    t.vlq(std::uint32_t(seconds * 960));
    for (int key : {48, 55, 60}) {
        t.bytes({0x80, key, 0});
        t.vlq(0);
    }
    t.bytes({0xFF, 0x2F, 0});
    std::ofstream(out, std::ios::binary) << header(0, 1, 480) + chunk("MTrk", t.data);
    return 0;
}

// While an organ chord plays, the gauge goes down to a quarter, back to full,
// then the song pauses; the sink's monitor is recorded meanwhile. The song's
// time kChordAtMs is the recording's first sound and each call's place is the
// position the device gives just before it (the sound card's clock), so the
// figures need no wall clock of the recording: how long after the call the
// level fell below half of what it was (a quarter of the gain), rose above
// twice, or the sound ended.
int heard(const std::string& mid, const std::string& monitor) {
    const std::string raw = "/tmp/engine_bench-" + std::to_string(getpid()) + ".raw";
    auto device = rux::platform::linux_::makeSequencerDevice(benchOptions());
    if (send(*device, openCommand(mid)) != 0) return 2;
    send(*device, "set midifile time format ms");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string source = "--device=" + monitor;
    const char* argv[] = {"parec", source.c_str(), "--format=s16le", "--rate=44100", "--channels=2", "--latency-msec=5", "--raw", nullptr};
    pid_t recorder = -1;
    const int spawned = posix_spawnp(&recorder, "parec", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto positionMs = [&] {
        char answer[32] = "";
        device->mciSendString("status midifile position", answer, sizeof answer);
        return std::atof(answer);
    };
    send(*device, "play midifile");
    struct Step {
        const char* key;
        float gain;  // < 0: pause
        double atMs = 0;
    } steps[] = {{"gauge_down_heard_ms", 0.25f}, {"gauge_up_heard_ms", 1.0f}, {"pause_silent_ms", -1.0f}};
    std::this_thread::sleep_for(std::chrono::milliseconds(kChordAtMs));
    for (auto& step : steps) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        step.atMs = positionMs();
        if (step.gain >= 0) device->player().setOutputGain(step.gain);
        else send(*device, "pause midifile ");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(recorder, SIGTERM);
    ::waitpid(recorder, nullptr, 0);
    const std::string bytes = slurp(raw);
    std::remove(raw.c_str());
    const auto* pcm = reinterpret_cast<const std::int16_t*>(bytes.data());
    const long frames = long(bytes.size() / 4);
    const double perMs = 44.1;
    auto rms = [&](double from, double to) {
        double sum = 0;
        long n = 0;
        for (long i = std::max(0L, long(from)); i < std::min(frames, long(to)); ++i, ++n)
            sum += double(pcm[2 * i]) * pcm[2 * i] + double(pcm[2 * i + 1]) * pcm[2 * i + 1];
        return n ? std::sqrt(sum / double(2 * n)) : 0.0;
    };
    long onset = 0;
    while (onset < frames && std::abs(int(pcm[2 * onset])) <= 1 && std::abs(int(pcm[2 * onset + 1])) <= 1) ++onset;
    if (onset == frames) return 3;
    const double block = 5 * perMs;
    for (const auto& step : steps) {
        const double at = double(onset) + (step.atMs - kChordAtMs) * perMs;
        const double before = rms(at - 400 * perMs, at - 100 * perMs);
        double when = -1;
        if (step.gain < 0) {
            for (long i = std::min(frames, long(at + 450 * perMs)) - 1; i >= long(at - 100 * perMs) && when < 0; --i)
                if (i >= 0 && (std::abs(int(pcm[2 * i])) > 1 || std::abs(int(pcm[2 * i + 1])) > 1)) when = double(i);
        } else {
            for (double f = at - 100 * perMs; f < at + 1000 * perMs && when < 0; f += block) {
                const double level = rms(f, f + block);
                if (step.gain < 1.0f ? level < before / 2 : level > 2 * before) when = f;
            }
        }
        if (before <= 50 || when < 0) return 3;
        std::printf("%s=%.1f\n", step.key, (when - at) / perMs);
    }
    return 0;
}

int idle(const std::string& mid, double seconds) {
    auto device = rux::platform::linux_::makeSequencerDevice(benchOptions());
    if (send(*device, openCommand(mid)) != 0) return 2;
    double cpu0 = cpuSeconds(), daemon0 = daemonCpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double stopped = cpuSeconds() - cpu0, stoppedDaemon = daemonCpuSeconds() - daemon0;
    send(*device, "play midifile");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    send(*device, "pause midifile ");
    cpu0 = cpuSeconds();
    daemon0 = daemonCpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double paused = cpuSeconds() - cpu0, pausedDaemon = daemonCpuSeconds() - daemon0;
    std::printf("stopped_cpu_s=%.4f\nstopped_daemon_cpu_s=%.4f\npaused_cpu_s=%.4f\npaused_daemon_cpu_s=%.4f\nwall_s=%.1f\n", stopped,
                stoppedDaemon, paused, pausedDaemon, seconds);
    return 0;
}

int floorCpu(const std::string& mid, double seconds) {
    auto device = rux::platform::linux_::makeOfflineSequencer(benchOptions());
    if (send(*device, openCommand(mid)) != 0) return 2;
    send(*device, "play midifile");
    std::vector<float> l(1024), r(1024);
    const double cpu0 = cpuSeconds();
    std::size_t frames = 0;
    while (frames < std::size_t(seconds * device->sampleRate())) {
        const std::size_t n = device->render(l.data(), r.data(), l.size());
        if (n == 0) break;
        frames += n;
    }
    std::printf("cpu_s=%.3f\nrendered_s=%.1f\n", cpuSeconds() - cpu0, double(frames) / device->sampleRate());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 2 && a[0] == "make-hits") return makeHits(a[1]);
    if (a.size() == 3 && a[0] == "make-big") return makeBig(a[1], std::stoul(a[2]));
    if (a.size() == 3 && a[0] == "make-resets") return makeResets(a[1], std::stol(a[2]));
    if (a.size() == 5 && a[0] == "make-song") return makeSong(a[1], a[2], std::stod(a[3]), std::stod(a[4]));
    if (a.size() == 3 && a[0] == "onsets") return onsets(a[1], a[2]);
    if (a.size() == 2 && a[0] == "open") return openAndSeek(a[1]);
    if (a.size() == 2 && a[0] == "memory") return memory(a[1]);
    if (a.size() == 4 && a[0] == "read") return readOnly(a[1], std::stoi(a[2]), std::stod(a[3]));
    if (a.size() == 2 && a[0] == "read-memory") return readMemory(a[1]);
    if (a.size() >= 3 && a[0] == "play")
        return play(a[1], std::stod(a[2]), a.size() > 3 && !a[3].empty() ? std::stoi(a[3]) : 0, a.size() > 4 ? a[4] : std::string(),
                    a.size() > 5 ? std::stod(a[5]) : 0);
    if (a.size() == 2 && a[0] == "startup") return startup(a[1]);
    if (a.size() == 2 && a[0] == "latency") return latency(a[1]);
    if (a.size() == 3 && a[0] == "make-chord") return makeChord(a[1], std::stod(a[2]));
    if (a.size() == 3 && a[0] == "heard") return heard(a[1], a[2]);
    if (a.size() == 3 && a[0] == "idle") return idle(a[1], std::stod(a[2]));
    if (a.size() == 3 && a[0] == "floor") return floorCpu(a[1], std::stod(a[2]));
    std::fprintf(stderr, "usage: see the comment at the top of engine_bench.cpp\n");
    return 1;
}
