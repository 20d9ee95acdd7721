// A desktop without a tray host (a bare X server: no window manager, no
// tray, as GNOME without its extension is for tray icons): auto play, the
// idle timer and the tray button keep the window mapped, since a hidden
// window without an icon could not be reached, and a right press on the
// title line opens the tray menu, so that both settings dialogs open; the
// keyboard alone plays, pauses and stops and opens every menu of the window.
#include "e2e/e2e.h"
#include "support/smf.h"

#include <algorithm>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace rux::e2e;

std::optional<WindowInfo> mainWindow(pid_t pid) {
  for (const auto& w : listWindows(pid))
    if (w.caption == "Rux" && w.viewable && !w.embedded) return w;  // the tray icon's window is "Rux" too
  return std::nullopt;
}

// The main window once it is mapped, within 10 s.
std::optional<WindowInfo> waitForMainWindow(pid_t pid) {
  std::optional<WindowInfo> win;
  for (int i = 0; i < 200 && !win; ++i) {
    win = mainWindow(pid);
    if (!win) std::this_thread::sleep_for(50ms);
  }
  return win;
}

// The shown top-level window of `pid` with this caption; without a window
// manager nothing is managed, so the finders of e2e.h see no dialog.
std::optional<WindowInfo> shownWindow(pid_t pid, std::string_view caption) {
  for (const auto& w : listWindows(pid))
    if (w.caption == caption && w.viewable && !w.embedded) return w;
  return std::nullopt;
}

// The height of the popup menu `pid` shows, or 0 while none is shown: on a
// display without a window manager every window is unmanaged, so the menu
// is told by the override-redirect flag Qt's popups carry (its window type
// is "normal" there).
int menuHeight(pid_t pid) {
  for (const auto& w : listWindows(pid)) {
    if (!w.viewable || w.embedded) continue;
    std::string info;
    if (runTool({"xwininfo", "-id", std::to_string(w.id)}, &info) != kExitedZero ||
        info.find("Override Redirect State: yes") == std::string::npos)
      continue;
    const auto at = info.find("Height:");
    return at == std::string::npos ? 1 : std::max(1, std::atoi(info.c_str() + at + 7));
  }
  return 0;
}
bool menuShown(pid_t pid) { return menuHeight(pid) > 0; }

TEST(NoTray, ARightPressOnTheTitleLineOpensTheTrayMenuAndBothSettingsDialogs) {
  RUX_E2E_REQUIRE_DESKTOP();
  const char* bare = std::getenv("RUX_NOTRAY_DISPLAY");
  ASSERT_TRUE(bare && *bare) << "scripts/test.sh starts a display without a tray";
  ::setenv("DISPLAY", bare, 1);

  ProgramDir dir(crlfLines({"1500", "1200", "", "0", "0", "0", "0", "0", "0", "0", "0"}));
  ASSERT_TRUE(dir.ok());
  Process rux(dir.exe(), {}, artefactDir() / "rux.log");
  const std::optional<WindowInfo> win = waitForMainWindow(rux.pid());
  ASSERT_TRUE(win) << "no window";

  struct Row {
    const char* caption;
    std::vector<std::string> keys;  // from the menu as it opens
    const char* screenshot;
  };
  const Row rows[] = {{"Rux 設定", {"Down", "Return"}, "settings.png"},
                      {"Rux 音源設定", {"Down", "Down", "Return"}, "sound.png"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.caption);
    // The title line runs along the top of the window's client area.
    ASSERT_FALSE(menuShown(rux.pid()));
    ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(win->id), "100", "8", "click", "3"}),
              kExitedZero);
    ASSERT_TRUE(waitUntil([&] { return menuShown(rux.pid()); }, 10s)) << "no menu on the title line";
    std::this_thread::sleep_for(200ms);  // the menu takes the keyboard once shown
    std::vector<std::string> argv{"xdotool", "key"};
    argv.insert(argv.end(), row.keys.begin(), row.keys.end());
    ASSERT_EQ(runTool(argv), kExitedZero);
    std::optional<WindowInfo> dialog;
    waitUntil([&] { return (dialog = shownWindow(rux.pid(), row.caption)).has_value(); }, 20s);
    screenshot(artefactDir() / row.screenshot);
    ASSERT_TRUE(dialog) << "the dialog did not open";
    EXPECT_TRUE(mainWindow(rux.pid())) << "the main window went away";
    // Closed again with its OK (Enter), so that it covers no title line:
    // without a window manager the keyboard goes where the X server's focus is put.
    ASSERT_EQ(runTool({"xdotool", "windowfocus", "--sync", std::to_string(dialog->id), "key", "Return"}),
              kExitedZero);
    EXPECT_TRUE(waitUntil([&] { return !shownWindow(rux.pid(), row.caption); }, 10s)) << "the dialog stays";
  }

  ASSERT_TRUE(requestClose(win->id));
  EXPECT_EQ(rux.waitExit(20s), kExitedZero);
}

