#include "linux/files.h"

#include "linux/xdg.h"
#include "rux/regular_file.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rux::platform::linux_ {

namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { if (fd >= 0) ::close(fd); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

FileInfo infoOf(const struct stat& st) {
    return FileInfo{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtime),
                    static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::optional<std::string> LinuxFiles::readFile(const std::string& path, std::size_t maxBytes) {
    return readRegularFile(path, maxBytes);
}

std::size_t LinuxFiles::readPrefix(const std::string& path, char* buffer, std::size_t size) {
    return readRegularPrefix(path, buffer, size);
}

namespace {

std::string baseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path a chain of symbolic links ends at (the path itself when it is no
// link); a dangling chain ends at the missing name it points to.
std::string finalTarget(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char buf[PATH_MAX + 1];
        const ssize_t n = ::readlink(path.c_str(), buf, PATH_MAX);
        if (n <= 0) return path;
        std::string next(buf, static_cast<std::size_t>(n));
        if (next.front() != '/') {
            const std::string folder = parentOf(path);
            next = (folder == "/" ? "/" : folder + "/") + next;
        }
        path = std::move(next);
    }
    return path;
}

// Temporary names of a save of `base`: hidden, and marked so that nothing
// but our own temporaries ever matches them.
std::string temporaryPrefix(const std::string& base) { return "." + base + ".~save-"; }
constexpr std::size_t kTemporarySuffix = 6;

// A save that was killed between naming its temporary file and renaming it
// leaves that file behind; the next save clears it. Only files older than a
// minute are taken, so a save of another copy of the program that shares
// the folder at this very moment keeps its own.
void removeStaleTemporaries(const std::string& folder, const std::string& base) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const std::string prefix = temporaryPrefix(base);
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const int dfd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name.size() != prefix.size() + kTemporarySuffix || name.substr(0, prefix.size()) != prefix) continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime > 60)
            ::unlinkat(dfd, e->d_name, 0);
    }
    ::closedir(dir);
}

std::string randomSuffix() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937 generator(static_cast<std::uint32_t>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ static_cast<long long>(::getpid())));
    std::string out(kTemporarySuffix, 'x');
    for (char& c : out) c = letters[generator() % (sizeof letters - 1)];
    return out;
}

// Writes `bytes` into a new file of `folder` with the given mode and gives
// it a temporary name there. The file has no name while it is written (an
// O_TMPFILE file), so a kill before it is complete leaves nothing; file
// systems without O_TMPFILE get a named file from the start.
std::optional<std::string> writeTemporary(const std::string& folder, const std::string& base, std::string_view bytes,
                                          mode_t mode) {
    const std::string stem = (folder == "/" ? "/" : folder + "/") + temporaryPrefix(base);
    Fd f(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    std::string temp;
    if (f.fd < 0) {
        temp = stem + "XXXXXX";
        f.fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (f.fd < 0) return std::nullopt;
    }
    const bool written = writeAll(f.fd, bytes) && ::fchmod(f.fd, mode) == 0 && ::fsync(f.fd) == 0;
    if (!temp.empty()) {
        if (written) return temp;
        ::unlink(temp.c_str());
        return std::nullopt;
    }
    if (!written) return std::nullopt;
    const std::string self = "/proc/self/fd/" + std::to_string(f.fd);
    for (int tries = 0; tries < 100; ++tries) {
        temp = stem + randomSuffix();
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return temp;
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

bool LinuxFiles::writeFileAtomically(const std::string& path, std::string_view bytes) {
    // A link is written through: its target is replaced, the link stays.
    const std::string target = finalTarget(path);
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        // Only a missing file is made; a loop of links (ELOOP) or a path
        // that cannot be looked at stays as it is.
        if (errno != ENOENT) return false;
    } else {
        if (!S_ISREG(st.st_mode)) return false;
        // A file the user protected keeps what it holds. The mode bits are
        // looked at as well, since access() lets root write anything.
        if ((st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) return false;
        mode = st.st_mode & 07777;
    }
    const std::string folder = parentOf(target);
    const std::string base = baseOf(target);
    removeStaleTemporaries(folder, base);
    // A temporary file beside the target, flushed to disk, then renamed over
    // it: a crash or a full disk leaves the old file whole.
    const auto temp = writeTemporary(folder, base, bytes, mode);
    if (!temp) return false;
    if (::rename(temp->c_str(), target.c_str()) != 0) {
        ::unlink(temp->c_str());
        return false;
    }
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0) ::fsync(dir.fd);
    return true;
}

bool LinuxFiles::exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool LinuxFiles::folderWritable(const std::string& folder) {
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool LinuxFiles::ownFolder(const std::string& folder) {
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool LinuxFiles::makeFolders(const std::string& folder) {
    if (folder.empty()) return false;
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = folder.find('/', pos + 1);
        partial = folder.substr(0, pos);
        // New folders are the user's alone, as the XDG rules ask.
        if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::vector<DirEntry>> LinuxFiles::listFolder(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    const int dfd = ::dirfd(dir);
    std::vector<DirEntry> out;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        bool regular = e->d_type == DT_REG;
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st {};
            regular = ::fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        out.push_back({std::string(name), regular});
    }
    ::closedir(dir);
    return out;
}

std::optional<FileInfo> LinuxFiles::fileInfo(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return infoOf(st);
}

bool LinuxFiles::removeFile(const std::string& path, const FileInfo& shown) {
    // The name must still lead to the file that was shown: one put in its
    // place since (a rename over it) is not the user's choice. Looked at
    // right before the unlink, so only a swap in between slips through.
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0 || !(infoOf(now) == shown)) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    // unlink() asks only the folder's permission; a file the user may not
    // write is kept, as rm keeps it unless told otherwise.
    if (!S_ISLNK(st.st_mode) &&
        ((st.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0))
        return false;
    return ::unlink(path.c_str()) == 0;
}

LinuxRuntime::LinuxRuntime() : generator_(0) {}
LinuxRuntime::~LinuxRuntime() = default;

namespace {
std::string executablePath() {
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}
}  // namespace

std::string LinuxRuntime::programFolder() {
    const std::string exe = executablePath();
    return exe.empty() ? "." : parentOf(exe);
}

std::string LinuxRuntime::userConfigFolder() { return xdgProgramFolder(XdgBase::Config); }

bool LinuxRuntime::previousInstance() {
    // One lock file a user and executable path, in the user's runtime folder.
    std::string runtimeDir;
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r == '/') runtimeDir = r;
    else runtimeDir = QDir::tempPath().toStdString();
    const std::string exe = executablePath();
    const QByteArray key = QCryptographicHash::hash(QByteArray::fromStdString(exe), QCryptographicHash::Sha1).toHex().left(16);
    const QString path = QString::fromStdString(runtimeDir) + "/rux-" + QString::number(::getuid()) + "-" + QString::fromLatin1(key) + ".lock";
    lock_ = std::make_unique<QLockFile>(path);
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) return false;
    // A lock left by a crashed run is taken over.
    if (lock_->error() == QLockFile::LockFailedError && lock_->removeStaleLockFile() && lock_->tryLock(0)) return false;
    return lock_->error() == QLockFile::LockFailedError;
}

void LinuxRuntime::randomize() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    generator_.seed(static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
}

float LinuxRuntime::rnd() {
    // 24 random bits give every float of [0, 1) with a step of 2^-24.
    return static_cast<float>(generator_() >> 8) * (1.0f / 16777216.0f);
}

}  // namespace rux::platform::linux_
