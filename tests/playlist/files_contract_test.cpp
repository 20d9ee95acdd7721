// The read, look-up and delete side of the file service, one table run
// against the real back end in a temporary folder and against the fake.

#include "fakes/fake_files.h"
#include "linux/files.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

namespace {

using rux::platform::Files;

// Each kind of entry the playlist may meet, made on the real disk.
struct RealBackend {
    // Removes the folder with its contents when the backend is destroyed, so nothing is carried
    // from one test to the next.
    QTemporaryDir dir;
    rux::platform::linux_::LinuxFiles files;
    std::string path(const std::string& name) const { return dir.path().toStdString() + "/" + name; }
    void file(const std::string& name, const std::string& bytes) {
        const int fd = ::open(path(name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        // A short write counts as a failure too, since the sizes in the table depend on the full
        // content.
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ADD_FAILURE();
        ::close(fd);
    }
    void folder(const std::string& name) { ::mkdir(path(name).c_str(), 0755); }
    void fifo(const std::string& name) { ::mkfifo(path(name).c_str(), 0644); }
    void unreadable(const std::string& name, const std::string& bytes) {
        // Mode 0200 set afterwards leaves the owner the right to write but not to read.
        file(name, bytes);
        ::chmod(path(name).c_str(), 0200);
    }
    void readOnly(const std::string& name, const std::string& bytes) {
        // The bytes go in before the mode changes: once the file is 0444, opening it for writing
        // is refused to an ordinary user.
        file(name, bytes);
        ::chmod(path(name).c_str(), 0444);
    }
    // Another file under the name, as `mv new name` puts it there.
    void replace(const std::string& name, const std::string& bytes) {
        // The new file is written beside the old one and renamed over it, so the name leads to a
        // different file. Writing into the old one would keep its identity and would not test a
        // replacement.
        file(name + ".new", bytes);
        if (::rename(path(name + ".new").c_str(), path(name).c_str()) != 0) ADD_FAILURE();
    }
    void append(const std::string& name, const std::string& bytes) {
        // Without O_CREAT a missing name fails the test instead of making a new file. The file
        // keeps its identity here and just its size changes.
        const int fd = ::open(path(name).c_str(), O_WRONLY | O_APPEND);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ADD_FAILURE();
        ::close(fd);
    }
    // F_OK asks whether the name exists, not whether it can be read, so files with mode 0200 count
    // as present.
    bool present(const std::string& name) const { return ::access(path(name).c_str(), F_OK) == 0; }
    // Root reads every file: the no-right-to-read case does not apply.
    static bool readsEverything() { return ::geteuid() == 0; }
};

// Offers the same members as RealBackend, since the typed test calls them by name on either one.
// The entries live in the maps and sets of the fake, so the paths under /d/ need not exist on a
// disk.
struct FakeBackend {
    rux::fakes::FakeFiles files;
    std::string path(const std::string& name) const { return "/d/" + name; }
    void file(const std::string& name, const std::string& bytes) { files.files[path(name)] = bytes; }
    void folder(const std::string& name) { files.folders.insert(path(name)); }
    // For this table a fifo is an entry of size 0 that cannot be read but can be looked up and
    // removed.
    void fifo(const std::string& name) {
        file(name, "");
        files.unreadable.insert(path(name));
    }
    void unreadable(const std::string& name, const std::string& bytes) {
        file(name, bytes);
        files.unreadable.insert(path(name));
    }
    // On a real disk the rights of the folder, not those of the file, decide whether a name can be
    // unlinked. Keeping read-only files is therefore a rule of the file service, which the fake
    // has to be told about through this set.
    void readOnly(const std::string& name, const std::string& bytes) {
        file(name, bytes);
        files.undeletable.insert(path(name));
    }
    void replace(const std::string& name, const std::string& bytes) { files.replace(path(name), bytes); }
    void append(const std::string& name, const std::string& bytes) { files.files[path(name)] += bytes; }
    bool present(const std::string& name) { return files.exists(path(name)); }
    // The fake refuses unreadable paths whichever user runs the test.
    static bool readsEverything() { return false; }
};

template <class B>
class FilesContract : public ::testing::Test {
protected:
    // A new one for each backend type. The test reaches it through this->, because the base class
    // depends on the template parameter.
    B backend;
};
using Backends = ::testing::Types<RealBackend, FakeBackend>;
TYPED_TEST_SUITE(FilesContract, Backends);

enum class Kind { Missing, Empty, Short, Long, Folder, Fifo, Unreadable, ReadOnly };
// What happens to the entry between the look-up and the removal.
enum class Then { Nothing, ReplacedBySameSize, ReplacedByOther, Grown };

// Each row makes an entry, reads its first bytes, looks it up, perhaps changes it, and then
// removes it with the information from the look-up. A prefix of 0 bytes does not tell a missing
// file from an empty one, a folder or a fifo; the look-up tells whether there is an entry.
TYPED_TEST(FilesContract, ReadPrefixLookUpAndRemove) {
    // Longer than the 512-byte buffer, so that the read has something to cut off.
    const std::string body(600, 'x');
    const struct {
        const char* name;
        Kind kind;
        std::size_t prefix;     // bytes readPrefix gives of 512
        bool hasInfo;
        std::uint64_t size;     // when hasInfo and not a folder
        bool removed;
        Then then = Then::Nothing;
    } cases[] = {
        {"missing", Kind::Missing, 0, false, 0, false},
        {"0 bytes", Kind::Empty, 0, true, 0, true},
        {"shorter than the prefix", Kind::Short, 100, true, 100, true},
        {"longer than the prefix", Kind::Long, 512, true, 600, true},
        {"a folder named x.mid", Kind::Folder, 0, true, 0, false},
        {"a fifo", Kind::Fifo, 0, true, 0, true},
        {"no right to read", Kind::Unreadable, 0, true, 600, true},
        {"read-only", Kind::ReadOnly, 512, true, 600, false},
        // The removal is of the file looked up: another one under its name is kept.
        {"replaced since, same size", Kind::Long, 512, true, 600, false, Then::ReplacedBySameSize},
        {"replaced since by a short file", Kind::Long, 512, true, 600, false, Then::ReplacedByOther},
        {"grown since", Kind::Short, 100, true, 100, false, Then::Grown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& b = this->backend;
        // The rows share one folder and some leave their file behind, so the name is built from
        // both enums. The long file replaced by one of the same size, for example, is x-3-1.mid
        // and does not meet the plain long one, x-3-0.mid.
        const std::string name = std::string("x-") + std::to_string(static_cast<int>(c.kind)) + "-" +
                                 std::to_string(static_cast<int>(c.then)) + ".mid";
        switch (c.kind) {
        case Kind::Missing: break;
        case Kind::Empty: b.file(name, ""); break;
        case Kind::Short: b.file(name, body.substr(0, 100)); break;
        case Kind::Long: b.file(name, body); break;
        case Kind::Folder: b.folder(name); break;
        case Kind::Fifo: b.fifo(name); break;
        case Kind::Unreadable: b.unreadable(name, body); break;
        case Kind::ReadOnly: b.readOnly(name, body); break;
        }
        std::array<char, 512> buffer{};
        const std::size_t got = b.files.readPrefix(b.path(name), buffer.data(), buffer.size());
        // Root can read a file of mode 0200, so the full 512 bytes are expected there.
        const bool readAnyway = c.kind == Kind::Unreadable && b.readsEverything();
        EXPECT_EQ(got, readAnyway ? 512u : c.prefix);
        if (got > 0) {
            EXPECT_EQ(std::string(buffer.data(), got), body.substr(0, got));
        }

        const auto info = b.files.fileInfo(b.path(name));
        EXPECT_EQ(info.has_value(), c.hasInfo);
        // The size reported for a folder depends on the file system, so it is not compared.
        if (info && c.kind != Kind::Folder) {
            EXPECT_EQ(info->size, c.size);
        }

        switch (c.then) {
        case Then::Nothing: break;
        // Same size and same bytes as before: the removal can refuse this just if the look-up
        // recorded more than the size.
        case Then::ReplacedBySameSize: b.replace(name, body); break;
        case Then::ReplacedByOther: b.replace(name, "0123456789"); break;
        // The file is the same one, but it now has 101 bytes instead of the 100 looked up.
        case Then::Grown: b.append(name, "y"); break;
        }
        // The missing row has no information to pass, so a default FileInfo stands in and the
        // removal must report false.
        EXPECT_EQ(b.files.removeFile(b.path(name), info.value_or(rux::platform::FileInfo{})), c.removed);
        // A refused removal must leave the name in place, and for the replaced rows that is the
        // newer file.
        EXPECT_EQ(b.present(name), c.kind != Kind::Missing && !c.removed);
    }
}

// A fifo with a writer that has written: its data stays for its reader.
TEST(RealFiles, AFifoWithAWriterIsNotRead) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/pipe.mid";
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    // The reader has to come first: opening a fifo for writing with O_NONBLOCK fails while nobody
    // has it open for reading.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "MThd", 4), 4);
    rux::platform::linux_::LinuxFiles files;
    char buffer[512] = {};
    EXPECT_EQ(files.readPrefix(path, buffer, sizeof buffer), 0u);
    char left[8] = {};
    // Bytes read from a pipe are gone from it, so finding the four here shows that readPrefix took
    // none.
    EXPECT_EQ(::read(reader, left, sizeof left), 4);
    ::close(writer);
    ::close(reader);
}

// A link is removed itself; what it points to stays.
TEST(RealFiles, RemovingALinkKeepsItsTarget) {
    QTemporaryDir dir;
    const std::string target = dir.path().toStdString() + "/kept.mid";
    const std::string link = dir.path().toStdString() + "/link.mid";
    ::close(::open(target.c_str(), O_CREAT | O_WRONLY, 0444));
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    rux::platform::linux_::LinuxFiles files;
    const auto shown = files.fileInfo(link);
    ASSERT_TRUE(shown);
    // The target has mode 0444, which blocks a removal in the table above. Its link can still be
    // removed, so the rule is not applied through the link.
    EXPECT_TRUE(files.removeFile(link, *shown));
    // access follows links and would also fail for a link whose target is gone. The next line
    // finds the target in place, so the failure means that the link itself was removed.
    EXPECT_NE(::access(link.c_str(), F_OK), 0);
    EXPECT_EQ(::access(target.c_str(), F_OK), 0);
}

}  // namespace
