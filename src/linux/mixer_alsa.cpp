#include "linux/mixer_alsa.h"

#include "linux/files.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

namespace rux::platform::linux_ {

namespace {

struct Element {
    MixerSource source;
    const char* name;
    std::uint32_t id;
};

constexpr std::array<Element, 3> kElements{{
    {MixerSource::Speakers, "Master", 1},
    {MixerSource::WaveOut, "PCM", 2},
    {MixerSource::Synthesizer, "Synth", 3},
}};
constexpr std::uint32_t kSynthLevelId = 4;
constexpr const char* kSynthLevelName = "FluidSynth";

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

bool fits32(long v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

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

// The whole file as one decimal number 0..kSynthLevelMax, with an optional
// line end; anything else is no level.
std::optional<std::int32_t> parseLevel(const std::string& text) {
    std::string_view t(text);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
    std::int32_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || v < 0 || v > kSynthLevelMax)
        return std::nullopt;
    return v;
}

}  // namespace

struct AlsaMixer::Session {
    snd_mixer_t* alsa = nullptr;
    std::array<snd_mixer_elem_t*, kElements.size()> elements{};
    bool synthLevel = false;            // the synthesizer's own level stands in for "Synth"
    std::int32_t level = kSynthLevelMax;
    std::int32_t savedLevel = -1;       // what the file holds, -1 unknown
    std::string levelPath;
};

std::string defaultStateFolder() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home == '/') base = std::string(home) + "/.local/state";
    else return {};
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/rux";
}

AlsaMixer::AlsaMixer(AlsaMixerOptions options) : options_(std::move(options)) {}

AlsaMixer::~AlsaMixer() {
    while (!sessions_.empty()) close(reinterpret_cast<std::uintptr_t>(*sessions_.begin()));
}

AlsaMixer::Session* AlsaMixer::session(std::uintptr_t mixer) const {
    auto* s = reinterpret_cast<Session*>(mixer);
    return sessions_.count(s) ? s : nullptr;
}

std::uintptr_t AlsaMixer::open() {
    auto s = std::make_unique<Session>();
    snd_mixer_t* m = nullptr;
    // ALSA reports every step of a failed device lookup on stderr; the one
    // line below says what matters.
    snd_lib_error_set_handler(quietAlsa);
    int err = snd_mixer_open(&m, 0);
    if (err == 0 && (err = snd_mixer_attach(m, options_.device.c_str())) == 0 &&
        (err = snd_mixer_selem_register(m, nullptr, nullptr)) == 0 && (err = snd_mixer_load(m)) == 0) {
        s->alsa = m;
    }
    snd_lib_error_set_handler(nullptr);
    if (!s->alsa) {
        std::fprintf(stderr, "rux mixer: control device %s: %s\n", options_.device.c_str(), snd_strerror(err));
        if (m) snd_mixer_close(m);
    }
    for (std::size_t i = 0; i < kElements.size(); ++i) s->elements[i] = findElement(s->alsa, kElements[i].name);

    if (!s->elements[2] && options_.synthGain) {
        s->synthLevel = true;
        const std::string folder = options_.stateFolder.empty() ? defaultStateFolder() : options_.stateFolder;
        if (!folder.empty()) {
            s->levelPath = folder + "/" + kSynthLevelFile;
            LinuxFiles files;
            if (const auto text = files.readFile(s->levelPath, 64)) {
                if (const auto v = parseLevel(*text)) s->level = s->savedLevel = *v;
                else std::fprintf(stderr, "rux mixer: %s holds no level, using full level\n", s->levelPath.c_str());
            }
        }
        // The level the user set last time is the synthesizer's from the start,
        // as a hardware mixer keeps its own.
        options_.synthGain(static_cast<float>(s->level) / kSynthLevelMax);
    }
    if (!s->alsa && !s->synthLevel) return 0;
    Session* raw = s.release();
    sessions_.insert(raw);
    return reinterpret_cast<std::uintptr_t>(raw);
}

