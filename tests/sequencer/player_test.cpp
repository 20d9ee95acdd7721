// The player's typed calls without FluidSynth or a sound server: a silent
// synthesizer, the offline output pulled by the test, and an output that
// never opens. What the command text adds on top is the contract test's.

#include "fakes/fake_audio_output.h"
#include "fakes/silent_synth.h"
#include "sequencer/offline_output.h"
#include "sequencer/player.h"
#include "support/smf.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using rux::sequencer::Mode;
using rux::sequencer::Result;

using rux::fakes::SilentSynth;
using Source = rux::fakes::SilentSource;

class NoOutput final : public rux::sequencer::AudioOutput {
public:
    std::unique_ptr<rux::sequencer::AudioStream> open(rux::sequencer::RenderFunction, void*,
                                                      std::vector<std::string>& skipped) override {
        skipped.push_back("no output in this test");
        return nullptr;
    }
    int latencyFrames() const override { return 0; }
};

constexpr int kRate = 1000;  // one frame a millisecond

class PlayerCalls : public ::testing::Test {
protected:
    void SetUp() override {
        // 2000 ms: 120 bpm, 480 ticks a quarter, a note over four quarters.
        rux::tests::TrackBuilder t;
        t.tempo(0, 500000).event(0, {0x90, 60, 100}).event(1920, {0x80, 60, 0}).end();
        song = (dir / "song.mid").string();
        rux::tests::writeFile(song, rux::tests::smfFile(0, 480, {t}));
        rux::tests::writeFile(dir / "text.mid", "no MIDI here");
    }

    std::unique_ptr<rux::sequencer::Player> make(std::unique_ptr<rux::sequencer::AudioOutput> out,
                                                 rux::sequencer::Synth* with) {
        rux::sequencer::PlayerParts parts;
        parts.synth = std::make_unique<Source>(with);
        parts.output = std::move(out);
        parts.sampleRate = kRate;
        return rux::sequencer::makePlayer(std::move(parts));
    }

    rux::tests::TempFolder temp{"rux-player"};
    fs::path dir = temp.path();
    std::string song;
    SilentSynth synth;
};

TEST_F(PlayerCalls, AnswerEachCallOnItsOwnState) {
    auto owned = std::make_unique<rux::sequencer::OfflineOutput>();
    rux::sequencer::OfflineOutput& output = *owned;
    auto player = make(std::move(owned), &synth);
    std::vector<float> l(500), r(500);
    struct Step {
        const char* name;
        std::function<Result()> call;
        Result result;
        Mode mode;
        std::int64_t position;  // -1: nothing open
    };
    auto pull = [&](std::size_t frames) {
        return [&, frames] { return output.render(l.data(), r.data(), frames) == frames ? Result::Ok : Result::NotOpen; };
    };
    const Step steps[] = {
        {"play with nothing open", [&] { return player->play(); }, Result::NotOpen, Mode::Stopped, -1},
        {"open a missing file", [&] { return player->open((dir / "none.mid").string()); }, Result::FileNotFound, Mode::Stopped, -1},
        {"open a folder", [&] { return player->open(dir.string()); }, Result::FileNotFound, Mode::Stopped, -1},
        {"open no MIDI file", [&] { return player->open((dir / "text.mid").string()); }, Result::InvalidFile, Mode::Stopped, -1},
        {"open the song", [&] { return player->open(song); }, Result::Ok, Mode::Stopped, 0},
        {"open again", [&] { return player->open(song); }, Result::AlreadyOpen, Mode::Stopped, 0},
        {"nothing plays: nothing to pull", [&] { return output.render(l.data(), r.data(), 500) == 0 ? Result::Ok : Result::NotOpen; },
         Result::Ok, Mode::Stopped, 0},
        {"play", [&] { return player->play(); }, Result::Ok, Mode::Playing, 0},
        {"pull 500 ms", pull(500), Result::Ok, Mode::Playing, 500},
        {"pause", [&] { return player->pause(); }, Result::Ok, Mode::Paused, 500},
        {"paused: nothing to pull", [&] { return output.render(l.data(), r.data(), 500) == 0 ? Result::Ok : Result::NotOpen; },
         Result::Ok, Mode::Paused, 500},
        {"pause again", [&] { return player->pause(); }, Result::Ok, Mode::Paused, 500},
        {"resume", [&] { return player->resume(); }, Result::Ok, Mode::Playing, 500},
        {"pull 250 ms more", pull(250), Result::Ok, Mode::Playing, 750},
        {"stop", [&] { return player->stop(); }, Result::Ok, Mode::Stopped, 750},
        {"resume while stopped", [&] { return player->resume(); }, Result::Ok, Mode::Stopped, 750},
        {"seek past the end", [&] { return player->seek(999999); }, Result::Ok, Mode::Stopped, 2000},
        {"play at the end", [&] { return player->play(); }, Result::Ok, Mode::Stopped, 2000},
        {"seek to 1900", [&] { return player->seek(1900); }, Result::Ok, Mode::Stopped, 1900},
        {"play", [&] { return player->play(); }, Result::Ok, Mode::Playing, 1900},
        {"pull past the end", pull(500), Result::Ok, Mode::Stopped, 2000},
        {"close", [&] { return player->close(); }, Result::Ok, Mode::Stopped, -1},
        {"close again", [&] { return player->close(); }, Result::NotOpen, Mode::Stopped, -1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.call(), step.result);
        rux::sequencer::Status status;
        const Result asked = player->status(status);
        EXPECT_EQ(asked, step.position < 0 ? Result::NotOpen : Result::Ok);
        EXPECT_EQ(player->isOpen(), step.position >= 0);
        if (step.position < 0) continue;
        EXPECT_EQ(status.mode, step.mode);
        EXPECT_EQ(status.positionMs, step.position);
        EXPECT_EQ(status.lengthMs, 2000);
    }
    EXPECT_GE(synth.notes, 1);
}

