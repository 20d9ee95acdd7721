#include "linux/shell_qt.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMetaObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <xcb/xcb.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace rux::platform::linux_ {

namespace {

// Window messages the presses stand for.
constexpr int kLeftButtonDoubleClick = 515;
constexpr int kMiddleButtonDown = 519;

QString upToNul(const QString& text)
{
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? text : text.left(nul);
}

// What QSystemTrayIcon reports, as the numbers of the window messages.
// Qt reports presses, not releases, in its XEmbed tray widget: a left press
// is Trigger, a right press Context (after popping a context menu, of which
// we set none), a middle press MiddleClick, and the second press of a
// double-click DoubleClick instead of Trigger. A StatusNotifierItem host
// calls Activate (Trigger), ContextMenu (Context: without a menu Qt exports
// no D-Bus menu, so the host asks the program) or SecondaryActivate
// (MiddleClick), usually when the button is released.
int mouseMessage(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return kTrayLeftButtonDown;
    case QSystemTrayIcon::Context:
        return kTrayRightButtonDown;
    case QSystemTrayIcon::DoubleClick:
        return kLeftButtonDoubleClick;
    case QSystemTrayIcon::MiddleClick:
        return kMiddleButtonDown;
    case QSystemTrayIcon::Unknown:
        break;
    }
    return 0;
}

bool isFolder(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Qt decodes file names as UTF-8: a name that is not valid UTF-8 comes back
// with U+FFFD in it and no longer encodes to the bytes on disk. Each such
// part of the path is looked up again among the names of its folder.
std::string fileSystemBytes(const QString& path)
{
    if (!path.contains(QChar::ReplacementCharacter) || QFileInfo::exists(path))
        return QFile::encodeName(path).toStdString();
    std::string resolved;
    const QStringList parts = path.split(u'/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        std::string name = QFile::encodeName(part).toStdString();
        if (part.contains(QChar::ReplacementCharacter)) {
            const std::string folder = resolved.empty() ? std::string("/") : resolved;
            if (DIR* dir = ::opendir(folder.c_str())) {
                while (const dirent* entry = ::readdir(dir)) {
                    if (QFile::decodeName(entry->d_name) == part) {
                        name = entry->d_name;
                        break;
                    }
                }
                ::closedir(dir);
            }
        }
        resolved += i == 0 ? name : "/" + name;
    }
    return resolved;
}

// The directory chooser. Its own accept refuses a folder whose name is not
// valid UTF-8 ("Directory not found"), since the decoded name does not
// exist; such a folder is taken here by its bytes.
class FolderChooser : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    std::string chosen() const { return chosen_; }

    void accept() override
    {
        const QStringList files = selectedFiles();
        if (files.size() == 1 && !QFileInfo::exists(files.first())) {
            const std::string bytes = fileSystemBytes(files.first());
            if (isFolder(bytes)) {
                chosen_ = bytes;
                QDialog::accept();
                return;
            }
        }
        QFileDialog::accept();
        if (result() == QDialog::Accepted && !selectedFiles().isEmpty())
            chosen_ = fileSystemBytes(selectedFiles().first());
    }

private:
    std::string chosen_;
};

xcb_connection_t* x11Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The window that owns the XEmbed tray selection of the first screen, or 0.
unsigned long xembedTrayOwner()
{
    xcb_connection_t* c = x11Connection();
    if (!c)
        return 0;
    // One connection a run: the atom is asked for once.
    static const xcb_atom_t selection = [c] {
        const char* name = "_NET_SYSTEM_TRAY_S0";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = atom ? atom->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(atom);
        return a;
    }();
    if (selection == XCB_ATOM_NONE)
        return 0;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const unsigned long window = owner ? owner->owner : 0;
    std::free(owner);
    return window;
}

// Whether Qt's XEmbed icon window sits, viewable, inside another window (a
// tray) rather than on the root. None until Qt has made such a window once
// (it makes none for a StatusNotifierItem host); after that a missing one
// is an icon out of the tray.
std::optional<bool> xembedIconPlaced(bool& seen)
{
    xcb_connection_t* c = x11Connection();
    if (!c)
        return std::nullopt;
    QWidget* icon = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QSystemTrayIconSys"))
            icon = w;
    if (!icon || !icon->testAttribute(Qt::WA_WState_Created))
        return seen ? std::optional<bool>(false) : std::nullopt;
    seen = true;
    const auto id = static_cast<xcb_window_t>(icon->windowHandle() ? icon->windowHandle()->winId() : icon->winId());
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr);
    if (!tree)
        return false;
    const bool inside = tree->parent != tree->root && tree->parent != XCB_WINDOW_NONE;
    std::free(tree);
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return inside && viewable;
}

}  // namespace

