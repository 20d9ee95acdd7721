// A window the user moves keeps its new place: the next close writes where
// it is, not where it started. The move is asked of the window manager, as
// a drag of the title bar ends up.
#include "e2e/e2e.h"

#include <thread>

namespace {

using namespace rux::e2e;

TEST(WindowMove, AMovedWindowIsSavedWhereTheUserLeftIt) {
    RUX_E2E_REQUIRE_DESKTOP();
    ProgramDir dir(crlfLines({"1500", "1200", "", "0", "0", "0", "0", "0", "0", "0", "0"}));
    ASSERT_TRUE(dir.ok());
    Process rux(dir.exe(), {}, artefactDir() / "rux.log");
    const auto win = waitForWindow(rux.pid(), "Rux");
    ASSERT_TRUE(win);
    const auto start = waitForFramePosition(*win, 100, 80);
    ASSERT_TRUE(start);
    std::this_thread::sleep_for(1500ms);

    ASSERT_TRUE(moveByManager(*win, 220, 170));
    const auto moved = waitForFramePosition(*win, 220, 170);
    screenshot(artefactDir() / "moved.png");
    ASSERT_TRUE(moved);
    ASSERT_EQ(moved->frame.x, 220) << *moved;
    ASSERT_EQ(moved->frame.y, 170) << *moved;
    std::this_thread::sleep_for(300ms);

    ASSERT_TRUE(requestClose(*win));
    ASSERT_TRUE(rux.waitExit(20s));
    bool wellFormed = false;
    const auto lines = splitCrlfLines(dir.iniBytes().value_or(""), &wellFormed);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], std::to_string(220 * 15));
    EXPECT_EQ(lines[1], std::to_string(170 * 15));
}

}  // namespace