// An organ note of 400 ms every 500 ms for a minute: sound in every half
// second the song plays, also after a resume (which strikes no held note again).
std::string organNotes() {
  // Tempo 480000 us with 480 ticks a quarter makes one tick a millisecond.
  rux::tests::TrackBuilder track;
  track.tempo(0, 480000).event(0, {0xC0, 19});
  for (int i = 0; i < 120; ++i) track.event(i == 0 ? 0 : 100, {0x90, 0x3C, 0x64}).event(400, {0x80, 0x3C, 0x40});
  return rux::tests::smfFile(0, 480, {track.end(0)});
}

TEST(NoTray, TheKeyboardAlonePlaysPausesAndStopsAndOpensEveryMenu) {
  RUX_E2E_REQUIRE_DESKTOP();
  const char* bare = std::getenv("RUX_NOTRAY_DISPLAY");
  ASSERT_TRUE(bare && *bare) << "scripts/test.sh starts a display without a tray";
  ::setenv("DISPLAY", bare, 1);

  const fs::path songs = artefactDir() / "songs";
  fs::create_directories(songs);
  ASSERT_TRUE(writeFile(songs / "organ.mid", organNotes()));
  ProgramDir dir(crlfLines({"1500", "1200", songs.string(), "0", "0", "1", "0", "0", "0", "0", "0"}));
  ASSERT_TRUE(dir.ok());
  Process rux(dir.exe(), {}, artefactDir() / "rux.log");
  std::optional<WindowInfo> win;
  waitUntil([&] { return (win = shownWindow(rux.pid(), "Rux - [1曲] " + songs.string())).has_value(); }, 10s);
  ASSERT_TRUE(win) << "no window";
  ASSERT_TRUE(waitUntil([] { return silenceOnTheSink(); }, 10s)) << "the sink is not silent before the test";
  // Without a window manager nothing gives the window the keyboard: the
  // test does, as a desktop's click or Alt+Tab would. The list has it then.
  const std::string id = std::to_string(win->id);
  auto keys = [&](std::vector<std::string> names) {
    std::vector<std::string> argv{"xdotool", "windowfocus", "--sync", id, "key"};
    argv.insert(argv.end(), names.begin(), names.end());
    return runTool(argv);
  };

  // Each press of Space gives the focus back to the list, so each button is
  // counted from there: the title line, the gauge, stop, pause, play.
  struct Step {
    const char* what;
    std::vector<std::string> keys;
    bool sound;  // heard afterwards
  };
  const Step steps[] = {
      {"play", {"Tab", "Tab", "Tab", "Tab", "Tab", "space"}, true},
      {"pause", {"Tab", "Tab", "Tab", "Tab", "space"}, false},
      {"play again (resume)", {"Tab", "Tab", "Tab", "Tab", "Tab", "space"}, true},
      {"stop", {"Tab", "Tab", "Tab", "space"}, false},
      {"Enter in the list plays", {"Return"}, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_EQ(keys(step.keys), kExitedZero);
    // The first play waits for the sound font: a bound, not a measure.
    if (step.sound) {
      EXPECT_TRUE(waitUntil([] { return soundOnTheSink(); }, 30s)) << "no sound";
    } else {
      EXPECT_TRUE(waitUntil([] { return silenceOnTheSink(); }, 10s)) << "still sounding";
      EXPECT_TRUE(silenceOnTheSink()) << "sounding again";
    }
  }

  // The menu key and Shift+F10 open the menus: the list's in the list, the
  // tray menu (nine items) on the title line, the source menu (three) on
  // the gauge. Escape closes each and leaves the focus where it was.
  struct MenuRow {
    const char* what;
    std::vector<std::string> keys;
    const char* screenshot;
  };
  const MenuRow menus[] = {
      {"list, menu key", {"Menu"}, "list-menu.png"},
      {"list, Shift+F10", {"shift+F10"}, "list-shift-f10.png"},
      {"title line, menu key", {"Tab", "Menu"}, "title-menu.png"},
      {"gauge, Shift+F10", {"Tab", "shift+F10"}, "gauge-menu.png"},
  };
  std::vector<int> heights;
  for (const auto& row : menus) {
    SCOPED_TRACE(row.what);
    ASSERT_FALSE(menuShown(rux.pid()));
    ASSERT_EQ(keys(row.keys), kExitedZero);
    int height = 0;
    EXPECT_TRUE(waitUntil([&] { return (height = menuHeight(rux.pid())) > 0; }, 10s)) << "no menu";
    heights.push_back(height);
    screenshot(artefactDir() / row.screenshot);
    ASSERT_EQ(runTool({"xdotool", "key", "Escape"}), kExitedZero);
    EXPECT_TRUE(waitUntil([&] { return !menuShown(rux.pid()); }, 10s)) << "the menu stays";
  }
  ASSERT_EQ(heights.size(), 4u);
  EXPECT_EQ(heights[0], heights[1]) << "the list's menu both times";
  EXPECT_GT(heights[2], heights[0]) << "the tray menu is longer than the list's";
  EXPECT_LT(heights[3], heights[0]) << "the source menu is shorter than the list's";

  ASSERT_TRUE(requestClose(win->id));
  EXPECT_EQ(rux.waitExit(20s), kExitedZero);
}

TEST(NoTray, AutoPlayTheIdleTimerAndTheTrayButtonKeepTheWindowMapped) {
  RUX_E2E_REQUIRE_DESKTOP();
  const char* bare = std::getenv("RUX_NOTRAY_DISPLAY");
  ASSERT_TRUE(bare && *bare) << "scripts/test.sh starts a display without a tray";
  ::setenv("DISPLAY", bare, 1);

  // Auto play (of an empty folder), idle tray timer on with 1 second.
  ProgramDir dir(crlfLines({"1500", "1200", "", "0", "1", "0", "0", "0", "0", "1", "1"}));
  ASSERT_TRUE(dir.ok());
  Process rux(dir.exe(), {}, artefactDir() / "rux.log");
  const std::optional<WindowInfo> win = waitForMainWindow(rux.pid());
  ASSERT_TRUE(win) << "auto play without a tray left no window";

  // Well past the idle second, the window is still there.
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(mainWindow(rux.pid())) << "the window went away after " << (i + 1) * 100 << " ms";
  }
  // The tray button, at the right end of the command bar, does nothing.
  ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(win->id), "256", "62", "click", "1"}),
            kExitedZero);
  std::this_thread::sleep_for(500ms);
  screenshot(artefactDir() / "still-there.png");
  EXPECT_TRUE(mainWindow(rux.pid()));

  ASSERT_TRUE(requestClose(win->id));
  EXPECT_EQ(rux.waitExit(20s), kExitedZero);
  bool wellFormed = false;
  EXPECT_EQ(splitCrlfLines(dir.iniBytes().value_or(""), &wellFormed).size(), 11u);
}

