// The polling tick and the seek bar over the fake sequencer.

#include "rux/twips.h"
#include "ui/harness.h"

#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

using rux::testing::Harness;

// Two songs of 180000 and 90000 milliseconds, with the first one playing when a test begins. The
// ini names the same folder the songs are in. Tests call Timer1_Timer themselves and move the
// fake's position by hand, so no result depends on real time.
struct Playing : ::testing::Test {
    Harness h;
    void SetUp() override {
        h.addSong("/m", "a.mid", 180000);
        h.addSong("/m", "b.mid", 90000);
        h.writeIni(Harness::ini({"0", "0", "/m", "0", "0", "0", "0", "0", "0", "0", "0"}));
        h.start();
        h.form->cmdPlay_Click(2);
    }
    rux::ui::frmMain& f() { return *h.form; }
};

TEST_F(Playing, TheCoverAndTheElapsedTimeFollowThePosition) {
    f().Timer1_Timer();
    EXPECT_EQ(f().shpBarLeft(), 0);
    EXPECT_EQ(f().lblTime->caption(), "00:00");
    h.sequencer.advance(83125);
    f().Timer1_Timer();
    // The bar is 4060 units wide and stands for the whole song: 83125 of 180000 gives about
    // 1874.9. The time drops the fraction, so 83.125 seconds reads 01:23.
    EXPECT_FLOAT_EQ(f().shpBarLeft(), static_cast<float>(4060.0 / 180000 * 83125));
    EXPECT_EQ(f().lblTime->caption(), "01:23");
    EXPECT_EQ(f().strLastTime, "01:23");
    EXPECT_EQ(f().lblTT->caption(), "03:00");
}

TEST_F(Playing, TheEndOfASongStartsTheNextOnTheSameTick) {
    h.sequencer.advance(180000);
    f().Timer1_Timer();
    // One tick both notices the end and opens the next file; no second tick is needed.
    EXPECT_EQ(h.sequencer.openPath, "\"/m/b.mid\"");
    EXPECT_EQ(h.sequencer.mode, rux::fakes::FakeSequencer::Mode::Playing);
    EXPECT_EQ(f().lblTT->caption(), "01:30");
    EXPECT_EQ(h.state.intCurIndex, 1);
}

TEST_F(Playing, AtTheEndTheCoverStandsAt4060) {
    // Only the reported position changes. The fake itself has not reached its end, so the tick
    // draws the cover and does not move on to the next song.
    h.sequencer.answers["status midifile position"] = "180000";
    f().Timer1_Timer();
    EXPECT_FLOAT_EQ(f().shpBarLeft(), 4060);
}

TEST_F(Playing, APausedSongDoesNotAdvance) {
    f().cmdPlay_Click(1);
    f().Timer1_Timer();
    EXPECT_EQ(h.sequencer.openPath, "\"/m/a.mid\"");
    // Polling goes on during a pause.
    EXPECT_TRUE(f().Timer1->isActive());
}

TEST_F(Playing, AnUnreadablePositionBlanksTheTimeAndKeepsTheCover) {
    h.sequencer.advance(60000);
    f().Timer1_Timer();
    // At 60000 the cover stands near 1353. The later comparison is exact, as the value must be
    // left alone.
    const float before = f().shpBarLeft();
    h.sequencer.answers["status midifile position"] = "";
    f().Timer1_Timer();
    EXPECT_EQ(f().shpBarLeft(), before);
    EXPECT_EQ(f().lblTime->caption(), "");
}

TEST_F(Playing, ClicksOnTheBarSeekInThisOrder) {
    // Empties the log of commands, so that the next take() returns just those sent by the click.
    h.sequencer.take();
    // 2030 is half of 4060, so the seek goes to half of 180000, which is 90000. The device is
    // stopped before the length is read and the seek sent, and playing resumes last.
    f().picBar_MouseDown(1, 2030);
    EXPECT_EQ(h.sequencer.take(),
              (std::vector<std::string>{"status midifile mode", "stop midifile ", "status midifile length",
                                        "seek midifile to 90000", "STOP MIDIFILE ", "play midifile"}));
    EXPECT_EQ(f().shpBarLeft(), 2030);
    EXPECT_EQ(h.sequencer.position, 90000);
    EXPECT_EQ(h.sequencer.mode, rux::fakes::FakeSequencer::Mode::Playing);

    f().picBar_MouseDown(1, 0);
    EXPECT_EQ(h.sequencer.position, 0);

    // On the cover the click is at the cover's left plus x.
    f().setShpBarLeft(1000);
    f().shpBar_MouseDown(1, 15);
    EXPECT_EQ(f().shpBarLeft(), 1015);
    // 1015 is a quarter of the bar, about 45000. The expectation repeats the floating-point steps
    // and the cast, because rounding could land just below the whole number.
    EXPECT_EQ(h.sequencer.position, static_cast<long>(180000.0 / 4060 * 1015));
}

