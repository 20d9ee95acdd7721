#include "linux/windowmanager_qt.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace rux::platform::linux_ {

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

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

}  // namespace

void QtWindowManager::skipTaskbar(QWidget* window)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!window || !x11)
        return;
    xcb_connection_t* c = x11->connection();
    // The QWindow's id: Qt may replace the X window of a widget (a change of
    // flags without a window manager), and the widget's own winId() can
    // still name the old one.
    window->winId();
    const auto id = static_cast<xcb_window_t>(window->windowHandle() ? window->windowHandle()->winId() : window->winId());
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    std::vector<xcb_atom_t> states;
    const auto cookie = xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 1024);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
        if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            states.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
    }
    for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        const xcb_atom_t a = atom(c, name);
        if (a != XCB_ATOM_NONE && std::find(states.begin(), states.end(), a) == states.end())
            states.push_back(a);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
    // A mapped window's state belongs to the window manager, which hears of
    // a change through a message to the root window.
    if (window->isVisible()) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = state;
        message.data.data32[0] = 1;  // _NET_WM_STATE_ADD
        message.data.data32[1] = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
        message.data.data32[2] = atom(c, "_NET_WM_STATE_SKIP_PAGER");
        message.data.data32[3] = 1;  // from an application
        if (screen)
            xcb_send_event(c, 0, screen->root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                           reinterpret_cast<const char*>(&message));
    }
    xcb_flush(c);
}

void QtWindowManager::disableCloseMenu(QWidget* window)
{
    if (!window)
        return;
    Qt::WindowFlags flags = window->windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    flags.setFlag(Qt::WindowCloseButtonHint, false);
    applyFlags(window, flags);
}

}  // namespace rux::platform::linux_
