// The tray icon of the Qt shell: what it keeps while out of the tray, how it
// shows tips, and which mouse messages its presses give. Headless, there is
// no tray to take the icon.

#include "linux/shell_qt.h"
#include "shell/qt_app.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <vector>

using rux::platform::TrayMessage;
using rux::platform::linux_::QtShell;

namespace {

QIcon plainIcon(QRgb colour)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(colour);
    return QIcon(QPixmap::fromImage(image));
}

}  // namespace

TEST(QtShellTray, ModifyWhileOutKeepsPictureAndTipForAdd)
{
    qtApp();
    QtShell shell;
    const QIcon playing = plainIcon(qRgb(0, 0, 255));
    EXPECT_FALSE(shell.notifyIcon(TrayMessage::Modify, playing, QStringLiteral("song")));
    EXPECT_FALSE(shell.trayIcon().isVisible());

    // Added again with the tip it had and no new picture.
    shell.notifyIcon(TrayMessage::Add, QIcon(), QString());
    EXPECT_EQ(shell.trayIcon().toolTip(), QStringLiteral("song"));
    EXPECT_EQ(shell.trayIcon().icon().cacheKey(), playing.cacheKey());
}

TEST(QtShellTray, AddWithoutATrayIsRefusedAndLeavesTheIconOut)
{
    qtApp();
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    QtShell shell;
    EXPECT_FALSE(shell.notifyIcon(TrayMessage::Add, plainIcon(qRgb(255, 0, 0)), QStringLiteral("Rux")));
    EXPECT_FALSE(shell.trayIcon().isVisible());
    EXPECT_EQ(shell.trayIcon().toolTip(), QStringLiteral("Rux"));
    EXPECT_FALSE(shell.notifyIcon(TrayMessage::Delete, QIcon(), QString()));
}

TEST(QtShellTray, TipIsShownUpToItsFirstNul)
{
    qtApp();
    struct Case {
        QString tip;
        QString shown;
    };
    const Case cases[] = {
        {QString::fromUtf16(u"Rux ver 1.2\0", 12), QStringLiteral("Rux ver 1.2")},
        {QString::fromUtf16(u"タイトル\0   junk\0x", 15), QString::fromUtf16(u"タイトル")},
        {QString::fromUtf16(u"\0hidden", 7), QString()},
        {QStringLiteral("no nul at all"), QStringLiteral("no nul at all")},
    };
    QtShell shell;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        shell.notifyIcon(TrayMessage::Modify, QIcon(), c.tip);
        EXPECT_EQ(shell.trayIcon().toolTip(), c.shown);
        EXPECT_FALSE(shell.trayIcon().toolTip().contains(QChar(u'\0')));
    }
}

TEST(QtShellTray, PressesReachTheCallbackAsMouseMessagesAfterTheEvent)
{
    qtApp();
    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        std::vector<int> messages;
    };
    const Case cases[] = {
        {QSystemTrayIcon::Trigger, {513}},
        {QSystemTrayIcon::Context, {516}},
        {QSystemTrayIcon::DoubleClick, {515}},
        {QSystemTrayIcon::MiddleClick, {519}},
        {QSystemTrayIcon::Unknown, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.reason));
        QtShell shell;
        std::vector<int> seen;
        shell.setTrayCallback([&seen](int message) { seen.push_back(message); });
        emit shell.trayIcon().activated(c.reason);
        EXPECT_TRUE(seen.empty()) << "reported inside the press";
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(seen, c.messages);
    }
}

TEST(QtShellTray, PressAfterTheShellIsGoneReportsNothing)
{
    qtApp();
    std::vector<int> seen;
    {
        QtShell shell;
        shell.setTrayCallback([&seen](int message) { seen.push_back(message); });
        emit shell.trayIcon().activated(QSystemTrayIcon::Trigger);
    }
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(seen.empty());
}

// An icon added while no tray host was there was never shown later: a
// panel that starts after the player (autostart at login) stayed empty.
TEST(QtShellTray, AHostThatAppearsGetsTheAddedIconAndEachChangeIsReported)
{
    qtApp();
    bool host = false;
    QtShell shell([&host] { return host; });
    std::vector<bool> reports;
    shell.setTrayAvailabilityCallback([&reports](bool available) { reports.push_back(available); });
    EXPECT_FALSE(shell.trayAvailable());
    EXPECT_FALSE(shell.notifyIcon(TrayMessage::Add, plainIcon(qRgb(0, 0, 255)), QStringLiteral("song")));
    EXPECT_FALSE(shell.trayIcon().isVisible());

    shell.checkTray();
    EXPECT_TRUE(reports.empty()) << "nothing changed";
    host = true;
    shell.checkTray();
    EXPECT_TRUE(shell.trayAvailable()) << "a host there now is a host";
    EXPECT_TRUE(reports.empty()) << "reported only once it holds";
    shell.checkTray();
    EXPECT_TRUE(shell.trayIcon().isVisible());
    EXPECT_EQ(shell.trayIcon().toolTip(), QStringLiteral("song"));

    // A host that is missing for one look only is no loss.
    host = false;
    shell.checkTray();
    EXPECT_TRUE(shell.trayAvailable());
    host = true;
    shell.checkTray();
    host = false;
    shell.checkTray();
    shell.checkTray();
    EXPECT_FALSE(shell.trayAvailable());
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
}

TEST(QtShellTray, ADeletedIconStaysOutWhenAHostAppears)
{
    qtApp();
    bool host = false;
    QtShell shell([&host] { return host; });
    shell.notifyIcon(TrayMessage::Add, plainIcon(qRgb(0, 0, 255)), QStringLiteral("x"));
    shell.notifyIcon(TrayMessage::Delete, QIcon(), QString());
    host = true;
    shell.checkTray();
    shell.checkTray();
    EXPECT_FALSE(shell.trayIcon().isVisible());
    // Modify alone never shows it either.
    EXPECT_FALSE(shell.notifyIcon(TrayMessage::Modify, QIcon(), QStringLiteral("y")));
    EXPECT_FALSE(shell.trayIcon().isVisible());
}
