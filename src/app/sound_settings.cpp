/*
 * Turns the text of Sound.ini into a SoundSettings and back, and the settings into the options the
 * synthesizer is given. Reading starts from the defaults and lets each line with a known key and
 * an acceptable value overwrite one field. Saving first reads the existing text, then rebuilds it
 * line by line around the new values. Both directions split lines and keys with the same helpers,
 * so they agree on what counts as a setting. A new setting has to be added to kKeys, valueOf and
 * take alike, or it is read without being saved or the reverse.
 */
#include "app/sound_settings.h"

#include "app/settings_file.h"

#include <charconv>
#include <optional>

namespace rux::app {

namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The lines of the file, split at CR LF, CR or LF; the last one may lack its end.
std::vector<std::string_view> lines(std::string_view bytes) {
    // The views point into the caller's bytes, which must outlive the result.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // Stopping at the size means a final line end adds no empty line, and empty input gives no
    // lines.
    while (start < bytes.size()) {
        std::size_t end = start;
        while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
        out.push_back(bytes.substr(start, end - start));
        // CR LF is stepped over as one end: in "a=1\r\nb=2" the first line ends at 3, end moves to
        // 4 and the next line starts at 5. Otherwise an empty line would appear between the two.
        if (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') ++end;
        start = end + 1;
    }
    return out;
}

// A key=value line: the key, or nothing for comments and other lines.
std::optional<std::pair<std::string_view, std::string_view>> keyValue(std::string_view line) {
    const std::string_view t = trim(line);
    if (t.empty() || t.front() == '#' || t.front() == ';') return std::nullopt;
    const auto eq = t.find('=');
    // The first "=" splits the line, so a path may contain more of them; a line with nothing
    // before it is no setting.
    if (eq == std::string_view::npos || eq == 0) return std::nullopt;
    return std::pair{trim(t.substr(0, eq)), trim(t.substr(eq + 1))};
}

std::optional<int> number(std::string_view v, int lo, int hi) {
    int n = 0;
    const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), n);
    // from_chars stops at the first character that is no digit, so the end is compared too: "90%"
    // is refused rather than read as 90. Empty text and a number too large for int come back as
    // errors.
    if (error != std::errc() || end != v.data() + v.size() || n < lo || n > hi) return std::nullopt;
    return n;
}

std::optional<bool> onOff(std::string_view v) {
    if (v == "on" || v == "1") return true;
    if (v == "off" || v == "0") return false;
    return std::nullopt;
}

struct Names {
    std::string_view name;
    int value;
};
constexpr Names kModules[] = {{"auto", int(ModuleChoice::Auto)}, {"gm", int(ModuleChoice::Gm)},
                              {"gs", int(ModuleChoice::Gs)}, {"xg", int(ModuleChoice::Xg)}};
constexpr Names kMaps[] = {{"sc55", int(GsMap::Sc55)}, {"sc88", int(GsMap::Sc88)},
                           {"sc88pro", int(GsMap::Sc88Pro)}, {"newest", int(GsMap::Newest)}};
constexpr Names kLoops[] = {{"off", int(LoopChoice::Off)}, {"twice", int(LoopChoice::Twice)},
                            {"forever", int(LoopChoice::Forever)}};

template <std::size_t N>
std::optional<int> named(const Names (&table)[N], std::string_view v) {
    for (const auto& n : table)
        if (n.name == v) return n.value;
    return std::nullopt;
}
template <std::size_t N>
std::string_view nameOf(const Names (&table)[N], int value) {
    for (const auto& n : table)
        if (n.value == value) return n.name;
    // A value outside the table is written as the first name, so the line stays one that named()
    // can read back.
    return table[0].name;
}

// The order here is the order in which missing keys are added to the file, and the index is shared
// with written[] in formatSoundSettings.
constexpr std::string_view kKeys[] = {"soundfont", "reverb", "reverb_level", "chorus", "chorus_level",
                                      "polyphony", "module", "gs_map", "loop", "loop_fade"};

std::string valueOf(const SoundSettings& s, std::string_view key) {
    if (key == "soundfont") return s.soundFont;
    if (key == "reverb") return s.reverb ? "on" : "off";
    if (key == "reverb_level") return std::to_string(s.reverbLevel);
    if (key == "chorus") return s.chorus ? "on" : "off";
    if (key == "chorus_level") return std::to_string(s.chorusLevel);
    if (key == "polyphony") return std::to_string(s.polyphony);
    if (key == "module") return std::string(nameOf(kModules, int(s.module)));
    if (key == "loop") return std::string(nameOf(kLoops, int(s.loop)));
    if (key == "loop_fade") return std::to_string(s.loopFadeSeconds);
    // What is left is gs_map; a key added to kKeys without its own branch above would be written
    // with the map's name.
    return std::string(nameOf(kMaps, int(s.gsMap)));
}

