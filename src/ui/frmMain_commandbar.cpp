// The command bar, its common click steps and the tooltips.

#include "ui/frmMain.h"

#include "rux/steps.h"
#include "ui/input_filter.h"

#include <QTimer>

namespace rux::ui {

// Wires the command bar's input and turns clicks into transport, folder, list-view and tray calls.
// Both click handlers first reset the idle countdown and refocus the playlist, then choose by
// control index; an index without a case does nothing more. The input handlers return false, so
// the controls still get their events.
void frmMain::installCommandBarInput() {
    // The buttons and boxes: a move resets the countdown, a release gives
    // the focus back to the playlist.
    const auto button = [this](QEvent* event) {
        if (event->type() == QEvent::MouseMove) ResetIdleCount();
        // The zero timer fires from the event loop, so the focus moves after the button has
        // handled this release.
        if (event->type() == QEvent::MouseButtonRelease) QTimer::singleShot(0, this, [this] { RefocusPlaylist(); });
        return false;
    };
    // Slots 3 and 4 stay null, hence the test.
    for (QPushButton* control : cmdPlay)
        if (control) installInput(control, button);
    for (QPushButton* control : chkMode) installInput(control, button);
    installInput(picCmd, [this](QEvent* event) {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove) ResetIdleCount();
        return false;
    });
}

void frmMain::RefocusPlaylist() {
    step([&] { List1->setFocus(); });
    step([&] { picCmd->update(); });
}

void frmMain::cmdPlay_Click(int index) {
    ResetIdleCount();
    RefocusPlaylist();
    switch (index) {
    case 0: step([&] { StopSong(); }); break;
    case 1: step([&] { PauseSong(); }); break;
    case 2: step([&] { PlaySong(); }); break;
    case 5: step([&] { PrevSong(); }); break;
    case 6: step([&] { NextSong(); }); break;
    case 7:
        step([&] { BrowseFolder(); });
        // Must come second: the chosen path reaches it through lblPath, not a return value.
        step([&] { LoadFolder(); });
        break;
    case 8: step([&] { GoToTray(); }); break;
    default: break;
    }
}

void frmMain::chkMode_Click(int index) {
    ResetIdleCount();
    RefocusPlaylist();
    switch (index) {
    case 0: {
        emit playerChanged();
        // With box 0 at 1, the previous button and its tray item are both disabled; at 0 both are
        // enabled again.
        const bool random = chkValue(0) == 1;
        step([&] { cmdPlay[5]->setEnabled(!random); });
        step([&] { mnu0_prev->setEnabled(!random); });
        break;
    }
    case 2: step([&] { ApplyListView(); }); break;
    default: break;
    }
}

void frmMain::SetToolTips(std::int16_t flag) {
    // Any flag but 0, such as 1 or -1, clears the tips by setting empty strings.
    const bool shown = flag == 0;
    auto tip = [&](QWidget* w, const char* text) { w->setToolTip(shown ? QString::fromUtf8(text) : QString()); };
    tip(picBar, "曲ポジション変更");
    tip(shpBar, "曲ポジション変更");
    tip(imgVol, "ボリューム（右クリックでソース選択）");
    tip(cmdPlay[0], "停止");
    tip(cmdPlay[1], "一時停止");
    tip(cmdPlay[2], "演奏");
    tip(cmdPlay[5], "前曲");
    tip(cmdPlay[6], "次曲");
    tip(cmdPlay[7], "フォルダ指定");
    tip(cmdPlay[8], "タスクトレイへ");
    tip(chkMode[0], "ランダム選曲 ON/OFF");
    tip(chkMode[1], "オートプレイ ON/OFF");
    tip(chkMode[2], "リスト表示 ON/OFF");
}

}  // namespace rux::ui
