// The settings file on a real file system: the faults a user's folder can
// hold (a fifo, a protected file, a link, a huge file, a read-only program
// folder) and a save that is killed half way.

#include "app/settings_file.h"
#include "fakes/fake_services.h"
#include "linux/files.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using rux::platform::linux_::LinuxFiles;

using rux::tests::slurp;
using rux::tests::writeFile;

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A fresh folder that any user may enter; removed with everything in it.
struct Folder {
    rux::tests::TempFolder temp{"rux-settings"};
    std::string path = temp.str();
    Folder() { ::chmod(path.c_str(), 0755); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

std::string goodLines(int seconds) {
    rux::app::SettingsLines l;
    l.left = 1500;
    l.folder = "/home/u/MIDI";
    l.traySeconds = static_cast<std::int16_t>(seconds);
    return rux::app::formatSettings(l);
}

// A Rux.ini that is a fifo hung the start: the open waited for a writer.
TEST(SettingsFaults, AFifoIsRefusedWithoutWaitingForAWriter) {
    Folder dir;
    const std::string path = dir / "Rux.ini";
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    LinuxFiles files;
    EXPECT_FALSE(files.readFile(path, rux::app::kSettingsMaxBytes).has_value());
    // Nor is it replaced by a regular file at the save.
    EXPECT_FALSE(files.writeFileAtomically(path, goodLines(1)));
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A write-protected Rux.ini was replaced by the rename.
TEST(SettingsFaults, AWriteProtectedFileIsLeftAsItIs) {
    Folder dir;
    const std::string path = dir / "Rux.ini";
    writeFile(path, goodLines(5));
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    LinuxFiles files;
    EXPECT_FALSE(files.writeFileAtomically(path, goodLines(99)));
    EXPECT_EQ(slurp(path), goodLines(5));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"Rux.ini"});
}

// A symbolic link was replaced by a regular file; its target kept the old
// settings.
TEST(SettingsFaults, ALinkIsWrittenThroughToItsTargetAtomically) {
    const struct {
        const char* name;
        bool targetExists;
        bool relative;
        bool twoHops;
    } cases[] = {
        {"absolute link", true, false, false},
        {"relative link", true, true, false},
        {"link to a link", true, true, true},
        {"dangling link", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder dir;
        ASSERT_EQ(::mkdir((dir / "keep").c_str(), 0755), 0);
        const std::string target = dir / "keep/settings.ini";
        if (c.targetExists) writeFile(target, goodLines(5));
        const std::string link = dir / "Rux.ini";
        std::string pointsAt = c.relative ? "keep/settings.ini" : target;
        if (c.twoHops) {
            ASSERT_EQ(::symlink("keep/settings.ini", (dir / "middle.ini").c_str()), 0);
            pointsAt = "middle.ini";
        }
        ASSERT_EQ(::symlink(pointsAt.c_str(), link.c_str()), 0);

        LinuxFiles files;
        ASSERT_TRUE(files.writeFileAtomically(link, goodLines(77)));
        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(slurp(target), goodLines(77));
        EXPECT_EQ(files.readFile(link, rux::app::kSettingsMaxBytes).value_or(""), goodLines(77));
        EXPECT_EQ(namesIn(dir / "keep"), std::vector<std::string>{"settings.ini"});
    }
}

// The save followed a Rux.ini link that another user had planted in a
// shared configuration folder (/tmp/rux with HOME unset) and overwrote the
// file it named. A folder that is not the user's own is left alone: nothing
// read from it, nothing written through it. In the user's own folder a link
// is still written through.
TEST(SettingsFaults, ALinkPlantedInAFolderThatIsNotTheUsersOwnIsNotFollowed) {
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        mode_t mode;
        bool otherOwner;
        bool kept;
    } cases[] = {
        {"the user's own folder", 0700, false, true},
        {"a folder everybody may write", 01777, false, false},
        {"a folder the group may write", 0770, false, false},
        {"another user's folder", 0755, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherOwner && !root) continue;  // only root can make a folder another user's
        Folder dir;
        const std::string victim = dir / "victim.txt";
        writeFile(victim, "precious");
        const std::string config = dir / "rux";
        ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
        ASSERT_EQ(::symlink(victim.c_str(), (config + "/Rux.ini").c_str()), 0);
        ASSERT_EQ(::chmod(config.c_str(), c.mode), 0);
        if (c.otherOwner) ASSERT_EQ(::lchown(config.c_str(), 65534, 65534), 0);
        rux::fakes::FakeRuntime runtime;
        runtime.folder = dir / "not-a-folder";  // cannot be written: the configuration folder is the place
        runtime.config = config;
        LinuxFiles files;
        rux::app::SettingsLines saved;
        saved.traySeconds = 31;
        EXPECT_EQ(rux::app::writeSettings(runtime, files, saved), c.kept);
        EXPECT_EQ(slurp(victim), c.kept ? rux::app::formatSettings(saved) : "precious");
        EXPECT_EQ(rux::app::settingsReadPath(runtime, files) == config + "/Rux.ini", c.kept);
        struct stat st {};
        ASSERT_EQ(::lstat((config + "/Rux.ini").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
}

// A Rux.ini that is a loop of links was replaced by a regular file at quit.
TEST(SettingsFaults, ALoopOfLinksIsLeftAsItIsAndNothingIsSaved) {
    Folder dir;
    const std::string ini = dir / "Rux.ini";
    ASSERT_EQ(::symlink("other.ini", ini.c_str()), 0);
    ASSERT_EQ(::symlink("Rux.ini", (dir / "other.ini").c_str()), 0);
    rux::fakes::FakeRuntime runtime;
    runtime.folder = dir.path;
    LinuxFiles files;
    EXPECT_FALSE(files.readFile(ini, rux::app::kSettingsMaxBytes).has_value());
    EXPECT_FALSE(rux::app::writeSettings(runtime, files, {}));
    char target[64] = {};
    EXPECT_EQ(::readlink(ini.c_str(), target, sizeof target - 1), 9);
    EXPECT_STREQ(target, "other.ini");
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"Rux.ini", "other.ini"}));
}

// A Rux.ini over 4 MiB read as missing, though its eleven lines were good.
TEST(SettingsFaults, AHugeFileGivesItsFirstElevenLines) {
    Folder dir;
    const std::string path = dir / "Rux.ini";
    writeFile(path, goodLines(30) + std::string(5 * 1024 * 1024, 'z') + "\r\n");
    LinuxFiles files;
    const auto bytes = files.readFile(path, rux::app::kSettingsMaxBytes);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), rux::app::kSettingsMaxBytes);
    const auto lines = rux::app::splitSettingsLines(*bytes);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "1500");
    EXPECT_EQ(lines[2], "/home/u/MIDI");
    EXPECT_EQ(lines[10], "30");
}

