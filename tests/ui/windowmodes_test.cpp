// The window modes and the tray over the fakes: every moment the topmost
// state is set, presses on the title panel as Qt delivers them, the
// pictures of the command bar, and the tray without a tray host.

#include "ui/frmAbout.h"
#include "ui/frmProp.h"
#include "ui/harness.h"
#include "ui/pictures.h"
#include "rux/twips.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using rux::px;
using rux::testing::Harness;

struct Call {
    const char* window;  // "main" or "about"
    bool topmost;
    bool operator==(const Call&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << c.window << (c.topmost ? " TOPMOST" : " NOTOPMOST");
}

std::vector<Call> seen(Harness& h, QWidget* about) {
    std::vector<Call> out;
    for (const auto& c : h.windowManager.topmostCalls)
        out.push_back({c.window == h.form.get() ? "main" : c.window == about ? "about" : "other", c.topmost});
    return out;
}

// The topmost state is set at these moments and no others.
TEST(Topmost, AtExactlyTheMomentsOfTheTable) {
    struct Case {
        const char* name;
        int onTop;
        int autoPlay;
        std::function<void(Harness&)> act;  // after start-up; the calls it makes are compared
        bool includeStartUp;                 // compare from start-up on instead
        std::vector<Call> calls;
    };
    auto toTrayAndBack = [](Harness& h) {
        h.form->cmdPlay_Click(8);
        h.shell.callback(rux::platform::kTrayLeftButtonDown);
    };
    auto aboutOk = [](Harness& h) {
        h.form->cmdPlay_Click(8);
        h.form->mnu0_about->trigger();
        QTest::mouseClick(h.form->aboutDialog()->cmdOK, Qt::LeftButton);
    };
    auto everydayUse = [](Harness& h) {
        QTest::mouseClick(h.form->cmdPlay[2], Qt::LeftButton);
        QTest::mouseClick(h.form->chkMode[2], Qt::LeftButton);
        QTest::mouseClick(h.form->chkMode[2], Qt::LeftButton);
        QTest::mouseClick(h.form->cmdPlay[6], Qt::LeftButton);
        QTest::mouseClick(h.form->cmdPlay[0], Qt::LeftButton);
        for (int i = 0; i < 5; ++i) h.form->idle().Timer2_Timer();
    };
    const Case cases[] = {
        {"start-up, on top", 1, 0, nullptr, true, {{"main", true}}},
        {"start-up, not on top", 0, 0, nullptr, true, {}},
        {"start-up with auto play, on top: waits for the return", 1, 1, nullptr, true, {}},
        {"back from the tray, not on top", 0, 0, toTrayAndBack, false, {{"main", true}, {"main", false}}},
        {"back from the tray, on top", 1, 0, toTrayAndBack, false, {{"main", true}}},
        {"the settings dialog, on top", 1, 0, aboutOk, false, {{"about", true}, {"about", false}}},
        {"the settings dialog, not on top", 0, 0, aboutOk, false, {}},
        {"playing, folding the list, idle ticks", 1, 0, everydayUse, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.addSong("/m", "a.mid", 60000);
        h.addSong("/m", "b.mid", 60000);
        h.writeIni(Harness::ini({"1500", "6000", "/m", "0", std::to_string(c.autoPlay), "1", "0", "0",
                                 std::to_string(c.onTop), "0", "10"}));
        h.start();
        if (!c.includeStartUp) h.windowManager.topmostCalls.clear();
        QWidget* about = nullptr;
        if (c.act) {
            // The dialog is gone after the case; remember it while it lives.
            QObject::connect(h.form->mnu0_about, &QAction::triggered, [&] { about = h.form->aboutDialog(); });
            c.act(h);
        }
        EXPECT_EQ(seen(h, about), c.calls);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A change of the setting in the dialog does not act on the main window at
// once: switched off while topmost, it stays topmost until the next return.
TEST(Topmost, SwitchedOffInTheDialogTheWindowStaysTopmostUntilItComesBack) {
    Harness h;
    h.writeIni(Harness::ini({"1500", "6000", "", "0", "0", "0", "0", "0", "1", "0", "0"}));
    auto& f = h.start();
    f.cmdPlay_Click(8);
    h.windowManager.topmostCalls.clear();
    f.mnu0_about->trigger();
    auto* d = f.aboutDialog();
    ASSERT_NE(d, nullptr);
    d->chkTM->setChecked(false);
    QTest::mouseClick(d->cmdOK, Qt::LeftButton);
    EXPECT_EQ(h.state.intOnTop, 0);
    for (const auto& c : h.windowManager.topmostCalls) EXPECT_NE(c.window, &f) << "the main window was touched";
    h.windowManager.topmostCalls.clear();
    h.shell.callback(rux::platform::kTrayLeftButtonDown);
    ASSERT_EQ(h.windowManager.topmostCalls.size(), 2u);
    EXPECT_FALSE(h.windowManager.topmostCalls[1].topmost);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct Presses : ::testing::Test {
    Harness h;
    rux::ui::frmMain* f = nullptr;
    void SetUp() override {
        h.addSong("/m", "a.mid", 60000);
        h.writeIni(Harness::ini({"1500", "6000", "/m", "0", "0", "0", "0", "0", "0", "1", "10"}));
        f = &h.start();
        QApplication::setActiveWindow(f);
        f->activateWindow();
    }
};

// Pressed with real events, so Qt's propagation from a child that takes no
// press to its parent is part of the test.
TEST_F(Presses, OnTheTitlePanelTheFocusGoesToTheListAndNothingElse) {
    ASSERT_TRUE(f->picTitle->childAt(100, 26) == nullptr) << "not a free spot of the panel";
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        SCOPED_TRACE(button);
        f->List1->clearFocus();
        h.state.intIdleCount = 2;
        QTest::mousePress(f->picTitle, button, Qt::NoModifier, QPoint(100, 26));
        QTest::mouseRelease(f->picTitle, button, Qt::NoModifier, QPoint(100, 26));
        EXPECT_TRUE(f->List1->hasFocus());
        EXPECT_EQ(h.state.intIdleCount, 2);
    }
}

TEST_F(Presses, OnTheLabelsTheCountdownRestartsAndTheFocusStays) {
    for (QWidget* label : {static_cast<QWidget*>(f->lblTitle), static_cast<QWidget*>(f->lblTime),
                           static_cast<QWidget*>(f->lblS), static_cast<QWidget*>(f->lblTT)}) {
        SCOPED_TRACE(label->objectName().toStdString());
        f->List1->clearFocus();
        h.state.intIdleCount = 2;
        QTest::mousePress(label, Qt::LeftButton, Qt::NoModifier, label->rect().center());
        QTest::mouseRelease(label, Qt::LeftButton, Qt::NoModifier, label->rect().center());
        EXPECT_EQ(h.state.intIdleCount, 10);
        EXPECT_FALSE(f->List1->hasFocus());
    }
}

TEST_F(Presses, OnTheWindowsFreeAreaTheCountdownRestarts) {
    const QPoint free(px(2070), f->picCmd->y() - 2);
    ASSERT_EQ(f->childAt(free), nullptr);
    h.state.intIdleCount = 2;
    QTest::mousePress(f, Qt::LeftButton, Qt::NoModifier, free);
    EXPECT_EQ(h.state.intIdleCount, 10);
}

TEST_F(Presses, AKeyInTheListIsNoMouseEvent) {
    // The event filter looked at every event as a mouse event.
    f->List1->setFocus();
    h.state.intIdleCount = 2;
    QTest::keyClick(f->List1, Qt::Key_Down);
    QTest::keyClick(f->List1, Qt::Key_Return);
    EXPECT_EQ(h.state.intIdleCount, 10);
}

// The pictures are drawn 32 x 32 and shown at that size, centred and cut
// by the button's face.
TEST(CommandBar, PicturesAreShownAtTheirOwnSize) {
    Harness h;
    auto& f = h.start();
    for (int i : {0, 1, 2, 5, 6, 7, 8}) EXPECT_EQ(f.cmdPlay[static_cast<std::size_t>(i)]->iconSize(), QSize(32, 32)) << i;
    for (auto* box : f.chkMode) EXPECT_EQ(box->iconSize(), QSize(32, 32));

    // The stop picture's black square is 14 x 14: whole inside the face at
    // its own size, about 7 x 7 when shrunk. Measured as the longest black
    // run through the middle of the face (the face's own border is black
    // too, but only a pixel wide there).
    auto black = [](QRgb p) { return (p & 0xffffffu) == 0 && qAlpha(p) == 255; };
    auto longestRun = [&](const QImage& image, bool row) {
        int best = 0, run = 0;
        const int n = row ? image.width() : image.height();
        for (int i = 0; i < n; ++i) {
            const QRgb p = row ? image.pixel(i, image.height() / 2) : image.pixel(image.width() / 2, i);
            run = black(p) ? run + 1 : 0;
            best = std::max(best, run);
        }
        return best;
    };
    const QImage picture = rux::ui::pictures::stopButton().convertToFormat(QImage::Format_ARGB32);
    const QImage shown = f.cmdPlay[0]->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(shown.size(), QSize(24, 21));
    EXPECT_EQ(longestRun(picture, true), 14);
    EXPECT_EQ(longestRun(shown, true), 14);
    EXPECT_EQ(longestRun(shown, false), 14);

    // The buttons stand on the container's border: its top-left pixel is the
    // first button's.
    const QImage bar = f.picCmd->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(bar.pixel(0, 10), shown.pixel(0, 10));
    EXPECT_EQ(bar.pixel(10, 0), shown.pixel(10, 0));
}

struct NoTrayRig {
    Harness h;
    void startWith(int autoPlay, int autoTray) {
        h.addSong("/m", "a.mid", 60000);
        h.shell.available = false;
        h.writeIni(Harness::ini({"1500", "6000", "/m", "0", std::to_string(autoPlay), "0", "0", "0", "1",
                                 std::to_string(autoTray), "2"}));
        h.start();
    }
};
struct NoTray : ::testing::Test, NoTrayRig {};

// Going to the tray without a tray host left a running player without a
// window and without an icon.
TEST_F(NoTray, TheWindowStaysShownWhereverItWouldGoToTheTray) {
    const struct {
        const char* name;
        int autoPlay, autoTray;
        std::function<void(Harness&)> act;
    } cases[] = {
        {"the tray button", 0, 0, [](Harness& h) { QTest::mouseClick(h.form->cmdPlay[8], Qt::LeftButton); }},
        {"the idle timer", 0, 1,
         [](Harness& h) {
             for (int i = 0; i < 5; ++i) h.form->idle().Timer2_Timer();
         }},
        {"auto play at start-up", 1, 0, [](Harness&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoTrayRig t;
        t.startWith(c.autoPlay, c.autoTray);
        c.act(t.h);
        EXPECT_TRUE(t.h.form->isVisible());
        EXPECT_FALSE(t.h.shell.wanted);
        for (const auto& call : t.h.shell.calls) EXPECT_NE(call.message, rux::platform::TrayMessage::Add);
        if (c.autoPlay) {
            EXPECT_EQ(t.h.sequencer.mode, rux::fakes::FakeSequencer::Mode::Playing);
            ASSERT_EQ(t.h.windowManager.topmostCalls.size(), 1u);  // shown as a start without auto play is
            EXPECT_TRUE(t.h.windowManager.topmostCalls[0].topmost);
        }
    }
}

TEST(TrayHost, GoneWhileTheWindowIsInTheTrayBringsTheWindowBack) {
    Harness h;
    h.writeIni(Harness::ini({"1500", "6000", "", "0", "0", "0", "0", "0", "0", "0", "0"}));
    auto& f = h.start();
    const QPoint place = f.pos();
    f.cmdPlay_Click(8);
    ASSERT_FALSE(f.isVisible());
    h.windowManager.topmostCalls.clear();
    h.shell.setAvailable(false);
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.pos(), place);
    EXPECT_FALSE(h.shell.wanted);
    EXPECT_EQ(h.shell.calls.back().message, rux::platform::TrayMessage::Delete);
    EXPECT_EQ(h.windowManager.topmostCalls.size(), 2u);
    // A host that comes back later finds the window on the desktop: no icon.
    h.shell.setAvailable(true);
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(h.shell.iconShown);
    // Gone while the window is shown: nothing happens.
    h.shell.setAvailable(false);
    EXPECT_TRUE(f.isVisible());
}

TEST(TrayTip, ALongTitleIsCutToSixtyFourCharacters) {
    Harness h;
    const std::string name = std::string(101, 'n') + ".mid";  // the file name is the title
    h.addSong("/m", name, 60000);
    h.writeIni(Harness::ini({"1500", "6000", "/m", "0", "0", "0", "0", "0", "0", "0", "0"}));
    auto& f = h.start();
    f.cmdPlay_Click(2);
    f.cmdPlay_Click(8);
    ASSERT_TRUE(h.shell.iconShown);
    EXPECT_EQ(f.trayTip.size(), 64);
    EXPECT_EQ(h.shell.shownTip, QString(64, u'n'));
    EXPECT_EQ(h.shell.calls.back().tip.size(), 64);
    EXPECT_EQ(f.lblTitle->text().size(), 105);  // the title line keeps it whole
}

TEST(TrayTip, ShortTipsKeepTheirNul) {
    Harness h;
    auto& f = h.start();
    f.cmdPlay_Click(8);
    EXPECT_EQ(h.shell.calls.back().tip, h.state.strAppTitle);
    EXPECT_TRUE(h.shell.calls.back().tip.endsWith(QChar(u'\0')));
}

}  // namespace

namespace {

// A panel that starts after the player (autostart at login): auto play
// kept the window shown for want of a tray; the host's arrival sends it
// there, unless the user has started to use the window.
TEST(TrayHost, AppearingAfterAutoPlayTakesTheWindowIntoTheTrayUnlessTheUserActed) {
    const struct {
        const char* name;
        std::function<void(Harness&)> user;
        bool goes;
    } cases[] = {
        {"nobody touched the window", [](Harness&) {}, true},
        {"a click on the command bar", [](Harness& h) { QTest::mouseClick(h.form->cmdPlay[6], Qt::LeftButton); }, false},
        {"a press in the list",
         [](Harness& h) { QTest::mousePress(h.form->List1->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5)); },
         false},
        {"a press on the window's free area",
         [](Harness& h) {
             QTest::mousePress(h.form.get(), Qt::LeftButton, Qt::NoModifier, QPoint(px(2070), h.form->picCmd->y() - 2));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.addSong("/m", "a.mid", 60000);
        h.shell.available = false;
        h.writeIni(Harness::ini({"1500", "6000", "/m", "0", "1", "1", "0", "0", "0", "0", "0"}));
        auto& f = h.start();
        ASSERT_TRUE(f.isVisible());
        ASSERT_EQ(h.sequencer.mode, rux::fakes::FakeSequencer::Mode::Playing);
        c.user(h);
        h.shell.setAvailable(true);
        EXPECT_EQ(f.isVisible(), !c.goes);
        EXPECT_EQ(h.shell.iconShown, c.goes);
        if (c.goes) {
            EXPECT_EQ(h.shell.shownTip, QString("a.mid") + QChar(u'\0'));
            EXPECT_EQ(f.trayPicture, f.Image1);
        }
        // Only the first arrival counts: a host that comes and goes again
        // later leaves a shown window alone.
        if (!c.goes) {
            h.shell.setAvailable(false);
            h.shell.setAvailable(true);
            EXPECT_TRUE(f.isVisible());
        }
    }
}

TEST(TrayHost, AppearingAfterTheTrayButtonDidNothingLeavesTheWindowShown) {
    Harness h;
    h.shell.available = false;
    auto& f = h.start();
    QTest::mouseClick(f.cmdPlay[8], Qt::LeftButton);
    ASSERT_TRUE(f.isVisible());
    h.shell.setAvailable(true);
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(h.shell.iconShown);
}

}  // namespace

namespace {

// A move the window manager reports once the window is on the screen is
// the user's, however soon after the window appeared: Left and Top follow
// it, and the next tick of Timer2 sees it as activity.
TEST(Moves, AMoveRightAfterTheWindowAppearsIsTheUsersAndTimer2SeesIt) {
    const struct {
        const char* name;
        bool tripToTheTray;
    } cases[] = {{"right after the start", false}, {"right after a return from the tray", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // At (100, 80); idle timer on with 10 seconds.
        h.writeIni(Harness::ini({"1500", "1200", "", "0", "0", "0", "0", "0", "0", "1", "10"}));
        auto& f = h.start();
        if (c.tripToTheTray) {
            f.cmdPlay_Click(8);
            h.shell.callback(rux::platform::kTrayLeftButtonDown);
        }
        QCoreApplication::processEvents();
        ASSERT_TRUE(f.isVisible());
        f.idle().Timer2_Timer();  // the first tick takes the window's place as the last one
        h.state.intIdleCount = 2;
        f.idle().Timer2_Timer();
        ASSERT_EQ(h.state.intIdleCount, 1) << "a tick without a move counts down";

        // The window manager moves the frame, as a drag of the title bar does.
        f.windowHandle()->setFramePosition(QPoint(300, 200));
        QCoreApplication::processEvents();
        EXPECT_EQ(f.Left(), 300 * 15);
        EXPECT_EQ(f.Top(), 200 * 15);
        h.state.intIdleCount = 2;
        f.idle().Timer2_Timer();
        EXPECT_EQ(h.state.intIdleCount, 9) << "the move reset the countdown, then this tick counted";
        const auto lines = h.quit();
        ASSERT_EQ(lines.size(), 11u);
        EXPECT_EQ(lines[0], "4500");
        EXPECT_EQ(lines[1], "3000");
    }
}

void PrintTo(const QPoint& p, std::ostream* os) { *os << "(" << p.x() << ", " << p.y() << ")"; }

// The place a window frame is shown at: its own when a screen area shows
// all of it, else just inside the area that shows most of it.
TEST(KeepOnScreen, MovesAWindowJustEnoughToBeWhollyInside) {
    const QRect one(0, 0, 800, 575);  // an 800 x 600 screen, a 25-pixel panel below
    const QRect left(0, 0, 1280, 1024), right(1280, 0, 1024, 768);
    const struct {
        const char* name;
        QList<QRect> areas;
        QRect frame;
        QPoint place;
    } cases[] = {
        {"wholly inside: kept", {one}, {100, 80, 286, 107}, {100, 80}},
        {"touching every edge: kept", {one}, {0, 0, 800, 575}, {0, 0}},
        {"command bar under the panel", {one}, {300, 500, 286, 107}, {300, 468}},
        {"off the right edge", {one}, {700, 80, 286, 107}, {514, 80}},
        {"above and left of the screen", {one}, {-50, -30, 286, 107}, {0, 0}},
        {"far below and right, nowhere on it", {one}, {5000, 4000, 286, 107}, {514, 468}},
        {"larger than the area: its top-left corner shows", {one}, {100, 100, 900, 700}, {0, 0}},
        {"across two screens, mostly on the right one", {left, right}, {1200, 100, 286, 107}, {1280, 100}},
        {"across two screens, mostly on the left one", {left, right}, {1100, 100, 286, 107}, {994, 100}},
        {"on neither screen, nearer the left one", {left, right}, {1400, 900, 286, 107}, {994, 900}},
        {"on neither screen, nearer the right one", {left, right}, {1500, 800, 286, 107}, {1500, 661}},
        {"no screens: kept", {}, {-500, -500, 286, 107}, {-500, -500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rux::ui::keepOnScreen(c.frame, c.areas), c.place);
    }
}

// Each window asks the window manager for a fixed frame when it shows, and
// each has the program's icon.
TEST(FixedWindows, EachWindowHasAFixedFrameAndTheProgramsIcon) {
    Harness h;
    h.addSong("/m", "a.mid", 60000);
    h.writeIni(Harness::ini({"1500", "1200", "/m", "0", "0", "1", "0", "0", "0", "0", "0"}));
    auto& f = h.start();
    const QImage icon = rux::ui::pictures::windowIcon();
    f.cmdPlay_Click(8);
    f.mnu0_about->trigger();
    rux::ui::frmAbout* about = f.aboutDialog();
    ASSERT_NE(about, nullptr);
    rux::ui::frmProp properties(&f, h.state, h.files, h.windowManager);
    properties.show();
    const struct {
        const char* name;
        QWidget* window;
    } windows[] = {{"main", &f}, {"settings", about}, {"properties", &properties}};
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        const auto& fixed = h.windowManager.fixedFrames;
        EXPECT_NE(std::find(fixed.begin(), fixed.end(), w.window), fixed.end());
        EXPECT_EQ(w.window->windowIcon().pixmap(icon.size()).toImage().convertToFormat(QImage::Format_ARGB32),
                  icon.convertToFormat(QImage::Format_ARGB32));
    }
    properties.hide();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
