// The real device playing into a PulseAudio null sink, heard through the
// sink's monitor: sound while playing, silence soon after a pause and a
// stop, a position and an end that follow what the sink received (the
// recording's own sample clock, not the wall clock, so that a busy machine
// does not fail them), no click at a song change, and a song that goes on
// after the sound server was killed and started again.
//
// Needs the private desktop of scripts/test.sh (RUX_E2E, RUX_SINK,
// PULSE_SERVER, RUX_DESKTOP_DIR).

#include "linux/alsa_output.h"
#include "linux/fluid_synth.h"
#include "linux/pulse_output.h"
#include "linux/sound_control.h"
#include "linux/sequencer_device.h"
#include "sequencer/scheduler.h"
#include "sequencer/render_helpers.h"
#include "support/command.h"
#include "support/recorder.h"
#include "support/smf.h"
#include "support/temp_folder.h"
#include "support/sound_font.h"
#include "sequencer/sound_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace {

using rux::tests::sinkInputs;

using namespace rux::platform;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
constexpr int kRate = 44100;

using rux::tests::Recorder;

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

// One answer of the device's position, between two moments of the wall
// clock, with the frames the recorder had received at the first: what the
// sink had surely played by then.
struct Poll {
    Clock::time_point before, after;
    std::size_t recorded;
    long position;
};

bool haveDesktop() { return std::getenv("RUX_E2E") && std::getenv("RUX_SINK"); }

// An idle null sink renders in blocks of up to two seconds, so that a
// recorder started on it waits that long for its first frame; a recording
// that asks for a short latency keeps it rendering in short blocks for
// every recorder after it. One runs on the monitor from the first record()
// on; a sound server killed and started again ends it, and the next
// record() starts another.
void keepTheSinkPrompt() {
    static std::unique_ptr<Recorder> keeper;
    if (keeper && keeper->running()) return;
    keeper = std::make_unique<Recorder>(std::string(std::getenv("RUX_SINK")) + ".monitor");
}

// Starts a recorder on the sink's monitor and waits until it records.
std::unique_ptr<Recorder> record() {
    keepTheSinkPrompt();
    auto recorder = std::make_unique<Recorder>(std::string(std::getenv("RUX_SINK")) + ".monitor");
    for (int i = 0; i < 100 && recorder->frames() < kRate / 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return recorder;
}

std::vector<Poll> pollPosition(Sequencer& device, Recorder& recorder, std::chrono::milliseconds span) {
    std::vector<Poll> polls;
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        Poll p;
        p.before = Clock::now();
        p.recorded = recorder.frames();
        p.position = position(device);
        p.after = Clock::now();
        polls.push_back(p);
    }
    return polls;
}

constexpr double kFramesPerMs = kRate / 1000.0;
// How far the position may lie outside what the sink played: its own
// latency and a few frames of rounding.
constexpr double kToleranceMs = 30.0;

// Checks each poll against the sink: the song's time `originMs` sounded at
// recording frame `origin`. The position is no less than what the sink had
// played of the song when it was asked (the frames already recorded then,
// less any stall of the sound path) and no more than the recording's clock
// allows by the time it answered. A machine
// that delays the recorder or the poll widens the bracket; a device that
// reports a stale or a running-ahead position falls out of it.
double checkPolls(Recorder& recorder, const std::vector<Poll>& polls, double origin, double originMs, long floorMs,
                  const char* what) {
    double worst = 0;
    for (const auto& p : polls) {
        const double played = double(p.recorded) - origin - recorder.stalledFrames(origin, double(p.recorded));
        const double lower = std::max<double>(floorMs, originMs + played / kFramesPerMs);
        const double upper = std::max<double>(floorMs, originMs + (recorder.frameAt(p.after) - origin) / kFramesPerMs);
        const double out = std::max({0.0, lower - p.position, p.position - upper});
        worst = std::max(worst, out);
        EXPECT_LE(out, kToleranceMs) << what << ": position " << p.position << " outside [" << lower << ", " << upper
                                     << "] ms of what the sink played";
    }
    return worst;
}

