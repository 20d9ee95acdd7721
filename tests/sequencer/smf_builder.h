#pragma once
// Builds Standard MIDI Files byte by byte for the sequencer tests.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace rux::tests {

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

    std::string chunk() const {
        std::string out = "MTrk";
        const auto n = static_cast<std::uint32_t>(data_.size());
        out += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        out.append(data_.begin(), data_.end());
        return out;
    }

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

inline std::string smfFile(int format, int division, const std::vector<TrackBuilder>& tracks) {
    std::string out = "MThd";
    out += {0, 0, 0, 6, 0, char(format), char(tracks.size() >> 8), char(tracks.size()), char(division >> 8), char(division)};
    for (const auto& track : tracks) out += track.chunk();
    return out;
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline constexpr const char* kTestFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

}  // namespace rux::tests
