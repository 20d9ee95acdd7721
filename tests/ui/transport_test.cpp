// The transport's states over the fake sequencer: from, event, to, and what
// the controls show afterwards.

#include "ui/harness.h"

#include <QAction>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

using rux::testing::Harness;
using Mode = rux::fakes::FakeSequencer::Mode;

// The tests drive the play controls of the started form and compare the fake sequencer's mode and
// open file with what the form shows. For the state table, bringInto() lists three songs and
// reaches the wanted state through the form's own buttons, then one event is fired and the result
// is compared field by field. Each row gets a fresh Harness, so the rows cannot affect one
// another. Time passes through advance() on the fake and a direct call of Timer1_Timer(), without
// waiting for a real timer. The remaining tests check the exact commands, random play, a refused
// file and titles.
enum class From { Stopped, Playing, Paused };

// A folder of three songs; the form is started and brought into `from` on entry 0.
void bringInto(Harness& h, From from) {
    // Added in this order the songs get indexes 0 to 2, which the table relies on. The length of
    // 60000 is what the row for a finished song advances by.
    for (const char* name : {"a.mid", "b.mid", "c.mid"}) h.addSong("/m", name, 60000);
    h.writeIni(Harness::ini({"0", "0", "/m", "0", "0", "0", "0", "0", "0", "0", "0"}));
    h.start();
    // Paused is reached by way of Playing: button 2 plays, then button 1 pauses. The order
    // matters, since pausing a stopped song does nothing.
    if (from != From::Stopped) h.form->cmdPlay_Click(2);
    if (from == From::Paused) h.form->cmdPlay_Click(1);
}

// intPlaying is -1 while a song plays and 0 both when stopped and when paused, so the mode is
// needed to tell those two apart. The pause button shows Image5 when paused and Image8 otherwise;
// the play button shows Image6 when playing and Image9 otherwise.
struct Expect {
    Mode mode;
    std::int16_t intPlaying;
    std::int16_t index;
    const char* pause;   // picture of cmdPlay(1)
    const char* play;    // picture of cmdPlay(2)
    bool timer1;
    // Stopping does not close the file, so a stopped row can still name a song. After the next
    // button from Paused, it is still a.mid although the title already reads b.mid.
    const char* open;    // the file open in the device
    const char* title;   // the title line's caption, "" to skip
};

struct Case {
    const char* name;
    From from;
    std::function<void(rux::ui::frmMain&, Harness&)> event;
    Expect to;
};

