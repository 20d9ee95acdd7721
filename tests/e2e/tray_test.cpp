// The tray and the window modes of the real program on the test desktop
// (IceWM's XEmbed tray): the idle timer sends the window to the tray, the
// icon shows, a left press on it brings the window back where it was, and
// always on top is the window manager's _NET_WM_STATE_ABOVE.
#include "e2e/e2e.h"

#include <string>
#include <thread>

namespace {

using namespace rux::e2e;

// The window's _NET_WM_STATE as xprop prints it.
std::string netWmState(WindowId id) {
  std::string out;
  runTool({"xprop", "-id", std::to_string(id), "_NET_WM_STATE"}, &out);
  return out;
}

bool above(WindowId id) { return netWmState(id).find("_NET_WM_STATE_ABOVE") != std::string::npos; }

bool viewable(pid_t pid, WindowId id) {
  for (const auto& w : listWindows(pid))
    if (w.id == id) return w.viewable;
  return false;
}

TEST(Tray, IdleSecondsSendTheWindowToTheTrayAndALeftPressBringsItBackOnTop) {
  RUX_E2E_REQUIRE_DESKTOP();
  // Always on top, idle tray timer on with 3 seconds.
  ProgramDir dir(crlfLines({"1500", "1200", "", "0", "0", "0", "0", "0", "1", "1", "3"}));
  ASSERT_TRUE(dir.ok());
  Process rux(dir.exe(), {}, artefactDir() / "rux.log");
  const auto win = waitForWindow(rux.pid(), "Rux");
  ASSERT_TRUE(win);
  const auto start = waitForFramePosition(*win, 100, 80);
  ASSERT_TRUE(start);
  EXPECT_TRUE(waitUntil([&] { return above(*win); }, 5s)) << netWmState(*win);
  EXPECT_TRUE(trayIcons(rux.pid()).empty());

  // Nothing moves the mouse over the window: after the idle seconds it
  // leaves for the tray, and the icon is embedded there.
  std::vector<WindowId> icons;
  const bool inTray = waitUntil([&] {
    icons = trayIcons(rux.pid());
    return !viewable(rux.pid(), *win) && icons.size() == 1;
  }, 20s);
  screenshot(artefactDir() / "in-tray.png");
  if (!inTray) {
    std::string focus, pointer;
    runTool({"xdotool", "getwindowfocus", "getwindowname"}, &focus);
    runTool({"xdotool", "getmouselocation"}, &pointer);
    std::printf("focus: %s pointer: %s state: %s\n", focus.c_str(), pointer.c_str(), netWmState(*win).c_str());
    std::string input;
    runTool({"/usr/bin/python3", RUX_SOURCE_DIR "/tests/e2e/x_input_state.py"}, &input);
    std::printf("%s\n", input.c_str());
    std::string stack;
    runTool({"gdb", "-p", std::to_string(rux.pid()), "-batch", "-ex", "thread 1", "-ex", "frame function main", "-ex",
             "print state", "-ex", "print form.left_", "-ex", "print form.top_", "-ex", "print form.idle_.lngLastLeft",
             "-ex", "print form.idle_.lngLastTop", "-ex", "print form.trayWanted_"},
            &stack, 60s);
    std::printf("%s\n", stack.c_str());
  }
  ASSERT_TRUE(inTray) << "window viewable " << viewable(rux.pid(), *win) << ", icons " << icons.size();

  // A left press on the icon: the window comes back at its place, topmost,
  // and the icon goes.
  ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(icons[0]), "5", "5", "click", "1"}),
            kExitedZero);
  const auto back = waitForWindow(rux.pid(), "Rux");
  ASSERT_TRUE(back);
  const auto place = waitForFramePosition(*back, start->frame.x, start->frame.y);
  screenshot(artefactDir() / "back.png");
  ASSERT_TRUE(place);
  EXPECT_EQ(place->frame.x, start->frame.x) << *place;
  EXPECT_EQ(place->frame.y, start->frame.y) << *place;
  EXPECT_TRUE(waitUntil([&] { return trayIcons(rux.pid()).empty(); }, 5s));
  EXPECT_TRUE(waitUntil([&] { return above(*back); }, 5s)) << netWmState(*back);
  // The focus is in the playlist: keys reach it (a sanitized build once
  // stopped at the first key there) and the program goes on.
  ASSERT_EQ(runTool({"xdotool", "key", "Down", "Up"}), kExitedZero);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(rux.running());

  ASSERT_TRUE(requestClose(*back));
  EXPECT_EQ(rux.waitExit(20s), kExitedZero);
  bool wellFormed = false;
  const auto lines = splitCrlfLines(dir.iniBytes().value_or(""), &wellFormed);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "1500");
  EXPECT_EQ(lines[1], "1200");
}

