// What the synthesizer is given for a Sound.ini text: each choice of the
// file, each level on its own scale and each GS map under its name in the
// file, compared field by field with the numbers a reader of the file
// expects. The file text goes in, the options the engine is handed come out.

#include "app/sound_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Module = rux::platform::SoundOptions::Module;
using Loop = rux::platform::SoundOptions::Loop;

struct Expected {
    bool reverb;
    double reverbLevel;
    bool chorus;
    double chorusLevel;
    int polyphony;
    Module module;
    int gsMap;
    Loop loop;
    double loopFadeSeconds;
};

TEST(SoundOptionsFromTheFile, EachChoiceAndLevelTable) {
    const struct {
        const char* text;
        Expected expected;
    } cases[] = {
        // No file: reverb 0.9, chorus 2.0, 256 voices, the song's own resets, SC-88Pro, no loop, 5 s.
        {"", {true, 0.9, true, 2.0, 256, Module::Auto, 3, Loop::Off, 5.0}},
        {"reverb=off\nchorus=off\n", {false, 0.9, false, 2.0, 256, Module::Auto, 3, Loop::Off, 5.0}},
        // The reverb's scale: hundredths of 1.0; the chorus's: tenths of 10.0.
        {"reverb_level=40\nchorus_level=55\n", {true, 0.4, true, 5.5, 256, Module::Auto, 3, Loop::Off, 5.0}},
        {"reverb_level=100\nchorus_level=100\n", {true, 1.0, true, 10.0, 256, Module::Auto, 3, Loop::Off, 5.0}},
        {"reverb_level=0\nchorus_level=0\n", {true, 0.0, true, 0.0, 256, Module::Auto, 3, Loop::Off, 5.0}},
        {"reverb_level=7\nchorus_level=3\n", {true, 0.07, true, 0.3, 256, Module::Auto, 3, Loop::Off, 5.0}},
        {"polyphony=64\n", {true, 0.9, true, 2.0, 64, Module::Auto, 3, Loop::Off, 5.0}},
        {"polyphony=1024\n", {true, 0.9, true, 2.0, 1024, Module::Auto, 3, Loop::Off, 5.0}},
        // Each module.
        {"module=auto\n", {true, 0.9, true, 2.0, 256, Module::Auto, 3, Loop::Off, 5.0}},
        {"module=gm\n", {true, 0.9, true, 2.0, 256, Module::Gm, 3, Loop::Off, 5.0}},
        {"module=gs\n", {true, 0.9, true, 2.0, 256, Module::Gs, 3, Loop::Off, 5.0}},
        {"module=xg\n", {true, 0.9, true, 2.0, 256, Module::Xg, 3, Loop::Off, 5.0}},
        // Each GS map by its name in the file: the bank LSB that selects it.
        {"gs_map=sc55\n", {true, 0.9, true, 2.0, 256, Module::Auto, 1, Loop::Off, 5.0}},
        {"gs_map=sc88\n", {true, 0.9, true, 2.0, 256, Module::Auto, 2, Loop::Off, 5.0}},
        {"gs_map=sc88pro\n", {true, 0.9, true, 2.0, 256, Module::Auto, 3, Loop::Off, 5.0}},
        {"gs_map=newest\n", {true, 0.9, true, 2.0, 256, Module::Auto, 4, Loop::Off, 5.0}},
        {"module=gs\ngs_map=sc88\n", {true, 0.9, true, 2.0, 256, Module::Gs, 2, Loop::Off, 5.0}},
        // Each loop choice, and the fade's seconds.
        {"loop=off\n", {true, 0.9, true, 2.0, 256, Module::Auto, 3, Loop::Off, 5.0}},
        {"loop=twice\n", {true, 0.9, true, 2.0, 256, Module::Auto, 3, Loop::Twice, 5.0}},
        {"loop=forever\n", {true, 0.9, true, 2.0, 256, Module::Auto, 3, Loop::Forever, 5.0}},
        {"loop=twice\nloop_fade=1\n", {true, 0.9, true, 2.0, 256, Module::Auto, 3, Loop::Twice, 1.0}},
        {"loop=twice\nloop_fade=30\n", {true, 0.9, true, 2.0, 256, Module::Auto, 3, Loop::Twice, 30.0}},
        // Everything at once, as the dialog saves it (CR LF).
        {"soundfont=/usr/share/sounds/sf2/TimGM6mb.sf2\r\nreverb=on\r\nreverb_level=25\r\nchorus=off\r\nchorus_level=80\r\n"
         "polyphony=512\r\nmodule=xg\r\ngs_map=sc55\r\nloop=forever\r\nloop_fade=12\r\n",
         {true, 0.25, false, 8.0, 512, Module::Xg, 1, Loop::Forever, 12.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("Sound.ini: ") + c.text);
        const auto o = static_cast<rux::platform::SoundOptions>(rux::app::parseSoundSettings(c.text));
        const Expected& e = c.expected;
        EXPECT_EQ(o.reverb, e.reverb);
        EXPECT_DOUBLE_EQ(o.reverbLevel, e.reverbLevel);
        EXPECT_EQ(o.chorus, e.chorus);
        EXPECT_DOUBLE_EQ(o.chorusLevel, e.chorusLevel);
        EXPECT_EQ(o.polyphony, e.polyphony);
        EXPECT_EQ(int(o.module), int(e.module)) << "0 auto, 1 GM, 2 GS, 3 XG";
        EXPECT_EQ(int(o.gsMap), e.gsMap) << "1 SC-55, 2 SC-88, 3 SC-88Pro, 4 the newest";
        EXPECT_EQ(int(o.loop), int(e.loop)) << "0 off, 1 twice, 2 for ever";
        EXPECT_DOUBLE_EQ(o.loopFadeSeconds, e.loopFadeSeconds);
    }
}

}  // namespace
