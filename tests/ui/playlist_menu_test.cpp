// The playlist's menu: the two display modes, the properties and the delete
// confirmation, driven through the real list, menu and dialog.

#include "ui/frmProp.h"
#include "ui/harness.h"
#include "support/popups.h"

#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>

namespace {

using rux::testing::Harness;
using rux::ui::frmMain;
using rux::ui::frmProp;

// A small Standard MIDI File, with a track name when `title` is given.
std::string smf(const std::string* title = nullptr) {
    // Both smf overloads end here; a null title gives a track holding nothing but its end marker.
    std::string track;
    // A track name event: delta time 0, FF 03, a length byte, then the text. One length byte holds
    // up to 127 characters in a MIDI file, so a longer title would need the multi-byte form. The
    // explicit 3 is needed because the literal begins with a zero byte, at which a plain C string
    // would end.
    if (title) track += std::string("\x00\xFF\x03", 3) + char(title->size()) + *title;
    track += std::string("\x00\xFF\x2F\x00", 4);
    // 18 bytes: "MThd", the header length 6, format 0, one track, 96 ticks per quarter note, then
    // "MTrk". The count is passed since the literal is full of zeros.
    std::string s("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60MTrk", 18);
    // The track length follows "MTrk" with the high byte first. For "Title 03" the track has 3 + 1
    // + 8 + 4 = 16 bytes, so the four length bytes are 00 00 00 10 and the whole file is 18 + 4 +
    // 16 = 38 bytes.
    const auto n = static_cast<unsigned>(track.size());
    s += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return s + track;
}
// The address is used only during the call, so a temporary string may be passed.
std::string smf(const std::string& title) { return smf(&title); }

std::string iniFor(const std::string& folder) {
    // The list shown, the window well inside the screen.
    return Harness::ini({"1500", "1200", folder, "0", "0", "1", "0", "0", "0", "0", "0"});
}

// A folder /m of `count` songs s00.mid ... each titled "Title NN".
frmMain& startWithSongs(Harness& h, int count) {
    // Inserted by hand so that the folder exists for a count of 0 too, when the loop below adds
    // nothing.
    h.files.folders.insert("/m");
    for (int i = 0; i < count; ++i) {
        char name[32], title[32];
        // Two digits with a leading zero make the order by name the order by number: row n holds
        // s0n.mid, which the tests rely on when they compare texts by row. This holds up to 100
        // songs.
        std::snprintf(name, sizeof name, "s%02d.mid", i);
        std::snprintf(title, sizeof title, "Title %02d", i);
        h.addSong("/m", name, 60000, smf(std::string(title)));
    }
    // The settings name the folder, so they are written after the songs are in place and before
    // the start. The returned window is used only as long as the harness lives.
    h.writeIni(iniFor("/m"));
    return h.start();
}

// The point is in the coordinates of the list's viewport, so events made from it go to viewport(),
// not to List1. The row must exist and be scrolled into view; otherwise the point lies outside the
// visible area.
QPoint rowPoint(frmMain& f, int row) { return f.List1->visualItemRect(f.List1->item(row)).center(); }

using rux::tests::onDialog;
using rux::tests::onPopup;

// A real click on the item's rectangle, unlike trigger(), passes through the menu's own mouse
// handling. The menu must be on screen, as its item rectangles depend on its layout.
void clickItem(QMenu& menu, QAction* item) {
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(item).center());
}

// A press alone opens the menu. By the time this returns the popup has been handled, so the tests
// check the results on the next line; whatever is to happen in the menu must be registered with
// onPopup beforehand.
void rightPress(frmMain& f, int row) { QTest::mousePress(f.List1->viewport(), Qt::RightButton, {}, rowPoint(f, row)); }
void leftClick(frmMain& f, int row) { QTest::mouseClick(f.List1->viewport(), Qt::LeftButton, {}, rowPoint(f, row)); }

// Right press on `row`, then the menu item `item` chosen with the mouse.
void choose(frmMain& f, int row, QAction* item) {
    // Registered before the press, since the menu is open and closed again within rightPress.
    onPopup([item](QMenu& menu) { clickItem(menu, item); });
    rightPress(f, row);
}

// What a widget shows each time it is painted.
struct PaintLog : QObject {
    // Called at each paint event, before the widget draws. What it captures by reference must
    // outlive the log.
    std::function<QString()> what;
    QStringList seen;
    PaintLog(QWidget* w, std::function<QString()> f) : what(std::move(f)) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) seen.push_back(what());
        // False passes the event on, so the widget still paints itself; true would swallow the
        // paint.
        return false;
    }
};

// ---------------------------------------------------------------------------

TEST(PlaylistMenu, ASwitchKeepsTheSelectionAndTheScrollPositionInBothModes) {
    struct Step {
        const char* name;
        // A pointer to member, because the table is used for three harnesses in turn and each has
        // its own window and its own actions.
        QAction* frmMain::*item;
        const char* format;   // the text of entry n afterwards
    };
    // Titles come twice: the first switch reads the files, the last one uses what was read, and
    // the two could differ in how they restore the list.
    const Step steps[] = {
        {"titles, read", &frmMain::mnu1_title, "Title %02d"},
        {"file names", &frmMain::mnu1_fn, "s%02d.mid"},
        {"titles, already read", &frmMain::mnu1_title, "Title %02d"},
    };
    auto text = [](const Step& s, int n) { return QString::asprintf(s.format, n); };
    // The entry selected before the switches; -1: none. Entry 0 is the one
    // a test of "an entry is selected" must not leave out.
    for (const int selected : {25, 0, -1}) {
        SCOPED_TRACE(selected);
        Harness h;
        auto& f = startWithSongs(h, 60);
        // Selection before scrolling, as selecting an entry may scroll to it. With entry 0
        // selected and the list at 20, the selection is out of view, so a switch that scrolled
        // back to it would show up in the checks below.
        if (selected >= 0) f.selectEntry(selected);
        f.List1->verticalScrollBar()->setValue(20);
        // A list too short to scroll this far would clamp the value, and the later comparisons
        // with 20 would fail for the wrong reason.
        ASSERT_EQ(f.List1->verticalScrollBar()->value(), 20);
        const QString before = f.lblTitle->caption();
        for (const auto& s : steps) {
            SCOPED_TRACE(s.name);
            (f.*s.item)->trigger();
            EXPECT_EQ(f.List1->count(), 60);
            EXPECT_EQ(f.List1->item(25)->text(), text(s, 25));
            EXPECT_EQ(f.List1->verticalScrollBar()->value(), 20);
            // A rebuild may hide the list or suspend its updates for a while; neither may remain
            // in force after the switch.
            EXPECT_TRUE(f.List1->isVisible());
            EXPECT_TRUE(f.List1->updatesEnabled());
            EXPECT_EQ(f.selectedIndex(), selected);
            if (selected >= 0) {
                EXPECT_EQ(h.state.intCurIndex, selected);
                // Stopped: the title line follows the entry's new text.
                EXPECT_EQ(f.lblTitle->caption(), text(s, selected));
            } else {
                // intCurIndex is 0 both for no selection and for the first entry. Only
                // selectedIndex(), with its -1, tells the two apart, so code that needs a
                // selection can't go by intCurIndex alone.
                EXPECT_EQ(h.state.intCurIndex, 0);
                if (s.item == &frmMain::mnu1_fn) {
                    EXPECT_EQ(f.lblTitle->caption(), before);
                }
            }
            // Exactly one of the two items carries the check mark, the one just triggered.
            EXPECT_EQ(f.mnu1_fn->isChecked(), s.item == &frmMain::mnu1_fn);
            EXPECT_EQ(f.mnu1_title->isChecked(), s.item == &frmMain::mnu1_title);
        }
    }
}

