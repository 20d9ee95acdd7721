// The real program on the test desktop: the window appears where Rux.ini
// says, with its caption, and a normal close request ends the program with
// status 0 after it wrote its settings back.
#include "e2e/e2e.h"

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace rux::e2e;

struct Place {
  const char* name;
  int leftTwips, topTwips;  // lines 1 and 2 of Rux.ini
  int x, y;                 // the frame's top-left on screen, 15 twips a pixel
};

void PrintTo(const Place& p, std::ostream* os) {
  *os << p.name << " (" << p.leftTwips << ", " << p.topTwips << " twips)";
}

const Place kPlaces[] = {
    {"left100_top80", 1500, 1200, 100, 80},
    {"left301_top203", 4515, 3045, 301, 203},
};

std::vector<std::string> settingsLines(const Place& p) {
  // Folder empty, all modes off, volume source 0, tooltips shown, not on top,
  // no idle tray timer: nothing but the window and its place.
  return {std::to_string(p.leftTwips), std::to_string(p.topTwips), "", "0", "0", "0", "0", "0", "0", "0", "0"};
}

// Starts the program at `place`, checks the frame lands there, closes it
// and checks Rux.ini holds the same place: the moves the window manager
// reports while it maps and frames the window are not the user's.
void startAtPlaceAndClose(const Place& place) {
  const auto lines = settingsLines(place);
  ProgramDir dir(crlfLines(lines));
  ASSERT_TRUE(dir.ok()) << "could not copy " << programPath() << " into " << dir.dir();
  const fs::path out = artefactDir();

  Process rux(dir.exe(), {}, out / "rux.log");
  ASSERT_TRUE(rux.started());
  const auto win = waitForWindow(rux.pid(), "Rux");
  if (!win) {
    screenshot(out / "no-window.png");
    for (const auto& w : listWindows(rux.pid()))
      ADD_FAILURE() << "window 0x" << std::hex << w.id << std::dec << " \"" << w.caption << "\" viewable "
                    << w.viewable << " managed " << w.managed;
  }
  ASSERT_TRUE(win) << "no mapped window captioned \"Rux\"; program " << (rux.running() ? "running" : "ended");

  const auto g = waitForFramePosition(*win, place.x, place.y);
  screenshot(out / "window.png");
  ASSERT_TRUE(g);
  ASSERT_TRUE(g->extentsKnown) << "the window manager announced no frame extents: " << *g;
  EXPECT_EQ(g->frame.x, place.x) << *g;
  EXPECT_EQ(g->frame.y, place.y) << *g;

  // The file on disk now is not what the program read: whatever it writes at
  // the end comes from its own state, not from a copy of the old file.
  ASSERT_TRUE(writeFile(dir.ini(), "replaced while running\r\n"));
  ASSERT_TRUE(requestClose(*win));
  const auto status = rux.waitExit(20s);
  ASSERT_TRUE(status) << "still running 20 s after the close request";
  EXPECT_EQ(*status, kExitedZero);

  const auto text = dir.iniBytes();
  ASSERT_TRUE(text) << "no Rux.ini after the close";
  bool wellFormed = false;
  const auto written = splitCrlfLines(*text, &wellFormed);
  EXPECT_TRUE(wellFormed) << "lines not each ended by CR LF: " << ::testing::PrintToString(*text);
  ASSERT_EQ(written.size(), 11u) << ::testing::PrintToString(*text);
  for (std::size_t i = 0; i < written.size(); ++i)
    EXPECT_EQ(written[i], lines[i]) << "Rux.ini line " << i + 1;
}

class StartPosition : public ::testing::TestWithParam<Place> {};

TEST_P(StartPosition, WindowAtSavedPlaceAndCloseRewritesSettings) {
  RUX_E2E_REQUIRE_DESKTOP();
  startAtPlaceAndClose(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Places, StartPosition, ::testing::ValuesIn(kPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

// The same under Metacity, whose frame is taller and which places a window
// in steps of its own: the program's own placement is still no move.
class StartPositionOnMetacity : public ::testing::TestWithParam<Place> {};

TEST_P(StartPositionOnMetacity, WindowAtSavedPlaceAndCloseRewritesSettings) {
  RUX_E2E_REQUIRE_DESKTOP();
  const char* metacity = std::getenv("RUX_METACITY_DISPLAY");
  ASSERT_TRUE(metacity && *metacity) << "scripts/test.sh starts a display with Metacity";
  ::setenv("DISPLAY", metacity, 1);
  startAtPlaceAndClose(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Places, StartPositionOnMetacity, ::testing::ValuesIn(kPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