TEST(SequencerNullSink, SoundWhilePlayingSilenceAfterPauseAndStopAndFollowTheSink) {
    if (!haveDesktop()) GTEST_SKIP() << "needs the private desktop (RUX_E2E, RUX_SINK)";
    const rux::tests::TempFolder temp{"rux-organ"};
    const fs::path file = temp / "song.mid";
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
    const auto playing = pollPosition(*device, *recorder, milliseconds(1500));
    ASSERT_EQ(rux::tests::send(*device, "pause midifile "), mci::kOk);
    const long paused = position(*device);
    EXPECT_TRUE(streamsCloseWithin(milliseconds(5000))) << "a paused device keeps no stream open";
    std::this_thread::sleep_for(milliseconds(700));
    EXPECT_EQ(position(*device), paused) << "a pause holds the position";
    const auto resume = Clock::now();
    ASSERT_EQ(rux::tests::send(*device, "resume midifile "), mci::kOk);
    const auto resumed = pollPosition(*device, *recorder, milliseconds(1200));
    ASSERT_EQ(rux::tests::send(*device, "stop midifile "), mci::kOk);
    const long stopped = position(*device);
    EXPECT_TRUE(streamsCloseWithin(milliseconds(5000))) << "a stopped device keeps no stream open";
    std::this_thread::sleep_for(milliseconds(700));
    recorder->stop();

    // Everything below is judged by the recording's own clock: its frames
    // and the song's positions, whatever the wall clock did meanwhile.
    EXPECT_LE(recorder->level(quiet, play).first, 1) << "silence before play";
    // The song's time 0 is the first sound in the recording.
    const double onset = recorder->firstSound(recorder->frameAt(quiet));
    ASSERT_GE(onset, 0) << "the song sounded";
    EXPECT_GT(recorder->rmsFrames(onset + 300 * kFramesPerMs, onset + (paused - 50) * kFramesPerMs), 200) << "sound while playing";
    // The notes follow one another without a gap, so the sound stops where
    // the song stopped: the pause's sound ends at the paused position.
    // After the resume the next sound is the first note after the pause
    // (notes are not chased): notes start every 250 ms. The position reads
    // whole milliseconds cut down, so a pause that reads 1500 lies in
    // [1500, 1501) and has passed the note at 1500 unless it fell on that
    // very sample (one chance in 44): that note is not played again.
    const double again = recorder->firstSound(recorder->frameAt(resume));
    ASSERT_GT(again, onset) << "the song sounded again after the resume";
    const double pauseEnds = recorder->lastSound(onset, again - 100 * kFramesPerMs);
    const double afterPause = (pauseEnds - onset - recorder->stalledFrames(onset, pauseEnds)) / kFramesPerMs - paused;
    const double nextNote = std::floor(double(paused) / 250.0) * 250.0 + 250.0;
    const double stopEnds = recorder->lastSound(again, double(recorder->frames()));
    const double afterStop = (stopEnds - again - recorder->stalledFrames(again, stopEnds)) / kFramesPerMs + nextNote - stopped;
    std::printf("the sound path stalled for %.1f ms while playing\n",
                (recorder->stalledFrames(onset, pauseEnds) + recorder->stalledFrames(again, stopEnds)) / kFramesPerMs);
    std::printf("sound went on %.1f ms after the paused position and %.1f ms after the stopped one\n", afterPause, afterStop);
    EXPECT_NEAR(afterPause, 0.0, kToleranceMs) << "the sound stopped where the pause holds the song";
    EXPECT_NEAR(afterStop, 0.0, kToleranceMs) << "the sound stopped where the stop left the song";
    EXPECT_LE(recorder->peakFrames(pauseEnds + 1, again), 1) << "silence while paused";
    EXPECT_GT(recorder->rmsFrames(again + 300 * kFramesPerMs, again + 900 * kFramesPerMs), 200) << "sound after resume";
    EXPECT_LE(recorder->peakFrames(stopEnds + 1, double(recorder->frames())), 1) << "silence after the stop";

    // The position against what the sink played, while playing and after the resume.
    double worst = checkPolls(*recorder, playing, onset, 0.0, 0, "playing");
    worst = std::max(worst, checkPolls(*recorder, resumed, again, nextNote, paused, "after the resume"));
    for (const auto& p : resumed) EXPECT_GE(p.position, paused);
    std::printf("position against the recording: worst %.1f ms outside over %zu polls\n", worst, playing.size() + resumed.size());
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
    const rux::tests::TempFolder temp{"rux-change"};
    const std::string stem = (temp / "song").string();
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
    // The chord's own steps, up to where the window of the change begins:
    // the organ's chorus makes its largest step vary over the held chord.
    const int steady = r.largestStep(run.onset + 200 * kFramesPerMs, run.firstStopped - 50 * kFramesPerMs);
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
    const rux::tests::TempFolder temp{"rux-short"};
    const fs::path file = temp / "song.mid";
    rux::tests::writeFile(file, rux::tests::smfFile(0, 480, {t}));
    auto device = rux::platform::linux_::makeSequencerDevice({.soundFont = rux::tests::kTestFont});
    ASSERT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), mci::kOk);
    // An idle null sink renders in long blocks and lets a new stream wait for
    // the next one; a recorder asking for a short latency keeps it prompt.
    keepTheSinkPrompt();
    Recorder recorder(std::string(std::getenv("RUX_SINK")) + ".monitor");
    for (int i = 0; i < 100 && recorder.frames() < kRate / 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto start = Clock::now();
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    EXPECT_EQ(rux::tests::status(*device, "mode"), "playing");
    EXPECT_EQ(sinkInputs(), 1) << "one stream plays";
    while (rux::tests::status(*device, "mode") == "playing" && Clock::now() - start < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double ended = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Not before it can have been heard; that it ends when it is heard, by
    // the recording's clock, is EndTheSongWhenTheEndOfItsLastNoteIsHeard's.
    EXPECT_GE(ended, 500.0 - 20.0) << "the song of 500 ms ended early";
    EXPECT_EQ(rux::tests::status(*device, "mode"), "stopped");
    EXPECT_EQ(rux::tests::status(*device, "position"), "500");
    // The release rings out, then the stream closes by itself.
    const auto limit = Clock::now() + std::chrono::milliseconds(int(1000 * rux::sequencer::Scheduler::kReleaseSeconds) + 500);
    while (sinkInputs() > 0 && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sinkInputs(), 0) << "no stream renders silence after the end";
    EXPECT_EQ(rux::tests::status(*device, "position"), "500");
}

// Each output the device can be given plays into the sink, and keeps the
// channels apart: a part panned hard left is heard on the left only, then
// one panned hard right on the right only. "fluidsynth-<driver>" is
// FluidSynth's own driver of that name, as is any other name.
class Output : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(SequencerNullSink, Output, ::testing::Values("pulseaudio", "fluidsynth-pulseaudio", "alsa"));

TEST_P(Output, PlaysTheLeftPartOnTheLeftAndTheRightPartOnTheRight) {
    if (!haveDesktop()) GTEST_SKIP() << "needs the private desktop (RUX_E2E, RUX_SINK)";
    // A tick is a millisecond: an organ note from 0 to 600 ms panned left,
    // another from 700 to 1300 ms panned right.
    rux::tests::TrackBuilder t;
    t.tempo(0, 500000).event(0, {0xC0, 19}).event(0, {0xB0, 10, 0}).event(0, {0x90, 60, 110}).event(600, {0x80, 60, 0});
    t.event(50, {0xB0, 10, 127}).event(50, {0x90, 64, 110}).event(600, {0x80, 64, 0}).end(100);
    const rux::tests::TempFolder temp{"rux-pan"};
    const fs::path file = temp / "song.mid";
    rux::tests::writeFile(file, rux::tests::smfFile(0, 500, {t}));
    auto device = rux::platform::linux_::makeSequencerDevice({.soundFont = rux::tests::kTestFont, .audioDrivers = {GetParam()}});
    ASSERT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), mci::kOk) << "the output opens";
    auto recorder = record();
    ASSERT_TRUE(recorder->started());
    const auto quiet = Clock::now();
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    // Until the recording holds the 1.6 s from the first sound judged below
    // (10 s at most).
    double onset = -1;
    for (const auto limit = Clock::now() + std::chrono::seconds(10); Clock::now() < limit;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        onset = recorder->firstSound(recorder->frameAt(quiet));
        if (onset >= 0 && double(recorder->frames()) >= onset + 1600 * kFramesPerMs) break;
    }
    recorder->stop();
    device.reset();
    ASSERT_GE(onset, 0) << "the song sounded";
    // Judged by what the recording holds, not by when: 10 ms blocks, each
    // loud one on one side or on both. A stall of the sound path on a busy
    // machine moves the parts in time; it does not move them across.
    int left = 0, right = 0, both = 0, leftAfterRight = 0;
    for (const auto& [l, r] : recorder->channelBlocks(onset, onset + 1600 * kFramesPerMs, 10 * kFramesPerMs)) {
        if (std::max(l, r) < 200) continue;
        if (l > 6 * r) {
            ++left;
            leftAfterRight += right > 0;
        } else if (r > 6 * l) {
            ++right;
        } else {
            ++both;
        }
    }
    std::printf("%s: %d blocks on the left, %d on the right, %d on both, %d left ones after a right one\n", GetParam(), left,
                right, both, leftAfterRight);
    EXPECT_GE(left, 30) << "the left part sounds on the left only";
    EXPECT_GE(right, 30) << "the right part sounds on the right only";
    EXPECT_EQ(leftAfterRight, 0) << "the left part came first";
    EXPECT_LE(both, 10) << "a part sounds on both sides";
}