// Settings lost for good: a read-only program folder with a Rux.ini beside
// the program. Run as an unprivileged user (root may write anywhere): a
// child process drops to "nobody" when the test runs as root.
int readOnlyProgramFolderRound(const std::string& base) {
    rux::fakes::FakeRuntime runtime;
    runtime.folder = base + "/program";
    runtime.config = base + "/home/.config/rux";
    LinuxFiles files;
    if (files.folderWritable(runtime.folder)) return 10;
    if (rux::app::settingsReadPath(runtime, files) != runtime.folder + "/Rux.ini") return 11;
    for (int seconds : {42, 43}) {
        rux::app::SettingsLines l;
        l.traySeconds = static_cast<std::int16_t>(seconds);
        if (!rux::app::writeSettings(runtime, files, l)) return 12;
        // The next start reads what this one saved.
        const auto bytes = files.readFile(rux::app::settingsReadPath(runtime, files), rux::app::kSettingsMaxBytes);
        if (!bytes) return 13;
        const auto lines = rux::app::splitSettingsLines(*bytes);
        if (lines.size() != 11 || lines[10] != std::to_string(seconds)) return 14;
    }
    return 0;
}

TEST(SettingsFaults, AReadOnlyProgramFolderReadsNextWhatWasSavedLast) {
    Folder dir;
    const std::string program = dir / "program";
    ASSERT_EQ(::mkdir(program.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "home").c_str(), 0755), 0);
    writeFile(program + "/Rux.ini", goodLines(7));
    ASSERT_EQ(::chmod(program.c_str(), 0555), 0);
    if (::geteuid() != 0) {
        EXPECT_EQ(readOnlyProgramFolderRound(dir.path), 0);
    } else {
        const uid_t nobody = 65534;
        ASSERT_EQ(::chown(dir.path.c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chown((dir / "home").c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chown(program.c_str(), nobody, nobody), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(20);
            ::_exit(readOnlyProgramFolderRound(dir.path));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "10 folder writable, 11 first read, 12 save, 13 read, 14 lines";
    }
    EXPECT_EQ(slurp(program + "/Rux.ini"), goodLines(7));
    EXPECT_EQ(rux::app::splitSettingsLines(slurp(dir / "home/.config/rux/Rux.ini"))[10], "43");
}

// A kill during the save left Rux.ini.XXXXXX files for good (17 after 140
// kills). The file stays whole; what a kill may leave is gone after the
// next save.
TEST(SettingsFaults, SavesKilledHalfWayLeaveNoLitterAfterTheNextSave) {
    Folder dir;
    const std::string path = dir / "Rux.ini";
    writeFile(dir / "Rux.ini.backup", "the user's own");
    LinuxFiles files;
    ASSERT_TRUE(files.writeFileAtomically(path, goodLines(0)));
    std::vector<std::string> versions;
    for (int i = 0; i < 10; ++i) versions.push_back(goodLines(i) + std::string(static_cast<std::size_t>(i) * 3000, ' '));

    for (int kill = 0; kill < 140; ++kill) {
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(progress[0]);
            for (std::size_t n = 0;; ++n) {
                files.writeFileAtomically(path, versions[n % versions.size()]);
                if (::write(progress[1], "x", 1) != 1) ::_exit(1);
            }
        }
        ::close(progress[1]);
        // Killed after a varying number of whole saves, somewhere in the next.
        char buf[8];
        std::size_t want = 1 + static_cast<std::size_t>(kill % 7), got = 0;
        while (got < want) {
            const ssize_t n = ::read(progress[0], buf, want - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(progress[0]);
        const std::string now = slurp(path);
        ASSERT_NE(std::find(versions.begin(), versions.end(), now), versions.end()) << "a half file after kill " << kill;
    }
    const auto afterKills = namesIn(dir.path);
    std::printf("entries after 140 kills: %zu\n", afterKills.size());

    // The next save comes a while later (the next quit): anything a killed
    // save left is old by then.
    for (const auto& name : afterKills) {
        if (name == "Rux.ini" || name == "Rux.ini.backup") continue;
        const timespec old[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
        ::utimensat(AT_FDCWD, (dir / name).c_str(), old, AT_SYMLINK_NOFOLLOW);
    }
    ASSERT_TRUE(files.writeFileAtomically(path, goodLines(55)));
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"Rux.ini", "Rux.ini.backup"}));
    EXPECT_EQ(slurp(path), goodLines(55));
    EXPECT_EQ(slurp(dir / "Rux.ini.backup"), "the user's own");
}

}  // namespace
