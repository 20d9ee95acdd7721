// Every button, box and menu item of the main window, activated the way a
// user does (a real click on the widget, or the menu item's trigger), with
// what the fake services saw. Two controls whose handlers were swapped fail
// here: each row's check looks for an effect no other row has.
//
// To add a control: one row, with its setup (the state it needs), how it is
// activated and what the fakes must have seen afterwards.

#include "ui/frmAbout.h"
#include "ui/frmProp.h"
#include "ui/frmSound.h"
#include "ui/harness.h"
#include "support/popups.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

using rux::fakes::FakeSequencer;
using rux::testing::Harness;

// The test runs setup, activate, the pending events and then check, all on the same fresh harness.
// Only setup may be null; the other two are called without a test.
struct Row {
    const char* control;
    std::function<void(Harness&)> setup;      // before the activation
    std::function<void(Harness&)> activate;   // a real click or trigger()
    std::function<void(Harness&)> check;      // what the fakes saw
};

// The press lands on the widget's centre and goes through its own event handling, so a disabled or
// wrongly connected button shows up, which a direct call of the handler would hide.
void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center()); }

// Starts the first song by a direct call and not through the play button, so the rows that need a
// playing song do not depend on that button's wiring.
void playFirst(Harness& h) {
    h.form->PlaySong();
    h.sequencer.take();
}

// Also a direct call, so the tray menu's rows do not depend on the tray button.
void goToTray(Harness& h) { h.form->GoToTray(); }

using rux::tests::LeftOpen;
using rux::tests::onDialog;

// Row 1 is b.mid. Being neither the first nor the last song, it shows that the list menu acts on
// the selected row.
void selectSecond(Harness& h) { h.form->List1->setCurrentRow(1); }

// The dialog's caption, seen while it is open.
QString gDialogCaption;

// The sequencer is handed its paths in quotes, so these carry them too; the fake files are keyed
// by the bare path.
const std::string kA = "\"/m/a.mid\"", kB = "\"/m/b.mid\"", kC = "\"/m/c.mid\"";

