#pragma once
// What the reader made of a song, one line an event, for comparing in tests.

#include "sequencer/smf.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace rux::tests {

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
