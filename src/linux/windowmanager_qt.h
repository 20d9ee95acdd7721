#pragma once
// The window manager on Linux. On X11 the states go to the window manager
// directly (_NET_WM_STATE_ABOVE, _SKIP_TASKBAR, the Motif functions), so the
// window's flags in Qt, whose change would re-create the native window,
// stay as they were at its first show; elsewhere through Qt's window flags.

#include "platform/windowmanager.h"

#include <string>

namespace rux::platform::linux_ {

// The Qt platform to ask for (QT_QPA_PLATFORM) before the application
// starts, from that variable, DISPLAY and WAYLAND_DISPLAY (null when unset):
// the window rules here are X11's, so X11 (XWayland in a Wayland session)
// whenever there is a display, Wayland after it or without one; an explicit
// choice stands. Empty: leave the choice to Qt.
std::string preferredPlatform(const char* chosen, const char* display, const char* waylandDisplay);

class QtWindowManager : public WindowManager {
public:
    // Changes the window's _NET_WM_STATE_ABOVE without hiding or re-creating
    // it, so it keeps its place; then shows and raises it. Mapped or not,
    // the last call holds once the window manager has it.
    void setTopmost(QWidget* window, bool topmost) override;
    // On X11: _NET_WM_STATE_SKIP_TASKBAR (and _SKIP_PAGER) on the window
    // before it is mapped; Qt keeps states it finds there when it maps.
    void skipTaskbar(QWidget* window) override;
    // Motif hints without the resize and maximise functions and handles,
    // and a full-screen or maximised state the window manager sets is
    // turned back at once.
    void keepFixedFrame(QWidget* window) override;
    // Leaves the title bar without a close button (where the window manager
    // honours the hint), the window staying where it is.
    void disableCloseMenu(QWidget* window) override;
};

}  // namespace rux::platform::linux_
