// The main window's place, frame and task-bar entry on the test desktop
// (IceWM; the settings dialog's place on Metacity too): one X window for the program's life, whatever the settings
// dialog and the tray do; always on top as the dialog last left it; fixed
// frames that offer neither resizing nor full screen; the settings dialog
// placed by the real frames; a saved place that would leave part of the
// window off the screen; and every window with the program's icon.
#include "e2e/e2e.h"
#include "support/temp_folder.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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

// The tray button at the right end of the command bar, collapsed or with
// the list shown.
constexpr int kTrayButtonX = (60 + 3600 + 180) / 15;
int trayButtonY(bool listShown) { return ((listShown ? 3720 : 780) + 160) / 15; }

// Sends the window to the tray with its own button and waits for the icon.
std::optional<WindowId> toTray(const Process& rux, WindowId win, bool listShown = false) {
  std::vector<WindowId> icons;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!click(win, kTrayButtonX, trayButtonY(listShown))) return std::nullopt;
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

// The tray menu's first item, 設定. On a busy machine the menu may be slow
// to come: the keys wait for it, and a menu that never came is asked again.
std::optional<WindowId> openSettings(const Process& rux, WindowId icon) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!click(icon, 5, 5, 3)) return std::nullopt;
    if (!waitUntil([&] { return popupShown(rux.pid()); }, 5s)) continue;
    std::this_thread::sleep_for(200ms);
    if (runTool({"xdotool", "key", "Down", "Return"}) != kExitedZero) return std::nullopt;
    if (auto dialog = waitForWindow(rux.pid(), "Rux 設定", 10s)) return dialog;
    runTool({"xdotool", "key", "Escape"});
  }
  return std::nullopt;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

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
  ASSERT_EQ(clickToClose(*dialog, 200, 118), DialogEnd::closed) << "OK did not close it";
  EXPECT_TRUE(findWindows(rux.pid(), "Rux 設定").empty());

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

// A song whose title is its name: enough for the properties dialog.
std::string song() {
  const std::string track("\x00\xFF\x2F\x00", 4);
  return std::string("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60MTrk\x00\x00\x00", 21) + char(track.size()) + track;
}

struct SongFolder {
  rux::tests::TempFolder folder{"rux-e2e-frame"};
  fs::path path = folder.path();
  SongFolder() {
    if (!path.empty()) writeFile(path / "a.mid", song());
  }
};

// The window on the desktop, ready for the check, and its caption.
struct Opened {
  std::optional<WindowId> window;
  std::string caption;
};

struct FixedWindow {
  const char* name;
  // Opens the window of the running program (the main window is open).
  std::function<Opened(const Process&, WindowId main)> open;
};

void PrintTo(const FixedWindow& w, std::ostream* os) { *os << w.name; }

const FixedWindow kFixedWindows[] = {
    {"main", [](const Process&, WindowId main) { return Opened{main, ""}; }},
    {"settings",
     [](const Process& rux, WindowId main) {
       const auto icon = toTray(rux, main, true);
       if (!icon) return Opened{};
       return Opened{openSettings(rux, *icon), "Rux 設定"};
     }},
    {"properties",
     [](const Process& rux, WindowId main) {
       // Select the entry, then the list menu's プロパティ(&R); a menu slow
       // to come on a busy machine is waited for, one that never came asked
       // for again.
       const std::string caption = "a.midのプロパティ";
       click(main, 40, 7);
       for (int attempt = 0; attempt < 3; ++attempt) {
         runTool({"xdotool", "mousemove", "--window", std::to_string(main), "40", "7", "mousedown", "3"});
         std::this_thread::sleep_for(300ms);
         runTool({"xdotool", "mouseup", "3"});
         if (!waitUntil([&] { return popupShown(rux.pid()); }, 5s)) continue;
         std::this_thread::sleep_for(200ms);
         runTool({"xdotool", "key", "r"});
         if (auto dialog = waitForWindow(rux.pid(), caption, 10s)) return Opened{dialog, caption};
         runTool({"xdotool", "key", "Escape"});
       }
       return Opened{std::nullopt, caption};
     }},
};

