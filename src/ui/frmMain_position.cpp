// The polling timer: seek bar, elapsed time, tray blink and the end of a song.

#include "ui/frmMain.h"

#include "platform/codepage.h"
#include "playback/position.h"
#include "rux/steps.h"

namespace rux::ui {

void frmMain::moveCoverToPosition() {
    // The length is asked first, then the position.
    const std::int32_t length = state.objMIDI->Length();
    if (auto left = coverLeft(length, state.objMIDI->Position())) setShpBarLeft(*left);
}

void frmMain::Timer1_Timer() {
    step([&] {
        if (isVisible()) moveCoverToPosition();
    });
    QString text;
    step([&] {
        if (auto ms = positionMs(state.objMIDI->Position())) text = FormatTime(*ms);
    });
    if (text != strLastTime) {
        step([&] { lblTime->setCaption(text); });
        strLastTime = text;
        step([&] { BlinkTrayIcon(); });
    }
    step([&] {
        if (state.objMIDI->Mode() != "PLAYING" && intPlaying == kTrue) NextSong();
    });
    step([&] {
        if (state.objMIDI->Length() != 0) return;
        step([&] {
            lblTitle->setCaption(platform::displayName(item(state.strFileNames, state.intCurIndex)) +
                                 QStringLiteral(" は演奏出来ません"));
        });
        step([&] { StopSong(); });
    });
}

void frmMain::picBar_MouseDown(int button, double x) {
    ResetIdleCount();
    if (button != 1) return;
    if (state.objMIDI->Mode() != "PLAYING") return;
    step([&] { setShpBarLeft(static_cast<float>(x)); });
    step([&] { picBar->update(); });
    step([&] { state.objMIDI->StopM(); });
    step([&] { state.objMIDI->Position(seekTarget(state.objMIDI->Length(), x)); });
    step([&] { state.objMIDI->Play(); });
}

void frmMain::shpBar_MouseDown(int button, double x) {
    ResetIdleCount();
    step([&] { List1->setFocus(); });
    if (button != 1) return;
    if (state.objMIDI->Mode() != "PLAYING") return;
    step([&] { setShpBarLeft(static_cast<float>(shpBarLeft() + x)); });
    step([&] { picBar->update(); });
    step([&] { state.objMIDI->StopM(); });
    step([&] { state.objMIDI->Position(seekTarget(state.objMIDI->Length(), shpBarLeft())); });
    step([&] { state.objMIDI->Play(); });
}

}  // namespace rux::ui
