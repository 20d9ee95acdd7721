// The command bar, its common click steps and the tooltips.

#include "ui/frmMain.h"

#include "rux/steps.h"
#include "ui/input_filter.h"

#include <QTimer>

namespace rux::ui {

// Ties the command bar's buttons and mode boxes to the player and gives them their spoken names
// and tips. Mouse moves restart the idle countdown and a release hands the focus back to the
// playlist; the click handlers do both again, then choose the action by the control's index. Names
// and tips draw on the same text tables, so an index must mean the same control in the arrays, the
// tables and the switches.
void frmMain::installCommandBarInput() {
    // The buttons and boxes: a move resets the countdown, a release gives
    // the focus back to the playlist.
    const auto button = [this](QEvent* event) {
        if (event->type() == QEvent::MouseMove) idle_.ResetIdleCount();
        // The zero timer puts the refocus off until control is back in the event loop, so the
        // button deals with its release first.
        if (event->type() == QEvent::MouseButtonRelease) QTimer::singleShot(0, this, [this] { RefocusPlaylist(); });
        return false;
    };
    for (QPushButton* control : cmdPlay)
        if (control) installInput(control, button);
    for (QPushButton* control : chkMode) installInput(control, button);
    installInput(picCmd, [this](QEvent* event) {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove) idle_.ResetIdleCount();
        return false;
    });
}

void frmMain::RefocusPlaylist() {
    step([&] { List1->setFocus(); });
    step([&] { picCmd->update(); });
}

void frmMain::cmdPlay_Click(int index) {
    idle_.ResetIdleCount();
    RefocusPlaylist();
    switch (index) {
    case 0: step([&] { StopSong(); }); break;
    case 1: step([&] { PauseSong(); }); break;
    case 2: step([&] { PlaySong(); }); break;
    case 5: step([&] { PrevSong(); }); break;
    case 6: step([&] { NextSong(); }); break;
    case 7:
        // A choice that leaves lblPath empty does not clear the playlist: LoadFolder then puts
        // state.strFolder back into lblPath and returns before scanning.
        step([&] { BrowseFolder(); });
        step([&] { LoadFolder(); });
        break;
    case 8: step([&] { GoToTray(); }); break;
    default: break;
    }
}

void frmMain::chkMode_Click(int index) {
    idle_.ResetIdleCount();
    RefocusPlaylist();
    switch (index) {
    case 0: {
        emit playerChanged();
        // While random play is on (1), the previous button, index 5, and its menu entry are
        // disabled together; any other value enables both.
        const bool random = chkValue(0) == 1;
        step([&] { cmdPlay[5]->setEnabled(!random); });
        step([&] { mnu0_prev->setEnabled(!random); });
        break;
    }
    case 2: step([&] { ApplyListView(); }); break;
    default: break;
    }
}

namespace {
// The tips' texts, which are also the names a screen reader speaks for
// these controls, tips shown or not.
constexpr const char* kPositionTip = "曲ポジション変更";
constexpr const char* kVolumeTip = "ボリューム（右クリックでソース選択）";
// The nulls hold places 3 and 4, so that a text's index stays that of its button: 5 is still 前曲.
// The loops below leave both places out.
constexpr const char* kButtonTips[9] = {"停止", "一時停止", "演奏", nullptr, nullptr, "前曲", "次曲", "フォルダ指定", "タスクトレイへ"};
constexpr const char* kBoxTips[3] = {"ランダム選曲 ON/OFF", "オートプレイ ON/OFF", "リスト表示 ON/OFF"};
}  // namespace

void frmMain::nameControls() {
    auto name = [](QWidget* w, const char* text, const char* description = nullptr) {
        w->setAccessibleName(QString::fromUtf8(text));
        if (description) w->setAccessibleDescription(QString::fromUtf8(description));
    };
    name(List1, "プレイリスト");
    name(picTitle, "曲情報");
    // The labels are spoken by their text (the title, the times); what they
    // stand for is their description.
    lblTitle->setAccessibleDescription(QStringLiteral("曲名"));
    lblTime->setAccessibleDescription(QStringLiteral("経過時間"));
    lblS->setAccessibleDescription(QStringLiteral("経過時間と曲の長さの区切り"));
    lblTT->setAccessibleDescription(QStringLiteral("曲の長さ"));
    name(gauge_->imgVol, kVolumeTip);
    name(picBar, kPositionTip);
    name(shpBar, kPositionTip);
    name(picCmd, "操作ボタン");
    for (int i : {0, 1, 2, 5, 6, 7, 8}) name(cmdPlay[static_cast<std::size_t>(i)], kButtonTips[i]);
    for (int i = 0; i < 3; ++i) name(chkMode[static_cast<std::size_t>(i)], kBoxTips[i]);
}

// A flag of 0 shows the tips; any other value gives the controls an empty text, which removes the
// tip but leaves the name set by nameControls.
void frmMain::SetToolTips(std::int16_t flag) {
    const bool shown = flag == 0;
    auto tip = [&](QWidget* w, const char* text) { w->setToolTip(shown ? QString::fromUtf8(text) : QString()); };
    tip(picBar, kPositionTip);
    tip(shpBar, kPositionTip);
    tip(gauge_->imgVol, kVolumeTip);
    for (int i : {0, 1, 2, 5, 6, 7, 8}) tip(cmdPlay[static_cast<std::size_t>(i)], kButtonTips[i]);
    for (int i = 0; i < 3; ++i) tip(chkMode[static_cast<std::size_t>(i)], kBoxTips[i]);
}

}  // namespace rux::ui
