// The device's rules about its audio output, over a fake output whose clock
// is the test's: the end of a song is when it is heard, a halt in mid-song
// drops what the output holds, and a lost output holds the song where the
// sound stopped and goes on from there once one opens again. The runs into
// the PulseAudio null sink (null_sink_test.cpp) hold the same rules with
// the real output; these hold them without a sound server.

#include "fakes/fake_audio_output.h"
#include "fakes/silent_synth.h"
#include "linux/pulse_output.h"
#include "linux/sequencer_device.h"
#include "support/smf.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

namespace mci = rux::platform::mci;
namespace fs = std::filesystem;
using rux::fakes::FakeAudioOutput;

// A rate of whole frames a millisecond, so that the positions asked for are exact.
constexpr int kRate = 48000;
constexpr int kFramesPerMs = kRate / 1000;

unsigned send(rux::platform::Sequencer& device, const std::string& command) {
    return device.mciSendString(command, nullptr, 0);
}

std::string status(rux::platform::Sequencer& device, const std::string& item) {
    char answer[16] = {};
    device.mciSendString("status midifile " + item, answer, sizeof answer);
    return answer;
}

// A synthesizer that sounds nothing: only the device's bookkeeping matters here.
class QuietSource final : public rux::sequencer::SynthSource {
public:
    rux::sequencer::Synth* wait() override { return &synth_; }
    std::string failure() const override { return {}; }

private:
    rux::fakes::SilentSynth synth_;
};

// A song of one second: a tick is a millisecond, one note to the end.
fs::path writeSong(const rux::tests::TempFolder& folder) {
    rux::tests::TrackBuilder t;
    t.tempo(0, 500000).event(0, {0xC0, 0}).event(0, {0x90, 60, 100}).event(1000, {0x80, 60, 0}).end();
    const fs::path file = folder / "song.mid";
    rux::tests::writeFile(file, rux::tests::smfFile(0, 500, {t}));
    return file;
}

// A device on a fake output with the song open; stream 0 is the device's
// probe at the open, stream 1 the first one that plays.
struct Rig {
    FakeAudioOutput* output = nullptr;
    std::unique_ptr<rux::platform::linux_::SequencerDevice> device;
    explicit Rig(int latencyFrames = 0, bool ownClock = true) {
        auto out = std::make_unique<FakeAudioOutput>(latencyFrames);
        output = out.get();
        output->setOwnClock(ownClock);
        rux::sequencer::PlayerParts parts;
        parts.synth = std::make_unique<QuietSource>();
        parts.output = std::move(out);
        parts.sampleRate = kRate;
        device = rux::platform::linux_::makeSequencerDevice(rux::sequencer::makePlayer(std::move(parts)));
        const rux::tests::TempFolder folder{"rux-output-rules"};
        const fs::path song = writeSong(folder);
        EXPECT_EQ(send(*device, "open \"" + song.string() + "\" type sequencer alias midifile"), mci::kOk);
        fs::remove(song);
    }
    void play() {
        ASSERT_EQ(send(*device, "play midifile"), mci::kOk);
        ASSERT_EQ(output->streams(), 2u) << "the play opened a stream";
    }
    // Renders `ms` of stream i in blocks of 10 ms, as a driver asks for them.
    void pull(std::size_t i, int ms) {
        for (int done = 0; done < ms; done += 10) ASSERT_TRUE(output->pull(i, 10 * kFramesPerMs));
    }
    std::string mode() { return status(*device, "mode"); }
    long position() { return std::stol(status(*device, "position")); }
};

TEST(OutputRules, TheEndIsWhenItIsHeardNotWhenItIsRendered) {
    // The whole song and its release are rendered; the output has heard
    // `heardMs` of it (its own clock), or has no clock and holds `latency`.
    const struct {
        const char* name;
        bool ownClock;
        int latencyFrames;
        int renderedMs;
        int heardMs;
        const char* mode;
        long position;
    } cases[] = {
        {"half of it heard", true, 0, 1500, 500, "playing", 500},
        {"all but 10 ms heard", true, 0, 1500, 990, "playing", 990},
        {"heard to its end", true, 0, 1500, 1000, "stopped", 1000},
        {"heard past its end (the release)", true, 0, 1500, 1300, "stopped", 1000},
        {"no clock: rendered less what the output holds", false, 100 * kFramesPerMs, 900, 0, "playing", 800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.latencyFrames, c.ownClock);
        rig.play();
        rig.pull(1, c.renderedMs);
        rig.output->hear(1, static_cast<std::int64_t>(c.heardMs) * kFramesPerMs);
        EXPECT_EQ(rig.mode(), c.mode);
        EXPECT_EQ(rig.position(), c.position);
        EXPECT_EQ(status(*rig.device, "length"), "1000");
    }
}

