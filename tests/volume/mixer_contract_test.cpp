// The mixer's contract (platform/mixer.h), run against the fake, against the
// synthesizer's own level over the fake, and against that level over the
// ALSA back end where no control device answers (real files); then the
// level's keeping across runs and its passing through of the mixer beneath.

#include "fakes/fake_files.h"
#include "fakes/fake_mixer.h"
#include "linux/files.h"
#include "linux/mixer_alsa.h"
#include "volume/synth_level.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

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

// A name that no control device should answer to, so the ALSA back end fails to open whatever
// sound hardware the test machine has.
constexpr const char* kNoDevice = "rux-test-no-such-control-device";


using rux::tests::slurp;

// A mixer over another one, owning what lies beneath.
struct Stack : Mixer {
    // Declared before top because top is built on both objects and uses them for as long as it
    // lives.
    std::unique_ptr<Mixer> beneath;
    std::unique_ptr<rux::platform::Files> files;
    std::unique_ptr<rux::volume::SynthLevelMixer> top;
    std::uintptr_t open() override { return top->open(); }
    bool findVolumeControl(std::uintptr_t m, MixerSource s, MixerControl& c) override {
        return top->findVolumeControl(m, s, c);
    }
    bool setValue(std::uintptr_t m, const MixerControl& c, std::uint32_t v) override { return top->setValue(m, c, v); }
    bool getValue(std::uintptr_t m, const MixerControl& c, std::uint32_t& v) override { return top->getValue(m, c, v); }
    void close(std::uintptr_t m) override { top->close(m); }
    // top goes first, while the mixer and the files it refers to still exist.
    ~Stack() override { top.reset(); }
};

// The sink does nothing but has to be there: without one the synthesizer's level is not offered at
// all.
std::unique_ptr<Mixer> ownLevelOver(std::unique_ptr<Mixer> beneath, std::unique_ptr<rux::platform::Files> files,
                                    const std::string& state) {
    auto s = std::make_unique<Stack>();
    s->beneath = std::move(beneath);
    s->files = std::move(files);
    // Built last, from the objects the stack now owns. The two parameters are empty after the
    // moves and must not be dereferenced here.
    s->top = std::make_unique<rux::volume::SynthLevelMixer>(*s->beneath, [](float) {}, *s->files, state);
    return s;
}

// A back end with one control of the synthesizer kind (0..65535) and none
// of the wave-output kind.
struct Backend {
    // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    // Receives the test's temporary folder; the two back ends made of fakes ignore it and touch no
    // disk.
    std::function<std::unique_ptr<Mixer>(const fs::path& state)> make;
};

// Each entry must offer a synthesizer control of 0..65535 and no wave-output control, as the
// contract tests check for exactly that. A new back end that differs would fail them without
// breaking the contract.
const Backend kBackends[] = {
    {"fake",
     [](const fs::path&) {
         auto m = std::make_unique<rux::fakes::FakeMixer>();
         m->controls[MixerSource::Synthesizer] = {"FluidSynth", 4, 0, 65535};
         return std::unique_ptr<Mixer>(std::move(m));
     }},
    {"own_level_over_the_fake",
     [](const fs::path&) {
         auto beneath = std::make_unique<rux::fakes::FakeMixer>();
         // The mixer beneath gets a speakers control but no synthesizer control. With one there,
         // the level on top would stand aside and the fake would be tested twice.
         beneath->controls[MixerSource::Speakers] = {"Master", 1, 0, 65536};
         return ownLevelOver(std::move(beneath), std::make_unique<rux::fakes::FakeFiles>(), "/state/rux");
     }},
    {"own_level_over_alsa",
     [](const fs::path& state) {
         return ownLevelOver(std::make_unique<linux_::AlsaMixer>(linux_::AlsaMixerOptions{kNoDevice}),
                             std::make_unique<linux_::LinuxFiles>(), state.string());
     }},
};