TEST_F(PlayerCalls, FailAnOpenForWantOfSound) {
    const struct {
        const char* name;
        bool synthesizer;
        Result open;
    } cases[] = {
        {"no synthesizer", false, Result::NoSound},
        {"no output", true, Result::NoSound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto player = make(std::make_unique<NoOutput>(), c.synthesizer ? &synth : nullptr);
        EXPECT_EQ(player->open(song), c.open);
        EXPECT_FALSE(player->isOpen());
    }
}

// An open that does not wait for the synthesizer takes the probe stream the
// player opened when it was made; one that failed then is tried again at
// the open, which fails only if that fails too.
TEST_F(PlayerCalls, TakeTheProbeOpenedAheadOrProbeAgainAtTheOpen) {
    const struct {
        const char* name;
        bool refusedAhead, refusedAtOpen;
        Result open;
        int opensAfterOpen;
    } cases[] = {
        {"opened ahead", false, false, Result::Ok, 1},
        {"refused ahead, opened at the open", true, false, Result::Ok, 2},
        {"refused ahead and at the open", true, true, Result::NoSound, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned = std::make_unique<rux::fakes::FakeAudioOutput>();
        rux::fakes::FakeAudioOutput& output = *owned;
        output.setRefuse(c.refusedAhead);
        rux::sequencer::PlayerParts parts;
        parts.synth = std::make_unique<Source>(&synth);
        parts.output = std::move(owned);
        parts.sampleRate = kRate;
        parts.openWaitsForSynth = false;
        testing::internal::CaptureStderr();
        auto player = rux::sequencer::makePlayer(std::move(parts));
        ASSERT_TRUE(output.waitFor([](auto& o) { return o.opensLocked() == 1; })) << "no probe before the open";
        output.setRefuse(c.refusedAtOpen);
        EXPECT_EQ(player->open(song), c.open);
        EXPECT_EQ(output.opens(), c.opensAfterOpen);
        if (c.open == Result::Ok) {
            // The play opens a stream of its own; the probe is closed.
            ASSERT_EQ(player->play(), Result::Ok);
            EXPECT_TRUE(output.waitFor([&](auto& o) { return o.opensLocked() == c.opensAfterOpen + 1; }));
            EXPECT_TRUE(output.waitFor([&](auto& o) { return o.streamLocked(0).closed; }));
        }
        player.reset();
        testing::internal::GetCapturedStderr();
    }
}

// A synthesizer source that is ready only once the test opens its gate, with
// a synthesizer or with none.
class GatedSource final : public rux::sequencer::SynthSource {
public:
    explicit GatedSource(rux::sequencer::Synth* synth) : synth_(synth) {}
    rux::sequencer::Synth* wait() override {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return open_; });
        return synth_;
    }
    std::string failure() const override { return "the test's synthesizer failed"; }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    rux::sequencer::Synth* synth_;
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// An open that does not wait for the synthesizer: every call answers at once
// on the song's own state, and what the calls left (playing from a place, or
// paused) starts as soon as the synthesizer is ready; one that fails then is
// logged once and leaves the song stopped at its start.
TEST_F(PlayerCalls, OpenAndPlayWhileTheSynthesizerIsMadeAndGoOnWhenItIsReady) {
    const struct {
        const char* name;
        bool synthesizer;
        std::function<void(rux::sequencer::Player&)> before;  // while it is made
        Mode mode;                                           // then, and once it is ready
        std::int64_t position;
        std::int64_t playedTo;  // after 500 frames pulled once it is ready; -1: nothing plays
    } cases[] = {
        {"played", true, [](auto& p) { p.play(); }, Mode::Playing, 0, 500},
        {"seeked, then played", true, [](auto& p) { p.seek(1000); p.play(); }, Mode::Playing, 1000, 1500},
        {"played, then paused", true, [](auto& p) { p.play(); p.pause(); }, Mode::Paused, 0, -1},
        {"played at the end", true, [](auto& p) { p.seek(2000); p.play(); }, Mode::Stopped, 2000, -1},
        {"played, but no synthesizer comes", false, [](auto& p) { p.play(); }, Mode::Playing, 0, -1},
    };
    std::vector<float> l(500), r(500);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned = std::make_unique<rux::sequencer::OfflineOutput>();
        rux::sequencer::OfflineOutput& output = *owned;
        auto gated = std::make_unique<GatedSource>(c.synthesizer ? &synth : nullptr);
        GatedSource& gate = *gated;
        rux::sequencer::PlayerParts parts;
        parts.synth = std::move(gated);
        parts.output = std::move(owned);
        parts.sampleRate = kRate;
        parts.openWaitsForSynth = false;
        testing::internal::CaptureStderr();
        auto player = rux::sequencer::makePlayer(std::move(parts));
        // Opens the gate should the test end before it does: the player's
        // destructor waits for it. Disarmed once the gate is open, as the
        // player may then replace the source and delete it.
        struct Opener {
            GatedSource* gate;
            ~Opener() {
                if (gate) gate->open();
            }
        } opener{&gate};

        auto expect = [&](Mode mode, std::int64_t position) {
            rux::sequencer::Status status;
            ASSERT_EQ(player->status(status), Result::Ok);
            EXPECT_EQ(status.mode, mode);
            EXPECT_EQ(status.positionMs, position);
            EXPECT_EQ(status.lengthMs, 2000);
        };
        ASSERT_EQ(player->open(song), Result::Ok);
        c.before(*player);
        expect(c.mode, c.position);
        EXPECT_EQ(output.render(l.data(), r.data(), 500), 0u) << "nothing plays before the synthesizer";

        gate.open();
        opener.gate = nullptr;
        std::size_t pulled = 0;
        rux::sequencer::Status status;
        if (c.playedTo >= 0) {
            // The readier starts the stream: the song comes out by itself.
            for (int i = 0; i < 500 && (pulled = output.render(l.data(), r.data(), 500)) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(pulled, 500u);
            expect(Mode::Playing, c.playedTo);
        } else if (c.synthesizer) {
            // Swapping a synthesizer in waits for the first to be ready; a
            // song that does not play is left where it is.
            ASSERT_TRUE(player->replaceSynth(std::make_unique<Source>(&synth)));
            expect(c.mode, c.position);
            EXPECT_EQ(output.render(l.data(), r.data(), 500), 0u);
        } else {
            // The readier stops the song once it knows.
            for (int i = 0; i < 500 && player->status(status) == Result::Ok && status.mode == Mode::Playing; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            expect(Mode::Stopped, 0);
            EXPECT_EQ(output.render(l.data(), r.data(), 500), 0u);
        }
        if (!c.synthesizer) {
            ASSERT_EQ(player->close(), Result::Ok);
            EXPECT_EQ(player->open(song), Result::NoSound) << "the failure stands for every open after it";
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(occurrences(log, "the test's synthesizer failed"), c.synthesizer ? 0u : 1u) << log;
    }
}

// An output chain whose first output is away: the probe made ahead of the
// first open skips it on the way to the one that opens, and that open logs
// the skip as its own, as it does when it probes itself.
class FirstOutputAway final : public rux::sequencer::AudioOutput {
public:
    std::unique_ptr<rux::sequencer::AudioStream> open(rux::sequencer::RenderFunction render, void* data,
                                                      std::vector<std::string>& skipped) override {
        skipped.push_back("audio output first: away");
        return inner.open(render, data, skipped);
    }
    int latencyFrames() const override { return inner.latencyFrames(); }
    rux::fakes::FakeAudioOutput inner;
};

TEST_F(PlayerCalls, TheOutputsTheProbeAheadSkippedAreLoggedByTheOpen) {
    auto owned = std::make_unique<FirstOutputAway>();
    FirstOutputAway& output = *owned;
    rux::sequencer::PlayerParts parts;
    parts.synth = std::make_unique<Source>(&synth);
    parts.output = std::move(owned);
    parts.sampleRate = kRate;
    parts.openWaitsForSynth = false;
    testing::internal::CaptureStderr();
    auto player = rux::sequencer::makePlayer(std::move(parts));
    ASSERT_TRUE(output.inner.waitFor([](auto& o) { return o.opensLocked() == 1; })) << "no probe before the open";
    EXPECT_EQ(player->open(song), Result::Ok);
    EXPECT_EQ(output.inner.opens(), 1) << "the probe made ahead serves the open";
    player.reset();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(log, "audio output first: away"), 1u) << log;
}

// A synthesizer whose every sample is 1 and that always has a voice
// sounding, so that a song's release lasts until the scheduler cuts it.
class SteadySynth final : public rux::sequencer::QuietSynth {
public:
    void write(float* left, float* right, int offset, int frames) override {
        std::fill(left + offset, left + offset + frames, 1.0f);
        std::fill(right + offset, right + offset + frames, 1.0f);
    }
    int activeVoices() override { return 1; }
};

// What the test sees of the streams of a ServerOutput, from any thread.
struct ServerLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<float> outputVolumes;  // AudioOutput::setVolume, in order
    std::vector<float> streamVolumes;  // AudioStream::setVolume, in order
    int discards = 0;
    std::vector<int> fades;            // fadeOut's frames
    int closed = 0;

    template <class F>
    void note(F change) {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }
    // Waits (for the player's reaper, on its own thread) until `done` holds; false after 10 s.
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), done);
    }
};