// The program's own stream alone: a discard drops what it holds, so that
// what the render function gives next plays next. Judged by sample counts:
// the tone the sink received against what the stream had heard and
// rendered when it was told.
struct Tone {
    std::atomic<bool> on{true};
    std::atomic<std::int64_t> frames{0};  // tone frames rendered
    static int render(void* data, float* left, float* right, int frames) {
        auto* t = static_cast<Tone*>(data);
        const bool on = t->on.load();
        for (int i = 0; i < frames; ++i) left[i] = right[i] = on ? ((i / 50) % 2 ? 0.25f : -0.25f) : 0.0f;
        if (on) t->frames.fetch_add(frames);
        return frames;
    }
};

TEST(SequencerNullSink, TheStreamDropsWhatItHoldsAtADiscard) {
    if (!haveDesktop()) GTEST_SKIP() << "needs the private desktop (RUX_E2E, RUX_SINK)";
    auto recorder = record();
    ASSERT_TRUE(recorder->started());
    const double from = recorder->frameAt(Clock::now());
    Tone tone;
    rux::platform::linux_::PulseOutput output(kRate, 8192);
    std::vector<std::string> skipped;
    auto stream = output.open(&Tone::render, &tone, skipped);
    ASSERT_TRUE(stream) << (skipped.empty() ? "" : skipped.front());
    // A stream that applies the volume renders once it has one, as the player gives it.
    if (stream->appliesVolume()) stream->setVolume(1.0f);
    // Half a second in, at a moment the stream holds at least 100 ms (a busy
    // machine lets it run low at times).
    for (int i = 0; i < 2000 && (stream->heardFrames() < kRate / 2 || tone.frames.load() - stream->heardFrames() < kRate / 8); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    tone.on.store(false);
    const std::int64_t heard = stream->heardFrames(), rendered = tone.frames.load();
    ASSERT_TRUE(stream->discard());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    stream.reset();
    recorder->stop();
    const double first = recorder->firstSound(from, 1000);
    ASSERT_GE(first, 0) << "the tone sounded";
    const double last = recorder->lastSound(first, first + 10 * kRate);
    const double played = last - first + 1;
    std::printf("tone: %.0f frames heard at the discard, %lld rendered, %.0f reached the sink\n", double(heard),
                static_cast<long long>(rendered), played);
    ASSERT_GE(rendered - heard, kRate / 10) << "the stream held less than 100 ms: nothing to drop";
    EXPECT_LT(played, double(heard) + double(rendered - heard) / 2) << "what the stream held played on after the discard";
}

// The program's own ALSA stream into ALSA's default device, which on the test
// desktop is PulseAudio's plug-in into the null sink: the tone starts, the
// stream's clock follows what the sink received, and a discard is silent
// soon after the call. Which way the stream runs (a long buffer rewritten at
// a gain change, or the short one of a device that cannot rewind) is printed.
// The plug-in cannot take back what it has passed on, whether it is the
// default device itself or lies under ALSA's plug conversions: a stream that
// rewound it would play what it held twice.
class AlsaDevice : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(SequencerNullSink, AlsaDevice, ::testing::Values("default", "plug:pulse"));

TEST_P(AlsaDevice, TheAlsaStreamFollowsTheSinkAndIsSilentSoonAfterADiscard) {
    if (!haveDesktop()) GTEST_SKIP() << "needs the private desktop (RUX_E2E, RUX_SINK)";
    auto recorder = record();
    ASSERT_TRUE(recorder->started());
    double from = 0;
    Tone tone;
    rux::platform::linux_::AlsaOutput output(kRate, kRate, 1536, 2, GetParam());
    std::unique_ptr<rux::sequencer::AudioStream> stream;
    // The plug-in stops at times right after its start, holding what it was
    // given: the stream says it is lost, and the player would open another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        from = recorder->frameAt(Clock::now());
        std::vector<std::string> skipped;
        stream = output.open(&Tone::render, &tone, skipped);
        ASSERT_TRUE(stream) << (skipped.empty() ? "" : skipped.front());
        std::printf("alsa %s: %s, a buffer of %d frames\n", GetParam(),
                    stream->appliesVolume() ? "rewinds: the stream rewrites what it holds at a gain change"
                                            : "cannot rewind: the short buffer, the player scales the samples",
                    output.latencyFrames());
        EXPECT_FALSE(stream->appliesVolume()) << "PulseAudio's plug-in taken for a device that rewinds";
        if (stream->appliesVolume()) stream->setVolume(1.0f);
        for (int i = 0; i < 2000 && stream->heardFrames() < kRate / 2 && !stream->lost(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (stream->heardFrames() >= kRate / 2) break;
        for (int i = 0; i < 1000 && !stream->lost(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::printf("alsa %s: the device stopped after %lld frames; %s\n", GetParam(), static_cast<long long>(stream->heardFrames()),
                    stream->lost() ? "the stream said it was lost" : "the stream did not say so");
        EXPECT_TRUE(stream->lost()) << "a stream whose device stopped says it is lost";
        stream.reset();
        tone.frames.store(0);
    }
    ASSERT_GE(stream ? stream->heardFrames() : 0, kRate / 2) << "the stream's clock moves";
    // The clock against the sink: no less than what the recorder had received
    // of the tone when asked, no more than the recording's clock allows by
    // the time the answer came, give or take the sink's own latency.
    double worst = 0;
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        const double recorded = double(recorder->frames());
        const double heard = double(stream->heardFrames());
        const double upper = recorder->frameAt(Clock::now());
        const double first = recorder->firstSound(from, 1000);
        ASSERT_GE(first, 0) << "the tone sounded";
        const double out = std::max({0.0, (recorded - first) - heard, heard - (upper - first)}) / kFramesPerMs;
        worst = std::max(worst, out);
        EXPECT_LE(out, kToleranceMs) << "heard " << heard << " frames outside [" << recorded - first << ", " << upper - first << "]";
    }
    std::printf("alsa: the clock lay at most %.1f ms outside what the sink played\n", worst);
    tone.on.store(false);
    const auto called = Clock::now();
    const std::int64_t heard = stream->heardFrames(), rendered = tone.frames.load();
    ASSERT_TRUE(stream->discard());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    stream.reset();
    recorder->stop();
    const double first = recorder->firstSound(from, 1000);
    const double last = recorder->lastSound(first, first + 30 * kRate);
    const double afterMs = (last - recorder->frameAt(called)) / kFramesPerMs;
    std::printf("alsa: %lld frames held at the discard (%.1f ms); the tone went on %.1f ms after the call\n",
                static_cast<long long>(rendered - heard), double(rendered - heard) / kFramesPerMs, afterMs);
    EXPECT_LE(afterMs, kToleranceMs) << "the discard is heard soon";
    ASSERT_GT(rendered - heard, kToleranceMs * kFramesPerMs) << "the stream held less than the bound: the discard proves nothing";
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

// The device's default outputs, and the ALSA stream alone. A stream that
// applies the gain itself (the PulseAudio stream, the ALSA stream on a device
// that rewinds) is heard within 60 ms of a change whatever its buffer; the
// ALSA stream on a device that cannot rewind (PulseAudio's plug-in) within
// its short buffer and 60 ms. (FluidSynth's ALSA driver, which cannot drop
// what it holds, is heard about 120 ms after a pause there.)
class HeardSoon : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(SequencerNullSink, HeardSoon, ::testing::Values("default", "alsa"));

TEST_P(HeardSoon, HearAVolumeChangeAndAPauseSoonWhateverTheBuffer) {
    if (!haveDesktop()) GTEST_SKIP() << "needs the private desktop (RUX_E2E, RUX_SINK)";
    const fs::path file = fs::temp_directory_path() / ("rux-chord-" + std::to_string(::getpid()) + ".mid");
    rux::tests::writeFile(file, organChord());
    rux::platform::linux_::DeviceOptions options{.soundFont = rux::tests::kTestFont};
    double gainMs = 60.0;
    if (std::string(GetParam()) == "alsa") {
        options.audioDrivers = {"alsa"};
        rux::platform::linux_::AlsaOutput output(kRate, options.bufferFrames, options.periodSize, options.periods);
        Tone tone;
        std::vector<std::string> skipped;
        auto probe = output.open(&Tone::render, &tone, skipped);
        ASSERT_TRUE(probe) << "the ALSA output does not open (is the sound server running?): "
                           << (skipped.empty() ? "" : skipped.front());
        const bool rewinds = probe->appliesVolume();
        probe.reset();
        if (!rewinds) gainMs += output.latencyFrames() / kFramesPerMs;
        std::printf("alsa: %s; a gain change within %.0f ms\n", rewinds ? "rewinds" : "cannot rewind", gainMs);
    }
    auto device = rux::platform::linux_::makeSequencerDevice(options);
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
        {"the gauge down to a quarter", 0.25f, gainMs},
        {"back to full", 1.0f, gainMs},
        {"the pause", -1.0f, 30.0},
    };
    for (auto& step : steps) {
        std::this_thread::sleep_for(milliseconds(1200));
        step.at = Clock::now();
        if (step.gain >= 0) device->player().setOutputGain(step.gain);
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

// The desktop's volume panel sets the player's stream to half on the server
// (pactl stands in for it): the device's gain follows, the next stream starts
// there, and the player's own changes are never taken for the panel's.
TEST(SequencerNullSink, AVolumeSetOnTheServerIsThePlayersGainAndTheNextStreamStartsThere) {
    if (!haveDesktop()) GTEST_SKIP() << "needs the private desktop (RUX_E2E, RUX_SINK)";
    const rux::tests::TempFolder temp{"rux-panel"};
    const fs::path file = temp.path() / "chord.mid";
    rux::tests::writeFile(file, organChord());
    auto device = rux::platform::linux_::makeSequencerDevice({.soundFont = rux::tests::kTestFont});
    using std::chrono::milliseconds;
    auto waitUntil = [](const std::function<bool()>& done) {
        for (const auto limit = Clock::now() + std::chrono::seconds(5); Clock::now() < limit; std::this_thread::sleep_for(milliseconds(20)))
            if (done()) return true;
        return done();
    };
    ASSERT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), mci::kOk);
    // The open's probe of the output closes on its own; the index below is the playing stream's.
    ASSERT_TRUE(waitUntil([] { return sinkInputs() == 0; })) << "the open's probe is closed";
    device->player().setOutputGain(0.25f);
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    ASSERT_TRUE(waitUntil([] { return sinkInputs() == 1; })) << "one stream plays";
    const std::string index = rux::tests::firstTestSinkInput();
    ASSERT_FALSE(index.empty());
    // The player's own changes while it plays come back from the server as
    // changes of the stream: none of them is another client's.
    for (float gain : {0.5f, 0.3f, 0.25f}) {
        device->player().setOutputGain(gain);
        std::this_thread::sleep_for(milliseconds(100));
    }
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_FLOAT_EQ(device->player().outputGain(), 0.25f);
    ASSERT_EQ(std::system(("pactl set-sink-input-volume " + index + " 50%").c_str()), 0);
    // 50 % on the server's cubic scale is an eighth of the amplitude.
    EXPECT_TRUE(waitUntil([&] { return std::abs(device->player().outputGain() - 0.125f) < 0.002f; }))
        << "the gain follows the panel: " << device->player().outputGain();
    ASSERT_EQ(rux::tests::send(*device, "stop midifile"), mci::kOk);
    ASSERT_TRUE(waitUntil([] { return sinkInputs() == 0; }));
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    ASSERT_TRUE(waitUntil([] { return sinkInputs() == 1; }));
    const std::string listed = rux::tests::testSinkInputsListed();
    EXPECT_NE(listed.find("/  50% /"), std::string::npos) << "the next stream starts at the panel's volume:\n" << listed;
    EXPECT_NEAR(device->player().outputGain(), 0.125f, 0.002f);
}

// PipeWire's session manager may put its own volume, 100 %, on a new stream
// after the server has taken and reported the player's (on a busy machine,
// up to a second or two late). Played here by setting 100 % from outside
// right after the start: the player keeps its gain and sets its level on the
// stream again, on either server.
TEST(SequencerNullSink, ALateFullVolumeOnANewStreamIsTheServersAndIsSetBack) {
    if (!haveDesktop()) GTEST_SKIP() << "needs the private desktop (RUX_E2E, RUX_SINK)";
    const rux::tests::TempFolder temp{"rux-late"};
    const fs::path file = temp.path() / "chord.mid";
    rux::tests::writeFile(file, organChord());
    auto device = rux::platform::linux_::makeSequencerDevice({.soundFont = rux::tests::kTestFont});
    auto waitUntil = [](const std::function<bool()>& done) {
        for (const auto limit = Clock::now() + std::chrono::seconds(5); Clock::now() < limit;
             std::this_thread::sleep_for(std::chrono::milliseconds(20)))
            if (done()) return true;
        return done();
    };
    ASSERT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), mci::kOk);
    ASSERT_TRUE(waitUntil([] { return sinkInputs() == 0; })) << "the open's probe is closed";
    // An eighth of the amplitude: 50 % on the server's cubic scale.
    device->player().setOutputGain(0.125f);
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    ASSERT_TRUE(waitUntil([] { return sinkInputs() == 1; })) << "one stream plays";
    // The test sink's stream: a window test beside this one may play into the quiet sink.
    const std::string index = rux::tests::firstTestSinkInput();
    ASSERT_FALSE(index.empty());
    ASSERT_EQ(std::system(("pactl set-sink-input-volume " + index + " 100%").c_str()), 0);
    std::string listed;
    EXPECT_TRUE(waitUntil([&] {
        listed = rux::tests::testSinkInputsListed();
        return listed.find("/  50% /") != std::string::npos;
    })) << "the stream is at the player's level again:\n" << listed;
    EXPECT_NEAR(device->player().outputGain(), 0.125f, 0.002f);
}

// A new stream of the program plays at the player's level, 0.8 of full
// amplitude (93 % on the server's scale), whatever the server would start it
// at: PipeWire's server starts a stream at 100 % whatever volume it was made
// with, or at the volume its session manager (WirePlumber) remembers for
// another music player's stream; neither is taken for a change made on the
// volume panel. The second row has another player, with the music role,
// left at half, with WirePlumber's stream restore on (the desktop runs it
// off, so that no other test hears what one set); on PulseAudio the row
// plays as the first. Judged by the tone heard: a square wave of amplitude
// a quarter, 8192 in 16 bits, heard at 0.8 is an RMS of 6554.
class StartLevel : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(SequencerNullSink, StartLevel, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AfterAnotherMusicPlayerAtHalf" : "Fresh"; });

TEST_P(StartLevel, ANewStreamPlaysAtThePlayersLevelWhateverTheServerStartsItAt) {
    if (!haveDesktop()) GTEST_SKIP() << "needs the private desktop (RUX_E2E, RUX_SINK)";
    const bool pipeWire = rux::tests::runCommand("pactl info").out.find("PipeWire") != std::string::npos;
    const std::string wireplumber = "bash -c 'source \"" RUX_SOURCE_DIR "/scripts/desktop.sh\" && rux_pipewire_restart ";
    struct RestoreOff {
        std::string command;
        ~RestoreOff() {
            if (!command.empty()) std::system(command.c_str());
        }
    } restoreOff;
    using std::chrono::milliseconds;
    if (GetParam() && pipeWire) {
        ASSERT_EQ(std::system((wireplumber + "on'").c_str()), 0) << "WirePlumber with its stream restore";
        restoreOff.command = wireplumber + "off'";
    }
    if (GetParam()) {
        // Another music player, turned down to half on the panel.
        rux::tests::runCommand("pactl set-sink-volume @DEFAULT_SINK@ 100%");
        // Its stream on the test sink, whatever else plays into the desktop's other sink.
        const std::string sink = rux::tests::testSinkIndex();
        ASSERT_FALSE(sink.empty()) << "the test sink is listed";
        const std::string other =
            "pacat --raw --property=media.role=music --property=application.name=OtherPlayer </dev/zero & p=$!; "
            "for i in $(seq 100); do n=$(pactl list short sink-inputs | awk -v s=" + sink + " '$2 == s { print $1 }' | head -n1); "
            "[ -n \"$n\" ] && break; sleep 0.05; done; "
            "pactl set-sink-input-volume $n 50% && sleep 0.5; pactl list sink-inputs | grep -A20 \"^Sink Input #$n\\$\" | "
            "grep -m1 -c '/  50% /'; kill $p; wait $p";
        EXPECT_EQ(rux::tests::runCommand(other).out, "1\n") << "the other player played at half";
        ASSERT_TRUE(streamsCloseWithin(milliseconds(5000)));
    }
    auto recorder = record();
    ASSERT_TRUE(recorder->started());
    const double from = recorder->frameAt(Clock::now());
    Tone tone;
    rux::platform::linux_::PulseOutput output(kRate, 8192);
    output.setVolume(0.8f);  // the level the player keeps, as it hands it to a new stream
    std::vector<std::string> skipped;
    auto stream = output.open(&Tone::render, &tone, skipped);
    ASSERT_TRUE(stream) << (skipped.empty() ? "" : skipped.front());
    stream->setVolume(0.8f);
    for (int i = 0; i < 2000 && stream->heardFrames() < kRate * 3 / 2; ++i) std::this_thread::sleep_for(milliseconds(2));
    const std::string listed = rux::tests::testSinkInputsListed();
    const float elsewhere = output.takeVolumeSetElsewhere();
    stream.reset();
    recorder->stop();
    const double first = recorder->firstSound(from, 1000);
    ASSERT_GE(first, 0) << "the tone sounded";
    const double start = recorder->rmsFrames(first + kRate / 20, first + kRate / 2);
    const double later = recorder->rmsFrames(first + kRate / 2, first + kRate);
    std::printf("%s: the tone heard at RMS %.0f in its first half second, %.0f in the next (0.8: 6554)\n",
                pipeWire ? "PipeWire" : "PulseAudio", start, later);
    EXPECT_NEAR(start, 6554, 200) << "the first sound at the player's level";
    EXPECT_NEAR(later, 6554, 200) << "and it stays there";
    EXPECT_NE(listed.find("/  93% /"), std::string::npos) << "the server shows the stream at 93 %:\n" << listed;
    EXPECT_EQ(elsewhere, -1.0f) << "the server's start volume was taken for the volume panel's";
}

// The program's own PulseAudio stream says at once that the server went
// away; FluidSynth's driver only stops calling back, which the device takes
// as lost after a while of silence.
class LostServer : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(SequencerNullSink, LostServer, ::testing::Values("pulseaudio", "fluidsynth-pulseaudio", "alsa"));

TEST_P(LostServer, GoOnWhereTheSoundStoppedWhenTheSoundServerComesBack) {
    const char* desktop = std::getenv("RUX_DESKTOP_DIR");
    if (!haveDesktop() || !desktop) GTEST_SKIP() << "needs the private desktop (RUX_E2E, RUX_SINK, RUX_DESKTOP_DIR)";
    pid_t server = 0;
    std::ifstream(std::string(desktop) + "/pulse/pid") >> server;
    ASSERT_GT(server, 0) << "the desktop names its sound server";
    const rux::tests::TempFolder temp{"rux-lost"};
    const fs::path file = temp / "song.mid";
    rux::tests::writeFile(file, organLine());
    auto device = rux::platform::linux_::makeSequencerDevice({.soundFont = rux::tests::kTestFont, .audioDrivers = {GetParam()}});
    ASSERT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), mci::kOk);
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

// A sound font swapped in by the program's sound service while an organ
// chord is held: the chord sounds on from where it was heard after a short
// gap, and the position, well after the change, is what the sink played.
TEST(SequencerNullSink, AnotherSoundFontMidSongGoesOnWithAShortGapAndThePositionHeard) {
    if (!haveDesktop()) GTEST_SKIP() << "needs the private desktop (RUX_E2E, RUX_SINK)";
    const rux::tests::TempFolder temp{"rux-organ-font"};
    const fs::path file = temp / "song.mid";
    rux::tests::writeFile(file, organChord());
    auto effects = std::make_shared<rux::platform::linux_::FluidEffectsControl>();
    auto device = rux::platform::linux_::makeSequencerDevice({.soundFont = rux::tests::kTestFont, .effects = effects});
    rux::platform::linux_::LinuxSound sound(*device, effects);
    sound.apply({});
    ASSERT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), mci::kOk);
    ASSERT_EQ(rux::tests::send(*device, "set midifile time format ms"), mci::kOk);

    auto recorder = record();
    ASSERT_TRUE(recorder->started());
    using std::chrono::milliseconds;
    const auto play = Clock::now();
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    pollPosition(*device, *recorder, milliseconds(1500));
    const long before = position(*device);
    const auto swap = Clock::now();
    std::promise<FontFailure> loaded;
    sound.loadSoundFont(rux::tests::kTestFont, [&](FontFailure f, const std::string&) { loaded.set_value(f); });
    ASSERT_EQ(loaded.get_future().get(), FontFailure::None);
    const long after = position(*device);
    EXPECT_EQ(rux::tests::status(*device, "mode"), "playing");
    const auto polls = pollPosition(*device, *recorder, milliseconds(2500));
    const auto stop = Clock::now();
    ASSERT_EQ(rux::tests::send(*device, "stop midifile"), mci::kOk);
    recorder->stop();

    // The font loads while the song plays on: the place is the one heard
    // when it is swapped in, which the recording below checks.
    EXPECT_GE(after, before) << "not back to an earlier place";
    EXPECT_GT(polls.back().position, after + 1000) << "and on from there";
    // By the recording's clock: from the first sound to the stop, the
    // longest quiet stretch (the chord has none of its own).
    const double onset = recorder->firstSound(recorder->frameAt(play), 30);
    ASSERT_GE(onset, 0);
    const double gapMs = recorder->longestQuiet(onset, recorder->frameAt(stop) - 50 * kFramesPerMs, 30) / kFramesPerMs;
    std::printf("the font change left %.1f ms of silence; position %ld -> %ld ms\n", gapMs, before, after);
    EXPECT_LT(gapMs, 300.0);
    EXPECT_GT(recorder->level(swap + milliseconds(600), stop - milliseconds(50)).second, 200) << "the chord after the change";
    // The song played without a pause but the change's own gap, which the
    // sink filled with silence: the frames it played from the onset, less
    // the silent ones, are the song's time. Polls from half a second after
    // the change on, when the new stream has long been heard.
    std::vector<Poll> late;
    for (const auto& p : polls)
        if (p.before > swap + milliseconds(500)) late.push_back(p);
    ASSERT_GT(late.size(), 10u);
    const double worst = checkPolls(*recorder, late, onset, 0.0, before, "after the font change");
    std::printf("position after the font change against the recording: worst %.1f ms outside over %zu polls\n", worst, late.size());
}

