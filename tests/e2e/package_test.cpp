// The Debian package of `cmake --build build --target package`, made by
// CPack into a temporary folder: its name, control fields and files, a
// stripped and hardened binary, lintian's verdict, the metainfo by
// appstreamcli, the manual pages by man, apt's install plan on a system with
// nothing installed, and the packaged program itself, started from the
// unpacked tree on the test desktop with its window and both dialogs shown
// at the sizes the metainfo's screenshots give.
#include "e2e/e2e.h"

#include <QImage>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace rux::e2e;

struct Package : ::testing::Test {
    static inline fs::path root;  // the temporary folder
    static inline fs::path deb;   // root/out/rux_<version>-1_<arch>.deb
    static inline fs::path tree;  // root/tree: the package unpacked
    static inline std::string packOutput;
    static inline ExitStatus packStatus;
    static inline ExitStatus unpackStatus;

    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "rux-package-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        root = pattern;
        ::chmod(root.c_str(), 0755);
        std::string arch;
        runTool({"dpkg", "--print-architecture"}, &arch);
        while (!arch.empty() && arch.back() == '\n') arch.pop_back();
        // What the package target runs, with the output elsewhere than the build folder.
        packStatus = runTool({RUX_CPACK, "-G", "DEB", "--config", RUX_BINARY_DIR "/CPackConfig.cmake", "-B",
                              (root / "out").string()},
                             &packOutput, 120s);
        deb = root / "out" / ("rux_" RUX_VERSION "-1_" + arch + ".deb");
        tree = root / "tree";
        unpackStatus = runTool({"dpkg-deb", "-x", deb.string(), tree.string()}, nullptr, 60s);
    }
    static void TearDownTestSuite() {
        if (root.empty() || std::getenv("RUX_E2E_KEEP")) return;
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    static std::string field(const std::string& name) {
        std::string out;
        runTool({"dpkg-deb", "-f", deb.string(), name}, &out);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
};

std::string readElf(const std::string& option, const fs::path& file) {
    std::string out;
    runTool({"readelf", "-W", option, file.string()}, &out);
    return out;
}

// The width and height the metainfo gives the screenshot image `name`,
// as "WxH"; empty when it gives none.
std::string declaredSize(const std::string& metainfo, const std::string& name) {
    const std::regex image("<image[^>]*width=\"([0-9]+)\" height=\"([0-9]+)\"[^>]*>[^<]*/" + name + "<");
    std::smatch m;
    if (!std::regex_search(metainfo, m, image)) return {};
    return m[1].str() + "x" + m[2].str();
}

std::string sizeOf(const fs::path& png) {
    const QImage image(QString::fromStdString(png.string()));
    return image.isNull() ? "no picture" : std::to_string(image.width()) + "x" + std::to_string(image.height());
}

const char* const kMetainfo = "usr/share/metainfo/example.rux_player.rux.metainfo.xml";
const char* const kScreenshots[] = {"main-window.png", "settings-dialog.png", "sound-dialog.png"};

TEST_F(Package, IsNamedAfterTheVersionAndHoldsTheInstall) {
    ASSERT_EQ(packStatus, kExitedZero) << packOutput;
    ASSERT_EQ(unpackStatus, kExitedZero) << deb << " not made; cpack said: " << packOutput;
    struct Entry {
        const char* path;
        fs::perms mode;
    };
    const Entry entries[] = {
        {"usr/bin/rux", fs::perms(0755)},
        {"usr/share/applications/rux.desktop", fs::perms(0644)},
        {"usr/share/icons/hicolor/48x48/apps/rux.png", fs::perms(0644)},
        {"usr/share/rux/samples/01-sakura.mid", fs::perms(0644)},
        {"usr/share/man/man1/rux.1.gz", fs::perms(0644)},
        {"usr/share/man/ja/man1/rux.1.gz", fs::perms(0644)},
        {"usr/share/doc/rux/copyright", fs::perms(0644)},
        {"usr/share/doc/rux/changelog.Debian.gz", fs::perms(0644)},
        {kMetainfo, fs::perms(0644)},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.path);
        std::error_code ec;
        const auto status = fs::status(tree / e.path, ec);
        ASSERT_TRUE(fs::is_regular_file(status)) << "missing";
        EXPECT_EQ(status.permissions(), e.mode);
    }
    // The README's command: the build has the package target.
    std::string targets;
    runTool({RUX_MAKE_PROGRAM, "-C", RUX_BINARY_DIR, "-t", "targets", "all"}, &targets);
    EXPECT_NE(targets.find("\npackage:"), std::string::npos);
}

