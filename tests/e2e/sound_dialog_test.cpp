// The sound settings dialog of the real program on the test desktop: the
// tray menu's second item opens it, a close request and Escape cancel it, its OK
// writes Sound.ini beside the program and leaves Rux.ini its eleven lines,
// and the next start takes the file.
#include "e2e/e2e.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <cstdlib>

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

// A font with a long name, and the failure line of another file that is no
// sound font, at the desktop's scale 1 and 2: both stay inside the dialog,
// up to the buttons' right edge, on the screenshot.
class SoundDialogTexts : public ::testing::TestWithParam<int> {};

// Pixels in `area` (the dialog's own pixels) that are text, not background:
// dark or red ink.
int inkIn(const QImage& shot, const QRect& area) {
  int ink = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      ink += std::min({c.red(), c.green(), c.blue()}) < 128;
    }
  return ink;
}

TEST_P(SoundDialogTexts, ALongFontNameAndTheFailureLineStayInsideTheDialog) {
  RUX_E2E_REQUIRE_DESKTOP();
  const int scale = GetParam();
  const fs::path fonts = artefactDir() / "fonts";
  fs::create_directories(fonts);
  const std::string longName = "Yamaha XG Concert Grand Piano and Strings Ensemble 2024 edition.sf2";
  std::error_code ec;
  fs::remove(fonts / longName, ec);
  fs::create_symlink("/usr/share/sounds/sf2/TimGM6mb.sf2", fonts / longName);
  ASSERT_TRUE(writeFile(fonts / "not-a-font.sf2", "these are no sound font's bytes\n"));
  ProgramDir dir(crlfLines({"1500", "1200", "", "0", "1", "0", "0", "0", "0", "0", "0"}));
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(writeFile(dir.dir() / "Sound.ini", "soundfont=" + (fonts / longName).string() + "\n"));

  if (scale != 1) ::setenv("QT_SCALE_FACTOR", std::to_string(scale).c_str(), 1);
  Process rux(dir.exe(), {}, artefactDir() / "rux.log");
  ::unsetenv("QT_SCALE_FACTOR");
  std::vector<WindowId> icons;
  ASSERT_TRUE(waitUntil([&] { return (icons = trayIcons(rux.pid())).size() == 1; }, 20s));
  ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(icons[0]), "5", "5", "click", "3"}), kExitedZero);
  ASSERT_TRUE(waitUntil([&] { return popupShown(rux.pid()); }, 10s)) << "no tray menu";
  std::this_thread::sleep_for(200ms);  // the menu takes the keyboard once shown
  ASSERT_EQ(runTool({"xdotool", "key", "Down", "Down", "Return"}), kExitedZero);
  const auto dialog = waitForWindow(rux.pid(), "Rux 音源設定");
  ASSERT_TRUE(dialog) << "no sound dialog";
  std::this_thread::sleep_for(500ms);  // its first paint
  // The strip right of the buttons' right edge (5160 twips), over the rows of
  // the font's name (1440) and the failure line (1710), holds no text; the
  // texts themselves are left of it.
  const QRect margin(344 * scale, 94 * scale, 16 * scale, 40 * scale);
  const QRect texts(32 * scale, 94 * scale, 300 * scale, 40 * scale);
  const fs::path named = artefactDir() / ("long-name-x" + std::to_string(scale) + ".png");
  ASSERT_TRUE(screenshot(named, *dialog));
  QImage shot = QImage(QString::fromStdString(named.string())).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shot.size(), QSize(360 * scale, 364 * scale));
  EXPECT_EQ(inkIn(shot, margin), 0) << "the font's name runs past the dialog's edge; see " << named;
  EXPECT_GT(inkIn(shot, texts), 50) << "no font name; see " << named;

  const auto click = [&](int x, int y) {  // in the dialog's pixels at scale 1
    return runTool({"xdotool", "mousemove", "--window", std::to_string(*dialog), std::to_string(x * scale),
                    std::to_string(y * scale), "click", "1"});
  };

  // 参照 (3960, 1050; 1200 x 330 twips): the chooser, in the font's folder.
  ASSERT_EQ(click(304, 81), kExitedZero);
  const auto chooser = waitForWindow(rux.pid(), "音源ファイルを選択");
  ASSERT_TRUE(chooser) << "no font chooser";
  std::this_thread::sleep_for(500ms);  // its first paint; the name field has the keyboard
  ASSERT_EQ(runTool({"xdotool", "type", "--delay", "20", "not-a-font.sf2"}), kExitedZero);
  // The first Return may only take the completer's choice.
  for (int press = 0; press < 3 && windowShown(*chooser); ++press) {
    ASSERT_EQ(runTool({"xdotool", "key", "Return"}), kExitedZero);
    waitUntil([&] { return !windowShown(*chooser); }, 3s);
  }
  ASSERT_FALSE(windowShown(*chooser)) << "the chooser stayed open";

  // OK (2520, 5040; 1260 x 330): the file is refused and the dialog says why,
  // in red. A click that comes while the chooser's close still settles is
  // given again.
  const fs::path png = artefactDir() / ("sound-dialog-x" + std::to_string(scale) + ".png");
  const QRect statusRow(32 * scale, 114 * scale, 200 * scale, 16 * scale);  // lblStatus at (480, 1710)
  const auto failureShown = [&] {
    if (!screenshot(png, *dialog)) return false;
    shot = QImage(QString::fromStdString(png.string())).convertToFormat(QImage::Format_RGB32);
    int red = 0;
    for (int y = statusRow.top(); y <= statusRow.bottom() && !shot.isNull(); ++y)
      for (int x = statusRow.left(); x <= statusRow.right(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        red += c.red() > 150 && c.green() < 80 && c.blue() < 80;
      }
    return red > 10;
  };
  bool refused = false;
  for (int attempt = 1; attempt <= 2 && !refused; ++attempt) {
    ASSERT_EQ(click(210, 347), kExitedZero);
    refused = waitUntil(failureShown, attempt == 1 ? 5s : 15s);
  }
  ASSERT_TRUE(refused) << "no failure line; see " << png;
  EXPECT_EQ(inkIn(shot, margin), 0) << "the failure line runs past the dialog's edge; see " << png;
  EXPECT_GT(inkIn(shot, texts), 50);
}

INSTANTIATE_TEST_SUITE_P(Scales, SoundDialogTexts, ::testing::Values(1, 2),
                         [](const auto& info) { return "x" + std::to_string(info.param); });

}  // namespace
