// The real device playing into a PulseAudio null sink, heard through the
// sink's monitor: sound while playing, silence soon after a pause and a
// stop, and a position that follows the wall clock.
//
// Needs the private desktop of scripts/test.sh (RUX_E2E, RUX_SINK, PULSE_SERVER).

#include "platform/linux/sequencer_device.h"
#include "sequencer/scheduler.h"
#include "sequencer/render_helpers.h"
#include "sequencer/smf_builder.h"
#include "sequencer/sound_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

extern char** environ;

namespace {

using rux::tests::sinkInputs;

using namespace rux::platform;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
constexpr int kRate = 44100;

double seconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// Records a PulseAudio source with parec; keeps when each chunk arrived, so
// that a wall-clock time can be turned into a frame of the recording.
class Recorder {
public:
    explicit Recorder(const std::string& source) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string device = "--device=" + source;
        const char* argv[] = {"parec", device.c_str(), "--format=s16le", "--rate=44100", "--channels=2",
                              "--latency-msec=5", "--raw", nullptr};
        if (posix_spawnp(&pid_, "parec", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        fd_ = fds[0];
        reader_ = std::thread([this] { read(); });
    }
    ~Recorder() { stop(); }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    bool started() const { return pid_ > 0; }
    // Frames recorded so far.
    std::size_t frames() {
        std::lock_guard lock(mutex_);
        return samples_.size() / 2;
    }
    // The frame captured at wall-clock time t: the chunk that came in with the
    // least delay fixes the clock of the recording.
    double frameAt(Clock::time_point t) {
        std::lock_guard lock(mutex_);
        double origin = 1e300;
        for (const auto& [when, end] : arrivals_) origin = std::min(origin, when - double(end) / kRate);
        return (seconds(t) - origin) * kRate;
    }
    // Largest absolute sample and RMS between two wall-clock times.
    std::pair<int, double> level(Clock::time_point from, Clock::time_point to) {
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

    // Milliseconds from wall-clock time `from` to the last sound before `to`.
    double soundsFor(Clock::time_point from, Clock::time_point to) {
        const double a = std::max(0.0, frameAt(from)), b = frameAt(to);
        std::lock_guard lock(mutex_);
        std::size_t last = std::size_t(a);
        for (std::size_t i = std::size_t(a); i < std::min(samples_.size() / 2, std::size_t(std::max(0.0, b))); ++i)
            if (std::abs(int(samples_[2 * i])) > 1 || std::abs(int(samples_[2 * i + 1])) > 1) last = i;
        return (double(last) - a) * 1000.0 / kRate;
    }

private:
    void read() {
        std::vector<std::int16_t> chunk(512);
        for (;;) {
            const ssize_t got = ::read(fd_, chunk.data(), chunk.size() * 2);
            if (got <= 0) return;
            const auto now = seconds(Clock::now());
            std::lock_guard lock(mutex_);
            samples_.insert(samples_.end(), chunk.begin(), chunk.begin() + got / 2);
            arrivals_.emplace_back(now, samples_.size() / 2);
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::int16_t> samples_;
    std::vector<std::pair<double, std::size_t>> arrivals_;
};

// Organ notes of 250 ms, back to back, for 20 s.
std::string organLine() {
    rux::tests::TrackBuilder t;
    t.tempo(0, 500000).event(0, {0xC0, 19});
    for (int i = 0; i < 80; ++i) t.event(0, {0x90, std::uint8_t(60 + i % 12), 100}).event(240, {0x80, std::uint8_t(60 + i % 12), 0});
    t.end();
    return rux::tests::smfFile(0, 480, {t});
}

// Waits up to `limit` for the device's stream to close; true when it did.
bool streamsCloseWithin(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (sinkInputs() != 0)
        if (Clock::now() > end) return false;
    return true;
}

long position(Sequencer& device) { return std::atol(rux::tests::status(device, "position").c_str()); }

// Polls the position while the clock runs for `span`, checking it against
// the time since `since` plus `base`.
void followClock(Sequencer& device, Clock::time_point since, long base, std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        const auto t = Clock::now();
        const long pos = position(device);
        const double expected = base + std::chrono::duration<double, std::milli>(t - since).count();
        EXPECT_NEAR(double(pos), expected, 50.0) << "position against the wall clock";
    }
}

TEST(SequencerNullSink, SoundWhilePlayingSilenceAfterPauseAndStopAndFollowTheClock) {
    const char* e2e = std::getenv("RUX_E2E");
    const char* sink = std::getenv("RUX_SINK");
    if (!e2e || !sink) GTEST_SKIP() << "needs the private desktop (RUX_E2E, RUX_SINK)";
    const fs::path file = fs::temp_directory_path() / ("rux-organ-" + std::to_string(::getpid()) + ".mid");
    rux::tests::writeFile(file, organLine());

    auto device = rux::platform::linux::makeSequencerDevice({.soundFont = rux::tests::kTestFont});
    ASSERT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), mci::kOk);
    ASSERT_EQ(rux::tests::send(*device, "set midifile time format ms"), mci::kOk);

    Recorder recorder(std::string(sink) + ".monitor");
    ASSERT_TRUE(recorder.started());
    for (int i = 0; i < 100 && recorder.frames() < kRate / 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(recorder.frames(), 0u) << "the monitor records";
    const auto quiet = Clock::now();

    using std::chrono::milliseconds;
    const auto play = Clock::now();
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    followClock(*device, play, 0, milliseconds(1500));
    const auto pause = Clock::now();
    ASSERT_EQ(rux::tests::send(*device, "pause midifile "), mci::kOk);
    const long paused = position(*device);
    EXPECT_TRUE(streamsCloseWithin(milliseconds(100))) << "a paused device keeps no stream open";
    const double pausedAt = std::chrono::duration<double, std::milli>(pause - play).count();
    EXPECT_NEAR(double(paused), pausedAt, 50.0);
    std::this_thread::sleep_for(milliseconds(700));
    EXPECT_EQ(position(*device), paused) << "a pause holds the position";
    const auto resume = Clock::now();
    ASSERT_EQ(rux::tests::send(*device, "resume midifile "), mci::kOk);
    followClock(*device, resume, paused, milliseconds(1200));
    const auto stop = Clock::now();
    ASSERT_EQ(rux::tests::send(*device, "stop midifile "), mci::kOk);
    EXPECT_TRUE(streamsCloseWithin(milliseconds(100))) << "a stopped device keeps no stream open";
    std::this_thread::sleep_for(milliseconds(700));
    const auto end = Clock::now();
    recorder.stop();
    fs::remove(file);

    EXPECT_LE(recorder.level(quiet, play).first, 1) << "silence before play";
    EXPECT_GT(recorder.level(play + milliseconds(300), pause - milliseconds(50)).second, 200) << "sound while playing";
    EXPECT_LE(recorder.level(pause + milliseconds(100), resume).first, 1) << "silence 100 ms after the pause";
    const double afterPause = recorder.soundsFor(pause, resume), afterStop = recorder.soundsFor(stop, end);
    std::printf("sound went on %.1f ms after the pause and %.1f ms after the stop\n", afterPause, afterStop);
    EXPECT_LE(afterPause, 100.0);
    EXPECT_LE(afterStop, 100.0);
    EXPECT_GT(recorder.level(resume + milliseconds(300), stop - milliseconds(50)).second, 200) << "sound after resume";
    EXPECT_LE(recorder.level(stop + milliseconds(100), end - milliseconds(50)).first, 1) << "silence 100 ms after the stop";
}

TEST(SequencerNullSink, EndTheSongStoppedAtItsLengthAndCloseTheStream) {
    if (!std::getenv("RUX_E2E") || !std::getenv("RUX_SINK")) GTEST_SKIP() << "needs the private desktop (RUX_E2E, RUX_SINK)";
    rux::tests::TrackBuilder t;
    t.tempo(0, 500000).event(0, {0xC0, 0}).event(0, {0x90, 72, 100}).event(480, {0x80, 72, 0}).end();
    const fs::path file = fs::temp_directory_path() / ("rux-short-" + std::to_string(::getpid()) + ".mid");
    rux::tests::writeFile(file, rux::tests::smfFile(0, 480, {t}));
    auto device = rux::platform::linux::makeSequencerDevice({.soundFont = rux::tests::kTestFont});
    ASSERT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), mci::kOk);
    fs::remove(file);
    // An idle null sink renders in long blocks and lets a new stream wait for
    // the next one; a recorder asking for a short latency keeps it prompt.
    Recorder recorder(std::string(std::getenv("RUX_SINK")) + ".monitor");
    for (int i = 0; i < 100 && recorder.frames() < kRate / 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    EXPECT_EQ(rux::tests::status(*device, "mode"), "playing");
    EXPECT_EQ(sinkInputs(), 1) << "one stream plays";
    const auto start = Clock::now();
    while (rux::tests::status(*device, "mode") == "playing" && Clock::now() - start < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double ended = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    EXPECT_NEAR(ended, 500.0, 80.0) << "the song of 500 ms ends on time";
    EXPECT_EQ(rux::tests::status(*device, "mode"), "stopped");
    EXPECT_EQ(rux::tests::status(*device, "position"), "500");
    // The release rings out, then the stream closes by itself.
    const auto limit = Clock::now() + std::chrono::milliseconds(int(1000 * rux::sequencer::Scheduler::kReleaseSeconds) + 500);
    while (sinkInputs() > 0 && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sinkInputs(), 0) << "no stream renders silence after the end";
    EXPECT_EQ(rux::tests::status(*device, "position"), "500");
}

}  // namespace
