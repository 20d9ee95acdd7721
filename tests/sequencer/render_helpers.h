#pragma once
// Offline renders through the device, for the sequencer tests.

#include <gtest/gtest.h>

#include "linux/sequencer_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace rux::tests {

struct Stereo {
    std::vector<float> left, right;
    std::size_t size() const { return left.size(); }
    // Magnitudes are added so that opposite channels don't cancel: 0.5 and -0.5 give 1.
    float at(std::size_t i) const { return std::fabs(left[i]) + std::fabs(right[i]); }
};

inline unsigned send(rux::platform::Sequencer& device, const std::string& command) {
    return device.mciSendString(command, nullptr, 0);
}

inline std::string status(rux::platform::Sequencer& device, const std::string& item) {
    // The device is offered 15 of the 16 zeroed bytes, so the answer stays terminated.
    char answer[16] = {};
    device.mciSendString("status midifile " + item, answer, 15);
    return answer;
}

inline std::string openCommand(const std::string& path) { return "open \"" + path + "\" type sequencer alias midifile"; }

// Renders up to `frames` frames (all that remains when 0) in blocks of `block`.
inline Stereo render(rux::platform::linux_::OfflineSequencer& device, std::size_t frames = 0, std::size_t block = 4096) {
    Stereo out;
    std::vector<float> l(block), r(block);
    while (frames == 0 || out.size() < frames) {
        // The last block is cut to fit: 5000 frames come as 4096, then 904.
        const std::size_t want = frames ? std::min(block, frames - out.size()) : block;
        const std::size_t n = device.render(l.data(), r.data(), want);
        if (n == 0) break;
        out.left.insert(out.left.end(), l.begin(), l.begin() + n);
        out.right.insert(out.right.end(), r.begin(), r.begin() + n);
    }
    return out;
}

inline double rms(const Stereo& s, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    to = std::min(to, s.size());
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(s.left[i]) * s.left[i] + double(s.right[i]) * s.right[i];
    // Each frame holds two samples, hence the doubled count; an empty range gives 0 instead of
    // dividing by zero.
    return to > from ? std::sqrt(sum / double(2 * (to - from))) : 0;
}

inline float peak(const Stereo& s, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    to = std::min(to, s.size());
    float p = 0;
    for (std::size_t i = from; i < to; ++i) p = std::max(p, s.at(i));
    return p;
}

// How far `heard` is from `reference` scaled by `factor`: the RMS of their
// difference over the scaled reference's RMS (0 for the same sound). The
// two must be as long.
inline double distance(const Stereo& heard, const Stereo& reference, double factor = 1) {
    EXPECT_EQ(heard.size(), reference.size());
    Stereo d = heard;
    for (std::size_t i = 0; i < std::min(d.size(), reference.size()); ++i) {
        d.left[i] -= float(factor * reference.left[i]);
        d.right[i] -= float(factor * reference.right[i]);
    }
    return rms(d) / std::max(1e-9, factor * rms(reference));
}

}  // namespace rux::tests
