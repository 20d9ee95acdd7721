#pragma once
// The desktop shell: the tray icon, the folder browser and opening an address.

#include <QIcon>
#include <QString>
#include <functional>
#include <string>

class QWidget;

namespace rux::platform {

enum class TrayMessage { Add = 0, Modify = 1, Delete = 2 };

// Mouse notifications the tray reports, with the numbers of the window
// messages they stand for. Others may be reported and are to be ignored.
inline constexpr int kTrayLeftButtonDown = 513;
inline constexpr int kTrayRightButtonDown = 516;

class Shell {
public:
    virtual ~Shell() = default;

    // Adds, modifies or removes the program's one tray icon. `tip` is shown
    // up to its first NUL. Modify and Delete without an icon do nothing.
    // Returns false when the shell refused. An icon added while no tray host
    // is there (Add answers false) is shown as soon as one appears, until
    // it is deleted.
    virtual bool notifyIcon(TrayMessage message, const QIcon& icon, const QString& tip) = 0;
    // Where mouse notifications on the icon go (kTray... numbers).
    virtual void setTrayCallback(std::function<void(int mouseMessage)> callback) = 0;
    // True when a tray host (an XEmbed tray or a StatusNotifierItem host)
    // is there to show the icon now.
    virtual bool trayAvailable() = 0;
    // Called with the new answer of trayAvailable() each time a tray host
    // appears or goes away, from the event loop.
    virtual void setTrayAvailabilityCallback(std::function<void(bool available)> callback) = 0;

    // Shows a modal folder chooser owned by `owner` with `prompt` above it.
    // Returns the chosen folder's path as the file system's bytes, or an
    // empty text when the user cancelled.
    virtual std::string browseForFolder(QWidget* owner, const QString& prompt) = 0;

    // Opens a web address in the user's browser. False when nothing opened it.
    virtual bool openAddress(const QString& address) = 0;
};

}  // namespace rux::platform