// The offline output, its streams dressed as a sound server's: each applies
// the volume itself (or not) and can fade what it holds; the test pulls.
class ServerOutput final : public rux::sequencer::AudioOutput {
public:
    ServerOutput(ServerLog& log, bool appliesVolume, int fadeFrames) : log_(log), applies_(appliesVolume), fade_(fadeFrames) {}

    std::unique_ptr<rux::sequencer::AudioStream> open(rux::sequencer::RenderFunction render, void* data,
                                                      std::vector<std::string>& skipped) override {
        return std::make_unique<Stream>(*this, inner.open(render, data, skipped));
    }
    int latencyFrames() const override { return 0; }
    void setVolume(float gain) override {
        log_.note([&] { log_.outputVolumes.push_back(gain); });
    }
    float takeVolumeSetElsewhere() override { return elsewhere.exchange(-1.0f); }

    rux::sequencer::OfflineOutput inner;
    // A volume another client gave the stream on the server, -1 for none.
    std::atomic<float> elsewhere{-1.0f};

private:
    class Stream final : public rux::sequencer::AudioStream {
    public:
        Stream(ServerOutput& out, std::unique_ptr<rux::sequencer::AudioStream> inner) : out_(out), inner_(std::move(inner)) {}
        ~Stream() override {
            out_.log_.note([&] { ++out_.log_.closed; });
        }
        std::int64_t heardFrames() const override { return inner_->heardFrames(); }
        bool discard() override {
            out_.log_.note([&] { ++out_.log_.discards; });
            return inner_->discard();
        }
        int fadeOut(int frames) override {
            out_.log_.note([&] { out_.log_.fades.push_back(frames); });
            return out_.fade_;
        }
        bool appliesVolume() const override { return out_.applies_; }
        void setVolume(float gain) override {
            out_.log_.note([&] { out_.log_.streamVolumes.push_back(gain); });
        }

