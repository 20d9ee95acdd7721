// Mutes and solos heard: offline renders of a two-channel song with some
// channels silenced against renders of the song written without them.

#include "linux/fluid_synth.h"
#include "sequencer/render_helpers.h"
#include "support/smf.h"
#include "support/sound_font.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using rux::tests::TrackBuilder;

constexpr std::size_t kRate = 44100;
constexpr std::size_t ms(double v) { return std::size_t(v * kRate / 1000); }

// An organ on channel 1 (key 60) and a flute on channel 2 (key 79), both
// held from 0 to 3 s, each only when asked for.
std::string organAndFlute(bool organ, bool flute) {
    TrackBuilder t;
    t.tempo(0, 500000).event(0, {0xC0, 19}).event(0, {0xC1, 73});
    if (organ) t.event(0, {0x90, 60, 100});
    if (flute) t.event(0, {0x91, 79, 100});
    t.event(2880, {0x80, 60, 0}).event(0, {0x81, 79, 0}).end(480);
    return rux::tests::smfFile(0, 480, {t});
}

class ChannelMutesHeard : public ::testing::Test {
protected:
    // A fresh device per render, without reverb and chorus, so that what a
    // channel played leaves no tail behind its notes.
    std::unique_ptr<rux::platform::linux_::OfflineSequencer> open(const std::string& name, const std::string& bytes) {
        const fs::path file = temp.path() / name;
        rux::tests::writeFile(file, bytes);
        rux::platform::linux_::FluidEffects dry;
        dry.reverb = dry.chorus = false;
        auto device = rux::platform::linux_::makeOfflineSequencer(
            {.soundFont = rux::tests::kTestFont, .effects = std::make_shared<rux::platform::linux_::FluidEffectsControl>(dry)});
        EXPECT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), rux::platform::mci::kOk);
        return device;
    }
    rux::tests::Stereo reference(bool organ, bool flute) {
        auto device = open(organ ? (flute ? "both.mid" : "organ.mid") : "flute.mid", organAndFlute(organ, flute));
        rux::tests::send(*device, "play midifile");
        return rux::tests::render(*device, ms(3000));
    }
    // Relative difference over [from, to) ms.
    static double difference(const rux::tests::Stereo& a, const rux::tests::Stereo& b, double from, double to) {
        rux::tests::Stereo d;
        for (std::size_t i = ms(from); i < ms(to) && i < a.size() && i < b.size(); ++i) {
            d.left.push_back(a.left[i] - b.left[i]);
            d.right.push_back(a.right[i] - b.right[i]);
        }
        return rux::tests::rms(d) / std::max(1e-9, rux::tests::rms(b, ms(from), ms(to)));
    }
    rux::tests::TempFolder temp{"rux-mutes"};
};

TEST_F(ChannelMutesHeard, AMutedChannelIsSilentFromTheStartAndAtOnceInMidSong) {
    const auto organ = reference(true, false);
    const auto flute = reference(false, true);
    const auto both = reference(true, true);
    ASSERT_GT(rux::tests::rms(flute, ms(100), ms(3000)), 1e-3) << "the flute must be heard for the test to mean anything";

    // The flute's channel muted before play: the organ alone.
    auto device = open("song.mid", organAndFlute(true, true));
    device->player().setMutedChannels(0x0002);
    rux::tests::send(*device, "play midifile");
    const auto mutedFromStart = rux::tests::render(*device, ms(3000));
    EXPECT_LT(difference(mutedFromStart, organ, 0, 3000), 0.01);
    EXPECT_GT(difference(mutedFromStart, both, 0, 3000), 0.3);

    // Solo the flute at 1 s (the organ's channel silenced): from the next
    // block on, the flute alone.
    device = open("song.mid", organAndFlute(true, true));
    rux::tests::send(*device, "play midifile");
    auto heard = rux::tests::render(*device, ms(1000), 512);
    device->player().setMutedChannels(0xFFFD);
    const auto after = rux::tests::render(*device, ms(2000), 512);
    heard.left.insert(heard.left.end(), after.left.begin(), after.left.end());
    heard.right.insert(heard.right.end(), after.right.begin(), after.right.end());
    EXPECT_LT(difference(heard, both, 0, 1000), 0.01) << "both before the solo";
    EXPECT_LT(difference(heard, flute, 1000 + 512 * 1000.0 / kRate, 3000), 0.01) << "the flute alone after it";
    EXPECT_GT(difference(heard, both, 1100, 3000), 0.3);
}

TEST_F(ChannelMutesHeard, TheNextSongForgetsTheMutes) {
    const auto both = reference(true, true);
    auto device = open("song.mid", organAndFlute(true, true));
    device->player().setMutedChannels(0x0001);
    rux::tests::send(*device, "close midifile");
    ASSERT_EQ(rux::tests::send(*device, rux::tests::openCommand((temp.path() / "song.mid").string())), rux::platform::mci::kOk);
    rux::tests::send(*device, "play midifile");
    const auto heard = rux::tests::render(*device, ms(3000));
    EXPECT_LT(difference(heard, both, 0, 3000), 0.01);
}

}  // namespace