QtShell::QtShell(std::function<bool()> available)
    : tray_(std::make_unique<QSystemTrayIcon>()), poll_(std::make_unique<QTimer>()),
      available_(available ? std::move(available) : [] { return QSystemTrayIcon::isSystemTrayAvailable(); })
{
    auto seen = std::make_shared<bool>(false);
    host_ = [] { return xembedTrayOwner(); };
    iconPlaced_ = [seen] { return xembedIconPlaced(*seen); };
    wasAvailable_ = available_();
    lastHost_ = host_();
    QObject::connect(poll_.get(), &QTimer::timeout, poll_.get(), [this] { checkTray(); });
    poll_->start(500);
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         const int message = mouseMessage(reason);
                         if (message == 0)
                             return;
                         // Queued: the press must be over before the icon may
                         // be deleted (the XEmbed widget that reports it goes
                         // with it) or a menu loop runs.
                         QMetaObject::invokeMethod(
                             tray_.get(),
                             [this, message] {
                                 if (callback_)
                                     callback_(message);
                             },
                             Qt::QueuedConnection);
                     });
}

QtShell::~QtShell() = default;

int QtShell::trayLookIntervalMs() const { return poll_->isActive() ? poll_->interval() : 0; }

bool QtShell::notifyIcon(TrayMessage message, const QIcon& icon, const QString& tip)
{
    switch (message) {
    case TrayMessage::Add:
        keep(icon, tip);
        wanted_ = true;
        if (!trayAvailable()) {
            tray_->hide();
            return false;
        }
        tray_->show();
        return true;
    case TrayMessage::Modify:
        keep(icon, tip);
        return tray_->isVisible();
    case TrayMessage::Delete: {
        const bool shown = tray_->isVisible();
        wanted_ = false;
        tray_->hide();
        return shown;
    }
    }
    return false;
}

void QtShell::keep(const QIcon& icon, const QString& tip)
{
    if (!icon.isNull())
        tray_->setIcon(icon);
    if (!tip.isNull())
        tray_->setToolTip(upToNul(tip));
}

void QtShell::setTrayCallback(std::function<void(int mouseMessage)> callback)
{
    callback_ = std::move(callback);
}

bool QtShell::trayAvailable()
{
    // The host last seen steadily, or one that is there right now; not
    // one that could not show the icon.
    return !broken_ && (wasAvailable_ || available_());
}

void QtShell::setTrayProbes(std::function<unsigned long()> host, std::function<std::optional<bool>()> iconPlaced)
{
    host_ = std::move(host);
    iconPlaced_ = std::move(iconPlaced);
    lastHost_ = host_();
}

void QtShell::reinstall()
{
    tray_->hide();
    if (available_())
        tray_->show();
}

void QtShell::report(bool available)
{
    if (availabilityCallback_)
        availabilityCallback_(available);
}

void QtShell::setTrayAvailabilityCallback(std::function<void(bool available)> callback)
{
    availabilityCallback_ = std::move(callback);
}

void QtShell::checkTray()
{
    const bool now = available_();
    const unsigned long host = host_();
    if (host != 0 && host != lastHost_) {
        // Another host, also one that came back between two looks: it gets
        // the icon, and the program hears of it as of a host that appeared.
        lastHost_ = host;
        outLooks_ = 0;
        const bool wasBroken = std::exchange(broken_, false);
        if (now && wanted_)
            reinstall();
        if (now && (wasAvailable_ || wasBroken)) {
            wasAvailable_ = true;
            changedLooks_ = 0;
            report(true);
            return;
        }
    }
    if (now != wasAvailable_) {
        // A change counts once it holds for two looks: a tray host that
        // replaces its window, or a slow answer on a busy bus, is no loss.
        if (++changedLooks_ < 2)
            return;
        changedLooks_ = 0;
        wasAvailable_ = now;
        outLooks_ = 0;
        if (now && wanted_ && !broken_) {
            // Installed afresh into the new host.
            tray_->hide();
            tray_->show();
        }
        if (!broken_)
            report(now);
        return;
    }
    changedLooks_ = 0;
    if (broken_ || !wanted_ || !now) {
        outLooks_ = 0;
        return;
    }
    if (!tray_->isVisible())
        tray_->show();
    const std::optional<bool> placed = iconPlaced_ ? iconPlaced_() : std::nullopt;
    if (!placed || *placed) {
        outLooks_ = 0;
        return;
    }
    if (++outLooks_ < 2) {
        reinstall();
        return;
    }
    // The host takes no icon: as good as none, until another one is there.
    outLooks_ = 0;
    broken_ = true;
    wasAvailable_ = false;
    report(false);
}

std::string QtShell::browseForFolder(QWidget* owner, const QString& prompt)
{
    // The prompt goes above the chooser, so the non-native dialog is put
    // into a frame of ours with a label on top.
    const QString text = upToNul(prompt);
    QDialog frame(owner);
    frame.setWindowTitle(text);
    auto* layout = new QVBoxLayout(&frame);
    auto* label = new QLabel(text, &frame);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* chooser = new FolderChooser(&frame, text, QDir::homePath());
    chooser->setWindowFlags(Qt::Widget);
    chooser->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    chooser->setFileMode(QFileDialog::Directory);
    layout->addWidget(chooser);
    QObject::connect(chooser, &QDialog::finished, &frame, &QDialog::done);
    if (frame.exec() != QDialog::Accepted)
        return {};
    return chooser->chosen();
}

bool QtShell::openAddress(const QString& address)
{
    return QDesktopServices::openUrl(QUrl(address));
}

}  // namespace rux::platform::linux_
