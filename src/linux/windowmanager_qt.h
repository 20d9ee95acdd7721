#pragma once
// The window manager on Linux, through the window flags of Qt: on X11 the
// stays-on-top hint becomes _NET_WM_STATE_ABOVE and the close button hint
// the Motif close function, which the window manager reads.

#include "platform/windowmanager.h"

namespace rux::platform::linux_ {

class QtWindowManager : public WindowManager {
public:
    // Changes the stays-on-top hint of the live window without hiding or
    // re-creating it, so it keeps its place; then shows and raises it.
    void setTopmost(QWidget* window, bool topmost) override;
    // On X11: _NET_WM_STATE_SKIP_TASKBAR (and _SKIP_PAGER) on the window
    // before it is mapped; Qt keeps states it finds there when it maps.
    void skipTaskbar(QWidget* window) override;
    // Leaves the title bar without a close button (where the window manager
    // honours the hint), the window staying where it is.
    void disableCloseMenu(QWidget* window) override;
};

}  // namespace rux::platform::linux_
