// The main window's place, frame and task-bar entry on the test desktop
// (IceWM): one X window for the program's life, whatever the settings
// dialog and the tray do; always on top as the dialog last left it; fixed
// frames that offer neither resizing nor full screen; the settings dialog
// placed by the real frames; a saved place that would leave part of the
// window off the screen; and every window with the program's icon.
#include "e2e/e2e.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace rux::e2e;

std::string xprop(WindowId id, const char* property) {
  std::string out;
  runTool({"xprop", "-id", std::to_string(id), property}, &out);
  return out;
}

bool has(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

bool viewable(pid_t pid, WindowId id) {
  for (const auto& w : listWindows(pid))
    if (w.id == id) return w.viewable;
  return false;
}

// Presses at a point of the window, in its own pixels.
bool click(WindowId id, int x, int y, int button = 1) {
  return runTool({"xdotool", "mousemove", "--window", std::to_string(id), std::to_string(x), std::to_string(y),
                  "click", std::to_string(button)}) == kExitedZero;
}

// The tray button at the right end of the collapsed command bar.
constexpr int kTrayButtonX = (60 + 3600 + 180) / 15, kTrayButtonY = (780 + 160) / 15;

// Sends the window to the tray with its own button and waits for the icon.
std::optional<WindowId> toTray(const Process& rux, WindowId win) {
  std::vector<WindowId> icons;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!click(win, kTrayButtonX, kTrayButtonY)) return std::nullopt;
    if (waitUntil([&] { return !viewable(rux.pid(), win) && (icons = trayIcons(rux.pid())).size() == 1; }, 5s))
      return icons[0];
  }
  return std::nullopt;
}

// A left press on the tray icon; the window that comes back.
std::optional<WindowId> backFromTray(const Process& rux, WindowId icon) {
  if (!click(icon, 5, 5)) return std::nullopt;
  return waitForWindow(rux.pid(), "Rux", 10s);
}

// The tray menu's first item, 設定.
std::optional<WindowId> openSettings(const Process& rux, WindowId icon) {
  if (!click(icon, 5, 5, 3)) return std::nullopt;
  std::this_thread::sleep_for(500ms);
  if (runTool({"xdotool", "key", "Down", "Return"}) != kExitedZero) return std::nullopt;
  return waitForWindow(rux.pid(), "Rux 設定", 10s);
}

std::vector<std::string> savedLines(const ProgramDir& dir) {
  bool wellFormed = false;
  return splitCrlfLines(dir.iniBytes().value_or(""), &wellFormed);
}

// Every trip through the settings dialog and the tray keeps the one window:
// its id, its place, its missing task-bar entry; always on top switched off
// in the dialog is off on the first return.
TEST(WindowFrame, OneWindowThroughTheSettingsDialogAndTheTray) {
  RUX_E2E_REQUIRE_DESKTOP();
  // At (100, 80), always on top, idle timer off with 0 seconds.
  ProgramDir dir(crlfLines({"1500", "1200", "", "0", "0", "0", "0", "0", "1", "0", "0"}));
  ASSERT_TRUE(dir.ok());
  Process rux(dir.exe(), {}, artefactDir() / "rux.log");
  const auto win = waitForWindow(rux.pid(), "Rux");
  ASSERT_TRUE(win);
  const auto start = waitForFramePosition(*win, 100, 80);
  ASSERT_TRUE(start);
  ASSERT_EQ(start->frame.x, 100) << *start;
  ASSERT_TRUE(waitUntil([&] { return has(xprop(*win, "_NET_WM_STATE"), "_NET_WM_STATE_ABOVE"); }, 5s));

  auto icon = toTray(rux, *win);
  ASSERT_TRUE(icon) << "the tray button did not take the window to the tray";
  const auto dialog = openSettings(rux, *icon);
  ASSERT_TRUE(dialog) << "no settings dialog";
  // 自動的にタスクトレイへ on, 常に前面に表示 off, OK.
  ASSERT_TRUE(click(*dialog, 30, 78));
  ASSERT_TRUE(click(*dialog, 30, 118));
  ASSERT_TRUE(click(*dialog, 200, 118));
  ASSERT_TRUE(waitUntil([&] { return findWindows(rux.pid(), "Rux 設定").empty(); }, 5s)) << "OK did not close it";

  for (int trip = 1; trip <= 2; ++trip) {
    SCOPED_TRACE("return " + std::to_string(trip));
    if (trip > 1) {
      icon = toTray(rux, *win);
      ASSERT_TRUE(icon);
    }
    const auto back = backFromTray(rux, *icon);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *win) << "a new X window came back";
    const auto place = waitForFramePosition(*back, 100, 80);
    screenshot(artefactDir() / ("back-" + std::to_string(trip) + ".png"));
    ASSERT_TRUE(place);
    EXPECT_EQ(place->frame, start->frame) << *place;
    // Give the window manager time to act on what it was sent last.
    std::this_thread::sleep_for(300ms);
    const std::string state = xprop(*back, "_NET_WM_STATE");
    EXPECT_TRUE(has(state, "_NET_WM_STATE_SKIP_TASKBAR")) << state;
    EXPECT_FALSE(has(state, "_NET_WM_STATE_ABOVE")) << state;
  }

  ASSERT_TRUE(requestClose(*win));
  EXPECT_EQ(rux.waitExit(20s), kExitedZero);
  const auto lines = savedLines(dir);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "1500");
  EXPECT_EQ(lines[1], "1200");
  EXPECT_EQ(lines[8], "0") << "always on top";
  EXPECT_EQ(lines[9], "1") << "idle timer";
}

}  // namespace
