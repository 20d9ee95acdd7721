// The sound settings dialog of the real program on the test desktop: the
// tray menu's second item opens it, a close request and Escape cancel it, its OK
// writes Sound.ini beside the program and leaves Rux.ini its eleven lines,
// and the next start takes the file. A chosen font that cannot be loaded
// plays the default one at the next start, heard on the sink.
#include "e2e/e2e.h"
#include "support/smf.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <cstdlib>
#include <algorithm>
#include <cstdint>
#include <cstdio>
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

// A Sound.ini naming a sound font that passes a look at its header but
// cannot be loaded: the program starts with the system's default font and
// the auto-played song is heard, where it used to play nothing all run.
TEST(SoundDialog, AChosenFontThatCannotBeLoadedPlaysTheDefaultOneAtTheStart) {
  RUX_E2E_REQUIRE_DESKTOP();
  const std::string good = readFile("/usr/share/sounds/sf2/TimGM6mb.sf2").value_or("");
  ASSERT_GT(good.size(), 100000u);
  const auto riff = [](std::uint32_t length) {
    std::string head = "RIFF";
    for (int i = 0; i < 4; ++i) head += char((length >> (8 * i)) & 0xFF);
    return head + "sfbk";
  };
  // The first preset's bag index past every other one's: a preset table that cannot be.
  std::string presets = good;
  const auto phdr = presets.find("phdr");
  ASSERT_NE(phdr, std::string::npos);
  presets[phdr + 8 + 24] = presets[phdr + 8 + 25] = char(0xFF);
  std::string noise = riff(65536 + 4);
  std::uint32_t x = 2027;
  for (int i = 0; i < 65536; ++i) noise += char((x = x * 1103515245 + 12345) >> 24);
  const struct {
    const char* name;
    std::string bytes;
    std::uintmax_t sparseSize = 0;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"presets", presets},
      {"noise", noise},
      {"sparse", riff((1u << 31) - 8), std::uintmax_t{1} << 31},
  };
  // Eight notes of 400 ms on the piano, 500 ms apart, from the start.
  rux::tests::TrackBuilder track;
  track.tempo(0, 500000).event(0, {0xC0, 0x00});
  for (int i = 0; i < 8; ++i) track.event(i == 0 ? 0 : 96, {0x90, 0x3C, 0x64}).event(384, {0x80, 0x3C, 0x40});
  track.end(480);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path songs = artefactDir() / (std::string("songs-") + c.name);
    fs::create_directories(songs);
    ASSERT_TRUE(writeFile(songs / "song.mid", rux::tests::smfFile(0, 480, {track})));
    // Auto play: the song starts by itself.
    ProgramDir dir(crlfLines({"1500", "1200", songs.string(), "0", "1", "0", "0", "0", "0", "0", "0"}));
    ASSERT_TRUE(dir.ok());
    const fs::path font = dir.dir() / "broken.sf2";
    ASSERT_TRUE(writeFile(font, c.bytes));
    if (c.sparseSize) fs::resize_file(font, c.sparseSize);
    ASSERT_TRUE(writeFile(dir.dir() / "Sound.ini", "soundfont=" + font.string() + "\n"));
    const fs::path log = artefactDir() / (std::string("rux-") + c.name + ".log");
    fs::remove(log);

    Recording rec;
    std::thread recorder([&] { rec = recordSink(6.0, artefactDir() / (std::string(c.name) + ".wav")); });
    std::this_thread::sleep_for(500ms);
    Process rux(dir.exe(), {}, log);
    recorder.join();
    ASSERT_GT(rec.samples.size(), 0u) << "nothing recorded from the sink";
    const auto blocks = rmsPerBlock(rec, 10);
    const double loudest = blocks.empty() ? 0 : *std::max_element(blocks.begin(), blocks.end());
    const auto heard = std::count_if(blocks.begin(), blocks.end(), [](double b) { return b > 0.002; });
    EXPECT_GT(loudest, 0.005) << "the song is heard";
    EXPECT_GT(heard, 150) << "for more than a second and a half of its four";
    const std::string said = readFile(log).value_or("");
    EXPECT_NE(said.find(font.string()), std::string::npos) << said;
    EXPECT_NE(said.find("using /usr/share/sounds/sf2/"), std::string::npos) << said;
    rux.kill();
    fs::remove(font);
  }
}

