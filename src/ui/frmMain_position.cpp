// The polling timer: seek bar, elapsed time, tray blink and the end of a song.

#include "ui/frmMain.h"

#include "rux/codepage.h"
#include "playback/position.h"
#include "rux/steps.h"
#include "rux/twips.h"
#include "ui/input_filter.h"

#include <algorithm>
#include <climits>

namespace rux::ui {

void frmMain::installPositionInput() {
    // The seek bar and its cover take their presses; a move over them is the user acting.
    auto bar = [this](void (frmMain::*mouseDown)(int, double)) {
        return [this, mouseDown](QEvent* event) {
            if (event->type() == QEvent::MouseMove) idle_.ResetIdleCount();
            if (event->type() != QEvent::MouseButtonPress) return false;
            const auto* mouse = static_cast<QMouseEvent*>(event);
            (this->*mouseDown)(buttonCode(mouse->button()), twips(mouse->position().x()));
            return true;
        };
    };
    installInput(picBar, bar(&frmMain::picBar_MouseDown));
    installInput(shpBar, bar(&frmMain::shpBar_MouseDown));
    // A press on the title panel or a label inside it ends there: the panel
    // and the labels take no press themselves, so Qt would hand it on to
    // the panel and then to the window's own press handler.
    installInput(picTitle, [this](QEvent* event) {
        if (event->type() == QEvent::MouseMove) idle_.ResetIdleCount();
        if (event->type() != QEvent::MouseButtonPress) return false;
        List1->setFocus();
        return true;
    });
    for (QWidget* label : std::initializer_list<QWidget*>{lblTitle, lblTime, lblS, lblTT})
        installInput(label, [this, label](QEvent* event) {
            if (label == lblTitle) {
                markFocus(event, lblTitle);
                if (isMenuKey(event)) {
                    lblTitle_MenuKey();
                    return true;
                }
            }
            const bool press = event->type() == QEvent::MouseButtonPress;
            if (press || event->type() == QEvent::MouseMove) idle_.ResetIdleCount();
            if (press && label == lblTitle) {
                const auto* mouse = static_cast<QMouseEvent*>(event);
                lblTitle_MouseDown(buttonCode(mouse->button()), mouse->globalPosition().toPoint());
            }
            return press;
        });
}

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

namespace {

// The one seek of a playing song, for the bar and for the media controls:
// the cover moves first, the bar is redrawn, the song stops, goes to the
// target and plays on, and the jump is announced. Each step is skipped when
// it fails; `target` is asked only when the seek is sent.
template <typename MoveCover, typename Target>
void seekPlaying(frmMain& form, MoveCover moveCover, Target target) {
    step(moveCover);
    step([&] { form.picBar->update(); });
    step([&] { form.state.objMIDI->StopM(); });
    step([&] { form.state.objMIDI->Position(target()); });
    step([&] { form.state.objMIDI->Play(); });
    emit form.positionJumped();
}

}  // namespace

void frmMain::picBar_MouseDown(int button, double x) {
    idle_.ResetIdleCount();
    if (button != 1) return;
    if (state.objMIDI->Mode() != "PLAYING") return;
    seekPlaying(
        *this, [&] { setShpBarLeft(static_cast<float>(x)); },
        [&] { return seekTarget(state.objMIDI->Length(), x); });
}

void frmMain::shpBar_MouseDown(int button, double x) {
    idle_.ResetIdleCount();
    step([&] { List1->setFocus(); });
    if (button != 1) return;
    if (state.objMIDI->Mode() != "PLAYING") return;
    seekPlaying(
        *this, [&] { setShpBarLeft(static_cast<float>(shpBarLeft() + x)); },
        [&] { return seekTarget(state.objMIDI->Length(), shpBarLeft()); });
}

void frmMain::seekTo(std::int64_t ms) {
    if (!state.objMIDI || state.objMIDI->Mode() != "PLAYING") return;
    // Digits as the seek bar sends them; a target beyond the device's
    // 32-bit milliseconds is the farthest one.
    const std::string target = std::to_string(std::clamp<std::int64_t>(ms, 0, INT32_MAX));
    seekPlaying(
        *this,
        [&] {
            if (auto left = coverLeft(state.objMIDI->Length(), target)) setShpBarLeft(*left);
        },
        [&] { return target; });
}

}  // namespace rux::ui
