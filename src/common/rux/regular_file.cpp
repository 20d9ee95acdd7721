/*
 * Reads regular files through plain descriptors into a bounded string, a growable anonymous
 * mapping or a caller's buffer. The string and the mapping both draw on RegularFile, whose
 * constructor opens and checks the path and whose read() moves the descriptor's own offset, so a
 * second reader of one object continues where the first stopped. The prefix reader opens the path
 * itself and keeps its own offset.
 */
#include "rux/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rux {

RegularFile::RegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return;
    struct stat st {};
    // Asked of the descriptor, not the path, so type and size belong to the file actually opened
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t RegularFile::read(char* buffer, std::size_t size, bool& failed) {
    std::size_t got = 0;
    failed = fd_ < 0;
    while (fd_ >= 0 && got < size) {
        const ssize_t n = ::read(fd_, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        // Zero is the end of the file and leaves `failed` false; after an error, the bytes already
        // got are still counted.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) {
    RegularFile file(path);
    if (!file.isOpen()) return std::nullopt;
    std::string out(static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes, file.size())), '\0');
    bool failed = false;
    out.resize(file.read(out.data(), out.size(), failed));
    if (failed) return std::nullopt;
    return out;
}

FileBytes::FileBytes(RegularFile& file, std::size_t maxBytes) {
    // One byte more than the size it had: a read that fills it shows that
    // the file grew.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), maxBytes)) + 1;
    const auto map = [](std::size_t bytes) {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    };
    data_ = map(want);
    if (!data_) throw std::bad_alloc();
    capacity_ = want;
    for (;;) {
        size_ += file.read(data_ + size_, capacity_ - size_, failed_);
        // With maxBytes 1000, a 100-byte file maps 101 bytes and stops after reading 100. Had it
        // grown to 150, the read fills 101, the mapping doubles to 202 and the next read adds 49.
        if (failed_ || size_ < capacity_ || capacity_ > maxBytes) break;
        const std::size_t grown = std::min(capacity_ * 2, maxBytes + 1);
        void* moved = ::mremap(data_, capacity_, grown, MREMAP_MAYMOVE);
        // The destructor does not run when a constructor throws, so the old mapping, still intact,
        // is unmapped here.
        if (moved == MAP_FAILED) {
            ::munmap(data_, capacity_);
            throw std::bad_alloc();
        }
        data_ = static_cast<char*>(moved);
        capacity_ = grown;
    }
    if (failed_) {
        ::munmap(data_, capacity_);
        data_ = nullptr;
        size_ = capacity_ = 0;
    }
}

FileBytes::~FileBytes() {
    if (data_) ::munmap(data_, capacity_);
}

void FileBytes::release(std::size_t offset, std::size_t length) {
    if (!data_ || offset >= size_) return;
    length = std::min(length, size_ - offset);
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Rounds inwards, so bytes sharing a page with the range's neighbours survive: with 4096-byte
    // pages, offset 100 and length 9000 release only bytes 4096 to 8191.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data_) + offset + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data_) + offset + length) & ~(page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

std::size_t readRegularPrefix(const std::string& path, char* buffer, std::size_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return 0;
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, buffer + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got;
}

}  // namespace rux
