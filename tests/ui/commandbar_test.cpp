// The main window's controls, the command bar's common steps, the tooltips,
// the list-display box and the idle countdown.

#include "rux/twips.h"
#include "ui/harness.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

using rux::px;
using rux::testing::Harness;

// A started main window with one song, a.mid of 60000 ms, in /m. The settings begin with the
// window's left and top, 1500 and 6000, and end with 10, the count that the idle tests expect
// after a reset. The pointer f belongs to what the harness started, so it is of use only while h
// lives.
struct Window : ::testing::Test {
    Harness h;
    rux::ui::frmMain* f = nullptr;
    void SetUp() override {
        h.addSong("/m", "a.mid", 60000);
        h.writeIni(Harness::ini({"1500", "6000", "/m", "0", "0", "1", "0", "0", "0", "0", "10"}));
        f = &h.start();
    }
};

// Expected places are given in twips and go through px() like the rest, so they are compared in
// whole pixels. geometry() is relative to a widget's parent, so rows with different parents do not
// share one origin.
TEST_F(Window, EveryControlStandsAtItsPlaceAndSize) {
    const struct {
        QWidget* w;
        int left, top, width, height;
    } cases[] = {
        {f->List1, 0, 15, 4140, 2940},       {f->picTitle, 0, 2950, 4140, 720},   {f->picCmd, 60, 3720, 4015, 370},
        {f->lblTitle, 60, 60, 3975, 180},    {f->gauge().imgVol, 2200, 300, 750, 180},    {f->picBar, 0, 525, 4740, 120},
        {f->cmdPlay[0], 0, 0, 360, 320},     {f->cmdPlay[1], 360, 0, 360, 320},   {f->cmdPlay[2], 720, 0, 360, 320},
        {f->cmdPlay[5], 1200, 0, 360, 320},  {f->cmdPlay[6], 1560, 0, 360, 320},  {f->chkMode[0], 2040, 0, 360, 320},
        {f->chkMode[1], 2400, 0, 360, 320},  {f->chkMode[2], 2760, 0, 360, 320},  {f->cmdPlay[7], 3240, 0, 360, 320},
        {f->cmdPlay[8], 3600, 0, 360, 320},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w->objectName().toStdString());
        EXPECT_EQ(c.w->geometry(), QRect(px(c.left), px(c.top), px(c.width), px(c.height)));
    }
    // Of these three labels just the position is checked, not the size.
    for (auto* l : {f->lblTime, f->lblS, f->lblTT}) EXPECT_EQ(l->y(), px(300));
    EXPECT_EQ(f->lblTime->x(), px(3030));
    EXPECT_EQ(f->lblS->x(), px(3450));
    EXPECT_EQ(f->lblTT->x(), px(3580));
    EXPECT_EQ(f->shpBar->geometry(), QRect(0, px(520), px(4100), px(120)));
    EXPECT_EQ(f->width(), px(4140));
    EXPECT_EQ(f->List1->palette().color(QPalette::Base), QColor(0, 0, 0));
    EXPECT_EQ(f->List1->palette().color(QPalette::Text), QColor(224, 224, 224));
    EXPECT_EQ(f->shpBar->palette().color(QPalette::Window), QColor(64, 64, 64));
}

TEST_F(Window, TheMenusCarryTheirCaptions) {
    // Separators become "-", so that one list comparison covers the grouping as well as the order,
    // the number and the mnemonics of the items.
    auto captions = [](QMenu* m) {
        QStringList out;
        for (QAction* a : m->actions()) out << (a->isSeparator() ? QString("-") : a->text());
        return out;
    };
    EXPECT_EQ(captions(f->mnu0), (QStringList{"設定", "音源設定(&S)...", "表示(&V)...", "-", "演奏", "停止", "前曲", "次曲", "-", "終了"}));
    EXPECT_EQ(captions(f->mnu1),
              (QStringList{"ファイル名表示(&F)", "タイトル表示(&T)", "-", "削除(&D)", "プロパティ(&R)"}));
    // The source menu's items are named by the mixer at start-up.
    EXPECT_EQ(captions(f->gauge().mnu2), (QStringList{"Synth", "PCM", "Master"}));
}