// A panel that starts after the player (autostart at login): the window
// auto play kept shown goes to the tray once the tray is there; when the
// tray goes away again, the window comes back.
TEST(NoTray, ATrayHostThatAppearsLaterTakesTheIconAndItsEndBringsTheWindowBack) {
  RUX_E2E_REQUIRE_DESKTOP();
  const char* bare = std::getenv("RUX_NOTRAY_DISPLAY");
  ASSERT_TRUE(bare && *bare) << "scripts/test.sh starts a display without a tray";
  ::setenv("DISPLAY", bare, 1);

  ProgramDir dir(crlfLines({"1500", "1200", "", "0", "1", "0", "0", "0", "0", "0", "0"}));
  ASSERT_TRUE(dir.ok());
  Process rux(dir.exe(), {}, artefactDir() / "rux.log");
  const std::optional<WindowInfo> win = waitForMainWindow(rux.pid());
  ASSERT_TRUE(win) << "auto play without a tray left no window";

  // The panel starts: IceWM with its tray, on this display only.
  auto panel = std::make_unique<Process>("/usr/bin/icewm", std::vector<std::string>{}, artefactDir() / "icewm.log");
  bool inTray = false;
  for (int i = 0; i < 300 && !inTray; ++i) {
    inTray = !mainWindow(rux.pid()) && trayIcons(rux.pid()).size() == 1;
    if (!inTray) std::this_thread::sleep_for(50ms);
  }
  screenshot(artefactDir() / "in-tray.png");
  ASSERT_TRUE(inTray) << "window shown " << mainWindow(rux.pid()).has_value() << ", icons "
                      << trayIcons(rux.pid()).size();

  // The panel ends: the window is back, since nothing else could reach it.
  panel->kill();
  panel.reset();
  // The window manager's announcements outlive it on the root window: take
  // them off, so the display is bare again (for the close below and for the
  // next test).
  for (const char* property : {"_NET_SUPPORTED", "_NET_SUPPORTING_WM_CHECK"})
    runTool({"xprop", "-root", "-remove", property});
  std::optional<WindowInfo> back;
  for (int i = 0; i < 300 && !back; ++i) {
    back = mainWindow(rux.pid());
    if (!back) std::this_thread::sleep_for(50ms);
  }
  screenshot(artefactDir() / "back.png");
  ASSERT_TRUE(back) << "the window stayed hidden without a tray";

  ASSERT_TRUE(requestClose(back->id));
  EXPECT_EQ(rux.waitExit(20s), kExitedZero);
}

}  // namespace
