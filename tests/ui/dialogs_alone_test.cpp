// The dialogs built with no main window at all: each is handed the values
// it shows, the main window's frame as a rectangle and a callback for OK.

#include "app/sound_settings.h"
#include "fakes/fake_sound.h"
#include "ui/frmAbout.h"
#include "ui/frmSound.h"
#include "ui/harness.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

namespace {

using rux::app::SoundSettings;
using rux::testing::Harness;

// A main window's frame at (300, 200), 276 x 400 pixels, its title bar 30 high.
const rux::ui::MainFrame kFrame{QRect(300, 200, 276, 400), QMargins(0, 30, 0, 0), QFont(), QIcon()};

rux::ui::Services services(Harness& h) {
    return {h.sequencer, h.shell, h.windowManager, h.runtime, h.files, h.mixer};
}

TEST(DialogsAlone, TheSoundDialogShowsWhatItIsHandedAndGivesOkItsSettings) {
    Harness h;
    rux::fakes::FakeSound sound;
    SoundSettings saved;
    saved.reverb = false;
    saved.chorusLevel = 3.5;
    saved.module = rux::platform::SoundOptions::Module::Xg;
    saved.loop = rux::platform::SoundOptions::Loop::Twice;
    saved.loopFadeSeconds = 12;
    std::vector<SoundSettings> accepted;
    auto* d = new rux::ui::frmSound(
        kFrame, saved, [&](const SoundSettings& s) { accepted.push_back(s); }, h.state, services(h), &sound);
    d->Form_Load();
    EXPECT_FALSE(d->chkReverb->isChecked());
    EXPECT_EQ(d->spnChorus->value(), 35);
    EXPECT_EQ(d->cboModule->currentText(), "XG");
    EXPECT_EQ(d->cboLoop->currentText(), "2 回");
    EXPECT_EQ(d->spnLoopFade->value(), 12);
    // 360 x 364 inside, 394 high with the frame's title bar: centred on the
    // frame, the bottom edges on one line.
    EXPECT_EQ(d->pos(), QPoint(258, 206));

    QTest::mouseClick(d->chkChorus, Qt::LeftButton, {}, QPoint(6, d->chkChorus->height() / 2));
    QTest::mouseClick(d->cmdOK, Qt::LeftButton);
    SoundSettings expected = saved;
    expected.chorus = false;
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0], expected);
    ASSERT_EQ(sound.applied.size(), 1u);
    EXPECT_FALSE(sound.applied[0].chorus);
    EXPECT_DOUBLE_EQ(sound.applied[0].chorusLevel, 3.5);
    const auto ini = h.files.files.find(h.runtime.folder + "/Sound.ini");
    ASSERT_NE(ini, h.files.files.end());
    EXPECT_NE(ini->second.find("chorus=off\n"), std::string::npos);
    EXPECT_NE(ini->second.find("chorus_level=35\n"), std::string::npos);
    EXPECT_TRUE(d->unloaded());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(DialogsAlone, TheSettingsDialogStoresItsSettingsThenRunsItsCallbackOnce) {
    Harness h;
    h.state.intHideTips = 0;
    int stored = 0;
    std::int16_t tipsWhenStored = -1;
    auto* d = new rux::ui::frmAbout(
        kFrame,
        [&] {
            ++stored;
            tipsWhenStored = h.state.intHideTips;
        },
        h.state, services(h));
    d->Form_Load();
    EXPECT_TRUE(d->chkTT->isChecked());
    // 253 x 134 inside, 164 high with the title bar.
    EXPECT_EQ(d->pos(), QPoint(311, 436));
    QTest::mouseClick(d->chkTT, Qt::LeftButton, {}, QPoint(6, d->chkTT->height() / 2));
    QTest::mouseClick(d->cmdOK, Qt::LeftButton);
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(tipsWhenStored, 1) << "the tips hidden by the time the callback runs";
    d->Form_Unload();
    EXPECT_EQ(stored, 1) << "an unload runs once";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
