// Events reach the synthesizer at their own sample, whatever the block size
// of the caller, across tempo changes and at times off any block grid.

#include "sequencer/scheduler.h"
#include "linux/fluid_synth.h"
#include "sequencer/render_helpers.h"
#include "support/smf.h"
#include "support/temp_folder.h"
#include "support/sound_font.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

namespace {

using namespace rux::platform;
namespace smf = rux::sequencer::smf;
using rux::tests::TrackBuilder;
namespace fs = std::filesystem;

constexpr int kRate = 44100;
constexpr int kDivision = 480;
// Tempo segments: from tick, microseconds a quarter.
constexpr struct { std::uint32_t tick, micros; } kTempi[] = {{0, 500000}, {1920, 416667}, {3840, 612345}};
// Hits at ticks that fall on no block grid, before, on and after the tempo changes.
constexpr std::uint32_t kHits[] = {13, 397, 731, 1111, 1500, 1917, 2300, 2777, 3101, 3500, 3839, 4150, 4477, 4800, 5123};
constexpr std::uint8_t kWoodBlock = 76;

// Milliseconds of a tick by the test's own arithmetic.
double idealMs(std::uint32_t tick) {
    double ms = 0;
    for (std::size_t i = 0; i < std::size(kTempi); ++i) {
        const std::uint32_t from = kTempi[i].tick;
        const std::uint32_t to = i + 1 < std::size(kTempi) ? kTempi[i + 1].tick : UINT32_MAX;
        if (tick <= from) break;
        ms += double(std::min(tick, to) - from) * kTempi[i].micros / kDivision / 1000.0;
    }
    return ms;
}

std::int64_t idealSample(std::uint32_t tick) { return std::llround(idealMs(tick) * kRate / 1000.0); }

std::string hitsSong() {
    struct Item { std::uint32_t tick; std::vector<std::uint8_t> bytes; };
    std::vector<Item> items;
    for (const auto& t : kTempi)
        items.push_back({t.tick, {0xFF, 0x51, 0x03, std::uint8_t(t.micros >> 16), std::uint8_t(t.micros >> 8), std::uint8_t(t.micros)}});
    for (auto tick : kHits) {
        items.push_back({tick, {0x99, kWoodBlock, 127}});
        items.push_back({tick + 40, {0x89, kWoodBlock, 0}});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.tick < b.tick; });
    TrackBuilder track;
    std::uint32_t now = 0;
    for (const auto& item : items) {
        track.vlqEvent(item.tick - now, item.bytes);
        now = item.tick;
    }
    track.end(480);
    return rux::tests::smfFile(0, kDivision, {track});
}

TEST(SequencerTiming, SendEveryEventAtItsOwnSampleWhateverTheBlockSize) {
    auto song = smf::read(hitsSong());
    ASSERT_TRUE(song);
    rux::platform::linux_::FluidSynthSource synth(rux::tests::kTestFont, kRate);
    ASSERT_NE(synth.wait(), nullptr) << synth.failure();
    rux::sequencer::Scheduler scheduler(*synth.wait(), kRate);
    scheduler.load(std::make_shared<const smf::Song>(*song));

    const struct { int block; std::int64_t from; } cases[] = {
        {1, 0}, {7, 0}, {64, 0}, {1000, 0}, {1024, 0}, {4096, 0}, {44100, 0},
        {512, idealSample(1500)},      // a start right on a hit plays that hit
        {333, idealSample(2300) - 1},  // and one sample before it too
        {4096, idealSample(3101) + 1}, // one sample after: the hit is gone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.block) + " from " + std::to_string(c.from));
        std::vector<std::int64_t> sent;
        scheduler.observer = [&](std::int64_t sample, const smf::Event& event) {
            if ((event.status & 0xF0) == 0x90 && event.data2 > 0) sent.push_back(sample);
        };
        scheduler.start(c.from);
        std::vector<float> l(c.block), r(c.block);
        while (!scheduler.ended()) scheduler.render(l.data(), r.data(), c.block);
        std::vector<std::int64_t> expected;
        for (auto tick : kHits)
            if (idealSample(tick) >= c.from) expected.push_back(idealSample(tick));
        ASSERT_EQ(sent.size(), expected.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_LE(std::llabs(sent[i] - expected[i]), 1);
        }
    }
}

TEST(SequencerTiming, SoundEveryHitAtTheSameOffsetFromItsTime) {
    const rux::tests::TempFolder temp{"rux-hits"};
    const fs::path file = temp / "song.mid";
    rux::tests::writeFile(file, hitsSong());
    auto device = rux::platform::linux_::makeOfflineSequencer({.soundFont = rux::tests::kTestFont});
    ASSERT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), mci::kOk);
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    // An odd block size, so that no caller's block grid lines up with the hits.
    const auto audio = rux::tests::render(*device, 0, 1000);
    fs::remove(file);

    const float threshold = 0.05f * rux::tests::peak(audio);
    std::vector<std::int64_t> offsets;
    for (auto tick : kHits) {
        SCOPED_TRACE(tick);
        const std::int64_t ideal = idealSample(tick);
        ASSERT_LT(rux::tests::peak(audio, std::max<std::int64_t>(0, ideal - 2000), std::max<std::int64_t>(0, ideal - 1)), threshold) << "the hit before still sounds";
        std::int64_t onset = -1;
        for (std::int64_t i = ideal - 1; i < ideal + 2000 && onset < 0; ++i)
            if (audio.at(i) > threshold) onset = i;
        ASSERT_GE(onset, 0);
        offsets.push_back(onset - ideal);
    }
    const auto [low, high] = std::minmax_element(offsets.begin(), offsets.end());
    EXPECT_GE(*low, 0) << "a hit sounded before its time";
    // FluidSynth starts a voice only at the start of one of its 64-frame
    // blocks, so identical hits can differ by that block and no more.
    EXPECT_LE(*high - *low, 64);
}

}  // namespace
