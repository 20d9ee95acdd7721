// Qt's own dialogs speak Japanese in the real program, whatever the locale:
// the folder chooser, opened by the folder button, is shown with Qt's
// Japanese catalogue loaded; its screenshot is kept as an artefact.
#include "e2e/e2e.h"

#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace rux::e2e;

const std::string kPrompt = "MIDIファイルのあるフォルダを指定してください";

TEST(JapaneseDialogs, TheFolderChooserUsesQtsJapaneseTextsInAnEnglishLocale) {
    RUX_E2E_REQUIRE_DESKTOP();
    const fs::path songs = artefactDir() / "songs";
    fs::create_directories(songs);
    ASSERT_TRUE(writeFile(songs / "a.mid", std::string("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\4\0\xff\x2f\0", 26)));
    ProgramDir dir(crlfLines({"1500", "3000", songs.string(), "0", "0", "1", "0", "0", "0", "0", "0"}));
    ASSERT_TRUE(dir.ok());
    // An English desktop.
    const char* lang = std::getenv("LANG");
    const std::string savedLang = lang ? lang : "";
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    Process rux(dir.exe(), {}, artefactDir() / "rux.log");
    setenv("LANG", savedLang.c_str(), 1);
    unsetenv("LC_ALL");
    const auto window = waitForWindow(rux.pid(), "Rux - [1曲] " + songs.string());
    ASSERT_TRUE(window);
    waitForFramePosition(*window, 100, 200);
    std::this_thread::sleep_for(500ms);

    // The folder button. On a busy machine a click can come before the
    // window manager is ready for it: the screen is kept, the click given again.
    const int x = (60 + 3240 + 180) / 15, y = (3720 + 160) / 15;
    std::optional<WindowId> chooser;
    for (int attempt = 1; attempt <= 2 && !chooser; ++attempt) {
        ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(*window), std::to_string(x),
                           std::to_string(y), "click", "1"}),
                  kExitedZero);
        chooser = waitForWindow(rux.pid(), kPrompt, attempt == 1 ? 5s : 10s);
        if (!chooser) screenshot(artefactDir() / ("no-chooser-" + std::to_string(attempt) + ".png"));
    }
    ASSERT_TRUE(chooser) << "no folder chooser";
    std::this_thread::sleep_for(500ms);  // its first paint
    EXPECT_TRUE(screenshot(artefactDir() / "folder-chooser-ja.png", *chooser));

    // The catalogue the program loaded: Qt maps its translation files.
    const std::string maps = readFile("/proc/" + std::to_string(rux.pid()) + "/maps").value_or("");
    EXPECT_NE(maps.find("qtbase_ja.qm"), std::string::npos) << "Qt's Japanese texts are not loaded";

    // Escape closes the chooser (a close request to the main window is not
    // taken while the modal chooser is open).
    ASSERT_EQ(pressEscape(*chooser, 15s), DialogEnd::closed);
    ASSERT_TRUE(findWindows(rux.pid(), kPrompt).empty()) << "the chooser stayed open";
    ASSERT_TRUE(requestClose(*window));
    const auto status = rux.waitExit(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, kExitedZero);
}

}  // namespace
