// The real device playing into a PulseAudio null sink, heard through the
// sink's monitor: sound while playing, silence soon after a pause and a
// stop, a position and an end that follow what the sink received (the
// recording's own sample clock, not the wall clock, so that a busy machine
// does not fail them), no click at a song change, and a song that goes on
// after the sound server was killed and started again.
//
// Needs the private desktop of scripts/test.sh (RUX_E2E, RUX_SINK,
// PULSE_SERVER, RUX_DESKTOP_DIR).

#include "linux/sequencer_device.h"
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
#include <fstream>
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

    // The first frame at or after `from` where either channel exceeds
    // `threshold`; -1 when there is none.
    double firstSound(double from, int threshold = 1) {
        std::lock_guard lock(mutex_);
        for (std::size_t i = std::size_t(std::max(0.0, from)); i < samples_.size() / 2; ++i)
            if (std::abs(int(samples_[2 * i])) > threshold || std::abs(int(samples_[2 * i + 1])) > threshold) return double(i);
        return -1;
    }
    // The largest change from one sample to the next in frames [from, to).
    int largestStep(double from, double to) {
        std::lock_guard lock(mutex_);
        int step = 0;
        const std::size_t end = std::min(samples_.size() / 2, std::size_t(std::max(0.0, to)));
        for (std::size_t i = std::size_t(std::max(1.0, from)); i < end; ++i)
            for (int c = 0; c < 2; ++c) step = std::max(step, std::abs(int(samples_[2 * i + c]) - int(samples_[2 * (i - 1) + c])));
        return step;
    }
    // The last frame in [from, to) where either channel is not 0; -1 when none.
    double lastSound(double from, double to) {
        std::lock_guard lock(mutex_);
        double last = -1;
        const std::size_t end = std::min(samples_.size() / 2, std::size_t(std::max(0.0, to)));
        for (std::size_t i = std::size_t(std::max(0.0, from)); i < end; ++i)
            if (samples_[2 * i] != 0 || samples_[2 * i + 1] != 0) last = double(i);
        return last;
    }
    // The largest absolute sample in frames [from, to).
    double peakFrames(double from, double to) {
        std::lock_guard lock(mutex_);
        int peak = 0;
        const std::size_t end = std::min(samples_.size() / 2, std::size_t(std::max(0.0, to)));
        for (std::size_t i = std::size_t(std::max(0.0, from)); i < end; ++i)
            peak = std::max({peak, std::abs(int(samples_[2 * i])), std::abs(int(samples_[2 * i + 1]))});
        return peak;
    }
    // RMS of frames [from, to).
    double rmsFrames(double from, double to) {
        std::lock_guard lock(mutex_);
        double sum = 0;
        std::size_t n = 0;
        const std::size_t end = std::min(samples_.size() / 2, std::size_t(std::max(0.0, to)));
        for (std::size_t i = std::size_t(std::max(0.0, from)); i < end; ++i, ++n)
            sum += double(samples_[2 * i]) * samples_[2 * i] + double(samples_[2 * i + 1]) * samples_[2 * i + 1];
        return n ? std::sqrt(sum / double(2 * n)) : 0;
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

// The position the device answered at a moment of the wall clock.
struct Poll {
    Clock::time_point at;
    long position;
};

// Polls the position for `span`.
std::vector<Poll> pollPosition(Sequencer& device, std::chrono::milliseconds span) {
    std::vector<Poll> polls;
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        polls.push_back({Clock::now(), position(device)});
    }
    return polls;
}

bool haveDesktop() { return std::getenv("RUX_E2E") && std::getenv("RUX_SINK"); }