// Each test gets a new back end with an open session in h and the synthesizer's control in synth,
// so the tests start from the same state.
class MixerContract : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        state = temp.path();
        mixer = GetParam().make(state);
        h = mixer->open();
        // Zero is the contract's sign for a mixer that did not open; going on with it would make
        // the later failures meaningless.
        ASSERT_NE(h, 0u);
        ASSERT_TRUE(mixer->findVolumeControl(h, MixerSource::Synthesizer, synth));
    }
    void TearDown() override {
        // The back end is destroyed before the temporary folder it may write to. The tests leave
        // their session open, so destruction has to cope with that.
        mixer.reset();
    }
    std::int32_t read() {
        // Starts from a value outside the bounds, so a read that reports success without storing
        // anything does not pass unnoticed.
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(mixer->getValue(h, synth, v));
        return static_cast<std::int32_t>(v);
    }
    rux::tests::TempFolder temp{"rux-mixer"};
    fs::path state;
    std::unique_ptr<Mixer> mixer;
    std::uintptr_t h = 0;
    MixerControl synth;
};

TEST_P(MixerContract, AFoundControlHasANameAnIdAndBounds) {
    EXPECT_FALSE(synth.name.empty());
    // An id of 0 is what an unfilled record holds, so a found control must have another one.
    EXPECT_NE(synth.id, 0u);
    EXPECT_EQ(synth.minimum, 0);
    EXPECT_EQ(synth.maximum, 65535);
}

// A caller may keep its earlier record after a failed lookup, so each field is checked and not
// just the result.
TEST_P(MixerContract, AMissingKindFailsAndLeavesTheRecordUntouched) {
    MixerControl record{"kept", 77, -3, 9};
    EXPECT_FALSE(mixer->findVolumeControl(h, MixerSource::WaveOut, record));
    EXPECT_EQ(record.name, "kept");
    EXPECT_EQ(record.id, 77u);
    EXPECT_EQ(record.minimum, -3);
    EXPECT_EQ(record.maximum, 9);
}

// The raw 32 bits are taken as signed: -1 arrives as 0xFFFFFFFF and must store 0, not 65535. A
// write outside the bounds still reports success.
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
    // h + 1 is a nonzero handle that was never given out, so a check against zero alone is not
    // enough.
    EXPECT_FALSE(mixer->getValue(h + 1, synth, v));
    MixerControl record;
    EXPECT_FALSE(mixer->findVolumeControl(0, MixerSource::Synthesizer, record));
    // One check covers the three failed reads above: had any of them stored something, v would
    // have changed.
    EXPECT_EQ(v, 4242u);
    EXPECT_EQ(record.id, 0u);
}

// After the close h is a stale number. Reads, writes and lookups through it must fail, and closing
// it again or closing 0 must not disturb the session opened next.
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