TEST_F(Window, ExactlyThirteenTooltipsFollowTheSetting) {
    const std::pair<QWidget*, const char*> tips[] = {
        {f->picBar, "曲ポジション変更"},  {f->shpBar, "曲ポジション変更"},
        {f->gauge().imgVol, "ボリューム（右クリックでソース選択）"},
        {f->cmdPlay[0], "停止"},          {f->cmdPlay[1], "一時停止"},          {f->cmdPlay[2], "演奏"},
        {f->cmdPlay[5], "前曲"},          {f->cmdPlay[6], "次曲"},              {f->cmdPlay[7], "フォルダ指定"},
        {f->cmdPlay[8], "タスクトレイへ"}, {f->chkMode[0], "ランダム選曲 ON/OFF"},
        {f->chkMode[1], "オートプレイ ON/OFF"}, {f->chkMode[2], "リスト表示 ON/OFF"},
    };
    for (const auto& [w, text] : tips) EXPECT_EQ(w->toolTip(), text) << w->objectName().toStdString();
    // Counts over all child widgets, so a tooltip on a control outside the table fails the test
    // too.
    int withTip = 0;
    for (QWidget* w : f->findChildren<QWidget*>()) withTip += !w->toolTip().isEmpty();
    EXPECT_EQ(withTip, 13);
    // The argument works in reverse: 1 takes the tooltips away and 0 brings them back.
    f->SetToolTips(1);
    for (const auto& [w, text] : tips) EXPECT_EQ(w->toolTip(), "") << w->objectName().toStdString();
    f->SetToolTips(0);
    EXPECT_EQ(f->chkMode[2]->toolTip(), "リスト表示 ON/OFF");
}

TEST_F(Window, AClickOnTheCommandBarResetsTheCountdownAndLeavesTheFocusInThePlaylist) {
    // A widget has the focus only in the active window, so without this hasFocus() could not
    // become true.
    QApplication::setActiveWindow(f);
    h.state.intIdleCount = 3;
    // The focus starts on a button, so that finding it in the list afterwards shows that the click
    // moved it there.
    f->cmdPlay[0]->setFocus();
    QTest::mouseClick(f->cmdPlay[6], Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(h.state.intIdleCount, 10);
    EXPECT_TRUE(f->List1->hasFocus());
    EXPECT_EQ(h.state.intCurIndex, 0);  // one song: next stays on it
}

// Folding takes the list's 2940 twips off the height, 4500 to 1560, and adds them to the top. The
// bottom edge thus stays at top + 4500, which equals top + 2940 + 1560. The command bar moves up
// by as much, from 3720 to 780.
TEST_F(Window, TheListDisplayBoxFoldsTheListAwayAndBackWithTheBottomEdgeKept) {
    const double top = f->Top();
    f->chkMode[2]->click();
    EXPECT_EQ(f->chkValue(2), 0);
    EXPECT_EQ(f->Height(), 1560);
    EXPECT_EQ(f->Top(), top + 2940);
    EXPECT_EQ(f->picTitle->y(), px(15));
    EXPECT_EQ(f->picCmd->y(), px(780));
    f->chkMode[2]->click();
    EXPECT_EQ(f->Height(), 4500);
    EXPECT_EQ(f->Top(), top);
    EXPECT_EQ(f->List1->y(), px(15));
}

TEST_F(Window, MouseMovesOverTheControlsResetTheIdleCountdown) {
    // The list is represented by its viewport, since that is the widget in a Qt scroll area which
    // receives the mouse events.
    QWidget* controls[] = {f->List1->viewport(), f->picTitle, f->lblTitle, f->lblTime, f->lblS, f->lblTT,
                           f->gauge().imgVol, f->picBar, f->shpBar, f->picCmd, f->cmdPlay[7], f->chkMode[1]};
    for (QWidget* w : controls) {
        SCOPED_TRACE(w->objectName().toStdString());
        // Set again for each control, so that a reset by an earlier one cannot pass for this
        // one's.
        h.state.intIdleCount = 2;
        QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &move);
        EXPECT_EQ(h.state.intIdleCount, 10);
    }
}

