// The tray icon with a StatusNotifierItem host (KDE's panel, GNOME with its
// tray extension): on a private session bus with a watcher of our own that
// says a host is there, the real program puts its icon on D-Bus instead of
// into IceWM's XEmbed tray; the watcher's ContextMenu call opens the tray
// menu and its Activate call brings the window back.
#include "e2e/e2e.h"
#include "support/temp_folder.h"

#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace rux::e2e;

// The line of the log that starts with `prefix`, without it.
std::optional<std::string> logLine(const fs::path& log, const std::string& prefix) {
  const std::string text = readFile(log).value_or("");
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    at = end + 1;
  }
  return std::nullopt;
}

// Viewable windows of the program that no window manager took and no tray
// embedded: its popup menus.
int popups(pid_t pid) {
  int n = 0;
  for (const auto& w : listWindows(pid)) n += w.viewable && !w.managed && !w.embedded;
  return n;
}

struct Bus {
  rux::tests::TempFolder folder{"rux-sni", "/tmp"};
  fs::path dir = folder.path();
  std::unique_ptr<Process> daemon;
};

TEST(SniTray, TheIconGoesToTheStatusNotifierHostAndAnswersActivateAndContextMenu) {
  RUX_E2E_REQUIRE_DESKTOP();
  Bus bus;
  const std::string address = "unix:path=" + (bus.dir / "bus").string();
  bus.daemon = std::make_unique<Process>("/usr/bin/dbus-daemon",
                                         std::vector<std::string>{"--session", "--nofork", "--address=" + address},
                                         artefactDir() / "dbus-daemon.log");
  ASSERT_TRUE(waitUntil([&] { return fs::exists(bus.dir / "bus"); }, 10s));
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  const fs::path watcherLog = artefactDir() / "watcher.log";
  fs::remove(watcherLog);  // logs are appended to: no line of an earlier run
  Process watcher(RUX_SNI_WATCHER, {}, watcherLog);
  ASSERT_TRUE(waitUntil([&] { return logLine(watcherLog, "ready").has_value(); }, 10s));

  // Auto play of an empty folder: the program starts in the tray.
  ProgramDir dir(crlfLines({"1500", "1200", "", "0", "1", "0", "0", "0", "0", "0", "0"}));
  ASSERT_TRUE(dir.ok());
  Process rux(dir.exe(), {}, artefactDir() / "rux.log");
  std::optional<std::string> item;
  ASSERT_TRUE(waitUntil([&] { return (item = logLine(watcherLog, "item ")).has_value(); }, 20s))
      << "no item registered with the watcher";
  EXPECT_TRUE(trayIcons(rux.pid()).empty()) << "the icon went to the XEmbed tray too";
  EXPECT_TRUE(findWindows(rux.pid(), "Rux").empty());

  // The host's right click: the tray menu pops up, the window stays hidden.
  ASSERT_EQ(runTool({RUX_SNI_WATCHER, "call", *item, "ContextMenu"}), kExitedZero);
  const bool menu = waitUntil([&] { return popups(rux.pid()) == 1; }, 10s);
  screenshot(artefactDir() / "menu.png");
  ASSERT_TRUE(menu) << "no tray menu: " << popups(rux.pid());
  EXPECT_TRUE(findWindows(rux.pid(), "Rux").empty());
  ASSERT_EQ(runTool({"xdotool", "key", "Escape"}), kExitedZero);
  ASSERT_TRUE(waitUntil([&] { return popups(rux.pid()) == 0; }, 10s));

  // The host's left click: the window comes back.
  ASSERT_EQ(runTool({RUX_SNI_WATCHER, "call", *item, "Activate"}), kExitedZero);
  const auto win = waitForWindow(rux.pid(), "Rux");
  ASSERT_TRUE(win) << "Activate did not bring the window back";
  EXPECT_TRUE(waitForFramePosition(*win, 100, 80));

  ASSERT_TRUE(requestClose(*win));
  EXPECT_EQ(rux.waitExit(20s), kExitedZero);
}

}  // namespace
