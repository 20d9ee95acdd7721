// The file service's contract, one table run against the real back end on a
// temporary folder and against the fake the other tests use: each kind of
// entry the fake has a switch for, through every method. A fake that
// disagreed would make those tests prove the wrong program.

#include "fakes/fake_files.h"
#include "linux/files.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace {

using rux::platform::Files;
using rux::tests::TempFolder;

// One back end with the means to set an entry up the way a case needs.
struct Backend {
    virtual ~Backend() = default;
    virtual const char* name() const = 0;
    virtual Files& files() = 0;
    virtual std::string path(const std::string& name) const = 0;
    virtual void file(const std::string& name, const std::string& bytes) = 0;
    virtual void folder(const std::string& name) = 0;
    // A fifo a writer has written to: its bytes stay for their reader.
    virtual void fifo(const std::string& name, const std::string& waiting) = 0;
    virtual void unreadable(const std::string& name, const std::string& bytes) = 0;  // mode 0200
    virtual void readOnly(const std::string& name, const std::string& bytes) = 0;    // mode 0444
    virtual void loop(const std::string& name) = 0;  // a link that leads back to itself
    // A folder with the given mode; `owner` -1 keeps ours. The fake marks the
    // ones the rules make foreign, unlistable or unwritable.
    virtual void folderAs(const std::string& name, mode_t mode, int owner) = 0;
    // Another file under the name, as `mv new name` puts it there.
    virtual void replace(const std::string& name, const std::string& bytes) = 0;
    virtual void append(const std::string& name, const std::string& bytes) = 0;
    // Whether the folder holds an entry of that name (a dangling or looping
    // link included), and what a file of that name holds.
    virtual bool present(const std::string& name) = 0;
    virtual std::string content(const std::string& name) = 0;
    // Root reads and writes everything: the cases of missing rights do not apply.
    virtual bool mightyUser() const = 0;
};

