#include "playlist/folder_listing.h"

#include "rux/codepage.h"

#include <QString>
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

namespace rux::playlist {

namespace {

bool endsWithMid(const std::string& name) {
    if (name.size() < 4) return false;
    const char* tail = name.data() + name.size() - 4;
    return tail[0] == '.' && (tail[1] | 0x20) == 'm' && (tail[2] | 0x20) == 'i' && (tail[3] | 0x20) == 'd';
}

// The order's key: the name folded to one case, as UTF-8 bytes, so that
// byte order is character order. Plain ASCII names, the common case, are
// folded into `keys` without a round trip through QString. Gives the key's
// place in `keys`.
std::pair<std::uint32_t, std::uint32_t> addSortKey(const std::string& name, std::string& keys) {
    const auto at = static_cast<std::uint32_t>(keys.size());
    bool ascii = true;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        keys.resize(at + name.size());
        char* out = keys.data() + at;
        for (const char c : name) {
            const auto u = static_cast<unsigned char>(c);
            *out++ = static_cast<char>(u >= 'A' && u <= 'Z' ? u + 32 : u);
        }
    } else {
        keys += platform::displayName(name).toCaseFolded().toStdString();
    }
    return {at, static_cast<std::uint32_t>(keys.size()) - at};
}

}  // namespace

std::vector<std::string> midiFileNames(std::vector<platform::DirEntry> entries) {
    // The keys side by side in one buffer; the sort moves small records,
    // not strings.
    struct Keyed {
        std::uint32_t key;     // place in `keys`
        std::uint32_t length;
        std::uint32_t entry;   // index into `entries`
    };
    std::string keys;
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (!e.regularFile || e.name.empty() || e.name[0] == '.' || !endsWithMid(e.name)) continue;
        const auto [at, length] = addSortKey(e.name, keys);
        keyed.push_back({at, length, static_cast<std::uint32_t>(i)});
    }
    const std::string_view all = keys;
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        const int c = all.substr(a.key, a.length).compare(all.substr(b.key, b.length));
        return c != 0 ? c < 0 : entries[a.entry].name < entries[b.entry].name;
    });
    if (keyed.size() > kMaxEntries) keyed.resize(kMaxEntries);
    std::vector<std::string> names;
    names.reserve(keyed.size());
    for (const Keyed& k : keyed) names.push_back(std::move(entries[k.entry].name));
    return names;
}

}  // namespace rux::playlist
