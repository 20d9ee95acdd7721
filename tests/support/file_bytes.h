#pragma once
// Whole files as bytes, read and written the simplest way.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace rux::tests {

// The whole file; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file with `bytes`.
inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace rux::tests
