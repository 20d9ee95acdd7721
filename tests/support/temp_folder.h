#pragma once
// A temporary folder for one test, made fresh under $TMPDIR (else /tmp) and
// removed with everything in it when the object goes, also entries the test
// took its own rights away from. The path stays short whatever the
// checkout's path is.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>
#include <sys/stat.h>

namespace rux::tests {

class TempFolder {
public:
    explicit TempFolder(const std::string& stem = "rux-test") : TempFolder(stem, defaultBase()) {}
    // In `base` instead, e.g. $XDG_RUNTIME_DIR for sockets.
    TempFolder(const std::string& stem, const std::filesystem::path& base) {
        std::string pattern = (base / (stem + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    static std::filesystem::path defaultBase() {
        const char* tmp = std::getenv("TMPDIR");
        return tmp && *tmp == '/' ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
    }
    ~TempFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        // Entries made unreadable or unwritable by the test are opened up first.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 path_, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
        }
        ::chmod(path_.c_str(), 0700);
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // False when no folder could be made; the path is empty then.
    bool valid() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace rux::tests
