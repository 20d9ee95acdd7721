#pragma once
// The mixer on ALSA: the simple-mixer elements of one control device
// ("default": on a PulseAudio or PipeWire system the pulse plug-in, whose
// "Master" is the default sink's volume; on a bare card the card's own).
//
//   speakers     element "Master"   (control id 1)
//   wave output  element "PCM"      (control id 2)
//   synthesizer  element "Synth"    (control id 3)
//
// An element counts when it has a playback volume whose range fits 32 bits.
// A read takes the loudest channel of the element; a write sets every
// channel. Before each read and write the session takes in the events the
// control device sent since the last one, so a change made by another
// program shows, and a write of the value there was before it still lands.
//
// A session whose control device went away (the sound server behind the
// pulse plug-in died: taking in its events, or a read or write, fails) opens
// the device again before its next read or write, and retries the call
// that found it gone once on the new one; the control ids stay. The
// contract of platform/mixer.h holds.

#include "platform/mixer.h"

#include <memory>
#include <set>
#include <string>

namespace rux::platform::linux_ {

struct AlsaMixerOptions {
    std::string device = "default";  // the ALSA control device
};

class AlsaMixer : public Mixer {
public:
    explicit AlsaMixer(AlsaMixerOptions options = {});
    ~AlsaMixer() override;
    AlsaMixer(const AlsaMixer&) = delete;
    AlsaMixer& operator=(const AlsaMixer&) = delete;

    std::uintptr_t open() override;
    bool findVolumeControl(std::uintptr_t mixer, MixerSource source, MixerControl& control) override;
    bool setValue(std::uintptr_t mixer, const MixerControl& control, std::uint32_t value) override;
    bool getValue(std::uintptr_t mixer, const MixerControl& control, std::uint32_t& value) override;
    void close(std::uintptr_t mixer) override;

    // How many times a session's control device was opened again after it
    // went away, over all sessions (for the log and the tests).
    int reopens() const { return reopens_; }

    struct Session;

private:
    Session* session(std::uintptr_t mixer) const;
    // Opens the control device into the session; false when it does not open.
    bool attach(Session& s, bool quiet);
    void detach(Session& s);
    // Brings a session whose device went away back; false when it stays gone.
    bool revive(Session& s);

    AlsaMixerOptions options_;
    std::set<Session*> sessions_;
    int reopens_ = 0;
};

}  // namespace rux::platform::linux_
