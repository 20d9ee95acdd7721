#pragma once
// Builds Standard MIDI File bytes for the tests: chunks and headers byte by
// byte, and whole tracks of timed events (TrackBuilder).

#include "support/file_bytes.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace rux::tests {

inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

inline std::string be32(std::uint32_t v) {
    return bytes({int(v >> 24) & 0xFF, int(v >> 16) & 0xFF, int(v >> 8) & 0xFF, int(v) & 0xFF});
}

// A chunk whose length field says `declared` (the body's size when negative).
inline std::string chunk(const std::string& id, const std::string& body, long long declared = -1) {
    return id + be32(declared < 0 ? std::uint32_t(body.size()) : std::uint32_t(declared)) + body;
}

inline std::string header(int format, int tracks, int division) {
    return chunk("MThd", bytes({format >> 8, format & 0xFF, tracks >> 8, tracks & 0xFF, division >> 8, division & 0xFF}));
}

inline std::string track(const std::string& body) { return chunk("MTrk", body); }

// A whole file of format `format` with `division` and the given track bodies.
inline std::string song(int format, int division, const std::vector<std::string>& bodies) {
    std::string out = header(format, int(bodies.size()), division);
    for (const auto& b : bodies) out += track(b);
    return out;
}

// One track: events are appended with their delta time in ticks.
class TrackBuilder {
public:
    TrackBuilder& event(std::uint32_t delta, std::initializer_list<std::uint8_t> bytes) {
        vlq(delta);
        data_.insert(data_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    TrackBuilder& vlqEvent(std::uint32_t delta, const std::vector<std::uint8_t>& bytes) {
        vlq(delta);
        data_.insert(data_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    TrackBuilder& tempo(std::uint32_t delta, std::uint32_t microsPerQuarter) {
        return event(delta, {0xFF, 0x51, 0x03, std::uint8_t(microsPerQuarter >> 16), std::uint8_t(microsPerQuarter >> 8),
                             std::uint8_t(microsPerQuarter)});
    }
    TrackBuilder& end(std::uint32_t delta = 0) { return event(delta, {0xFF, 0x2F, 0x00}); }

    std::string body() const { return std::string(data_.begin(), data_.end()); }
    std::string chunk() const { return track(body()); }

private:
    void vlq(std::uint32_t value) {
        std::uint8_t bytes[5];
        int n = 0;
        bytes[n++] = value & 0x7F;
        while (value >>= 7) bytes[n++] = 0x80 | (value & 0x7F);
        while (n) data_.push_back(bytes[--n]);
    }
    std::vector<std::uint8_t> data_;
};

// An event at an absolute tick, for a track built from events in any order.
struct TickEvent {
    std::uint32_t tick;
    std::vector<std::uint8_t> bytes;
};

// A track of `events` in tick order (those at one tick as given), ending at `endTick`.
inline TrackBuilder trackAt(std::vector<TickEvent> events, std::uint32_t endTick) {
    std::stable_sort(events.begin(), events.end(), [](const TickEvent& a, const TickEvent& b) { return a.tick < b.tick; });
    TrackBuilder track;
    std::uint32_t now = 0;
    for (const auto& e : events) {
        track.vlqEvent(e.tick - now, e.bytes);
        now = e.tick;
    }
    track.end(endTick - now);
    return track;
}

inline std::string smfFile(int format, int division, const std::vector<TrackBuilder>& tracks) {
    std::vector<std::string> bodies;
    for (const auto& t : tracks) bodies.push_back(t.body());
    return song(format, division, bodies);
}

}  // namespace rux::tests