// A font chosen in the dialog while an organ chord is held: the chord
// sounds on through the new font, heard on the sink without a gap but the
// change's own few milliseconds (it used to fall silent until its next note).
TEST(SoundDialog, AChordHeldAcrossAFontChangeSoundsOn) {
  RUX_E2E_REQUIRE_DESKTOP();
  // The organ chord, held for 20 s from the start.
  rux::tests::TrackBuilder track;
  track.tempo(0, 500000).event(0, {0xC0, 19});
  for (const std::uint8_t key : {48, 55, 60}) track.event(0, {0x90, key, 100});
  track.event(19200, {0x80, 48, 0}).event(0, {0x80, 55, 0}).event(0, {0x80, 60, 0}).end();
  const fs::path songs = artefactDir() / "songs";
  fs::create_directories(songs);
  ASSERT_TRUE(writeFile(songs / "chord.mid", rux::tests::smfFile(0, 480, {track})));
  // Auto play: the chord starts by itself, the window in the tray.
  ProgramDir dir(crlfLines({"1500", "1200", songs.string(), "0", "1", "0", "0", "0", "0", "0", "0"}));
  ASSERT_TRUE(dir.ok());

  constexpr double kSeconds = 15;
  Recording rec;
  const auto recording = std::chrono::steady_clock::now();
  std::thread recorder([&] { rec = recordSink(kSeconds, artefactDir() / "chord.wav"); });
  std::this_thread::sleep_for(500ms);
  Process rux(dir.exe(), {}, artefactDir() / "rux.log");
  std::vector<WindowId> icons;
  const bool iconShown = waitUntil([&] { return (icons = trayIcons(rux.pid())).size() == 1; }, 20s);
  // The chord plays a while before the change.
  if (iconShown) std::this_thread::sleep_for(1500ms);
  std::optional<WindowId> dialog;
  if (iconShown &&
      runTool({"xdotool", "mousemove", "--window", std::to_string(icons[0]), "5", "5", "click", "3"}) == kExitedZero) {
    std::this_thread::sleep_for(500ms);
    if (runTool({"xdotool", "key", "Down", "Down", "Return"}) == kExitedZero) dialog = waitForWindow(rux.pid(), "Rux 音源設定");
  }
  // 音源ファイルを指定 (240, 1110 twips) asks for the file at once; the file
  // name goes into the chooser's name field; then OK (2520, 5040).
  std::optional<WindowId> chooser;
  if (dialog) {
    std::this_thread::sleep_for(300ms);
    if (runTool({"xdotool", "mousemove", "--window", std::to_string(*dialog), "22", "82", "click", "1"}) == kExitedZero)
      chooser = waitForWindow(rux.pid(), "音源ファイルを選択", 10s);
  }
  bool chosen = false, closed = false;
  if (chooser) {
    std::this_thread::sleep_for(500ms);
    chosen = runTool({"xdotool", "type", "--delay", "5", "/usr/share/sounds/sf2/TimGM6mb.sf2"}) == kExitedZero &&
             runTool({"xdotool", "key", "Return"}) == kExitedZero &&
             waitUntil([&] { return findWindows(rux.pid(), "音源ファイルを選択").empty(); }, 10s);
  }
  if (chosen) {
    std::this_thread::sleep_for(300ms);
    closed = runTool({"xdotool", "mousemove", "--window", std::to_string(*dialog), "210", "347", "click", "1"}) == kExitedZero &&
             waitUntil([&] { return findWindows(rux.pid(), "Rux 音源設定").empty(); }, 20s);
  }
  const double changedAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - recording).count();
  recorder.join();
  rux.kill();
  ASSERT_TRUE(iconShown) << "no tray icon";
  ASSERT_TRUE(dialog) << "no sound dialog";
  ASSERT_TRUE(chooser) << "no font chooser";
  ASSERT_TRUE(chosen) << "the chooser did not take the file";
  ASSERT_TRUE(closed) << "OK did not close the dialog: the font was not taken";
  ASSERT_LT(changedAt + 1.5, kSeconds) << "the change came too late in the recording to hear what follows it";
  EXPECT_NE(readFile(dir.dir() / "Sound.ini").value_or("").find("soundfont=/usr/share/sounds/sf2/TimGM6mb.sf2"),
            std::string::npos);

  // From the chord's first sound to the end of the recording, the longest
  // stretch of 10 ms blocks without it. The program started half a second in.
  const auto blocks = rmsPerBlock(rec, 10);
  ASSERT_GT(blocks.size(), 50u);
  const auto first = std::find_if(blocks.begin() + 50, blocks.end(), [](double b) { return b > 0.002; });
  ASSERT_NE(first, blocks.end()) << "the chord was never heard";
  int run = 0, longest = 0;
  for (auto it = first; it != blocks.end(); ++it) {
    run = *it < 0.0005 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  std::printf("the font change %.1f s into the recording; the longest quiet stretch %d ms\n", changedAt, longest * 10);
  EXPECT_LT(longest, 20) << "the chord fell silent at the change (" << longest * 10 << " ms)";
}

}  // namespace
