// The window as the player view: answers from its state and its device,
// calls into its own transport procedures.

#include "ui/frmMain.h"

#include "playback/position.h"
#include "rux/steps.h"

#include <QAbstractItemModel>

namespace rux::ui {

// Form_Load creates the device and Form_Unload sets unloaded_ before destroying it, so a query
// that comes earlier or later gets a neutral answer instead of reaching a null pointer.
bool frmMain::viewUsable() const { return !unloaded_ && state.objMIDI; }

frmMain::Status frmMain::playerStatus() const {
    if (!viewUsable()) return Status::Stopped;
    // The flag is asked before the device: from the end of a song until the next tick of
    // Timer1_Timer the device no longer reports PLAYING, yet intPlaying is still set and the
    // answer stays Playing. PauseSong clears the flag, so a paused song gets to the next line.
    if (intPlaying == kTrue) return Status::Playing;
    return state.objMIDI->Mode() == "PAUSED" ? Status::Paused : Status::Stopped;
}

// intLastIndex is the count less one: -1 for an empty playlist, 0 for a single song.
bool frmMain::hasEntries() const { return viewUsable() && state.intLastIndex >= 0; }

bool frmMain::previousAllowed() const { return cmdPlay[5] && cmdPlay[5]->isEnabled(); }

QString frmMain::shownTitle() const {
    QString title = visiblePart(lblTitle->caption());
    if (title.isEmpty() || title == visiblePart(state.strAppTitle)) {
        const int index = state.intCurIndex;
        // The list can be shorter than the playlist: while titles are being read it holds one
        // placeholder, so index 4 with a count of 1 leaves the title as it is.
        if (index >= 0 && index < List1->count()) title = listText(index);
    }
    return title;
}

std::string frmMain::openSongPath() const {
    if (!viewUsable()) return {};
    std::string quoted = state.objMIDI->FileName();
    // StartSong sets the name in quotes; a 10-character quoted name gives the 8 characters from
    // index 1. The size check keeps a lone quote from matching as both ends.
    if (quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"') return quoted.substr(1, quoted.size() - 2);
    return quoted;
}

std::string frmMain::entrySongPath() const {
    if (!hasEntries()) return {};
    const auto& names = state.strFileNames;
    const int index = state.intCurIndex;
    if (index < 0 || index >= static_cast<int>(names.size())) return {};
    // LoadFolder leaves strFolder ending in a slash, so joining the two is enough. This is the
    // current entry, which need not be the song the device has open.
    return state.strFolder + names[static_cast<std::size_t>(index)];
}

std::int32_t frmMain::songLengthMs() const { return viewUsable() ? state.objMIDI->Length() : 0; }

std::optional<std::int64_t> frmMain::songPositionMs() const {
    if (!viewUsable()) return std::nullopt;
    const auto ms = positionMs(state.objMIDI->Position());
    if (!ms) return std::nullopt;
    return std::int64_t(*ms);
}

void frmMain::viewPlay() { PlaySong(); }
void frmMain::viewPause() { PauseSong(); }
void frmMain::viewStop() { StopSong(); }
void frmMain::viewNext() { NextSong(); }
void frmMain::viewPrevious() { PrevSong(); }
void frmMain::viewSeek(std::int64_t ms) { seekTo(ms); }

void frmMain::viewRaise() {
    if (!isVisible()) {
        RestoreFromTray();
        return;
    }
    step([&] {
        raise();
        activateWindow();
    });
}

void frmMain::viewQuit() { close(); }

playback::PlayerViewSignals& frmMain::viewSignals() {
    // Connected once, at the first request; a second round of connections would deliver each
    // signal twice.
    if (!viewConnected_) {
        viewConnected_ = true;
        auto* view = &viewSignals_;
        connect(this, &frmMain::playerChanged, view, &playback::PlayerViewSignals::changed);
        connect(this, &frmMain::songStarted, view, &playback::PlayerViewSignals::songStarted);
        connect(this, &frmMain::positionJumped, view, &playback::PlayerViewSignals::positionJumped);
        // The playlist and the title line change also without a transport
        // call: a scan, the title display, a delete.
        connect(lblTitle, &Label::captionChanged, view, &playback::PlayerViewSignals::changed);
        QAbstractItemModel* model = List1->model();
        connect(model, &QAbstractItemModel::modelReset, view, &playback::PlayerViewSignals::changed);
        connect(model, &QAbstractItemModel::rowsInserted, view, &playback::PlayerViewSignals::changed);
        connect(model, &QAbstractItemModel::rowsRemoved, view, &playback::PlayerViewSignals::changed);
        connect(model, &QAbstractItemModel::dataChanged, view, &playback::PlayerViewSignals::changed);
    }
    return viewSignals_;
}

}  // namespace rux::ui
