#include "app/sound_settings.h"

#include "app/settings_file.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

namespace rux::app {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A text editor may start the file with a UTF-8 byte order mark; it is no
// part of the first key.
std::string_view withoutBom(std::string_view bytes) {
    if (bytes.substr(0, kBom.size()) == kBom) bytes.remove_prefix(kBom.size());
    return bytes;
}

// A value is the text before its first NUL, which is all of it a path or a
// name can hold.
std::string_view beforeNul(std::string_view v) { return v.substr(0, v.find('\0')); }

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
using Module = platform::SoundOptions::Module;
using GsMap = platform::SoundOptions::GsMap;
using Loop = platform::SoundOptions::Loop;
constexpr Names kModules[] = {{"auto", int(Module::Auto)}, {"gm", int(Module::Gm)}, {"gs", int(Module::Gs)},
                              {"xg", int(Module::Xg)}};
constexpr Names kMaps[] = {{"sc55", int(GsMap::Sc55)}, {"sc88", int(GsMap::Sc88)},
                           {"sc88pro", int(GsMap::Sc88Pro)}, {"newest", int(GsMap::Newest)}};
constexpr Names kLoops[] = {{"off", int(Loop::Off)}, {"twice", int(Loop::Twice)}, {"forever", int(Loop::Forever)}};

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

constexpr std::string_view kKeys[] = {"soundfont", "reverb", "reverb_level", "chorus", "chorus_level",
                                      "polyphony", "module", "gs_map", "loop", "loop_fade", "output"};

std::string valueOf(const SoundSettings& s, std::string_view key) {
    if (key == "soundfont") return std::string(beforeNul(s.soundFont));
    if (key == "reverb") return s.reverb ? "on" : "off";
    if (key == "reverb_level") return std::to_string(levelStep(s.reverbLevel, SoundSettings::kReverbFull));
    if (key == "chorus") return s.chorus ? "on" : "off";
    if (key == "chorus_level") return std::to_string(levelStep(s.chorusLevel, SoundSettings::kChorusFull));
    if (key == "polyphony") return std::to_string(s.polyphony);
    if (key == "module") return std::string(nameOf(kModules, int(s.module)));
    if (key == "loop") return std::string(nameOf(kLoops, int(s.loop)));
    if (key == "loop_fade") return std::to_string(std::lround(s.loopFadeSeconds));
    if (key == "output") return std::string(beforeNul(s.output));
    return std::string(nameOf(kMaps, int(s.gsMap)));
}

void take(SoundSettings& s, std::string_view key, std::string_view v) {
    if (key == "soundfont") {
        s.soundFont = std::string(beforeNul(v));
    } else if (key == "reverb") {
        if (auto b = onOff(v)) s.reverb = *b;
    } else if (key == "reverb_level") {
        if (auto n = number(v, 0, SoundSettings::kMaxLevel)) s.reverbLevel = levelOfStep(*n, SoundSettings::kReverbFull);
    } else if (key == "chorus") {
        if (auto b = onOff(v)) s.chorus = *b;
    } else if (key == "chorus_level") {
        if (auto n = number(v, 0, SoundSettings::kMaxLevel)) s.chorusLevel = levelOfStep(*n, SoundSettings::kChorusFull);
    } else if (key == "polyphony") {
        if (auto n = number(v, SoundSettings::kMinPolyphony, SoundSettings::kMaxPolyphony)) s.polyphony = *n;
    } else if (key == "module") {
        if (auto m = named(kModules, v)) s.module = Module(*m);
    } else if (key == "gs_map") {
        if (auto m = named(kMaps, v)) s.gsMap = GsMap(*m);
    } else if (key == "loop") {
        if (auto m = named(kLoops, v)) s.loop = Loop(*m);
    } else if (key == "loop_fade") {
        if (auto n = number(v, SoundSettings::kMinLoopFade, SoundSettings::kMaxLoopFade)) s.loopFadeSeconds = *n;
    } else if (key == "output") {
        s.output = std::string(beforeNul(v));
    }
}

}  // namespace

SoundSettings parseSoundSettings(std::string_view bytes) {
    SoundSettings s;
    for (const auto line : lines(withoutBom(bytes)))
        if (const auto kv = keyValue(line)) take(s, kv->first, kv->second);
    return s;
}