// A refused value leaves the field as it was, which is the default or what an earlier line set:
// "polyphony=128" followed by "polyphony=5000" keeps 128. Names match in lower case only.
void take(SoundSettings& s, std::string_view key, std::string_view v) {
    if (key == "soundfont") {
        s.soundFont = std::string(v);
    } else if (key == "reverb") {
        if (auto b = onOff(v)) s.reverb = *b;
    } else if (key == "reverb_level") {
        if (auto n = number(v, 0, SoundSettings::kMaxLevel)) s.reverbLevel = *n;
    } else if (key == "chorus") {
        if (auto b = onOff(v)) s.chorus = *b;
    } else if (key == "chorus_level") {
        if (auto n = number(v, 0, SoundSettings::kMaxLevel)) s.chorusLevel = *n;
    } else if (key == "polyphony") {
        if (auto n = number(v, SoundSettings::kMinPolyphony, SoundSettings::kMaxPolyphony)) s.polyphony = *n;
    } else if (key == "module") {
        if (auto m = named(kModules, v)) s.module = ModuleChoice(*m);
    } else if (key == "gs_map") {
        if (auto m = named(kMaps, v)) s.gsMap = GsMap(*m);
    } else if (key == "loop") {
        if (auto m = named(kLoops, v)) s.loop = LoopChoice(*m);
    } else if (key == "loop_fade") {
        if (auto n = number(v, SoundSettings::kMinLoopFade, SoundSettings::kMaxLoopFade)) s.loopFadeSeconds = *n;
    }
}

}  // namespace

SoundSettings parseSoundSettings(std::string_view bytes) {
    SoundSettings s;
    for (const auto line : lines(bytes))
        if (const auto kv = keyValue(line)) take(s, kv->first, kv->second);
    return s;
}

std::string formatSoundSettings(const SoundSettings& settings, std::string_view previous) {
    SoundSettings checked = settings;
    // A value the file could not hold as one line is not written.
    if (checked.soundFont.find_first_of("\r\n") != std::string::npos) checked.soundFont.clear();
    std::string out;
    bool written[std::size(kKeys)] = {};
    for (const auto line : lines(previous)) {
        const auto kv = keyValue(line);
        std::size_t k = 0;
        while (kv && k < std::size(kKeys) && kKeys[k] != kv->first) ++k;
        // The missing pair is tested first, because k is still 0 for such a line and would
        // otherwise pass for the first key.
        if (!kv || k == std::size(kKeys)) {
            out.append(line);
        } else if (written[k]) {
            continue;  // a key given twice: one line keeps the value
        } else {
            written[k] = true;
            out.append(kKeys[k]).append("=").append(valueOf(checked, kKeys[k]));
        }
        // Each kept line ends in LF here, whatever ended it before, and a last line without an end
        // gains one.
        out += '\n';
    }
    // With no previous text this loop writes the whole file, one line for each key.
    for (std::size_t k = 0; k < std::size(kKeys); ++k)
        if (!written[k]) out.append(kKeys[k]).append("=").append(valueOf(checked, kKeys[k])).append("\n");
    return out;
}

platform::SoundOptions soundOptions(const SoundSettings& s) {
    platform::SoundOptions o;
    o.reverb = s.reverb;
    // Dividing by a floating-point number keeps the fraction: the default 90 gives 0.9, where
    // whole-number division would give 0. The chorus level has a different scale, so its default
    // 20 gives 2.0.
    o.reverbLevel = s.reverbLevel / 100.0;
    o.chorus = s.chorus;
    o.chorusLevel = s.chorusLevel / 10.0;
    o.polyphony = s.polyphony;
    switch (s.module) {
    case ModuleChoice::Auto: o.module = platform::SoundOptions::Module::Auto; break;
    case ModuleChoice::Gm: o.module = platform::SoundOptions::Module::Gm; break;
    case ModuleChoice::Gs: o.module = platform::SoundOptions::Module::Gs; break;
    case ModuleChoice::Xg: o.module = platform::SoundOptions::Module::Xg; break;
    }
    // The map passes as its number, so the values of GsMap matter here, unlike those of the two
    // enums translated by name.
    o.gsMap = static_cast<int>(s.gsMap);
    switch (s.loop) {
    case LoopChoice::Off: o.loop = platform::SoundOptions::Loop::Off; break;
    case LoopChoice::Twice: o.loop = platform::SoundOptions::Loop::Twice; break;
    case LoopChoice::Forever: o.loop = platform::SoundOptions::Loop::Forever; break;
    }
    o.loopFadeSeconds = s.loopFadeSeconds;
    return o;
}

SoundSettings readSoundSettings(platform::Runtime& runtime, platform::Files& files) {
    const auto bytes = files.readFile(settingsReadPath(runtime, files, kSoundSettingsName), kSoundSettingsMaxBytes);
    return parseSoundSettings(bytes ? *bytes : std::string());
}

bool writeSoundSettings(platform::Runtime& runtime, platform::Files& files, const SoundSettings& settings) {
    // The old text comes from the read path, which may differ from the write path. The first save
    // into the user's folder thus carries over the comments and unknown keys of the file beside
    // the program.
    const std::string readPath = settingsReadPath(runtime, files, kSoundSettingsName);
    const std::string path = settingsWritePath(runtime, files, kSoundSettingsName);
    const auto previous = files.readFile(readPath, kSoundSettingsMaxBytes);
    const std::string bytes = formatSoundSettings(settings, previous ? *previous : std::string());
    // Folders are created only when the target may not exist yet. A path without a slash, or
    // directly under the root, has no folder to make.
    if (path != readPath || !files.exists(path)) {
        const auto slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0) files.makeFolders(path.substr(0, slash));
    }
    return files.writeFileAtomically(path, bytes);
}

}  // namespace rux::app
