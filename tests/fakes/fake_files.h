#pragma once
// In-memory files. Paths are plain keys; a folder exists when it was added
// or when a file lies below it.

#include "platform/files.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace rux::fakes {

class FakeFiles : public platform::Files {
public:
    std::map<std::string, std::string> files;           // path -> bytes
    std::map<std::string, platform::FileInfo> infos;     // overrides of fileInfo
    std::set<std::string> folders;                       // folders that exist
    std::set<std::string> unlistable;                    // folders whose listing fails
    std::set<std::string> readOnlyFolders;               // folders where nothing can be written
    std::set<std::string> undeletable;                   // files removeFile refuses (read-only)
    std::set<std::string> unreadable;                    // files that cannot be read (no right)
    std::set<std::string> writeProtected;                // files a write leaves as they are (mode 0444)
    std::set<std::string> special;                       // fifos and devices: exist, never read; their bytes wait for a reader
    std::set<std::string> loops;                         // links that lead round in a circle: nothing reads or replaces them
    std::set<std::string> foreignFolders;                // folders that are not the user's own (another owner, or others may write)
    std::map<std::string, std::uint64_t> inodes;         // which file a path names; a write puts a new one there
    bool failWrites = false;                             // every write fails, old file kept
    int writes = 0;                                      // writeFileAtomically calls
    int prefixReads = 0;                                 // readPrefix calls
    std::function<void(const std::string&)> onPrefixRead;  // called at each readPrefix, before it reads

    std::optional<std::string> readFile(const std::string& path, std::size_t maxBytes) override {
        auto it = files.find(path);
        if (it == files.end() || unreadable.count(path) || special.count(path) || loops.count(path)) return std::nullopt;
        return it->second.substr(0, maxBytes);
    }
    std::size_t readPrefix(const std::string& path, char* buffer, std::size_t size) override {
        ++prefixReads;
        if (onPrefixRead) onPrefixRead(path);
        auto it = files.find(path);
        if (it == files.end() || unreadable.count(path) || special.count(path) || loops.count(path)) return 0;
        const std::size_t n = std::min(size, it->second.size());
        std::copy_n(it->second.data(), n, buffer);
        return n;
    }
    bool writeFileAtomically(const std::string& path, std::string_view bytes) override {
        ++writes;
        if (failWrites || readOnlyFolders.count(parent(path)) || writeProtected.count(path) || special.count(path) ||
            loops.count(path) || isFolder(path))
            return false;
        files[path] = std::string(bytes);
        inodes[path] = ++lastInode;  // renamed over the old one: another file
        return true;
    }
    bool exists(const std::string& path) override { return files.count(path) || special.count(path) || isFolder(path); }
    bool ownFolder(const std::string& folder) override { return isFolder(folder) && !foreignFolders.count(folder); }
    bool folderWritable(const std::string& folder) override {
        return isFolder(folder) && !readOnlyFolders.count(folder);
    }
    bool makeFolders(const std::string& folder) override {
        if (readOnlyFolders.count(parent(folder))) return isFolder(folder);
        folders.insert(folder);
        return true;
    }
    std::optional<std::vector<platform::DirEntry>> listFolder(const std::string& folder) override {
        if (unlistable.count(folder) || !isFolder(folder)) return std::nullopt;
        std::vector<platform::DirEntry> out;
        const std::string prefix = folder == "/" ? "/" : folder + "/";
        const auto below = [&](const std::string& path) {
            return path.rfind(prefix, 0) == 0 && path.find('/', prefix.size()) == std::string::npos;
        };
        for (const auto& [path, bytes] : files)
            if (below(path)) out.push_back({path.substr(prefix.size()), !special.count(path)});
        for (const auto& path : loops)
            if (below(path) && !files.count(path)) out.push_back({path.substr(prefix.size()), false});
        for (const auto& f : folders)
            if (f.size() > prefix.size() && f.rfind(prefix, 0) == 0 && f.find('/', prefix.size()) == std::string::npos)
                out.push_back({f.substr(prefix.size()), false});
        return out;
    }
    std::optional<platform::FileInfo> fileInfo(const std::string& path) override {
        if (auto it = infos.find(path); it != infos.end()) return it->second;
        auto it = files.find(path);
        if (it == files.end()) return isFolder(path) ? std::optional(platform::FileInfo{}) : std::nullopt;
        const auto inode = inodes.find(path);
        // A fifo's bytes wait in the pipe: it has no size of its own.
        const std::uint64_t size = special.count(path) ? 0 : it->second.size();
        return platform::FileInfo{size, 0, 0, inode != inodes.end() ? inode->second : 0};
    }
    bool removeFile(const std::string& path, const platform::FileInfo& shown) override {
        if (undeletable.count(path) || fileInfo(path) != shown) return false;
        return files.erase(path) > 0;
    }
    // Puts another file under the name, as a rename over it does.
    void replace(const std::string& path, std::string bytes) {
        files[path] = std::move(bytes);
        inodes[path] = ++lastInode;
    }
    std::uint64_t lastInode = 0;

    static std::string parent(const std::string& path) {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos) return "";
        return slash == 0 ? "/" : path.substr(0, slash);
    }
    bool isFolder(const std::string& path) const {
        if (folders.count(path)) return true;
        const std::string prefix = path == "/" ? "/" : path + "/";
        for (const auto& [p, b] : files)
            if (p.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

}  // namespace rux::fakes
