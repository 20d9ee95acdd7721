// A tray host that comes and goes: the window is told again to keep out of
// the task bar whenever a host appears while it is shown (a restarted
// window manager takes it in afresh), and only then. Without a host, the
// title line's right press opens the tray menu.

#include "ui/frmAbout.h"
#include "ui/frmSound.h"
#include "ui/harness.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

using rux::testing::Harness;

TEST(TrayHost, AHostThatAppearsWhileTheWindowIsShownKeepsItOutOfTheTaskBar) {
    struct Case {
        const char* name;
        bool inTray;         // the window in the tray when the host goes
        bool hostReturns;
        int skipsAfterward;  // skip-taskbar calls after the host went away
    };
    const Case cases[] = {
        {"shown, host gone and back", false, true, 1},
        {"shown, host gone only", false, false, 0},
        // Brought back by the loss of the host: shown once (its show), then told again.
        {"in the tray, host gone and back", true, true, 2},
        {"in the tray, host gone only", true, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.writeIni(Harness::ini({"1500", "6000", "", "0", "0", "0", "0", "0", "0", "0", "0"}));
        auto& f = h.start();
        if (c.inTray) QTest::mouseClick(f.cmdPlay[8], Qt::LeftButton);
        ASSERT_EQ(f.isVisible(), !c.inTray);
        const int before = h.windowManager.taskbarSkips;
        h.shell.setAvailable(false);
        if (c.hostReturns) h.shell.setAvailable(true);
        EXPECT_TRUE(f.isVisible());
        EXPECT_EQ(h.windowManager.taskbarSkips - before, c.skipsAfterward);
    }
}

TEST(TrayHost, WithoutAHostARightPressOnTheTitleLineOpensTheTrayMenuAndItsSettings) {
    enum class Item { None, Settings, Sound };
    struct Case {
        const char* name;
        bool host;
        Qt::MouseButton button;
        bool menu;  // the tray menu opens
        Item chosen;
    };
    const Case cases[] = {
        {"no host, right press, 設定", false, Qt::RightButton, true, Item::Settings},
        {"no host, right press, 音源設定", false, Qt::RightButton, true, Item::Sound},
        {"no host, left press", false, Qt::LeftButton, false, Item::None},
        {"no host, middle press", false, Qt::MiddleButton, false, Item::None},
        {"a host, right press", true, Qt::RightButton, false, Item::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.shell.available = c.host;
        h.writeIni(Harness::ini({"1500", "1200", "", "0", "0", "0", "0", "0", "0", "0", "0"}));
        auto& f = h.start();
        ASSERT_TRUE(f.isVisible());
        QMenu* opened = nullptr;
        QPoint openedAt;
        QTimer::singleShot(0, [&] {
            opened = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!opened) return;
            openedAt = opened->pos();
            QAction* item = c.chosen == Item::Settings ? f.mnu0_about : c.chosen == Item::Sound ? f.soundItem().mnu0_sound : nullptr;
            if (item) QTest::mouseClick(opened, Qt::LeftButton, {}, opened->actionGeometry(item).center());
            if (opened->isVisible()) opened->close();
        });
        const QPoint press(30, 5);
        QTest::mousePress(f.lblTitle, c.button, {}, press);
        QApplication::processEvents();
        EXPECT_EQ(opened, c.menu ? f.mnu0 : nullptr);
        if (c.menu) {
            EXPECT_EQ(openedAt, f.lblTitle->mapToGlobal(press));
        }
        EXPECT_EQ(f.aboutDialog() != nullptr, c.chosen == Item::Settings);
        EXPECT_EQ(f.soundItem().soundDialog() != nullptr, c.chosen == Item::Sound);
        f.unloadAbout();
        f.soundItem().unloadSound();
        QTest::mouseRelease(f.lblTitle, c.button, {}, press);
    }
}

}  // namespace
