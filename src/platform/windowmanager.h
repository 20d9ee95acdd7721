#pragma once
// The window manager: stays-on-top state, task-bar entry, fixed frames and a
// dialog's close box.

class QWidget;

namespace rux::platform {

class WindowManager {
public:
    virtual ~WindowManager() = default;

    // Puts the window above all others and keeps it there (topmost), or
    // back among ordinary windows, and shows it.
    virtual void setTopmost(QWidget* window, bool topmost) = 0;
    // Keeps the window's button off the task bar. Called each time just
    // before the window is shown: a window manager forgets it on hiding.
    virtual void skipTaskbar(QWidget* window) = 0;
    // Keeps a fixed-size window from being resized, maximised or made full
    // screen by the window manager. Called each time just before it shows.
    virtual void keepFixedFrame(QWidget* window) = 0;
    // Takes away the window's working close box. The window itself must
    // still ignore a close request (see ui/closeguard.h).
    virtual void disableCloseMenu(QWidget* window) = 0;
};

}  // namespace rux::platform
