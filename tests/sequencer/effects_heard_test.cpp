// A Sound.ini change made while a song plays, heard in an offline render
// through the program's sound service: the file's text goes in, the sound
// comes out. Chorus switched off alone takes the chorus away at once and
// leaves the reverb's tail ringing; reverb switched off alone does the
// converse.

#include "app/sound_settings.h"
#include "linux/fluid_synth.h"
#include "linux/sound_control.h"
#include "sequencer/render_helpers.h"
#include "support/smf.h"
#include "support/sound_font.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace {

using namespace rux::platform;
using rux::tests::Stereo;
namespace fs = std::filesystem;

constexpr std::size_t kRate = 44100;
constexpr std::size_t ms(double v) { return std::size_t(v * kRate / 1000); }

// 120 bpm, 480 ticks a quarter: full reverb and chorus sends, then one
// piano note from 500 to 700 ms, the song ending at 1200 ms.
std::string wetNote() {
    rux::tests::TrackBuilder t;
    t.tempo(0, 500000).event(0, {0xB0, 91, 127}).event(0, {0xB0, 93, 127});
    t.event(480, {0x90, 60, 100}).event(192, {0x80, 60, 0}).end(480);
    return rux::tests::smfFile(0, 480, {t});
}

Stereo slice(const Stereo& s, std::size_t from) {
    from = std::min(from, s.size());
    return {{s.left.begin() + long(from), s.left.end()}, {s.right.begin() + long(from), s.right.end()}};
}

// The RMS of the difference against the RMS of the reference.
using rux::tests::distance;

class EffectsHeard : public ::testing::Test {
protected:
    // The song played with the settings of `before`; `after` applied
    // 300 ms in (before the note) when given. The render from 300 ms on.
    Stereo play(const char* before, const char* after = nullptr) {
        auto effects = std::make_shared<rux::platform::linux_::FluidEffectsControl>();
        rux::platform::linux_::DeviceOptions options;
        options.soundFont = rux::tests::kTestFont;
        options.effects = effects;
        auto device = rux::platform::linux_::makeOfflineSequencer(options);
        rux::platform::linux_::LinuxSound sound(*device, effects);
        sound.apply(static_cast<rux::platform::SoundOptions>(rux::app::parseSoundSettings(before)));
        EXPECT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), mci::kOk);
        EXPECT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
        rux::tests::render(*device, ms(300));
        if (after) sound.apply(static_cast<rux::platform::SoundOptions>(rux::app::parseSoundSettings(after)));
        return rux::tests::render(*device, ms(2200));
    }

    void SetUp() override { rux::tests::writeFile(file, wetNote()); }

    rux::tests::TempFolder temp{"rux-effects-heard"};
    fs::path file = temp.path() / "note.mid";
};

TEST_F(EffectsHeard, ChorusOffAloneWhilePlayingTakesItsSoundAndKeepsTheReverbsTail) {
    const Stereo both = play("");
    const Stereo chorusOff = play("chorus=off\n");
    const Stereo reverbOff = play("reverb=off\n");
    const Stereo dry = play("reverb=off\nchorus=off\n");
    // The tail: from 1200 ms of the song (900 ms into these renders), when
    // the note's own release has died away and only the effects ring on.
    const std::size_t tail = ms(900);
    ASSERT_GT(rux::tests::rms(both, tail), 1e-5) << "the effects ring on after the note";
    ASSERT_GT(distance(chorusOff, both), 0.05) << "the chorus is heard at all";

    const Stereo heard = play("", "chorus=off\n");
    std::printf("chorus switched off while playing: %.4f from chorus off all along, %.4f from both on, %.4f from both off\n",
                distance(heard, chorusOff), distance(heard, both), distance(heard, dry));
    EXPECT_LT(distance(heard, chorusOff), 0.01) << "heard as chorus off all along";
    EXPECT_GT(distance(heard, both), 0.05) << "the chorus went";
    // The reverb's tail stays: at least half of what rings with both on,
    // and far above the dry render's.
    const double tailHeard = rux::tests::rms(heard, tail), tailBoth = rux::tests::rms(both, tail),
                 tailDry = rux::tests::rms(dry, tail);
    std::printf("tail RMS: %.6f heard, %.6f both on, %.6f both off\n", tailHeard, tailBoth, tailDry);
    EXPECT_GT(tailHeard, 0.5 * tailBoth) << "the reverb's tail rings on";
    EXPECT_GT(tailHeard, 4 * tailDry);

    // Reverb off alone: its tail goes, down to what rings with reverb off
    // all along (the chorus's and the release's), far below both on.
    const Stereo heardReverbOff = play("", "reverb=off\n");
    const double tailOff = rux::tests::rms(heardReverbOff, tail), tailReverbOff = rux::tests::rms(reverbOff, tail);
    std::printf("reverb switched off while playing: tail RMS %.6f, %.6f with reverb off all along\n", tailOff, tailReverbOff);
    EXPECT_LT(tailOff, 0.5 * tailBoth) << "the reverb's tail went";
    EXPECT_NEAR(tailOff, tailReverbOff, 0.2 * tailReverbOff);
}

}  // namespace
