#include "playlist/folder_listing.h"

#include "rux/codepage.h"

#include <QString>
#include <algorithm>

namespace rux::playlist {

namespace {

bool endsWithMid(const std::string& name) {
    if (name.size() < 4) return false;
    const char* tail = name.data() + name.size() - 4;
    return tail[0] == '.' && (tail[1] | 0x20) == 'm' && (tail[2] | 0x20) == 'i' && (tail[3] | 0x20) == 'd';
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
        if (!e.regularFile || e.name.empty() || e.name[0] == '.' || !endsWithMid(e.name)) continue;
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
