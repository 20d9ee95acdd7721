// The playlist's click, double-click and keys.

#include "ui/frmMain.h"

#include "rux/steps.h"

namespace rux::ui {

void frmMain::List1_Click() {
    step([&] { state.intCurIndex = static_cast<std::int16_t>(selectedIndex()); });
    step([&] {
        const std::string mode = state.objMIDI->Mode();
        if (mode != "PLAYING" && mode != "PAUSED") lblTitle->setCaption(listText(state.intCurIndex));
    });
}

void frmMain::List1_DblClick() {
    step([&] { StopSong(); });
    step([&] { state.intCurIndex = static_cast<std::int16_t>(selectedIndex()); });
    step([&] { PlaySong(); });
}

void frmMain::List1_KeyDown(int keyCode) {
    ResetIdleCount();
    if (keyCode == 13) List1_DblClick();
}

}  // namespace rux::ui