struct RealBackend : Backend {
    TempFolder dir{"rux-files"};
    rux::platform::linux_::LinuxFiles linuxFiles;
    const char* name() const override { return "real"; }
    Files& files() override { return linuxFiles; }
    std::string path(const std::string& name) const override { return (dir / name).string(); }
    void file(const std::string& name, const std::string& bytes) override {
        const int fd = ::open(path(name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ADD_FAILURE();
        ::close(fd);
    }
    void folder(const std::string& name) override { ::mkdir(path(name).c_str(), 0755); }
    void fifo(const std::string& name, const std::string& waiting) override {
        ASSERT_EQ(::mkfifo(path(name).c_str(), 0644), 0);
        // Held open for the test's life, so what was written stays in the pipe.
        pipeReader = ::open(path(name).c_str(), O_RDONLY | O_NONBLOCK);
        pipeWriter = ::open(path(name).c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(pipeWriter, 0);
        ASSERT_EQ(::write(pipeWriter, waiting.data(), waiting.size()), static_cast<ssize_t>(waiting.size()));
    }
    void unreadable(const std::string& name, const std::string& bytes) override {
        file(name, bytes);
        ::chmod(path(name).c_str(), 0200);
    }
    void readOnly(const std::string& name, const std::string& bytes) override {
        file(name, bytes);
        ::chmod(path(name).c_str(), 0444);
    }
    void loop(const std::string& name) override { EXPECT_EQ(::symlink(path(name).c_str(), path(name).c_str()), 0); }
    void folderAs(const std::string& name, mode_t mode, int owner) override {
        ::mkdir(path(name).c_str(), 0700);
        ::chmod(path(name).c_str(), mode);
        if (owner >= 0 && ::chown(path(name).c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(owner)) != 0)
            ADD_FAILURE();
    }
    void replace(const std::string& name, const std::string& bytes) override {
        file(name + ".new", bytes);
        if (::rename(path(name + ".new").c_str(), path(name).c_str()) != 0) ADD_FAILURE();
    }
    void append(const std::string& name, const std::string& bytes) override {
        const int fd = ::open(path(name).c_str(), O_WRONLY | O_APPEND);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ADD_FAILURE();
        ::close(fd);
    }
    bool present(const std::string& name) override {
        struct stat st {};
        return ::lstat(path(name).c_str(), &st) == 0;
    }
    std::string content(const std::string& name) override { return rux::tests::slurp(path(name)); }
    bool mightyUser() const override { return ::geteuid() == 0; }
    ~RealBackend() override {
        if (pipeWriter >= 0) ::close(pipeWriter);
        if (pipeReader >= 0) ::close(pipeReader);
    }
    int pipeReader = -1, pipeWriter = -1;
};

struct FakeBackend : Backend {
    rux::fakes::FakeFiles fake;
    FakeBackend() { fake.folders.insert("/d"); }
    const char* name() const override { return "fake"; }
    Files& files() override { return fake; }
    std::string path(const std::string& name) const override { return "/d/" + name; }
    void file(const std::string& name, const std::string& bytes) override { fake.files[path(name)] = bytes; }
    void folder(const std::string& name) override { fake.folders.insert(path(name)); }
    void fifo(const std::string& name, const std::string& waiting) override {
        file(name, waiting);
        fake.special.insert(path(name));
    }
    void unreadable(const std::string& name, const std::string& bytes) override {
        file(name, bytes);
        fake.unreadable.insert(path(name));
    }
    void readOnly(const std::string& name, const std::string& bytes) override {
        file(name, bytes);
        fake.undeletable.insert(path(name));
        fake.writeProtected.insert(path(name));
    }
    void loop(const std::string& name) override { fake.loops.insert(path(name)); }
    void folderAs(const std::string& name, mode_t mode, int owner) override {
        const std::string p = path(name);
        fake.folders.insert(p);
        if ((mode & 022) != 0 || (owner >= 0 && static_cast<uid_t>(owner) != ::geteuid())) fake.foreignFolders.insert(p);
        if ((mode & 0500) != 0500) fake.unlistable.insert(p);
        if ((mode & 0300) != 0300) fake.readOnlyFolders.insert(p);
    }
    void replace(const std::string& name, const std::string& bytes) override { fake.replace(path(name), bytes); }
    void append(const std::string& name, const std::string& bytes) override { fake.files[path(name)] += bytes; }
    bool present(const std::string& name) override {
        const std::string p = path(name);
        return fake.files.count(p) || fake.loops.count(p) || fake.isFolder(p);
    }
    std::string content(const std::string& name) override {
        return fake.files.count(path(name)) ? fake.files[path(name)] : std::string();
    }
    bool mightyUser() const override { return false; }
};

std::vector<std::unique_ptr<Backend>> backends() {
    std::vector<std::unique_ptr<Backend>> out;
    out.push_back(std::make_unique<RealBackend>());
    out.push_back(std::make_unique<FakeBackend>());
    return out;
}

enum class Kind { Missing, File, Folder, Fifo, Unreadable, ReadOnly, Loop };
// What happens to the entry between the look-up and the removal.
enum class Then { Nothing, ReplacedBySameSize, ReplacedByOther, Grown };
// How the folder's listing shows the entry.
enum class Listed { Absent, Regular, Other };
std::ostream& operator<<(std::ostream& os, Listed l) {
    return os << (l == Listed::Absent ? "absent" : l == Listed::Regular ? "a regular file" : "no regular file");
}

struct Case {
    const char* name;
    Kind kind;
    std::string bytes;                 // the file's, or what waits in the fifo
    std::size_t maxBytes;              // asked of readFile
    std::optional<std::string> read;   // what readFile gives
    std::size_t prefix;                // bytes readPrefix gives of 512
    bool exists;
    Listed listed;
    bool hasInfo;
    std::uint64_t size;                // when hasInfo and not a folder
    bool removed;
    bool writes;                       // whether writeFileAtomically replaces it
    std::string after;                 // the content after the write; "" unchecked
    Then then = Then::Nothing;
};

const std::string k600(600, 'x');
const std::string k100(100, 'x');

TEST(FilesContract, RealAndFakeAgreeOnEveryKindOfEntryThroughEveryMethod) {
    const Case cases[] = {
        {"missing", Kind::Missing, "", 100, std::nullopt, 0, false, Listed::Absent, false, 0, false, true, "new"},
        {"0 bytes", Kind::File, "", 100, "", 0, true, Listed::Regular, true, 0, true, true, "new"},
        {"a short file", Kind::File, "abc", 100, "abc", 3, true, Listed::Regular, true, 3, true, true, "new"},
        {"shorter than the prefix", Kind::File, k100, 100, k100, 100, true, Listed::Regular, true, 100, true, true,
         "new"},
        {"longer than asked: the beginning", Kind::File, "0123456789", 4, "0123", 10, true, Listed::Regular, true, 10,
         true, true, "new"},
        {"longer than the prefix", Kind::File, k600, 100, k100, 512, true, Listed::Regular, true, 600, true, true,
         "new"},
        {"a folder named x.mid", Kind::Folder, "", 100, std::nullopt, 0, true, Listed::Other, true, 0, false, false,
         ""},
        // Never waited for, never drained: what its writer wrote stays.
        {"a fifo with bytes waiting", Kind::Fifo, "MThd", 100, std::nullopt, 0, true, Listed::Other, true, 0, true,
         false, ""},
        {"no right to read", Kind::Unreadable, k600, 100, std::nullopt, 0, true, Listed::Regular, true, 600, true,
         true, ""},
        {"read-only", Kind::ReadOnly, "pinned", 100, "pinned", 6, true, Listed::Regular, true, 6, false, false,
         "pinned"},
        {"read-only, longer than the prefix", Kind::ReadOnly, k600, 100, k100, 512, true, Listed::Regular, true, 600,
         false, false, k600},
        // A link that never ends stays a link; nothing reads or replaces it.
        {"a loop of links", Kind::Loop, "", 100, std::nullopt, 0, false, Listed::Other, false, 0, false, false, ""},
        // The removal is of the file looked up: another one under its name is kept.
        {"replaced since, same size", Kind::File, k600, 100, k100, 512, true, Listed::Regular, true, 600, false, true,
         "new", Then::ReplacedBySameSize},
        {"replaced since by a short file", Kind::File, k600, 100, k100, 512, true, Listed::Regular, true, 600, false,
         true, "new", Then::ReplacedByOther},
        {"grown since", Kind::File, k100, 100, k100, 100, true, Listed::Regular, true, 100, false, true, "new",
         Then::Grown},
    };
    for (auto& b : backends()) {
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + b->name());
            const bool mighty = b->mightyUser() && c.kind == Kind::Unreadable;
            // Two entries alike: one is read, looked up and removed, the other written.
            const std::string name = "x" + std::to_string(n++) + ".mid";
            for (const std::string& entry : {name, name + ".w"}) {
                switch (c.kind) {
                case Kind::Missing: break;
                case Kind::File: b->file(entry, c.bytes); break;
                case Kind::Folder: b->folder(entry); break;
                case Kind::Fifo: b->fifo(entry, c.bytes); break;
                case Kind::Unreadable: b->unreadable(entry, c.bytes); break;
                case Kind::ReadOnly: b->readOnly(entry, c.bytes); break;
                case Kind::Loop: b->loop(entry); break;
                }
            }
            Files& files = b->files();
            const std::string path = b->path(name);

            EXPECT_EQ(files.readFile(path, c.maxBytes), mighty ? std::optional(c.bytes.substr(0, c.maxBytes)) : c.read);
            std::array<char, 512> buffer{};
            const std::size_t got = files.readPrefix(path, buffer.data(), buffer.size());
            EXPECT_EQ(got, mighty ? 512u : c.prefix);
            if (got > 0) EXPECT_EQ(std::string(buffer.data(), got), c.bytes.substr(0, got));
            EXPECT_EQ(files.exists(path), c.exists);

            const auto listing = files.listFolder(path.substr(0, path.rfind('/')));
            ASSERT_TRUE(listing);
            const auto entry = std::find_if(listing->begin(), listing->end(),
                                            [&](const rux::platform::DirEntry& e) { return e.name == name; });
            const Listed listed = entry == listing->end() ? Listed::Absent
                                  : entry->regularFile    ? Listed::Regular
                                                          : Listed::Other;
            EXPECT_EQ(listed, c.listed);

            const auto info = files.fileInfo(path);
            EXPECT_EQ(info.has_value(), c.hasInfo);
            if (info && c.kind != Kind::Folder) EXPECT_EQ(info->size, c.size);

            switch (c.then) {
            case Then::Nothing: break;
            case Then::ReplacedBySameSize: b->replace(name, c.bytes); break;
            case Then::ReplacedByOther: b->replace(name, "0123456789"); break;
            case Then::Grown: b->append(name, "y"); break;
            }
            EXPECT_EQ(files.removeFile(path, info.value_or(rux::platform::FileInfo{})), c.removed);
            EXPECT_EQ(b->present(name), c.kind != Kind::Missing && !c.removed);

            EXPECT_EQ(files.writeFileAtomically(path + ".w", "new"), c.writes);
            if (!c.after.empty()) EXPECT_EQ(b->content(name + ".w"), c.after);
        }
        if (::testing::Test::HasFailure()) break;
    }
}

TEST(FilesContract, AFolderIsTheUsersOwnWhenItIsTheirsAndNobodyElseMayWriteInIt) {
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        mode_t mode;
        int owner;  // -1: ours
        bool own;
    } cases[] = {
        {"0700", 0700, -1, true},
        {"0755", 0755, -1, true},
        {"group may write", 0775, -1, false},
        {"others may write", 0757, -1, false},
        {"everybody may write, sticky", 01777, -1, false},
        {"another user's, 0755", 0755, root ? 65534 : -2, false},
    };
    for (auto& b : backends()) {
        int n = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + b->name());
            if (c.owner == -2) continue;  // only root can give a folder away
            const std::string name = "d" + std::to_string(n++);
            b->folderAs(name, c.mode, c.owner);
            EXPECT_EQ(b->files().ownFolder(b->path(name)), c.own);
        }
        SCOPED_TRACE(b->name());
        Files& files = b->files();
        EXPECT_FALSE(files.ownFolder(b->path("missing")));
        b->file("plain", "x");
        EXPECT_FALSE(files.ownFolder(b->path("plain"))) << "a file is no folder";
        // Made by makeFolders: the user's own.
        ASSERT_TRUE(files.makeFolders(b->path("made/below")));
        EXPECT_TRUE(files.ownFolder(b->path("made/below")));
    }
}

