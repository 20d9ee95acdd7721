/*
 * Checks the settings file from two sides: its text, and the place it is kept. The line tests hand
 * strings and structs straight to the splitting, formatting and number functions. The tests on the
 * Place fixture describe a disk in the fake files (which folders exist, are read-only, belong to
 * someone else or cannot be listed) and a program and configuration folder in the fake runtime,
 * then compare the chosen path and the bytes left behind. Where a test saves and then asks for the
 * read path, the order matters, because a save can change which file is read next.
 */
#include "app/settings_file.h"
#include "fakes/fake_files.h"
#include "fakes/fake_services.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using rux::app::splitSettingsLines;

// CR LF counts as one break, not two. A break at the very end opens no further line, so
// "a\r\nb\r\n" gives two lines, while breaks at the start give empty lines that hold their
// position.
TEST(SettingsLines, SplitAtCrLfCrOrLfAndStopAfterEleven) {
    EXPECT_EQ(splitSettingsLines("a\r\nb\r\n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(splitSettingsLines("a\nb\rc"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(splitSettingsLines("\r\n\r\nx"), (std::vector<std::string>{"", "", "x"}));
    EXPECT_TRUE(splitSettingsLines("").empty());
    // Fourteen numbered lines go in. The last one kept being "11" shows that the surplus is cut
    // from the end, not from the start.
    std::string many;
    for (int i = 1; i <= 14; ++i) many += std::to_string(i) + "\r\n";
    const auto lines = splitSettingsLines(many);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines.back(), "11");
    // NUL bytes stay inside their line.
    EXPECT_EQ(splitSettingsLines(std::string("a\0b\r\nc", 6))[0], std::string("a\0b", 3));
}

TEST(SettingsLines, FormatsElevenLinesWithCrLf) {
    rux::app::SettingsLines l;
    l.left = -1500;
    l.top = 2445;
    l.folder = "/home/u/MIDI";
    l.modes[0] = 1;
    l.modes[2] = 1;
    l.volSource = 2;
    l.traySeconds = 30;
    EXPECT_EQ(rux::app::formatSettings(l),
              "-1500\r\n2445\r\n/home/u/MIDI\r\n1\r\n0\r\n1\r\n2\r\n0\r\n0\r\n0\r\n30\r\n");
}

TEST(SettingsLines, SingleValuesAreWrittenWithoutExponentOrBlanks) {
    // Negative zero must lose its sign, and 12345678 must keep all its digits where a stream's
    // default format would give 1.23457e+07.
    const struct {
        float value;
        const char* text;
    } cases[] = {{0, "0"}, {-0.0f, "0"}, {1500, "1500"}, {-100000, "-100000"}, {12345678, "12345678"}, {1.5f, "1.5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rux::app::formatSingle(c.value), c.text);
    }
    // 400 nines exceed the range of a float (about 3.4e38), which gives no value instead of
    // infinity. Leading blanks and trailing text are tolerated when a number stands between them.
    EXPECT_FALSE(rux::app::singleValue(std::string(400, '9')).has_value());
    EXPECT_EQ(rux::app::singleValue("  -75abc"), -75.0f);
}

TEST(SettingsLines, AFolderWithALineBreakIsLeftOutSoTheLinesAfterItKeepTheirMeaning) {
    rux::app::SettingsLines l;
    l.folder = "/tmp/two\nlines";
    l.traySeconds = 5;
    const auto lines = splitSettingsLines(rux::app::formatSettings(l));
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[10], "5");
}

// The explicit lengths carry the NUL into the string: "/home/u/MIDI" is 12 bytes, the NUL one and
// "junk" four, so 17. A folder that begins with a NUL is written as an empty line.
TEST(SettingsLines, TheFolderIsWrittenAsTheTextBeforeItsFirstNul) {
    const struct {
        std::string folder, written;
    } cases[] = {
        {std::string("/home/u/MIDI\0junk", 17), "/home/u/MIDI"},
        {std::string("\0/home", 6), ""},
        {std::string("/a\0b\0c", 6), "/a"},
        {"/home/u/MIDI", "/home/u/MIDI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.folder));
        rux::app::SettingsLines l;
        l.folder = c.folder;
        // A non-zero value on the last line shows that the lines after the folder have not moved.
        l.traySeconds = 9;
        const auto lines = splitSettingsLines(rux::app::formatSettings(l));
        ASSERT_EQ(lines.size(), 11u);
        EXPECT_EQ(lines[2], c.written);
        EXPECT_EQ(lines[10], "9");
    }
}

// GoogleTest builds a new fixture for each test, so each one starts with untouched fakes. The
// expected paths rely on the fake runtime's starting folders, /opt/rux for the program and
// /home/user/.config/rux for the configuration.
struct Place : ::testing::Test {
    rux::fakes::FakeRuntime runtime;
    rux::fakes::FakeFiles files;
};

// No file lies beside the program here, yet the read path points there and the user's file is
// passed over: a writable program folder decides both paths.
TEST_F(Place, BesideTheProgramWhenItsFolderCanBeWritten) {
    files.folders = {"/opt/rux", "/home/user/.config"};
    files.files["/home/user/.config/rux/Rux.ini"] = "user";
    EXPECT_EQ(rux::app::settingsWritePath(runtime, files), "/opt/rux/Rux.ini");
    EXPECT_EQ(rux::app::settingsReadPath(runtime, files), "/opt/rux/Rux.ini");
}

// Settings lost for good: with a read-only program folder and a file beside
// the program, every save went to the user's folder while every start read
// the stale file beside the program.
TEST_F(Place, AReadOnlyProgramFolderReadsWhatWasSavedLastNotTheFileBesideTheProgram) {
    files.folders = {"/opt/rux"};
    files.readOnlyFolders = {"/opt/rux"};
    files.files["/opt/rux/Rux.ini"] = "stale";
    // Until something was saved, the file beside the program gives the values.
    EXPECT_EQ(rux::app::settingsReadPath(runtime, files), "/opt/rux/Rux.ini");
    rux::app::SettingsLines saved;
    saved.traySeconds = 42;
    // This save cannot go to /opt/rux and makes the user's file instead. The read path is asked
    // for again afterwards, since the existence of that file is what changes the answer.
    ASSERT_TRUE(rux::app::writeSettings(runtime, files, saved));
    EXPECT_EQ(files.files["/opt/rux/Rux.ini"], "stale");
    const std::string read = rux::app::settingsReadPath(runtime, files);
    EXPECT_EQ(read, "/home/user/.config/rux/Rux.ini");
    EXPECT_EQ(files.files[read], rux::app::formatSettings(saved));
}

// The folder is writable and the file in it is not. The save must then fail outright and not fall
// back to the configuration folder, where a second file would compete with the protected one.
TEST_F(Place, AWriteProtectedFileBesideTheProgramIsLeftAsItIsAndStillRead) {
    files.folders = {"/opt/rux"};
    files.files["/opt/rux/Rux.ini"] = "pinned";
    files.writeProtected = {"/opt/rux/Rux.ini"};
    EXPECT_FALSE(rux::app::writeSettings(runtime, files, {}));
    EXPECT_EQ(files.files["/opt/rux/Rux.ini"], "pinned");
    EXPECT_FALSE(files.files.count("/home/user/.config/rux/Rux.ini"));
    EXPECT_EQ(rux::app::settingsReadPath(runtime, files), "/opt/rux/Rux.ini");
}

// The old bytes must survive a failed write, which rules out a save that empties the target before
// the new text is complete.
TEST_F(Place, AFailedWriteLeavesTheOldFileAndReportsIt) {
    files.folders = {"/opt/rux"};
    files.files["/opt/rux/Rux.ini"] = "old";
    files.failWrites = true;
    EXPECT_FALSE(rux::app::writeSettings(runtime, files, {}));
    EXPECT_EQ(files.files["/opt/rux/Rux.ini"], "old");
}

// With HOME unset the folder was /tmp/rux, where another user could plant
// a Rux.ini or a link to one of our files. A configuration folder that is
// not the user's own, or none at all, keeps the settings for the run: no
// read from it, no write to it.
TEST_F(Place, AConfigFolderThatIsNotTheUsersOwnIsNeitherReadNorWritten) {
    // The flag foreign gives the configuration folder to another user. The flag kept says that the
    // save must succeed and be the file read afterwards; without it, reading stays with the
    // installed file.
    const struct {
        const char* name;
        std::string config;
        bool foreign;
        bool kept;
    } cases[] = {
        {"the user's own", "/home/user/.config/rux", false, true},
        {"not yet made", "/home/user/.config/rux", false, true},
        {"another user's", "/tmp/rux", true, false},
        {"no home folder", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the fake disk is emptied for each; otherwise a file
        // saved by one case would be found by the next.
        files = {};
        runtime.config = c.config;
        files.folders = {"/opt/rux"};
        files.readOnlyFolders = {"/opt/rux"};
        files.files["/opt/rux/Rux.ini"] = "installed";
        // With no configuration folder this becomes "/Rux.ini", a path at the root that the last
        // check expects not to exist.
        const std::string ini = c.config + "/Rux.ini";
        // The user's own folder starts with an older file that the save must replace. The folder
        // that is not yet made gets no entry, so there the save has to create it.
        if (c.foreign || std::string(c.name) == "the user's own") {
            files.folders.insert(c.config);
            files.files[ini] = "planted";
        }
        if (c.foreign) files.foreignFolders.insert(c.config);
        rux::app::SettingsLines saved;
        saved.traySeconds = 42;
        EXPECT_EQ(rux::app::writeSettings(runtime, files, saved), c.kept);
        EXPECT_EQ(rux::app::settingsReadPath(runtime, files), c.kept ? ini : "/opt/rux/Rux.ini");
        EXPECT_EQ(rux::app::settingsUnkeptReason(runtime, files).empty(), c.kept);
        // A kept save replaces the contents, another user's file still says "planted", and without
        // a home folder no file has appeared.
        if (c.kept) EXPECT_EQ(files.files[ini], rux::app::formatSettings(saved));
        else EXPECT_EQ(files.files.count(ini) ? files.files[ini] : "none", c.foreign ? "planted" : "none");
        EXPECT_EQ(files.files["/opt/rux/Rux.ini"], "installed");
    }
}

// The expected folder replaces the last part of the program's folder with share/rux/samples:
// /usr/local/bin leads to /usr/local/share/rux/samples, and /bin to /share/rux/samples without a
// doubled slash. For the checkout that would be /src/rux/build/share/rux/samples, which is not in
// the set, so the answer is empty.
TEST_F(Place, AFirstStartOpensTheSamplesInstalledWithTheProgram) {
    const struct {
        const char* name;
        const char* program;
        std::set<std::string> folders;
        const char* folder;
    } cases[] = {
        {"installed in /usr/local", "/usr/local/bin", {"/usr/local/bin", "/usr/local/share/rux/samples"},
         "/usr/local/share/rux/samples"},
        {"installed in a prefix of its own", "/tmp/p r/usr/bin", {"/tmp/p r/usr/share/rux/samples"},
         "/tmp/p r/usr/share/rux/samples"},
        {"installed at the root", "/bin", {"/share/rux/samples"}, "/share/rux/samples"},
        {"the samples were not installed", "/usr/local/bin", {"/usr/local/bin", "/usr/local/share/rux"}, ""},
        {"a checkout's build: its samples are not beside the program", "/src/rux/build/src",
         {"/src/rux/build/src", "/src/rux/samples"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runtime.folder = c.program;
        files.folders = c.folders;
        EXPECT_EQ(rux::app::firstStartFolder(runtime, files), c.folder);
    }
    // A folder that exists but cannot be listed is no folder to open.
    runtime.folder = "/usr/local/bin";
    // This is the folder of the first case again, so the unlistable entry alone turns the answer
    // from its path into an empty one.
    files.folders = {"/usr/local/share/rux/samples"};
    files.unlistable = {"/usr/local/share/rux/samples"};
    EXPECT_EQ(rux::app::firstStartFolder(runtime, files), "");
}

}  // namespace
