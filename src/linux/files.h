/*
 * Implements two platform interfaces through overrides: the file side adds no fields of its own,
 * so its calls share no state here, while the run-time side owns a lock and a random generator.
 */
#pragma once
// Files and the run-time services on Linux (POSIX calls on byte paths).

#include "platform/files.h"
#include "platform/runtime.h"

#include <memory>
#include <random>

// A forward declaration is enough for the pointer below and keeps Qt's header out of every
// includer.
class QLockFile;

namespace rux::platform::linux_ {

class LinuxFiles : public Files {
public:
    std::optional<std::string> readFile(const std::string& path, std::size_t maxBytes) override;
    std::size_t readPrefix(const std::string& path, char* buffer, std::size_t size) override;
    bool writeFileAtomically(const std::string& path, std::string_view bytes) override;
    bool exists(const std::string& path) override;
    bool folderWritable(const std::string& folder) override;
    bool ownFolder(const std::string& folder) override;
    bool makeFolders(const std::string& folder) override;
    std::optional<std::vector<DirEntry>> listFolder(const std::string& folder) override;
    std::optional<FileInfo> fileInfo(const std::string& path) override;
    bool removeFile(const std::string& path, const FileInfo& shown) override;
};

class LinuxRuntime : public Runtime {
public:
    LinuxRuntime();
    // Must be defined where QLockFile is a complete type, since destroying lock_ deletes it;
    // defaulting it here would not compile for includers.
    ~LinuxRuntime() override;
    bool previousInstance() override;
    std::string programFolder() override;
    std::string userConfigFolder() override;
    void randomize() override;
    float rnd() override;

private:
    // QLockFile unlocks in its destructor, so a lock held here ends with this object at the
    // latest.
    std::unique_ptr<QLockFile> lock_;
    std::mt19937 generator_;
};

}  // namespace rux::platform::linux_