// One row a rule of the one-second tick: what it makes of the count and
// whether the window is still on the desktop afterwards.
TEST(IdleTick, TheCountdownRules) {
    // The count is what intIdleCount holds after the given number of ticks. With 3 seconds it goes
    // 3, 2, 1 and the third tick reaches 0, which sends the window to the tray. With 0 seconds the
    // first tick already gives -1, so the count never arrives at 0 from above and the window
    // stays.
    const struct {
        const char* name;
        int autoTray;
        int seconds;
        std::function<void(rux::ui::frmMain&, Harness&)> before;  // after a first tick has seen the place
        int ticks;
        int count;
        bool visible;
    } cases[] = {
        {"no activity: still there after N - 1 ticks", 1, 3, [](auto& f, auto&) { f.idle().ResetIdleCount(); }, 2, 1, true},
        {"no activity: to the tray on the Nth tick", 1, 3, [](auto& f, auto&) { f.idle().ResetIdleCount(); }, 3, 0, false},
        {"0 seconds: the count passes 0 and never comes back", 1, 0, [](auto& f, auto&) { f.idle().ResetIdleCount(); }, 5, -5,
         true},
        {"auto tray off: the count stands", 0, 10, [](auto&, Harness& h) { h.state.intIdleCount = 4; }, 3, 4, true},
        // A move resets the count, and the same tick counts down from there.
        {"a move sideways", 1, 10,
         [](auto& f, Harness& h) {
             h.state.intIdleCount = 2;
             f.setLeft(f.Left() + 150);
         },
         1, 9, true},
        {"a move up or down", 1, 10,
         [](auto& f, Harness& h) {
             h.state.intIdleCount = 2;
             f.setTop(f.Top() - 150);
         },
         1, 9, true},
        {"a move with auto tray off", 0, 10,
         [](auto& f, Harness& h) {
             // With auto tray off a move still resets the count, but the tick does not count down
             // from there, hence 10 and not 9.
             h.state.intIdleCount = 2;
             f.setLeft(f.Left() - 15);
         },
         1, 10, true},
        {"in the tray the count waits", 1, 10,
         [](auto& f, Harness& h) {
             f.cmdPlay_Click(8);
             // Set after the window has gone to the tray, so the row does not depend on what going
             // there does to the count.
             h.state.intIdleCount = 5;
         },
         3, 5, false},
        {"the count stops at -32768", 1, 0, [](auto&, Harness& h) { h.state.intIdleCount = -32768; }, 2, -32768, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each row, so that no count, place or tray icon carries over.
        Harness h;
        h.addSong("/m", "a.mid", 60000);
        h.writeIni(Harness::ini({"1500", "6000", "/m", "0", "0", "1", "0", "0", "0", "0", "10"}));
        auto& f = h.start();
        // Left out, the first counted tick would reset the count in rows that do not move the
        // window: the one that stands at 4 would end at 10.
        f.idle().Timer2_Timer();  // the first tick sees the window's place as a move
        // Written straight into the state after the start, replacing what the settings file gave.
        h.state.intAutoTray = static_cast<std::int16_t>(c.autoTray);
        h.state.intTraySeconds = static_cast<std::int16_t>(c.seconds);
        c.before(f, h);
        // The tick is called directly, so the rows need no real seconds to pass.
        for (int i = 0; i < c.ticks; ++i) f.idle().Timer2_Timer();
        EXPECT_EQ(h.state.intIdleCount, c.count);
        EXPECT_EQ(f.isVisible(), c.visible);
        // The icon must be there exactly when the window is not.
        EXPECT_EQ(h.shell.iconShown, !c.visible);
    }
}

// Follows one trip to the tray and back: the icon is added with the song's name as its tip, the
// thumb rests while hidden, and the left press restores the window, moves the thumb and removes
// the icon.
TEST_F(Window, TheTrayButtonAndTheIconsLeftPressGoAndComeBack) {
    f->cmdPlay_Click(2);
    f->cmdPlay_Click(8);
    EXPECT_FALSE(f->isVisible());
    EXPECT_TRUE(h.shell.iconShown);
    EXPECT_EQ(h.shell.calls.back().message, rux::platform::TrayMessage::Add);
    // The tip is expected with its terminating null character, which is part of the compared
    // string.
    EXPECT_EQ(h.shell.shownTip, QString("a.mid") + QChar(u'\0'));
    // Half the song plays in the tray, where the tick leaves the thumb alone.
    h.sequencer.advance(30000);
    f->Timer1_Timer();
    ASSERT_EQ(f->shpBarLeft(), 0);
    // An assertion that ends the test, since the callback is called on the next line.
    ASSERT_TRUE(h.shell.callback);
    h.shell.callback(rux::platform::kTrayLeftButtonDown);
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(f->shpBarLeft(), 2030) << "the thumb is at the present position when the window is back";
    EXPECT_FALSE(h.shell.iconShown);
    // Coming back makes the window topmost and then takes that off again, so it does not remain
    // above other windows. The size is asserted first because both entries are indexed.
    ASSERT_GE(h.windowManager.topmostCalls.size(), 2u);
    EXPECT_TRUE(h.windowManager.topmostCalls[0].topmost);
    EXPECT_FALSE(h.windowManager.topmostCalls[1].topmost);
}

// The window is hidden when the settings are written, yet the first two lines must still be the
// left and top it was started with.
TEST_F(Window, QuittingFromTheTrayMenuWritesThePlaceTheWindowHadOnTheScreen) {
    f->cmdPlay_Click(8);
    ASSERT_FALSE(f->isVisible());
    f->mnu0_quit->trigger();
    EXPECT_TRUE(f->unloaded());
    EXPECT_FALSE(h.shell.iconShown);
    const auto lines = rux::app::splitSettingsLines(h.files.files[h.iniPath()]);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "1500");
    EXPECT_EQ(lines[1], "6000");
}

