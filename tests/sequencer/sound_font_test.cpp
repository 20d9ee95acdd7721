// Which sound font the device loads when it is given candidates: the first
// that exists, with a note for each one passed over, and sound from it; a
// chosen font that cannot be taken gives way to that one.

#include "linux/sequencer_device.h"
#include "sequencer/render_helpers.h"
#include "sequencer/sf2_builder.h"
#include "support/smf.h"
#include "support/temp_folder.h"
#include "support/sound_font.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace rux::platform;
namespace fs = std::filesystem;

class SoundFonts : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "folder.sf2");
        song = (dir / "song.mid").string();
        rux::tests::TrackBuilder t;
        t.tempo(0, 500000).event(0, {0xC0, 0}).event(0, {0x90, 60, 100}).event(480, {0x80, 60, 0}).end();
        rux::tests::writeFile(song, rux::tests::smfFile(0, 480, {t}));
    }

    rux::tests::TempFolder temp{"rux-fonts"};
    fs::path dir = temp.path();
    std::string song;
};

TEST_F(SoundFonts, LoadTheFirstCandidateThatExistsAndNoteThoseMissing) {
    const std::string missing = (dir / "default-GM.sf2").string(), folder = (dir / "folder.sf2").string();
    struct Case {
        const char* name;
        std::vector<std::string> fonts;
        std::vector<std::string> notes;  // each must be in the device's log line
    } cases[] = {
        {"the system's choice is missing", {missing, rux::tests::kTestFont}, {"sound font " + missing + ": missing, using " + rux::tests::kTestFont}},
        {"a folder by the font's name is passed over", {folder, missing, rux::tests::kTestFont},
         {"sound font " + folder + ": missing", "sound font " + missing + ": missing"}},
        {"the first candidate is there", {rux::tests::kTestFont, missing}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rux::platform::linux_::chooseSoundFont(c.fonts), rux::tests::kTestFont);
        testing::internal::CaptureStderr();
        auto device = rux::platform::linux_::makeOfflineSequencer({.soundFont = {}, .soundFonts = c.fonts});
        ASSERT_EQ(rux::tests::send(*device, rux::tests::openCommand(song)), mci::kOk);
        ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
        const auto sound = rux::tests::render(*device, device->sampleRate() / 2);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_GT(rux::tests::rms(sound), 1e-3) << "the font that was found plays";
        for (const auto& note : c.notes) EXPECT_NE(log.find(note), std::string::npos) << log;
        if (c.notes.empty()) {
            EXPECT_EQ(log.find("missing"), std::string::npos) << log;
        }
    }
}

TEST_F(SoundFonts, BuildTheRealDeviceWhenTheSystemsChoiceIsMissing) {
    // The device of the program, as main() makes it, with the fallback font.
    const std::string missing = (dir / "default-GM.sf2").string();
    testing::internal::CaptureStderr();
    {
        auto device = rux::platform::linux_::makeSequencerDevice(
            {.soundFont = {}, .soundFonts = {missing, rux::tests::kTestFont}, .audioDrivers = {"no-such-driver"}});
        // No output here: the open loads the font, then fails for want of sound.
        EXPECT_EQ(rux::tests::send(*device, rux::tests::openCommand(song)), mci::kHardware);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("sound font " + missing + ": missing, using " + rux::tests::kTestFont), std::string::npos) << log;
    EXPECT_EQ(log.find("could not be loaded"), std::string::npos) << log;
}

