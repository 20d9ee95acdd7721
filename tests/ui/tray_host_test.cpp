// A tray host that comes and goes: the window is told again to keep out of
// the task bar whenever a host appears while it is shown (a restarted
// window manager takes it in afresh), and only then.

#include "ui/harness.h"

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

}  // namespace