class FixedFrame : public ::testing::TestWithParam<FixedWindow> {};

// The window manager offers neither resizing nor maximising, and neither
// its full screen (IceWM's Alt+F11) nor another program's resize request
// holds: the window keeps its size and place. The window has the program's icon and, always on top switched on,
// is above the others.
TEST_P(FixedFrame, CannotBeResizedOrMadeFullScreenAndHasTheIcon) {
  RUX_E2E_REQUIRE_DESKTOP();
  SongFolder songs;
  ASSERT_FALSE(songs.path.empty());
  // At (100, 200), the list shown, always on top.
  ProgramDir dir(crlfLines({"1500", "3000", songs.path.string(), "0", "0", "1", "0", "0", "1", "0", "0"}));
  ASSERT_TRUE(dir.ok());
  Process rux(dir.exe(), {}, artefactDir() / "rux.log");
  const auto main = waitForWindow(rux.pid(), "Rux - [1曲] " + songs.path.string());
  ASSERT_TRUE(main);
  ASSERT_TRUE(waitForFramePosition(*main, 100, 200));
  std::this_thread::sleep_for(300ms);
  const Opened opened = GetParam().open(rux, *main);
  ASSERT_TRUE(opened.window) << "the window did not open";
  const WindowId win = *opened.window;
  std::this_thread::sleep_for(300ms);
  const auto before = windowGeometry(win);
  ASSERT_TRUE(before);

  const std::string actions = xprop(win, "_NET_WM_ALLOWED_ACTIONS");
  for (const char* action : {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"})
    EXPECT_FALSE(has(actions, action)) << action << " offered: " << actions;
  const std::string hints = xprop(win, "WM_NORMAL_HINTS");
  const std::string size = std::to_string(before->client.width) + " by " + std::to_string(before->client.height);
  EXPECT_TRUE(has(hints, ("minimum size: " + size).c_str()) && has(hints, ("maximum size: " + size).c_str())) << hints;
  EXPECT_TRUE(has(xprop(win, "_NET_WM_ICON"), "Icon (")) << "no icon";
  // Always on top: each window is put there while it shows.
  EXPECT_TRUE(waitUntil([&] { return has(xprop(win, "_NET_WM_STATE"), "_NET_WM_STATE_ABOVE"); }, 5s))
      << xprop(win, "_NET_WM_STATE");

  ASSERT_EQ(runTool({"xdotool", "windowactivate", "--sync", std::to_string(win)}), kExitedZero);
  ASSERT_EQ(runTool({"xdotool", "key", "alt+F11"}), kExitedZero);
  // Seen full screen for a moment or not, it ends back as it was.
  waitUntil([&] { return has(xprop(win, "_NET_WM_STATE"), "FULLSCREEN"); }, 2s);
  std::optional<WindowGeometry> after;
  const bool back = waitUntil([&] {
    after = windowGeometry(win);
    return after && after->frame == before->frame && !has(xprop(win, "_NET_WM_STATE"), "FULLSCREEN");
  }, 5s);
  screenshot(artefactDir() / "after-full-screen.png");
  EXPECT_TRUE(back) << "before " << *before << ", after " << (after ? *after : WindowGeometry{}) << ", "
                    << xprop(win, "_NET_WM_STATE");

  // Nor does a resize another program asks for, which IceWM grants
  // whatever the size hints say: a configure request (xdotool windowsize)
  // or the manager's move-resize message (a pager, wmctrl -e).
  const std::pair<const char*, std::function<bool()>> resizes[] = {
      {"configure request",
       [&] { return runTool({"xdotool", "windowsize", std::to_string(win), "800", "600"}) == kExitedZero; }},
      {"_NET_MOVERESIZE_WINDOW", [&] { return resizeByManager(win, 800, 600); }},
  };
  for (const auto& [name, resize] : resizes) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(resize());
    // Seen at that size for a moment or not, it ends back as it was.
    waitUntil([&] {
      after = windowGeometry(win);
      return after && after->client.width == 800;
    }, 2s);
    const bool sizeBack = waitUntil([&] {
      after = windowGeometry(win);
      return after && after->frame == before->frame;
    }, 5s);
    screenshot(artefactDir() / "after-resize.png");
    EXPECT_TRUE(sizeBack) << "before " << *before << ", after " << (after ? *after : WindowGeometry{});
  }
  if (!opened.caption.empty()) EXPECT_EQ(findWindows(rux.pid(), opened.caption).size(), 1u);
  EXPECT_TRUE(rux.running());
  if (win == *main) {
    // What the full screen did is not a place of the user's.
    ASSERT_TRUE(requestClose(win));
    EXPECT_EQ(rux.waitExit(20s), kExitedZero);
    const auto lines = savedLines(dir);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "1500");
    EXPECT_EQ(lines[1], "3000");
  }
  rux.kill();
}