// The far end of the bar lies past the end of the song: the device goes to
// the end, the play there ends at once, and the next tick moves on, as the
// real device does (it does not rewind the song).
TEST_F(Playing, AClickAtTheFarEndOfTheBarEndsTheSongAndTheNextTickStartsTheNext) {
    h.sequencer.advance(60000);
    f().Timer1_Timer();
    ASSERT_TRUE(f().isVisible());
    // The last pixel of the title panel, halfway down the bar: the cover lies there.
    const QPoint end = f().picTitle->mapTo(&f(), QPoint(f().picTitle->width() - 1, rux::px(580)));
    // Makes sure the press will land on the cover and not on the bar beneath it.
    ASSERT_EQ(f().childAt(end), f().shpBar);
    h.sequencer.take();
    // Sent to the native window, so Qt finds the widget under the point itself, as with a real
    // click.
    QTest::mousePress(f().windowHandle(), Qt::LeftButton, {}, end);
    QTest::mouseRelease(f().windowHandle(), Qt::LeftButton, {}, end);
    const auto sent = h.sequencer.take();
    // Guards the fixed indexes 3 and 5 below, which follow the command order of a seek.
    ASSERT_GE(sent.size(), 6u);
    EXPECT_EQ(sent[3].rfind("seek midifile to ", 0), 0u);
    // 17 is the length of "seek midifile to ", so the rest is the target, which must lie beyond
    // the song.
    EXPECT_GT(std::stol(sent[3].substr(17)), 180000);
    EXPECT_EQ(sent[5], "play midifile");
    EXPECT_EQ(h.sequencer.mode, rux::fakes::FakeSequencer::Mode::Stopped);
    EXPECT_EQ(h.sequencer.position, 180000);
    // The click alone does not change songs; that is left to the tick.
    EXPECT_EQ(h.sequencer.openPath, "\"/m/a.mid\"");

    f().Timer1_Timer();
    EXPECT_EQ(h.sequencer.openPath, "\"/m/b.mid\"");
    EXPECT_EQ(h.sequencer.mode, rux::fakes::FakeSequencer::Mode::Playing);
    EXPECT_EQ(h.state.intCurIndex, 1);
    EXPECT_EQ(f().intPlaying, -1);
    EXPECT_EQ(f().lblTime->caption(), "00:00");
    EXPECT_EQ(f().lblTT->caption(), "01:30");
}

TEST_F(Playing, OnlyTheLeftButtonWhilePlayingSeeks) {
    h.sequencer.advance(5000);
    h.form->setFocus();
    f().picBar_MouseDown(2, 2000);
    f().shpBar_MouseDown(2, 10);
    EXPECT_EQ(h.sequencer.position, 5000);
    // Pauses the song, so from here even the left button must leave the position at 5000.
    f().cmdPlay_Click(1);
    f().picBar_MouseDown(1, 3000);
    f().shpBar_MouseDown(1, 10);
    EXPECT_EQ(h.sequencer.position, 5000);
    EXPECT_EQ(h.sequencer.mode, rux::fakes::FakeSequencer::Mode::Paused);
}

TEST_F(Playing, ALengthOfZeroReportsTheFileByNameAndStops) {
    // A song of no length leaves nothing to divide by when a position is scaled to the bar. The
    // tick reports the file and stops the timer, so polling ends.
    h.sequencer.answers["status midifile length"] = "0";
    f().Timer1_Timer();
    EXPECT_EQ(f().lblTitle->caption(), "a.mid は演奏出来ません");
    EXPECT_FALSE(f().Timer1->isActive());
}

}  // namespace
