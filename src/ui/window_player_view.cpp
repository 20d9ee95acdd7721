// The window as the player view: answers from its state and its device,
// calls into its own transport procedures.

#include "ui/window_player_view.h"

#include "playback/clsMIDI.h"
#include "playback/position.h"

#include <QAbstractItemModel>

namespace rux::ui {

WindowPlayerView::WindowPlayerView(PlayerState& state, Label* lblTitle, QListWidget* List1, QPushButton* previousButton,
                                   Window window)
    : state_(state), lblTitle_(lblTitle), List1_(List1), previous_(previousButton), window_(std::move(window)) {}

bool WindowPlayerView::viewUsable() const { return !window_.unloaded() && state_.objMIDI; }

WindowPlayerView::Status WindowPlayerView::playerStatus() const {
    if (!viewUsable()) return Status::Stopped;
    if (window_.playing()) return Status::Playing;
    // Asked only when the play button does not show playing; a mode other than "PAUSED" counts as
    // stopped.
    return state_.objMIDI->Mode() == "PAUSED" ? Status::Paused : Status::Stopped;
}

bool WindowPlayerView::hasEntries() const { return viewUsable() && state_.intLastIndex >= 0; }

bool WindowPlayerView::previousAllowed() const { return previous_ && previous_->isEnabled(); }

QString WindowPlayerView::shownTitle() const {
    QString title = visiblePart(lblTitle_->caption());
    // Both sides go through visiblePart so that they compare in the same form. With no valid
    // current index, the empty text or the application title is returned as it is.
    if (title.isEmpty() || title == visiblePart(state_.strAppTitle)) {
        const int index = state_.intCurIndex;
        if (index >= 0 && index < List1_->count()) title = window_.listText(index);
    }
    return title;
}

std::string WindowPlayerView::openSongPath() const {
    if (!viewUsable()) return {};
    std::string quoted = state_.objMIDI->FileName();
    // The size test keeps a lone quote from matching as both front and back, where size() - 2
    // would wrap around. "a.mid" in quotes has 7 characters, so substr(1, 5) gives a.mid.
    if (quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"') return quoted.substr(1, quoted.size() - 2);
    return quoted;
}

std::string WindowPlayerView::entrySongPath() const {
    if (!hasEntries()) return {};
    const auto& names = state_.strFileNames;
    const int index = state_.intCurIndex;
    // The index is checked against the names themselves, as hasEntries() looks only at
    // intLastIndex.
    if (index < 0 || index >= static_cast<int>(names.size())) return {};
    // Joined with nothing in between, so strFolder has to bring its own trailing separator.
    return state_.strFolder + names[static_cast<std::size_t>(index)];
}

std::int32_t WindowPlayerView::songLengthMs() const { return viewUsable() ? state_.objMIDI->Length() : 0; }

std::optional<std::int64_t> WindowPlayerView::songPositionMs() const {
    if (!viewUsable()) return std::nullopt;
    const auto ms = positionMs(state_.objMIDI->Position());
    // No position stays apart from 0, which is a real place at the song's start.
    if (!ms) return std::nullopt;
    return std::int64_t(*ms);
}

void WindowPlayerView::viewPlay() { window_.play(); }
void WindowPlayerView::viewPause() { window_.pause(); }
void WindowPlayerView::viewStop() { window_.stop(); }
void WindowPlayerView::viewNext() { window_.next(); }
void WindowPlayerView::viewPrevious() { window_.previous(); }
void WindowPlayerView::viewSeek(std::int64_t ms) { window_.seek(ms); }
void WindowPlayerView::viewRaise() { window_.raise(); }
void WindowPlayerView::viewQuit() { window_.quit(); }

playback::PlayerViewSignals& WindowPlayerView::viewSignals() {
    if (!connected_) {
        // Set before connecting, so that a call coming back in from connectSignals does not
        // connect twice and double each notice.
        connected_ = true;
        auto* view = &signals_;
        window_.connectSignals(signals_);
        // The playlist and the title line change also without a transport
        // call: a scan, the title display, a delete.
        QObject::connect(lblTitle_, &Label::captionChanged, view, &playback::PlayerViewSignals::changed);
        QAbstractItemModel* model = List1_->model();
        QObject::connect(model, &QAbstractItemModel::modelReset, view, &playback::PlayerViewSignals::changed);
        QObject::connect(model, &QAbstractItemModel::rowsInserted, view, &playback::PlayerViewSignals::changed);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, view, &playback::PlayerViewSignals::changed);
        QObject::connect(model, &QAbstractItemModel::dataChanged, view, &playback::PlayerViewSignals::changed);
    }
    return signals_;
}

}  // namespace rux::ui