bool AlsaMixer::findVolumeControl(std::uintptr_t mixer, MixerSource source, MixerControl& control) {
    Session* s = session(mixer);
    if (!s) return false;
    if (source == MixerSource::Synthesizer && s->synthLevel) {
        control = {kSynthLevelName, kSynthLevelId, 0, kSynthLevelMax};
        return true;
    }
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

bool AlsaMixer::setValue(std::uintptr_t mixer, const MixerControl& control, std::uint32_t value) {
    Session* s = session(mixer);
    if (!s) return false;
    const auto wanted = static_cast<std::int32_t>(value);
    if (control.id == kSynthLevelId && s->synthLevel) {
        s->level = std::clamp(wanted, 0, kSynthLevelMax);
        options_.synthGain(static_cast<float>(s->level) / kSynthLevelMax);
        saveSynthLevel(*s);
        return true;
    }
    for (std::size_t i = 0; i < kElements.size(); ++i) {
        snd_mixer_elem_t* elem = s->elements[i];
        if (kElements[i].id != control.id || !elem) continue;
        long min = 0, max = 0;
        if (snd_mixer_selem_get_playback_volume_range(elem, &min, &max) != 0) return false;
        const long v = std::clamp<long>(wanted, min, std::max(min, max));
        // ALSA writes only a value that differs from the one it last knew:
        // without the events of a change made elsewhere, a write of the
        // value that was there before would be dropped.
        snd_mixer_handle_events(s->alsa);
        return snd_mixer_selem_set_playback_volume_all(elem, v) == 0;
    }
    return false;
}

bool AlsaMixer::getValue(std::uintptr_t mixer, const MixerControl& control, std::uint32_t& value) {
    Session* s = session(mixer);
    if (!s) return false;
    if (control.id == kSynthLevelId && s->synthLevel) {
        value = static_cast<std::uint32_t>(s->level);
        return true;
    }
    for (std::size_t i = 0; i < kElements.size(); ++i) {
        snd_mixer_elem_t* elem = s->elements[i];
        if (kElements[i].id != control.id || !elem) continue;
        // Changes made elsewhere arrive as events; the element's cached
        // values are only brought up to date by handling them.
        snd_mixer_handle_events(s->alsa);
        bool any = false;
        long loudest = 0;
        for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
            const auto channel = static_cast<snd_mixer_selem_channel_id_t>(ch);
            if (!snd_mixer_selem_has_playback_channel(elem, channel)) continue;
            long v = 0;
            if (snd_mixer_selem_get_playback_volume(elem, channel, &v) != 0) continue;
            loudest = any ? std::max(loudest, v) : v;
            any = true;
        }
        if (!any || !fits32(loudest)) return false;
        value = static_cast<std::uint32_t>(static_cast<std::int32_t>(loudest));
        return true;
    }
    return false;
}

void AlsaMixer::close(std::uintptr_t mixer) {
    Session* s = session(mixer);
    if (!s) return;
    // A level that could not be written before gets one more try.
    if (s->synthLevel && s->level != s->savedLevel) saveSynthLevel(*s);
    if (s->alsa) snd_mixer_close(s->alsa);
    sessions_.erase(s);
    delete s;
}

void AlsaMixer::saveSynthLevel(Session& s) {
    if (s.levelPath.empty() || s.level == s.savedLevel) return;
    LinuxFiles files;
    const std::string folder = s.levelPath.substr(0, s.levelPath.rfind('/'));
    if (files.makeFolders(folder) && files.writeFileAtomically(s.levelPath, std::to_string(s.level) + "\n")) {
        s.savedLevel = s.level;
        return;
    }
    if (!loggedSave_) std::fprintf(stderr, "rux mixer: cannot write %s; the level holds for this run\n", s.levelPath.c_str());
    loggedSave_ = true;
}

}  // namespace rux::platform::linux_