// Starts a recorder on the sink's monitor and waits until it records.
std::unique_ptr<Recorder> record() {
    auto recorder = std::make_unique<Recorder>(std::string(std::getenv("RUX_SINK")) + ".monitor");
    for (int i = 0; i < 100 && recorder->frames() < kRate / 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return recorder;
}

constexpr double kFramesPerMs = kRate / 1000.0;

TEST(SequencerNullSink, SoundWhilePlayingSilenceAfterPauseAndStopAndFollowTheSink) {
    if (!haveDesktop()) GTEST_SKIP() << "needs the private desktop (RUX_E2E, RUX_SINK)";
    const fs::path file = fs::temp_directory_path() / ("rux-organ-" + std::to_string(::getpid()) + ".mid");
    rux::tests::writeFile(file, organLine());

    auto device = rux::platform::linux_::makeSequencerDevice({.soundFont = rux::tests::kTestFont});
    ASSERT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), mci::kOk);
    ASSERT_EQ(rux::tests::send(*device, "set midifile time format ms"), mci::kOk);

    auto recorder = record();
    ASSERT_TRUE(recorder->started());
    ASSERT_GT(recorder->frames(), 0u) << "the monitor records";
    const auto quiet = Clock::now();

    using std::chrono::milliseconds;
    const auto play = Clock::now();
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    const auto playing = pollPosition(*device, milliseconds(1500));
    const auto pause = Clock::now();
    ASSERT_EQ(rux::tests::send(*device, "pause midifile "), mci::kOk);
    const long paused = position(*device);
    EXPECT_TRUE(streamsCloseWithin(milliseconds(100))) << "a paused device keeps no stream open";
    std::this_thread::sleep_for(milliseconds(700));
    EXPECT_EQ(position(*device), paused) << "a pause holds the position";
    const auto resume = Clock::now();
    ASSERT_EQ(rux::tests::send(*device, "resume midifile "), mci::kOk);
    const auto resumed = pollPosition(*device, milliseconds(1200));
    const auto stop = Clock::now();
    ASSERT_EQ(rux::tests::send(*device, "stop midifile "), mci::kOk);
    EXPECT_TRUE(streamsCloseWithin(milliseconds(100))) << "a stopped device keeps no stream open";
    std::this_thread::sleep_for(milliseconds(700));
    const auto end = Clock::now();
    recorder->stop();
    fs::remove(file);

    EXPECT_LE(recorder->level(quiet, play).first, 1) << "silence before play";
    EXPECT_GT(recorder->level(play + milliseconds(300), pause - milliseconds(50)).second, 200) << "sound while playing";
    EXPECT_LE(recorder->level(pause + milliseconds(100), resume).first, 1) << "silence 100 ms after the pause";
    const double afterPause = recorder->soundsFor(pause, resume), afterStop = recorder->soundsFor(stop, end);
    std::printf("sound went on %.1f ms after the pause and %.1f ms after the stop\n", afterPause, afterStop);
    EXPECT_LE(afterPause, 100.0);
    EXPECT_LE(afterStop, 100.0);
    EXPECT_GT(recorder->level(resume + milliseconds(300), stop - milliseconds(50)).second, 200) << "sound after resume";
    EXPECT_LE(recorder->level(stop + milliseconds(100), end - milliseconds(50)).first, 1) << "silence 100 ms after the stop";

    // The song's time 0 is the first sound in the recording; from there the
    // position must be the recording's frames, whatever the wall clock did.
    const double onset = recorder->firstSound(recorder->frameAt(quiet));
    ASSERT_GE(onset, 0) << "the song sounded";
    double worst = 0;
    for (const auto& p : playing) {
        const double heard = (recorder->frameAt(p.at) - onset) / kFramesPerMs;
        worst = std::max(worst, std::fabs(p.position - std::max(0.0, heard)));
        EXPECT_NEAR(double(p.position), std::max(0.0, heard), 30.0) << "position against the recording while playing";
    }
    EXPECT_NEAR(double(paused), (recorder->frameAt(pause) - onset) / kFramesPerMs, 30.0) << "the paused position was heard";
    // After the resume the next sound is the first note after the pause
    // (notes are not chased): notes start every 250 ms. The position reads
    // whole milliseconds cut down, so a pause that reads 1500 lies in
    // [1500, 1501) and has passed the note at 1500 unless it fell on that
    // very sample (one chance in 44): that note is not played again.
    const double nextNote = std::floor(double(paused) / 250.0) * 250.0 + 250.0;
    const double again = recorder->firstSound(recorder->frameAt(resume));
    ASSERT_GE(again, 0);
    for (const auto& p : resumed) {
        const double heard = nextNote + (recorder->frameAt(p.at) - again) / kFramesPerMs;
        if (heard < nextNote) {
            EXPECT_GE(p.position, paused);
            EXPECT_LE(double(p.position), nextNote + 30.0) << "no position runs ahead of the first note heard";
        } else {
            worst = std::max(worst, std::fabs(p.position - heard));
            EXPECT_NEAR(double(p.position), heard, 30.0) << "position against the recording after the resume";
        }
    }
    std::printf("position against the recording: worst %.1f ms over %zu polls\n", worst, playing.size() + resumed.size());
}

