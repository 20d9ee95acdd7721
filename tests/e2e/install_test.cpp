// `cmake --install` into a temporary prefix: the menu entry passes the
// desktop's checker, the icon is there in the hicolor sizes and is the
// window's icon, the samples are there, and the installed program, started
// through the entry's Exec line by a user who cannot write the prefix,
// first shows its list inside the work area and keeps its settings in the
// configuration folder.
#include "e2e/e2e.h"

#include "ui/pictures.h"

#include <QColor>
#include <QImage>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace rux::e2e;

struct Installed : ::testing::Test {
    static inline fs::path root;    // the temporary folder
    static inline fs::path prefix;  // root/usr
    static inline ExitStatus installStatus;

    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "rux-install-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        root = pattern;
        ::chmod(root.c_str(), 0755);
        prefix = root / "usr";
        installStatus = runTool({RUX_CMAKE, "--install", RUX_BINARY_DIR, "--prefix", prefix.string()}, nullptr, 60s);
    }
    static void TearDownTestSuite() {
        if (root.empty() || std::getenv("RUX_E2E_KEEP")) return;
        std::error_code ec;
        fs::permissions(prefix / "bin", fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }
    fs::path desktopFile() const { return prefix / "share/applications/rux.desktop"; }
};

// The value of `key` in the [Desktop Entry] group.
std::string entryValue(const std::string& file, const std::string& key) {
    std::istringstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

// Mean difference of two same-sized pictures over their colour and
// opacity, 0 to 255.
double difference(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 255;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            sum += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue()) +
                   std::abs(p.alpha() - q.alpha());
        }
    return sum / (4.0 * a.width() * a.height());
}

TEST_F(Installed, TheMenuEntryPassesTheDesktopChecker) {
    ASSERT_EQ(installStatus, kExitedZero) << "cmake --install failed";
    std::string out;
    EXPECT_EQ(runTool({"desktop-file-validate", desktopFile().string()}, &out), kExitedZero) << out;
    EXPECT_EQ(out, "") << "warnings: " << out;
    const std::string entry = readFile(desktopFile()).value_or("");
    EXPECT_EQ(entryValue(entry, "Categories"), "AudioVideo;Audio;Player;Midi;");
    EXPECT_EQ(entryValue(entry, "Icon"), "rux");
    EXPECT_EQ(entryValue(entry, "GenericName"), "MIDIプレーヤー");
    EXPECT_EQ(entryValue(entry, "Comment"), "フォルダのMIDIファイルを順番に、またはランダムに演奏します");
    EXPECT_TRUE(fs::exists(prefix / "bin/rux"));
}

TEST_F(Installed, TheIconIsTheWindowsIconInEveryHicolorSize) {
    ASSERT_EQ(installStatus, kExitedZero);
    const QImage window = rux::ui::pictures::windowIcon().convertToFormat(QImage::Format_ARGB32);
    // Seen at 16 x 16, every size must show the window's icon.
    const QImage small = window.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const fs::path png = prefix / ("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                                       "/apps/rux.png");
        const QImage icon = QImage(QString::fromStdString(png.string())).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(icon.isNull()) << png;
        EXPECT_EQ(icon.size(), QSize(size, size));
        EXPECT_LT(difference(icon.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), small), 12);
        if (size % 32 == 0) {
            // Whole enlargements keep the picture's pixels exactly.
            EXPECT_EQ(icon, window.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation));
        }
    }
}

TEST_F(Installed, TheSamplesAreInTheProgramsDataFolder) {
    ASSERT_EQ(installStatus, kExitedZero);
    int count = 0;
    for (const auto& e : fs::directory_iterator(RUX_SOURCE_DIR "/samples")) {
        if (e.path().extension() != ".mid") continue;
        ++count;
        SCOPED_TRACE(e.path().filename().string());
        EXPECT_EQ(readFile(prefix / "share/rux/samples" / e.path().filename()), readFile(e.path()));
    }
    EXPECT_GT(count, 0);
}

// The README's install line after scripts/run.sh, which builds the program
// alone: the install failed for want of the icons, which only a build of
// everything drew.
TEST(InstallAfterRun, BuildingTheProgramAsTheRunScriptDoesDrawsWhatTheInstallNeeds) {
    const std::string script = readFile(RUX_SOURCE_DIR "/scripts/run.sh").value_or("");
    ASSERT_FALSE(script.empty());
    std::string target = "all";
    if (const auto at = script.find("--target "); at != std::string::npos) {
        std::istringstream words(script.substr(at + 9));
        words >> target;
    }
    // Every command a build of that target from nothing would run.
    std::string commands;
    ASSERT_EQ(runTool({RUX_MAKE_PROGRAM, "-C", RUX_BINARY_DIR, "-t", "commands", target}, &commands), kExitedZero)
        << commands;
    for (const char* needed : {"make-icons", "/data/icons"}) {
        SCOPED_TRACE(needed);
        EXPECT_NE(commands.find(needed), std::string::npos) << "building " << target << " does not run it";
    }
}

