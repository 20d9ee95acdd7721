// The reader's release of the bytes it has passed: the song read is the
// same whatever the caller does with them (here they are overwritten), and
// each release is of whole 4 KiB blocks inside one track chunk, each once.
#include "sequencer/smf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace smf = rux::sequencer::smf;

namespace {

struct Rng {
    std::uint32_t s;
    std::uint32_t next() { return s = s * 1664525u + 1013904223u, s >> 8; }
};

void vlq(std::string& out, std::uint32_t v) {
    char b[5];
    int n = 0;
    b[n++] = char(v & 0x7F);
    while (v >>= 7) b[n++] = char(0x80 | (v & 0x7F));
    while (n) out += b[--n];
}

void payload(std::string& out, Rng& rng, std::size_t length) {
    vlq(out, std::uint32_t(length));
    for (std::size_t i = 0; i < length; ++i) out += char(0x20 + rng.next() % 0x5F);
}

// One track of `events` events: notes (with running status now and then),
// long text events and system-exclusive messages (whole, and split into an
// F0 packet and an F7 one), and tempo changes in track 0.
std::string track(int index, int events, std::uint32_t seed) {
    Rng rng{seed};
    std::string body;
    int running = -1;
    for (int i = 0; i < events; ++i) {
        vlq(body, rng.next() % 3 == 0 ? 0 : rng.next() % 40);
        const std::uint32_t kind = rng.next() % 240;
        if (kind < 8) {  // a text event of 100 to 3100 bytes
            body += "\xFF\x01";
            payload(body, rng, 100 + rng.next() % 3000);
        } else if (kind < 12) {  // a whole system-exclusive message
            body += '\xF0';
            const std::size_t n = 50 + rng.next() % 2500;
            vlq(body, std::uint32_t(n + 1));
            for (std::size_t k = 0; k < n; ++k) body += char(rng.next() % 0x80);
            body += '\xF7';
        } else if (kind < 14) {  // one in two packets
            body += '\xF0';
            payload(body, rng, 30 + rng.next() % 1500);
            vlq(body, rng.next() % 5);
            body += '\xF7';
            const std::size_t n = 30 + rng.next() % 1500;
            vlq(body, std::uint32_t(n + 1));
            for (std::size_t k = 0; k < n; ++k) body += char(rng.next() % 0x80);
            body += '\xF7';
        } else if (kind < 15 && index == 0) {
            body += "\xFF\x51\x03";
            body += char(0x07), body += char(rng.next() % 256), body += char(rng.next() % 256);
        } else {
            const int status = 0x90 | int(rng.next() % 4);
            if (status != running) body += char(status);
            running = status;
            body += char(rng.next() % 128), body += char(rng.next() % 128);
            continue;
        }
        running = -1;  // a status after a meta or system-exclusive event, as most files have it
    }
    body += std::string("\x00\xFF\x2F\x00", 4);
    return body;
}

struct Built {
    std::string bytes;
    std::vector<std::pair<std::size_t, std::size_t>> chunks;  // track data [first, second)
};

Built file(int format, const std::vector<std::string>& bodies) {
    Built b;
    const auto be32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    b.bytes = "MThd" + be32(6) + std::string{0, char(format), 0, char(bodies.size()), 0x01, char(0xE0)};
    for (const auto& body : bodies) {
        b.bytes += "MTrk" + be32(std::uint32_t(body.size()));
        b.chunks.emplace_back(b.bytes.size(), b.bytes.size() + body.size());
        b.bytes += body;
    }
    return b;
}

// FNV-1a over what a player gets from a read.
std::uint64_t digest(const std::optional<smf::Song>& song) {
    std::uint64_t h = 14695981039346656037ull;
    const auto add = [&](const void* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char*>(p)[i]) * 1099511628211ull;
    };
    if (!song) return 0;
    add(&song->format, sizeof song->format);
    add(&song->tracks, sizeof song->tracks);
    add(&song->lengthMs, sizeof song->lengthMs);
    for (const smf::Event e : song->events) {
        add(&e.ms, sizeof e.ms);
        add(&e.track, sizeof e.track);
        add(&e.status, 1);
        add(&e.data1, 1);
        add(&e.data2, 1);
        if (e.status >= 0xF0) add(song->payload.data() + e.offset, e.length);
    }
    return h;
}

struct Case {
    const char* name;
    int format;
    int tracks;
    int events;  // a track
};

TEST(SmfRelease, TheSongIsTheSameWhenThePassedBytesAreOverwritten) {
    const Case cases[] = {
        {"format 1, three tracks of about 2.5 MB", 1, 3, 27000},
        {"format 0, one track of about 6 MB", 0, 1, 70000},
        {"format 2, two tracks of about 2.8 MB one after another", 2, 2, 30000},
        // Past 16 MiB of tracks the windows are gathered on a second thread.
        {"format 1, three tracks of about 10 MB (gathered on a thread)", 1, 3, 110000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> bodies;
        for (int t = 0; t < c.tracks; ++t) bodies.push_back(track(t, c.events, 17u + 31u * std::uint32_t(t)));
        Built built = file(c.format, bodies);
        const auto plain = smf::read(built.bytes);
        ASSERT_TRUE(plain.has_value());

        std::string bytes = built.bytes;  // overwritten where released
        std::vector<std::pair<std::size_t, std::size_t>> released;
        const auto base = reinterpret_cast<std::uintptr_t>(bytes.data());
        const auto released_ = smf::read(bytes, nullptr, [&](std::size_t offset, std::size_t length) {
            released.emplace_back(offset, length);
            std::fill(bytes.begin() + std::ptrdiff_t(offset), bytes.begin() + std::ptrdiff_t(offset + length), '\xFF');
        });
        ASSERT_TRUE(released_.has_value());
        EXPECT_EQ(digest(released_), digest(plain));
        EXPECT_EQ(released_->events.size(), plain->events.size());
        EXPECT_EQ(released_->payload, plain->payload);

        std::size_t total = 0;
        std::sort(released.begin(), released.end());
        for (std::size_t i = 0; i < released.size(); ++i) {
            const auto [offset, length] = released[i];
            EXPECT_EQ((base + offset) % 4096, 0u) << offset;
            EXPECT_EQ(length % 4096, 0u) << length;
            EXPECT_GE(length, std::size_t{256} << 10);
            if (i > 0) EXPECT_LE(released[i - 1].first + released[i - 1].second, offset) << "released twice";
            const bool inOneChunk = std::any_of(built.chunks.begin(), built.chunks.end(), [&](const auto& ch) {
                return ch.first <= offset && offset + length <= ch.second;
            });
            EXPECT_TRUE(inOneChunk) << offset << "+" << length;
            total += length;
        }
        // Most of the tracks are given back before the read ends.
        EXPECT_GE(total, built.bytes.size() / 2) << "of " << built.bytes.size();
    }
}

}  // namespace