// The real device's open waits for a sound font only when it is sure to
// fail, so that the open itself answers the failure: with no output to
// reach, the font's failure and not the output's is what is logged.
TEST_F(SoundFonts, FailTheRealDevicesOpenOnAFontThatCannotLoad) {
    const std::string text = (dir / "text.sf2").string(), cut = (dir / "cut.sf2").string();
    rux::tests::writeFile(text, "no sound font here");
    // A font cut off after its first kilobyte still has a sound font's header.
    std::ifstream whole(rux::tests::kTestFont, std::ios::binary);
    std::string head(1024, '\0');
    whole.read(head.data(), static_cast<std::streamsize>(head.size()));
    rux::tests::writeFile(cut, head);
    for (const std::string& font : {text, cut, (dir / "missing.sf2").string()}) {
        SCOPED_TRACE(font);
        testing::internal::CaptureStderr();
        {
            auto device = rux::platform::linux_::makeSequencerDevice({.soundFont = font, .audioDrivers = {"no-such-driver"}});
            EXPECT_EQ(rux::tests::send(*device, rux::tests::openCommand(song)), mci::kHardware);
            EXPECT_EQ(rux::tests::send(*device, "play midifile"), mci::kInvalidDeviceId);
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("sound font " + font + " could not be loaded"), std::string::npos) << log;
        EXPECT_EQ(log.find("no audio output"), std::string::npos) << log;
    }
}

