#include "playlist/folder_listing.h"

#include "rux/codepage.h"

#include <QString>
#include <algorithm>

namespace rux::playlist {

namespace {

// The extension, after the last dot, is "mid" or "midi" in any case: a
// folder of ".midi" files lists as well as one of ".mid" files.
bool hasMidiExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::size_t length = name.size() - dot - 1;
    if (length != 3 && length != 4) return false;
    static constexpr char kMidi[] = "midi";
    for (std::size_t i = 0; i < length; ++i)
        if ((name[dot + 1 + i] | 0x20) != kMidi[i]) return false;
    return true;
}

// The order's key: the name folded to one case, as UTF-8 bytes, so that
// byte order is character order. Plain ASCII names, the common case, are
// folded without a round trip through QString.
std::string sortKey(const std::string& name) {
    std::string key = name;
    bool ascii = true;
    for (char& c : key) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            ascii = false;
            break;
        }
        if (u >= 'A' && u <= 'Z') c = static_cast<char>(u + 32);
    }
    if (ascii) return key;
    return platform::displayName(name).toCaseFolded().toStdString();
}

}  // namespace

std::vector<std::string> midiFileNames(std::vector<platform::DirEntry> entries) {
    struct Keyed {
        std::string key;
        std::string name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (auto& e : entries) {
        if (!e.regularFile || e.name.empty() || e.name[0] == '.' || !hasMidiExtension(e.name)) continue;
        keyed.push_back({sortKey(e.name), std::move(e.name)});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        const int c = a.key.compare(b.key);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    if (keyed.size() > kMaxEntries) keyed.resize(kMaxEntries);
    std::vector<std::string> names;
    names.reserve(keyed.size());
    for (auto& k : keyed) names.push_back(std::move(k.name));
    return names;
}

}  // namespace rux::playlist
