// The real file service replaces a file whole or not at all.

#include "linux/files.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

namespace {

using rux::tests::slurp;

// Hidden entries count too, so a leftover temporary file shows even under a dot name; subfolders
// do not count.
int filesIn(const QString& dir) { return static_cast<int>(QDir(dir).entryList(QDir::Files | QDir::Hidden).size()); }

TEST(AtomicSave, ReplacesTheFileWhole) {
    const rux::tests::TempFolder dir;
    const std::string path = dir.str() + "/Rux.ini";
    rux::platform::linux_::LinuxFiles files;
    ASSERT_TRUE(files.writeFileAtomically(path, "first\r\n"));
    ASSERT_TRUE(files.writeFileAtomically(path, "second\r\n"));
    EXPECT_EQ(slurp(path), "second\r\n");
    EXPECT_EQ(filesIn(QString::fromStdString(dir.str())), 1);
}

TEST(AtomicSave, AWriteThatFailsMidwayLeavesTheOldFileWholeAndNoTemporaryFile) {
    const rux::tests::TempFolder dir;
    const std::string path = dir.str() + "/Rux.ini";
    rux::platform::linux_::LinuxFiles files;
    ASSERT_TRUE(files.writeFileAtomically(path, "old settings\r\n"));

    // A file-size limit makes the write fail part of the way, as a full disk does.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the test
    // process.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit drops; the hard one stays, so an unprivileged process may raise it back.
    small.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // 4096 bytes against a limit of 8: the new content cannot be written whole.
    const bool ok = files.writeFileAtomically(path, std::string(4096, 'x'));
    // Restored before the checks, because the limit holds for the whole process and would break
    // later writes, those of other tests included.
    setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_FALSE(ok);
    EXPECT_EQ(slurp(path), "old settings\r\n");
    EXPECT_EQ(filesIn(QString::fromStdString(dir.str())), 1);
}

TEST(AtomicSave, ATargetThatIsAFolderIsNotReplaced) {
    const rux::tests::TempFolder dir;
    const std::string path = dir.str() + "/Rux.ini";
    ASSERT_TRUE(QDir(QString::fromStdString(dir.str())).mkdir("Rux.ini"));
    rux::platform::linux_::LinuxFiles files;
    EXPECT_FALSE(files.writeFileAtomically(path, "x"));
    EXPECT_FALSE(files.readFile(path, 1000).has_value());
    // The folder itself is not counted, so 0 means the refused write left no temporary file
    // behind.
    EXPECT_EQ(filesIn(QString::fromStdString(dir.str())), 0);
}

}  // namespace
