#include "playlist/folder_listing.h"

#include "rux/codepage.h"

#include <QString>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace rux::playlist {

namespace {

// The extension, after the last dot, is "mid", "midi" or "kar" in any
// case: a folder of ".midi" files lists as well as one of ".mid" files, and
// karaoke files are Standard MIDI Files under another name.
bool hasMidiExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::size_t length = name.size() - dot - 1;
    auto is = [&](const char* extension, std::size_t n) {
        if (length != n) return false;
        for (std::size_t i = 0; i < n; ++i)
            if ((name[dot + 1 + i] | 0x20) != extension[i]) return false;
        return true;
    };
    return is("mid", 3) || is("midi", 4) || is("kar", 3);
}

// One name in the order: its key's first 16 bytes as two numbers decide
// most comparisons without touching the key's bytes.
struct Keyed {
    std::uint64_t head[2];
    std::uint32_t key;      // place of the whole key in the shared buffer
    std::uint32_t length;
    std::uint32_t entry;    // index into the entries
    std::uint32_t folded;   // index into the decoded non-ASCII names, or kAscii
};
constexpr std::uint32_t kAscii = 0xFFFFFFFF;
constexpr std::size_t kHead = sizeof(Keyed::head);

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// Eight bytes with the ASCII capitals made small, all at once; bytes of
// 0x80 and more are left as they are. No sum carries into the next byte.
std::uint64_t foldAscii(std::uint64_t w) {
    const std::uint64_t low = w & ~kHighBits;
    const std::uint64_t fromA = low + (0x80 - 'A') * kOnes;      // high bit: at least 'A'
    const std::uint64_t pastZ = low + (0x80 - 'Z' - 1) * kOnes;  // high bit: past 'Z'
    const std::uint64_t capital = fromA & ~pastZ & ~w & kHighBits;
    return w | (capital >> 2);
}

// Eight bytes in memory order as one number that compares as they do.
std::uint64_t inOrder(std::uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(w);
    return w;
}

// Up to eight bytes of a key as one number, zeros after them: numbers
// compare as the bytes do, since no key holds a NUL (a name holds none, nor
// does its folded form).
std::uint64_t word(const char* bytes, std::size_t count) {
    std::uint64_t w = 0;
    std::memcpy(&w, bytes, std::min<std::size_t>(count, 8));
    return inOrder(w);
}

// The listed entries in order, each with its sort key: the name folded to
// one case, as UTF-8 bytes, so that byte order is character order. Plain
// ASCII names, the common case, are folded without a round trip through
// QString; the others' decoded text is kept in `decoded` for the caller.
std::vector<Keyed> sortedEntries(const std::vector<platform::DirEntry>& entries, std::vector<QString>& decoded) {
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (!e.regularFile || e.name.empty() || e.name[0] == '.' || !hasMidiExtension(e.name)) continue;
        keyed.push_back({{0, 0}, 0, 0, static_cast<std::uint32_t>(i), kAscii});
        bytes += e.name.size();
    }
    std::string keys;
    keys.reserve(bytes);
    for (Keyed& k : keyed) {
        const std::string& name = entries[k.entry].name;
        const auto at = keys.size();
        // Folded eight bytes at a time whatever the bytes; a byte of 0x80
        // or more anywhere sends the name the long way.
        const std::size_t size = name.size();
        keys.resize(at + size);
        char* out = keys.data() + at;
        std::uint64_t seen = 0;
        std::uint64_t head[2] = {0, 0};
        for (std::size_t i = 0; i < size; i += 8) {
            const std::size_t part = std::min<std::size_t>(8, size - i);
            std::uint64_t w = 0;
            std::memcpy(&w, name.data() + i, part);
            seen |= w;
            w = foldAscii(w);
            std::memcpy(out + i, &w, part);
            if (i < kHead) head[i / 8] = inOrder(w);
        }
        k.key = static_cast<std::uint32_t>(at);
        if ((seen & kHighBits) == 0) {
            k.length = static_cast<std::uint32_t>(size);
            k.head[0] = head[0];
            k.head[1] = head[1];
            continue;
        }
        keys.resize(at);
        k.folded = static_cast<std::uint32_t>(decoded.size());
        decoded.push_back(platform::displayName(name));
        keys += decoded.back().toCaseFolded().toStdString();
        k.length = static_cast<std::uint32_t>(keys.size() - at);
        k.head[0] = word(keys.data() + at, k.length);
        k.head[1] = k.length > 8 ? word(keys.data() + at + 8, k.length - 8) : 0;
    }
    const std::string_view all = keys;
    const auto tail = [&](const Keyed& k) {
        return k.length > kHead ? all.substr(k.key + kHead, k.length - kHead) : std::string_view();
    };
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
        if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
        const int c = tail(a).compare(tail(b));
        return c != 0 ? c < 0 : entries[a.entry].name < entries[b.entry].name;
    });
    if (keyed.size() > kMaxEntries) keyed.resize(kMaxEntries);
    return keyed;
}

}  // namespace

std::vector<std::string> midiFileNames(std::vector<platform::DirEntry> entries) {
    std::vector<QString> decoded;
    const std::vector<Keyed> keyed = sortedEntries(entries, decoded);
    std::vector<std::string> names;
    names.reserve(keyed.size());
    for (const Keyed& k : keyed) names.push_back(std::move(entries[k.entry].name));
    return names;
}

MidiListing listMidiFiles(std::vector<platform::DirEntry> entries) {
    std::vector<QString> decoded;
    const std::vector<Keyed> keyed = sortedEntries(entries, decoded);
    MidiListing out;
    out.names.reserve(keyed.size());
    out.shown.reserve(static_cast<qsizetype>(keyed.size()));
    for (const Keyed& k : keyed) {
        std::string& name = entries[k.entry].name;
        // An ASCII name is valid UTF-8, which displayName reads as it is:
        // its bytes are its characters.
        out.shown.push_back(k.folded == kAscii
                                ? QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()))
                                : std::move(decoded[k.folded]));
        out.names.push_back(std::move(name));
    }
    return out;
}

}  // namespace rux::playlist