// Hidden in the tray, the window's list is laid out by the switch itself.
TEST(PlaylistMenu, ASwitchWhileTheWindowIsHiddenKeepsTheScrollPosition) {
    Harness h;
    auto& f = startWithSongs(h, 60);
    // Set while the window is still visible and laid out; the switches that follow must carry the
    // value over without that.
    f.List1->verticalScrollBar()->setValue(20);
    f.hide();
    for (QAction* item : {f.mnu1_title, f.mnu1_fn, f.mnu1_title}) {
        SCOPED_TRACE(item->text().toStdString());
        item->trigger();
        EXPECT_EQ(f.List1->count(), 60);
        EXPECT_EQ(f.List1->verticalScrollBar()->value(), 20);
    }
    // Showing the window may lay the list out again, so the position is checked once more after
    // it.
    f.show();
    EXPECT_EQ(f.List1->verticalScrollBar()->value(), 20);
}

TEST(PlaylistMenu, WhileASongPlaysTheTitleLineKeepsTheSongAndShowsTheAppTitleAfterReading) {
    Harness h;
    auto& f = startWithSongs(h, 3);
    f.selectEntry(1);
    // Starts entry 1. From here the title line shows the song's own title although the list still
    // shows file names.
    f.List1_DblClick();
    ASSERT_EQ(f.lblTitle->caption(), "Title 01");
    f.mnu1_title->trigger();
    // Reading takes over the title line for its progress and leaves the program's title there,
    // also while a song plays. When stopped with an entry selected, that entry's text is shown
    // instead, as the switch test above checks.
    EXPECT_EQ(f.lblTitle->caption(), h.state.strAppTitle);
    EXPECT_EQ(f.selectedIndex(), 1);
    EXPECT_EQ(h.sequencer.mode, rux::fakes::FakeSequencer::Mode::Playing);
    // Going back to file names does not bring the song's title back either.
    f.mnu1_fn->trigger();
    EXPECT_EQ(f.lblTitle->caption(), h.state.strAppTitle);
}

// A count that names more entries than there are names: the entries
// without a name get no title and the reading goes on to its end.
TEST(PlaylistMenu, AnEntryWithoutANameIsSkippedAndTheReadingFinishes) {
    Harness h;
    auto& f = startWithSongs(h, 3);
    // Now three entries stand against two names, so an index taken from the list's count runs past
    // the end of the names at entry 2.
    h.state.strFileNames.pop_back();
    EXPECT_NO_THROW(f.mnu1_title->trigger());
    ASSERT_EQ(f.List1->count(), 3);
    EXPECT_EQ(f.List1->item(0)->text(), "Title 00");
    EXPECT_EQ(f.List1->item(1)->text(), "Title 01");
    // An empty text, not the file name: the entry keeps its row, so the rows after a gap would
    // still match their songs.
    EXPECT_EQ(f.List1->item(2)->text(), "");
    EXPECT_EQ(f.lblTitle->caption(), h.state.strAppTitle);
    EXPECT_EQ(f.cursor().shape(), Qt::ArrowCursor);
}

TEST(PlaylistMenu, TitlesAreReadOncePerScan) {
    Harness h;
    auto& f = startWithSongs(h, 12);
    // Only the difference to this value counts, so reads made during the start don't disturb the
    // test.
    const int atStart = h.files.prefixReads;
    f.mnu1_title->trigger();
    EXPECT_EQ(h.files.prefixReads - atStart, 12);
    EXPECT_EQ(f.intTitlesLoaded, rux::kTrue);
    EXPECT_EQ(h.state.strTitles[3], "Title 03");
    // Back and forth, and the mode already shown: no file is read.
    for (QAction* item : {f.mnu1_fn, f.mnu1_title, f.mnu1_title, f.mnu1_fn, f.mnu1_title}) item->trigger();
    // Five more choices, still 12 reads: the titles are kept in strTitles, and intTitlesLoaded
    // tells the switch to use them.
    EXPECT_EQ(h.files.prefixReads - atStart, 12);
    EXPECT_EQ(f.List1->item(3)->text(), "Title 03");
    // A scan forgets them and goes back to file names.
    h.shell.folderChoices = {"/m"};
    // This click starts the scan, which takes /m from folderChoices as its folder. It is the same
    // folder as before, so the titles must be forgotten even when nothing on disk has changed.
    QTest::mouseClick(f.cmdPlay[7], Qt::LeftButton);
    EXPECT_EQ(f.intTitlesLoaded, rux::kFalse);
    EXPECT_EQ(f.List1->item(3)->text(), "s03.mid");
    EXPECT_TRUE(f.mnu1_fn->isChecked());
    // A new starting value, since the scan could have read files of its own.
    const int afterScan = h.files.prefixReads;
    f.mnu1_title->trigger();
    EXPECT_EQ(h.files.prefixReads - afterScan, 12);
}