TEST(OutputRules, AHaltInMidSongDropsWhatTheOutputHolds) {
    const struct {
        const char* name;
        int renderedMs;  // before the command; the output has heard half of it
        const char* command;
        int discards;
        const char* mode;
    } cases[] = {
        {"pause", 600, "pause midifile", 1, "paused"},
        {"stop", 600, "stop midifile", 1, "stopped"},
        {"seek", 600, "seek midifile to 100", 1, "stopped"},
        {"close", 600, "close midifile", 1, ""},
        // After the end what the output holds is the song's last sound: it plays out.
        {"stop after the end was rendered", 1500, "stop midifile", 0, "stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.play();
        rig.pull(1, c.renderedMs);
        rig.output->hear(1, static_cast<std::int64_t>(c.renderedMs / 2) * kFramesPerMs);
        ASSERT_EQ(rig.mode(), "playing");
        ASSERT_EQ(send(*rig.device, c.command), mci::kOk);
        EXPECT_EQ(rig.output->stream(1).discards, c.discards);
        EXPECT_EQ(rig.mode(), c.mode);
        // The stream is closed, in the background; no other is opened.
        EXPECT_TRUE(rig.output->waitFor([](FakeAudioOutput& o) { return o.streamLocked(1).closed; }))
            << "the stream stays open";
        EXPECT_EQ(rig.output->streams(), 2u);
    }
}

// A synthesizer whose render waits until the test lets it go.
class GateSynth final : public rux::sequencer::QuietSynth {
public:
    void write(float* left, float* right, int offset, int frames) override {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        rux::sequencer::QuietSynth::write(left, right, offset, frames);
    }
    bool waitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return entered_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false, open_ = false;
};

// An output whose newest stream renders when the test calls render(), from
// the test's thread and without any lock of its own.
class DirectOutput final : public rux::sequencer::AudioOutput {
public:
    std::unique_ptr<rux::sequencer::AudioStream> open(rux::sequencer::RenderFunction render, void* data,
                                                      std::vector<std::string>&) override {
        render_.store(render);
        data_.store(data);
        return std::make_unique<rux::sequencer::AudioStream>();
    }
    int latencyFrames() const override { return 0; }
    void render(int frames) {
        std::vector<float> left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames));
        render_.load()(data_.load(), left.data(), right.data(), frames);
    }

private:
    std::atomic<rux::sequencer::RenderFunction> render_{nullptr};
    std::atomic<void*> data_{nullptr};
};

class GateSource final : public rux::sequencer::SynthSource {
public:
    explicit GateSource(GateSynth& synth) : synth_(synth) {}
    rux::sequencer::Synth* wait() override { return &synth_; }
    std::string failure() const override { return {}; }

private:
    GateSynth& synth_;
};

