// The view window's lyrics turn colour as their notes are heard: the real
// program plays a karaoke song on the null sink, one short loud note a
// syllable from silence, with its view window on the lyrics page. While a
// recorder records the sink's monitor, quick grabs of the current line note
// when its sung part grows; each note's first sound on the recording, put
// on the same steady clock through the recorder's mapping, is when it was
// heard. Each syllable must change within one screen refresh of that.
#include "e2e/e2e.h"
#include "support/recorder.h"
#include "support/smf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace rux::e2e;
using rux::tests::Recorder;

// One screen refresh at 60 Hz, the common display rate: a picture that
// changes within it is on the screen at the first frame shown after the
// sound, so eye and ear take the two together. The test desktop's virtual
// screen has no refresh of its own, so the figure is the one a user sees.
// Early or late alike: the recorder dates a frame by when its chunk came
// in, so the changes tend to show a few ms ahead of the notes.
constexpr double kRefreshMs = 1000.0 / 60.0;
// A change is known only between the grab before it and the grab after it;
// a syllable whose two grabs lie further apart than this (the grabber was
// kept waiting by a busy machine) is not measured.
constexpr double kMaxHalfWidthMs = 4.0;
// Of the syllables heard while the grabber watches, at least this many
// must be measured.
constexpr int kMinMeasured = 8;

// A short loud note every half second for a minute, each with a syllable
// ("ka", "ra", "o", "ke", a new line after every fourth), from silence:
// the note ends after 100 ms and the reverb and chorus are off, so the
// sink is silent again well before the next note starts.
std::string karaoke() {
  rux::tests::TrackBuilder track;
  track.tempo(0, 500000).event(0, {0xC0, 19}).event(0, {0xB0, 91, 0}).event(0, {0xB0, 93, 0});
  const char* words[] = {"ka", "ra", "o", "ke/"};
  for (int i = 0; i < 120; ++i) {
    const std::string text = words[i % 4];
    std::vector<std::uint8_t> lyric{0xFF, 0x05, std::uint8_t(text.size())};
    lyric.insert(lyric.end(), text.begin(), text.end());
    track.vlqEvent(i == 0 ? 0 : 384, lyric).event(0, {0x90, 0x3C, 0x7F}).event(96, {0x80, 0x3C, 0x40});
  }
  return rux::tests::smfFile(0, 480, {track.end(0)});
}

bool sung(std::uint32_t p) {  // the sung part's red
  const int r = int(p >> 16) & 255, g = int(p >> 8) & 255, b = int(p) & 255;
  return r > 150 && g < 60 && b > 20 && b < 110;
}
bool ink(std::uint32_t p) {  // the current line's black or red
  const int r = int(p >> 16) & 255, g = int(p >> 8) & 255, b = int(p) & 255;
  return (r < 80 && g < 80 && b < 80) || sung(p);
}

