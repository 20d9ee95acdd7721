// The player's typed calls without FluidSynth or a sound server: a silent
// synthesizer, the offline output pulled by the test, and an output that
// never opens. What the command text adds on top is the contract test's.

#include "fakes/silent_synth.h"
#include "sequencer/offline_output.h"
#include "sequencer/player.h"
#include "support/smf.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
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

}  // namespace