// The backend's name replaces the running index, so a failure tells which back end broke the
// contract.
INSTANTIATE_TEST_SUITE_P(Backends, MixerContract, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

// The synthesizer's own level over a mixer without a synthesizer control.
struct SynthLevel : ::testing::Test {
    // The mixer works on the fixture's fakes, so a test can make a second one on the same files to
    // stand for a restart.
    std::unique_ptr<rux::volume::SynthLevelMixer> make(const std::string& folder) {
        return std::make_unique<rux::volume::SynthLevelMixer>(beneath, [this](float g) { gains.push_back(g); }, files,
                                                              folder);
    }
    // Opens a session and finds the level's control.
    std::uintptr_t openLevel(rux::volume::SynthLevelMixer& m) {
        // The session must be open before the lookup, and the lookup fills the fixture's level,
        // which the later reads and writes pass along.
        const auto h = m.open();
        EXPECT_NE(h, 0u);
        EXPECT_TRUE(m.findVolumeControl(h, MixerSource::Synthesizer, level));
        return h;
    }
    std::uint32_t value(rux::volume::SynthLevelMixer& m, std::uintptr_t h) {
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(m.getValue(h, level, v));
        return v;
    }
    rux::fakes::FakeMixer beneath;
    rux::fakes::FakeFiles files;
    // Each gain handed to the sink, in order. Tests clear it to look at one mixer's gains by
    // themselves.
    std::vector<float> gains;
    MixerControl level;
    const std::string folder = "/home/u/.local/state/rux";
    const std::string file = folder + "/" + rux::volume::kSynthLevelFile;
};

// The gain is the level over 65535, so 19661 gives about 0.3. The first entry comes from opening
// alone, before any write, so the synthesizer starts at the right loudness.
TEST_F(SynthLevel, IsFullWithoutAFileAndSetsTheGainAtOpenAndAtEachWrite) {
    auto m = make(folder);
    const auto h = openLevel(*m);
    ASSERT_EQ(gains, std::vector<float>{1.0f});
    EXPECT_EQ(level.name, "FluidSynth");
    EXPECT_EQ(value(*m, h), 65535u);
    ASSERT_TRUE(m->setValue(h, level, 19661));
    ASSERT_EQ(gains.size(), 2u);
    EXPECT_FLOAT_EQ(gains[1], 19661.0f / 65535.0f);
    ASSERT_TRUE(m->setValue(h, level, 0));
    EXPECT_EQ(gains.back(), 0.0f);
}

TEST_F(SynthLevel, IsBackAfterARestartAndTheFileIsWrittenAtTheWriteNotAtTheClose) {
    {
        auto m = make(folder);
        const auto h = openLevel(*m);
        ASSERT_TRUE(m->setValue(h, level, 1234));
        // Kept at once: a crash after the write loses nothing.
        EXPECT_EQ(files.files[file], "1234\n");
        EXPECT_EQ(files.writes, 1);
        // The count stays at one across the close, as the level was already kept and has not
        // changed since.
        m->close(h);
        EXPECT_EQ(files.writes, 1);
    }
    gains.clear();
    auto m = make(folder);
    const auto h = openLevel(*m);
    // An exact comparison of floats works because both sides come from the same division.
    EXPECT_EQ(gains, std::vector<float>{1234.0f / 65535.0f});
    EXPECT_EQ(value(*m, h), 1234u);
}

// The file must hold one whole decimal number in 0..65535. The cases include one just above the
// maximum, one too long for 64 bits, an exponent and an embedded NUL, which needs the explicit
// length to survive in the string.
TEST_F(SynthLevel, AFileThatHoldsNoLevelGivesFullLevelAndIsReplacedByTheNextWrite) {
    const std::string bad[] = {"", "abc\n", "-5\n", "65536\n", "12 34\n", "99999999999999999999\n", "1e3\n",
                               std::string("12\0", 3)};
    for (const auto& text : bad) {
        SCOPED_TRACE(testing::PrintToString(text));
        files.files[file] = text;
        gains.clear();
        auto m = make(folder);
        const auto h = openLevel(*m);
        EXPECT_EQ(gains, std::vector<float>{1.0f});
        EXPECT_EQ(value(*m, h), 65535u);
        // A small level, so the file's new content cannot be confused with the full level used as
        // the fallback.
        ASSERT_TRUE(m->setValue(h, level, 7));
        EXPECT_EQ(files.files[file], "7\n");
    }
}

// The level is kept only in a folder of the user's own; elsewhere it holds
// for the run, nothing there is read or written, and one line says so.
TEST_F(SynthLevel, KeptOnlyInAFolderOfTheUsersOwn) {
    const struct {
        const char* name;
        std::string folder;
        bool foreign, canMake;
        bool kept;
    } cases[] = {
        {"own folder", folder, false, true, true},
        {"no home folder", "", false, true, false},
        {"a folder others may write", folder, true, true, false},
        {"a folder that cannot be made", folder, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the fake's whole state. The previous round's mixer is gone by then, as it lived
        // in the inner block.
        files = {};
        gains.clear();
        if (c.foreign) {
            files.folders.insert(c.folder);
            files.foreignFolders.insert(c.folder);
            files.files[file] = "1234\n";  // planted: never read
        }
        // The folder itself does not exist yet; with its parent read-only it cannot be made.
        if (!c.canMake) files.readOnlyFolders.insert(rux::fakes::FakeFiles::parent(c.folder));
        // Capturing begins before the mixer is made and ends after it is destroyed, so a message
        // from any stage counts.
        testing::internal::CaptureStderr();
        {
            auto m = make(c.folder);
            const auto h = openLevel(*m);
            EXPECT_EQ(gains.front(), 1.0f);
            // Two writes, so that a message repeated at each write would be found a second time
            // below. The level itself must work in all four cases.
            for (std::uint32_t v : {300u, 400u}) {
                ASSERT_TRUE(m->setValue(h, level, v));
                EXPECT_EQ(value(*m, h), v);
            }
            EXPECT_FLOAT_EQ(gains.back(), 400.0f / 65535.0f);
            m->close(h);
        }
        const std::string log = testing::internal::GetCapturedStderr();
        const std::string key = "holds for this run only";
        if (c.kept) {
            EXPECT_EQ(files.files[file], "400\n");
            EXPECT_EQ(log.find(key), std::string::npos) << log;
        } else {
            // count() comes first because operator[] would create the very entry whose absence is
            // being checked.
            EXPECT_EQ(files.files.count(file) ? files.files[file] : std::string("none"), c.foreign ? "1234\n" : "none");
            const auto first = log.find(key);
            EXPECT_NE(first, std::string::npos) << log;
            // Searches on from just past the first hit. If there was none, first + 1 wraps to 0
            // and this search finds nothing either, so only the check above fails.
            EXPECT_EQ(log.find(key, first + 1), std::string::npos) << "said once: " << log;
        }
    }
}

// With a synthesizer control beneath, its record, writes and reads go straight through. The write
// of 70000 reaches the master as 65535, held there by the mixer beneath, and neither a gain nor a
// level file is produced.
TEST_F(SynthLevel, PassesTheMixerBeneathThroughAndStandsAsideWhereItHasASynthesizerControl) {
    beneath.addUsualControls();
    auto m = make(folder);
    const auto h = m->open();
    ASSERT_NE(h, 0u);
    MixerControl synth, master;
    ASSERT_TRUE(m->findVolumeControl(h, MixerSource::Synthesizer, synth));
    EXPECT_EQ(synth.name, "Synth");
    EXPECT_EQ(synth.id, 3u);
    ASSERT_TRUE(m->findVolumeControl(h, MixerSource::Speakers, master));
    ASSERT_TRUE(m->setValue(h, synth, 5000));
    ASSERT_TRUE(m->setValue(h, master, 70000));
    EXPECT_EQ(beneath.writes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{3, 5000}, {1, 65535}}));
    std::uint32_t v = 0;
    ASSERT_TRUE(m->getValue(h, master, v));
    EXPECT_EQ(v, 65535u);
    EXPECT_TRUE(gains.empty()) << "the card's own control, not the synthesizer's gain";
    EXPECT_EQ(files.writes, 0);
    m->close(h);
    EXPECT_EQ(beneath.closes, 1);
    EXPECT_FALSE(beneath.isOpen);
}