TEST_F(Package, TheBinaryIsStrippedAndHardened) {
    ASSERT_EQ(unpackStatus, kExitedZero);
    const fs::path rux = tree / "usr/bin/rux";
    const std::string sections = readElf("-S", rux);
    ASSERT_NE(sections.find(".text"), std::string::npos) << sections;
    for (const char* gone : {".symtab", ".debug_info", ".comment"}) EXPECT_EQ(sections.find(gone), std::string::npos) << gone;
    const std::string dynamic = readElf("-d", rux);
    EXPECT_NE(dynamic.find("BIND_NOW"), std::string::npos) << dynamic;
    EXPECT_NE(readElf("-l", rux).find("GNU_RELRO"), std::string::npos);
    const std::string symbols = readElf("--dyn-syms", rux);
    EXPECT_NE(symbols.find("__stack_chk_fail"), std::string::npos) << "no stack protector";
    EXPECT_TRUE(std::regex_search(symbols, std::regex("__[a-z]+_chk@"))) << "no fortified function";
}

TEST_F(Package, TheControlFieldsNameWhatTheProgramNeeds) {
    ASSERT_EQ(packStatus, kExitedZero) << packOutput;
    EXPECT_EQ(field("Package"), "rux");
    EXPECT_EQ(field("Version"), RUX_VERSION "-1");
    EXPECT_EQ(field("Section"), "sound");
    const std::string depends = field("Depends");
    for (const char* needed : {"qt6-qpa-plugins", "timgm6mb-soundfont | sf2-soundfont-gm", "libfluidsynth3 (",
                               "libqt6widgets6 (", "libasound2 (", "libpulse0 (", "libc6 ("})
        EXPECT_NE(depends.find(needed), std::string::npos) << needed << " not in " << depends;
    EXPECT_EQ(field("Recommends"),
              "fluid-soundfont-gm, fonts-ipafont-gothic | fonts-japanese-gothic, qt6-translations-l10n");
}

TEST_F(Package, LintianFindsNothingButWhatOnlyAnUploadConcerns) {
    ASSERT_EQ(packStatus, kExitedZero) << packOutput;
    // An upload to Debian closes the bug that asked for the package.
    const std::set<std::string> uploadOnly = {"initial-upload-closes-no-bugs"};
    std::string out;
    ASSERT_TRUE(runTool({"lintian", "--pedantic", "--display-info", "--display-experimental", "--no-tag-display-limit",
                         deb.string()},
                        &out, 180s)
                    .exited)
        << out;
    std::istringstream lines(out);
    const std::regex tag("^[EWIPXO]: rux[^:]*: ([a-z0-9.+-]+)");
    std::string others;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, tag) && !uploadOnly.count(m[1])) others += line + "\n";
    }
    EXPECT_EQ(others, "");
}

TEST_F(Package, TheMetainfoIsValidAndItsScreenshotsAreThePicturesOfTheSource) {
    ASSERT_EQ(unpackStatus, kExitedZero);
    std::string out;
    EXPECT_EQ(runTool({"appstreamcli", "validate", "--no-net", "--no-color", (tree / kMetainfo).string()}, &out, 60s),
              kExitedZero)
        << out;
    const std::string metainfo = readFile(tree / kMetainfo).value_or("");
    EXPECT_NE(metainfo.find("<release version=\"" RUX_VERSION "\""), std::string::npos);
    for (const char* name : kScreenshots) {
        SCOPED_TRACE(name);
        const std::string declared = declaredSize(metainfo, name);
        ASSERT_NE(declared, "") << "no image with its size";
        EXPECT_EQ(sizeOf(RUX_SOURCE_DIR "/data/screenshots/" + std::string(name)), declared);
    }
}

TEST_F(Package, TheManualPagesRenderWithoutWarnings) {
    ASSERT_EQ(unpackStatus, kExitedZero);
    struct Page {
        const char* path;
        const char* heading;
    };
    for (const Page& page : {Page{"usr/share/man/man1/rux.1.gz", "NAME"}, Page{"usr/share/man/ja/man1/rux.1.gz", "名前"}}) {
        SCOPED_TRACE(page.path);
        const std::string file = (tree / page.path).string();
        // The whole pipeline in UTF-8: col, in a locale without one (no LANG,
        // as under `env -i`), writes every byte past ASCII as \xNN.
        std::string warnings, text;
        ASSERT_EQ(runTool({"sh", "-c", "export LC_ALL=C.UTF-8 MANWIDTH=80; man --warnings -E UTF-8 -l \"$0\" 2>&1 >/dev/null", file},
                          &warnings),
                  kExitedZero);
        EXPECT_EQ(warnings, "");
        ASSERT_EQ(runTool({"sh", "-c", "export LC_ALL=C.UTF-8 MANWIDTH=80; man -E UTF-8 -l \"$0\" | col -b", file}, &text),
                  kExitedZero);
        EXPECT_NE(text.find(std::string("\n") + page.heading + "\n       rux - "), std::string::npos) << text;
        EXPECT_NE(text.find("Rux.ini"), std::string::npos);
    }
}

