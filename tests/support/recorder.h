#pragma once
// A recording of a PulseAudio source (a sink's monitor) made with parec,
// 16-bit stereo at 44.1 kHz, that keeps when each chunk arrived so that a
// wall-clock time can be turned into a frame of the recording and back.
// The tests that hear the null sink and the start benchmark share it
// (link rux::test_recorder).

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace rux::tests {

class Recorder {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kRate = 44100;

    // Starts parec on `source`, asking the server for `latencyMs` of latency
    // (a short one keeps an idle null sink rendering in short blocks).
    explicit Recorder(const std::string& source, int latencyMs = 5);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Ends the recording: what came in so far stays readable.
    void stop();

    bool started() const { return pid_ > 0; }
    // Whether parec still runs (it ends with the sound server it records).
    bool running();
    // Frames recorded so far.
    std::size_t frames();
    // The frame captured at wall-clock time t: the chunk that came in with the
    // least delay fixes the clock of the recording.
    double frameAt(Clock::time_point t);
    // The wall-clock time, in seconds of the steady clock, at which `frame`
    // was captured (the same clock as frameAt).
    double secondsAt(double frame);
    // Largest absolute sample and RMS between two wall-clock times.
    std::pair<int, double> level(Clock::time_point from, Clock::time_point to);
    // The first frame at or after `from` where either channel exceeds
    // `threshold`; -1 when there is none.
    double firstSound(double from, int threshold = 1);
    // The largest change from one sample to the next in frames [from, to).
    int largestStep(double from, double to);
    // The last frame in [from, to) where either channel is not 0; -1 when none.
    double lastSound(double from, double to);
    // The largest absolute sample in frames [from, to).
    double peakFrames(double from, double to);
    // RMS of frames [from, to).
    double rmsFrames(double from, double to);
    // The longest run of frames in [from, to) where both channels stay
    // within `threshold`, in frames.
    double longestQuiet(double from, double to, int threshold);
    // The left and right RMS of each block of `block` frames in [from, to).
    std::vector<std::pair<double, double>> channelBlocks(double from, double to, double block);
    // Frames in [from, to) that lie in runs of at least `run` frames of
    // exact silence: where the sound path stalled (an underrun on a loaded
    // machine) while the song itself holds no such pause.
    double stalledFrames(double from, double to, std::size_t run = 64);

private:
    void read();
    double originLocked() const;

    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::int16_t> samples_;
    std::vector<std::pair<double, std::size_t>> arrivals_;
};

}  // namespace rux::tests
