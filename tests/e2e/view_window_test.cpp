// The view window of the real program on the test desktop: the tray menu's
// third item opens it over a karaoke file (.kar) that plays, its lyrics
// page draws the part sung in its colour, its channels page the key that
// sounds, a click on the channel mutes it on the sink and more clicks solo
// and restore it, it can be resized, Escape and the close box close it,
// and View.ini beside the program keeps its size.
#include "e2e/e2e.h"
#include "support/smf.h"

#include <QColor>
#include <QImage>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace rux::e2e;

// An organ note every half second for a minute, with a lyric syllable on
// each ("la " and a new line every fourth): the words never run out while
// the test looks.
std::string karaoke() {
  rux::tests::TrackBuilder track;
  track.tempo(0, 500000).event(0, {0xC0, 19});
  for (int i = 0; i < 120; ++i) {
    const std::string text = i % 4 == 3 ? "la/" : "la ";
    std::vector<std::uint8_t> lyric{0xFF, 0x05, std::uint8_t(text.size())};
    lyric.insert(lyric.end(), text.begin(), text.end());
    track.vlqEvent(i == 0 ? 0 : 80, lyric).event(0, {0x90, 0x3C, 0x64}).event(400, {0x80, 0x3C, 0x40});
  }
  return rux::tests::smfFile(0, 480, {track.end(0)});
}

// Pixels of a colour in a picture of the window: the sung part's (red) or a
// sounding key's (orange).
int colourPixels(WindowId window, const char* name, bool sung) {
  const fs::path png = artefactDir() / name;
  if (!screenshot(png, window)) return -1;
  QImage image;
  if (!image.load(QString::fromStdString(png.string()))) return -1;
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      n += sung ? c.red() > 150 && c.green() < 60 && c.blue() > 20 && c.blue() < 110
                : c.red() > 220 && c.green() > 100 && c.green() < 160 && c.blue() < 40;
    }
  return n;
}

TEST(ViewWindow, TheTrayMenusViewItemShowsTheLyricsOfAKaraokeFileAndKeepsItsSize) {
  RUX_E2E_REQUIRE_DESKTOP();
  const fs::path songs = artefactDir() / "karaoke";
  fs::create_directories(songs);
  ASSERT_TRUE(writeFile(songs / "song.kar", karaoke()));
  // Auto play: the song plays from the start, the window in the tray.
  ProgramDir dir(crlfLines({"1500", "1200", songs.string(), "0", "1", "1", "0", "0", "0", "0", "0"}));
  ASSERT_TRUE(dir.ok());
  const fs::path viewIni = dir.dir() / "View.ini";
  Process rux(dir.exe(), {}, artefactDir() / "rux.log");
  std::vector<WindowId> icons;
  ASSERT_TRUE(waitUntil([&] { return (icons = trayIcons(rux.pid())).size() == 1; }, 20s));

  // Right press on the icon, then the menu's third item, 表示.
  const auto openView = [&]() -> std::optional<WindowId> {
    icons = trayIcons(rux.pid());
    if (icons.size() != 1) return std::nullopt;
    if (runTool({"xdotool", "mousemove", "--window", std::to_string(icons[0]), "5", "5", "click", "3"}) != kExitedZero ||
        !waitUntil([&] { return popupShown(rux.pid()); }, 10s))
      return std::nullopt;
    std::this_thread::sleep_for(200ms);  // the menu takes the keyboard once shown
    if (runTool({"xdotool", "key", "Down", "Down", "Down", "Return"}) != kExitedZero) return std::nullopt;
    return waitForWindow(rux.pid(), "Rux 表示");
  };
  auto view = openView();
  ASSERT_TRUE(view) << "no view window";
  EXPECT_TRUE(findWindows(rux.pid(), "Rux 音源設定").empty()) << "not the sound settings";
  EXPECT_TRUE(waitUntil([&] { return colourPixels(*view, "view-lyrics.png", true) > 20; }, 20s))
      << "no sung syllable drawn: the .kar file did not play, or its words are not shown";
  // The channels page, by a click on its tab: the organ's key lit on channel 1.
  ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(*view), "92", "18", "click", "1"}), kExitedZero);
  EXPECT_TRUE(waitUntil([&] { return colourPixels(*view, "view-channels.png", false) > 4; }, 20s))
      << "no sounding key drawn on the channels page";
  // Clicks on channel 1's row (the first, below the tabs): muted, the sink
  // falls silent; solo, the organ is heard again; a third click, heard.
  const auto clickChannel1 = [&] {
    return runTool({"xdotool", "mousemove", "--window", std::to_string(*view), "100", "41", "click", "1"});
  };
  ASSERT_TRUE(waitUntil([] { return soundOnTheSink(); }, 10s)) << "the song is not heard: peak " << sinkPeak();
  ASSERT_EQ(clickChannel1(), kExitedZero);
  EXPECT_TRUE(waitUntil([] { return silenceOnTheSink(); }, 10s)) << "the muted channel is still heard";
  screenshot(artefactDir() / "view-muted.png", *view);
  ASSERT_EQ(clickChannel1(), kExitedZero);
  EXPECT_TRUE(waitUntil([] { return soundOnTheSink(); }, 10s)) << "the solo channel is not heard";
  ASSERT_EQ(clickChannel1(), kExitedZero);
  EXPECT_TRUE(waitUntil([] { return soundOnTheSink(); }, 10s)) << "the channel restored is not heard";
  ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(*view), "40", "18", "click", "1"}), kExitedZero);

  // Resizable: the window manager's resize is taken.
  ASSERT_EQ(runTool({"xdotool", "windowsize", std::to_string(*view), "600", "320"}), kExitedZero);
  EXPECT_TRUE(waitUntil([&] {
    const auto g = windowGeometry(*view);
    return g && g->client.width == 600 && g->client.height == 320;
  }, 10s)) << "the size was not taken";
  EXPECT_EQ(pressEscape(*view), DialogEnd::closed);
  std::optional<std::string> written;
  ASSERT_TRUE(waitUntil([&] { return (written = readFile(viewIni)).has_value(); }, 10s)) << "View.ini beside the program";
  EXPECT_NE(written->find("width=600\nheight=320\npage=lyrics\n"), std::string::npos) << *written;

  // Again, at the size kept; the close box closes it too.
  view = openView();
  ASSERT_TRUE(view) << "no view window the second time";
  EXPECT_TRUE(waitUntil([&] {
    const auto g = windowGeometry(*view);
    return g && g->client.width == 600 && g->client.height == 320;
  }, 10s)) << "the size kept was not used";
  ASSERT_TRUE(requestClose(*view));
  EXPECT_TRUE(waitUntil([&] { return findWindows(rux.pid(), "Rux 表示").empty(); }, 10s));
  const auto rux_ini = readFile(dir.ini());
  ASSERT_TRUE(rux_ini);
  EXPECT_EQ(rux_ini->find("width="), std::string::npos) << "nothing of the view in Rux.ini";
  rux.kill();
}

}  // namespace
