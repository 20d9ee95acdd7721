// A mixer whose session is opened ahead on a thread of its own.

#include "volume/mixer_opened_ahead.h"

namespace rux::volume {

// Starts the open() beneath in the initializer list and keeps its result in a future, whose
// valid() is the only state: true until get() takes the session, false afterwards. open() and the
// destructor both test it, so that session is either handed out or closed here, not both.
MixerOpenedAhead::MixerOpenedAhead(platform::Mixer& beneath)
    : beneath_(beneath), ahead_(std::async(std::launch::async, [&beneath] { return beneath.open(); })) {}

MixerOpenedAhead::~MixerOpenedAhead() {
    if (ahead_.valid()) beneath_.close(ahead_.get());
}

std::uintptr_t MixerOpenedAhead::open() {
    // get() blocks until the thread is done and empties the future, which sends the next call to
    // beneath_.
    return ahead_.valid() ? ahead_.get() : beneath_.open();
}

bool MixerOpenedAhead::findVolumeControl(std::uintptr_t mixer, platform::MixerSource source,
                                         platform::MixerControl& control) {
    return beneath_.findVolumeControl(mixer, source, control);
}

bool MixerOpenedAhead::setValue(std::uintptr_t mixer, const platform::MixerControl& control, std::uint32_t value) {
    return beneath_.setValue(mixer, control, value);
}

bool MixerOpenedAhead::getValue(std::uintptr_t mixer, const platform::MixerControl& control, std::uint32_t& value) {
    return beneath_.getValue(mixer, control, value);
}

void MixerOpenedAhead::close(std::uintptr_t mixer) { beneath_.close(mixer); }

}  // namespace rux::volume