// Plays `song` to its end and says, by the recording, where the end was
// heard; then starts `next` at once, as the player does at a song change.
struct SongChange {
    double onset = -1;         // frame of the first sound of the song
    double lastPlaying = 0;    // frame of the last "playing" answer
    double firstStopped = 0;   // frame of the first "stopped" answer
    std::unique_ptr<Recorder> recorder;
};

SongChange playToTheEndThenChange(const std::string& song, const std::string& next) {
    SongChange out;
    const std::string stem = fs::temp_directory_path() / ("rux-change-" + std::to_string(::getpid()));
    rux::tests::writeFile(stem + "-a.mid", song);
    rux::tests::writeFile(stem + "-b.mid", next);
    auto device = rux::platform::linux_::makeSequencerDevice({.soundFont = rux::tests::kTestFont});
    EXPECT_EQ(rux::tests::send(*device, rux::tests::openCommand(stem + "-a.mid")), mci::kOk);
    out.recorder = record();
    const auto quiet = Clock::now();
    EXPECT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    const auto limit = Clock::now() + std::chrono::seconds(5);
    Clock::time_point lastPlaying = Clock::now();
    while (Clock::now() < limit) {
        const auto t = Clock::now();
        if (rux::tests::status(*device, "mode") != "playing") break;
        lastPlaying = t;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto stopped = Clock::now();
    EXPECT_EQ(rux::tests::status(*device, "mode"), "stopped");
    // The player's change of song: close, open the next, play it.
    EXPECT_EQ(rux::tests::send(*device, "close midifile"), mci::kOk);
    EXPECT_EQ(rux::tests::send(*device, rux::tests::openCommand(stem + "-b.mid")), mci::kOk);
    EXPECT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    out.recorder->stop();
    device.reset();
    fs::remove(stem + "-a.mid");
    fs::remove(stem + "-b.mid");
    out.onset = out.recorder->firstSound(out.recorder->frameAt(quiet));
    out.lastPlaying = out.recorder->frameAt(lastPlaying);
    out.firstStopped = out.recorder->frameAt(stopped);
    return out;
}

// A song that is silent for its first `ms` and then plays one note.
std::string lateNote(int ms) {
    rux::tests::TrackBuilder t;
    t.tempo(0, 500000).event(0, {0xC0, 0}).event(std::uint32_t(ms * 480 / 500), {0x90, 72, 100}).event(480, {0x80, 72, 0}).end();
    return rux::tests::smfFile(0, 480, {t});
}

TEST(SequencerNullSink, EndTheSongWhenTheEndOfItsLastNoteIsHeard) {
    if (!haveDesktop()) GTEST_SKIP() << "needs the private desktop (RUX_E2E, RUX_SINK)";
    // A 1 s organ note: its sound falls away at 1000 ms, where the song ends.
    rux::tests::TrackBuilder t;
    t.tempo(0, 500000).event(0, {0xC0, 19}).event(0, {0x90, 60, 110}).event(960, {0x80, 60, 0}).end();
    const auto run = playToTheEndThenChange(rux::tests::smfFile(0, 480, {t}), lateNote(1000));
    ASSERT_GE(run.onset, 0) << "the note sounded";
    Recorder& r = *run.recorder;
    // Where the note's sound ends in the recording: the first 5 ms whose
    // level is below half of the held note's.
    const double held = r.rmsFrames(run.onset + 200 * kFramesPerMs, run.onset + 900 * kFramesPerMs);
    ASSERT_GT(held, 200);
    double noteEnd = -1;
    for (double f = run.onset + 500 * kFramesPerMs; f < run.onset + 1500 * kFramesPerMs; f += 5 * kFramesPerMs)
        if (r.rmsFrames(f, f + 5 * kFramesPerMs) < held / 2) {
            noteEnd = f;
            break;
        }
    ASSERT_GE(noteEnd, 0) << "the note ended";
    const double heardMs = (noteEnd - run.onset) / kFramesPerMs;
    const double stoppedMs = (run.firstStopped - run.onset) / kFramesPerMs;
    const double playingMs = (run.lastPlaying - run.onset) / kFramesPerMs;
    std::printf("note heard for %.1f ms; last \"playing\" at %.1f ms, first \"stopped\" at %.1f ms\n", heardMs, playingMs,
                stoppedMs);
    // The organ's release takes the level below half within some 50 ms.
    EXPECT_GE(heardMs, 995.0) << "the recording holds the whole note";
    EXPECT_LE(heardMs, 1080.0);
    EXPECT_GE(stoppedMs, 1000.0 - 20.0) << "the end is not reported before it is heard";
    EXPECT_LE(playingMs, 1000.0 + 20.0) << "nor long after";
    // The release after the end rings into the next song without an edge.
    const int steady = r.largestStep(run.onset + 200 * kFramesPerMs, run.onset + 900 * kFramesPerMs);
    EXPECT_LE(r.largestStep(run.firstStopped - 50 * kFramesPerMs, run.firstStopped + 600 * kFramesPerMs), steady)
        << "no step larger than the note's own at the song change";
}

TEST(SequencerNullSink, FadeOutWhatStillSoundsAtASongChangeWithoutAClick) {
    if (!haveDesktop()) GTEST_SKIP() << "needs the private desktop (RUX_E2E, RUX_SINK)";
    // An organ chord that the song's end cuts off: no note-off, it sounds on
    // until the next song's open stops it.
    rux::tests::TrackBuilder t;
    t.tempo(0, 500000).event(0, {0xC0, 19});
    for (std::uint8_t key : {48, 55, 60}) t.event(0, {0x90, key, 110});
    t.end(960);
    const auto run = playToTheEndThenChange(rux::tests::smfFile(0, 480, {t}), lateNote(1000));
    ASSERT_GE(run.onset, 0) << "the chord sounded";
    Recorder& r = *run.recorder;
    const int steady = r.largestStep(run.onset + 200 * kFramesPerMs, run.onset + 900 * kFramesPerMs);
    const int change = r.largestStep(run.firstStopped - 50 * kFramesPerMs, run.firstStopped + 600 * kFramesPerMs);
    std::printf("largest step: %d while the chord is held, %d at the song change\n", steady, change);
    EXPECT_GT(r.rmsFrames(run.onset + 200 * kFramesPerMs, run.onset + 900 * kFramesPerMs), 500);
    EXPECT_LE(change, steady) << "the chord fades instead of stopping with an edge";
    // And it does fade: its last 1.5 ms are far below its level 10 ms earlier.
    const double last = r.lastSound(run.firstStopped, run.firstStopped + 600 * kFramesPerMs);
    ASSERT_GT(last, run.firstStopped);
    const double before = r.peakFrames(last - 20 * kFramesPerMs, last - 10 * kFramesPerMs);
    const double end = r.peakFrames(last - 64, last + 1);
    std::printf("peak %.0f 10-20 ms before the last sound, %.0f in its last 64 frames\n", before, end);
    EXPECT_LT(end, 0.3 * before);
    EXPECT_LE(r.rmsFrames(run.firstStopped + 400 * kFramesPerMs, run.firstStopped + 700 * kFramesPerMs), 2.0)
        << "and is gone before the next song's first note";
}

TEST(SequencerNullSink, EndTheSongStoppedAtItsLengthAndCloseTheStream) {
    if (!std::getenv("RUX_E2E") || !std::getenv("RUX_SINK")) GTEST_SKIP() << "needs the private desktop (RUX_E2E, RUX_SINK)";
    rux::tests::TrackBuilder t;
    t.tempo(0, 500000).event(0, {0xC0, 0}).event(0, {0x90, 72, 100}).event(480, {0x80, 72, 0}).end();
    const fs::path file = fs::temp_directory_path() / ("rux-short-" + std::to_string(::getpid()) + ".mid");
    rux::tests::writeFile(file, rux::tests::smfFile(0, 480, {t}));
    auto device = rux::platform::linux_::makeSequencerDevice({.soundFont = rux::tests::kTestFont});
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

// An organ chord held for 10 s: a steady level to hear a change in.
std::string organChord() {
    rux::tests::TrackBuilder t;
    t.tempo(0, 500000).event(0, {0xC0, 19});
    for (std::uint8_t key : {48, 55, 60}) t.event(0, {0x90, key, 100});
    t.event(9600, {0x80, 48, 0}).event(0, {0x80, 55, 0}).event(0, {0x80, 60, 0}).end();
    return rux::tests::smfFile(0, 480, {t});
}

// The first frame from `from` on whose 5 ms block is below `level`; -1 when none.
double firstBelow(Recorder& r, double from, double to, double level) {
    for (double f = from; f < to; f += 5 * kFramesPerMs)
        if (r.rmsFrames(f, f + 5 * kFramesPerMs) < level) return f;
    return -1;
}

TEST(SequencerNullSink, HearAVolumeChangeAndAPauseSoonWhateverTheBuffer) {
    if (!haveDesktop()) GTEST_SKIP() << "needs the private desktop (RUX_E2E, RUX_SINK)";
    const fs::path file = fs::temp_directory_path() / ("rux-chord-" + std::to_string(::getpid()) + ".mid");
    rux::tests::writeFile(file, organChord());
    auto device = rux::platform::linux_::makeSequencerDevice({.soundFont = rux::tests::kTestFont});
    ASSERT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), mci::kOk);
    fs::remove(file);
    auto recorder = record();
    ASSERT_TRUE(recorder->started());
    using std::chrono::milliseconds;
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    // Each step: the gain set at a moment, then how soon the level heard
    // falls below half of what it was (a quarter of the gain is a quarter of
    // the level), or the sound ends after a pause.
    struct Step {
        const char* name;
        float gain;  // < 0: pause
        double withinMs;
        Clock::time_point at{};
    };
    Step steps[] = {
        {"the gauge down to a quarter", 0.25f, 60.0},
        {"back to full", 1.0f, 60.0},
        {"the pause", -1.0f, 30.0},
    };
    for (auto& step : steps) {
        std::this_thread::sleep_for(milliseconds(1200));
        step.at = Clock::now();
        if (step.gain >= 0) device->setOutputGain(step.gain);
        else ASSERT_EQ(rux::tests::send(*device, "pause midifile "), mci::kOk);
    }
    std::this_thread::sleep_for(milliseconds(500));
    recorder->stop();
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(step.name);
        const double at = recorder->frameAt(step.at);
        const double before = recorder->rmsFrames(at - 400 * kFramesPerMs, at - 100 * kFramesPerMs);
        ASSERT_GT(before, 50) << "the chord sounds before the change";
        double heard = -1;
        if (step.gain < 0) {
            heard = recorder->lastSound(at - 100 * kFramesPerMs, at + 450 * kFramesPerMs);
        } else if (step.gain < 1.0f) {
            heard = firstBelow(*recorder, at - 100 * kFramesPerMs, at + 1000 * kFramesPerMs, before / 2);
        } else {
            // Up again: the first 5 ms block above twice the level before.
            for (double f = at - 100 * kFramesPerMs; f < at + 1000 * kFramesPerMs && heard < 0; f += 5 * kFramesPerMs)
                if (recorder->rmsFrames(f, f + 5 * kFramesPerMs) > 2 * before) heard = f;
        }
        ASSERT_GE(heard, 0) << "the change was heard";
        const double ms = (heard - at) / kFramesPerMs;
        std::printf("%s heard %.1f ms after the call\n", step.name, ms);
        EXPECT_LE(ms, step.withinMs);
        if (step.gain >= 0) EXPECT_GE(ms, -10.0) << "not before the call";
    }
}

