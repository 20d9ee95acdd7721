#pragma once
// Builds Standard MIDI File bytes for the tests, byte by byte.

#include "sequencer/smf.h"

#include <cstdint>
#include <cstdio>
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

// One line per event: "<ms> <status> <data1> [<data2>]" for channel
// messages, "<ms> f0 <hex payload>" and "<ms> ff<type> <hex payload>".
inline std::string describe(const sequencer::smf::Song& song, const std::vector<sequencer::smf::Event>& events) {
    std::string out;
    char buf[64];
    for (const auto& e : events) {
        if (!out.empty()) out += '|';
        std::snprintf(buf, sizeof buf, "%g ", e.ms);
        out += buf;
        if (e.status == 0xF0 || e.status == 0xFF) {
            if (e.status == 0xF0) out += "f0";
            else std::snprintf(buf, sizeof buf, "ff%02x", e.data1), out += buf;
            if (e.length) out += ' ';
            for (std::uint32_t i = 0; i < e.length; ++i) {
                std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(song.payload[e.offset + i]));
                out += buf;
            }
        } else if ((e.status & 0xE0) == 0xC0) {
            std::snprintf(buf, sizeof buf, "%02x %02x", e.status, e.data1);
            out += buf;
        } else {
            std::snprintf(buf, sizeof buf, "%02x %02x %02x", e.status, e.data1, e.data2);
            out += buf;
        }
    }
    return out;
}

inline std::string describe(const sequencer::smf::Song& song) { return describe(song, song.events); }

}  // namespace rux::tests
