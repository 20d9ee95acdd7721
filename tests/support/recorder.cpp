/*
 * Runs parec as a child process, collects its raw sound through a pipe and measures what was
 * recorded. The constructor starts the child and a reader thread, which appends interleaved left
 * and right samples and notes when each chunk came in, until the pipe ends. The measuring methods
 * take the same mutex as the reader, so they also work during a recording and see what has arrived
 * by then. Ranges are cut to the frames that exist.
 */
#include "support/recorder.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// POSIX leaves this declaration to the program. Passing it on gives parec the test's own
// environment, such as PULSE_SERVER.
extern char** environ;

namespace rux::tests {

namespace {

double seconds(Recorder::Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

}  // namespace

// If the pipe or the spawn fails, started() is false and the recording stays empty.
Recorder::Recorder(const std::string& source, int latencyMs) {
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
    // After a failed spawn the value of pid_ is unspecified, so it is set back to -1 and stop()
    // has nothing to signal.
    if (posix_spawnp(&pid_, "parec", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    // The child holds its own copy of the write end. The parent must close the other one, or the
    // reader would never meet the end of the pipe once parec exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    fd_ = fds[0];
    reader_ = std::thread([this] { read(); });
}

Recorder::~Recorder() { stop(); }

// A second call finds nothing left to do, so the destructor may follow an explicit stop().
void Recorder::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Joined before fd_ is closed, because the reader still reads from it until parec's end closes
    // the pipe.
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Recorder::running() {
    if (pid_ <= 0) return false;
    // With WNOHANG, 0 means the child has not changed state, so it still runs.
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;  // reaped: its pid is no longer ours to signal
    return false;
}

void Recorder::read() {
    std::vector<std::int16_t> chunk(512);
    for (;;) {
        // Blocks without holding the mutex, so that queries need not wait for sound to arrive.
        const ssize_t got = ::read(fd_, chunk.data(), chunk.size() * 2);
        if (got <= 0) return;
        // Taken before the lock, so that waiting for a query does not count as delay of the chunk.
        const auto now = seconds(Clock::now());
        std::lock_guard lock(mutex_);
        samples_.insert(samples_.end(), chunk.begin(), chunk.begin() + got / 2);
        arrivals_.emplace_back(now, samples_.size() / 2);
    }
}

std::size_t Recorder::frames() {
    std::lock_guard lock(mutex_);
    return samples_.size() / 2;
}

// Estimates when frame 0 was captured; the caller holds mutex_. Delay only makes an estimate
// later, so the earliest wins: frame 44100 arriving at 11.020 s gives 10.020, frame 88200 at
// 12.005 s gives 10.005, which is kept.
double Recorder::originLocked() const {
    double origin = 1e300;
    for (const auto& [when, end] : arrivals_) origin = std::min(origin, when - double(end) / kRate);
    return origin;
}

double Recorder::frameAt(Clock::time_point t) {
    std::lock_guard lock(mutex_);
    return (seconds(t) - originLocked()) * kRate;
}

double Recorder::secondsAt(double frame) {
    std::lock_guard lock(mutex_);
    return originLocked() + frame / kRate;
}

std::pair<int, double> Recorder::level(Clock::time_point from, Clock::time_point to) {
    // frameAt locks the mutex itself and the mutex is not recursive, so both calls come before the
    // lock.
    const double a = std::max(0.0, frameAt(from)), b = frameAt(to);
    std::lock_guard lock(mutex_);
    int peak = 0;
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = std::size_t(a) * 2; i < std::min(samples_.size(), std::size_t(std::max(0.0, b)) * 2); ++i, ++n) {
        peak = std::max(peak, std::abs(int(samples_[i])));
        sum += double(samples_[i]) * samples_[i];
    }
    return {peak, n ? std::sqrt(sum / double(n)) : 0};
}

double Recorder::firstSound(double from, int threshold) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = std::size_t(std::max(0.0, from)); i < samples_.size() / 2; ++i)
        if (std::abs(int(samples_[2 * i])) > threshold || std::abs(int(samples_[2 * i + 1])) > threshold) return double(i);
    return -1;
}

int Recorder::largestStep(double from, double to) {
    std::lock_guard lock(mutex_);
    int step = 0;
    const std::size_t end = std::min(samples_.size() / 2, std::size_t(std::max(0.0, to)));
    // Starts at frame 1 at the earliest, since each frame is compared with the one before it,
    // channel by channel.
    for (std::size_t i = std::size_t(std::max(1.0, from)); i < end; ++i)
        for (int c = 0; c < 2; ++c) step = std::max(step, std::abs(int(samples_[2 * i + c]) - int(samples_[2 * (i - 1) + c])));
    return step;
}

double Recorder::lastSound(double from, double to) {
    std::lock_guard lock(mutex_);
    double last = -1;
    const std::size_t end = std::min(samples_.size() / 2, std::size_t(std::max(0.0, to)));
    for (std::size_t i = std::size_t(std::max(0.0, from)); i < end; ++i)
        if (samples_[2 * i] != 0 || samples_[2 * i + 1] != 0) last = double(i);
    return last;
}

double Recorder::peakFrames(double from, double to) {
    std::lock_guard lock(mutex_);
    int peak = 0;
    const std::size_t end = std::min(samples_.size() / 2, std::size_t(std::max(0.0, to)));
    for (std::size_t i = std::size_t(std::max(0.0, from)); i < end; ++i)
        peak = std::max({peak, std::abs(int(samples_[2 * i])), std::abs(int(samples_[2 * i + 1]))});
    return peak;
}

double Recorder::rmsFrames(double from, double to) {
    std::lock_guard lock(mutex_);
    double sum = 0;
    std::size_t n = 0;
    const std::size_t end = std::min(samples_.size() / 2, std::size_t(std::max(0.0, to)));
    for (std::size_t i = std::size_t(std::max(0.0, from)); i < end; ++i, ++n)
        sum += double(samples_[2 * i]) * samples_[2 * i] + double(samples_[2 * i + 1]) * samples_[2 * i + 1];
    return n ? std::sqrt(sum / double(2 * n)) : 0;
}

double Recorder::longestQuiet(double from, double to, int threshold) {
    std::lock_guard lock(mutex_);
    std::size_t run = 0, longest = 0;
    const std::size_t end = std::min(samples_.size() / 2, std::size_t(std::max(0.0, to)));
    for (std::size_t i = std::size_t(std::max(0.0, from)); i < end; ++i) {
        const bool quiet = std::abs(int(samples_[2 * i])) <= threshold && std::abs(int(samples_[2 * i + 1])) <= threshold;
        run = quiet ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return double(longest);
}

std::vector<std::pair<double, double>> Recorder::channelBlocks(double from, double to, double block) {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<double, double>> out;
    const std::size_t end = std::min(samples_.size() / 2, std::size_t(std::max(0.0, to)));
    const std::size_t n = std::size_t(block);
    // A last block that does not fit is dropped: 1000 frames in blocks of 441 give two. The block
    // must be at least 1 frame, as it is also the step.
    for (std::size_t b = std::size_t(std::max(0.0, from)); b + n <= end; b += n) {
        double l = 0, r = 0;
        for (std::size_t i = b; i < b + n; ++i) {
            l += double(samples_[2 * i]) * samples_[2 * i];
            r += double(samples_[2 * i + 1]) * samples_[2 * i + 1];
        }
        out.emplace_back(std::sqrt(l / double(n)), std::sqrt(r / double(n)));
    }
    return out;
}

double Recorder::stalledFrames(double from, double to, std::size_t run) {
    std::lock_guard lock(mutex_);
    const std::size_t end = std::min(samples_.size() / 2, std::size_t(std::max(0.0, to)));
    std::size_t stalled = 0, zeros = 0;
    for (std::size_t i = std::size_t(std::max(0.0, from)); i < end; ++i) {
        if (samples_[2 * i] == 0 && samples_[2 * i + 1] == 0) {
            ++zeros;
            continue;
        }
        if (zeros >= run) stalled += zeros;
        zeros = 0;
    }
    // A run that reaches the end of the range has no sounding frame after it to close it, so it is
    // counted here.
    if (zeros >= run) stalled += zeros;
    return double(stalled);
}

}  // namespace rux::tests
