#pragma once
// The view window's place, size and page. They live in a file of their own,
// View.ini, beside Rux.ini and Sound.ini by the same rule (see
// settingsWritePath), as key=value lines:
//
//   left=N top=N          the window's frame, in screen pixels
//   width=N height=N      its inner size, in pixels (at least 200 by 120)
//   page=lyrics|channels  the page shown
//
// A missing, unreadable or garbled file, and a value it cannot take, give
// that value's default: no place (the window goes by the main window), the
// default size, the lyrics page. Other lines are not kept.

#include "platform/files.h"
#include "platform/runtime.h"

#include <optional>
#include <string>
#include <string_view>

namespace rux::app {

inline constexpr const char* kViewSettingsName = "View.ini";

struct ViewSettings {
    static constexpr int kMinWidth = 200, kMinHeight = 120;
    std::optional<int> left, top;  // none: not placed yet
    int width = 520, height = 360;
    enum class Page { Lyrics, Channels } page = Page::Lyrics;
    bool operator==(const ViewSettings&) const = default;
};

ViewSettings parseViewSettings(std::string_view bytes);
std::string formatViewSettings(const ViewSettings& settings);

ViewSettings readViewSettings(platform::Runtime& runtime, platform::Files& files);
// Writes the file atomically to its place; false when it could not.
bool writeViewSettings(platform::Runtime& runtime, platform::Files& files, const ViewSettings& settings);

}  // namespace rux::app
