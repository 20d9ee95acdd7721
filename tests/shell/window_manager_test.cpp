// The Qt window manager changes hints on the live window: the window stays
// shown, keeps its place and its native window.

#include "linux/windowmanager_qt.h"
#include "shell/qt_app.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QWidget>
#include <QWindow>

using rux::platform::linux_::QtWindowManager;

// Three of these tests put a real widget on screen, or leave it hidden, call the manager, and then
// compare two views of the result: the widget's own flags and those of its QWindow. Both must
// agree, since a flag set on one alone would leave Qt and the native window out of step. The last
// test needs no window and runs preferredPlatform over a table of environment values.
TEST(QtWindowManager, TopmostTogglesStaysOnTopOnTheLiveWindow)
{
    qtApp();
    QWidget window;
    window.setGeometry(123, 77, 200, 100);
    window.show();
    // The handle exists only once the native window has been created, so it is read after show().
    // Keeping the pointer lets later checks tell a window changed in place from one destroyed and
    // made again.
    QWindow* handle = window.windowHandle();
    ASSERT_NE(handle, nullptr);
    const QPoint place = window.pos();

    QtWindowManager manager;
    // The second true in a row checks that asking for the state already held leaves the window
    // alone.
    for (bool topmost : {true, false, true, true, false}) {
        SCOPED_TRACE(topmost);
        manager.setTopmost(&window, topmost);
        EXPECT_EQ(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint), topmost);
        EXPECT_EQ(handle->flags().testFlag(Qt::WindowStaysOnTopHint), topmost);
        EXPECT_EQ(window.windowHandle(), handle);
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(handle->isVisible());
        EXPECT_EQ(window.pos(), place);
    }
}

TEST(QtWindowManager, TopmostShowsAHiddenWindow)
{
    qtApp();
    // With false the widget has no native window when setTopmost runs; with true it has one that
    // is hidden. Both must end up visible with the hint set.
    for (bool created : {false, true}) {
        SCOPED_TRACE(created);
        QWidget window;
        if (created) {
            window.show();
            window.hide();
        }
        QtWindowManager().setTopmost(&window, true);
        EXPECT_TRUE(window.isVisible());
        ASSERT_NE(window.windowHandle(), nullptr);
        EXPECT_TRUE(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    }
}

TEST(QtWindowManager, DisableCloseMenuRemovesTheCloseButtonHint)
{
    qtApp();
    QDialog dialog;
    dialog.setGeometry(40, 50, 300, 200);
    dialog.show();
    QWindow* handle = dialog.windowHandle();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    const QPoint place = dialog.pos();

    QtWindowManager().disableCloseMenu(&dialog);
    for (Qt::WindowFlags flags : {dialog.windowFlags(), handle->flags()}) {
        EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
        // The whole type field is compared because Qt::Dialog shares a bit with Qt::Window, so one
        // shared bit would not prove the type survived.
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    }
    EXPECT_EQ(dialog.windowHandle(), handle);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.pos(), place);
}

TEST(QtWindowManager, PrefersX11WheneverThereIsADisplay)
{
    const struct {
        const char* name;
        const char* chosen;
        const char* display;
        const char* wayland;
        std::string platform;
    } cases[] = {
        {"X11 session", nullptr, ":0", nullptr, "xcb"},
        {"Wayland session with XWayland", nullptr, ":0", "wayland-0", "xcb;wayland"},
        {"Wayland only", nullptr, nullptr, "wayland-0", "wayland"},
        {"empty display is none", nullptr, "", "wayland-0", "wayland"},
        {"nothing: Qt's own choice", nullptr, nullptr, nullptr, ""},
        {"an explicit choice stands", "wayland", ":0", "wayland-0", ""},
        {"an explicit offscreen stands", "offscreen", ":0", nullptr, ""},
        {"an empty choice is none", "", ":0", nullptr, "xcb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rux::platform::linux_::preferredPlatform(c.chosen, c.display, c.wayland), c.platform);
    }
}