TEST(Transport, StateTable) {
    // Calls the click handler directly with the button's index, so these rows do not depend on a
    // button being visible or enabled.
    auto click = [](int i) { return [i](rux::ui::frmMain& f, Harness&) { f.cmdPlay_Click(i); }; };
    // Takes a pointer to the form's member, because the rows are built before there is any form to
    // take the action from.
    auto menu = [](QAction* rux::ui::frmMain::*item) {
        return [item](rux::ui::frmMain& f, Harness&) { (f.*item)->trigger(); };
    };
    auto listStart = [](rux::ui::frmMain& f, Harness&) {
        f.selectEntry(2);
        f.List1_DblClick();
    };
    // Enter in the list plays the selected entry, as a double-click does.
    auto listEnter = [](rux::ui::frmMain& f, Harness&) {
        f.selectEntry(2);
        QTest::keyClick(f.List1, Qt::Key_Return);
    };
    // A left click on entry 2, as the mouse gives it.
    auto listClick = [](rux::ui::frmMain& f, Harness&) {
        // A list widget takes mouse events on its viewport, and visualItemRect() is in the
        // viewport's coordinates, so the click has to be sent there.
        QTest::mouseClick(f.List1->viewport(), Qt::LeftButton, {}, f.List1->visualItemRect(f.List1->item(2)).center());
    };
    // The device reaches the end by itself; the form learns of it at its next poll, so the tick is
    // called by hand.
    auto songEnds = [](rux::ui::frmMain& f, Harness& h) {
        h.sequencer.advance(60000);
        f.Timer1_Timer();
    };
    // A song of length 0 (End of Track alone): the device's play ends at once.
    auto playASongThatEndsAtOnce = [](rux::ui::frmMain& f, Harness& h) {
        // Replaces the length given in bringInto(), before the song is opened. The click then ends
        // with the device stopped and the play picture off, but with Timer1 still running.
        h.sequencer.playable["\"/m/a.mid\""] = 0;
        QTest::mouseClick(f.cmdPlay[2], Qt::LeftButton);
    };
    // The next and previous buttons start a song only if one was playing; from Stopped or Paused
    // they move the index and leave the device stopped. The tray menu's items start the song from
    // both of those states. The index wraps, so previous from entry 0 gives entry 2. Pausing twice
    // resumes, and going to the tray while paused stops the song.
    const Case cases[] = {
        {"stopped, play", From::Stopped, click(2), {Mode::Playing, -1, 0, "Image8", "Image6", true, "\"/m/a.mid\"", "a.mid"}},
        {"stopped, play a song that stops at once", From::Stopped, playASongThatEndsAtOnce, {Mode::Stopped, 0, 0, "Image8", "Image9", true, "\"/m/a.mid\"", "a.mid"}},
        {"stopped, list start", From::Stopped, listStart, {Mode::Playing, -1, 2, "Image8", "Image6", true, "\"/m/c.mid\"", "c.mid"}},
        {"stopped, Enter in the list", From::Stopped, listEnter, {Mode::Playing, -1, 2, "Image8", "Image6", true, "\"/m/c.mid\"", "c.mid"}},
        {"stopped, list click", From::Stopped, listClick, {Mode::Stopped, 0, 2, "Image8", "Image9", false, "", "c.mid"}},
        {"stopped, next button", From::Stopped, click(6), {Mode::Stopped, 0, 1, "Image8", "Image9", false, "", "b.mid"}},
        {"stopped, previous button", From::Stopped, click(5), {Mode::Stopped, 0, 2, "Image8", "Image9", false, "", "c.mid"}},
        {"stopped, next in the tray menu", From::Stopped, menu(&rux::ui::frmMain::mnu0_next), {Mode::Playing, -1, 1, "Image8", "Image6", true, "\"/m/b.mid\"", "b.mid"}},
        {"stopped, previous in the tray menu", From::Stopped, menu(&rux::ui::frmMain::mnu0_prev), {Mode::Playing, -1, 2, "Image8", "Image6", true, "\"/m/c.mid\"", "c.mid"}},
        {"stopped, pause", From::Stopped, click(1), {Mode::Stopped, 0, 0, "Image8", "Image9", false, "", ""}},
        {"playing, pause", From::Playing, click(1), {Mode::Paused, 0, 0, "Image5", "Image9", true, "\"/m/a.mid\"", "a.mid"}},
        {"playing, play", From::Playing, click(2), {Mode::Playing, -1, 0, "Image8", "Image6", true, "\"/m/a.mid\"", "a.mid"}},
        {"playing, stop", From::Playing, click(0), {Mode::Stopped, 0, 0, "Image8", "Image9", false, "\"/m/a.mid\"", "a.mid"}},
        {"playing, next", From::Playing, click(6), {Mode::Playing, -1, 1, "Image8", "Image6", true, "\"/m/b.mid\"", "b.mid"}},
        {"playing, previous", From::Playing, click(5), {Mode::Playing, -1, 2, "Image8", "Image6", true, "\"/m/c.mid\"", "c.mid"}},
        {"playing, song ends", From::Playing, songEnds, {Mode::Playing, -1, 1, "Image8", "Image6", true, "\"/m/b.mid\"", "b.mid"}},
        {"playing, list start", From::Playing, listStart, {Mode::Playing, -1, 2, "Image8", "Image6", true, "\"/m/c.mid\"", "c.mid"}},
        {"playing, Enter in the list", From::Playing, listEnter, {Mode::Playing, -1, 2, "Image8", "Image6", true, "\"/m/c.mid\"", "c.mid"}},
        // A click moves the index only: the title line keeps the song's title.
        {"playing, list click", From::Playing, listClick, {Mode::Playing, -1, 2, "Image8", "Image6", true, "\"/m/a.mid\"", "a.mid"}},
        {"paused, play", From::Paused, click(2), {Mode::Playing, -1, 0, "Image8", "Image6", true, "\"/m/a.mid\"", "a.mid"}},
        {"paused, pause", From::Paused, click(1), {Mode::Playing, -1, 0, "Image8", "Image6", true, "\"/m/a.mid\"", "a.mid"}},
        {"paused, stop", From::Paused, click(0), {Mode::Stopped, 0, 0, "Image8", "Image9", false, "\"/m/a.mid\"", "a.mid"}},
        {"paused, next button", From::Paused, click(6), {Mode::Stopped, 0, 1, "Image8", "Image9", false, "\"/m/a.mid\"", "b.mid"}},
        {"paused, next in the tray menu", From::Paused, menu(&rux::ui::frmMain::mnu0_next), {Mode::Playing, -1, 1, "Image8", "Image6", true, "\"/m/b.mid\"", "b.mid"}},
        {"paused, list start", From::Paused, listStart, {Mode::Playing, -1, 2, "Image8", "Image6", true, "\"/m/c.mid\"", "c.mid"}},
        {"paused, Enter in the list", From::Paused, listEnter, {Mode::Playing, -1, 2, "Image8", "Image6", true, "\"/m/c.mid\"", "c.mid"}},
        {"paused, list click", From::Paused, listClick, {Mode::Paused, 0, 2, "Image5", "Image9", true, "\"/m/a.mid\"", "a.mid"}},
        {"paused, to the tray", From::Paused, click(8), {Mode::Stopped, 0, 0, "Image8", "Image9", false, "\"/m/a.mid\"", "a.mid"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        bringInto(h, c.from);
        c.event(*h.form, h);
        auto& f = *h.form;
        EXPECT_EQ(h.sequencer.mode, c.to.mode);
        EXPECT_EQ(f.intPlaying, c.to.intPlaying);
        EXPECT_EQ(h.state.intCurIndex, c.to.index);
        EXPECT_EQ(f.cmdPlay[1]->property("picture").toString(), c.to.pause);
        EXPECT_EQ(f.cmdPlay[2]->property("picture").toString(), c.to.play);
        EXPECT_EQ(f.Timer1->isActive(), c.to.timer1);
        // The interval is compared only where the timer should run.
        if (c.to.timer1) {
            EXPECT_EQ(f.Timer1->interval(), 200);
        }
        EXPECT_EQ(h.sequencer.openPath, c.to.open);
        if (*c.to.title) {
            EXPECT_EQ(f.lblTitle->caption(), c.to.title);
        }
        const bool playingLook = std::string(c.to.play) == "Image6";
        // A paused row says nothing about the menu's check marks; in the others exactly one of
        // Play and Stop is marked.
        if (c.to.mode != Mode::Paused) {
            EXPECT_EQ(f.mnu0_play->isChecked(), playingLook);
            EXPECT_EQ(f.mnu0_stop->isChecked(), !playingLook);
        }
    }
}

TEST(Transport, AnEmptyPlaylistSaysSoForPlayNextAndPrevious) {
    for (int button : {2, 5, 6}) {
        SCOPED_TRACE(button);
        Harness h;
        h.files.folders.insert("/empty");
        h.writeIni(Harness::ini({"0", "0", "/empty", "0", "0", "0", "0", "0", "0", "0", "0"}));
        // Overwrites whatever start-up left in the title line, so that the message found below
        // must come from the button.
        h.start().lblTitle->setCaption("x");
        h.form->cmdPlay_Click(button);
        EXPECT_EQ(h.form->lblTitle->caption(), "MIDIファイルが見つかりません");
        EXPECT_EQ(h.form->cmdPlay[2]->property("picture").toString(), "Image9");
        EXPECT_FALSE(h.sequencer.open);
    }
}

TEST(Transport, StopSongRewindsBeforeItStopsAndResetsTheDisplays) {
    Harness h;
    bringInto(h, From::Playing);
    h.sequencer.advance(30000);
    h.form->Timer1_Timer();
    // Shows that the bar has moved; without this the zero after stopping would prove nothing.
    EXPECT_GT(h.form->shpBarLeft(), 0);
    h.sequencer.take();
    h.form->StopSong();
    const auto sent = h.sequencer.take();
    // Two commands and no more. The seek must come first, as its position in the list shows.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "seek midifile to 0");
    EXPECT_EQ(sent[1], "stop midifile ");
    EXPECT_EQ(h.form->lblTime->caption(), "00:00");
    EXPECT_EQ(h.form->lblTT->caption(), "00:00");
    EXPECT_EQ(h.form->shpBarLeft(), 0);
    // The tray tip goes back from the song's title to the program's.
    EXPECT_EQ(h.shell.calls.back().tip, h.state.strAppTitle);
}

TEST(Transport, PlayWhilePausedResumesWithoutReopening) {
    Harness h;
    bringInto(h, From::Playing);
    h.sequencer.advance(12000);
    h.form->cmdPlay_Click(1);
    h.sequencer.take();
    h.form->cmdPlay_Click(2);
    // The form asks the device for its mode first and resumes because it is paused. An open or a
    // play in this list would mean the song had been started again.
    EXPECT_EQ(h.sequencer.take(), (std::vector<std::string>{"status midifile mode", "resume midifile "}));
    // The song goes on from where it was paused, not from 0.
    EXPECT_EQ(h.sequencer.position, 12000);
}

TEST(Transport, RandomPlayDrawsTheNextEntryAndDisablesPrevious) {
    Harness h;
    bringInto(h, From::Playing);
    h.form->setChkValue(0, 1);
    EXPECT_FALSE(h.form->cmdPlay[5]->isEnabled());
    EXPECT_FALSE(h.form->mnu0_prev->isEnabled());
    // 0.75 * 2 = 1.5 rounds to 2; then 0.25 * 2 = 0.5 rounds to 0.
    h.runtime.randoms = {0.75f, 0.25f};
    h.form->cmdPlay_Click(6);
    EXPECT_EQ(h.state.intCurIndex, 2);
    h.form->cmdPlay_Click(6);
    EXPECT_EQ(h.state.intCurIndex, 0);
    EXPECT_EQ(h.sequencer.openPath, "\"/m/a.mid\"");
    // Turning random play off must give both controls back without a restart.
    h.form->setChkValue(0, 0);
    EXPECT_TRUE(h.form->cmdPlay[5]->isEnabled());
    EXPECT_TRUE(h.form->mnu0_prev->isEnabled());
}

TEST(Transport, AFileTheDeviceCannotOpenStopsAtOnceButKeepsPolling) {
    Harness h;
    // Put straight into the file system, so the song is listed although the device will not take
    // it.
    h.files.files["/m/bad.mid"] = "garbage";
    h.sequencer.refused.insert("\"/m/bad.mid\"");  // the device's reader refuses it
    h.writeIni(Harness::ini({"0", "0", "/m", "0", "0", "0", "0", "0", "0", "0", "0"}));
    h.start();
    h.form->cmdPlay_Click(2);
    // Nothing is open: the mode is empty, not "STOPPED", so the start does
    // not stop; the next tick advances, comes back to the one file and reports it.
    EXPECT_TRUE(h.form->Timer1->isActive());
    h.form->Timer1_Timer();
    EXPECT_EQ(h.form->lblTitle->caption(), "bad.mid は演奏出来ません");
    EXPECT_FALSE(h.form->Timer1->isActive());
    EXPECT_EQ(h.form->intPlaying, 0);
}

TEST(Transport, TitlesComeFromTheFileAndTheTipFollowsThem) {
    Harness h;
    // A track name event at the start of the first track, in Shift_JIS.
    std::string bytes("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\x0e\0\xff\x03\x06\x83\x65\x83\x58\x83\x67", 32);
    h.addSong("/m", "t.mid", 1000, bytes);
    h.writeIni(Harness::ini({"0", "0", "/m", "0", "0", "0", "0", "0", "0", "0", "0"}));
    h.start();
    h.form->cmdPlay_Click(2);
    EXPECT_EQ(h.form->lblTitle->caption(), "テスト");
    // The tip carries a trailing NUL that the caption set from the title does not.
    EXPECT_EQ(h.form->trayTip, QString("テスト") + QChar(u'\0'));
    // The length of 1000 is in milliseconds, which shows as one second.
    EXPECT_EQ(h.form->lblTT->caption(), "00:01");
}

}  // namespace