    private:
        ServerOutput& out_;
        std::unique_ptr<rux::sequencer::AudioStream> inner_;
    };

    ServerLog& log_;
    bool applies_;
    int fade_;
};

TEST_F(PlayerCalls, ScaleTheSamplesOrHandTheGainToAStreamThatAppliesIt) {
    const struct {
        const char* name;
        bool applies;
        float sample;  // each sample once the gain is reached
    } cases[] = {
        {"the player scales", false, 0.5f},
        {"the server applies it", true, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerLog log;
        SteadySynth steady;
        auto owned = std::make_unique<ServerOutput>(log, c.applies, -1);
        ServerOutput& output = *owned;
        auto player = make(std::move(owned), &steady);
        ASSERT_EQ(player->open(song), Result::Ok);
        player->setOutputGain(0.5f);
        // The volume reaches the output before the stream it starts opens.
        ASSERT_TRUE(log.waitFor([&] { return !log.outputVolumes.empty(); }));
        ASSERT_EQ(player->play(), Result::Ok);
        std::vector<float> l(300), r(300);
        ASSERT_EQ(output.inner.render(l.data(), r.data(), l.size()), l.size());
        EXPECT_FLOAT_EQ(l[200], c.sample);
        EXPECT_FLOAT_EQ(r[200], c.sample);
        // A change while playing: the stream gets it at once from the
        // reaper, or the samples follow it.
        player->setOutputGain(0.25f);
        if (c.applies) {
            EXPECT_TRUE(log.waitFor([&] { return !log.streamVolumes.empty() && log.streamVolumes.back() == 0.25f; }));
            std::lock_guard lock(log.mutex);
            ASSERT_GE(log.streamVolumes.size(), 2u);
            EXPECT_EQ(log.streamVolumes.front(), 0.5f) << "the stream's first volume is the gain set before the play";
        }
        ASSERT_EQ(output.inner.render(l.data(), r.data(), l.size()), l.size());
        EXPECT_FLOAT_EQ(l[200], c.applies ? 1.0f : 0.25f);
        EXPECT_TRUE(log.waitFor([&] { return log.outputVolumes.back() == 0.25f; })) << "the next stream starts at the present gain";
        std::lock_guard lock(log.mutex);
        if (!c.applies) EXPECT_TRUE(log.streamVolumes.empty()) << "a stream that does not apply it is never asked to";
    }
}

TEST_F(PlayerCalls, DropTheHeldAudioMidSongAndHaveItFadedAfterTheEnd) {
    const struct {
        const char* name;
        std::size_t pulled;  // frames (ms) before the close
        int discards;
        std::size_t fades;
    } cases[] = {
        {"mid-song", 500, 1, 0},
        {"after the end, the release still ringing", 2100, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerLog log;
        SteadySynth steady;
        auto owned = std::make_unique<ServerOutput>(log, true, 40);
        ServerOutput& output = *owned;
        auto player = make(std::move(owned), &steady);
        ASSERT_EQ(player->open(song), Result::Ok);
        ASSERT_EQ(player->play(), Result::Ok);
        std::vector<float> l(c.pulled), r(c.pulled);
        ASSERT_EQ(output.inner.render(l.data(), r.data(), l.size()), l.size());
        rux::sequencer::Status status;
        ASSERT_EQ(player->status(status), Result::Ok);
        EXPECT_EQ(status.mode, c.pulled > 2000 ? Mode::Stopped : Mode::Playing);
        ASSERT_EQ(player->close(), Result::Ok);
        // The stream is closed once its fade (40 frames here) has been heard.
        EXPECT_TRUE(log.waitFor([&] { return log.closed >= 1; })) << "the halted stream is closed";
        std::lock_guard lock(log.mutex);
        EXPECT_EQ(log.discards, c.discards);
        ASSERT_EQ(log.fades.size(), c.fades);
        if (c.fades) EXPECT_EQ(log.fades[0], rux::sequencer::kFadeFrames);
    }
}

// The desktop's volume panel sets the stream's volume on the server: the
// player keeps it as its gain, starts its next stream there, and a gauge
// change made after it wins over it.
TEST_F(PlayerCalls, AVolumeSetOnTheServerByAnotherClientBecomesTheGain) {
    ServerLog log;
    SteadySynth steady;
    auto owned = std::make_unique<ServerOutput>(log, true, -1);
    ServerOutput& output = *owned;
    auto player = make(std::move(owned), &steady);
    ASSERT_EQ(player->open(song), Result::Ok);
    player->setOutputGain(0.8f);
    ASSERT_EQ(player->play(), Result::Ok);
    EXPECT_FLOAT_EQ(player->outputGain(), 0.8f);
    output.elsewhere = 0.3f;
    EXPECT_FLOAT_EQ(player->outputGain(), 0.3f);
    EXPECT_FLOAT_EQ(player->outputGain(), 0.3f) << "kept once taken";
    ASSERT_EQ(player->stop(), Result::Ok);
    output.elsewhere = 0.2f;
    ASSERT_EQ(player->play(), Result::Ok);
    {
        std::lock_guard lock(log.mutex);
        ASSERT_FALSE(log.streamVolumes.empty());
        EXPECT_FLOAT_EQ(log.streamVolumes.back(), 0.2f) << "the next stream starts at the panel's volume";
        EXPECT_FLOAT_EQ(log.outputVolumes.back(), 0.2f);
    }
    output.elsewhere = 0.6f;
    player->setOutputGain(0.5f);
    EXPECT_FLOAT_EQ(player->outputGain(), 0.5f) << "the gauge's change came after the panel's";
}

}  // namespace
