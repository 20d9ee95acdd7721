#include "app/settings_file.h"

#include "rux/numbers.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>

namespace rux::app {

namespace {
std::string join(const std::string& folder, const char* name) {
    return folder == "/" ? "/" + std::string(name) : folder + "/" + name;
}
}  // namespace

std::vector<std::string> splitSettingsLines(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size() && lines.size() < static_cast<std::size_t>(kSettingsLines)) {
        std::size_t end = start;
        while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
        lines.emplace_back(bytes.substr(start, end - start));
        if (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') ++end;
        start = end + 1;
    }
    return lines;
}

namespace {
// The configuration folder, or empty with `why` set when it is no place
// of the user's own. A folder that does not exist yet is made at the
// first save and looked at then.
std::string ownConfigFolder(platform::Runtime& runtime, platform::Files& files, std::string* why) {
    const std::string folder = runtime.userConfigFolder();
    if (folder.empty()) {
        if (why) *why = "no home folder";
        return {};
    }
    if (files.exists(folder) && !files.ownFolder(folder)) {
        if (why) *why = folder + " is not the user's own folder";
        return {};
    }
    return folder;
}
}  // namespace

std::string settingsWritePath(platform::Runtime& runtime, platform::Files& files, const char* name) {
    const std::string program = runtime.programFolder();
    if (files.folderWritable(program)) return join(program, name);
    const std::string folder = ownConfigFolder(runtime, files, nullptr);
    return folder.empty() ? std::string() : join(folder, name);
}

std::string settingsReadPath(platform::Runtime& runtime, platform::Files& files, const char* name) {
    const std::string place = settingsWritePath(runtime, files, name);
    const std::string beside = join(runtime.programFolder(), name);
    if (place == beside || (!place.empty() && files.exists(place))) return place;
    return beside;
}

std::string settingsUnkeptReason(platform::Runtime& runtime, platform::Files& files) {
    if (files.folderWritable(runtime.programFolder())) return {};
    std::string why;
    ownConfigFolder(runtime, files, &why);
    return why;
}

std::string firstStartFolder(platform::Runtime& runtime, platform::Files& files) {
    // The install rules put the samples at this place relative to the
    // program's folder.
    const std::filesystem::path samples =
        (std::filesystem::path(runtime.programFolder()) / RUX_SAMPLES_FROM_PROGRAM).lexically_normal();
    std::string folder = samples.string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const auto listing = files.listFolder(folder);
    return listing ? folder : std::string();
}

std::string formatSingle(float value) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string text(buf, r.ptr);
    if (text == "-0") text = "0";
    return text;
}

std::optional<float> singleValue(std::string_view line) {
    const double v = numericValue(line);
    if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max()) return std::nullopt;
    return static_cast<float>(v);
}

std::string formatSettings(const SettingsLines& l) {
    std::string out;
    auto line = [&](const std::string& text) {
        out += text;
        out += "\r\n";
    };
    line(formatSingle(l.left));
    line(formatSingle(l.top));
    // A folder whose name holds a line break cannot be written as one line
    // without shifting every line after it: it is left out.
    const std::string folder = l.folder.substr(0, l.folder.find('\0'));
    line(folder.find_first_of("\r\n") == std::string::npos ? folder : std::string());
    for (auto mode : l.modes) line(std::to_string(mode));
    for (auto v : {l.volSource, l.hideTips, l.onTop, l.autoTray, l.traySeconds}) line(std::to_string(v));
    return out;
}

bool writeSettings(platform::Runtime& runtime, platform::Files& files, const SettingsLines& lines) {
    const std::string bytes = formatSettings(lines);
    const std::string path = settingsWritePath(runtime, files);
    if (path.empty()) return false;
    if (path != join(runtime.programFolder(), kSettingsName)) {
        const auto slash = path.rfind('/');
        const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
        files.makeFolders(folder);
        // Made just now or found: written only when it is the user's own.
        if (!files.ownFolder(folder)) return false;
    }
    return files.writeFileAtomically(path, bytes);
}

}  // namespace rux::app
