// The file service's contract cases, run against the real back end on a
// temporary folder and against the fake the other tests use: a fake that
// disagreed would make those tests prove the wrong program.

#include "fakes/fake_files.h"
#include "linux/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One back end with the means to set a file up the way a case needs.
struct Backend {
    std::string name;
    std::string root;
    std::unique_ptr<rux::platform::Files> files;
    std::function<void(const std::string&, const std::string&)> putFile;
    std::function<void(const std::string&)> putFolder;
    std::function<void(const std::string&)> putFifo;
    std::function<void(const std::string&)> protect;   // mode 0444
    std::function<void(const std::string&)> putLoop;   // a link that leads back to itself
    // A folder with the given mode; `owner` -1 keeps ours. The fake marks the
    // ones the rules make foreign.
    std::function<void(const std::string&, mode_t, int owner)> putFolderAs;
    std::function<std::string(const std::string&)> content;
};

Backend real(const std::string& root) {
    Backend b{"real", root, std::make_unique<rux::platform::linux_::LinuxFiles>(), {}, {}, {}, {}, {}, {}, {}};
    b.putFile = [](const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; };
    b.putFolder = [](const std::string& p) { ::mkdir(p.c_str(), 0755); };
    b.putFifo = [](const std::string& p) { ::mkfifo(p.c_str(), 0644); };
    b.protect = [](const std::string& p) { ::chmod(p.c_str(), 0444); };
    b.putLoop = [](const std::string& p) { ::symlink(p.c_str(), p.c_str()); };
    b.putFolderAs = [](const std::string& p, mode_t mode, int owner) {
        ::mkdir(p.c_str(), 0700);
        ::chmod(p.c_str(), mode);
        if (owner >= 0 && ::chown(p.c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(owner)) != 0) ADD_FAILURE();
    };
    b.content = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    return b;
}

Backend fake() {
    auto files = std::make_unique<rux::fakes::FakeFiles>();
    auto* f = files.get();
    f->folders.insert("/fake");
    Backend b{"fake", "/fake", std::move(files), {}, {}, {}, {}, {}, {}, {}};
    b.putFile = [f](const std::string& p, const std::string& bytes) { f->files[p] = bytes; };
    b.putFolder = [f](const std::string& p) { f->folders.insert(p); };
    b.putFifo = [f](const std::string& p) {
        f->files[p] = "";
        f->special.insert(p);
    };
    b.protect = [f](const std::string& p) { f->writeProtected.insert(p); };
    b.putLoop = [f](const std::string& p) { f->loops.insert(p); };
    b.putFolderAs = [f](const std::string& p, mode_t mode, int owner) {
        f->folders.insert(p);
        if ((mode & 022) != 0 || (owner >= 0 && static_cast<uid_t>(owner) != ::geteuid())) f->foreignFolders.insert(p);
    };
    b.content = [f](const std::string& p) { return f->files.count(p) ? f->files[p] : std::string(); };
    return b;
}

struct Case {
    const char* name;
    std::function<void(Backend&, const std::string&)> setup;
    std::size_t maxBytes;
    std::optional<std::string> read;   // what readFile gives
    bool writes;                       // whether writeFileAtomically replaces it
    std::string after;                 // the content after the write
};

TEST(FilesContract, RealAndFakeAgreeOnEveryCase) {
    const Case cases[] = {
        {"missing file", nullptr, 100, std::nullopt, true, "new"},
        {"short file", [](Backend& b, const std::string& p) { b.putFile(p, "abc"); }, 100, "abc", true, "new"},
        {"longer than asked: the beginning", [](Backend& b, const std::string& p) { b.putFile(p, "0123456789"); }, 4,
         "0123", true, "new"},
        {"empty file", [](Backend& b, const std::string& p) { b.putFile(p, ""); }, 100, "", true, "new"},
        {"a folder", [](Backend& b, const std::string& p) { b.putFolder(p); }, 100, std::nullopt, false, ""},
        {"a fifo", [](Backend& b, const std::string& p) { b.putFifo(p); }, 100, std::nullopt, false, ""},
        {"write-protected",
         [](Backend& b, const std::string& p) {
             b.putFile(p, "pinned");
             b.protect(p);
         },
         100, "pinned", false, "pinned"},
        // A link that never ends stays a link; nothing is written.
        {"a loop of links", [](Backend& b, const std::string& p) { b.putLoop(p); }, 100, std::nullopt, false, ""},
    };
    char templ[] = "/tmp/rux-contract-XXXXXX";
    const std::string dir = ::mkdtemp(templ);
    Backend backends[] = {real(dir), fake()};
    int n = 0;
    for (const Case& c : cases) {
        for (Backend& b : backends) {
            SCOPED_TRACE(std::string(c.name) + ", " + b.name);
            const std::string path = b.root + "/f" + std::to_string(n);
            if (c.setup) c.setup(b, path);
            EXPECT_EQ(b.files->readFile(path, c.maxBytes), c.read);
            EXPECT_EQ(b.files->writeFileAtomically(path, "new"), c.writes);
            if (!c.after.empty()) EXPECT_EQ(b.content(path), c.after);
        }
        ++n;
    }
    const std::string command = "chmod -R u+rwx '" + dir + "' && rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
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
    char templ[] = "/tmp/rux-own-XXXXXX";
    const std::string dir = ::mkdtemp(templ);
    Backend backends[] = {real(dir), fake()};
    for (Backend& b : backends) {
        int n = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + b.name);
            if (c.owner == -2) continue;  // only root can give a folder away
            const std::string path = b.root + "/d" + std::to_string(n++);
            b.putFolderAs(path, c.mode, c.owner);
            EXPECT_EQ(b.files->ownFolder(path), c.own);
        }
        SCOPED_TRACE(b.name);
        EXPECT_FALSE(b.files->ownFolder(b.root + "/missing"));
        b.putFile(b.root + "/plain", "x");
        EXPECT_FALSE(b.files->ownFolder(b.root + "/plain")) << "a file is no folder";
        // Made by makeFolders: the user's own.
        ASSERT_TRUE(b.files->makeFolders(b.root + "/made/below"));
        EXPECT_TRUE(b.files->ownFolder(b.root + "/made/below"));
    }
    const std::string command = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