// A marked loop on the real output: played twice, the song ends after the
// third pass's fade, by the recording's clock, with no edge at the jumps;
// played for ever, the position goes back at each jump.
TEST(SequencerNullSink, ALoopPlaysAsItsModeSaysAndTheEndComesAfterTheFade) {
    if (!haveDesktop()) GTEST_SKIP() << "needs the private desktop (RUX_E2E, RUX_SINK)";
    // An organ intro of 0.5 s, then a loop of 1.5 s holding one organ note.
    rux::tests::TrackBuilder t;
    t.tempo(0, 500000).event(0, {0xC0, 19}).event(0, {0x90, 55, 100}).event(460, {0x80, 55, 0});
    t.event(20, {0xB0, 111, 0}).event(0, {0x90, 60, 110}).event(1420, {0x80, 60, 0}).end(20);
    const rux::tests::TempFolder temp{"rux-loop-sink"};
    const fs::path file = temp / "song.mid";
    rux::tests::writeFile(file, rux::tests::smfFile(0, 480, {t}));
    using std::chrono::milliseconds;
    constexpr double kIntroMs = 500, kLoopMs = 1500, kFadeMs = 1000;
    for (const auto mode : {rux::sequencer::LoopMode::Twice, rux::sequencer::LoopMode::Forever}) {
        SCOPED_TRACE(int(mode));
        auto device = rux::platform::linux_::makeSequencerDevice({.soundFont = rux::tests::kTestFont});
        device->player().setLoop(mode, kFadeMs / 1000);
        ASSERT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), mci::kOk);
        auto recorder = record();
        ASSERT_TRUE(recorder->started());
        const auto play = Clock::now();
        ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
        Clock::time_point stopped{};
        int backs = 0;
        long last = 0;
        while (Clock::now() - play < milliseconds(8000)) {
            const long at = position(*device);
            if (at < last) ++backs;
            last = at;
            if (rux::tests::status(*device, "mode") == "stopped") {
                stopped = Clock::now();
                break;
            }
            if (mode == rux::sequencer::LoopMode::Forever && backs == 3) break;
            std::this_thread::sleep_for(milliseconds(10));
        }
        rux::tests::send(*device, "stop midifile");
        std::this_thread::sleep_for(milliseconds(100));
        recorder->stop();
        const double onset = recorder->firstSound(recorder->frameAt(play), 30);
        ASSERT_GE(onset, 0) << "the song sounded";
        if (mode == rux::sequencer::LoopMode::Forever) {
            EXPECT_EQ(backs, 3) << "the position goes back at each jump";
            EXPECT_EQ(stopped, Clock::time_point{}) << "a loop for ever does not end";
            continue;
        }
        ASSERT_NE(stopped, Clock::time_point{}) << "the song did not end";
        EXPECT_EQ(backs, 2);
        const double endMs = kIntroMs + 2 * kLoopMs + kFadeMs;
        const double stoppedMs = (recorder->frameAt(stopped) - onset) / kFramesPerMs;
        std::printf("loop played twice: \"stopped\" at %.1f ms of sound (intro, two passes and the fade: %.0f ms)\n",
                    stoppedMs, endMs);
        EXPECT_GE(stoppedMs, endMs - 30) << "the end is not reported before the fade is heard";
        EXPECT_LE(stoppedMs, endMs + 300);
        // The third pass fades: loud at its start, near silence at its end.
        const double third = onset + (kIntroMs + 2 * kLoopMs) * kFramesPerMs;
        const double start = recorder->rmsFrames(third + 20 * kFramesPerMs, third + 150 * kFramesPerMs);
        const double end = recorder->rmsFrames(third + (kFadeMs - 150) * kFramesPerMs, third + (kFadeMs - 20) * kFramesPerMs);
        ASSERT_GT(start, 200);
        EXPECT_LT(end, start / 10) << "the last pass fades out";
        // No edge at the jumps beyond the note's own steps.
        const int steady = recorder->largestStep(onset + (kIntroMs + 200) * kFramesPerMs, onset + (kIntroMs + 1300) * kFramesPerMs);
        for (int jump = 1; jump <= 2; ++jump) {
            const double at = onset + (kIntroMs + jump * kLoopMs) * kFramesPerMs;
            EXPECT_LE(recorder->largestStep(at - 40 * kFramesPerMs, at + 40 * kFramesPerMs), steady) << "jump " << jump;
        }
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// The id under which a server's stream restore keeps the program's stream:
// the program's own name, not the music role other players share. Shown on
// the stream by a PulseAudio with module-stream-restore loaded (loaded here
// for the test, keeping nothing). PipeWire's server has no such module and
// lists an id of its own, by the role: there the name and role are checked.
TEST(SequencerNullSinkRestore, TheStreamCarriesTheProgramsRestoreId) {
    if (!haveDesktop()) GTEST_SKIP() << "needs the private desktop (RUX_E2E, RUX_SINK)";
    const std::string module =
        rux::tests::runCommand("pactl load-module module-stream-restore restore_device=false restore_volume=false "
                               "restore_muted=false 2>/dev/null | tr -d '\\n'")
            .out;
    const std::string loaded = rux::tests::runCommand("pactl list short modules 2>/dev/null").out;
    std::printf("module-stream-restore %s\n", module.empty() ? "not loaded (no such module)" : ("loaded as " + module).c_str());
    if (!module.empty()) EXPECT_NE(loaded.find("module-stream-restore"), std::string::npos);
    const rux::tests::TempFolder temp{"rux-restore"};
    const fs::path file = temp.path() / "chord.mid";
    rux::tests::writeFile(file, organChord());
    auto device = rux::platform::linux_::makeSequencerDevice({.soundFont = rux::tests::kTestFont});
    ASSERT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), mci::kOk);
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    std::string listed;
    for (const auto limit = Clock::now() + std::chrono::seconds(5);
         Clock::now() < limit && (listed = rux::tests::testSinkInputsListed()).find("Sink Input #") == std::string::npos;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    }
    EXPECT_NE(listed.find("application.name = \"Rux\""), std::string::npos) << listed;
    EXPECT_NE(listed.find("media.role = \"music\""), std::string::npos) << listed;
    if (!module.empty()) {
        EXPECT_NE(listed.find("module-stream-restore.id = \"sink-input-by-application-name:Rux\""), std::string::npos)
            << listed;
    } else {
        // pipewire-pulse puts its own id (by the role) over the client's.
        const std::size_t at = listed.find("module-stream-restore.id");
        std::printf("this server lists %s\n", at == std::string::npos ? "no restore id" : listed.substr(at, listed.find('\n', at) - at).c_str());
    }
    EXPECT_EQ(rux::tests::send(*device, "close midifile"), mci::kOk);
    device.reset();
    if (!module.empty()) EXPECT_EQ(std::system(("pactl unload-module " + module).c_str()), 0);
}

}  // namespace
