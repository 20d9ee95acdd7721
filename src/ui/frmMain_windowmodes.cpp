// The two layouts: the list shown or collapsed.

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

}  // namespace rux::ui
