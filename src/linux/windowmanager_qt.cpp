#include "linux/windowmanager_qt.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace rux::platform::linux_ {

namespace {

// QWidget::setWindowFlags on a shown window re-parents it, which hides it
// and may lose its position. A window that exists already gets the flags on
// its QWindow instead, which the back end passes on to the window manager
// as it is; the widget is told of them without acting on them. Used where
// the window system is not X11, and for flags set before the first show.
void applyFlags(QWidget* window, Qt::WindowFlags flags)
{
    if (QWindow* handle = window->windowHandle()) {
        window->overrideWindowFlags(flags);
        handle->setFlags(flags);
    } else {
        window->setWindowFlags(flags);
    }
}

xcb_connection_t* x11Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The atoms this file uses, asked for together the first time one is
// wanted (one round trip to the server, not one each) and kept for the
// connection; another name is asked for alone.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    static xcb_connection_t* known = nullptr;
    static std::map<std::string, xcb_atom_t> atoms;
    if (known != c) {
        known = c;
        atoms.clear();
        const char* const names[] = {"_NET_WM_STATE", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                                     "_NET_WM_STATE_SKIP_PAGER", "_MOTIF_WM_HINTS", "_NET_WM_STATE_FULLSCREEN",
                                     "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"};
        xcb_intern_atom_cookie_t cookies[std::size(names)];
        for (std::size_t i = 0; i < std::size(names); ++i)
            cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
        for (std::size_t i = 0; i < std::size(names); ++i) {
            if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookies[i], nullptr)) {
                if (reply->atom != XCB_ATOM_NONE) atoms[names[i]] = reply->atom;
                std::free(reply);
            }
        }
    }
    if (const auto at = atoms.find(name); at != atoms.end())
        return at->second;
    const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    if (a != XCB_ATOM_NONE) atoms[name] = a;
    return a;
}

std::vector<std::uint32_t> readProperty(xcb_connection_t* c, xcb_window_t id, xcb_atom_t property, xcb_atom_t type)
{
    std::vector<std::uint32_t> values;
    const auto cookie = xcb_get_property(c, 0, id, property, type, 0, 1024);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
        if (reply->format == 32 && reply->type == type) {
            const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
    }
    return values;
}