INSTANTIATE_TEST_SUITE_P(Windows, FixedFrame, ::testing::ValuesIn(kFixedWindows),
                         [](const auto& info) { return std::string(info.param.name); });

// The desktops the settings dialog's place is tried on: IceWM, and
// Metacity with trayer as the tray host, which leaves the client of a
// window in the tray where its frame was.
struct Desktop {
  const char* name;
  const char* displayVariable;
};

void PrintTo(const Desktop& d, std::ostream* os) { *os << d.name; }

const Desktop kDesktops[] = {{"IceWM", "DISPLAY"}, {"Metacity", "RUX_METACITY_DISPLAY"}};

class DialogPlace : public ::testing::TestWithParam<Desktop> {};

// The settings dialog opens centred on the main window's frame, its bottom
// edge on that frame's bottom edge, both as the window manager drew them.
TEST_P(DialogPlace, TheSettingsDialogsBottomEdgeIsTheMainWindowsBottomEdge) {
  RUX_E2E_REQUIRE_DESKTOP();
  const char* display = std::getenv(GetParam().displayVariable);
  ASSERT_TRUE(display && *display) << "scripts/test.sh sets " << GetParam().displayVariable;
  ScopedEnv onDisplay("DISPLAY", display);
  for (const char* listShown : {"0", "1"}) {
    SCOPED_TRACE(std::string("list shown ") + listShown);
    ProgramDir dir(crlfLines({"3000", "6000", "", "0", "0", listShown, "0", "0", "0", "0", "0"}));
    ASSERT_TRUE(dir.ok());
    Process rux(dir.exe(), {}, artefactDir() / (std::string("rux-") + listShown + ".log"));
    const auto win = waitForWindow(rux.pid(), "Rux");
    ASSERT_TRUE(win);
    const auto main = waitForFramePosition(*win, 200, 400);
    ASSERT_TRUE(main && main->extentsKnown);
    ASSERT_EQ(main->frame.y, 400) << *main;
    const auto icon = toTray(rux, *win, listShown[0] == '1');
    ASSERT_TRUE(icon);
    const auto dialog = openSettings(rux, *icon);
    ASSERT_TRUE(dialog);
    std::optional<WindowGeometry> g;
    const bool placed = waitUntil([&] {
      g = windowGeometry(*dialog);
      return g && g->extentsKnown && g->frame.y + g->frame.height == main->frame.y + main->frame.height;
    }, 5s);
    screenshot(artefactDir() / (std::string("dialog-") + listShown + ".png"));
    ASSERT_TRUE(g);
    EXPECT_TRUE(placed) << "main " << *main << "; dialog " << *g;
    EXPECT_LE(std::abs(2 * (g->frame.x - main->frame.x) - (main->frame.width - g->frame.width)), 1)
        << "not centred: main " << *main << "; dialog " << *g;
    rux.kill();
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, DialogPlace, ::testing::ValuesIn(kDesktops),
                         [](const auto& info) { return std::string(info.param.name); });

// A move the user makes right after the window appears, or right after it
// comes back from the tray, is the place the next quit saves.
TEST(WindowFrame, AMoveRightAfterTheWindowAppearsIsKept) {
  RUX_E2E_REQUIRE_DESKTOP();
  for (bool afterTray : {false, true}) {
    SCOPED_TRACE(afterTray ? "after a return from the tray" : "after the start");
    ProgramDir dir(crlfLines({"1500", "1200", "", "0", "0", "0", "0", "0", "0", "0", "0"}));
    ASSERT_TRUE(dir.ok());
    Process rux(dir.exe(), {}, artefactDir() / (afterTray ? "rux-tray.log" : "rux-start.log"));
    auto win = waitForWindow(rux.pid(), "Rux");
    ASSERT_TRUE(win);
    ASSERT_TRUE(waitForFramePosition(*win, 100, 80));
    if (afterTray) {
      const auto icon = toTray(rux, *win);
      ASSERT_TRUE(icon);
      win = backFromTray(rux, *icon);
      ASSERT_TRUE(win);
      ASSERT_TRUE(waitForFramePosition(*win, 100, 80));
    }
    ASSERT_TRUE(moveByManager(*win, 240, 150));
    const auto moved = waitForFramePosition(*win, 240, 150);
    ASSERT_TRUE(moved);
    ASSERT_EQ(moved->frame.x, 240) << *moved;
    // The list shown and hidden again moves the window 196 px up and back.
    ASSERT_TRUE(click(*win, (60 + 2760 + 180) / 15, (780 + 160) / 15));
    ASSERT_TRUE(waitForFramePosition(*win, 240, 150 - 196));
    ASSERT_TRUE(click(*win, (60 + 2760 + 180) / 15, (3720 + 160) / 15));
    const auto again = waitForFramePosition(*win, 240, 150);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->frame.y, 150) << *again;
    ASSERT_TRUE(requestClose(*win));
    EXPECT_EQ(rux.waitExit(20s), kExitedZero);
    const auto lines = savedLines(dir);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], std::to_string(240 * 15));
    EXPECT_EQ(lines[1], std::to_string(150 * 15));
  }
}

