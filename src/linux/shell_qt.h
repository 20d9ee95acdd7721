#pragma once
// The desktop shell on Linux: the tray icon is a QSystemTrayIcon, which Qt
// puts into an XEmbed tray (X11) or hands to a StatusNotifierItem host over
// D-Bus; the folder browser is a QFileDialog; addresses open through
// QDesktopServices. Needs a QApplication.

#include "platform/shell.h"

#include <functional>
#include <memory>
#include <optional>

class QSystemTrayIcon;
class QTimer;

namespace rux::platform::linux_ {

class QtShell : public Shell {
public:
    // `available` answers whether a tray host is there; by default Qt's
    // QSystemTrayIcon::isSystemTrayAvailable(). It is asked once a second.
    explicit QtShell(std::function<bool()> available = {});
    ~QtShell() override;

    // Add shows the icon, answering false when no tray is there to take it
    // (the icon then stays out until a tray host appears). Modify
    // changes the picture and the tip, also while the icon is out: they are
    // kept for the next Add; it answers whether the icon is shown. Delete
    // takes the icon out, answering whether it was shown. A null `icon`
    // keeps the picture held and a null `tip` (QString()) the tip held, as
    // when the program adds the icon again with the tip it had; Delete
    // ignores both.
    bool notifyIcon(TrayMessage message, const QIcon& icon, const QString& tip) override;
    // Presses are reported after the event that carried them has been
    // handled (queued), so that the callback may remove the icon or run a
    // menu's own event loop. A left press gives kTrayLeftButtonDown, a right
    // press kTrayRightButtonDown, a double-click 515 and a middle press 519.
    void setTrayCallback(std::function<void(int mouseMessage)> callback) override;
    std::string browseForFolder(QWidget* owner, const QString& prompt) override;
    bool openAddress(const QString& address) override;
    bool trayAvailable() override;
    void setTrayAvailabilityCallback(std::function<void(bool available)> callback) override;

    // One look for a tray host, as the timer makes it (twice a second). A
    // change that holds for two looks is reported; a host that appeared
    // gets the icon the program added (Qt does not embed a hidden icon
    // later, nor always re-embed one when the host restarts).
    // trayAvailable() answers yes while the last steady look or the present
    // one found a host.
    //
    // Qt's idea of the tray can be stale, so the look also asks the window
    // system itself. Another host (a tray that was restarted between two
    // looks) gets the icon afresh and is reported as a host that appeared.
    // An icon that should be shown but sits in no tray is installed again;
    // still out at the next look, the tray is reported gone and
    // trayAvailable() answers no until another host is there, so that the
    // program shows its window instead of hiding it behind no icon.
    void checkTray();

    // What the look asks of the window system, for tests: the host now (its
    // window; 0 for none or when it cannot be told) and whether the icon
    // sits in a tray (none when that cannot be told, e.g. with a
    // StatusNotifierItem host). By default the XEmbed tray's selection
    // owner and the icon window's place on the X server.
    void setTrayProbes(std::function<unsigned long()> host, std::function<std::optional<bool>()> iconPlaced);

    // The time between two looks of the timer, for tests.
    int trayLookIntervalMs() const;

    // The icon itself, for checks of what it shows.
    QSystemTrayIcon& trayIcon() { return *tray_; }

private:
    void keep(const QIcon& icon, const QString& tip);
    // Takes the icon out and puts it in again, into whatever host is there.
    void reinstall();
    void report(bool available);

    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QTimer> poll_;
    std::function<void(int)> callback_;
    std::function<void(bool)> availabilityCallback_;
    std::function<bool()> available_;
    bool wasAvailable_ = false;   // the last steady answer
    int changedLooks_ = 0;        // looks in a row that differed from it
    bool wanted_ = false;   // added and not deleted
    std::function<unsigned long()> host_;
    std::function<std::optional<bool>()> iconPlaced_;
    unsigned long lastHost_ = 0;  // the last host seen
    int outLooks_ = 0;            // looks in a row that found the shown icon in no tray
    bool broken_ = false;         // the icon could not be shown in the host lastHost_
};

}  // namespace rux::platform::linux_