// Adds the states to, or removes them from, the window's own _NET_WM_STATE
// list: what the window manager reads when it maps the window.
void editStateList(xcb_connection_t* c, xcb_window_t id, bool add, std::initializer_list<const char*> names)
{
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    std::vector<std::uint32_t> states = readProperty(c, id, state, XCB_ATOM_ATOM);
    for (const char* name : names) {
        const xcb_atom_t a = atom(c, name);
        if (a == XCB_ATOM_NONE) continue;
        const auto at = std::find(states.begin(), states.end(), a);
        if (add && at == states.end()) states.push_back(a);
        if (!add && at != states.end()) states.erase(at);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
}

// Asks the window manager to add or remove a state of a window it manages
// (the _NET_WM_STATE client message); one it does not manage yet ignores it.
void requestState(xcb_connection_t* c, xcb_window_t id, bool add, const char* name)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = atom(c, "_NET_WM_STATE");
    event.data.data32[0] = add ? 1 : 0;
    event.data.data32[1] = atom(c, name);
    event.data.data32[3] = 1;  // a normal application
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

bool mapped(xcb_connection_t* c, xcb_get_window_attributes_cookie_t asked)
{
    bool result = false;
    if (auto* reply = xcb_get_window_attributes_reply(c, asked, nullptr)) {
        result = reply->map_state != XCB_MAP_STATE_UNMAPPED;
        std::free(reply);
    }
    return result;
}

bool mapped(xcb_connection_t* c, xcb_window_t id)
{
    return mapped(c, xcb_get_window_attributes(c, id));
}

// Turns the window manager's full screen and maximised states back, which
// a fixed window cannot take (IceWM offers full screen to every window),
// and takes the fixed size back after a resize that another program asked
// for: IceWM and Fluxbox grant a configure request whatever the size hints
// say.
class StaysNormal : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::WindowStateChange) {
            if (window->windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized))
                window->setWindowState(window->windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized));
        } else if (event->type() == QEvent::Resize && event->spontaneous() && !fixedSizeKept(window)) {
            // After the resize event is done with: the widget's own
            // handling of the new size comes first.
            QMetaObject::invokeMethod(window, [window] { takeSizeBack(window); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    static bool fixedSizeKept(const QWidget* window)
    {
        return window->minimumSize() != window->maximumSize() || window->size() == window->minimumSize();
    }
    // Asks for the size alone: QWidget::resize sends the position Qt holds
    // as well, which after the manager's resize can be the client's place in
    // its frame, and the window would end in the screen's corner.
    static void takeSizeBack(QWidget* window)
    {
        if (fixedSizeKept(window))
            return;
        QWindow* handle = window->windowHandle();
        xcb_connection_t* c = x11Connection();
        if (!c || !handle) {
            window->resize(window->minimumSize());
            return;
        }
        // In full screen or maximised the manager gives the old frame back
        // itself once the state is turned back; a size asked for before
        // that would become the frame it restores, at the screen's corner.
        const auto id = static_cast<xcb_window_t>(handle->winId());
        for (const std::uint32_t state : readProperty(c, id, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM)) {
            for (const char* name : {"_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"})
                if (state == atom(c, name))
                    return;
        }
        const qreal ratio = handle->devicePixelRatio();
        const std::uint32_t size[] = {static_cast<std::uint32_t>(qRound(window->minimumWidth() * ratio)),
                                      static_cast<std::uint32_t>(qRound(window->minimumHeight() * ratio))};
        xcb_configure_window(c, id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_flush(c);
    }
};

}  // namespace

std::string preferredPlatform(const char* chosen, const char* display, const char* waylandDisplay)
{
    auto set = [](const char* value) { return value && *value; };
    if (set(chosen))
        return {};
    if (set(display))
        return set(waylandDisplay) ? "xcb;wayland" : "xcb";
    return set(waylandDisplay) ? "wayland" : std::string();
}

void QtWindowManager::setTopmost(QWidget* window, bool topmost)
{
    if (!window)
        return;
    xcb_connection_t* c = x11Connection();
    if (!c) {
        applyFlags(window, window->windowFlags().setFlag(Qt::WindowStaysOnTopHint, topmost));
        window->show();
        window->raise();
        return;
    }
    // Qt re-creates a native window whose flags change between its hiding
    // and its next showing: the state is the window manager's alone, the
    // flags stay as they are. The state list tells a window manager that is
    // about to map the window; the request tells one that manages it.
    const auto id = static_cast<xcb_window_t>(window->winId());
    if (!mapped(c, id))
        editStateList(c, id, topmost, {"_NET_WM_STATE_ABOVE"});
    requestState(c, id, topmost, "_NET_WM_STATE_ABOVE");
    xcb_flush(c);
    window->show();
    window->raise();
}

void QtWindowManager::skipTaskbar(QWidget* window)
{
    xcb_connection_t* c = x11Connection();
    if (!window || !c)
        return;
    // The QWindow's id: Qt may replace the X window of a widget (a change of
    // flags without a window manager), and the widget's own winId() can
    // still name the old one.
    window->winId();
    const auto id = static_cast<xcb_window_t>(window->windowHandle() ? window->windowHandle()->winId() : window->winId());
    // Asked for before the state list is read, answered with it.
    const auto attributes = xcb_get_window_attributes(c, id);
    editStateList(c, id, true, {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
    // A mapped window's state belongs to the window manager, which hears of
    // a change through a message to the root window.
    if (mapped(c, attributes)) {
        requestState(c, id, true, "_NET_WM_STATE_SKIP_TASKBAR");
        requestState(c, id, true, "_NET_WM_STATE_SKIP_PAGER");
    }
    xcb_flush(c);
}

void QtWindowManager::keepFixedFrame(QWidget* window)
{
    if (!window)
        return;
    if (!window->property("rux.staysNormal").toBool()) {
        window->installEventFilter(new StaysNormal(window));
        window->setProperty("rux.staysNormal", true);
    }
    xcb_connection_t* c = x11Connection();
    if (!c)
        return;
    // The Motif hints Qt wrote from the window flags, less resizing and
    // maximising: flags, functions, decorations, input mode, status.
    constexpr std::uint32_t kFunctions = 1, kDecorations = 2;
    constexpr std::uint32_t kFuncResize = 2, kFuncMaximize = 16, kDecorResizeHandle = 4, kDecorMaximize = 32;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t motif = atom(c, "_MOTIF_WM_HINTS");
    std::vector<std::uint32_t> hints = readProperty(c, id, motif, motif);
    constexpr std::uint32_t kAll = 1;  // in a field: all but those named
    if (hints.size() < 5) hints = {0, 0, 0, 0, 0};
    // A field that is not given means all of them.
    if (!(hints[0] & kFunctions)) hints[1] = kAll;
    if (!(hints[0] & kDecorations)) hints[2] = kAll;
    hints[0] |= kFunctions | kDecorations;
    auto without = [kAll](std::uint32_t& field, std::uint32_t bits) {
        if (field & kAll) field |= bits;
        else field &= ~bits;
    };
    without(hints[1], kFuncResize | kFuncMaximize);
    without(hints[2], kDecorResizeHandle | kDecorMaximize);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, motif, motif, 32, static_cast<std::uint32_t>(hints.size()),
                        hints.data());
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
