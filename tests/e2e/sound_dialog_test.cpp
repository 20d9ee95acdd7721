// The sound settings dialog of the real program on the test desktop: the
// tray menu's second item opens it, a close request and Escape cancel it, its OK
// writes Sound.ini beside the program and leaves Rux.ini its eleven lines,
// and the next start takes the file.
#include "e2e/e2e.h"

#include <optional>
#include <string>
#include <thread>

namespace {

using namespace rux::e2e;

TEST(SoundDialog, TheTrayMenusSoundItemOpensTheDialogAndOkWritesSoundIni) {
  RUX_E2E_REQUIRE_DESKTOP();
  // Auto play of an empty folder: in the tray from the start.
  ProgramDir dir(crlfLines({"1500", "1200", "", "0", "1", "0", "0", "0", "0", "0", "0"}));
  ASSERT_TRUE(dir.ok());
  const fs::path soundIni = dir.dir() / "Sound.ini";
  {
    Process rux(dir.exe(), {}, artefactDir() / "rux.log");
    std::vector<WindowId> icons;
    ASSERT_TRUE(waitUntil([&] { return (icons = trayIcons(rux.pid())).size() == 1; }, 20s));

    // Right press on the icon, then the menu's second item, 音源設定.
    const auto openDialog = [&](const char* shot) -> std::optional<WindowId> {
      icons = trayIcons(rux.pid());
      if (icons.size() != 1) return std::nullopt;
      if (runTool({"xdotool", "mousemove", "--window", std::to_string(icons[0]), "5", "5", "click", "3"}) != kExitedZero ||
          !waitUntil([&] { return popupShown(rux.pid()); }, 10s))
        return std::nullopt;
      std::this_thread::sleep_for(200ms);  // the menu takes the keyboard once shown
      if (runTool({"xdotool", "key", "Down", "Down", "Return"}) != kExitedZero) return std::nullopt;
      const auto dialog = waitForWindow(rux.pid(), "Rux 音源設定");
      screenshot(artefactDir() / shot);
      return dialog;
    };
    auto dialog = openDialog("sound-dialog.png");
    ASSERT_TRUE(dialog) << "no sound dialog";
    EXPECT_TRUE(findWindows(rux.pid(), "Rux 設定").empty()) << "not the settings dialog";

    // The close box and Escape are キャンセル's: the dialog goes, nothing is written.
    ASSERT_TRUE(requestClose(*dialog));
    EXPECT_TRUE(waitUntil([&] { return findWindows(rux.pid(), "Rux 音源設定").empty(); }, 10s))
        << "a close request left the dialog open";
    dialog = openDialog("sound-dialog-again.png");
    ASSERT_TRUE(dialog) << "no sound dialog the second time";
    EXPECT_EQ(pressEscape(*dialog), DialogEnd::closed);
    EXPECT_FALSE(readFile(soundIni)) << "nothing written before OK";
    dialog = openDialog("sound-dialog-third.png");
    ASSERT_TRUE(dialog) << "no sound dialog the third time";
    std::this_thread::sleep_for(500ms);  // its first paint, before the click

    // The reverb box (240, 2100 twips), then OK (2520, 5040; 1260 x 330).
    ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(*dialog), "22", "148", "click", "1"}),
              kExitedZero);
    ASSERT_EQ(clickToClose(*dialog, 210, 347), DialogEnd::closed) << "OK did not close it";
    EXPECT_TRUE(findWindows(rux.pid(), "Rux 音源設定").empty());
    const auto written = readFile(soundIni);
    ASSERT_TRUE(written) << "Sound.ini beside the program";
    EXPECT_NE(written->find("reverb=off\n"), std::string::npos) << *written;

    icons = trayIcons(rux.pid());
    ASSERT_EQ(icons.size(), 1u);
    ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(icons[0]), "5", "5", "click", "1"}),
              kExitedZero);
    const auto win = waitForWindow(rux.pid(), "Rux");
    ASSERT_TRUE(win);
    ASSERT_TRUE(requestClose(*win));
    EXPECT_EQ(rux.waitExit(20s), kExitedZero);
  }
  bool wellFormed = false;
  EXPECT_EQ(splitCrlfLines(dir.iniBytes().value_or(""), &wellFormed).size(), 11u) << "Rux.ini keeps its eleven lines";

  // The next start reads the file and plays on: the tray icon comes, the quit is clean.
  Process again(dir.exe(), {}, artefactDir() / "rux-again.log");
  std::vector<WindowId> icons;
  ASSERT_TRUE(waitUntil([&] { return (icons = trayIcons(again.pid())).size() == 1; }, 20s));
  ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(icons[0]), "5", "5", "click", "1"}), kExitedZero);
  const auto win = waitForWindow(again.pid(), "Rux");
  ASSERT_TRUE(win);
  ASSERT_TRUE(requestClose(*win));
  EXPECT_EQ(again.waitExit(20s), kExitedZero);
}

}  // namespace
