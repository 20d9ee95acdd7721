/*
 * Sits on top of another mixer and supplies a synthesizer volume control when that mixer offers
 * none. Opening a session decides which of the two answers for the synthesizer; requests for other
 * controls pass through to the mixer beneath. An own level goes out as a gain from 0 to 1 through
 * the sink, and is kept as a decimal number in a file in the state folder. Where a gain source is
 * given, a level changed elsewhere is picked up from it on reading and closing. Handles come from
 * open and stay good until close.
 */
#include "volume/synth_level.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

namespace rux::volume {

namespace {

// The whole file as one decimal number 0..kSynthLevelMax, with an optional
// line end; anything else is no level.
std::optional<std::int32_t> parseLevel(const std::string& text) {
    // The number must fill the whole text: "12\r\n" reads as 12, while "12x", " 12" and an empty
    // file are refused, as is a number too large for the type.
    std::string_view t(text);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
    std::int32_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || v < 0 || v > kSynthLevelMax)
        return std::nullopt;
    return v;
}

// More than any level file holds: a longer one is no level.
constexpr std::size_t kLevelFileBytes = 64;

}  // namespace

SynthLevelMixer::SynthLevelMixer(platform::Mixer& beneath, std::function<void(float)> gainSink, platform::Files& files,
                                 std::string stateFolder, std::function<float()> gainSource)
    : beneath_(beneath), gainSink_(std::move(gainSink)), gainSource_(std::move(gainSource)), files_(files),
      folder_(std::move(stateFolder)) {}

// Each close takes its session out of the set, so the loop starts from the beginning again instead
// of keeping an iterator that close would invalidate.
SynthLevelMixer::~SynthLevelMixer() {
    while (!sessions_.empty()) close(reinterpret_cast<std::uintptr_t>(*sessions_.begin()));
}

// A handle is the session's address. It is looked up in the set before anything dereferences it,
// so zero or an unknown handle gives null.
SynthLevelMixer::Session* SynthLevelMixer::session(std::uintptr_t mixer) const {
    auto* s = reinterpret_cast<Session*>(mixer);
    return sessions_.count(s) ? s : nullptr;
}

std::string SynthLevelMixer::levelPath() const {
    // A state folder of "/" is dropped here, otherwise the path would start with two slashes.
    return (folder_ == "/" ? std::string() : folder_) + "/" + kSynthLevelFile;
}

void SynthLevelMixer::note(const std::string& why) {
    // Only the first reason is printed for each mixer object; later failures stay silent.
    if (noted_) return;
    noted_ = true;
    std::fprintf(stderr, "rux mixer: %s; the synthesizer's level holds for this run only\n", why.c_str());
}

bool SynthLevelMixer::usableFolder(bool create) {
    if (folder_.empty()) {
        note("no home folder to keep it in");
        return false;
    }
    if (!files_.exists(folder_)) {
        if (!create) return false;  // nothing kept yet: full level
        if (!files_.makeFolders(folder_)) {
            note("cannot make " + folder_);
            return false;
        }
    }
    // Checked for a folder just made as well as for one found, before a level is read or written
    // there.
    if (!files_.ownFolder(folder_)) {
        note(folder_ + " is not the user's own folder");
        return false;
    }
    return true;
}

std::uintptr_t SynthLevelMixer::open() {
    auto s = std::make_unique<Session>();
    s->beneath = beneath_.open();
    platform::MixerControl probe;
    const bool hasSynth =
        s->beneath != 0 && beneath_.findVolumeControl(s->beneath, platform::MixerSource::Synthesizer, probe);
    // Without a sink there is nothing to apply a level to, so no own control is offered.
    if (!hasSynth && gainSink_) {
        s->ownLevel = true;
        if (usableFolder(false)) {
            if (const auto text = files_.readFile(levelPath(), kLevelFileBytes)) {
                // Both fields take the value read, so closing an unchanged session writes nothing.
                if (const auto v = parseLevel(*text)) s->level = s->savedLevel = *v;
                else std::fprintf(stderr, "rux mixer: %s holds no level, using full level\n", levelPath().c_str());
            }
        }
        // The level the user set last time is the synthesizer's from the
        // start, as a hardware mixer keeps its own.
        gainSink_(static_cast<float>(s->level) / kSynthLevelMax);
    }
    if (s->beneath == 0 && !s->ownLevel) return 0;
    Session* raw = s.release();
    // The set holds plain pointers; from here on close is what deletes the session.
    sessions_.insert(raw);
    return reinterpret_cast<std::uintptr_t>(raw);
}

bool SynthLevelMixer::findVolumeControl(std::uintptr_t mixer, platform::MixerSource source,
                                        platform::MixerControl& control) {
    Session* s = session(mixer);
    if (!s) return false;
    if (source == platform::MixerSource::Synthesizer && s->ownLevel) {
        control = {kSynthLevelName, kSynthLevelId, 0, kSynthLevelMax};
        return true;
    }
    return s->beneath != 0 && beneath_.findVolumeControl(s->beneath, source, control);
}

bool SynthLevelMixer::setValue(std::uintptr_t mixer, const platform::MixerControl& control, std::uint32_t value) {
    Session* s = session(mixer);
    if (!s) return false;
    if (control.id == kSynthLevelId && s->ownLevel) {
        s->level = std::clamp(static_cast<std::int32_t>(value), 0, kSynthLevelMax);
        gainSink_(static_cast<float>(s->level) / kSynthLevelMax);
        save(*s);
        return true;
    }
    return s->beneath != 0 && beneath_.setValue(s->beneath, control, value);
}

bool SynthLevelMixer::getValue(std::uintptr_t mixer, const platform::MixerControl& control, std::uint32_t& value) {
    Session* s = session(mixer);
    if (!s) return false;
    if (control.id == kSynthLevelId && s->ownLevel) {
        // Reading can therefore also write the level file, when the gain has changed elsewhere.
        readBack(*s);
        value = static_cast<std::uint32_t>(s->level);
        return true;
    }
    return s->beneath != 0 && beneath_.getValue(s->beneath, control, value);
}

void SynthLevelMixer::close(std::uintptr_t mixer) {
    Session* s = session(mixer);
    if (!s) return;
    if (s->ownLevel) readBack(*s);
    // A level that could not be written before gets one more try.
    if (s->ownLevel && s->level != s->savedLevel) save(*s);
    if (s->beneath != 0) beneath_.close(s->beneath);
    sessions_.erase(s);
    delete s;
}

void SynthLevelMixer::readBack(Session& s) {
    if (!gainSource_) return;
    const float gain = gainSource_();
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(gain >= 0.0f && gain <= 1.0f)) return;
    // The level's own gain reads back as the same level.
    const auto level = static_cast<std::int32_t>(std::lround(gain * kSynthLevelMax));
    if (level == s.level) return;
    s.level = level;
    save(s);
}

void SynthLevelMixer::save(Session& s) {
    if (s.level == s.savedLevel || !usableFolder(true)) return;
    if (files_.writeFileAtomically(levelPath(), std::to_string(s.level) + "\n")) {
        // Moves only after a successful write; until then the two levels differ, which is what
        // makes close try again.
        s.savedLevel = s.level;
        return;
    }
    note("cannot write " + levelPath());
}

}  // namespace rux::volume