double ms(Grabber::Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

TEST(LyricTiming, EachSyllableTurnsColourWithinOneScreenRefreshOfItsNoteHeard) {
  RUX_E2E_REQUIRE_DESKTOP();
  const char* sink = std::getenv("RUX_SINK");
  ASSERT_TRUE(sink);
  // From before the song on, so the sink renders in short blocks.
  Recorder recorder(std::string(sink) + ".monitor");
  ASSERT_TRUE(recorder.started());
  ASSERT_TRUE(waitUntil([&] { return recorder.frames() > Recorder::kRate / 4; }, 10s)) << "nothing recorded";

  const fs::path songs = artefactDir() / "karaoke";
  fs::create_directories(songs);
  ASSERT_TRUE(writeFile(songs / "song.kar", karaoke()));
  // Auto play: the song plays from the start, the window in the tray.
  ProgramDir dir(crlfLines({"1500", "1200", songs.string(), "0", "1", "1", "0", "0", "0", "0", "0"}));
  ASSERT_TRUE(dir.ok());
  Process rux(dir.exe(), {}, artefactDir() / "rux.log");
  std::vector<WindowId> icons;
  ASSERT_TRUE(waitUntil([&] { return (icons = trayIcons(rux.pid())).size() == 1; }, 20s));
  // The tray menu's third item, 表示.
  ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(icons[0]), "5", "5", "click", "3"}), kExitedZero);
  ASSERT_TRUE(waitUntil([&] { return popupShown(rux.pid()); }, 10s));
  std::this_thread::sleep_for(200ms);  // the menu takes the keyboard once shown
  ASSERT_EQ(runTool({"xdotool", "key", "Down", "Down", "Down", "Return"}), kExitedZero);
  const auto view = waitForWindow(rux.pid(), "Rux 表示");
  ASSERT_TRUE(view) << "no view window";

  // The current line: the rows of the window with black or red ink, once a
  // syllable of it has been sung.
  Grabber grabber;
  ASSERT_TRUE(grabber.ok());
  Rect band;
  ASSERT_TRUE(waitUntil([&] {
    const auto g = windowGeometry(*view);
    if (!g) return false;
    const auto whole = grabber.grab(*view, Rect{0, 0, g->client.width, g->client.height});
    if (!whole) return false;
    int top = -1, bottom = -1, red = 0;
    for (int y = 0; y < g->client.height; ++y)
      for (int x = 0; x < g->client.width; ++x) {
        const std::uint32_t p = whole->pixels[std::size_t(y) * std::size_t(g->client.width) + std::size_t(x)];
        red += sung(p);
        // Below the tabs (30 px), whose text is black too.
        if (y > 30 && x > 10 && x < g->client.width - 10 && ink(p)) {
          if (top < 0) top = y;
          bottom = y;
        }
      }
    if (red < 20 || top < 0) return false;
    band = Rect{0, std::max(0, top - 4), g->client.width, std::min(g->client.height, bottom + 5) - std::max(0, top - 4)};
    return true;
  }, 20s)) << "no sung syllable drawn: the song did not play, or its words are not shown";

  // Grabs of that band as fast as they come, for eight seconds (sixteen
  // notes); of each, the red pixels.
  struct Look {
    double asked, came;
    int red;
  };
  std::vector<Look> looks;
  looks.reserve(20000);
  const auto end = Grabber::Clock::now() + 8s;
  while (Grabber::Clock::now() < end) {
    const auto g = grabber.grab(*view, band);
    ASSERT_TRUE(g) << "the view window went away";
    looks.push_back({ms(g->asked), ms(g->came), int(std::count_if(g->pixels.begin(), g->pixels.end(), sung))});
  }
  const double first = looks.front().came, last = looks.back().asked;
  // The recording of the same eight seconds, and a little after.
  ASSERT_TRUE(waitUntil([&] { return double(recorder.frames()) > recorder.frameAt(end + 300ms); }, 10s))
      << "the recording stopped";
  rux.kill();
  recorder.stop();

  // The changes of the sung part: each between the grab before it and the
  // grab after it, taken at the middle of the two with half their span as
  // its uncertainty. A change that follows another within 50 ms is the
  // same drawing.
  struct Change {
    double at, halfWidth;
  };
  std::vector<Change> changes;
  for (std::size_t i = 1; i < looks.size(); ++i) {
    if (looks[i].red == looks[i - 1].red) continue;
    const Change c{(looks[i - 1].asked + looks[i].came) / 2, (looks[i].came - looks[i - 1].asked) / 2};
    if (!changes.empty() && c.at - changes.back().at < 50) continue;
    changes.push_back(c);
  }
  double widestGap = 0;
  for (std::size_t i = 1; i < looks.size(); ++i) widestGap = std::max(widestGap, looks[i].came - looks[i - 1].asked);

  // The notes' first sounds in the recording, each after the silence that
  // ends the note before it; only those the grabber watched around.
  std::vector<double> heard;
  for (double frame = recorder.frameAt(end - 8s); ; ) {
    const double onset = recorder.firstSound(frame, 200);
    if (onset < 0) break;
    const double at = recorder.secondsAt(onset) * 1000;
    if (at > last - 100) break;
    if (at > first + 100) heard.push_back(at);
    frame = onset + Recorder::kRate * 0.3;  // past the note, into its silence
  }
  ASSERT_GE(heard.size(), 12u) << "the notes are not heard on the sink";

  std::ostringstream figures;
  figures << looks.size() << " grabs, widest gap " << widestGap << " ms; change - heard (± half-width), ms:";
  int measured = 0;
  double worst = 0;
  std::vector<std::string> failures;
  for (const double h : heard) {
    const Change* nearest = nullptr;
    for (const Change& c : changes)
      if (!nearest || std::abs(c.at - h) < std::abs(nearest->at - h)) nearest = &c;
    if (!nearest || std::abs(nearest->at - h) > 200) {
      failures.push_back("no change within 200 ms of the note heard at " + std::to_string(h - first) + " ms");
      figures << " none";
      continue;
    }
    const double diff = nearest->at - h;
    figures << " " << std::lround(diff * 10) / 10.0 << "±" << std::lround(nearest->halfWidth * 10) / 10.0;
    if (nearest->halfWidth > kMaxHalfWidthMs) {
      figures << "(not measured)";
      continue;
    }
    ++measured;
    worst = std::max(worst, std::abs(diff));
    if (std::abs(diff) > kRefreshMs + nearest->halfWidth)
      failures.push_back("the syllable heard at " + std::to_string(h - first) + " ms changed " + std::to_string(diff) +
                         " ms from it");
  }
  figures << "; worst " << worst << " ms of " << measured << " measured";
  std::printf("%s\n", figures.str().c_str());
  ASSERT_GE(measured, kMinMeasured) << "the machine is too loaded to grab the window every few ms: " << figures.str();
  EXPECT_TRUE(failures.empty()) << failures.front() << "\n" << figures.str();
}

}  // namespace
