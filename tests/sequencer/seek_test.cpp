// Seeks, pauses and the end of a song, rendered offline: the state chased
// at the target, silence at each halt, and no old tails on a restart.

#include "sequencer/scheduler.h"
#include "sequencer/render_helpers.h"
#include "support/smf.h"
#include "support/temp_folder.h"
#include "support/sound_font.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace {

using namespace rux::platform;
using rux::tests::TrackBuilder;
namespace fs = std::filesystem;

constexpr std::size_t kRate = 44100;
constexpr std::size_t ms(double v) { return std::size_t(v * kRate / 1000); }

class SequencerSeek : public ::testing::Test {
protected:
    void SetUp() override {
    }

    // A fresh device per render, so that every render starts on the same synthesizer block grid.
    std::unique_ptr<rux::platform::linux_::OfflineSequencer> openSong(const std::string& name, const std::string& bytes) {
        const fs::path file = dir / name;
        rux::tests::writeFile(file, bytes);
        auto device = rux::platform::linux_::makeOfflineSequencer({.soundFont = rux::tests::kTestFont});
        EXPECT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), mci::kOk);
        EXPECT_EQ(rux::tests::send(*device, "set midifile time format ms"), mci::kOk);
        return device;
    }

    rux::tests::TempFolder temp{"rux-seek"};
    fs::path dir = temp.path();
};

// 120 bpm, 480 ticks a quarter: 480 ticks are 500 ms.
// A first program with a short lead-in note, a second program at changeTick, the note at noteTick.
std::string programThenNote(std::uint8_t first, std::uint32_t changeTick, std::uint8_t second, std::uint32_t noteTick) {
    TrackBuilder t;
    t.tempo(0, 500000).event(0, {0xC0, first}).event(0, {0xB0, 7, 110});
    if (changeTick >= 240) t.event(0, {0x90, 48, 90}).event(240, {0x80, 48, 0});
    t.event(changeTick >= 240 ? changeTick - 240 : changeTick, {0xC0, second});
    t.event(noteTick - changeTick, {0x90, 60, 100}).event(960, {0x80, 60, 0}).end(480);
    return rux::tests::smfFile(0, 480, {t});
}

TEST_F(SequencerSeek, SoundTheInstrumentChosenBeforeTheSeekTarget) {
    constexpr std::uint8_t kPiano = 0, kTrumpet = 56;
    // Program change at 1000 ms, the note at 2000 ms; the seek lands at 1500 ms.
    auto song = openSong("song.mid", programThenNote(kPiano, 960, kTrumpet, 1920));
    ASSERT_EQ(rux::tests::send(*song, "seek midifile to 1500"), mci::kOk);
    ASSERT_EQ(rux::tests::send(*song, "play midifile"), mci::kOk);
    const auto heard = rux::tests::render(*song, ms(1500));

    // References: the same note 500 ms after the start, on each instrument.
    auto referenceOf = [&](std::uint8_t program, const char* name) {
        auto device = openSong(name, programThenNote(program, 0, program, 480));
        rux::tests::send(*device, "play midifile");
        return rux::tests::render(*device, ms(1500));
    };
    const auto trumpet = referenceOf(kTrumpet, "trumpet.mid");
    const auto piano = referenceOf(kPiano, "piano.mid");
    ASSERT_EQ(heard.size(), trumpet.size());

    EXPECT_LT(rux::tests::peak(heard, 0, ms(500)), 1e-4f) << "no note may sound before the first one after the target";
    auto difference = [&](const rux::tests::Stereo& reference) {
        rux::tests::Stereo d = heard;
        for (std::size_t i = 0; i < d.size(); ++i) {
            d.left[i] -= reference.left[i];
            d.right[i] -= reference.right[i];
        }
        return rux::tests::rms(d) / rux::tests::rms(reference);
    };
    EXPECT_LT(difference(trumpet), 0.01);
    EXPECT_GT(difference(piano), 0.3);
}

// An organ chord held for 3 s, then a last short note at 4 s.
std::string heldChord() {
    TrackBuilder t;
    t.tempo(0, 500000).event(0, {0xC0, 19}).event(0, {0x90, 60, 110}).event(0, {0x90, 64, 110});
    t.event(2880, {0x80, 60, 0}).event(0, {0x80, 64, 0});
    t.event(960, {0x90, 67, 100}).event(240, {0x80, 67, 0}).end();
    return rux::tests::smfFile(0, 480, {t});
}

TEST_F(SequencerSeek, LeaveNothingSoundingAfterAHaltAndReplayNoTailOnRestart) {
    const struct {
        const char* name;
        const char* halt;
        const char* restart;
        std::string position;  // after the halt, before the restart
    } cases[] = {
        {"pause then resume", "pause midifile ", "resume midifile ", "500"},
        {"stop then play", "stop midifile ", "play midifile", "500"},
        {"seek then play", "seek midifile to 800", "play midifile", "800"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = openSong("held.mid", heldChord());
        ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
        const auto before = rux::tests::render(*device, ms(500));
        ASSERT_GT(rux::tests::rms(before, ms(100)), 0.01) << "the chord sounds";
        ASSERT_EQ(rux::tests::send(*device, c.halt), mci::kOk);
        std::vector<float> l(256), r(256);
        EXPECT_EQ(device->render(l.data(), r.data(), l.size()), 0u) << "a halted device renders nothing";
        EXPECT_EQ(rux::tests::status(*device, "position"), c.position);
        ASSERT_EQ(rux::tests::send(*device, c.restart), mci::kOk);
        EXPECT_EQ(rux::tests::status(*device, "mode"), "playing");
        // The held chord is not struck again, and its reverb does not come back.
        const auto after = rux::tests::render(*device, ms(300));
        EXPECT_LT(rux::tests::peak(after), 1e-4f);
    }
}

TEST_F(SequencerSeek, EndStoppedAtTheLengthAndRenderNothingMore) {
    auto device = openSong("held.mid", heldChord());
    EXPECT_EQ(rux::tests::status(*device, "length"), "4250");
    ASSERT_EQ(rux::tests::send(*device, "seek midifile to 3900"), mci::kOk);
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    const auto song = rux::tests::render(*device, ms(350));
    EXPECT_EQ(rux::tests::status(*device, "mode"), "stopped");
    EXPECT_EQ(rux::tests::status(*device, "position"), "4250");
    EXPECT_GT(rux::tests::rms(song, ms(100)), 0.005) << "the last note sounds";
    // Its release rings a little, bounded, then nothing is rendered.
    const auto release = rux::tests::render(*device);
    EXPECT_LE(release.size(), std::size_t(rux::sequencer::Scheduler::kReleaseSeconds * kRate) + 4096);
    std::vector<float> l(256), r(256);
    EXPECT_EQ(device->render(l.data(), r.data(), l.size()), 0u);
    EXPECT_EQ(rux::tests::status(*device, "position"), "4250");
}

}  // namespace
