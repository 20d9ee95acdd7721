// The tray icon of the Qt shell: what it keeps while out of the tray, how it
// shows tips, and which mouse messages its presses give. Headless, there is
// no tray to take the icon.

#include "linux/shell_qt.h"
#include "shell/qt_app.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QImage>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <optional>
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

// Qt's idea of the tray can be stale: a host restarted between two looks,
// or an icon that sits in no tray although Qt shows it. The window system's
// answers decide: the icon is put in again, and an icon still out at the
// next look counts as no host, until another host is there.
TEST(QtShellTray, AnIconInNoTrayIsPutInAgainAndThenReportedAsNoHost)
{
    qtApp();
    struct Look {
        unsigned long host;          // the tray window, 0: none
        std::optional<bool> placed;  // the icon in a tray
    };
    struct Case {
        const char* name;
        std::vector<Look> looks;
        std::vector<bool> reports;
        bool availableAfter;
    };
    const Case cases[] = {
        {"in its tray all along", {{7, true}, {7, true}, {7, true}}, {}, true},
        {"out for one look", {{7, false}, {7, true}, {7, true}}, {}, true},
        {"out for two looks", {{7, false}, {7, false}}, {false}, false},
        {"out, then the same host again", {{7, false}, {7, false}, {7, true}, {7, true}}, {false}, false},
        {"out, then another host", {{7, false}, {7, false}, {8, true}}, {false, true}, true},
        {"another host between two looks", {{8, true}, {8, true}}, {true}, true},
        {"no way to tell", {{7, std::nullopt}, {7, std::nullopt}, {7, std::nullopt}}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t at = c.looks.size();  // before the looks: host 7, the icon in it
        QtShell shell([] { return true; });
        shell.setTrayProbes([&] { return at < c.looks.size() ? c.looks[at].host : 7ul; },
                            [&] { return at < c.looks.size() ? c.looks[at].placed : std::optional<bool>(true); });
        std::vector<bool> reports;
        shell.setTrayAvailabilityCallback([&reports](bool available) { reports.push_back(available); });
        ASSERT_TRUE(shell.notifyIcon(TrayMessage::Add, plainIcon(qRgb(0, 0, 255)), QStringLiteral("song")));
        for (at = 0; at < c.looks.size(); ++at) shell.checkTray();
        EXPECT_EQ(reports, c.reports);
        EXPECT_EQ(shell.trayAvailable(), c.availableAfter);
        EXPECT_EQ(shell.trayIcon().toolTip(), QStringLiteral("song")) << "the icon keeps its tip";
    }
}

// ---------------------------------------------------------------------------
// The looks for the tray's owner are the timer's, twice a second: a host that
// appears is reported by the timer alone (two looks), without a call.
TEST(QtShellTrayLooks, TheTimerLooksForTheHostTwiceASecond)
{
    qtApp();
    bool host = false;
    int looks = 0;
    QtShell shell([&] {
        ++looks;
        return host;
    });
    shell.setTrayProbes([] { return 0ul; }, [] { return std::optional<bool>(); });
    EXPECT_EQ(shell.trayLookIntervalMs(), 500);
    std::vector<bool> reports;
    shell.setTrayAvailabilityCallback([&reports](bool available) { reports.push_back(available); });
    host = true;
    const int before = looks;
    // Bounded at 10 s: the two looks come after about a second.
    for (int turn = 0; turn < 1000 && reports.empty(); ++turn) {
        QEventLoop wait;
        QTimer::singleShot(10, &wait, &QEventLoop::quit);
        wait.exec();
    }
    EXPECT_EQ(reports, std::vector<bool>{true});
    EXPECT_GE(looks - before, 2) << "the report came from two looks";
}
