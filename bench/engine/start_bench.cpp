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
#include "support/recorder.h"


#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

using rux::tests::Recorder;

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
            const double first = recorder.firstSound(0, 100);
            const double at = first >= 0 ? recorder.secondsAt(first) : -1;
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