// The desktop's volume panel changes the player's stream on the sound
// server: the gain source then tells another gain than the level's, which
// becomes the level at the next read (kept at once) or at the latest when
// the session closes. The level's own gain, or a source that tells nothing
// usable, changes nothing.
TEST_F(SynthLevel, AGainChangedElsewhereIsTheLevelFromTheNextReadAndIsKept) {
    // A gain becomes a level by multiplying by 65535 and rounding: 0.5 gives 32767.5 and so 32768,
    // 0.25 gives 16383.75 and so 16384. Zero is a real level, silence, and must not be mistaken
    // for the unknown -1.
    const struct {
        const char* name;
        float told;           // what the source tells once the level is 1234
        bool readBeforeClose;
        std::uint32_t level;  // the level then read, and kept
        int writes;           // level file writes after the first one
    } cases[] = {
        {"the level's own gain", 1234.0f / 65535.0f, true, 1234, 0},
        {"half, seen at a read", 0.5f, true, 32768, 1},
        {"silence, seen at a read", 0.0f, true, 0, 1},
        {"a quarter, seen only at the close", 0.25f, false, 16384, 1},
        {"nothing known (-1)", -1.0f, true, 1234, 0},
        {"no number", std::nanf(""), true, 1234, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files = {};
        gains.clear();
        float told = 1.0f;
        // The sink and the source share told, so the source echoes the level's own gain until the
        // test changes told by hand. told is declared first because both functions refer to it.
        rux::volume::SynthLevelMixer m(beneath, [&](float g) { told = g; }, files, folder, [&] { return told; });
        const auto h = openLevel(m);
        ASSERT_TRUE(m.setValue(h, level, 1234));
        EXPECT_EQ(value(m, h), 1234u) << "the level's own gain reads as the level";
        // Counted after the first write and a read of the level's own gain, so the differences
        // below are writes caused by the outside change.
        const int before = files.writes;
        told = c.told;
        if (c.readBeforeClose) {
            EXPECT_EQ(value(m, h), c.level);
            EXPECT_EQ(files.writes - before, c.writes);
        }
        m.close(h);
        EXPECT_EQ(files.files[file], std::to_string(c.level) + "\n");
        // Checked again after the close: a change already kept at a read must not be written a
        // second time, and one not yet read must be written exactly once.
        EXPECT_EQ(files.writes - before, c.writes);
    }
}

// The empty function stands for a synthesizer whose gain cannot be set. With no mixer beneath
// either, there is nothing to offer and open() gives 0.
TEST_F(SynthLevel, WithoutAGainSinkOnlyTheMixerBeneathIsOffered) {
    beneath.handle = 0;  // no mixer beneath
    rux::volume::SynthLevelMixer m(beneath, {}, files, folder);
    EXPECT_EQ(m.open(), 0u);
}

// The contract's run over ALSA relies on this: there the handle can only come from the level on
// top.
TEST(AlsaMixer, WithoutAControlDeviceNothingOpens) {
    linux_::AlsaMixer m(linux_::AlsaMixerOptions{kNoDevice});
    EXPECT_EQ(m.open(), 0u);
}

// The level's file on a real disk, in a nested folder made at the first write.
TEST(SynthLevelOnDisk, ANestedStateFolderIsMadeTheUsersOwnAndNoTemporaryFileStays) {
    const rux::tests::TempFolder temp{"rux-mixer-nested"};
    const fs::path state = temp.path();
    linux_::LinuxFiles files;
    linux_::AlsaMixer alsa(linux_::AlsaMixerOptions{kNoDevice});
    // Neither a, b nor rux exists yet, so the first write has to make the whole chain.
    const fs::path folder = state / "a" / "b" / "rux";
    {
        rux::volume::SynthLevelMixer m(alsa, [](float) {}, files, folder.string());
        const auto h = m.open();
        MixerControl c;
        ASSERT_TRUE(m.findVolumeControl(h, MixerSource::Synthesizer, c));
        // Integer division: 65535 / 2 is 32767, the number expected in the file. The session is
        // never closed, so the file must come from the write itself.
        ASSERT_TRUE(m.setValue(h, c, 65535 / 2));
    }
    EXPECT_EQ(slurp(folder / rux::volume::kSynthLevelFile), "32767\n");
    // A single entry in the folder, the level file; a leftover temporary file would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_TRUE(files.ownFolder(folder.string()));
}

}  // namespace
