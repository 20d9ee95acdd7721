// The tray icon: going to the tray, coming back, and the blink while playing.

#include "ui/frmMain.h"

#include "ui/frmAbout.h"

#include "platform/shell.h"
#include "platform/windowmanager.h"
#include "rux/steps.h"

#include <QApplication>
#include <QCursor>

namespace rux::ui {

namespace {
QIcon icon(const QImage& picture) { return QIcon(QPixmap::fromImage(picture)); }

// The record's tip field holds 64 characters; a longer tip is cut there.
constexpr qsizetype kTipChars = 64;
// How long a window manager that has taken the tray is given to take the
// windows in.
constexpr int kWindowManagerSettleMs = 1000;
}  // namespace

void frmMain::AddTrayIcon(const QImage& picture, const QString& tip) {
    trayPicture = picture;
    if (!tip.isNull()) trayTip = tip.left(kTipChars);
    services.shell.notifyIcon(platform::TrayMessage::Add, icon(trayPicture), trayTip);
}

void frmMain::ModifyTrayIcon(const QImage& picture, const QString& tip) {
    trayPicture = picture;
    if (!tip.isNull()) trayTip = tip.left(kTipChars);
    services.shell.notifyIcon(platform::TrayMessage::Modify, icon(trayPicture), trayTip);
}

void frmMain::DeleteTrayIcon() { services.shell.notifyIcon(platform::TrayMessage::Delete, QIcon(), QString()); }

void frmMain::GoToTray() {
    // Without a tray host the window stays where it is: hidden, it could not
    // be brought back.
    if (!services.shell.trayAvailable()) return;
    step([&] { hide(); });
    step([&] { AddTrayIcon(intPlaying == kTrue ? Image1 : Image2, QString()); });
    step([&] {
        if (state.objMIDI->Mode() == "PAUSED") StopSong();
    });
}

void frmMain::RestoreFromTray() {
    step([&] { DeleteTrayIcon(); });
    step([&] { unloadAbout(); });
    step([&] { moveCoverToPosition(); });
    step([&] {
        show();
        update();
    });
    step([&] {
        services.windowManager.setTopmost(this, true);
        if (state.intOnTop == 0) services.windowManager.setTopmost(this, false);
    });
    step([&] {
        activateWindow();
        raise();
        List1->setFocus();
    });
    idle_.ResetIdleCount();
}

void frmMain::BlinkTrayIcon() {
    if (isVisible() || intPlaying != kTrue) return;
    intBlink = intBlink == kTrue ? kFalse : kTrue;
    ModifyTrayIcon(intBlink == kTrue ? Image1 : Image3, QString());
}

void frmMain::trayAvailabilityChanged(bool available) {
    if (unloaded_) return;
    if (!available && !isVisible()) RestoreFromTray();
    // A tray host that (re)starts is often the window manager itself, which
    // may take the shown window in again with a task-bar button; it may
    // take the tray before the windows, so it is told once more later.
    if (available && isVisible()) {
        step([&] { services.windowManager.skipTaskbar(this); });
        QTimer::singleShot(kWindowManagerSettleMs, this, [this] {
            if (!unloaded_ && isVisible()) step([&] { services.windowManager.skipTaskbar(this); });
        });
    }
    if (available && trayWanted_ && isVisible()) step([&] { GoToTray(); });
    trayWanted_ = false;
}

void frmMain::mnu0_about_Click() {
    if (about && !about->unloaded()) {
        about->show();
        about->raise();
        about->activateWindow();
        return;
    }
    about = new frmAbout(dialogFrame(), [this] { SetToolTips(state.intHideTips); }, state, services);
    about->Form_Load();
    about->show();
}

void frmMain::unloadAbout() {
    if (about && !about->unloaded()) about->Form_Unload();
}

frmAbout* frmMain::aboutDialog() const { return about && !about->unloaded() ? about.data() : nullptr; }

void frmMain::trayNotification(int mouseMessage) {
    idle_.ResetIdleCount();
    if (mouseMessage == platform::kTrayLeftButtonDown) {
        RestoreFromTray();
    } else if (mouseMessage == platform::kTrayRightButtonDown) {
        QApplication::processEvents();
        mnu0->exec(QCursor::pos());
    }
}

void frmMain::lblTitle_MouseDown(int button, const QPoint& at) {
    if (button != 2 || services.shell.trayAvailable()) return;
    step([&] { mnu0->exec(at); });
}

void frmMain::lblTitle_MenuKey() {
    idle_.ResetIdleCount();
    if (services.shell.trayAvailable()) return;
    step([&] { mnu0->exec(lblTitle->mapToGlobal(QPoint(0, lblTitle->height()))); });
}

}  // namespace rux::ui