struct SavedPlace {
  const char* name;
  int leftPx, topPx;  // lines 1 and 2 of Rux.ini, in pixels (15 twips each)
  int scale = 1;      // QT_SCALE_FACTOR: screen pixels a pixel of the program
};

void PrintTo(const SavedPlace& p, std::ostream* os) { *os << p.name; }

const SavedPlace kSavedPlaces[] = {
    {"wholly_inside", 700, 500},
    {"right_edge_off", 1200, 300},
    {"under_the_panel", 400, 990},
    {"below_and_right_of_the_screen", 1300, 1100},
    {"above_and_left_of_the_screen", -150, -60},
    {"scaled_twice_command_bar_below_the_screen", 400, 450, 2},
    {"scaled_twice_wholly_inside", 100, 80, 2},
};

class OffScreen : public ::testing::TestWithParam<SavedPlace> {};

// A saved place that shows the whole window is kept; any other is moved
// just enough for the window to lie wholly inside the work area. Rux.ini
// keeps the saved place, as nobody moved the window.
TEST_P(OffScreen, TheWindowShowsWhollyInsideTheWorkAreaAndTheSavedPlaceStays) {
  RUX_E2E_REQUIRE_DESKTOP();
  const SavedPlace& p = GetParam();
  const auto area = workArea();
  ASSERT_TRUE(area) << "no _NET_WORKAREA";
  const std::vector<std::string> lines = {std::to_string(p.leftPx * 15), std::to_string(p.topPx * 15), "", "0", "0",
                                          "0", "0", "0", "0", "0", "0"};
  ProgramDir dir(crlfLines(lines));
  ASSERT_TRUE(dir.ok());
  ScopedEnv scale("QT_SCALE_FACTOR", p.scale == 1 ? nullptr : std::to_string(p.scale).c_str());
  Process rux(dir.exe(), {}, artefactDir() / "rux.log");
  const auto win = waitForWindow(rux.pid(), "Rux");
  ASSERT_TRUE(win);
  const int left = p.leftPx * p.scale, top = p.topPx * p.scale;
  std::optional<WindowGeometry> g;
  // Where it has to be, from the frame the window manager drew.
  int x = 0, y = 0;
  const bool placed = waitUntil([&] {
    g = windowGeometry(*win);
    if (!g || !g->extentsKnown) return false;
    const int w = g->frame.width, h = g->frame.height;
    const bool shown = inside(Rect{left, top, w, h}, *area);
    x = shown ? left : std::max(area->x, std::min(left, area->x + area->width - w));
    y = shown ? top : std::max(area->y, std::min(top, area->y + area->height - h));
    // A scaled window's frame may end a pixel short of the edge it was put on.
    const int slack = p.scale - 1;
    return std::abs(g->frame.x - x) <= slack && std::abs(g->frame.y - y) <= slack;
  }, 5s);
  screenshot(artefactDir() / "window.png");
  ASSERT_TRUE(g);
  EXPECT_TRUE(placed) << "expected the frame at " << x << ", " << y << " in the work area " << *area << ": " << *g;
  ASSERT_TRUE(requestClose(*win));
  EXPECT_EQ(rux.waitExit(20s), kExitedZero);
  const auto saved = savedLines(dir);
  ASSERT_EQ(saved.size(), 11u);
  EXPECT_EQ(saved[0], lines[0]);
  EXPECT_EQ(saved[1], lines[1]);
}