// The program's own PulseAudio stream says at once that the server went
// away; FluidSynth's driver only stops calling back, which the device takes
// as lost after a while of silence.
class LostServer : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(SequencerNullSink, LostServer, ::testing::Values("pulseaudio", "fluidsynth-pulseaudio"));

TEST_P(LostServer, GoOnWhereTheSoundStoppedWhenTheSoundServerComesBack) {
    const char* desktop = std::getenv("RUX_DESKTOP_DIR");
    if (!haveDesktop() || !desktop) GTEST_SKIP() << "needs the private desktop (RUX_E2E, RUX_SINK, RUX_DESKTOP_DIR)";
    pid_t server = 0;
    std::ifstream(std::string(desktop) + "/pulse/pid") >> server;
    ASSERT_GT(server, 0) << "the desktop names its sound server";
    const fs::path file = fs::temp_directory_path() / ("rux-lost-" + std::to_string(::getpid()) + ".mid");
    rux::tests::writeFile(file, organLine());
    auto device = rux::platform::linux_::makeSequencerDevice({.soundFont = rux::tests::kTestFont, .audioDrivers = {GetParam()}});
    ASSERT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), mci::kOk);
    fs::remove(file);
    // A recorder keeps the null sink prompt (see EndTheSongStoppedAtItsLengthAndCloseTheStream).
    auto before = record();
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    using std::chrono::milliseconds;
    std::this_thread::sleep_for(milliseconds(1500));
    const long beforeKill = position(*device);
    ASSERT_GT(beforeKill, 1000);
    ASSERT_EQ(::kill(server, SIGKILL), 0);

    // Within a second the device holds the song where the sound stopped,
    // still playing as far as the player is concerned.
    std::this_thread::sleep_for(milliseconds(1000));
    const long held = position(*device);
    EXPECT_EQ(rux::tests::status(*device, "mode"), "playing");
    EXPECT_GE(held, beforeKill);
    EXPECT_LE(held, beforeKill + 300) << "the position stopped with the sound";
    std::this_thread::sleep_for(milliseconds(700));
    EXPECT_EQ(position(*device), held) << "and holds while no output opens";
    EXPECT_EQ(rux::tests::status(*device, "mode"), "playing");

    const std::string restart = "bash -c 'source \"" RUX_SOURCE_DIR "/scripts/desktop.sh\" && rux_pulse_restart'";
    ASSERT_EQ(std::system(restart.c_str()), 0) << "the sound server starts again";
    const auto back = Clock::now();
    before->stop();
    while (sinkInputs() != 1 && Clock::now() - back < std::chrono::seconds(3)) std::this_thread::sleep_for(milliseconds(20));
    ASSERT_EQ(sinkInputs(), 1) << "the device plays into the new server";
    std::printf("the device reconnected %.0f ms after the server came back\n",
                std::chrono::duration<double, std::milli>(Clock::now() - back).count());
    const long resumedAt = position(*device);
    EXPECT_GE(resumedAt, held);
    EXPECT_LE(resumedAt, held + 300) << "it goes on from where the sound stopped";
    auto recorder = record();
    ASSERT_TRUE(recorder->started());

    const auto listen = Clock::now();
    std::this_thread::sleep_for(milliseconds(1200));
    const auto until = Clock::now();
    const long later = position(*device);
    EXPECT_EQ(rux::tests::status(*device, "mode"), "playing");
    recorder->stop();
    EXPECT_GT(recorder->level(listen + milliseconds(100), until - milliseconds(50)).second, 200) << "the song sounds again";
    EXPECT_GT(later, resumedAt + 1000) << "and its position moves on";
}

}  // namespace
