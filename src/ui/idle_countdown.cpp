// The idle countdown and its one-second timer.

#include "ui/idle_countdown.h"

#include "rux/steps.h"

namespace rux::ui {

IdleCountdown::IdleCountdown(QObject* owner, PlayerState& state, Window window)
    : Timer2(new QTimer(owner)), state_(state), window_(std::move(window)) {
    QObject::connect(Timer2, &QTimer::timeout, Timer2, [this] { Timer2_Timer(); });
}

void IdleCountdown::ResetIdleCount() { state_.intIdleCount = state_.intTraySeconds; }

void IdleCountdown::setTimer2(int interval) {
    // A QTimer started with 0 would fire on every pass of the event loop, so 0 is turned into a
    // stop.
    if (interval == 0) Timer2->stop();
    else Timer2->start(interval);
}

void IdleCountdown::Timer2_Timer() {
    step([&] {
        const auto [left, top] = window_.place();
        lngCurLeft = clng(left);
        lngCurTop = clng(top);
    });
    step([&] {
        // The last place starts at 0, 0, so a window found elsewhere at the first tick already
        // counts as moved.
        if (lngCurLeft != lngLastLeft || lngCurTop != lngLastTop) {
            ResetIdleCount();
            lngLastLeft = lngCurLeft;
            lngLastTop = lngCurTop;
        }
    });
    if (state_.intAutoTray == 0) return;
    if (!window_.shown()) return;
    // The tick that resets also counts down: with 3 seconds set, a move leaves 2, and the tray
    // follows two still ticks later.
    if (state_.intIdleCount > -32768) --state_.intIdleCount;
    if (state_.intIdleCount == 0) {
        step([&] { window_.toTray(); });
        state_.intIdleCount = 0;
    }
}

}  // namespace rux::ui
