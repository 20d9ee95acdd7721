// The ALSA back end on the "default" control device of the private desktop,
// which the pulse plug-in serves: its "Master" is the default sink's volume,
// read back with pactl. There is no "PCM" and no "Synth" there, so the wave
// output has no control and the synthesizer is the player's own level.

#include "e2e/e2e.h"
#include "support/temp_folder.h"
#include "linux/files.h"
#include "linux/mixer_alsa.h"
#include "volume/synth_level.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <regex>
#include <thread>

namespace {

using rux::platform::MixerControl;
using rux::platform::MixerSource;
namespace e2e = rux::e2e;
namespace fs = std::filesystem;
namespace linux_ = rux::platform::linux_;

// The raw volume of each channel of the default sink.
std::vector<long> sinkVolume() {
    std::string out;
    if (e2e::runTool({"pactl", "get-sink-volume", "@DEFAULT_SINK@"}, &out) != e2e::kExitedZero) return {};
    std::vector<long> channels;
    static const std::regex channel(R"(([a-z-]+): (\d+) /)");
    for (std::sregex_iterator it(out.begin(), out.end(), channel), end; it != end; ++it)
        channels.push_back(std::stol((*it)[2]));
    return channels;
}

bool setSinkVolume(const std::vector<std::string>& raw) {
    std::vector<std::string> argv{"pactl", "set-sink-volume", "@DEFAULT_SINK@"};
    argv.insert(argv.end(), raw.begin(), raw.end());
    return e2e::runTool(argv) == e2e::kExitedZero;
}

class PulseMixer : public ::testing::Test {
protected:
    void SetUp() override {
        RUX_E2E_REQUIRE_DESKTOP();
        state = temp / "state";
        alsa = std::make_unique<linux_::AlsaMixer>();
        mixer = std::make_unique<rux::volume::SynthLevelMixer>(*alsa, [this](float g) { gains.push_back(g); }, files,
                                                               state.string());
        h = mixer->open();
        ASSERT_NE(h, 0u);
        ASSERT_TRUE(mixer->findVolumeControl(h, MixerSource::Speakers, master));
    }
    void TearDown() override {
        mixer.reset();
        alsa.reset();
        // The other tests record the sink at its full volume.
        if (e2e::desktopAvailable()) setSinkVolume({"65536"});
    }
    std::uint32_t read() {
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(mixer->getValue(h, master, v));
        return v;
    }
    // A change made elsewhere reaches the session as an event from the
    // sound server, shortly after pactl returns: reads until it shows.
    std::uint32_t readOnceArrived(std::uint32_t expected) {
        std::uint32_t v = read();
        for (int i = 0; i < 100 && v != expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            v = read();
        }
        return v;
    }
    rux::tests::TempFolder temp{"rux-pulse-mixer"};
    fs::path state;
    std::vector<float> gains;
    linux_::LinuxFiles files;
    std::unique_ptr<linux_::AlsaMixer> alsa;
    std::unique_ptr<rux::volume::SynthLevelMixer> mixer;
    std::uintptr_t h = 0;
    MixerControl master;
};

TEST_F(PulseMixer, OffersTheSinkAsMasterNoWaveOutputAndTheSynthesizersOwnLevel) {
    EXPECT_EQ(master.name, "Master");
    EXPECT_EQ(master.minimum, 0);
    EXPECT_EQ(master.maximum, 65536);  // the sound server's 100 %
    MixerControl wave{"kept", 9, 1, 2};
    EXPECT_FALSE(mixer->findVolumeControl(h, MixerSource::WaveOut, wave));
    EXPECT_EQ(wave.name, "kept");
    MixerControl synth;
    ASSERT_TRUE(mixer->findVolumeControl(h, MixerSource::Synthesizer, synth));
    EXPECT_EQ(synth.name, "FluidSynth");
    EXPECT_EQ(synth.maximum, 65535);
    EXPECT_EQ(gains, std::vector<float>{1.0f});
}

TEST_F(PulseMixer, AWriteSetsEveryChannelOfTheSinkAndOutsideTheBoundsTheNearestBound) {
    const struct {
        std::int64_t written;
        long sink;
    } cases[] = {{39322, 39322}, {0, 0}, {65536, 65536}, {6554, 6554}, {70000, 65536}, {-5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        ASSERT_TRUE(mixer->setValue(h, master, static_cast<std::uint32_t>(c.written)));
        EXPECT_EQ(sinkVolume(), (std::vector<long>{c.sink, c.sink}));
        EXPECT_EQ(read(), static_cast<std::uint32_t>(c.sink));
    }
}

TEST_F(PulseMixer, AChangeMadeByAnotherProgramShowsInTheNextReadAsTheLoudestChannel) {
    ASSERT_TRUE(setSinkVolume({"20000"}));
    EXPECT_EQ(readOnceArrived(20000), 20000u);
    ASSERT_TRUE(setSinkVolume({"10000", "30000"}));
    EXPECT_EQ(readOnceArrived(30000), 30000u);
    // A write evens the channels out again.
    ASSERT_TRUE(mixer->setValue(h, master, 13107));
    EXPECT_EQ(sinkVolume(), (std::vector<long>{13107, 13107}));
}

TEST_F(PulseMixer, AWriteOfTheValueThereWasBeforeAChangeElsewhereStillSetsTheSink) {
    // The regression: ALSA dropped a write of the value it last knew, so a
    // press at the level the gauge showed did nothing after another program
    // had moved the sink.
    const struct {
        std::uint32_t before;
        std::string elsewhere;
    } cases[] = {{32768, "65536"}, {0, "45000"}, {65536, "6554"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        ASSERT_TRUE(mixer->setValue(h, master, c.before));
        ASSERT_EQ(read(), c.before);
        ASSERT_TRUE(setSinkVolume({c.elsewhere}));
        // A second session sees the change once the sound server has sent
        // it; this one has it waiting by then, unread.
        linux_::AlsaMixer other;
        const std::uintptr_t oh = other.open();
        MixerControl om;
        ASSERT_TRUE(other.findVolumeControl(oh, MixerSource::Speakers, om));
        std::uint32_t seen = 0;
        for (int i = 0; i < 100 && seen != static_cast<std::uint32_t>(std::stol(c.elsewhere)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            other.getValue(oh, om, seen);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(mixer->setValue(h, master, c.before));
        EXPECT_EQ(sinkVolume(), (std::vector<long>{static_cast<long>(c.before), static_cast<long>(c.before)}));
    }
}

// The gauge died with the sound server: after PulseAudio was killed and
// started again nothing reached the sink until the player was restarted.
// The session opens its control device again and goes on, whether the
// first call after the restart is a read (choosing the source again) or a
// write (a press on the gauge).
TEST_F(PulseMixer, GoesOnWithTheNewSoundServerAfterTheOldOneDied) {
    const char* desktop = std::getenv("RUX_DESKTOP_DIR");
    if (!desktop) GTEST_SKIP() << "needs the private desktop's sound server (RUX_DESKTOP_DIR)";
    const struct {
        const char* name;
        bool readFirst;
    } cases[] = {{"a read first", true}, {"a write first", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mixer->setValue(h, master, 30000));
        ASSERT_EQ(sinkVolume(), (std::vector<long>{30000, 30000}));
        pid_t server = 0;
        std::ifstream(std::string(desktop) + "/pulse/pid") >> server;
        ASSERT_GT(server, 0) << "the desktop names its sound server";
        ASSERT_EQ(::kill(server, SIGKILL), 0);
        // Gone for good before it comes back: pactl no longer reaches it.
        for (int i = 0; i < 100 && e2e::runTool({"pactl", "info"}) == e2e::kExitedZero; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_NE(e2e::runTool({"pactl", "info"}), e2e::kExitedZero);
        // A call while no server runs fails and leaves the value alone.
        std::uint32_t kept = 4242;
        EXPECT_FALSE(mixer->getValue(h, master, kept));
        EXPECT_EQ(kept, 4242u);
        const std::string restart = "bash -c 'source \"" RUX_SOURCE_DIR "/scripts/desktop.sh\" && rux_pulse_restart'";
        ASSERT_EQ(std::system(restart.c_str()), 0) << "the sound server starts again";
        if (c.readFirst) {
            ASSERT_TRUE(setSinkVolume({"20000"}));
            EXPECT_EQ(readOnceArrived(20000), 20000u) << "the read reaches the new server";
        }
        ASSERT_TRUE(mixer->setValue(h, master, 13107));
        EXPECT_EQ(sinkVolume(), (std::vector<long>{13107, 13107})) << "the write reaches the new server";
        EXPECT_EQ(read(), 13107u);
    }
    EXPECT_GE(alsa->reopens(), 2);
}

}  // namespace
