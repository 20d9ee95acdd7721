#pragma once
// The channels the user silenced, one bit a channel (bit 0 channel 1): a
// small object any output may read while another thread writes it. The
// player owns one; its scheduler reads it where events go to the
// synthesizer (a note-on of a silenced channel is not sent, and a channel
// silenced while it sounds has its notes stopped at the next block).
// Lock-free and wait-free on both sides.

#include <atomic>
#include <cstdint>

namespace rux::sequencer {

class ChannelMask {
public:
    // The silenced channels from now on.
    void set(std::uint16_t muted) { muted_.store(muted, std::memory_order_release); }
    std::uint16_t muted() const { return muted_.load(std::memory_order_acquire); }
    bool mutes(int channel) const { return (muted() >> (channel & 0x0F)) & 1u; }
    void clear() { set(0); }

private:
    std::atomic<std::uint16_t> muted_{0};
};

}  // namespace rux::sequencer
