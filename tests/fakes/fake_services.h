/*
 * Stands in for three platform interfaces, so that a test can script their answers and read back
 * what was asked of them. Public fields play both parts: some are set by the test beforehand, such
 * as `available` or `randoms`, and others collect the calls in order. The shell keeps real state
 * between calls: it follows whether an icon was added and whether a tray host is there, and the
 * two together decide if the icon shows.
 */
#pragma once
// Fakes of the shell, the window manager and the run time; the mixer's is
// in fake_mixer.h.

#include "fakes/fake_mixer.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "platform/windowmanager.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace rux::fakes {

class FakeShell : public platform::Shell {
public:
    // `iconKey` is QIcon's cache key: copies of one icon share it, while icons built separately
    // differ even when they look the same.
    struct Call {
        platform::TrayMessage message;
        QString tip;
        qint64 iconKey;
    };
    std::vector<Call> calls;
    bool iconShown = false;
    QString shownTip;
    std::function<void(int)> callback;
    std::deque<std::string> folderChoices;   // next answers of the folder browser ("" = cancel)
    int browses = 0;
    QString lastPrompt;
    std::vector<QString> openedAddresses;
    bool available = true;          // a tray host is there
    bool wanted = false;            // added and not deleted
    std::function<void(bool)> availabilityCallback;

    // An Add without a host returns false but still sets `wanted`, so the icon appears once
    // setAvailable(true) is called. A Delete reports whether an icon was showing before it, which
    // is why `wasShown` is taken first.
    bool notifyIcon(platform::TrayMessage message, const QIcon& icon, const QString& tip) override {
        calls.push_back({message, tip, icon.cacheKey()});
        const bool wasShown = iconShown;
        if (message == platform::TrayMessage::Add) {
            wanted = true;
            iconShown = available;
        }
        if (message == platform::TrayMessage::Delete) iconShown = wanted = false;
        // A null tip keeps the held one; an empty tip that is not null replaces it. The tip is
        // held even while no icon shows.
        if (message != platform::TrayMessage::Delete && !tip.isNull()) heldTip = tip;
        if (iconShown) shownTip = heldTip;
        if (message == platform::TrayMessage::Delete) return wasShown;
        return message == platform::TrayMessage::Add ? available : iconShown;
    }
    void setTrayCallback(std::function<void(int)> cb) override { callback = std::move(cb); }
    bool trayAvailable() override { return available; }
    void setTrayAvailabilityCallback(std::function<void(bool)> cb) override { availabilityCallback = std::move(cb); }
    // A tray host appears or goes away, as the real shell reports it.
    void setAvailable(bool now) {
        // Repeating the present state does nothing and calls nobody back.
        if (now == available) return;
        available = now;
        if (now && wanted) {
            iconShown = true;
            shownTip = heldTip;
        }
        // `wanted` stays set when the host goes away, so its return brings the icon back.
        if (!now) iconShown = false;
        // Called last, so a callback that asks trayAvailable() already gets the new answer.
        if (availabilityCallback) availabilityCallback(now);
    }
    QString heldTip;
    std::string browseForFolder(QWidget*, const QString& prompt) override {
        ++browses;
        lastPrompt = prompt;
        // A used-up queue answers like a cancel.
        if (folderChoices.empty()) return {};
        std::string choice = folderChoices.front();
        folderChoices.pop_front();
        return choice;
    }
    bool openAddress(const QString& address) override {
        openedAddresses.push_back(address);
        return true;
    }
};

// The widget pointers are only stored: a test may compare them, but must not follow one after its
// window is gone.
class FakeWindowManager : public platform::WindowManager {
public:
    struct Call {
        QWidget* window;
        bool topmost;
    };
    std::vector<Call> topmostCalls;
    std::vector<QWidget*> closeMenusDisabled;
    int taskbarSkips = 0;
    std::vector<QWidget*> fixedFrames;
    void skipTaskbar(QWidget*) override { ++taskbarSkips; }
    void keepFixedFrame(QWidget* window) override { fixedFrames.push_back(window); }
    void setTopmost(QWidget* window, bool topmost) override { topmostCalls.push_back({window, topmost}); }
    void disableCloseMenu(QWidget* window) override { closeMenusDisabled.push_back(window); }
};

class FakeRuntime : public platform::Runtime {
public:
    bool another = false;
    std::string folder = "/opt/rux";
    std::string config = "/home/user/.config/rux";
    std::deque<float> randoms;   // next values of rnd(); 0 when empty
    int seeds = 0;

    bool previousInstance() override { return another; }
    std::string programFolder() override { return folder; }
    std::string userConfigFolder() override { return config; }
    void randomize() override { ++seeds; }
    float rnd() override {
        if (randoms.empty()) return 0.0f;
        const float r = randoms.front();
        randoms.pop_front();
        return r;
    }
};

}  // namespace rux::fakes
