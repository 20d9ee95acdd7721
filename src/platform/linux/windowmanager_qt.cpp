#include "platform/linux/windowmanager_qt.h"

#include <QWidget>
#include <QWindow>

namespace rux::platform::linux {

namespace {

// QWidget::setWindowFlags on a shown window re-parents it, which hides it
// and may lose its position. A window that exists already gets the flags on
// its QWindow instead, which the xcb back end passes on to the window
// manager as it is; the widget is told of them without acting on them.
void applyFlags(QWidget* window, Qt::WindowFlags flags)
{
    if (QWindow* handle = window->windowHandle()) {
        window->overrideWindowFlags(flags);
        handle->setFlags(flags);
    } else {
        window->setWindowFlags(flags);
    }
}

}  // namespace

void QtWindowManager::setTopmost(QWidget* window, bool topmost)
{
    if (!window)
        return;
    applyFlags(window, window->windowFlags().setFlag(Qt::WindowStaysOnTopHint, topmost));
    window->show();
    window->raise();
}

void QtWindowManager::disableCloseMenu(QWidget* window)
{
    if (!window)
        return;
    Qt::WindowFlags flags = window->windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    flags.setFlag(Qt::WindowCloseButtonHint, false);
    applyFlags(window, flags);
}

}  // namespace rux::platform::linux
