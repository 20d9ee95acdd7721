#pragma once
// A mixer whose session is opened ahead, on a thread of its own, from the
// moment it is made: through ALSA's pulse plug-in an open reaches the sound
// server, which the window's start need not wait for.
//
// - The first open() gives that session, waiting for it when it is not
//   there yet; any later open() goes to the mixer beneath, as does every
//   other call.
// - When the session opened ahead was never asked for, the destructor waits
//   for it and closes it.
// - The mixer beneath has its first open() called on that thread; it sees
//   no other call while that open() runs, because the first open() here
//   waits for it.
// The contract of platform/mixer.h holds. open() and the destructor belong to
// the thread that made it, like every other call.

#include "platform/mixer.h"

#include <cstdint>
#include <future>

namespace rux::volume {

class MixerOpenedAhead final : public platform::Mixer {
public:
    explicit MixerOpenedAhead(platform::Mixer& beneath);
    ~MixerOpenedAhead() override;
    MixerOpenedAhead(const MixerOpenedAhead&) = delete;
    MixerOpenedAhead& operator=(const MixerOpenedAhead&) = delete;

    std::uintptr_t open() override;
    bool findVolumeControl(std::uintptr_t mixer, platform::MixerSource source, platform::MixerControl& control) override;
    bool setValue(std::uintptr_t mixer, const platform::MixerControl& control, std::uint32_t value) override;
    bool getValue(std::uintptr_t mixer, const platform::MixerControl& control, std::uint32_t& value) override;
    void close(std::uintptr_t mixer) override;

private:
    platform::Mixer& beneath_;
    std::future<std::uintptr_t> ahead_;
};

}  // namespace rux::volume
