// The playlist menu of the real player on the test desktop: a right press
// on another entry opens the menu and leaves the selection alone; its
// properties item shows the dialog of the selected file (a Shift_JIS name),
// drawn as designed and kept as a screenshot; the close box does not close
// it, Enter does; its delete item, confirmed, removes exactly that file from
// the disk and the playlist is scanned again.
#include "e2e/e2e.h"
#include "support/temp_folder.h"

#include <thread>

namespace {

using namespace rux::e2e;

const std::string kSjis = "\x83\x65\x83\x58\x83\x67.mid";   // テスト.mid in Shift_JIS

std::string titled(const std::string& title) {
    std::string track = std::string("\x00\xFF\x03", 3) + char(title.size()) + title + std::string("\x00\xFF\x2F\x00", 4);
    std::string s("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60MTrk\x00\x00\x00", 21);
    return s + char(track.size()) + track;
}

struct Folder {
    rux::tests::TempFolder folder{"rux-e2e-songs"};
    fs::path path = folder.path();
};

bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return runTool(args) == kExitedZero;
}

// Waits for exactly one window of `pid` with this caption.
std::optional<WindowId> dialogOf(const Process& p, const std::string& caption) {
    return waitForWindow(p.pid(), caption, 10s);
}

bool gone(const Process& p, const std::string& caption, Millis timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (findWindows(p.pid(), caption).empty()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(PlaylistMenu, PropertiesAndDeleteThroughTheRealMenu) {
    RUX_E2E_REQUIRE_DESKTOP();
    Folder songs;
    ASSERT_FALSE(songs.path.empty());
    ASSERT_TRUE(writeFile(songs.path / "a.mid", titled("Alpha")));
    ASSERT_TRUE(writeFile(songs.path / "c.mid", titled("Gamma")));
    ASSERT_TRUE(writeFile(songs.path / kSjis, titled("\x8b\xc8 & Co")));   // 曲 & Co
    const auto size = fs::file_size(songs.path / kSjis);

    ProgramDir dir(crlfLines({"1500", "3000", songs.path.string(), "0", "0", "1", "0", "0", "0", "0", "0"}));
    ASSERT_TRUE(dir.ok());
    Process rux(dir.exe(), {}, artefactDir() / "rux.log");
    const std::string caption = "Rux - [3曲] " + songs.path.string();
    const auto main = waitForWindow(rux.pid(), caption);
    ASSERT_TRUE(main) << "no window captioned " << caption;
    waitForFramePosition(*main, 100, 200);
    std::this_thread::sleep_for(500ms);
    const std::string w = std::to_string(*main);

    // Select the first entry, then the third (a.mid, c.mid, テスト.mid) with
    // the arrow key; the right press on the first entry must not move it.
    ASSERT_TRUE(xdotool({"mousemove", "--window", w, "40", "7", "click", "1"}));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(xdotool({"key", "--delay", "100", "Down", "Down"}));
    std::this_thread::sleep_for(200ms);
    auto rightPress = [&] {
        ASSERT_TRUE(xdotool({"mousemove", "--window", w, "40", "7", "mousedown", "3"}));
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(xdotool({"mouseup", "3"}));
        std::this_thread::sleep_for(300ms);
        screenshot(artefactDir() / "menu.png");
    };

    rightPress();
    ASSERT_TRUE(xdotool({"key", "r"}));   // プロパティ(&R)
    const auto props = dialogOf(rux, "テスト.midのプロパティ");
    if (!props) screenshot(artefactDir() / "no-properties.png");
    ASSERT_TRUE(props) << "no properties dialog for the selected entry";
    std::this_thread::sleep_for(500ms);
    screenshot(artefactDir() / "properties.png", *props);
    screenshot(artefactDir() / "properties-screen.png");

    const auto mainGeometry = windowGeometry(*main);
    const auto propGeometry = windowGeometry(*props);
    ASSERT_TRUE(mainGeometry && propGeometry);
    EXPECT_EQ(propGeometry->client.width, 240) << *propGeometry;
    EXPECT_EQ(propGeometry->client.height, 93) << *propGeometry;
    const auto centre = [](const Rect& r) { return std::pair{r.x + r.width / 2, r.y + r.height / 2}; };
    const auto [mx, my] = centre(mainGeometry->frame);
    const auto [px, py] = centre(propGeometry->frame);
    EXPECT_LE(std::abs(mx - px), 3) << *mainGeometry << " / " << *propGeometry;
    EXPECT_LE(std::abs(my - py), 3) << *mainGeometry << " / " << *propGeometry;
    std::string states;
    runTool({"xprop", "-id", std::to_string(*props), "_NET_WM_STATE"}, &states);
    EXPECT_NE(states.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << states;

    // The window manager's close request is refused; Enter closes it.
    ASSERT_TRUE(requestClose(*props));
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(findWindows(rux.pid(), "テスト.midのプロパティ").size(), 1u) << "the close box closed the dialog";
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(gone(rux, "テスト.midのプロパティ"));
    EXPECT_TRUE(fs::exists(songs.path / kSjis));
    EXPECT_EQ(fs::file_size(songs.path / kSjis), size);

    rightPress();
    ASSERT_TRUE(xdotool({"key", "d"}));   // 削除(&D)
    const auto confirm = dialogOf(rux, "テスト.midの削除");
    if (!confirm) screenshot(artefactDir() / "no-confirmation.png");
    ASSERT_TRUE(confirm);
    std::this_thread::sleep_for(500ms);
    screenshot(artefactDir() / "delete.png", *confirm);
    // The delete button: 420, 1005 twips, 1335 x 320.
    ASSERT_EQ(clickToClose(*confirm, (420 + 1335 / 2) / 15, (1005 + 160) / 15), DialogEnd::closed);
    const std::string after = "Rux - [2曲] " + songs.path.string();
    EXPECT_TRUE(waitForWindow(rux.pid(), after, 10s)) << "the list was not scanned again";
    EXPECT_FALSE(fs::exists(songs.path / kSjis));
    EXPECT_TRUE(fs::exists(songs.path / "a.mid"));
    EXPECT_TRUE(fs::exists(songs.path / "c.mid"));
    screenshot(artefactDir() / "after-delete.png", *main);

    ASSERT_TRUE(requestClose(*main));
    EXPECT_EQ(rux.waitExit(20s), kExitedZero);
}

}  // namespace