INSTANTIATE_TEST_SUITE_P(Places, OffScreen, ::testing::ValuesIn(kSavedPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

// In a Wayland session with XWayland there (WAYLAND_DISPLAY and DISPLAY
// both set, a compositor answering) the window is still an X11 window: at
// its saved place, on top.
TEST(WindowFrame, AWaylandSessionWithADisplayGetsTheX11Window) {
  RUX_E2E_REQUIRE_DESKTOP();
  if (std::string_view(RUX_FAKE_WAYLAND).empty())
    GTEST_SKIP() << "built without wayland-server (libwayland-dev): no compositor for the session";
  ASSERT_NE(std::getenv("XDG_RUNTIME_DIR"), nullptr) << "the compositor's socket goes under XDG_RUNTIME_DIR";
  const std::string socket = "rux-wl-" + std::to_string(::getpid());
  const fs::path compositorLog = artefactDir() / "fake_wayland.log";
  Process compositor(RUX_FAKE_WAYLAND, {socket}, compositorLog);
  ASSERT_TRUE(waitUntil([&] { return has(readFile(compositorLog).value_or(""), "ready"); }, 10s))
      << "the compositor did not start";
  ScopedEnv wayland("WAYLAND_DISPLAY", socket.c_str());
  ScopedEnv session("XDG_SESSION_TYPE", "wayland");
  ScopedEnv platform("QT_QPA_PLATFORM", nullptr);
  // At (100, 80), always on top.
  ProgramDir dir(crlfLines({"1500", "1200", "", "0", "0", "0", "0", "0", "1", "0", "0"}));
  ASSERT_TRUE(dir.ok());
  Process rux(dir.exe(), {}, artefactDir() / "rux.log");
  const auto win = waitForWindow(rux.pid(), "Rux");
  ASSERT_TRUE(win) << "no X11 window; program " << (rux.running() ? "running" : "ended") << ", see "
                   << artefactDir() / "rux.log";
  const auto g = waitForFramePosition(*win, 100, 80);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->frame.x, 100) << *g;
  EXPECT_EQ(g->frame.y, 80) << *g;
  EXPECT_TRUE(waitUntil([&] { return has(xprop(*win, "_NET_WM_STATE"), "_NET_WM_STATE_ABOVE"); }, 5s))
      << xprop(*win, "_NET_WM_STATE");
  ASSERT_TRUE(requestClose(*win));
  EXPECT_EQ(rux.waitExit(20s), kExitedZero);
}

}  // namespace
