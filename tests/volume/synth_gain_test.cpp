// The sequencer device's output gain, which the synthesizer's own volume
// level drives: rendered offline, sample for sample against gain 1.

#include "sequencer/render_helpers.h"
#include "support/smf.h"
#include "support/temp_folder.h"
#include "support/sound_font.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace {

using namespace rux::platform;
using rux::tests::TrackBuilder;
namespace fs = std::filesystem;

// An organ chord held for a second, 120 bpm, 480 ticks a quarter.
std::string heldChord() {
    TrackBuilder t;
    t.tempo(0, 500000).event(0, {0xC0, 19});
    for (std::uint8_t note : {60, 64, 67}) t.event(0, {0x90, note, 100});
    t.event(960, {0x80, 60, 0}).event(0, {0x80, 64, 0}).event(0, {0x80, 67, 0}).end(0);
    return rux::tests::smfFile(0, 480, {t});
}

class SynthGain : public ::testing::Test {
protected:
    void SetUp() override {
        rux::tests::writeFile(dir / "chord.mid", heldChord());
    }

    // Renders the whole song, setting the gain before the render and, when
    // given, again after `switchAt` frames.
    rux::tests::Stereo play(float gain, std::size_t switchAt = 0, float later = 1.0f) {
        auto device = rux::platform::linux_::makeOfflineSequencer({.soundFont = rux::tests::kTestFont});
        EXPECT_EQ(rux::tests::send(*device, rux::tests::openCommand((dir / "chord.mid").string())), mci::kOk);
        EXPECT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
        device->player().setOutputGain(gain);
        if (switchAt == 0) return rux::tests::render(*device);
        auto first = rux::tests::render(*device, switchAt);
        device->player().setOutputGain(later);
        auto rest = rux::tests::render(*device);
        first.left.insert(first.left.end(), rest.left.begin(), rest.left.end());
        first.right.insert(first.right.end(), rest.right.begin(), rest.right.end());
        return first;
    }
    rux::tests::TempFolder temp{"rux-gain"};
    fs::path dir = temp.path();
};

TEST_F(SynthGain, ScalesEverySampleAndClampsToTheUnitRange) {
    const auto full = play(1.0f);
    ASSERT_GT(rux::tests::rms(full), 0.01);
    const struct {
        float set, effective;
    } cases[] = {
        {0.5f, 0.5f}, {0.3f, 0.3f}, {0.0f, 0.0f}, {2.0f, 1.0f}, {-1.0f, 0.0f},
        {std::numeric_limits<float>::quiet_NaN(), 1.0f},  // ignored: the gain stays 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        const auto scaled = play(c.set);
        ASSERT_EQ(scaled.size(), full.size());
        double worst = 0;
        for (std::size_t i = 0; i < full.size(); ++i) {
            worst = std::max(worst, double(std::fabs(scaled.left[i] - full.left[i] * c.effective)));
            worst = std::max(worst, double(std::fabs(scaled.right[i] - full.right[i] * c.effective)));
        }
        EXPECT_LT(worst, 1e-6);
    }
}

TEST_F(SynthGain, AChangeWhilePlayingGlidesToTheNewGainWithin64Samples) {
    constexpr std::size_t kSwitch = 22050;  // half a second into the chord
    const auto full = play(1.0f);
    const auto switched = play(1.0f, kSwitch, 0.25f);
    // The release's end is found block by block, so the lengths may differ
    // in the silent tail.
    ASSERT_GT(std::min(switched.size(), full.size()), kSwitch + 2000);
    for (std::size_t i : {std::size_t{0}, kSwitch - 1}) EXPECT_EQ(switched.left[i], full.left[i]) << i;
    // A step in the level would click: the gain moves from 1 to 0.25 over
    // 64 samples, never beyond either end, then stays.
    constexpr std::size_t kRamp = 64;
    for (std::size_t i = kSwitch; i < kSwitch + kRamp; ++i) {
        const float a = std::fabs(full.left[i]) * 0.25f, b = std::fabs(full.left[i]);
        ASSERT_GE(std::fabs(switched.left[i]), a - 1e-6f) << i;
        ASSERT_LE(std::fabs(switched.left[i]), b + 1e-6f) << i;
    }
    for (std::size_t i = kSwitch + kRamp; i < kSwitch + 2000; ++i)
        ASSERT_NEAR(switched.left[i], full.left[i] * 0.25f, 1e-6) << i;
}

}  // namespace
