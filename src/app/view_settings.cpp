/*
 * Turns the view window's place, size and page into key=value text and back, and keeps that text
 * on disk. Reading starts from the defaults and lets each acceptable line replace one, so a
 * missing file parses as empty text. Saving formats all values afresh without looking at the old
 * file. Both directions get their path from the shared settings-file rule.
 */
#include "app/view_settings.h"

#include "app/settings_file.h"

#include <charconv>

namespace rux::app {

namespace {

constexpr std::size_t kMaxBytes = 4096;

std::optional<int> number(std::string_view v, int lo, int hi) {
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    int n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // The number must fill the whole text: "12px" stops at the "p" and is refused, not read as 12.
    if (ec != std::errc() || end != v.data() + v.size() || n < lo || n > hi) return std::nullopt;
    return n;
}

}  // namespace

ViewSettings parseViewSettings(std::string_view bytes) {
    ViewSettings s;
    constexpr int kFar = 100000;
    while (!bytes.empty()) {
        const auto end = bytes.find_first_of("\r\n");
        std::string_view line = bytes.substr(0, end);
        // With no line break left, end is npos and end + 1 would wrap to 0, so the loop would
        // never finish. CR LF leaves an empty line between, skipped for want of "=".
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        // A later bad left or top clears an earlier good one, while a bad size keeps it: width=600
        // then width=150 stays 600.
        if (key == "left") s.left = number(value, -kFar, kFar);
        else if (key == "top") s.top = number(value, -kFar, kFar);
        else if (key == "width") s.width = number(value, ViewSettings::kMinWidth, kFar).value_or(s.width);
        else if (key == "height") s.height = number(value, ViewSettings::kMinHeight, kFar).value_or(s.height);
        else if (key == "page" && (value == "lyrics" || value == "channels"))
            s.page = value == "channels" ? ViewSettings::Page::Channels : ViewSettings::Page::Lyrics;
    }
    // A place is both numbers or none.
    if (!s.left || !s.top) s.left = s.top = std::nullopt;
    return s;
}

std::string formatViewSettings(const ViewSettings& s) {
    std::string out;
    if (s.left && s.top) out += "left=" + std::to_string(*s.left) + "\ntop=" + std::to_string(*s.top) + "\n";
    out += "width=" + std::to_string(s.width) + "\nheight=" + std::to_string(s.height) + "\n";
    out += std::string("page=") + (s.page == ViewSettings::Page::Channels ? "channels" : "lyrics") + "\n";
    return out;
}

ViewSettings readViewSettings(platform::Runtime& runtime, platform::Files& files) {
    const auto bytes = files.readFile(settingsReadPath(runtime, files, kViewSettingsName), kMaxBytes);
    return parseViewSettings(bytes ? *bytes : std::string());
}

bool writeViewSettings(platform::Runtime& runtime, platform::Files& files, const ViewSettings& settings) {
    const std::string path = settingsWritePath(runtime, files, kViewSettingsName);
    if (path.empty()) return false;
    const auto slash = path.rfind('/');
    // A new folder can be checked for ownership only once made. The program's folder is exempt, as
    // settingsWritePath chose it for being writable.
    if (!files.exists(path) && slash != std::string::npos && slash > 0) {
        const std::string folder = path.substr(0, slash);
        files.makeFolders(folder);
        if (folder != runtime.programFolder() && !files.ownFolder(folder)) return false;
    }
    return files.writeFileAtomically(path, formatViewSettings(settings));
}

}  // namespace rux::app