// Each output name reaches the driver it names: "fluidsynth-<driver>" and
// any name but "pulseaudio" and "alsa" (the program's own streams) are
// FluidSynth's drivers. With no sound server
// to reach, each open is refused, and the log says by which driver.
TEST_F(SoundFonts, EachOutputNameReachesItsDriver) {
    const char* oldServer = std::getenv("PULSE_SERVER");
    const std::string savedServer = oldServer ? oldServer : "";
    ::setenv("PULSE_SERVER", ("unix:" + (dir / "no-server").string()).c_str(), 1);
    const struct {
        const char* output;
        const char* driver;  // the driver FluidSynth is asked for
        bool known;          // one FluidSynth has
        const char* refusal = nullptr;  // the program's own output: how its log starts
    } cases[] = {
        {"fluidsynth-pulseaudio", "pulseaudio", true},
        {"fluidsynth-alsa", "alsa", true},
        {"alsa", "alsa", true, "audio output alsa: "},
        {"fluidsynth-no-such-driver", "no-such-driver", false},
        {"no-such-driver", "no-such-driver", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        testing::internal::CaptureStderr();
        unsigned opened = 0;
        {
            auto device = rux::platform::linux_::makeSequencerDevice({.soundFont = rux::tests::kTestFont, .audioDrivers = {c.output}});
            opened = rux::tests::send(*device, rux::tests::openCommand(song));
        }
        const std::string log = testing::internal::GetCapturedStderr();
        const std::string refused = c.refusal ? std::string(c.refusal) : std::string("audio driver ") + c.driver + ": ";
        const std::string unknown = std::string("Couldn't find the requested audio driver '") + c.driver + "'";
        // An ALSA card of the machine's own may well take the open.
        if (opened == mci::kOk && c.known) continue;
        EXPECT_EQ(opened, mci::kHardware);
        EXPECT_NE(log.find(refused), std::string::npos) << log;
        EXPECT_EQ(log.find(unknown) != std::string::npos, !c.known) << log;
    }
    if (oldServer) ::setenv("PULSE_SERVER", savedServer.c_str(), 1);
    else ::unsetenv("PULSE_SERVER");
}

// A font chosen in the settings that cannot be taken plays the system's
// default instead, sample for sample, whatever is wrong with it, and the
// device says which font it refused and why.
TEST_F(SoundFonts, AChosenFontThatCannotBeTakenGivesWayToTheDefault) {
    const auto bytesOf = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto riff = [](std::uint32_t length) {
        std::string head = "RIFF";
        for (int i = 0; i < 4; ++i) head += char((length >> (8 * i)) & 0xFF);
        return head + "sfbk";
    };
    const std::string whole = bytesOf(rux::tests::kTestFont);
    ASSERT_GT(whole.size(), 100000u);
    // The test font's one preset names bag 0, the end-of-presets record bag 1:
    // a first index past the second is a preset table that cannot be.
    std::string badPresets = rux::tests::sf2File({{0, 0, 0}});
    const auto phdr = badPresets.find("phdr");
    ASSERT_NE(phdr, std::string::npos);
    badPresets[phdr + 8 + 24] = char(0x7F);
    std::string noise;
    std::uint32_t x = 12345;
    for (int i = 0; i < 65536; ++i) noise += char((x = x * 1103515245 + 12345) >> 24);
    const struct {
        const char* name;
        std::string file;
        std::string bytes;
        std::uintmax_t sparseSize = 0;  // the file is made this long with a hole
        FontFailure failure = FontFailure::LoadFailed;
    } cases[] = {
        {"the first half of a font", "cut.sf2", whole.substr(0, whole.size() / 2)},
        {"a damaged preset table", "presets.sf2", badPresets},
        {"random bytes after a good header", "noise.sf2", riff(65536 + 4) + noise},
        {"a 2 GB sparse file with a good header", "sparse.sf2", riff((1u << 31) - 8), std::uintmax_t{1} << 31},
        {"a missing file", "missing.sf2", {}, 0, FontFailure::Missing},
        {"a text file", "text.sf2", "not a sound font", 0, FontFailure::NotSoundFont},
    };
    // What the default font plays.
    auto reference = rux::platform::linux_::makeOfflineSequencer({.soundFont = rux::tests::kTestFont});
    ASSERT_EQ(rux::tests::send(*reference, rux::tests::openCommand(song)), mci::kOk);
    ASSERT_EQ(rux::tests::send(*reference, "play midifile"), mci::kOk);
    const auto expected = rux::tests::render(*reference, 22050);
    ASSERT_GT(rux::tests::rms(expected), 1e-3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string font = (dir / c.file).string();
        if (c.failure != FontFailure::Missing) rux::tests::writeFile(font, c.bytes);
        if (c.sparseSize) fs::resize_file(font, c.sparseSize);
        testing::internal::CaptureStderr();
        auto device = rux::platform::linux_::makeOfflineSequencer(
            {.soundFont = font, .soundFonts = {rux::tests::kTestFont}, .defaultWhenUnusable = true});
        const unsigned opened = rux::tests::send(*device, rux::tests::openCommand(song));
        EXPECT_EQ(opened, mci::kOk);
        EXPECT_EQ(rux::tests::send(*device, "play midifile"), opened == mci::kOk ? mci::kOk : mci::kInvalidDeviceId);
        const auto heard = rux::tests::render(*device, 22050);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(heard.left, expected.left) << "the default font plays";
        EXPECT_EQ(heard.right, expected.right);
        const FontRefusal refusal = device->startRefusal();
        EXPECT_EQ(refusal.failure, c.failure);
        EXPECT_EQ(refusal.path, font);
        EXPECT_NE(log.find(font), std::string::npos) << log;
        EXPECT_NE(log.find("using " + std::string(rux::tests::kTestFont)), std::string::npos) << log;
        if (c.failure == FontFailure::LoadFailed) EXPECT_NE(refusal.detail.find("could not be loaded"), std::string::npos) << refusal.detail;
        fs::remove(font);
    }
    // A font that loads is no refusal.
    auto device = rux::platform::linux_::makeOfflineSequencer(
        {.soundFont = rux::tests::kTestFont, .soundFonts = {(dir / "missing.sf2").string()}, .defaultWhenUnusable = true});
    ASSERT_EQ(rux::tests::send(*device, rux::tests::openCommand(song)), mci::kOk);
    EXPECT_EQ(device->startRefusal().failure, FontFailure::None);
}

TEST_F(SoundFonts, FailTheOpenWhenNoCandidateExists) {
    const std::string a = (dir / "a.sf2").string(), b = (dir / "b.sf2").string();
    EXPECT_EQ(rux::platform::linux_::chooseSoundFont({a, b}), b) << "the last is named in the failure";
    testing::internal::CaptureStderr();
    auto device = rux::platform::linux_::makeOfflineSequencer({.soundFont = {}, .soundFonts = {a, b}});
    EXPECT_EQ(rux::tests::send(*device, rux::tests::openCommand(song)), mci::kHardware);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("sound font " + b + " could not be loaded"), std::string::npos) << log;
}

}  // namespace