TEST(PlaylistMenu, ReadingShowsThePlaceholderTheHourglassAndTheCountEveryTenthFile) {
    // msPerTen: how far the clock moves while ten files are read. The count
    // is set after every tenth file and painted at most once in 16 ms.
    const struct {
        // The counts lie on both sides of ten: 0 and 9 never reach a tenth file, 10 reaches it
        // with its last one, and 25, 35 and 45 go on after their last full ten.
        int files;
        int msPerTen;
        // Traced for 45 files at 15 ms: the clock is at 1015, 1030, 1045 and 1060 when the counts
        // are set. 10/45 is painted as the first; 20/45 comes 15 ms later and is too early; 30/45
        // comes 30 ms after the last paint and is painted; 40/45 is 15 ms behind that and is left
        // out. At 16 ms per ten, each count is painted.
        QStringList painted;
        // The counts put in the title line, painted or not.
        QStringList shown;
    } cases[] = {
        {0, 16, {}, {}},
        {9, 16, {}, {}},
        {10, 16, {"10/10"}, {"10/10"}},
        {25, 16, {"10/25", "20/25"}, {"10/25", "20/25"}},
        {45, 15, {"10/45", "30/45"}, {"10/45", "20/45", "30/45", "40/45"}},
        {35, 0, {"10/35"}, {"10/35", "20/35", "30/35"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        SCOPED_TRACE(c.msPerTen);
        Harness h;
        auto& f = startWithSongs(h, c.files);
        std::int64_t clock = 1000;
        // The test's clock replaces the real one, so the time between paints does not depend on
        // how fast the machine is.
        f.progressClock = [&] { return clock; };
        // Two different values, so that the countdown's restart at 30 can be told from one left at
        // 4.
        h.state.intTraySeconds = 30;
        h.state.intIdleCount = 4;
        // Lets the paints left over from the start pass before the logs are attached; otherwise
        // the first one recorded would not be the placeholder.
        QApplication::processEvents();
        // No case has one file, so a single entry can only be the placeholder; its text is logged
        // then, and the number of entries otherwise.
        PaintLog list(f.List1->viewport(), [&] {
            return f.List1->count() == 1 ? f.List1->item(0)->text() : QString::number(f.List1->count());
        });
        PaintLog title(f.lblTitle, [&] { return f.lblTitle->text(); });
        std::vector<bool> hourglass, timer2;
        QStringList shown;
        int reads = 0;
        // Runs during each file read, so it samples what the user would see while the reading is
        // under way. It is set after the start and therefore counts only the reads of the switch
        // below.
        h.files.onPrefixRead = [&](const std::string&) {
            hourglass.push_back(f.cursor().shape() == Qt::WaitCursor);
            timer2.push_back(f.idle().Timer2->isActive());
            const QString caption = f.lblTitle->caption();
            // A count is kept once, however many reads it stays up for; captions without a slash
            // are no counts.
            if (caption.contains('/') && (shown.isEmpty() || shown.back() != caption)) shown.push_back(caption);
            // The clock moves within the tenth read, before the count for that file is set.
            if (++reads % 10 == 0) clock += c.msPerTen;
        };
        // If the timer did not run beforehand, finding it stopped during the reads would prove
        // nothing.
        ASSERT_TRUE(f.idle().Timer2->isActive());
        // The focus is taken away so that the last check shows the switch giving it back to the
        // list.
        f.List1->clearFocus();

        f.mnu1_title->trigger();

        ASSERT_FALSE(list.seen.isEmpty());
        // The first paint must be the placeholder: it has to be on screen before the reading keeps
        // the program busy.
        EXPECT_EQ(list.seen.front(), "タイトルを取得中...");
        QStringList progress;
        for (const auto& t : title.seen)
            if (t.contains('/')) progress.push_back(t);
        EXPECT_EQ(progress, c.painted);
        // The last count is replaced by the program's title before anyone
        // could read it; each earlier one was in the title line.
        QStringList expectShown = c.shown;
        // The counts are sampled at a read, so one set after the last file has no later read to
        // see it. With 10 files, "10/10" follows the tenth read and the expected list becomes
        // empty; with 25, "20/25" is still seen by reads 21 to 25.
        if (!expectShown.isEmpty() && c.files % 10 == 0) expectShown.pop_back();
        EXPECT_EQ(shown, expectShown);
        // Comparing whole vectors also checks the number of reads: one entry per file, each with
        // the hourglass up and, in the next check, the timer stopped.
        EXPECT_EQ(hourglass, std::vector<bool>(static_cast<std::size_t>(c.files), true));
        EXPECT_EQ(timer2, std::vector<bool>(static_cast<std::size_t>(c.files), false));
        EXPECT_EQ(f.cursor().shape(), Qt::ArrowCursor);
        EXPECT_EQ(f.lblTitle->caption(), h.state.strAppTitle);
        EXPECT_EQ(f.List1->count(), c.files);
        EXPECT_EQ(f.intTitlesLoaded, rux::kTrue);
        // The timer runs again at its one second, and the countdown starts afresh from
        // intTraySeconds instead of going on from 4.
        EXPECT_TRUE(f.idle().Timer2->isActive());
        EXPECT_EQ(f.idle().Timer2->interval(), 1000);
        EXPECT_EQ(h.state.intIdleCount, 30);
        EXPECT_EQ(f.focusWidget(), f.List1);
    }
}

TEST(PlaylistMenu, ReadingLetsTheQueuedEventsRunOnceBeforeTheFirstFile) {
    // What the queued event does while the placeholder is up.
    enum class Meanwhile { Look, ChooseFileNamesThenTitles, Close };
    const struct {
        const char* name;
        Meanwhile meanwhile;
        int reads;  // files read in all
        bool titlesShown;
    } cases[] = {
        {"it runs before any file is read", Meanwhile::Look, 12, true},
        {"a second choice in the menu starts no second reading", Meanwhile::ChooseFileNamesThenTitles, 12, true},
        {"the window closed meanwhile: nothing is read", Meanwhile::Close, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        auto& f = startWithSongs(h, 12);
        QApplication::processEvents();
        const int atStart = h.files.prefixReads;
        // -1 keeps an event that never ran from passing as one that found no file read.
        int ran = 0, readsWhenRun = -1;
        QString listWhenRun;
        // Queued as the item is chosen, so it waits for the handler.
        const auto meanwhile = [&] {
            ++ran;
            readsWhenRun = h.files.prefixReads - atStart;
            listWhenRun = f.List1->count() == 1 ? f.List1->item(0)->text() : QString::number(f.List1->count());
            // These choices are made from inside the handler of the first one. The nested choice
            // of titles arrives while a reading is already pending, so a second reading would show
            // as 24 files instead of 12.
            if (c.meanwhile == Meanwhile::ChooseFileNamesThenTitles) {
                choose(f, 0, f.mnu1_fn);
                choose(f, 0, f.mnu1_title);
            }
            // The handler goes on after its window was unloaded and must notice that before it
            // opens the first file.
            if (c.meanwhile == Meanwhile::Close) f.Form_Unload();
        };
        // The event is queued immediately before the click, so that the menu's own event loop has
        // no chance to run it before the item is chosen.
        onPopup([&](QMenu& menu) {
            QTimer::singleShot(0, &f, meanwhile);
            clickItem(menu, f.mnu1_title);
        });
        rightPress(f, 0);
        // Checked before the test processes events itself: the event must have run inside the
        // handler, not afterwards.
        EXPECT_EQ(ran, 1);
        EXPECT_EQ(readsWhenRun, 0);
        EXPECT_EQ(listWhenRun, "タイトルを取得中...");
        EXPECT_EQ(h.files.prefixReads - atStart, c.reads);
        if (c.titlesShown) {
            EXPECT_TRUE(f.mnu1_title->isChecked());
            EXPECT_FALSE(f.mnu1_fn->isChecked());
            ASSERT_EQ(f.List1->count(), 12);
            EXPECT_EQ(f.List1->item(11)->text(), "Title 11");
            EXPECT_EQ(f.intTitlesLoaded, rux::kTrue);
        }
        QApplication::processEvents();
        EXPECT_EQ(ran, 1);
    }
}

TEST(PlaylistMenu, ChoosingTheModeAlreadyShownDoesNothing) {
    Harness h;
    auto& f = startWithSongs(h, 3);
    // Rebuilding the list makes new items, so the same pointer afterwards means that the entries
    // were left alone.
    QListWidgetItem* first = f.List1->item(0);
    // Stopped on purpose: a handler that went through the reading's last steps would start it
    // again, as the real switch to titles does further down.
    f.idle().Timer2->stop();
    f.mnu1_fn->trigger();
    EXPECT_EQ(f.List1->item(0), first);   // not rebuilt
    EXPECT_TRUE(f.mnu1_fn->isChecked());
    EXPECT_FALSE(f.mnu1_title->isChecked());
    f.mnu1_title->trigger();
    EXPECT_TRUE(f.idle().Timer2->isActive());
    f.idle().Timer2->stop();
    first = f.List1->item(0);
    f.mnu1_title->trigger();
    EXPECT_EQ(f.List1->item(0), first);
    EXPECT_TRUE(f.mnu1_title->isChecked());
    EXPECT_FALSE(f.idle().Timer2->isActive());   // the timer is not touched either
}

TEST(PlaylistMenu, FileNamesDoNotTouchTheTimerOrTheIdleCountdown) {
    Harness h;
    auto& f = startWithSongs(h, 40);
    f.List1->verticalScrollBar()->setValue(10);
    // Titles first, as choosing file names while they are already shown does nothing and would
    // prove nothing.
    f.mnu1_title->trigger();
    // Set after the reading, which itself restarts both the countdown and the timer.
    h.state.intTraySeconds = 30;
    h.state.intIdleCount = 4;
    f.idle().Timer2->stop();
    f.mnu1_fn->trigger();
    EXPECT_FALSE(f.idle().Timer2->isActive());
    EXPECT_EQ(h.state.intIdleCount, 4);
    EXPECT_EQ(f.List1->item(0)->text(), "s00.mid");
    // The position has survived both switches, the reading one and this one.
    EXPECT_EQ(f.List1->verticalScrollBar()->value(), 10);
}

TEST(PlaylistMenu, MovingTheMouseOverTheListAndScrollingItResetTheIdleCountdown) {
    Harness h;
    auto& f = startWithSongs(h, 40);
    h.state.intTraySeconds = 30;
    // Three kinds of user activity, each through its own path: a mouse move, the wheel, and a page
    // step on the scroll bar. triggerAction() acts as a user's operation of the bar does, where
    // setValue() only changes the value.
    const std::function<void()> acts[] = {
        [&] { QTest::mouseMove(f.List1->viewport(), rowPoint(f, 2)); },
        [&] {
            const QPointF at = rowPoint(f, 2);
            // An angle of -120 is one notch of an ordinary wheel, turned to scroll down.
            QWheelEvent wheel(at, f.List1->viewport()->mapToGlobal(at), {}, {0, -120}, Qt::NoButton, {},
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(f.List1->viewport(), &wheel);
        },
        [&] { f.List1->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd); },
    };
    for (const auto& act : acts) {
        // Lowered again before each act, so that one act's reset can't stand in for the next
        // one's.
        h.state.intIdleCount = 3;
        act();
        EXPECT_EQ(h.state.intIdleCount, 30);
    }
    // The list really moved, so the scrolling acts had an effect and did not merely arrive.
    EXPECT_GT(f.List1->verticalScrollBar()->value(), 0);
}

TEST(PlaylistMenu, AListScrolledByTheNextSongIsNoActivity) {
    Harness h;
    auto& f = startWithSongs(h, 40);
    f.selectEntry(30);
    // Scrolled away from entry 30, so that bringing a playing entry into view has to move the
    // list.
    f.List1->verticalScrollBar()->setValue(0);
    f.List1_DblClick();
    // Taken after the double click, which may scroll the list itself; only the move made by the
    // song change is of interest.
    const int top = f.List1->verticalScrollBar()->value();
    h.state.intTraySeconds = 30;
    h.state.intIdleCount = 3;
    // 60000 is the length that startWithSongs gives each song, so the song is at its end when the
    // timer routine looks.
    h.sequencer.advance(60000);
    f.Timer1_Timer();   // the song ends: the next one is selected and shown
    EXPECT_EQ(h.state.intCurIndex, 31);
    // Without this the next check could pass simply because nothing had scrolled. The list moved,
    // yet the countdown stays at 3: only scrolling by the user counts as activity.
    EXPECT_NE(f.List1->verticalScrollBar()->value(), top);
    EXPECT_EQ(h.state.intIdleCount, 3);
}

// ---------------------------------------------------------------------------
// The mouse on the entries

TEST(PlaylistMouse, EveryLeftClickIsAClickAndOnlyTheLeftButtonSelects) {
    enum class Before { Nothing, Select1, PlayedAndStopped1, Playing1 };
    const struct {
        const char* name;
        Before before;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        int row;
        bool dragToNextRow;
        // -1 for none; `current` is 0 in that case, as intCurIndex has no value for it.
        int selected;       // afterwards
        int current;        // intCurIndex afterwards
        const char* title;  // the title line afterwards; null: the program's title
    } cases[] = {
        {"the entry already selected, after a song was stopped", Before::PlayedAndStopped1, Qt::LeftButton, {}, 1,
         false, 1, 1, "s01.mid"},
        {"the entry already selected, while it plays", Before::Playing1, Qt::LeftButton, {}, 1, false, 1, 1,
         "Title 01"},
        {"another entry", Before::Select1, Qt::LeftButton, {}, 3, false, 3, 3, "s03.mid"},
        {"Ctrl on the entry already selected keeps it", Before::Select1, Qt::LeftButton, Qt::ControlModifier, 1,
         false, 1, 1, "s01.mid"},
        {"Ctrl on another entry selects it", Before::Select1, Qt::LeftButton, Qt::ControlModifier, 2, false, 2, 2,
         "s02.mid"},
        {"Ctrl and Shift on the entry already selected", Before::Select1, Qt::LeftButton,
         Qt::ControlModifier | Qt::ShiftModifier, 1, false, 1, 1, "s01.mid"},
        {"the middle button on another entry", Before::Select1, Qt::MiddleButton, {}, 3, false, 1, 1, "s01.mid"},
        {"the middle button with nothing selected", Before::Nothing, Qt::MiddleButton, {}, 2, false, -1, 0, nullptr},
        {"the middle button dragged over the entries", Before::Select1, Qt::MiddleButton, {}, 2, true, 1, 1,
         "s01.mid"},
        {"the left button dragged over the entries", Before::Select1, Qt::LeftButton, {}, 2, true, 3, 3, "s03.mid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        auto& f = startWithSongs(h, 5);
        // The two cases with a song share their start and differ only in whether it is stopped
        // again.
        switch (c.before) {
        case Before::Nothing: break;
        case Before::Select1: leftClick(f, 1); break;
        case Before::PlayedAndStopped1:
        case Before::Playing1:
            leftClick(f, 1);
            QTest::mouseDClick(f.List1->viewport(), Qt::LeftButton, {}, rowPoint(f, 1));
            ASSERT_EQ(f.lblTitle->caption(), "Title 01");
            if (c.before == Before::PlayedAndStopped1) QTest::mouseClick(f.cmdPlay[0], Qt::LeftButton);
            // Stopping leaves the song's title in place. In the first case, the click on the entry
            // already selected must therefore change "Title 01" to "s01.mid", although the
            // selection itself does not change: a handler tied to a changed selection would miss
            // it.
            ASSERT_EQ(f.lblTitle->caption(), "Title 01");
            break;
        }
        // Press, move and release are sent one by one, so that the drag fits between them with the
        // button still down.
        QTest::mousePress(f.List1->viewport(), c.button, c.modifiers, rowPoint(f, c.row));
        QPoint at = rowPoint(f, c.row);
        // The drag ends one row further on. From row 2 the left button takes the selection along
        // to 3; the middle button leaves it at 1.
        if (c.dragToNextRow) {
            at = rowPoint(f, c.row + 1);
            // A move event names no button as its cause; the one held down is given in the set of
            // buttons, and that is what makes it a drag.
            QMouseEvent drag(QEvent::MouseMove, at, f.List1->viewport()->mapToGlobal(at), Qt::NoButton, c.button,
                             c.modifiers);
            QApplication::sendEvent(f.List1->viewport(), &drag);
        }
        QTest::mouseRelease(f.List1->viewport(), c.button, c.modifiers, at);
        EXPECT_EQ(f.selectedIndex(), c.selected);
        EXPECT_EQ(h.state.intCurIndex, c.current);
        EXPECT_EQ(f.lblTitle->caption(), c.title ? QString(c.title) : h.state.strAppTitle);
        // The menu's commands have an entry exactly when one is selected.
        bool deleteEnabled = !(c.selected >= 0);
        onPopup([&](QMenu& menu) {
            deleteEnabled = f.mnu1_del->isEnabled() && f.mnu1_pro->isEnabled();
            QTest::keyClick(&menu, Qt::Key_Escape);
        });
        rightPress(f, c.row);
        EXPECT_EQ(deleteEnabled, c.selected >= 0);
        EXPECT_EQ(f.selectedIndex(), c.selected);
        // Both sides are truth values: a song must be playing at the end exactly if one was
        // playing before the click.
        EXPECT_EQ(h.sequencer.mode == rux::fakes::FakeSequencer::Mode::Playing, c.before == Before::Playing1);
    }
}

// ---------------------------------------------------------------------------
// The right button and the menu

TEST(PlaylistMenu, ARightPressOpensTheMenuWithDeleteAndPropertiesOnlyForASelection) {
    for (const int selected : {-1, 2}) {
        SCOPED_TRACE(selected);
        Harness h;
        auto& f = startWithSongs(h, 4);
        if (selected >= 0) leftClick(f, selected);
        h.state.intTraySeconds = 30;
        h.state.intIdleCount = 3;
        bool opened = false;
        onPopup([&](QMenu& menu) {
            // The popup must be the window's own menu, not another one the list might bring up.
            opened = &menu == f.mnu1;
            EXPECT_EQ(f.mnu1_del->isEnabled(), selected >= 0);
            EXPECT_EQ(f.mnu1_pro->isEnabled(), selected >= 0);
            QStringList texts;
            for (QAction* a : menu.actions()) texts.push_back(a->isSeparator() ? "-" : a->text());
            EXPECT_EQ(texts, (QStringList{"ファイル名表示(&F)", "タイトル表示(&T)", "-", "削除(&D)", "プロパティ(&R)"}));
            // Esc closes the menu without choosing anything, so what is checked after it comes
            // from the press alone.
            QTest::keyClick(&menu, Qt::Key_Escape);
        });
        // Row 3 is not the selected row in either case, so a press that selected it would show.
        rightPress(f, 3);
        EXPECT_TRUE(opened);
        EXPECT_EQ(h.state.intIdleCount, 30);
        // The press did not move the selection, nor the title line.
        EXPECT_EQ(f.selectedIndex(), selected);
        EXPECT_EQ(h.state.intCurIndex, selected >= 0 ? selected : 0);
        EXPECT_EQ(f.lblTitle->caption(), selected >= 0 ? QString("s02.mid") : h.state.strAppTitle);
    }
}

TEST(PlaylistMenu, ARightDoubleClickSelectsAndPlaysNothing) {
    Harness h;
    auto& f = startWithSongs(h, 4);
    leftClick(f, 1);
    int menus = 0;
    // Close each menu the presses open.
    QTimer closer;
    // A double click holds more than one press, and each may open a menu that waits for input. A
    // timer at 0 ms also fires inside the menu's own event loop and closes whichever popup is up,
    // where a handler for a single popup might not be enough.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* m = QApplication::activePopupWidget()) {
            ++menus;
            m->close();
        }
    });
    closer.start(0);
    QTest::mouseDClick(f.List1->viewport(), Qt::RightButton, {}, rowPoint(f, 3));
    closer.stop();
    // At least one menu proves that the presses reached the list; the exact number is left open.
    EXPECT_GE(menus, 1);
    EXPECT_EQ(f.selectedIndex(), 1);
    EXPECT_EQ(h.sequencer.mode, rux::fakes::FakeSequencer::Mode::Stopped);
    // No song was opened at any time, not merely stopped again by now.
    EXPECT_TRUE(h.sequencer.openPath.empty());
}

TEST(PlaylistMenu, TheMenuItemsChosenWithTheMouseSwitchTheModes) {
    Harness h;
    auto& f = startWithSongs(h, 4);
    leftClick(f, 2);
    choose(f, 2, f.mnu1_title);
    EXPECT_EQ(f.List1->item(2)->text(), "Title 02");
    EXPECT_EQ(f.selectedIndex(), 2);
    // The press is on row 0 while entry 2 is selected; choosing an item must not move the
    // selection to the row under the mouse.
    choose(f, 0, f.mnu1_fn);
    EXPECT_EQ(f.List1->item(2)->text(), "s02.mid");
    EXPECT_EQ(f.selectedIndex(), 2);
}

// ---------------------------------------------------------------------------
// The dialog

TEST(PropertiesDialog, OpensFromTheMenuWithItsPlacesSizesAndTexts) {
    Harness h;
    h.files.folders.insert("/m");
    h.addSong("/m", "a.mid", 1000, smf(std::string("Rock & Roll")));
    h.addSong("/m", "song.mid", 1000, smf(std::string("Blues")));
    h.writeIni(iniFor("/m"));
    auto& f = h.start();
    // Entry 1 is selected and the menu is opened over entry 0 below, so the texts show which of
    // the two the dialog takes.
    leftClick(f, 1);
    bool shown = false;
    onPopup([&](QMenu& menu) {
        // Registered while the menu is open and before its item is clicked, because the dialog is
        // opened and closed within that click's handling.
        onDialog([&](frmProp& d) {
            shown = true;
            EXPECT_EQ(d.windowTitle(), "song.midのプロパティ");
            EXPECT_EQ(d.size(), QSize(240, 93));
            // Equal limits make the size fixed.
            EXPECT_EQ(d.minimumSize(), d.maximumSize());
            EXPECT_TRUE(d.isModal());
            EXPECT_EQ(d.parentWidget(), &f);
            EXPECT_FALSE(d.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
            ASSERT_EQ(h.windowManager.closeMenusDisabled.size(), 1u);
            EXPECT_EQ(h.windowManager.closeMenusDisabled[0], &d);
            // The place of OK covers parts of both others: it spans 76 to 164, delete 28 to 116
            // and cancel 124 to 212. They can't all be shown together; in this mode only OK is
            // visible.
            const struct {
                QWidget* w;
                QRect place;
            } places[] = {
                {d.lblS, {0, 1, 240, 61}},         {d.lblProp[8], {4, 4, 229, 28}},
                {d.cmdDel, {28, 67, 89, 21}},      {d.cmdOK, {76, 67, 89, 21}},
                {d.cmdCancel, {124, 67, 89, 21}},
            };
            for (const auto& p : places) {
                SCOPED_TRACE(p.w->objectName().toStdString());
                EXPECT_EQ(p.w->geometry(), p.place);
            }
            for (int i : {3, 4, 5, 6}) {
                SCOPED_TRACE(i);
                const auto* l = d.lblProp[static_cast<std::size_t>(i)];
                // Labels 3 and 4 are the headings at x 4, 6 and 5 their values at x 60. The
                // numbers cross over: the size in 6 stands beside heading 3 at y 32, the date in 5
                // beside heading 4 at y 44.
                EXPECT_EQ(l->pos(), QPoint(i == 5 || i == 6 ? 60 : 4, i == 3 || i == 6 ? 32 : 44));
                EXPECT_EQ(l->palette().color(QPalette::WindowText), QColor(224, 224, 224));
                EXPECT_EQ(l->autoFillBackground(), i == 3 || i == 4);
            }
            EXPECT_EQ(d.lblProp[8]->palette().color(QPalette::WindowText), QColor(224, 224, 224));
            EXPECT_EQ(d.lblS->palette().color(QPalette::Window), QColor(0, 0, 0));
            EXPECT_EQ(d.lblProp[3]->text(), "File Size");
            EXPECT_EQ(d.lblProp[4]->text(), "File Date");
            EXPECT_EQ(d.lblProp[8]->text(), "Blues");
            // For "Blues" the track has 3 + 1 + 5 + 4 = 13 bytes and the file 18 + 4 + 13 = 35, so
            // the label reads "35 バイト".
            EXPECT_EQ(d.lblProp[6]->text(), QString::number(smf(std::string("Blues")).size()) + " バイト");
            EXPECT_TRUE(d.cmdOK->isVisible());
            EXPECT_FALSE(d.cmdDel->isVisible());
            EXPECT_FALSE(d.cmdCancel->isVisible());
            EXPECT_EQ(d.cmdOK->text(), "OK");
            EXPECT_TRUE(d.cmdOK->isDefault());
            // The window manager centres it over the main window (checked
            // on the test desktop): no place is forced on it.
            EXPECT_FALSE(d.testAttribute(Qt::WA_Moved));
            QTest::mouseClick(d.cmdOK, Qt::LeftButton);
        });
        clickItem(menu, f.mnu1_pro);
    });
    rightPress(f, 0);
    EXPECT_TRUE(shown);
    // The press on entry 0 did not change the entry concerned.
    EXPECT_EQ(h.state.intCurIndex, 1);
}

// The rows of a widget's picture that hold light text pixels: first, last.
std::pair<int, int> litRows(QWidget* w) {
    // Draws the widget into a picture and looks for pixels brighter than 128; the title's text
    // colour is 224. A row counts once one such pixel is found. With no text at all both results
    // stay -1.
    const QImage img = w->grab().toImage();
    int first = -1, last = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) > 128) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    return {first, last};
}

