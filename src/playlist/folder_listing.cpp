#include "playlist/folder_listing.h"

#include "rux/codepage.h"

#include <QString>
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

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
        if (!e.regularFile || e.name.empty() || e.name[0] == '.' || !hasMidiExtension(e.name)) continue;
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
