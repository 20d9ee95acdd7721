#pragma once
// The tempo map of a Standard MIDI File: milliseconds for ticks.
//
// Rules:
// - Division: ticks per quarter note, or SMPTE (negative high byte: frames
//   per second 24, 25, 29 meaning 29.97, 30, and any other count as given;
//   the low byte ticks per frame). Tempo events do not change SMPTE time.
// - A sequence starts at 120 beats a minute (500000 microseconds a quarter).
// - A tempo change at a tick does not move that tick's own time; it applies
//   from the next tick on.
// - Each time comes from whole-number sums of ticks times tempos since the
//   start, never from adding up the times of the deltas, so long files do
//   not drift, and times never go back where a tempo changes.
// The reader (smf_reader.cpp) feeds it the tempo events in time order; it is
// a plain value with no thread rule of its own.

#include <cstdint>

namespace rux::sequencer::smf {

inline constexpr std::uint32_t kDefaultTempo = 500000;  // microseconds a quarter note

// Milliseconds for ticks, following the tempo events as they come in time
// order.
class Clock {
public:
    explicit Clock(int division) {
        const auto hi = static_cast<std::int8_t>((division >> 8) & 0xFF);
        if (hi < 0) {
            const int fps = -hi;
            const int perFrame = division & 0xFF;
            // 29 stands for 29.97 frames (30000/1001) a second.
            smpteMsPerTick_ = fps == 29 ? 1001.0 / (30.0 * perFrame) : 1000.0 / (double(fps) * perFrame);
        }
        denominator_ = double(division) * 1000.0;
    }

    // Starts a sequence anew at `offsetMs`, at 120 beats a minute.
    void restart(double offsetMs) {
        offsetMs_ = offsetMs;
        tick_ = 0;
        sum_ = 0;
        usPerQuarter_ = kDefaultTempo;
    }

    // A tempo event at `tick`, no earlier than any tick asked before.
    void setTempo(std::uint64_t tick, std::uint32_t usPerQuarter) {
        if (smpteMsPerTick_ > 0) return;  // tempo does not change SMPTE time
        sum_ += Wide(tick - tick_) * usPerQuarter_;
        tick_ = tick;
        usPerQuarter_ = usPerQuarter;
    }

    double ms(std::uint64_t tick) const {
        if (smpteMsPerTick_ > 0) return offsetMs_ + double(tick) * smpteMsPerTick_;
        // One rounding of the whole sum of ticks x microseconds: nothing adds
        // up from event to event, and times never go back, not even by the
        // last bit where a tempo changes.
        const std::uint64_t since = tick - tick_;
        constexpr std::uint64_t kNarrow = std::uint64_t{1} << 62;
        if (sum_ < kNarrow && since < (std::uint64_t{1} << 38)) {
            const std::uint64_t whole = std::uint64_t(sum_) + since * usPerQuarter_;
            return offsetMs_ + double(whole) / denominator_;
        }
        return offsetMs_ + double(sum_ + Wide(since) * usPerQuarter_) / denominator_;
    }

private:
    using Wide = unsigned __int128;  // tick x microsecond sums can pass 64 bits
    double smpteMsPerTick_ = 0;
    double denominator_ = 1;
    double offsetMs_ = 0;
    std::uint64_t tick_ = 0;  // of the last tempo change
    Wide sum_ = 0;            // ticks x microseconds a quarter up to tick_
    std::uint32_t usPerQuarter_ = kDefaultTempo;
};

}  // namespace rux::sequencer::smf
