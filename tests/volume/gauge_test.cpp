// The volume gauge and the source menu in the real main window over the
// fake mixer: start-up and shutdown, presses and drags on the gauge, the
// menu, and the faults a mixer can have.

#include "rux/twips.h"
#include "ui/harness.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <climits>
#include <functional>

namespace {

using rux::platform::MixerSource;
using rux::testing::Harness;
using Writes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The ids run opposite to the source numbers the tests use: source 0 is the synthesizer with id 3,
// source 1 is PCM with id 2, source 2 is the master with id 1. Writes are compared by id, so
// mixing the two up would check the wrong control.
constexpr std::uint32_t kSynth = 3, kPcm = 2, kMaster = 1;  // the ids of the harness's controls

// The level whose picture the gauge shows, -1 for none of them.
int shownLevel(const rux::ui::frmMain& f) {
    // Both sides are brought to one pixel format because images of different formats do not
    // compare equal, even with the same picture in them.
    const QImage shown = f.gauge().imgVol->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    if (shown.isNull()) return -1;
    // The lowest matching level wins, so the eleven pictures have to differ from one another for
    // the result to mean anything.
    for (int k = 0; k <= 10; ++k)
        if (shown == f.gauge().iVol[static_cast<std::size_t>(k)].convertToFormat(QImage::Format_ARGB32)) return k;
    return -1;
}

// The source is the seventh line of the settings, the same place the tests read back as quit()[6].
std::string ini(int source) {
    return Harness::ini({"0", "0", "", "0", "0", "0", std::to_string(source), "0", "0", "0", "10"});
}

// A mouse event on the gauge at x twips from its left edge, delivered as
// the window system delivers it.
void send(QWidget* w, QEvent::Type type, double xTwips, Qt::MouseButton button, Qt::MouseButtons held) {
    // The position stays fractional, so a test can hit a single twip: 65 twips is 4.33 pixels, a
    // place that the whole-pixel QTest calls cannot reach. The 6 is half the gauge's 12 pixels of
    // height.
    const QPointF at(xTwips / rux::kTwipsPerPixel, 6);
    QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Runs `inside` once the next popup menu is open, then closes it if it is
// still open. Returns the menu that opened, null when none did.
QMenu* whilePopupOpen(const std::function<void()>& open, const std::function<void(QMenu*)>& inside) {
    // The lambda holds references to locals of this function, so the timer has to fire before the
    // return. If `open` blocks in the menu's own event loop, the timer fires there; if it returns
    // at once, the processEvents call after it lets the timer run.
    QMenu* seen = nullptr;
    QTimer::singleShot(0, [&] {
        seen = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (seen) {
            inside(seen);
            // Checked after `inside`, which may have chosen an item and so closed the menu
            // already. A menu left open would keep a blocking `open` from returning.
            if (seen->isVisible()) seen->close();
        }
    });
    open();
    QApplication::processEvents();
    return seen;
}

// Start-up reads the settings and the mixer, so a test sets up `h.mixer` before it calls start().
// Until then `f` is null. The default source, 2, is the master.
struct Gauge : ::testing::Test {
    Harness h;
    rux::ui::frmMain* f = nullptr;
    void start(int source = 2) {
        h.writeIni(ini(source));
        f = &h.start();
    }
};

// The level read is the nearest one: with bounds 0 to 65535 a level is 6553.5 wide, so 9830 is
// 1.49996 levels and shows 1, while 3277 is just over half a level and shows 1 where 3276 shows 0.
TEST_F(Gauge, StartUpNamesTheSourcesFillsTheTablesAndShowsThePresentLevelWithoutWriting) {
    const struct {
        int source;
        std::uint32_t id, value;
        int level;
    } cases[] = {
        {2, kMaster, 30000, 5},  // 4.58 levels: the nearest
        {2, kMaster, 9830, 1},   // just below the half between 1 and 2
        {0, kSynth, 65535, 10},
        {1, kPcm, 0, 0},
        {1, kPcm, 3276, 0},
        {1, kPcm, 3277, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "source " << c.source << " value " << c.value);
        // Each case needs its own harness, since the value must be in the mixer before start-up
        // reads it.
        Harness g;
        g.mixer.values[c.id] = c.value;
        g.writeIni(ini(c.source));
        auto& form = g.start();
        EXPECT_EQ(form.gauge().mnu2_v[0]->text(), "Synth");
        EXPECT_EQ(form.gauge().mnu2_v[1]->text(), "PCM");
        EXPECT_EQ(form.gauge().mnu2_v[2]->text(), "Master");
        for (int s = 0; s < 3; ++s) EXPECT_EQ(form.gauge().mnu2_v[static_cast<std::size_t>(s)]->isChecked(), s == c.source);
        EXPECT_EQ(shownLevel(form), c.level);
        // Showing the level must not round the mixer's value to it: 30000 shows level 5, whose
        // table value is 32768, yet 30000 has to stay.
        EXPECT_TRUE(g.mixer.writes.empty());
        EXPECT_EQ(g.mixer.values[c.id], c.value);
    }
}

TEST_F(Gauge, TheControlsAreLookedUpSpeakersFirstAndTheTablesHoldEachLevelsValue) {
    // The leading spaces test that a control's name is trimmed before it becomes the menu's text.
    // The negative minimum gives a table that differs from the other two.
    h.mixer.controls[MixerSource::WaveOut] = {"  Wave", 2, -10, 90};
    start();
    EXPECT_EQ(h.mixer.opens, 1);
    EXPECT_EQ(h.mixer.lookups,
              (std::vector<MixerSource>{MixerSource::Speakers, MixerSource::WaveOut, MixerSource::Synthesizer}));
    EXPECT_EQ(f->gauge().mnu2_v[1]->text(), "Wave");
    EXPECT_EQ(f->gauge().lngVolMin, (std::array<std::int32_t, 3>{0, -10, 0}));
    EXPECT_EQ(f->gauge().lngVolMax, (std::array<std::int32_t, 3>{65535, 90, 65535}));
    using Row = std::array<std::int32_t, 11>;
    // Steps of 6553.5, with halves going to the even neighbour: 6553.5 becomes 6554, but 19660.5
    // becomes 19660.
    EXPECT_EQ(f->gauge().lngVolTable[0], (Row{0, 6554, 13107, 19660, 26214, 32768, 39321, 45874, 52428, 58982, 65535}));
    // Each entry is the minimum plus that many tenths of the maximum: -10 + 9k, so level 1 is -1
    // and level 10 is 80.
    EXPECT_EQ(f->gauge().lngVolTable[1], (Row{-10, -1, 8, 17, 26, 35, 44, 53, 62, 71, 80}));
    EXPECT_EQ(f->gauge().lngVolTable[2], f->gauge().lngVolTable[0]);
}

// A level is 65 twips wide and a pixel is 15 twips: pixel 4 is 60 twips, level 0, and pixel 5 is
// 75 twips, level 1. Level 10 begins at 650 and takes the rest of the gauge, so 749 gives 10 and
// not 11.
TEST_F(Gauge, ALeftPressSetsTheLevelOfThePlaceAndWritesItsTableValue) {
    start();
    const struct {
        int px;
        int level;
    } pixels[] = {{0, 0}, {4, 0}, {5, 1}, {20, 4}, {43, 9}, {44, 10}, {49, 10}};
    for (const auto& c : pixels) {
        SCOPED_TRACE(c.px);
        // Cleared for each place, so the comparison below also proves that a press and its release
        // together write exactly once.
        h.mixer.writes.clear();
        QTest::mousePress(f->gauge().imgVol, Qt::LeftButton, {}, QPoint(c.px, 6));
        QTest::mouseRelease(f->gauge().imgVol, Qt::LeftButton, {}, QPoint(c.px, 6));
        EXPECT_EQ(shownLevel(*f), c.level);
        EXPECT_EQ(h.mixer.writes, (Writes{{kMaster, static_cast<std::uint32_t>(f->gauge().lngVolTable[2][c.level])}}));
    }
    // The edges of each level, in twips.
    const struct {
        double x;
        int level;
    } twips[] = {{0, 0}, {64, 0}, {65, 1}, {649, 9}, {650, 10}, {749, 10}};
    for (const auto& c : twips) {
        SCOPED_TRACE(c.x);
        h.mixer.writes.clear();
        send(f->gauge().imgVol, QEvent::MouseButtonPress, c.x, Qt::LeftButton, Qt::LeftButton);
        send(f->gauge().imgVol, QEvent::MouseButtonRelease, c.x, Qt::LeftButton, Qt::NoButton);
        EXPECT_EQ(shownLevel(*f), c.level);
        EXPECT_EQ(h.mixer.writes, (Writes{{kMaster, static_cast<std::uint32_t>(f->gauge().lngVolTable[2][c.level])}}));
    }
}

TEST_F(Gauge, APressWritesTheSelectedSourceOnlyAndResetsTheIdleCountdown) {
    start(0);
    // Any value other than 10 would do; it makes the reset visible.
    h.state.intIdleCount = 2;
    QTest::mousePress(f->gauge().imgVol, Qt::LeftButton, {}, QPoint(13, 6));  // 195 twips: level 3
    QTest::mouseRelease(f->gauge().imgVol, Qt::LeftButton, {}, QPoint(13, 6));
    EXPECT_EQ(h.mixer.writes, (Writes{{kSynth, 19660}}));
    EXPECT_EQ(h.state.intIdleCount, 10);
}

// Positions beyond the gauge are held to the ends: 80 pixels is 1200 twips, past the 750 of its
// width, and gives 10; -30 gives 0.
TEST_F(Gauge, ADragWritesAtEveryMoveAndPlacesOutsideTheGaugeGiveTheEnds) {
    start();
    QTest::mousePress(f->gauge().imgVol, Qt::LeftButton, {}, QPoint(2, 6));
    const struct {
        int px;
        int level;
    } moves[] = {{10, 2}, {20, 4}, {20, 4}, {21, 4}, {80, 10}, {-30, 0}, {30, 6}};
    // The press itself writes first: pixel 2 is 30 twips, level 0, value 0.
    Writes expected{{kMaster, 0}};
    for (const auto& m : moves) {
        SCOPED_TRACE(m.px);
        QTest::mouseMove(f->gauge().imgVol, QPoint(m.px, 6));
        expected.push_back({kMaster, static_cast<std::uint32_t>(f->gauge().lngVolTable[2][m.level])});
        EXPECT_EQ(shownLevel(*f), m.level);
    }
    QTest::mouseRelease(f->gauge().imgVol, Qt::LeftButton, {}, QPoint(30, 6));
    // Same level, written again: each move counts.
    EXPECT_EQ(h.mixer.writes, expected);
    // The last move, to pixel 30, is 450 twips: level 6, whose table value is 39321.
    EXPECT_EQ(h.mixer.values[kMaster], 39321u);
}

TEST_F(Gauge, MovesWithoutTheLeftButtonAloneAndAMiddlePressOnlyResetTheCountdown) {
    h.mixer.values[kMaster] = 32768;
    start();
    ASSERT_EQ(shownLevel(*f), 5);
    const struct {
        const char* name;
        QEvent::Type type;
        Qt::MouseButton button;
        Qt::MouseButtons held;
    } cases[] = {
        {"move, right held", QEvent::MouseMove, Qt::NoButton, Qt::RightButton},
        {"move, both held", QEvent::MouseMove, Qt::NoButton, Qt::LeftButton | Qt::RightButton},
        {"move, left and middle held", QEvent::MouseMove, Qt::NoButton, Qt::LeftButton | Qt::MiddleButton},
        {"move, nothing held", QEvent::MouseMove, Qt::NoButton, Qt::NoButton},
        {"middle press", QEvent::MouseButtonPress, Qt::MiddleButton, Qt::MiddleButton},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.state.intIdleCount = 1;
        // 700 twips would be level 10, so a case wrongly taken for a drag or a left press would
        // change the picture from level 5 and leave a write.
        send(f->gauge().imgVol, c.type, 700, c.button, c.held);
        // The release keeps the press from leaving a button down; it must not write either.
        if (c.type == QEvent::MouseButtonPress) send(f->gauge().imgVol, QEvent::MouseButtonRelease, 700, c.button, Qt::NoButton);
        EXPECT_EQ(h.state.intIdleCount, 10);
        EXPECT_EQ(shownLevel(*f), 5);
        EXPECT_TRUE(h.mixer.writes.empty());
    }
}

TEST_F(Gauge, ARightPressOpensTheSourceMenuAndChangesNothingElse) {
    h.mixer.values[kMaster] = 32768;
    start();
    h.state.intIdleCount = 1;
    QStringList captions;
    // Pixel 40 is 600 twips, which a left press would turn into level 9; the level must stay at 5.
    QMenu* opened = whilePopupOpen([&] { QTest::mousePress(f->gauge().imgVol, Qt::RightButton, {}, QPoint(40, 6)); },
                                   [&](QMenu* m) {
                                       for (QAction* a : m->actions()) captions << a->text();
                                   });
    QTest::mouseRelease(f->gauge().imgVol, Qt::RightButton, {}, QPoint(40, 6));
    EXPECT_EQ(opened, f->gauge().mnu2);
    EXPECT_EQ(captions, (QStringList{"Synth", "PCM", "Master"}));
    EXPECT_EQ(h.state.intIdleCount, 10);
    EXPECT_EQ(shownLevel(*f), 5);
    EXPECT_TRUE(h.mixer.writes.empty());
    EXPECT_EQ(f->gauge().intVolSource, 2);
}

TEST_F(Gauge, AnItemChosenInTheOpenMenuBecomesTheSource) {
    h.mixer.values[kPcm] = 13107;
    start();
    // The click lands while the menu is open, so this covers the path from the popup to the
    // selection, where other tests trigger the action directly.
    whilePopupOpen([&] { QTest::mousePress(f->gauge().imgVol, Qt::RightButton, {}, QPoint(40, 6)); },
                   [&](QMenu* m) {
                       // A click on the item, with either button.
                       QTest::mouseClick(m, Qt::RightButton, {}, m->actionGeometry(m->actions()[1]).center());
                   });
    EXPECT_EQ(f->gauge().intVolSource, 1);
    EXPECT_EQ(shownLevel(*f), 2);
    EXPECT_TRUE(f->gauge().mnu2_v[1]->isChecked());
    EXPECT_FALSE(f->gauge().mnu2_v[2]->isChecked());
}

TEST_F(Gauge, ChoosingASourceMovesTheMarkShowsItsPresentLevelAndWritesNothing) {
    h.mixer.values = {{kSynth, 65535}, {kPcm, 13107}, {kMaster, 32768}};
    start();
    const struct {
        int index;
        int level;
    } choices[] = {{0, 10}, {1, 2}, {1, 2}, {2, 5}, {0, 10}};
    for (const auto& c : choices) {
        SCOPED_TRACE(c.index);
        h.state.intIdleCount = 1;
        // Counted afresh for each choice, because start-up and the earlier choices have read the
        // mixer too.
        const int reads = h.mixer.reads;
        f->gauge().mnu2_v[static_cast<std::size_t>(c.index)]->trigger();
        EXPECT_EQ(f->gauge().intVolSource, c.index);
        for (int s = 0; s < 3; ++s) EXPECT_EQ(f->gauge().mnu2_v[static_cast<std::size_t>(s)]->isChecked(), s == c.index);
        EXPECT_EQ(shownLevel(*f), c.level);
        EXPECT_EQ(h.mixer.reads, reads + 1);  // read again, also for the source already chosen
        // Unlike a press or a move on the gauge, choosing a source leaves the idle countdown
        // alone.
        EXPECT_EQ(h.state.intIdleCount, 1);
    }
    EXPECT_TRUE(h.mixer.writes.empty());
    // The last choice, source 0, is what shutdown saves.
    EXPECT_EQ(h.quit()[6], "0");
}

TEST_F(Gauge, AChangeMadeElsewhereShowsOnlyWhenTheSourceIsChosenAgain) {
    h.mixer.values[kMaster] = 0;
    start();
    ASSERT_EQ(shownLevel(*f), 0);
    h.mixer.values[kMaster] = 52428;  // another program turns it up
    const int reads = h.mixer.reads;
    // The timer's handler is called directly, so the test does not wait for real time to pass.
    for (int i = 0; i < 5; ++i) f->idle().Timer2_Timer();
    QApplication::processEvents();
    EXPECT_EQ(shownLevel(*f), 0);
    EXPECT_EQ(h.mixer.reads, reads);  // nothing polls
    f->gauge().mnu2_v[2]->trigger();
    EXPECT_EQ(shownLevel(*f), 8);
}

// The picture follows the place pressed, not a value read back: it shows level 0 while the mixer
// still holds 65535.
TEST_F(Gauge, ARefusedWriteStillShowsTheNewLevel) {
    h.mixer.values[kMaster] = 65535;
    h.mixer.refuseWrites = true;
    start();
    QTest::mousePress(f->gauge().imgVol, Qt::LeftButton, {}, QPoint(0, 6));
    EXPECT_EQ(shownLevel(*f), 0);
    EXPECT_EQ(h.mixer.values[kMaster], 65535u);
}

TEST_F(Gauge, AMissingSourceHasNoNameNoTableAndShowsLevelZeroTheOthersWork) {
    // Removed before start(), since the controls are looked up during start-up.
    h.mixer.controls.erase(MixerSource::Speakers);
    h.mixer.values = {{kSynth, 65535}, {kPcm, 32768}};
    start(2);
    EXPECT_EQ(f->gauge().mnu2_v[2]->text(), "");
    EXPECT_EQ(f->gauge().mnu2_v[0]->text(), "Synth");
    EXPECT_EQ(f->gauge().lngVolMin[2], 0);
    EXPECT_EQ(f->gauge().lngVolMax[2], 0);
    EXPECT_EQ(f->gauge().lngVolTable[2], (std::array<std::int32_t, 11>{}));
    EXPECT_EQ(shownLevel(*f), 0);
    EXPECT_TRUE(f->gauge().mnu2_v[2]->isChecked());
    // A press on the missing source draws the level; the mixer takes nothing.
    QTest::mousePress(f->gauge().imgVol, Qt::LeftButton, {}, QPoint(30, 6));
    EXPECT_EQ(shownLevel(*f), 6);
    EXPECT_TRUE(h.mixer.writes.empty());
    // Moving to a source that exists makes the gauge work again: 32768 shows level 5, and the next
    // press, at 660 twips, writes level 10. That is the only write in the list, so the earlier
    // press left none.
    f->gauge().mnu2_v[1]->trigger();
    EXPECT_EQ(shownLevel(*f), 5);
    QTest::mousePress(f->gauge().imgVol, Qt::LeftButton, {}, QPoint(44, 6));
    EXPECT_EQ(h.mixer.writes, (Writes{{kPcm, 65535}}));
}

TEST_F(Gauge, WithoutAMixerStartUpGoesOnAndShutdownClosesNothing) {
    // A handle of 0 stands for a mixer that could not be opened. The level is then drawn from the
    // press alone, the settings are still saved, and there is nothing to close.
    h.mixer.handle = 0;
    start(1);
    for (QAction* a : f->gauge().mnu2_v) EXPECT_EQ(a->text(), "");
    EXPECT_EQ(shownLevel(*f), 0);
    EXPECT_TRUE(f->isVisible());
    QTest::mousePress(f->gauge().imgVol, Qt::LeftButton, {}, QPoint(49, 6));
    EXPECT_EQ(shownLevel(*f), 10);
    EXPECT_EQ(h.quit(), (std::vector<std::string>{"0", "0", "", "0", "0", "0", "1", "0", "0", "0", "10"}));
    EXPECT_EQ(h.mixer.closes, 0);
}

TEST_F(Gauge, ShutdownClosesTheMixerOnce) {
    start();
    EXPECT_EQ(h.mixer.closes, 0);
    h.quit();
    EXPECT_EQ(h.mixer.closes, 1);
    EXPECT_FALSE(h.mixer.isOpen);
    // A second unload must find the mixer already closed and not close it again.
    f->Form_Unload();
    EXPECT_EQ(h.mixer.closes, 1);
}

// The table's entry is the minimum plus tenths of the maximum. For the full range level 10 is
// INT_MIN + INT_MAX = -1, written as its unsigned bits. For 10..110 it is 10 + 110 = 120, kept at
// 110. For 5..5 level 3 comes to 6.5 before rounding, and the mixer keeps 5.
TEST_F(Gauge, BoundsTheLevelsCannotBeWorkedOutFromStillStartAndPress) {
    const struct {
        const char* name;
        std::int32_t min, max;
        std::uint32_t value;
        int shown;
        int pressedLevel;
        std::uint32_t written;
    } cases[] = {
        // The span overflows: no level can be read; the table still has values.
        {"full 32-bit range", INT_MIN, INT_MAX, 0, 0, 10, static_cast<std::uint32_t>(-1)},
        // A minimum above 0: level 10 of the table lies above the maximum, the mixer keeps the maximum.
        {"10..110", 10, 110, 60, 6, 10, 110},
        // Equal bounds: no level at all.
        {"5..5", 5, 5, 5, 0, 3, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness g;
        g.mixer.controls[MixerSource::Speakers] = {"Master", kMaster, c.min, c.max};
        g.mixer.values[kMaster] = c.value;
        g.writeIni(ini(2));
        auto& form = g.start();
        EXPECT_EQ(shownLevel(form), c.shown);
        // Pixel 49 falls in level 10 and pixel 14, at 210 twips, in level 3. A new case with
        // another pressed level needs its own pixel here.
        QTest::mousePress(form.gauge().imgVol, Qt::LeftButton, {}, QPoint(c.pressedLevel == 10 ? 49 : 14, 6));
        EXPECT_EQ(shownLevel(form), c.pressedLevel);
        ASSERT_EQ(g.mixer.writes.size(), 1u);
        EXPECT_EQ(g.mixer.writes[0].second, c.written);
    }
}

// Numbers too high, negative numbers and text that is no number all fall back to source 0. The
// synthesizer alone is set to full, so level 10 shows that its value was read.
TEST_F(Gauge, ASavedSourceOutsideTheThreeStartsOnTheSynthesizerAndIsSavedAsIt) {
    for (const char* line : {"3", "-1", "99999", "abc"}) {
        SCOPED_TRACE(line);
        Harness g;
        g.mixer.values[kSynth] = 65535;
        g.writeIni(Harness::ini({"0", "0", "", "0", "0", "0", line, "0", "0", "0", "10"}));
        auto& form = g.start();
        EXPECT_EQ(form.gauge().intVolSource, 0);
        EXPECT_TRUE(form.gauge().mnu2_v[0]->isChecked());
        EXPECT_EQ(shownLevel(form), 10);
        QTest::mousePress(form.gauge().imgVol, Qt::LeftButton, {}, QPoint(0, 6));
        EXPECT_EQ(g.mixer.writes, (Writes{{kSynth, 0}}));
        EXPECT_EQ(g.quit()[6], "0");
    }
}

TEST_F(Gauge, TheGaugeShowsItsPictureAtOnePixelPerPixel) {
    h.mixer.values[kMaster] = 65535;
    start();
    const QImage shown = f->gauge().imgVol->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // 50 by 12 pixels is the picture's own size, so the comparison below fails if the label
    // scales, shifts or frames it.
    ASSERT_EQ(shown.size(), QSize(50, 12));
    EXPECT_EQ(shown, f->gauge().iVol[10].convertToFormat(QImage::Format_ARGB32));
}

}  // namespace