// The lambdas touch no widget until the test calls them with a harness, so the table can be built
// before there is a QApplication. Rows share nothing but gDialogCaption and may stand in any
// order.
const Row kRows[] = {
    {"cmdPlay(0) stop", playFirst, [](Harness& h) { click(h.form->cmdPlay[0]); },
     [](Harness& h) {
         EXPECT_EQ(h.sequencer.mode, FakeSequencer::Mode::Stopped);
         // Stop leaves the song open, with its path still in place; only the mode changes.
         EXPECT_TRUE(h.sequencer.open);
         EXPECT_EQ(h.sequencer.openPath, kA);
     }},
    {"cmdPlay(1) pause", playFirst, [](Harness& h) { click(h.form->cmdPlay[1]); },
     [](Harness& h) { EXPECT_EQ(h.sequencer.mode, FakeSequencer::Mode::Paused); }},
    {"cmdPlay(2) play", nullptr, [](Harness& h) { click(h.form->cmdPlay[2]); },
     [](Harness& h) {
         EXPECT_EQ(h.sequencer.mode, FakeSequencer::Mode::Playing);
         EXPECT_EQ(h.sequencer.openPath, kA);
     }},
    {"cmdPlay(5) previous song", playFirst, [](Harness& h) { click(h.form->cmdPlay[5]); },
     [](Harness& h) {
         // Going back from the first song wraps round to the last.
         EXPECT_EQ(h.sequencer.openPath, kC);
         EXPECT_EQ(h.sequencer.mode, FakeSequencer::Mode::Playing);
     }},
    {"cmdPlay(6) next song", playFirst, [](Harness& h) { click(h.form->cmdPlay[6]); },
     [](Harness& h) {
         EXPECT_EQ(h.sequencer.openPath, kB);
         EXPECT_EQ(h.sequencer.mode, FakeSequencer::Mode::Playing);
     }},
    {"cmdPlay(7) folder", nullptr, [](Harness& h) { click(h.form->cmdPlay[7]); },
     [](Harness& h) {
         EXPECT_EQ(h.shell.browses, 1);
         EXPECT_EQ(h.form->List1->count(), 3);  // a cancelled choice keeps the list
     }},
    {"cmdPlay(8) to the tray", nullptr, [](Harness& h) { click(h.form->cmdPlay[8]); },
     [](Harness& h) {
         EXPECT_FALSE(h.form->isVisible());
         EXPECT_TRUE(h.shell.iconShown);
         EXPECT_EQ(h.shell.calls.back().message, rux::platform::TrayMessage::Add);
     }},
    {"chkMode(0) random", nullptr, [](Harness& h) { click(h.form->chkMode[0]); },
     [](Harness& h) {
         EXPECT_EQ(h.form->chkValue(0), 1);
         // Random order has no previous song, so the button and the tray menu's item must be
         // switched off together.
         EXPECT_FALSE(h.form->cmdPlay[5]->isEnabled());
         EXPECT_FALSE(h.form->mnu0_prev->isEnabled());
     }},
    {"chkMode(1) auto play", nullptr, [](Harness& h) { click(h.form->chkMode[1]); },
     [](Harness& h) {
         EXPECT_EQ(h.form->chkValue(1), 1);
         // Heights are in twips, 15 to the pixel: 1560 is 104 pixels, the window with its list
         // folded. This height and the enabled button below rule out the effects of the two
         // neighbouring boxes.
         EXPECT_EQ(h.form->Height(), 1560);
         EXPECT_TRUE(h.form->cmdPlay[5]->isEnabled());
     }},
    {"chkMode(2) list display", nullptr, [](Harness& h) { click(h.form->chkMode[2]); },
     [](Harness& h) {
         EXPECT_EQ(h.form->chkValue(2), 1);
         // 300 pixels, the window with its list unfolded.
         EXPECT_EQ(h.form->Height(), 4500);
     }},
    {"mnu0_about settings", goToTray, [](Harness& h) { h.form->mnu0_about->trigger(); },
     [](Harness& h) {
         // Stops the check here if no dialog was opened, as the next lines use the pointer.
         ASSERT_NE(h.form->aboutDialog(), nullptr);
         EXPECT_TRUE(h.form->aboutDialog()->isVisible());
         EXPECT_FALSE(h.form->aboutDialog()->isModal());
         ASSERT_EQ(h.windowManager.closeMenusDisabled.size(), 1u);
         EXPECT_EQ(h.windowManager.closeMenusDisabled[0], h.form->aboutDialog());
     }},
    {"mnu0_sound sound settings", goToTray, [](Harness& h) { h.form->soundItem().mnu0_sound->trigger(); },
     [](Harness& h) {
         ASSERT_NE(h.form->soundItem().soundDialog(), nullptr);
         EXPECT_TRUE(h.form->soundItem().soundDialog()->isVisible());
         // With the two menu items' handlers swapped, the settings dialog would be open instead.
         EXPECT_EQ(h.form->aboutDialog(), nullptr);
         EXPECT_TRUE(h.windowManager.closeMenusDisabled.empty()) << "its close box is キャンセル's";
     }},
    {"mnu0_play", goToTray, [](Harness& h) { h.form->mnu0_play->trigger(); },
     [](Harness& h) {
         EXPECT_EQ(h.sequencer.mode, FakeSequencer::Mode::Playing);
         EXPECT_EQ(h.sequencer.openPath, kA);
         EXPECT_TRUE(h.form->mnu0_play->isChecked());
     }},
    {"mnu0_stop",
     [](Harness& h) {
         // The song has to be playing before the window goes to the tray; otherwise there would be
         // nothing for the menu's stop to end.
         playFirst(h);
         goToTray(h);
     },
     [](Harness& h) { h.form->mnu0_stop->trigger(); },
     [](Harness& h) {
         EXPECT_EQ(h.sequencer.mode, FakeSequencer::Mode::Stopped);
         EXPECT_TRUE(h.form->mnu0_stop->isChecked());
         // With no song playing the icon's tip is the program's title again.
         EXPECT_EQ(h.shell.shownTip, h.state.strAppTitle);
     }},
    {"mnu0_prev", goToTray, [](Harness& h) { h.form->mnu0_prev->trigger(); },
     [](Harness& h) {
         // Nothing was playing, so the menu item both steps back from the first song to the last
         // and starts it. The next row does the same forwards, to b.mid.
         EXPECT_EQ(h.sequencer.openPath, kC);
         EXPECT_EQ(h.sequencer.mode, FakeSequencer::Mode::Playing);
     }},
    {"mnu0_next", goToTray, [](Harness& h) { h.form->mnu0_next->trigger(); },
     [](Harness& h) {
         EXPECT_EQ(h.sequencer.openPath, kB);
         EXPECT_EQ(h.sequencer.mode, FakeSequencer::Mode::Playing);
     }},
    {"mnu0_quit", goToTray, [](Harness& h) { h.form->mnu0_quit->trigger(); },
     [](Harness& h) {
         EXPECT_TRUE(h.form->unloaded());
         // One write over the whole row, so neither starting nor going to the tray has written a
         // file.
         EXPECT_EQ(h.files.writes, 1);
         EXPECT_FALSE(h.shell.iconShown);
     }},
    {"mnu1_title titles", nullptr, [](Harness& h) { h.form->mnu1_title->trigger(); },
     [](Harness& h) {
         EXPECT_EQ(h.form->intTitlesLoaded, rux::kTrue);
         // One read for each of the three songs, to find its title.
         EXPECT_EQ(h.files.prefixReads, 3);
     }},
    {"mnu1_fn file names",
     [](Harness& h) {
         // Titles are switched on first so that going back to file names is a real change. The
         // counter is then cleared, as loading them has already read all three songs.
         h.form->mnu1_title->trigger();
         h.files.prefixReads = 0;
         h.form->List1->addItem("a stale row");  // the rebuild must replace it
     },
     [](Harness& h) { h.form->mnu1_fn->trigger(); },
     [](Harness& h) {
         EXPECT_EQ(h.files.prefixReads, 0);
         // A list that was only added to would have more than 3 rows. The assertion also guards
         // item(1) below.
         ASSERT_EQ(h.form->List1->count(), 3);
         EXPECT_EQ(h.form->List1->item(1)->text(), "b.mid");
     }},
    {"mnu1_pro properties", selectSecond,
     [](Harness& h) {
         // The caption is a global and outlives a row; without this, one left by an earlier row
         // could stand in for a dialog that never opened.
         gDialogCaption.clear();
         // Has to be set up before trigger() opens the dialog. This one only reads the caption and
         // presses nothing, so the file must survive.
         onDialog([](rux::ui::frmProp& d) { gDialogCaption = d.windowTitle(); }, LeftOpen::Cancelled);
         h.form->mnu1_pro->trigger();
     },
     [](Harness& h) {
         EXPECT_EQ(gDialogCaption, QStringLiteral("b.midのプロパティ"));
         EXPECT_TRUE(h.files.files.count("/m/b.mid"));
     }},
    {"mnu1_del delete", selectSecond,
     [](Harness& h) {
         gDialogCaption.clear();
         // Deleting uses the same dialog class as the properties, so the caption tells the two
         // apart, and the file goes only after the press on the dialog's own button.
         onDialog([](rux::ui::frmProp& d) {
             gDialogCaption = d.windowTitle();
             QTest::mouseClick(d.cmdDel, Qt::LeftButton);
         });
         h.form->mnu1_del->trigger();
     },
     [](Harness& h) {
         EXPECT_EQ(gDialogCaption, QStringLiteral("b.midの削除"));
         EXPECT_FALSE(h.files.files.count("/m/b.mid"));
         EXPECT_EQ(h.form->List1->count(), 2);
     }},
    {"mnu2_v(0) synthesizer", nullptr, [](Harness& h) { h.form->gauge().mnu2_v[0]->trigger(); },
     [](Harness& h) {
         EXPECT_EQ(h.form->gauge().intVolSource, 0);
         EXPECT_TRUE(h.form->gauge().mnu2_v[0]->isChecked());
         // The sources exclude each other: checking one must uncheck the others.
         EXPECT_FALSE(h.form->gauge().mnu2_v[2]->isChecked());
     }},
    {"mnu2_v(1) wave output", nullptr, [](Harness& h) { h.form->gauge().mnu2_v[1]->trigger(); },
     [](Harness& h) {
         EXPECT_EQ(h.form->gauge().intVolSource, 1);
         EXPECT_TRUE(h.form->gauge().mnu2_v[1]->isChecked());
     }},
    {"mnu2_v(2) speakers",
     [](Harness& h) { h.form->gauge().mnu2_v[0]->trigger(); },
     [](Harness& h) { h.form->gauge().mnu2_v[2]->trigger(); },
     [](Harness& h) {
         // The setup chose source 0, so 2 is this click's doing whatever the source was at the
         // start.
         EXPECT_EQ(h.form->gauge().intVolSource, 2);
         EXPECT_TRUE(h.form->gauge().mnu2_v[2]->isChecked());
         EXPECT_FALSE(h.form->gauge().mnu2_v[0]->isChecked());
     }},
};

TEST(Wiring, EveryControlDoesItsOwnWork) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.control);
        Harness h;
        // Three songs are the fewest that keep the rows apart: from a.mid, previous is c.mid and
        // next is b.mid. With two, both would be b.mid and swapped buttons would pass.
        for (const char* name : {"a.mid", "b.mid", "c.mid"}) h.addSong("/m", name, 60000);
        h.writeIni(Harness::ini({"1500", "6000", "/m", "0", "0", "0", "0", "0", "0", "0", "10"}));
        h.start();
        QApplication::setActiveWindow(h.form.get());
        if (row.setup) row.setup(h);
        row.activate(h);
        // Work that the click put in the event queue is done before the check looks.
        QApplication::processEvents();
        // A failed ASSERT inside the check leaves only that lambda, so the clean-up below still
        // runs and the remaining rows are tried.
        row.check(h);
        // Nothing of the program is left open for the next row.
        if (auto* about = h.form->aboutDialog()) about->Form_Unload();
        h.form->soundItem().unloadSound();
        // Carries out the deferred deletes while this row's harness and its fakes still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
