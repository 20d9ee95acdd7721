#pragma once
// The idle countdown: once a second (Timer2) a window that is shown and
// set to go to the tray by itself counts the settings' seconds down, and
// at 0 goes to the tray; the user acting (ResetIdleCount) or the window
// moving starts the count again. What it may touch is what its constructor
// takes: the settings' counters and three questions and one command of the
// window's.

#include "playback/player_state.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <utility>

namespace rux::ui {

class IdleCountdown {
public:
    struct Window {
        std::function<std::pair<double, double>()> place;  // left and top, in twips
        std::function<bool()> shown;
        std::function<void()> toTray;  // as the tray button does
    };
    // Timer2 is owned by `owner`, stopped until setTimer2() starts it.
    IdleCountdown(QObject* owner, PlayerState& state, Window window);

    // The count starts again from the settings' seconds.
    void ResetIdleCount();
    void Timer2_Timer();
    // 0 stops the timer; any other interval (milliseconds) starts it.
    void setTimer2(int interval);

    QTimer* Timer2 = nullptr;
    // The window's place at the last tick, and at this one; a change counts
    // as the user acting.
    std::int32_t lngCurLeft = 0, lngLastLeft = 0, lngCurTop = 0, lngLastTop = 0;

private:
    PlayerState& state_;
    Window window_;
};

}  // namespace rux::ui
