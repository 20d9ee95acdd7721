// A second start of the same program while it runs ends at once with status
// 0, shows nothing, and leaves the running one as it was.
#include "e2e/e2e.h"

#include <chrono>
#include <string>

namespace {

using namespace rux::e2e;

TEST(SecondInstance, EndsAtOnceAndLeavesTheFirstUnchanged) {
  RUX_E2E_REQUIRE_DESKTOP();
  const std::string ini = crlfLines({"1500", "1200", "", "0", "0", "0", "0", "0", "0", "0", "0"});
  ProgramDir dir(ini);
  ASSERT_TRUE(dir.ok()) << "could not copy " << programPath() << " into " << dir.dir();
  const fs::path out = artefactDir();

  Process first(dir.exe(), {}, out / "first.log");
  const auto win = waitForWindow(first.pid(), "Rux");
  ASSERT_TRUE(win) << "the first instance showed no window";
  const auto before = waitForFramePosition(*win, 100, 80);
  ASSERT_TRUE(before);

  Process second(dir.exe(), {}, out / "second.log");
  ASSERT_TRUE(second.started());
  // Watch for any window of the second process, mapped or not, for as long as
  // it lives; 10 s is far beyond "at once" and only bounds a hang.
  bool secondHadWindow = false;
  std::optional<ExitStatus> status;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!status && std::chrono::steady_clock::now() < deadline) {
    if (!listWindows(second.pid()).empty()) secondHadWindow = true;
    status = second.waitExit(20ms);
  }
  ASSERT_TRUE(status) << "the second instance was still running after 10 s";
  EXPECT_EQ(*status, kExitedZero);
  EXPECT_FALSE(secondHadWindow);

  screenshot(out / "after-second.png");
  EXPECT_TRUE(first.running());
  EXPECT_EQ(findWindows(0, "Rux"), std::vector<WindowId>{*win}) << "the first window is not the only one";
  const auto after = windowGeometry(*win);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->frame, before->frame) << "before: " << *before << "\nafter: " << *after;
  EXPECT_EQ(dir.iniBytes(), ini) << "Rux.ini changed while the first instance runs";

  ASSERT_TRUE(requestClose(*win));
  const auto firstStatus = first.waitExit(20s);
  ASSERT_TRUE(firstStatus) << "the first instance did not end after a close request";
  EXPECT_EQ(*firstStatus, kExitedZero);
}

}  // namespace
