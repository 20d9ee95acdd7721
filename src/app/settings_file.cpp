#include "app/settings_file.h"

#include "rux/numbers.h"

#include <charconv>
#include <cmath>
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

std::string settingsWritePath(platform::Runtime& runtime, platform::Files& files, const char* name) {
    const std::string program = runtime.programFolder();
    if (files.folderWritable(program)) return join(program, name);
    return join(runtime.userConfigFolder(), name);
}

std::string settingsReadPath(platform::Runtime& runtime, platform::Files& files, const char* name) {
    const std::string place = settingsWritePath(runtime, files, name);
    const std::string beside = join(runtime.programFolder(), name);
    if (place == beside || files.exists(place)) return place;
    return beside;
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
    line(l.folder.find_first_of("\r\n") == std::string::npos ? l.folder : std::string());
    for (auto mode : l.modes) line(std::to_string(mode));
    for (auto v : {l.volSource, l.hideTips, l.onTop, l.autoTray, l.traySeconds}) line(std::to_string(v));
    return out;
}

bool writeSettings(platform::Runtime& runtime, platform::Files& files, const SettingsLines& lines) {
    const std::string bytes = formatSettings(lines);
    const std::string path = settingsWritePath(runtime, files);
    if (path != join(runtime.programFolder(), kSettingsName)) {
        const auto slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0) files.makeFolders(path.substr(0, slash));
    }
    return files.writeFileAtomically(path, bytes);
}

}  // namespace rux::app
