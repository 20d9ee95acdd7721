#pragma once
// Dialogs without a working close box: only their own buttons close them.

#include "platform/windowmanager.h"

#include <algorithm>

#include <QCloseEvent>
#include <QDialog>
#include <QEvent>
#include <QFont>
#include <QIcon>
#include <QMargins>
#include <QRect>
#include <QWindow>

namespace rux::ui {

// What a dialog is handed of the main window: its outer frame on the screen
// in pixels and that frame's margins, as they were when the dialog opened,
// and the font and icon the dialog shares with it.
struct MainFrame {
    QRect frame;
    QMargins margins;
    QFont font;
    QIcon icon;
};

// A dialog that ignores a close request from the window manager (the close
// box, a pager's close, Alt+F4) and the Escape key.
//
// It also keeps the frame the window manager gives it: placeByMainFrame()
// centres it on the main window's frame with the bottom edges on one line,
// and it is placed again once its own frame is known (until then taken to
// be like the main window's).
class FixedDialog : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
    void reject() override {}

    // Where the dialog goes by the main window's outer frame and margins,
    // never past the screen's top or left edge; the place is also moved to.
    QPoint placeByMainFrame(const MainFrame& main) {
        const QSize outer = size().grownBy(frame_.isNull() ? main.margins : frame_);
        const QRect& f = main.frame;
        const QPoint at(std::max(0, (f.width() - outer.width()) / 2 + f.left()),
                        std::max(0, f.top() + f.height() - outer.height()));
        move(at);
        return at;
    }
    // The window manager has framed the dialog: place it again by its frame.
    virtual void framed() {}

    void showEvent(QShowEvent* event) override {
        if (!frameWatched_ && windowHandle()) {
            frameWatched_ = true;
            windowHandle()->installEventFilter(this);
        }
        QDialog::showEvent(event);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed() &&
            frame_.isNull() && !windowHandle()->frameMargins().isNull()) {
            frame_ = windowHandle()->frameMargins();
            framed();
        }
        return QDialog::eventFilter(watched, event);
    }

private:
    QMargins frame_;
    bool frameWatched_ = false;
};

// The dialog gets no working close box: the window manager is asked to
// leave the button off, and the dialog itself ignores a close request.
inline void DisableCloseMenu(platform::WindowManager& windowManager, QWidget* form) {
    windowManager.disableCloseMenu(form);
}

}  // namespace rux::ui
