// The mixer's contract (platform/mixer.h), run against the fake and against
// the ALSA back end where no control device answers, so that only the
// synthesizer's own level is offered; and that level's keeping across runs.

#include "fakes/fake_mixer.h"
#include "linux/mixer_alsa.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

namespace {

using rux::platform::Mixer;
using rux::platform::MixerControl;
using rux::platform::MixerSource;
namespace fs = std::filesystem;
namespace linux_ = rux::platform::linux_;

constexpr const char* kNoDevice = "rux-test-no-such-control-device";

fs::path freshFolder(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("rux-mixer-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A back end with one control of the synthesizer kind (0..65535) and none
// of the wave-output kind.
struct Backend {
    const char* name;
    std::function<std::unique_ptr<Mixer>(const fs::path& state)> make;
};

const Backend kBackends[] = {
    {"fake",
     [](const fs::path&) {
         auto m = std::make_unique<rux::fakes::FakeMixer>();
         m->controls[MixerSource::Synthesizer] = {"FluidSynth", 4, 0, 65535};
         return std::unique_ptr<Mixer>(std::move(m));
     }},
    {"alsa",
     [](const fs::path& state) {
         linux_::AlsaMixerOptions o;
         o.device = kNoDevice;
         o.synthGain = [](float) {};
         o.stateFolder = state.string();
         return std::unique_ptr<Mixer>(std::make_unique<linux_::AlsaMixer>(std::move(o)));
     }},
};

class MixerContract : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        state = freshFolder(GetParam().name);
        mixer = GetParam().make(state);
        h = mixer->open();
        ASSERT_NE(h, 0u);
        ASSERT_TRUE(mixer->findVolumeControl(h, MixerSource::Synthesizer, synth));
    }
    void TearDown() override {
        mixer.reset();
        fs::remove_all(state);
    }
    std::int32_t read() {
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(mixer->getValue(h, synth, v));
        return static_cast<std::int32_t>(v);
    }
    fs::path state;
    std::unique_ptr<Mixer> mixer;
    std::uintptr_t h = 0;
    MixerControl synth;
};

TEST_P(MixerContract, AFoundControlHasANameAnIdAndBounds) {
    EXPECT_FALSE(synth.name.empty());
    EXPECT_NE(synth.id, 0u);
    EXPECT_EQ(synth.minimum, 0);
    EXPECT_EQ(synth.maximum, 65535);
}

TEST_P(MixerContract, AMissingKindFailsAndLeavesTheRecordUntouched) {
    MixerControl record{"kept", 77, -3, 9};
    EXPECT_FALSE(mixer->findVolumeControl(h, MixerSource::WaveOut, record));
    EXPECT_EQ(record.name, "kept");
    EXPECT_EQ(record.id, 77u);
    EXPECT_EQ(record.minimum, -3);
    EXPECT_EQ(record.maximum, 9);
}

TEST_P(MixerContract, AWriteIsReadBackAndOneOutsideTheBoundsStoresTheNearestBound) {
    const struct {
        std::int32_t written, read;
    } cases[] = {
        {0, 0}, {65535, 65535}, {32768, 32768}, {1, 1}, {65536, 65535}, {1 << 30, 65535}, {-1, 0}, {INT32_MIN, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_TRUE(mixer->setValue(h, synth, static_cast<std::uint32_t>(c.written)));
        EXPECT_EQ(read(), c.read);
    }
}

TEST_P(MixerContract, UnknownIdsAndHandlesFailAndAFailedReadLeavesTheValue) {
    MixerControl stranger{"stranger", 999, 0, 100};
    std::uint32_t v = 4242;
    EXPECT_FALSE(mixer->getValue(h, stranger, v));
    EXPECT_FALSE(mixer->setValue(h, stranger, 1));
    EXPECT_FALSE(mixer->getValue(0, synth, v));
    EXPECT_FALSE(mixer->setValue(0, synth, 1));
    EXPECT_FALSE(mixer->getValue(h + 1, synth, v));
    MixerControl record;
    EXPECT_FALSE(mixer->findVolumeControl(0, MixerSource::Synthesizer, record));
    EXPECT_EQ(v, 4242u);
    EXPECT_EQ(record.id, 0u);
}

TEST_P(MixerContract, AClosedHandleNamesNothingAndClosingTwiceIsHarmless) {
    mixer->close(h);
    std::uint32_t v = 4242;
    MixerControl record;
    EXPECT_FALSE(mixer->getValue(h, synth, v));
    EXPECT_FALSE(mixer->setValue(h, synth, 5));
    EXPECT_FALSE(mixer->findVolumeControl(h, MixerSource::Synthesizer, record));
    EXPECT_EQ(v, 4242u);
    mixer->close(h);
    mixer->close(0);
    // A new session works again.
    h = mixer->open();
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(mixer->findVolumeControl(h, MixerSource::Synthesizer, record));
}

INSTANTIATE_TEST_SUITE_P(Backends, MixerContract, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

// The synthesizer's own level of the ALSA back end.
struct SynthLevel : ::testing::Test {
    void SetUp() override { state = freshFolder("level"); }
    void TearDown() override { fs::remove_all(state); }
    std::unique_ptr<linux_::AlsaMixer> make(const fs::path& folder) {
        linux_::AlsaMixerOptions o;
        o.device = kNoDevice;
        o.synthGain = [this](float g) { gains.push_back(g); };
        o.stateFolder = folder.string();
        return std::make_unique<linux_::AlsaMixer>(std::move(o));
    }
    fs::path state;
    std::vector<float> gains;
};

TEST_F(SynthLevel, IsFullWithoutAFileAndSetsTheGainAtOpenAndAtEachWrite) {
    auto m = make(state / "rux");
    const auto h = m->open();
    ASSERT_EQ(gains, std::vector<float>{1.0f});
    MixerControl c;
    ASSERT_TRUE(m->findVolumeControl(h, MixerSource::Synthesizer, c));
    EXPECT_EQ(c.name, "FluidSynth");
    std::uint32_t v = 0;
    ASSERT_TRUE(m->getValue(h, c, v));
    EXPECT_EQ(v, 65535u);
    ASSERT_TRUE(m->setValue(h, c, 19661));
    ASSERT_EQ(gains.size(), 2u);
    EXPECT_FLOAT_EQ(gains[1], 19661.0f / 65535.0f);
    ASSERT_TRUE(m->setValue(h, c, 0));
    EXPECT_EQ(gains.back(), 0.0f);
}

TEST_F(SynthLevel, IsBackAfterARestartAndTheFileIsWrittenAtTheWriteNotAtTheClose) {
    {
        auto m = make(state / "rux");
        const auto h = m->open();
        MixerControl c;
        ASSERT_TRUE(m->findVolumeControl(h, MixerSource::Synthesizer, c));
        ASSERT_TRUE(m->setValue(h, c, 1234));
        // Kept at once: a crash after the write loses nothing.
        EXPECT_EQ(slurp(state / "rux" / linux_::kSynthLevelFile), "1234\n");
        // No temporary file is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(state / "rux"), fs::directory_iterator()), 1);
    }
    gains.clear();
    auto m = make(state / "rux");
    const auto h = m->open();
    EXPECT_EQ(gains, std::vector<float>{1234.0f / 65535.0f});
    MixerControl c;
    ASSERT_TRUE(m->findVolumeControl(h, MixerSource::Synthesizer, c));
    std::uint32_t v = 0;
    ASSERT_TRUE(m->getValue(h, c, v));
    EXPECT_EQ(v, 1234u);
}

TEST_F(SynthLevel, AFileThatHoldsNoLevelGivesFullLevelAndIsReplacedByTheNextWrite) {
    const std::string bad[] = {"", "abc\n", "-5\n", "65536\n", "12 34\n", "99999999999999999999\n", "1e3\n",
                               std::string("12\0", 3)};
    for (const auto& text : bad) {
        SCOPED_TRACE(testing::PrintToString(text));
        fs::create_directories(state / "rux");
        std::ofstream(state / "rux" / linux_::kSynthLevelFile, std::ios::binary) << text;
        gains.clear();
        auto m = make(state / "rux");
        const auto h = m->open();
        EXPECT_EQ(gains, std::vector<float>{1.0f});
        MixerControl c;
        ASSERT_TRUE(m->findVolumeControl(h, MixerSource::Synthesizer, c));
        std::uint32_t v = 0;
        ASSERT_TRUE(m->getValue(h, c, v));
        EXPECT_EQ(v, 65535u);
        ASSERT_TRUE(m->setValue(h, c, 7));
        EXPECT_EQ(slurp(state / "rux" / linux_::kSynthLevelFile), "7\n");
    }
}

TEST_F(SynthLevel, AFolderThatCannotBeMadeKeepsTheLevelForTheRun) {
    // A regular file where the folder's parent should be: no folder can be made.
    std::ofstream(state / "blocker") << "x";
    auto m = make(state / "blocker" / "rux");
    const auto h = m->open();
    MixerControl c;
    ASSERT_TRUE(m->findVolumeControl(h, MixerSource::Synthesizer, c));
    EXPECT_TRUE(m->setValue(h, c, 300));
    std::uint32_t v = 0;
    ASSERT_TRUE(m->getValue(h, c, v));
    EXPECT_EQ(v, 300u);
    EXPECT_FLOAT_EQ(gains.back(), 300.0f / 65535.0f);
    m->close(h);
}

TEST_F(SynthLevel, ANestedStateFolderIsCreated) {
    auto m = make(state / "a" / "b" / "rux");
    const auto h = m->open();
    MixerControl c;
    ASSERT_TRUE(m->findVolumeControl(h, MixerSource::Synthesizer, c));
    ASSERT_TRUE(m->setValue(h, c, 65535 / 2));
    EXPECT_EQ(slurp(state / "a" / "b" / "rux" / linux_::kSynthLevelFile), "32767\n");
}

TEST(AlsaMixer, WithoutAControlDeviceAndWithoutASynthesizerHookNothingOpens) {
    linux_::AlsaMixerOptions o;
    o.device = kNoDevice;
    linux_::AlsaMixer m(std::move(o));
    EXPECT_EQ(m.open(), 0u);
}

TEST(AlsaMixer, TheStateFolderFollowsXdgStateHomeThenHome) {
    const char* oldState = std::getenv("XDG_STATE_HOME");
    const char* oldHome = std::getenv("HOME");
    const std::string savedState = oldState ? oldState : "", savedHome = oldHome ? oldHome : "";
    const struct {
        const char* state;
        const char* home;
        std::string folder;
    } cases[] = {
        {"/x/state", "/home/u", "/x/state/rux"},
        {"/x/state/", "/home/u", "/x/state/rux"},
        {nullptr, "/home/u", "/home/u/.local/state/rux"},
        {"relative", "/home/u", "/home/u/.local/state/rux"},  // not absolute: ignored
        {"", "/home/u", "/home/u/.local/state/rux"},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.state ? c.state : "(unset)") << " " << (c.home ? c.home : "(unset)"));
        c.state ? ::setenv("XDG_STATE_HOME", c.state, 1) : ::unsetenv("XDG_STATE_HOME");
        c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        EXPECT_EQ(linux_::defaultStateFolder(), c.folder);
    }
    oldState ? ::setenv("XDG_STATE_HOME", savedState.c_str(), 1) : ::unsetenv("XDG_STATE_HOME");
    oldHome ? ::setenv("HOME", savedHome.c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