// Folders by their rights: listed, written in, and folders made below them.
TEST(FilesContract, AFolderIsListedAndWrittenInByItsRights) {
    const struct {
        const char* name;
        mode_t mode;
        bool listed;
        bool writable;  // folderWritable, a write inside and a folder made below
    } cases[] = {
        {"0755", 0755, true, true},
        {"0555: read and enter only", 0555, true, false},
        {"0000: no rights at all", 0000, false, false},
    };
    for (auto& b : backends()) {
        int n = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + b->name());
            const bool mighty = b->mightyUser() && c.mode != 0755;
            const std::string name = "f" + std::to_string(n++);
            b->folderAs(name, c.mode, -1);
            Files& files = b->files();
            EXPECT_EQ(files.listFolder(b->path(name)).has_value(), c.listed || mighty);
            EXPECT_EQ(files.folderWritable(b->path(name)), c.writable || mighty);
            EXPECT_EQ(files.writeFileAtomically(b->path(name + "/Rux.ini"), "x"), c.writable || mighty);
            EXPECT_EQ(files.makeFolders(b->path(name + "/below")), c.writable || mighty);
        }
        SCOPED_TRACE(b->name());
        EXPECT_FALSE(b->files().listFolder(b->path("missing")));
        EXPECT_FALSE(b->files().folderWritable(b->path("missing")));
    }
}

// A fifo with a writer that has written: its data stays for its reader.
TEST(RealFiles, AFifoWithAWriterIsNotRead) {
    TempFolder dir;
    const std::string path = (dir / "pipe.mid").string();
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "MThd", 4), 4);
    rux::platform::linux_::LinuxFiles files;
    char buffer[512] = {};
    EXPECT_EQ(files.readPrefix(path, buffer, sizeof buffer), 0u);
    char left[8] = {};
    EXPECT_EQ(::read(reader, left, sizeof left), 4);
    ::close(writer);
    ::close(reader);
}

// A link is removed itself; what it points to stays.
TEST(RealFiles, RemovingALinkKeepsItsTarget) {
    TempFolder dir;
    const std::string target = (dir / "kept.mid").string();
    const std::string link = (dir / "link.mid").string();
    ::close(::open(target.c_str(), O_CREAT | O_WRONLY, 0444));
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    rux::platform::linux_::LinuxFiles files;
    const auto shown = files.fileInfo(link);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(files.removeFile(link, *shown));
    EXPECT_NE(::access(link.c_str(), F_OK), 0);
    EXPECT_EQ(::access(target.c_str(), F_OK), 0);
}

}  // namespace
