// Starting, stopping, pausing and changing songs.

#include "ui/frmMain.h"

#include "platform/files.h"
#include "playback/position.h"
#include "playback/transport.h"
#include "playlist/title_reader.h"
#include "rux/steps.h"

namespace rux::ui {

namespace {
const QString kNoMidiFiles = QStringLiteral("MIDIファイルが見つかりません");
}

void frmMain::StopSong() {
    // Announced on entry, before the state below changes: a slot called directly still reads the
    // old values.
    emit playerChanged();
    step([&] { setTimer1(0); });
    step([&] {
        setShpBarLeft(0);
        picBar->update();
    });
    step([&] { state.objMIDI->Position("0"); });
    step([&] {
        lblTime->setCaption(QStringLiteral("00:00"));
        lblTT->setCaption(QStringLiteral("00:00"));
    });
    // Cleared before the device stops, because Timer1_Timer takes a device that is not playing
    // while this flag is set for the end of a song and moves on to the next.
    intPlaying = kFalse;
    step([&] { state.objMIDI->StopM(); });
    step([&] { SetButtonState(0); });
    step([&] { ModifyTrayIcon(Image2, state.strAppTitle); });
}

void frmMain::StartSong() {
    emit playerChanged();
    // No step skipping: the first failure ends the procedure.
    const std::string& name = item(state.strFileNames, state.intCurIndex);
    if (!state.objMIDI) fail("no sequencer");
    lblTitle->setCaption(playlist::GetMidiTitle(services.files, state.strFolder, name));
    ModifyTrayIcon(Image1, lblTitle->caption() + QChar(u'\0'));
    // The quotes are part of the name given to the device; openSongPath takes them off again. The
    // length asked for below is that of this file, so the name has to be set first.
    state.objMIDI->FileName("\"" + state.strFolder + name + "\"");
    lblTime->setCaption(QStringLiteral("00:00"));
    lblTT->setCaption(FormatTime(state.objMIDI->Length()));
    state.objMIDI->Play();
    intPlaying = kTrue;
    SetButtonState(2);
    intBlink = kTrue;
    // A device that is stopped right after Play did not start, so flag, buttons and tray go back.
    // The timer is started even then: its next tick finds a length of 0, if that was the cause,
    // puts the notice in the title line and stops again.
    if (state.objMIDI->Mode() == "STOPPED") StopSong();
    setTimer1(200);
    emit songStarted();
}

void frmMain::PlaySong() {
    emit playerChanged();
    if (state.intLastIndex == -1) {
        step([&] { lblTitle->setCaption(kNoMidiFiles); });
        step([&] { StopSong(); });
        return;
    }
    if (resumeIfPaused()) return;
    step([&] {
        // A song already playing is left alone, which is why List1_DblClick stops it before
        // calling here.
        if (state.objMIDI->Mode() != "PLAYING") {
            step([&] { selectEntry(state.intCurIndex); });
            step([&] { StartSong(); });
        }
    });
}

// Shared by play and pause, which makes pause a toggle. If the mode cannot be read, `paused` stays
// false and the caller goes on as for a song that is not paused. The timer needs no restart, since
// PauseSong leaves it running.
bool frmMain::resumeIfPaused() {
    bool paused = false;
    step([&] { paused = state.objMIDI->Mode() == "PAUSED"; });
    if (!paused) return false;
    step([&] { state.objMIDI->ResumeM(); });
    step([&] { SetButtonState(2); });
    intPlaying = kTrue;
    return true;
}

void frmMain::PauseSong() {
    emit playerChanged();
    if (resumeIfPaused()) return;
    step([&] {
        if (state.objMIDI->Mode() == "PLAYING") {
            step([&] { state.objMIDI->Pause(); });
            step([&] { SetButtonState(1); });
            // With the flag down, the timer that keeps polling does not take the pause for the end
            // of the song.
            intPlaying = kFalse;
        }
    });
}

void frmMain::NextSong() { changeSong(true); }

void frmMain::PrevSong() { changeSong(false); }

// Unlike StopSong, this leaves intPlaying as it was, since the flag decides further down whether
// the new entry starts at once. After a pause it is kFalse, so next and previous then only show
// the entry.
void frmMain::changeSong(bool forward) {
    emit playerChanged();
    step([&] {
        setShpBarLeft(0);
        picBar->update();
    });
    if (state.intLastIndex == -1) {
        step([&] { lblTitle->setCaption(kNoMidiFiles); });
        step([&] { StopSong(); });
        return;
    }
    step([&] { setTimer1(0); });
    step([&] {
        state.objMIDI->Position("0");
        state.objMIDI->StopM();
    });
    step([&] { SetButtonState(0); });
    if (forward) {
        step([&] { state.intCurIndex = nextIndex(state.intCurIndex, state.intLastIndex); });
        // Random play draws the next entry; previous never does.
        step([&] {
            // A step of its own: if the draw fails, the index from nextIndex stands.
            if (chkValue(0) == 1) state.intCurIndex = randomIndex(services.runtime.rnd(), state.intLastIndex);
        });
    } else {
        step([&] { state.intCurIndex = previousIndex(state.intCurIndex, state.intLastIndex); });
    }
    step([&] { selectEntry(state.intCurIndex); });
    if (intPlaying == kTrue) {
        step([&] { StartSong(); });
        return;
    }
    step([&] { lblTitle->setCaption(listText(state.intCurIndex)); });
    step([&] { lblTime->setCaption(QStringLiteral("00:00")); });
    step([&] { lblTT->setCaption(QStringLiteral("00:00")); });
}

void frmMain::SetButtonState(std::int16_t buttonState) {
    // The button keeps the name of the picture it shows, for whoever asks.
    auto picture = [](QPushButton* b, const QImage& image, const char* name) {
        b->setIcon(QIcon(QPixmap::fromImage(image)));
        b->setProperty("picture", QString::fromLatin1(name));
    };
    // 0 is stopped, 1 paused, 2 playing. The picture of cmdPlay[1] differs only when paused, that
    // of cmdPlay[2] only when playing. Pausing leaves the menu's check marks alone, so a paused
    // song keeps play checked.
    switch (buttonState) {
    case 0:
        step([&] { mnu0_play->setChecked(false); });
        step([&] { mnu0_stop->setChecked(true); });
        step([&] { picture(cmdPlay[1], Image8, "Image8"); });
        step([&] { picture(cmdPlay[2], Image9, "Image9"); });
        break;
    case 1:
        step([&] { picture(cmdPlay[1], Image5, "Image5"); });
        step([&] { picture(cmdPlay[2], Image9, "Image9"); });
        break;
    case 2:
        step([&] { mnu0_play->setChecked(true); });
        step([&] { mnu0_stop->setChecked(false); });
        step([&] { picture(cmdPlay[1], Image8, "Image8"); });
        step([&] { picture(cmdPlay[2], Image6, "Image6"); });
        break;
    default: break;
    }
}

}  // namespace rux::ui