// apt's plan for `apt-get install ./rux_….deb` on a system where nothing is
// installed yet: every dependency is found in Debian's archive.
TEST_F(Package, AptInstallsItOnASystemWithNothingInstalled) {
    ASSERT_EQ(packStatus, kExitedZero) << packOutput;
    const fs::path status = root / "empty-status";
    ASSERT_TRUE(writeFile(status, ""));
    std::string out;
    EXPECT_EQ(runTool({"apt-get", "install", "--simulate", "--no-install-recommends", "-o",
                       "Dir::State::status=" + status.string(), deb.string()},
                      &out, 120s),
              kExitedZero)
        << out;
    for (const char* planned : {"\nInst rux (" RUX_VERSION "-1 local-deb", "\nInst qt6-qpa-plugins ",
                                "\nInst timgm6mb-soundfont ", "\nInst libfluidsynth3 ", "\nInst libqt6widgets6 "})
        EXPECT_NE(out.find(planned), std::string::npos) << planned << " not in the plan:\n" << out;
}

// The packaged program, run from the unpacked tree by a user who cannot
// write it: its first start opens the packaged samples with the list shown;
// from the tray, the tray menu opens both dialogs. The screenshots are those the metainfo gives.
TEST_F(Package, TheInstalledProgramStartsAndShowsItsWindowAndDialogs) {
    RUX_E2E_REQUIRE_DESKTOP();
    ASSERT_EQ(unpackStatus, kExitedZero);
    const fs::path home = root / "home", runtime = root / "run";
    for (const auto& d : {home, runtime}) fs::create_directories(d);
    ::chmod(runtime.c_str(), 0700);
    std::vector<std::string> argv = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                     "XDG_RUNTIME_DIR=" + runtime.string(), (tree / "usr/bin/rux").string()};
    std::string program = "/usr/bin/env";
    if (::geteuid() == 0) {
        // Root writes anywhere: the program runs as an ordinary user instead.
        for (const auto& d : {home, runtime}) ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
        argv.insert(argv.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "--", "/usr/bin/env"});
        program = "/usr/bin/setpriv";
    }
    Process rux(program, argv, artefactDir() / "rux.log");
    const std::string samples = fs::canonical(tree / "usr/share/rux/samples").string();
    const auto window = waitForWindow(rux.pid(), "Rux - [5曲] " + samples);
    ASSERT_TRUE(window) << "no window; log: " << readFile(artefactDir() / "rux.log").value_or("");

    const std::string metainfo = readFile(tree / kMetainfo).value_or("");
    const auto check = [&](const char* name, WindowId id) {
        SCOPED_TRACE(name);
        std::this_thread::sleep_for(500ms);  // its first paint
        const fs::path png = artefactDir() / name;
        ASSERT_TRUE(screenshot(png, id));
        EXPECT_EQ(sizeOf(png), declaredSize(metainfo, name));
    };
    check("main-window.png", *window);
    // The tray button, at the right end of the command bar under the list
    // the first start shows (3720 twips down): the window goes to the tray. On a busy machine a click can come before the window
    // manager is ready for it: the screen is kept, the click given again.
    bool inTray = false;
    for (int attempt = 1; attempt <= 2 && !inTray; ++attempt) {
        ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(*window), "256",
                           std::to_string((3720 + 160) / 15), "click", "1"}),
                  kExitedZero);
        inTray = waitUntil([&] { return trayIcons(rux.pid()).size() == 1; }, attempt == 1 ? 5s : 15s);
        if (!inTray) screenshot(artefactDir() / ("not-in-tray-" + std::to_string(attempt) + ".png"));
    }
    ASSERT_TRUE(inTray) << "the tray button left no icon";

    // The tray menu's first item, 設定, then its second, 音源設定.
    struct Dialog {
        const char* keys;
        const char* caption;
        const char* screenshot;
    };
    for (const Dialog& d : {Dialog{"Down Return", "Rux 設定", "settings-dialog.png"},
                            Dialog{"Down Down Return", "Rux 音源設定", "sound-dialog.png"}}) {
        SCOPED_TRACE(d.caption);
        std::vector<WindowId> icons;
        ASSERT_TRUE(waitUntil([&] { return (icons = trayIcons(rux.pid())).size() == 1; }, 20s)) << "no tray icon";
        ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(icons[0]), "5", "5", "click", "3"}),
                  kExitedZero);
        ASSERT_TRUE(waitUntil([&] { return popupShown(rux.pid()); }, 10s)) << "no tray menu";
        std::this_thread::sleep_for(200ms);  // the menu takes the keyboard once shown
        std::vector<std::string> keys = {"xdotool", "key"};
        std::istringstream words(d.keys);
        for (std::string key; words >> key;) keys.push_back(key);
        ASSERT_EQ(runTool(keys), kExitedZero);
        const auto dialog = waitForWindow(rux.pid(), d.caption);
        ASSERT_TRUE(dialog) << "no dialog";
        check(d.screenshot, *dialog);
    }
    EXPECT_TRUE(rux.running());
}

}  // namespace