std::string formatSoundSettings(const SoundSettings& settings, std::string_view previous) {
    SoundSettings checked = settings;
    // A value the file could not hold as one line is not written.
    if (checked.soundFont.find_first_of("\r\n") != std::string::npos) checked.soundFont.clear();
    if (checked.output.find_first_of("\r\n") != std::string::npos) checked.output.clear();
    std::string out;
    if (previous.substr(0, kBom.size()) == kBom) out = kBom;  // kept as the file had it
    bool written[std::size(kKeys)] = {};
    for (const auto line : lines(withoutBom(previous))) {
        const auto kv = keyValue(line);
        std::size_t k = 0;
        while (kv && k < std::size(kKeys) && kKeys[k] != kv->first) ++k;
        if (!kv || k == std::size(kKeys)) {
            out.append(line);
        } else if (written[k]) {
            continue;  // a key given twice: one line keeps the value
        } else {
            written[k] = true;
            out.append(kKeys[k]).append("=").append(valueOf(checked, kKeys[k]));
        }
        out += '\n';
    }
    for (std::size_t k = 0; k < std::size(kKeys); ++k)
        if (!written[k] && !(kKeys[k] == "output" && checked.output.empty())) out.append(kKeys[k]).append("=").append(valueOf(checked, kKeys[k])).append("\n");
    return out;
}

int levelStep(double level, double full) {
    return static_cast<int>(std::lround(std::clamp(level / full, 0.0, 1.0) * SoundSettings::kMaxLevel));
}

// The product first: a step over kMaxLevel is then the nearest double to
// the level it names (90 is 0.9 exactly as a literal 0.9 is).
double levelOfStep(int step, double full) { return step * full / SoundSettings::kMaxLevel; }

namespace {

// The file's first kSoundSettingsMaxBytes bytes, and whether it holds more.
// A file cut there ends with the last whole line before the cut: the rest
// of a line is no value.
struct Head {
    std::string bytes;
    bool whole = true;
};
std::optional<Head> readHead(platform::Files& files, const std::string& path) {
    auto bytes = files.readFile(path, kSoundSettingsMaxBytes + 1);
    if (!bytes) return std::nullopt;
    Head head{std::move(*bytes)};
    if (head.bytes.size() > kSoundSettingsMaxBytes) {
        head.whole = false;
        const auto end = head.bytes.find_last_of("\r\n", kSoundSettingsMaxBytes - 1);
        head.bytes.resize(end == std::string::npos ? 0 : end + 1);
    }
    return head;
}

// Said once a run, not at every save.
void sayUnkept(const std::string& why) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) std::fprintf(stderr, "rux: %s: the sound settings hold for this run only\n", why.c_str());
}

}  // namespace

SoundSettings readSoundSettings(platform::Runtime& runtime, platform::Files& files) {
    const auto head = readHead(files, settingsReadPath(runtime, files, kSoundSettingsName));
    return parseSoundSettings(head ? head->bytes : std::string());
}

bool writeSoundSettings(platform::Runtime& runtime, platform::Files& files, const SoundSettings& settings) {
    const std::string readPath = settingsReadPath(runtime, files, kSoundSettingsName);
    const std::string path = settingsWritePath(runtime, files, kSoundSettingsName);
    if (path.empty()) {
        sayUnkept(settingsUnkeptReason(runtime, files));
        return false;
    }
    const auto previous = readHead(files, readPath);
    if (previous && !previous->whole) {
        // Saving would drop what lies past the part that was read.
        std::fprintf(stderr, "rux: %s is larger than %zu bytes: not saved over\n", readPath.c_str(),
                     kSoundSettingsMaxBytes);
        return false;
    }
    const std::string bytes = formatSoundSettings(settings, previous ? previous->bytes : std::string());
    if (path != readPath || !files.exists(path)) {
        const auto slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            const std::string folder = path.substr(0, slash);
            files.makeFolders(folder);
            // Made just now or found: written only when it is the user's own,
            // as Rux.ini is.
            if (folder != runtime.programFolder() && !files.ownFolder(folder)) return false;
        }
    }
    return files.writeFileAtomically(path, bytes);
}

}  // namespace rux::app
