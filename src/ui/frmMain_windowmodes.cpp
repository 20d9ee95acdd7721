// The two layouts, the idle countdown and the one-second timer.

#include "ui/frmMain.h"

#include "rux/steps.h"
#include "rux/twips.h"

#include <cmath>

namespace rux::ui {

void frmMain::applyLayout(bool expanded) {
    if (expanded) {
        setHeight(4500);
        List1->move(0, px(15));
        picCmd->move(px(60), px(3720));
        picTitle->move(0, px(2950));
    } else {
        setHeight(1560);
        List1->move(0, px(5000));
        picCmd->move(px(60), px(780));
        picTitle->move(0, px(15));
    }
}

void frmMain::ApplyListView() {
    // Painting is held while the layout changes, so no intermediate state
    // shows; the net move is 2940 twips, which keeps the bottom edge where
    // it is.
    setUpdatesEnabled(false);
    step([&] {
        if (chkValue(2) == 1) {
            setTop(Top() - 2940);
            applyLayout(true);
        } else {
            applyLayout(false);
            setTop(Top() + 2940);
        }
    });
    setUpdatesEnabled(true);
}

void frmMain::ResetIdleCount() { state.intIdleCount = state.intTraySeconds; }

void frmMain::Timer2_Timer() {
    step([&] {
        lngCurLeft = clng(Left());
        lngCurTop = clng(Top());
    });
    step([&] {
        if (lngCurLeft != lngLastLeft || lngCurTop != lngLastTop) {
            ResetIdleCount();
            lngLastLeft = lngCurLeft;
            lngLastTop = lngCurTop;
        }
    });
    if (state.intAutoTray == 0) return;
    if (!isVisible()) return;
    if (state.intIdleCount > -32768) --state.intIdleCount;
    if (state.intIdleCount == 0) {
        step([&] { cmdPlay_Click(8); });
        state.intIdleCount = 0;
    }
}

}  // namespace rux::ui