TEST(PropertiesDialog, TheTitleStartsAtTheTopOfItsTwoLines) {
    const struct {
        const char* title;
        bool twoLines;
    } cases[] = {
        {"Blues", false},
        {"A title long enough to need the second line of the box, and more", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Harness h;
        h.files.folders.insert("/m");
        h.addSong("/m", "song.mid", 1000, smf(std::string(c.title)));
        h.writeIni(iniFor("/m"));
        auto& f = h.start();
        leftClick(f, 0);
        std::pair<int, int> rows{-1, -1};
        int lineHeight = 0, boxHeight = 0;
        onPopup([&](QMenu& menu) {
            onDialog([&](frmProp& d) {
                // Measured while the dialog is open, as its labels are only at hand in here; the
                // checks follow once it is closed.
                rows = litRows(d.lblProp[8]);
                lineHeight = d.lblProp[8]->fontMetrics().height();
                boxHeight = d.lblProp[8]->height();
                QTest::mouseClick(d.cmdOK, Qt::LeftButton);
            });
            clickItem(menu, f.mnu1_pro);
        });
        rightPress(f, 0);
        ASSERT_GE(rows.first, 0) << "no text drawn";
        // One line sits on the first line of the box, as a second line
        // would follow it, not in the middle.
        EXPECT_LT(rows.first, lineHeight / 2);
        // Text that wraps must reach below the first line's height, and a short title must end
        // within it. The last check holds for both: nothing runs out of the box.
        if (c.twoLines) EXPECT_GT(rows.second, lineHeight);
        else EXPECT_LT(rows.second, lineHeight);
        EXPECT_LT(rows.second, boxHeight);
    }
}

TEST(PropertiesDialog, AnAmpersandShowsAsItIs) {
    rux::ui::Label with, without;
    with.setCaption("R&R");
    without.setCaption("RR");
    EXPECT_EQ(with.text(), "R&R");
    // The text alone would not show it, since an ampersand taken as a shortcut mark is kept in the
    // text but not drawn. The wider size hint shows that it takes up room.
    EXPECT_GT(with.sizeHint().width(), without.sizeHint().width());
}

// Opens the dialog of entry `row` in one mode, runs `inside`, and closes it
// by `close` unless `inside` did.
struct Opened {
    // Stays false if no dialog came up; the callers test it first, as the texts are empty then.
    // They are copies, so they can be read after the dialog is gone.
    bool shown = false;
    QString caption;
    QString title, size, date;
    bool timer2Running = false;
};

Opened openDialog(frmMain& f, int row, bool deleteMode, std::function<void(frmProp&)> close) {
    Opened o;
    // Clicks only if another entry is selected, because a left click also changes the title line
    // even on the selected entry. The right press below does not select.
    if (f.selectedIndex() != row) leftClick(f, row);
    onPopup([&](QMenu& menu) {
        onDialog([&](frmProp& d) {
            o.shown = true;
            o.caption = d.windowTitle();
            o.title = d.lblProp[8]->text();
            o.size = d.lblProp[6]->text();
            o.date = d.lblProp[5]->text();
            o.timer2Running = f.idle().Timer2->isActive();
            // Comes last, when everything has been read from the dialog. It must end the dialog,
            // or the right press would not return.
            close(d);
        });
        clickItem(menu, deleteMode ? f.mnu1_del : f.mnu1_pro);
    });
    rightPress(f, row);
    return o;
}

TEST(PropertiesDialog, EnterAndEscCloseBothModesWithoutDeleting) {
    auto key = [](Qt::Key k) { return [k](frmProp& d) { QTest::keyClick(&d, k); }; };
    auto tabThenEnter = [](frmProp& d) {
        // The focus on the delete button would normally make Return press it; here Return must
        // still close without deleting.
        d.cmdDel->setFocus();
        QTest::keyClick(&d, Qt::Key_Return);
    };
    const struct {
        const char* name;
        bool deleteMode;
        std::function<void(frmProp&)> close;
        const char* caption;
    } cases[] = {
        {"properties, Enter", false, key(Qt::Key_Return), "b.midのプロパティ"},
        {"properties, Esc", false, key(Qt::Key_Escape), "b.midのプロパティ"},
        {"delete, Enter", true, key(Qt::Key_Return), "b.midの削除"},
        {"delete, Esc", true, key(Qt::Key_Escape), "b.midの削除"},
        {"delete, Enter with the focus on the delete button", true, tabThenEnter, "b.midの削除"},
        {"delete, the cancel button", true, [](frmProp& d) { QTest::mouseClick(d.cmdCancel, Qt::LeftButton); },
         "b.midの削除"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        for (const char* n : {"a.mid", "b.mid", "c.mid"}) h.addSong("/m", n, 60000);
        h.writeIni(iniFor("/m"));
        auto& f = h.start();
        leftClick(f, 1);
        // The song is the witness: a rescan stops playback, so a song still playing afterwards
        // shows that none took place.
        QTest::mouseDClick(f.List1->viewport(), Qt::LeftButton, {}, rowPoint(f, 1));
        ASSERT_EQ(h.sequencer.mode, rux::fakes::FakeSequencer::Mode::Playing);
        h.state.intTraySeconds = 30;
        const auto o = openDialog(f, 1, c.deleteMode, [&](frmProp& d) {
            // Set while the dialog is open, so a 30 afterwards can only come from its closing.
            h.state.intIdleCount = 7;
            c.close(d);
        });
        ASSERT_TRUE(o.shown);
        EXPECT_EQ(o.caption, c.caption);
        EXPECT_EQ(h.files.files.count("/m/b.mid"), 1u);
        // The mode stays at 1 after a cancelled deletion.
        EXPECT_EQ(h.state.intDeleteMode, c.deleteMode ? 1 : 0);
        // No rescan: the song plays on, the selection stays.
        EXPECT_EQ(h.sequencer.mode, rux::fakes::FakeSequencer::Mode::Playing);
        EXPECT_EQ(f.selectedIndex(), 1);
        // The properties stop the idle countdown while open and restart it
        // afresh; the delete confirmation leaves both alone.
        EXPECT_EQ(o.timer2Running, c.deleteMode);
        EXPECT_TRUE(f.idle().Timer2->isActive());
        EXPECT_EQ(h.state.intIdleCount, c.deleteMode ? 7 : 30);
    }
}

TEST(PropertiesDialog, TheCloseBoxDoesNotCloseIt) {
    Harness h;
    h.addSong("/m", "a.mid", 60000);
    h.writeIni(iniFor("/m"));
    auto& f = h.start();
    bool stayed = false;
    openDialog(f, 0, true, [&](frmProp& d) {
        d.close();   // what the window manager's close request does
        stayed = d.isVisible();
        // The dialog ignored close(), so it needs a key that does end it; otherwise the test would
        // wait here.
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    EXPECT_TRUE(stayed);
}

TEST(PropertiesDialog, TitleSizeAndDateOfEachKindOfFile) {
    // The dialog's dates in a fixed zone: Japan's, without a zone file.
    const char* oldTz = std::getenv("TZ");
    const std::string savedTz = oldTz ? oldTz : "";
    ::setenv("TZ", "JST-9", 1);
    ::tzset();
    // The second bytes 65, 58 and 67 are also the ASCII codes of e, X and g, so changing the case
    // byte by byte would produce another name.
    const std::string sjis = "\x83\x65\x83\x58\x83\x67.mid";   // テスト.mid in Shift_JIS
    const struct {
        const char* name;
        std::string file;
        std::string bytes;
        std::optional<rux::platform::FileInfo> info;   // nothing: as the bytes say, date 0
        bool vanish;
        // The dates are local time, nine hours ahead of UTC: 1709564400 is midnight on 2024/03/05
        // and is shown without a time; 1709597223 is 32823 seconds later, 9:07:03, with no leading
        // zero on the hour. A title equal to the file name counts as none, but the comparison
        // minds the case.
        QString caption, title, size, date;
    } cases[] = {
        {"a title", "a.mid", smf(std::string("Intro")), rux::platform::FileInfo{345, 1709597223}, false,
         "a.midのプロパティ", "Intro", "345 バイト", "2024/03/05 9:07:03"},
        {"no title, midnight", "b.mid", smf(), rux::platform::FileInfo{0, 1709564400}, false, "b.midのプロパティ",
         "タイトルなし", "0 バイト", "2024/03/05"},
        {"title equal to the name", "Same.mid", smf(std::string("Same.mid")), std::nullopt, false,
         "Same.midのプロパティ", "タイトルなし", "", ""},
        {"title in another case", "Same.mid", smf(std::string("same.mid")), std::nullopt, false,
         "Same.midのプロパティ", "same.mid", "", ""},
        {"an ampersand", "r.mid", smf(std::string("R&B")), std::nullopt, false, "r.midのプロパティ", "R&B", "", ""},
        {"a Shift_JIS name", sjis, smf(std::string("\x8b\xc8")), rux::platform::FileInfo{7, 1709597223}, false,
         "テスト.midのプロパティ", "曲", "7 バイト", "2024/03/05 9:07:03"},
        {"vanished since the scan", "gone.mid", smf(std::string("Lost")), std::nullopt, true,
         "gone.midのプロパティ", "タイトルなし", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.addSong("/m", c.file, 1000, c.bytes);
        // Size and date come from here instead of the bytes, so the size shown may differ from the
        // real length, as with 345.
        if (c.info) h.files.infos["/m/" + c.file] = *c.info;
        h.writeIni(iniFor("/m"));
        auto& f = h.start();
        // After the start, so the scan has listed the song and only the dialog finds it gone.
        if (c.vanish) h.files.files.erase("/m/" + c.file);
        const auto o = openDialog(f, 0, false, [](frmProp& d) { QTest::keyClick(&d, Qt::Key_Return); });
        ASSERT_TRUE(o.shown);
        EXPECT_EQ(o.caption, c.caption);
        EXPECT_EQ(o.title, c.title);
        // Without fixed file information only the size is compared, with the length of the bytes;
        // the date is not checked.
        if (c.info || c.vanish) {
            EXPECT_EQ(o.size, c.size);
            EXPECT_EQ(o.date, c.date);
        } else {
            EXPECT_EQ(o.size, QString::number(c.bytes.size()) + " バイト");
        }
    }
    if (oldTz) ::setenv("TZ", savedTz.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

TEST(PropertiesDialog, DeletingRemovesExactlyThatFileAndRescans) {
    const std::string sjis = "\x83\x65\x83\x58\x83\x67.mid";
    const struct {
        const char* name;
        std::function<void(Harness&)> fault;
        // Whether the file is absent at the end, by whatever cause: true also for the one that was
        // already gone.
        bool removed;
        // What the rescan finds, so it is 3 whenever the file still exists. A file of the same
        // size put in its place must stay as well, so comparing sizes would not be enough to
        // recognise it.
        int songsAfter;
        // Done while the dialog shows the file: only the file it showed goes.
        std::function<void(Harness&)> whileShown = [](Harness&) {};
    } cases[] = {
        {"deleted", [](Harness&) {}, true, 2},
        {"read-only", [&](Harness& h) { h.files.undeletable.insert("/m/" + sjis); }, false, 3},
        {"already gone", [&](Harness& h) { h.files.files.erase("/m/" + sjis); }, true, 2},
        {"replaced by a small file while shown", [](Harness&) {}, false, 3,
         [&](Harness& h) { h.files.replace("/m/" + sjis, "0123456789"); }},
        {"replaced by a file of the same size while shown", [](Harness&) {}, false, 3,
         [&](Harness& h) { h.files.replace("/m/" + sjis, std::string(h.files.files["/m/" + sjis].size(), 'x')); }},
        {"gone when shown, back since", [&](Harness& h) { h.files.files.erase("/m/" + sjis); }, false, 3,
         [&](Harness& h) { h.files.replace("/m/" + sjis, "MThd"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        for (const std::string& n : {std::string("a.mid"), sjis, std::string("z.mid")}) h.addSong("/m", n, 60000);
        h.writeIni(iniFor("/m"));
        auto& f = h.start();
        // Titles are shown before the deletion, so the return to file names after the rescan is a
        // visible change.
        f.mnu1_title->trigger();
        leftClick(f, 2);
        QTest::mouseDClick(f.List1->viewport(), Qt::LeftButton, {}, rowPoint(f, 2));
        ASSERT_EQ(h.sequencer.mode, rux::fakes::FakeSequencer::Mode::Playing);
        // Applied after the scan and before the dialog opens: the list still has the entry
        // whatever happened to the file.
        c.fault(h);
        // a.mid, z.mid, then the Japanese name.
        ASSERT_EQ(h.state.strFileNames[2], sjis);
        const auto o = openDialog(f, 2, true, [&](frmProp& d) {
            h.state.intIdleCount = 7;
            c.whileShown(h);
            QTest::mouseClick(d.cmdDel, Qt::LeftButton);
        });
        ASSERT_TRUE(o.shown);
        EXPECT_EQ(o.caption, "テスト.midの削除");
        // Deleting goes by the raw Shift_JIS name, while the caption shows it decoded.
        EXPECT_EQ(h.files.files.count("/m/" + sjis), c.removed ? 0u : 1u);
        EXPECT_EQ(h.files.files.count("/m/a.mid") + h.files.files.count("/m/z.mid"), 2u);
        EXPECT_EQ(h.state.intDeleteMode, 0);
        // The rescan: stopped, nothing selected, file names, the new count.
        EXPECT_EQ(f.List1->count(), c.songsAfter);
        EXPECT_EQ(f.windowTitle(), QString("Rux - [%1曲] /m").arg(c.songsAfter));
        EXPECT_EQ(h.sequencer.mode, rux::fakes::FakeSequencer::Mode::Stopped);
        EXPECT_EQ(f.selectedIndex(), -1);
        EXPECT_EQ(h.state.intCurIndex, 0);
        EXPECT_TRUE(f.mnu1_fn->isChecked());
        EXPECT_EQ(f.intTitlesLoaded, rux::kFalse);
        // Neither the deletion nor the rescan restarts the countdown.
        EXPECT_EQ(h.state.intIdleCount, 7);
    }
}

TEST(PropertiesDialog, AlwaysOnTopMakesTheDialogTopmostAndTheMainWindowAgainAfterIt) {
    for (const bool deleteMode : {false, true}) {
        for (const std::int16_t onTop : {0, 1}) {
            SCOPED_TRACE(std::string(deleteMode ? "delete" : "properties") + (onTop ? ", on top" : ""));
            Harness h;
            h.addSong("/m", "a.mid", 60000);
            h.writeIni(iniFor("/m"));
            auto& f = h.start();
            h.state.intOnTop = onTop;
            // Drops the calls made during the start, so only those around the dialog are left.
            h.windowManager.topmostCalls.clear();
            QWidget* dialog = nullptr;
            openDialog(f, 0, deleteMode, [&](frmProp& d) {
                // Only the address is kept, for comparing; the dialog may be gone by then.
                dialog = &d;
                d.activateWindow();
                QApplication::processEvents();
                QTest::keyClick(&d, Qt::Key_Escape);
            });
            std::vector<std::pair<QWidget*, bool>> calls;
            for (const auto& c : h.windowManager.topmostCalls) calls.emplace_back(c.window, c.topmost);
            // Activation may come more than once; the first call makes it
            // topmost, the last two end it and raise the main window.
            if (onTop == 0) {
                EXPECT_TRUE(calls.empty());
                continue;
            }
            // Three at the least: the dialog made topmost, the dialog released, the main window
            // raised. A shorter list would make the index size() - 2 unsound or let one call serve
            // two checks.
            ASSERT_GE(calls.size(), 3u);
            EXPECT_EQ(calls.front(), std::make_pair(dialog, true));
            EXPECT_EQ(calls[calls.size() - 2], std::make_pair(dialog, false));
            EXPECT_EQ(calls.back(), std::make_pair(static_cast<QWidget*>(&f), true));
        }
    }
}

TEST(PropertiesDialog, AnEntryThatNoLongerExistsShowsNoDialogAndTheTimerRunsOn) {
    Harness h;
    h.addSong("/m", "a.mid", 60000);
    h.writeIni(iniFor("/m"));
    auto& f = h.start();
    // One song gives index 0 alone, so 5 names no entry.
    h.state.intCurIndex = 5;   // as a stale index would leave it
    // Triggered directly, not through the menu, which offers these items only for a selection. No
    // dialog handler is registered, so a dialog that did open would find nobody to close it.
    f.mnu1_pro->trigger();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The properties stop this timer while they are open, so leaving early must not leave it
    // stopped.
    EXPECT_TRUE(f.idle().Timer2->isActive());
    f.mnu1_del->trigger();
    // The mode is set even though no dialog follows, and the file is untouched.
    EXPECT_EQ(h.state.intDeleteMode, 1);
    EXPECT_EQ(h.files.files.count("/m/a.mid"), 1u);
}

}  // namespace