TEST(TrayBlink, OnlyWhileTheWindowIsHiddenAndASongPlays) {
    const struct {
        const char* name;
        bool play;
        bool toTray;
        std::vector<bool> phases;  // intBlink after each second
        int changes;               // pictures the record was given
    } cases[] = {
        {"in the tray, playing", true, true, {false, true, false, true}, 4},
        {"on the desktop, playing", true, false, {true, true, true, true}, 0},
        {"in the tray, stopped", false, true, {true, true, true, true}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.addSong("/m", "a.mid", 60000);
        h.writeIni(Harness::ini({"1500", "6000", "/m", "0", "0", "1", "0", "0", "0", "0", "10"}));
        auto& f = h.start();
        if (c.play) f.cmdPlay_Click(2);
        if (c.toTray) f.cmdPlay_Click(8);
        // Gives each row the same starting phase, so the first blink, if there is one, turns it to
        // false.
        f.intBlink = rux::kTrue;
        // Taken after the clicks, so that adding the icon is not counted as a change of picture.
        const std::size_t calls = h.shell.calls.size();
        std::vector<bool> phases;
        for (int s = 1; s <= 4; ++s) {
            // The tick blinks when the shown time changes; with nothing
            // playing the step is asked for directly.
            h.sequencer.advance(1000);
            // The row on the desktop goes through the timer as well, which must then leave both
            // the phase and the icon alone.
            if (c.play) f.Timer1_Timer();
            else f.BlinkTrayIcon();
            phases.push_back(f.intBlink == rux::kTrue);
        }
        EXPECT_EQ(phases, c.phases);
        EXPECT_EQ(h.shell.calls.size() - calls, static_cast<std::size_t>(c.changes));
        // Four blinks are an even number, so the picture is back at Image1 in the tray; on the
        // desktop it has not changed at all.
        if (c.play) {
            EXPECT_EQ(f.trayPicture, f.Image1);
        }
    }
}

}  // namespace
