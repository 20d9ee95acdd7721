/*
 * Gives access to ALSA playback volumes through integer handles. open() makes a Session and hands
 * out its address as the handle; the calls that take a handle look it up in sessions_ before
 * touching it. A session caches element pointers that belong to its snd_mixer_t, so attach() and
 * detach() replace or clear both together. Reads and writes take in pending events first; a
 * failure there sets `gone`, and the second turn of their loop goes through revive().
 */
#include "linux/mixer_alsa.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <memory>

namespace rux::platform::linux_ {

namespace {

struct Element {
    MixerSource source;
    const char* name;
    std::uint32_t id;
};

// The position here is also the index into Session::elements; callers hold only the id, so it must
// not change while controls are in use.
constexpr std::array<Element, 3> kElements{{
    {MixerSource::Speakers, "Master", 1},
    {MixerSource::WaveOut, "PCM", 2},
    {MixerSource::Synthesizer, "Synth", 3},
}};

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

bool fits32(long v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// The element returned belongs to the mixer and dies with it. Null stands for a missing element,
// one without playback volume, or a range beyond 32 bits, which lets findVolumeControl() narrow
// the range unchecked.
snd_mixer_elem_t* findElement(snd_mixer_t* mixer, const char* name) {
    if (!mixer) return nullptr;
    snd_mixer_selem_id_t* sid = nullptr;
    if (snd_mixer_selem_id_malloc(&sid) != 0) return nullptr;
    snd_mixer_selem_id_set_index(sid, 0);
    snd_mixer_selem_id_set_name(sid, name);
    snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer, sid);
    snd_mixer_selem_id_free(sid);
    if (!elem || !snd_mixer_selem_has_playback_volume(elem)) return nullptr;
    long min = 0, max = 0;
    if (snd_mixer_selem_get_playback_volume_range(elem, &min, &max) != 0 || !fits32(min) || !fits32(max))
        return nullptr;
    return elem;
}

}  // namespace

struct AlsaMixer::Session {
    snd_mixer_t* alsa = nullptr;
    std::array<snd_mixer_elem_t*, kElements.size()> elements{};
    bool gone = false;  // the control device went away; opened again before the next call
};

AlsaMixer::AlsaMixer(AlsaMixerOptions options) : options_(std::move(options)) {}

// close() erases the session from the set, so taking begin() anew each time ends the loop and uses
// no stale iterator.
AlsaMixer::~AlsaMixer() {
    while (!sessions_.empty()) close(reinterpret_cast<std::uintptr_t>(*sessions_.begin()));
}

AlsaMixer::Session* AlsaMixer::session(std::uintptr_t mixer) const {
    auto* s = reinterpret_cast<Session*>(mixer);
    return sessions_.count(s) ? s : nullptr;
}

// Expects s.alsa to be null, as a non-null one is read as success below; revive() detaches first
// for that reason. A missing element does not make it fail.
bool AlsaMixer::attach(Session& s, bool quiet) {
    snd_mixer_t* m = nullptr;
    // ALSA reports every step of a failed device lookup on stderr; the one
    // line below says what matters.
    snd_lib_error_set_handler(quietAlsa);
    int err = snd_mixer_open(&m, 0);
    if (err == 0 && (err = snd_mixer_attach(m, options_.device.c_str())) == 0 &&
        (err = snd_mixer_selem_register(m, nullptr, nullptr)) == 0 && (err = snd_mixer_load(m)) == 0) {
        s.alsa = m;
    }
    // Null brings back ALSA's default handler, so later errors are printed again.
    snd_lib_error_set_handler(nullptr);
    if (!s.alsa) {
        if (!quiet) std::fprintf(stderr, "rux mixer: control device %s: %s\n", options_.device.c_str(), snd_strerror(err));
        // Set when a step after snd_mixer_open() failed; the session never took it over.
        if (m) snd_mixer_close(m);
        return false;
    }
    for (std::size_t i = 0; i < kElements.size(); ++i) s.elements[i] = findElement(s.alsa, kElements[i].name);
    s.gone = false;
    return true;
}

void AlsaMixer::detach(Session& s) {
    if (s.alsa) snd_mixer_close(s.alsa);
    s.alsa = nullptr;
    s.elements = {};
}

bool AlsaMixer::revive(Session& s) {
    if (!s.gone) return true;
    detach(s);
    // On failure `gone` stays set, so the next call tries again, quietly.
    if (!attach(s, true)) return false;
    ++reopens_;
    std::fprintf(stderr, "rux mixer: control device %s opened again\n", options_.device.c_str());
    return true;
}

std::uintptr_t AlsaMixer::open() {
    auto s = std::make_unique<Session>();
    if (!attach(*s, false)) return 0;
    Session* raw = s.release();
    sessions_.insert(raw);
    return reinterpret_cast<std::uintptr_t>(raw);
}

bool AlsaMixer::findVolumeControl(std::uintptr_t mixer, MixerSource source, MixerControl& control) {
    Session* s = session(mixer);
    if (!s || !revive(*s)) return false;
    for (std::size_t i = 0; i < kElements.size(); ++i) {
        if (kElements[i].source != source || !s->elements[i]) continue;
        long min = 0, max = 0;
        if (snd_mixer_selem_get_playback_volume_range(s->elements[i], &min, &max) != 0) return false;
        control = {snd_mixer_selem_get_name(s->elements[i]), kElements[i].id, static_cast<std::int32_t>(min),
                   static_cast<std::int32_t>(max)};
        return true;
    }
    return false;
}

namespace {

int elementIndex(std::uint32_t id) {
    for (std::size_t i = 0; i < kElements.size(); ++i)
        if (kElements[i].id == id) return static_cast<int>(i);
    return -1;
}

// Takes in the events the control device sent. A negative answer means the
// device is gone (the pulse plug-in's server closed the connection).
bool takeEvents(snd_mixer_t* alsa) { return snd_mixer_handle_events(alsa) >= 0; }

}  // namespace

bool AlsaMixer::setValue(std::uintptr_t mixer, const MixerControl& control, std::uint32_t value) {
    Session* s = session(mixer);
    const int index = elementIndex(control.id);
    if (!s || index < 0) return false;
    // The bits are read as signed, since a range may go below zero: 0xFFFFFFFF is -1, which a
    // range of 0 to 100 clamps to 0.
    const auto wanted = static_cast<std::int32_t>(value);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!revive(*s)) return false;
        // Looked up inside the loop because revive() may have replaced the pointers.
        snd_mixer_elem_t* elem = s->elements[static_cast<std::size_t>(index)];
        if (!elem) return false;
        long min = 0, max = 0;
        if (snd_mixer_selem_get_playback_volume_range(elem, &min, &max) != 0) return false;
        // std::clamp needs its upper bound no lower than its lower one; the inner max ensures
        // that.
        const long v = std::clamp<long>(wanted, min, std::max(min, max));
        // ALSA writes only a value that differs from the one it last knew:
        // without the events of a change made elsewhere, a write of the
        // value that was there before would be dropped.
        if (takeEvents(s->alsa) && snd_mixer_selem_set_playback_volume_all(elem, v) == 0) return true;
        s->gone = true;
    }
    return false;
}