TEST(Tray, NotOnTopTheWindowIsAnOrdinaryWindow) {
  RUX_E2E_REQUIRE_DESKTOP();
  ProgramDir dir(crlfLines({"1500", "1200", "", "0", "0", "0", "0", "0", "0", "0", "0"}));
  ASSERT_TRUE(dir.ok());
  Process rux(dir.exe(), {}, artefactDir() / "rux.log");
  const auto win = waitForWindow(rux.pid(), "Rux");
  ASSERT_TRUE(win);
  ASSERT_TRUE(waitForFramePosition(*win, 100, 80));
  EXPECT_FALSE(above(*win)) << netWmState(*win);
  ASSERT_TRUE(requestClose(*win));
  EXPECT_EQ(rux.waitExit(20s), kExitedZero);
}

}  // namespace

namespace {

// The settings dialog from the tray menu of the real program: it opens
// beside the hidden window, ignores the window manager's close request,
// and its OK stores the settings that the next quit writes.
TEST(Tray, TheTrayMenusSettingsOpenTheDialogThatOnlyOkCloses) {
  RUX_E2E_REQUIRE_DESKTOP();
  // Auto play of an empty folder: in the tray from the start; tooltips
  // hidden, so the dialog's tooltip box starts unchecked.
  ProgramDir dir(crlfLines({"1500", "1200", "", "0", "1", "0", "0", "1", "0", "0", "0"}));
  ASSERT_TRUE(dir.ok());
  Process rux(dir.exe(), {}, artefactDir() / "rux.log");
  std::vector<WindowId> icons;
  ASSERT_TRUE(waitUntil([&] { return (icons = trayIcons(rux.pid())).size() == 1; }, 20s));

  // Right press on the icon, then the menu's first item, 設定.
  ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(icons[0]), "5", "5", "click", "3"}),
            kExitedZero);
  ASSERT_TRUE(waitUntil([&] { return popupShown(rux.pid()); }, 10s)) << "no tray menu";
  std::this_thread::sleep_for(200ms);  // the menu takes the keyboard once shown
  ASSERT_EQ(runTool({"xdotool", "key", "Down", "Return"}), kExitedZero);
  const auto dialog = waitForWindow(rux.pid(), "Rux 設定");
  screenshot(artefactDir() / "dialog.png");
  ASSERT_TRUE(dialog) << "no settings dialog";
  EXPECT_TRUE(findWindows(rux.pid(), "Rux").empty()) << "the main window stays in the tray";

  ASSERT_TRUE(requestClose(*dialog));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(findWindows(rux.pid(), "Rux 設定").size(), 1u) << "a close request closed the dialog";

  // The tooltip box (360, 1380 twips), then OK (2340, 1620; 1335 x 320).
  ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(*dialog), "30", "98", "click", "1"}),
            kExitedZero);
  ASSERT_EQ(clickToClose(*dialog, 200, 118), DialogEnd::closed) << "OK did not close it";
  EXPECT_TRUE(findWindows(rux.pid(), "Rux 設定").empty());

  // Back from the tray and quit: the file holds the dialog's choice.
  icons = trayIcons(rux.pid());
  ASSERT_EQ(icons.size(), 1u);
  ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(icons[0]), "5", "5", "click", "1"}),
            kExitedZero);
  const auto win = waitForWindow(rux.pid(), "Rux");
  ASSERT_TRUE(win);
  ASSERT_TRUE(requestClose(*win));
  EXPECT_EQ(rux.waitExit(20s), kExitedZero);
  bool wellFormed = false;
  const auto lines = splitCrlfLines(dir.iniBytes().value_or(""), &wellFormed);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[7], "0") << "tooltips shown again";
}

}  // namespace

#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <memory>

namespace {

using namespace rux::e2e;

// A display of the test's own with IceWM and its tray, so that killing
// IceWM over and over disturbs no other test on the shared desktop.
class OwnDesktop {
 public:
  bool start() {
    char templ[] = "/tmp/rux-flap-XXXXXX";
    if (!::mkdtemp(templ)) return false;
    dir_ = templ;
    const fs::path number = dir_ / "display";
    xvfb_ = std::make_unique<Process>(
        "/bin/sh",
        std::vector<std::string>{"-c", "exec Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>'" +
                                           number.string() + "'"},
        artefactDir() / "xvfb.log");
    if (!waitUntil([&] { return readFile(number).value_or("").find('\n') != std::string::npos; }, 20s)) return false;
    display_ = ":" + std::to_string(std::atoi(readFile(number)->c_str()));
    ::setenv("DISPLAY", display_.c_str(), 1);
    return startWm();
  }
  ~OwnDesktop() {
    wm_.reset();
    xvfb_.reset();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  // IceWM, once its tray owns the tray selection.
  bool startWm() {
    wm_ = std::make_unique<Process>("/usr/bin/icewm", std::vector<std::string>{}, artefactDir() / "icewm.log");
    return waitUntil([&] { return trayOwner() != 0; }, 20s);
  }
  // Killed outright, or asked to end.
  void killWm(bool hard) {
    if (!wm_) return;
    if (hard) {
      ::kill(wm_->pid(), SIGKILL);
      wm_->waitExit(10s);
    } else {
      wm_->kill(2s);
    }
    wm_.reset();
  }
  unsigned long trayOwner() const {
    Display* d = XOpenDisplay(display_.c_str());
    if (!d) return 0;
    const Window owner = XGetSelectionOwner(d, XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False));
    XCloseDisplay(d);
    return owner;
  }

