// How soon a new PulseAudio stream of the player is heard, and how soon its
// clock (what the player shows as the position) moves, over many starts,
// each on a null sink loaded fresh for it:
//
//   start_bench [RUNS [RECORDER_MS [RENDER_MS]]]   default 50 starts, the
//       monitor recorded with a latency of 5 ms, each render taking 0 ms more
//
// For each start: the time from the stream's open to its first sound on the
// sink's monitor (the recording's own clock, fixed by the chunk that came in
// with the least delay; a sink that renders ahead makes it a few ms early),
// and to the first moment heardFrames() is above 0.
// Prints one line a start, then the median, the 90th percentile and the
// worst of each, and the output's latency beside them. Needs a sound server
// (PULSE_SERVER) that loads module-null-sink: PulseAudio or PipeWire's.

#include "linux/pulse_output.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;

double seconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// parec on a source, each chunk's arrival kept.
class Recorder {
public:
    Recorder(const std::string& source, int latencyMs) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string device = "--device=" + source;
        const std::string latency = "--latency-msec=" + std::to_string(latencyMs);
        const char* argv[] = {"parec", device.c_str(), "--format=s16le", "--rate=44100", "--channels=2",
                              latency.c_str(), "--raw", nullptr};
        if (posix_spawnp(&pid_, "parec", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        fd_ = fds[0];
        reader_ = std::thread([this] {
            std::vector<std::int16_t> chunk(512);
            for (;;) {
                const ssize_t got = ::read(fd_, chunk.data(), chunk.size() * 2);
                if (got <= 0) return;
                const double now = seconds(Clock::now());
                std::lock_guard lock(mutex_);
                samples_.insert(samples_.end(), chunk.begin(), chunk.begin() + got / 2);
                arrivals_.emplace_back(now, samples_.size() / 2);
            }
        });
    }
    ~Recorder() {
        if (pid_ > 0) ::kill(pid_, SIGTERM), ::waitpid(pid_, nullptr, 0);
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    std::size_t frames() {
        std::lock_guard lock(mutex_);
        return samples_.size() / 2;
    }
    // The wall-clock time of the first frame louder than `threshold`; -1 when none.
    double firstSoundAt(int threshold = 100) {
        std::lock_guard lock(mutex_);
        double origin = 1e300;
        for (const auto& [when, end] : arrivals_) origin = std::min(origin, when - double(end) / kRate);
        for (std::size_t i = 0; i < samples_.size(); ++i)
            if (std::abs(int(samples_[i])) > threshold) return origin + double(i / 2) / kRate;
        return -1;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::int16_t> samples_;
    std::vector<std::pair<double, std::size_t>> arrivals_;
};

int renderMs = 0;

int tone(void* data, float* left, float* right, int frames) {
    if (renderMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(renderMs));
    auto* phase = static_cast<long*>(data);
    for (int i = 0; i < frames; ++i, ++*phase) left[i] = right[i] = 0.3f * float(std::sin(2 * M_PI * 440.0 * double(*phase) / kRate));
    return frames;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 50;
    const int recorderMs = argc > 2 ? std::atoi(argv[2]) : 5;
    renderMs = argc > 3 ? std::atoi(argv[3]) : 0;
    rux::platform::linux_::PulseOutput output(kRate, 44100);
    std::vector<double> sound, clock;
    int silent = 0, stuck = 0;
    for (int k = 0; k < runs; ++k) {
        const std::string sink = "rux_start_bench_" + std::to_string(k);
        const std::string module = run("pactl load-module module-null-sink sink_name=" + sink + " rate=44100 channels=2");
        if (module.empty()) {
            std::fprintf(stderr, "start_bench: the server loads no null sink\n");
            return 1;
        }
        run("pactl set-default-sink " + sink);
        bool heard = false, moved = false;
        double toSound = 0, toClock = 0;
        {
            Recorder recorder(sink + ".monitor", recorderMs);
            for (int i = 0; i < 200 && recorder.frames() < kRate / 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            long phase = 0;
            std::vector<std::string> skipped;
            const auto opened = Clock::now();
            auto stream = output.open(&tone, &phase, skipped);
            if (!stream) {
                std::fprintf(stderr, "start_bench: no stream: %s\n", skipped.empty() ? "" : skipped.back().c_str());
                return 1;
            }
            stream->setVolume(1.0f);
            const auto end = opened + std::chrono::seconds(3);
            while (Clock::now() < end) {
                if (!moved && stream->heardFrames() > 0) {
                    moved = true;
                    toClock = (seconds(Clock::now()) - seconds(opened)) * 1000;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            stream.reset();
            const double at = recorder.firstSoundAt();
            if (at > 0) heard = true, toSound = (at - seconds(opened)) * 1000;
        }
        run("pactl unload-module " + module);
        std::printf("start %2d: first sound %7.1f ms, clock moving %7.1f ms\n", k + 1, toSound, toClock);
        std::fflush(stdout);
        if (!heard) ++silent; else sound.push_back(toSound);
        if (!moved) ++stuck; else clock.push_back(toClock);
    }
    std::printf("starts=%d silent=%d clock_never_moved=%d\n", runs, silent, stuck);
    std::printf("first_sound_ms median=%.1f p90=%.1f worst=%.1f\n", percentile(sound, 0.5), percentile(sound, 0.9),
                percentile(sound, 1.0));
    std::printf("clock_moving_ms median=%.1f p90=%.1f worst=%.1f\n", percentile(clock, 0.5), percentile(clock, 0.9),
                percentile(clock, 1.0));
    std::printf("output_latency_ms=%d\n", output.latencyFrames() * 1000 / kRate);
    return 0;
}
