// The real player closed by its close box a second after its window shows,
// with no sound server or ALSA device and a folder that does not exist:
// each time it ends with status 0 and writes its settings back.
#include "e2e/e2e.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace rux::e2e;

// Sets environment variables for the programs started while it lives.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::vector<std::pair<std::string, std::string>> values) {
    for (auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (auto& [name, old] : saved_) old ? ::setenv(name.c_str(), old->c_str(), 1) : ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Quit, ClosedASecondAfterItShowsWithoutSoundOrFolderItEndsCleanlyEachTime) {
  RUX_E2E_REQUIRE_DESKTOP();
  const ScopedEnv noSound({{"PULSE_SERVER", "unix:/nonexistent/rux-no-server"}, {"ALSA_CONFIG_PATH", "/dev/null"}});
  const std::string folder = "/nonexistent/rux-e2e-folder";
  const std::vector<std::string> lines{"1500", "3000", folder, "0", "0", "1", "0", "0", "0", "0", "0"};
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ProgramDir dir(crlfLines(lines));
    ASSERT_TRUE(dir.ok());
    const fs::path log = artefactDir() / ("rux-" + std::to_string(round) + ".log");
    Process rux(dir.exe(), {}, log);
    const auto window = waitForWindow(rux.pid(), "Rux - [0曲] " + folder);
    ASSERT_TRUE(window) << readFile(log).value_or("");
    // The moment of the close is the case itself, not a wait for anything.
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(requestClose(*window));
    const auto status = rux.waitExit(30s);
    ASSERT_TRUE(status) << "still running 30 s after the close";
    EXPECT_EQ(*status, kExitedZero) << readFile(log).value_or("");
    // Written back as read; the place lines follow the frame, which the
    // window manager may not have placed yet.
    bool wellFormed = false;
    auto written = splitCrlfLines(dir.iniBytes().value_or(""), &wellFormed);
    EXPECT_TRUE(wellFormed);
    ASSERT_EQ(written.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(written.begin() + 2, written.end()),
              (std::vector<std::string>{folder, "0", "0", "1", "0", "0", "0", "0", "0"}));
  }
}

}  // namespace