 private:
  fs::path dir_;
  std::string display_;
  std::unique_ptr<Process> xvfb_, wm_;
};

// The main window is 276 pixels wide; the tray icon's window, also "Rux",
// is the size of an icon, and a window manager may take it in as a window
// of its own when its tray goes away.
constexpr int kMainWindowWidth = 276;

bool mainWindowSized(WindowId id) {
  const auto g = windowGeometry(id);
  return g && g->client.width == kMainWindowWidth;
}

std::optional<WindowInfo> mappedMainWindow(pid_t pid) {
  for (const auto& w : listWindows(pid))
    if (w.caption == "Rux" && w.viewable && w.managed && mainWindowSized(w.id)) return w;
  return std::nullopt;
}

// Managed, viewable windows of the program that are not its main window: a
// tray icon left on the desktop as a window.
int strayWindows(pid_t pid) {
  int n = 0;
  for (const auto& w : listWindows(pid)) n += w.viewable && w.managed && !mainWindowSized(w.id);
  return n;
}

bool skipsTaskbar(WindowId id) { return netWmState(id).find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos; }

// The tray host (IceWM) killed and started again, quickly or slowly, with
// the window in the tray or on the desktop: after every restart the window
// is mapped or its icon is embedded, never hidden behind no icon, and a
// mapped window still keeps out of the task bar.
TEST(Tray, TheWindowIsNeverLostWhileTheTrayHostRestarts) {
  RUX_E2E_REQUIRE_DESKTOP();
  OwnDesktop desktop;
  ASSERT_TRUE(desktop.start()) << "no display of its own with a tray";
  // Auto play of an empty folder: in the tray from the start.
  ProgramDir dir(crlfLines({"1500", "1200", "", "0", "1", "0", "0", "0", "0", "0", "0"}));
  ASSERT_TRUE(dir.ok());
  Process rux(dir.exe(), {}, artefactDir() / "rux.log");
  ASSERT_TRUE(waitUntil([&] { return trayIcons(rux.pid()).size() == 1; }, 20s)) << "no icon at the start";
  EXPECT_EQ(strayWindows(rux.pid()), 0);

  const Millis gaps[] = {0ms, 100ms, 300ms, 700ms, 1500ms};
  constexpr int kCycles = 15;
  int lost = 0, taskbar = 0, stray = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const bool shownDuringRestart = cycle % 3 == 2;
    const bool hard = cycle % 2 == 1;
    const Millis gap = gaps[cycle % 5];
    // Into the state the cycle starts from: shown, or in the tray.
    if (shownDuringRestart) {
      if (!mappedMainWindow(rux.pid())) {
        const auto icons = trayIcons(rux.pid());
        ASSERT_EQ(icons.size(), 1u);
        ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(icons[0]), "5", "5", "click", "1"}),
                  kExitedZero);
      }
      ASSERT_TRUE(waitUntil([&] { return mappedMainWindow(rux.pid()).has_value(); }, 10s));
    } else if (const auto win = mappedMainWindow(rux.pid())) {
      // The tray button, at the right end of the command bar.
      ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(win->id), "256", "62", "click", "1"}),
                kExitedZero);
      ASSERT_TRUE(waitUntil([&] { return !mappedMainWindow(rux.pid()) && trayIcons(rux.pid()).size() == 1; }, 10s))
          << "the tray button left no icon";
    }

    desktop.killWm(hard);
    std::this_thread::sleep_for(gap);
    ASSERT_TRUE(desktop.startWm()) << "IceWM did not come back";

    std::optional<WindowInfo> win;
    const bool reachable = waitUntil([&] {
      win = mappedMainWindow(rux.pid());
      return win || trayIcons(rux.pid()).size() == 1;
    }, 10s);
    std::printf("cycle %2d: %s kill, %4lld ms gap, window %s: %s\n", cycle, hard ? "hard" : "soft",
                static_cast<long long>(gap.count()), shownDuringRestart ? "shown " : "in tray",
                !reachable ? "LOST" : win ? "window mapped" : "icon embedded");
    if (!reachable) {
      ++lost;
      screenshot(artefactDir() / ("lost-" + std::to_string(cycle) + ".png"));
      continue;
    }
    if (const int n = strayWindows(rux.pid())) {
      ++stray;
      std::printf("          %d stray window(s)\n", n);
    }
    if (win && !waitUntil([&] { return skipsTaskbar(win->id); }, 5s)) {
      ++taskbar;
      std::printf("          task-bar button: %s\n", netWmState(win->id).c_str());
    }
  }
  std::printf("lost %d of %d cycles, task-bar button after %d, stray windows after %d\n", lost, kCycles, taskbar,
              stray);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(taskbar, 0);
  EXPECT_EQ(stray, 0);
  ASSERT_TRUE(rux.running());
}

}  // namespace