TEST_F(Installed, StartsFromTheMenuEntryAndKeepsItsSettingsInTheConfigFolder) {
    RUX_E2E_REQUIRE_DESKTOP();
    ASSERT_EQ(installStatus, kExitedZero);
    const fs::path home = root / "home", config = home / ".config", runtime = root / "run";
    for (const auto& d : {home, config, runtime}) fs::create_directories(d);
    ::chmod(runtime.c_str(), 0700);

    // The Exec line without field codes, found on PATH like the desktop does.
    std::vector<std::string> argv;
    std::istringstream exec(entryValue(readFile(desktopFile()).value_or(""), "Exec"));
    for (std::string word; exec >> word;)
        if (word.rfind('%', 0) != 0) argv.push_back(word);
    ASSERT_FALSE(argv.empty());
    std::vector<std::string> env = {"env",
                                    "HOME=" + home.string(),
                                    "XDG_CONFIG_HOME=" + config.string(),
                                    "XDG_RUNTIME_DIR=" + runtime.string(),
                                    "PATH=" + (prefix / "bin").string() + ":/usr/bin:/bin"};
    argv.insert(argv.begin(), env.begin(), env.end());
    if (::geteuid() == 0) {
        // Root writes anywhere: the program runs as an ordinary user instead.
        for (const auto& d : {home, config, runtime}) ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
        argv.insert(argv.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "--"});
        argv.insert(argv.begin(), "/usr/bin/setpriv");
    } else {
        fs::permissions(prefix / "bin", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    const fs::path first = argv.front();
    argv.erase(argv.begin());
    const std::string program = first.is_absolute() ? first.string() : "/usr/bin/" + first.string();
    Process rux(program, argv, artefactDir() / "rux.log");
    // The first start, without any settings file, opens the installed samples.
    int samples = 0;
    for (const auto& e : fs::directory_iterator(RUX_SOURCE_DIR "/samples")) samples += e.path().extension() == ".mid";
    const std::string folder = fs::canonical(prefix / "share/rux/samples").string();
    const auto window = waitForWindow(rux.pid(), "Rux - [" + std::to_string(samples) + "曲] " + folder);
    screenshot(artefactDir() / "installed.png");
    ASSERT_TRUE(window) << "the installed program showed no window; log: "
                        << readFile(artefactDir() / "rux.log").value_or("");
    // It shows the list, wholly inside the work area; the list button folds
    // the list away, the bottom edge staying, and the window stays inside.
    const auto area = workArea();
    ASSERT_TRUE(area) << "no _NET_WORKAREA";
    std::optional<WindowGeometry> g;
    EXPECT_TRUE(waitUntil([&] { return (g = windowGeometry(*window)) && g->extentsKnown && inside(g->frame, *area); },
                          5s))
        << (g ? *g : WindowGeometry{}) << " in the work area " << *area;
    ASSERT_TRUE(g);
    // The client's height with the list shown is 274 px, folded 78.
    ASSERT_EQ(g->client.height, 274) << "the list is not shown";
    const int bottom = g->frame.y + g->frame.height;
    ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(*window), std::to_string((60 + 2760 + 180) / 15),
                       std::to_string((3720 + 160) / 15), "click", "1"}),
              kExitedZero);
    EXPECT_TRUE(waitUntil([&] {
      return (g = windowGeometry(*window)) && g->client.height == 78 && g->frame.y + g->frame.height == bottom;
    }, 5s)) << *g;
    EXPECT_TRUE(inside(g->frame, *area)) << *g << " in the work area " << *area;
    ASSERT_TRUE(requestClose(*window));
    const auto status = rux.waitExit(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, kExitedZero);

    EXPECT_FALSE(fs::exists(prefix / "bin/Rux.ini")) << "the settings went into the prefix";
    bool wellFormed = false;
    const auto lines = splitCrlfLines(readFile(config / "rux/Rux.ini").value_or(""), &wellFormed);
    EXPECT_EQ(lines.size(), 11u) << "no settings in " << config / "rux";
    EXPECT_TRUE(wellFormed);
    if (lines.size() == 11u) {
        EXPECT_EQ(lines[2], folder);
        EXPECT_EQ(lines[5], "0") << "the list was folded away";
        // Where the window was folded to: the work area's corner, 2940 twips down.
        EXPECT_EQ(lines[0], std::to_string(area->x * 15));
        EXPECT_EQ(lines[1], std::to_string(area->y * 15 + 2940));
    }
}

}  // namespace