bool AlsaMixer::getValue(std::uintptr_t mixer, const MixerControl& control, std::uint32_t& value) {
    Session* s = session(mixer);
    const int index = elementIndex(control.id);
    if (!s || index < 0) return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!revive(*s)) return false;
        snd_mixer_elem_t* elem = s->elements[static_cast<std::size_t>(index)];
        if (!elem) return false;
        // Changes made elsewhere arrive as events; the element's cached
        // values are only brought up to date by handling them.
        if (!takeEvents(s->alsa)) {
            s->gone = true;
            continue;
        }
        bool any = false;
        long loudest = 0;
        for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
            const auto channel = static_cast<snd_mixer_selem_channel_id_t>(ch);
            if (!snd_mixer_selem_has_playback_channel(elem, channel)) continue;
            long v = 0;
            if (snd_mixer_selem_get_playback_volume(elem, channel, &v) != 0) continue;
            // The first channel read seeds the maximum: starting from 0, channels at -20 and -10
            // would give 0 instead of -10.
            loudest = any ? std::max(loudest, v) : v;
            any = true;
        }
        if (!any || !fits32(loudest)) return false;
        value = static_cast<std::uint32_t>(static_cast<std::int32_t>(loudest));
        return true;
    }
    return false;
}

// An unknown or already closed handle is ignored. Session has no destructor of its own, so
// detach() must close the mixer before the delete.
void AlsaMixer::close(std::uintptr_t mixer) {
    Session* s = session(mixer);
    if (!s) return;
    detach(*s);
    sessions_.erase(s);
    delete s;
}

}  // namespace rux::platform::linux_
