#pragma once
// The file service: folders, file facts, whole and partial reads, the
// atomic save and the delete.
//
// Paths are the file system's bytes (UTF-8 in practice, but any bytes but
// NUL): nothing here decodes or re-encodes them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rux::platform {

struct DirEntry {
    std::string name;            // bytes as the file system has them
    bool regularFile = false;    // a regular file, or a link that ends at one
};

struct FileInfo {
    std::uint64_t size = 0;
    std::int64_t modifiedSecs = 0;  // seconds since the epoch, UTC
    // Which file it is: another file put under the same name (a rename over
    // it) has another pair, even with the same size and time.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileInfo&) const = default;
};

class Files {
public:
    virtual ~Files() = default;

    // The first maxBytes bytes of a regular file (the whole file when it is
    // shorter), or nothing when it cannot be read or is no regular file (a
    // folder, a fifo, a device, a missing file, no right to read). Never
    // waits for a writer: a fifo is refused, not opened for reading.
    virtual std::optional<std::string> readFile(const std::string& path, std::size_t maxBytes) = 0;
    // Reads up to `size` bytes from the start of a regular file (or a link
    // to one) into `buffer`. Returns how many were read: fewer for a short
    // file, 0 for an empty one and 0 when the path cannot be opened for
    // reading (missing, no right to read) or is a folder or a fifo. Never
    // blocks on a fifo and never takes data from one. Meant for names a
    // folder's listing gave as regular files (DirEntry::regularFile), so it
    // makes no check of the type of its own: a device there gives what a
    // read of its start gives.
    virtual std::size_t readPrefix(const std::string& path, char* buffer, std::size_t size) = 0;
    // Replaces the file with `bytes` so that a reader sees either the old
    // file whole or the new one whole: a temporary file in the same folder,
    // flushed, then renamed over the target. A symbolic link is followed: its
    // final target is replaced and the link stays. A file that cannot be
    // written (no write permission bit for us, also for root: a file
    // protected with mode 0444 is pinned), and a chain of links that never
    // ends (a loop), are left as they are. False, with the
    // old file left as it was, on any failure; no temporary file outlives
    // the call, not even a killed one for long (the next call clears it).
    virtual bool writeFileAtomically(const std::string& path, std::string_view bytes) = 0;
    virtual bool exists(const std::string& path) = 0;
    // True when new files can be created in the folder.
    virtual bool folderWritable(const std::string& folder) = 0;
    // True when the folder (links followed) belongs to the user running the
    // program and neither its group nor anybody else may write in it: the
    // user's own, where no one else can put or swap a file.
    virtual bool ownFolder(const std::string& folder) = 0;
    // Creates the folder and its parents; the ones it makes only the user
    // may enter (mode 0700). True when it exists afterwards.
    virtual bool makeFolders(const std::string& folder) = 0;
    // The entries of a folder, in no particular order, without "." and "..".
    // Nothing when the folder cannot be listed.
    virtual std::optional<std::vector<DirEntry>> listFolder(const std::string& folder) = 0;
    // Size, last change and identity of whatever the path names (links
    // followed); nothing when it does not exist or cannot be looked at.
    virtual std::optional<FileInfo> fileInfo(const std::string& path) = 0;
    // Removes the file at once, not into a wastebasket, when the path still
    // names the file `shown` describes (what fileInfo gave for it: same
    // device, inode, size and last change). False when it stays: missing,
    // another file under that name now, a folder, no right to change its
    // folder, or read-only (the user may not write it, and for root: none of
    // its write bits is set), the desktop's counterpart of a file marked
    // read-only. A link is removed itself, whatever it points to; `shown`
    // is then what the link led to.
    virtual bool removeFile(const std::string& path, const FileInfo& shown) = 0;
};

}  // namespace rux::platform
