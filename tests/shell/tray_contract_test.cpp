// The tray part of the shell's contract, one table run against the Qt
// shell (with a tray host that the test switches on and off) and against
// the fake the window's tests use.

#include "fakes/fake_services.h"
#include "linux/shell_qt.h"
#include "shell/qt_app.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <vector>

using rux::platform::TrayMessage;

namespace {

// One shell with a tray host the test controls, and what it shows.
struct Tray {
    virtual ~Tray() = default;
    virtual rux::platform::Shell& shell() = 0;
    virtual void setHost(bool present) = 0;
    virtual bool shown() = 0;
    virtual QString shownTip() = 0;  // as the host shows it
};

struct QtTray : Tray {
    bool host = true;
    rux::platform::linux_::QtShell qt{[this] { return host; }};
    rux::platform::Shell& shell() override { return qt; }
    void setHost(bool present) override {
        host = present;
        // A change counts once it holds for two looks of the timer.
        qt.checkTray();
        qt.checkTray();
    }
    bool shown() override { return host && qt.trayIcon().isVisible(); }
    QString shownTip() override { return qt.trayIcon().toolTip(); }
};

struct FakeTray : Tray {
    rux::fakes::FakeShell fake;
    rux::platform::Shell& shell() override { return fake; }
    void setHost(bool present) override { fake.setAvailable(present); }
    bool shown() override { return fake.iconShown; }
    QString shownTip() override { return fake.shownTip.left(fake.shownTip.indexOf(QChar(u'\0'))); }
};

QIcon plain() {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(qRgb(0, 0, 255));
    return QIcon(QPixmap::fromImage(image));
}

struct Step {
    enum Kind { Add, Modify, Delete, HostOn, HostOff } kind;
    QString tip;
    bool answer = false;  // what notifyIcon answers (ignored for host steps)
    bool shown = false;   // whether the icon shows afterwards
};

struct Case {
    const char* name;
    bool hostAtStart;
    std::vector<Step> steps;
    QString finalTip;  // checked when the icon shows at the end
};

TEST(TrayContract, QtShellAndFakeAgree) {
    qtApp();
    const QString nul = QString(QChar(u'\0'));
    const Case cases[] = {
        {"add with a host", true, {{Step::Add, "Rux" + nul, true, true}}, "Rux"},
        {"add without a host, the host comes later", false,
         {{Step::Add, "Rux", false, false}, {Step::HostOn, {}, false, true}}, "Rux"},
        {"modify while out keeps the tip for the next add", true,
         {{Step::Modify, "song" + nul, false, false}, {Step::Add, QString(), true, true}}, "song"},
        {"modify while shown", true, {{Step::Add, "a", true, true}, {Step::Modify, "b", true, true}}, "b"},
        {"delete answers whether it was shown", true,
         {{Step::Delete, {}, false, false}, {Step::Add, "a", true, true}, {Step::Delete, {}, true, false}}, ""},
        {"a deleted icon stays out when a host comes", false,
         {{Step::Add, "a", false, false}, {Step::Delete, {}, false, false}, {Step::HostOn, {}, false, false}}, ""},
        {"the host goes and comes back", true,
         {{Step::Add, "a", true, true}, {Step::HostOff, {}, false, false}, {Step::HostOn, {}, false, true}}, "a"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Tray> trays[] = {std::make_unique<QtTray>(), std::make_unique<FakeTray>()};
        for (auto& tray : trays) {
            SCOPED_TRACE(std::string(c.name) + (dynamic_cast<QtTray*>(tray.get()) ? ", Qt shell" : ", fake"));
            tray->setHost(c.hostAtStart);
            int n = 0;
            for (const Step& s : c.steps) {
                SCOPED_TRACE(n++);
                switch (s.kind) {
                case Step::Add: EXPECT_EQ(tray->shell().notifyIcon(TrayMessage::Add, plain(), s.tip), s.answer); break;
                case Step::Modify: EXPECT_EQ(tray->shell().notifyIcon(TrayMessage::Modify, QIcon(), s.tip), s.answer); break;
                case Step::Delete: EXPECT_EQ(tray->shell().notifyIcon(TrayMessage::Delete, QIcon(), QString()), s.answer); break;
                case Step::HostOn: tray->setHost(true); break;
                case Step::HostOff: tray->setHost(false); break;
                }
                EXPECT_EQ(tray->shown(), s.shown);
            }
            if (tray->shown()) EXPECT_EQ(tray->shownTip(), c.finalTip);
        }
    }
}

}  // namespace
