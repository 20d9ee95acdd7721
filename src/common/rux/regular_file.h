#pragma once
// The program's one way of reading a file's bytes: the file service's reads
// (linux/files.h) and the player's open (sequencer/player.h) both go through
// it, so that the rules for fifos, devices and folders exist once.
//
// A RegularFile opens `path` for reading without blocking (O_NONBLOCK: the
// open of a fifo would otherwise wait for a writer for ever) and keeps it
// only when it is a regular file (or a link to one); anything else (a
// folder, a fifo, a device, a missing file, no right to read) is left unread,
// so no data is taken from a fifo that another program feeds. Plain POSIX:
// any thread, no lock; one object belongs to one thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rux {

class RegularFile {
public:
    explicit RegularFile(const std::string& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // The path named a regular file that could be opened for reading.
    bool isOpen() const { return fd_ >= 0; }
    // Its size when it was opened.
    std::uint64_t size() const { return size_; }
    // Reads up to `size` bytes from where the last read ended: fewer when
    // the file ends first. `failed` tells a read error from the end.
    std::size_t read(char* buffer, std::size_t size, bool& failed);

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// The whole of a file read into memory of its own (pages mapped for it
// alone), so that the parts a reader has passed can be given back to the
// system while it goes on.
class FileBytes {
public:
    // Reads `file` from where it stands to its end, up to maxBytes + 1 bytes
    // (a file that grew since it was opened is read on, up to that). failed()
    // on a read error; then it holds nothing. Throws std::bad_alloc when no
    // memory can be had.
    FileBytes(RegularFile& file, std::size_t maxBytes);
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    bool failed() const { return failed_; }
    std::string_view bytes() const { return {data_, size_}; }
    // Gives back the memory of the whole pages inside [offset, offset +
    // length); those bytes read as zeros from then on.
    void release(std::size_t offset, std::size_t length);

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;      // bytes read
    std::size_t capacity_ = 0;  // bytes mapped
    bool failed_ = false;
};

// The first maxBytes bytes of a regular file (all of it when it is shorter,
// as large as it was when opened; shorter when it shrank meanwhile), or
// nothing when it is no regular file or cannot be read.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes);

// Up to `size` bytes from the start of `path` into `buffer`, for a name a
// folder's listing gave as a regular file: one open, one read at offset 0
// and a close, no fstat. How many were read: fewer for a short file, 0 when
// it cannot be opened for reading or read. What is no regular file after
// all still gives nothing and loses nothing: the open does not wait for a
// fifo's writer and a read at an offset takes no byte from a fifo (ESPIPE),
// nor from a folder (EISDIR); a device gives what a read of its start gives.
std::size_t readRegularPrefix(const std::string& path, char* buffer, std::size_t size);

}  // namespace rux