// A halt waits for the render under way to finish, blocked rather than
// spinning on its caller's thread (the window's): its thread spends next to
// no processor time while the render is held.
TEST(OutputRules, AHaltWaitsForTheRenderUnderWayWithoutSpinning) {
    GateSynth synth;
    auto out = std::make_unique<DirectOutput>();
    DirectOutput& output = *out;
    rux::sequencer::PlayerParts parts;
    parts.synth = std::make_unique<GateSource>(synth);
    parts.output = std::move(out);
    parts.sampleRate = kRate;
    auto device = rux::platform::linux_::makeSequencerDevice(rux::sequencer::makePlayer(std::move(parts)));
    const rux::tests::TempFolder folder{"rux-output-gate"};
    const fs::path song = writeSong(folder);
    ASSERT_EQ(send(*device, "open \"" + song.string() + "\" type sequencer alias midifile"), mci::kOk);
    ASSERT_EQ(send(*device, "play midifile"), mci::kOk);
    std::thread audio([&] { output.render(10 * kFramesPerMs); });
    ASSERT_TRUE(synth.waitEntered());
    std::atomic<bool> halted{false};
    std::thread window([&] {
        send(*device, "stop midifile");
        halted = true;
    });
    clockid_t clock{};
    ASSERT_EQ(pthread_getcpuclockid(window.native_handle(), &clock), 0);
    const auto spentMs = [&] {
        timespec t{};
        clock_gettime(clock, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    };
    // The render is held for 300 ms, or until the halt has spent 100 ms of processor time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    double spent = 0;
    while (std::chrono::steady_clock::now() < until && spent < 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        spent = spentMs();
    }
    EXPECT_FALSE(halted) << "the halt went on while a render was under way";
    synth.open();
    audio.join();
    window.join();
    EXPECT_LT(spent, 30) << "milliseconds of processor time the halt spent waiting";
    EXPECT_EQ(status(*device, "mode"), "stopped");
}

TEST(OutputRules, ALostOutputHoldsTheSongWhereTheSoundStoppedAndGoesOnFromThere) {
    // Lost as the program's own stream says it, or as a driver that only
    // stops calling back (no clock: taken as lost after a while of silence).
    const struct {
        const char* name;
        bool ownClock;
        int latencyFrames;
        int renderedMs;
        int heardMs;  // with its own clock
        long heldAt;
    } cases[] = {
        {"the output says it is lost", true, 0, 750, 400, 400},
        {"the output falls silent", false, 100 * kFramesPerMs, 500, 0, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.latencyFrames, c.ownClock);
        rig.play();
        rig.pull(1, c.renderedMs);
        rig.output->hear(1, static_cast<std::int64_t>(c.heardMs) * kFramesPerMs);
        ASSERT_EQ(rig.position(), c.heldAt);
        rig.output->setRefuse(true);
        if (c.ownClock) rig.output->lose(1);
        // Noticed, the stream closed, and two tries at a new one refused.
        ASSERT_TRUE(rig.output->waitFor([](FakeAudioOutput& o) { return o.streamLocked(1).closed && o.opensLocked() >= 4; }))
            << "the loss was not noticed, or no new stream was tried";
        EXPECT_EQ(rig.mode(), "playing") << "the player still means to play";
        EXPECT_EQ(rig.position(), c.heldAt) << "the position holds where the sound stopped";

        rig.output->setRefuse(false);
        ASSERT_TRUE(rig.output->waitFor([](FakeAudioOutput& o) { return o.streamsLocked() == 3; }))
            << "no stream opened again";
        EXPECT_EQ(rig.position(), c.heldAt) << "it goes on from where the sound stopped";
        rig.pull(2, 300);
        rig.output->hear(2, 200 * kFramesPerMs);
        EXPECT_EQ(rig.position(), c.heldAt + 200);
        EXPECT_EQ(rig.mode(), "playing");
        EXPECT_EQ(rig.output->stream(2).discards, 0);
    }
}

// PulseAudio's own sinks mix again what they hold at a halt or a volume
// change, so the stream may have the server hold half a second; PipeWire's
// server cannot take back what its graph has, so there it holds 25 ms.
TEST(PulseMix, TheServerHoldsHalfASecondExceptOnPipeWire) {
    namespace linux_ = rux::platform::linux_;
    const struct {
        const char* serverName;
        int ms;
    } cases[] = {
        {"pulseaudio", 500},
        {"PulseAudio (on PipeWire 0.3.65)", 25},
        {"PulseAudio (on PipeWire 1.2.7)", 25},
        {"", 500},
    };
    for (const auto& c : cases) EXPECT_EQ(linux_::mixLatencyMs(c.serverName), c.ms) << c.serverName;
    linux_::PulseOutput output(44100, 44100);
    EXPECT_EQ(output.latencyFrames(), 44100 + 3 * 22050) << "before a stream: the half second";
}

}  // namespace

namespace {

// A timing report of the PulseAudio stream that says the sink is not playing
// what was written is followed by another one soon: the sink can start on it
// with no "started" notice after the report, and the position would stand at
// 0 meanwhile, until the next refill asks (up to two seconds later). One that
// says playing, or one after everything written was heard (an underrun,
// which ends with a "started" notice), or after the server went away, waits.
TEST(PulseMix, AReportThatTheSinkHasNotStartedIsAskedForAgainSoon) {
    const struct {
        bool playing, lost;
        std::int64_t written, heard;
        bool again;
    } cases[] = {
        {false, false, 66150, 0, true},  // the first buffer written, not started yet
        {false, false, 8192, 0, true},
        {true, false, 66150, 0, false},
        {true, false, 66150, 4410, false},
        {false, false, 0, 0, false},          // nothing written yet
        {false, false, 90000, 90000, false},  // an underrun: all of it heard
        {false, true, 66150, 0, false},       // the server went away
    };
    for (const auto& c : cases)
        EXPECT_EQ(rux::platform::linux_::askTimingSoon(c.playing, c.lost, c.written, c.heard), c.again)
            << "playing " << c.playing << " lost " << c.lost << " written " << c.written << " heard " << c.heard;
}

}  // namespace
