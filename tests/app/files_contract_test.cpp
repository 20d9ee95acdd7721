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
    std::function<std::string(const std::string&)> content;
};

Backend real(const std::string& root) {
    Backend b{"real", root, std::make_unique<rux::platform::linux_::LinuxFiles>(), {}, {}, {}, {}, {}};
    b.putFile = [](const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; };
    b.putFolder = [](const std::string& p) { ::mkdir(p.c_str(), 0755); };
    b.putFifo = [](const std::string& p) { ::mkfifo(p.c_str(), 0644); };
    b.protect = [](const std::string& p) { ::chmod(p.c_str(), 0444); };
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
    Backend b{"fake", "/fake", std::move(files), {}, {}, {}, {}, {}};
    b.putFile = [f](const std::string& p, const std::string& bytes) { f->files[p] = bytes; };
    b.putFolder = [f](const std::string& p) { f->folders.insert(p); };
    b.putFifo = [f](const std::string& p) {
        f->files[p] = "";
        f->special.insert(p);
    };
    b.protect = [f](const std::string& p) { f->writeProtected.insert(p); };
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

}  // namespace
