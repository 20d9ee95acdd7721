#pragma once
// Dialogs without a working close box: only their own buttons close them.

#include "platform/windowmanager.h"

#include <QCloseEvent>
#include <QDialog>

namespace rux::ui {

// A dialog that ignores a close request from the window manager (the close
// box, a pager's close, Alt+F4) and the Escape key.
class FixedDialog : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
    void reject() override {}
};

// The dialog gets no working close box: the window manager is asked to
// leave the button off, and the dialog itself ignores a close request.
inline void DisableCloseMenu(platform::WindowManager& windowManager, QWidget* form) {
    windowManager.disableCloseMenu(form);
}

}  // namespace rux::ui
