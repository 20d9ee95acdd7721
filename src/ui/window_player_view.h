#pragma once
// The player view of the main window (playback/player_view.h): an adapter
// the window owns. It answers from the player's state, the title line, the
// playlist and the previous button, and calls the window's transport
// through the callbacks it is built with; what it may touch is what its
// constructor takes.

#include "playback/player_state.h"
#include "playback/player_view.h"
#include "ui/label.h"

#include <QListWidget>
#include <QPushButton>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace rux::ui {

class WindowPlayerView final : public playback::PlayerView {
public:
    // What the view asks of the window and what it has it do.
    struct Window {
        std::function<bool()> unloaded;
        std::function<bool()> playing;             // the play button's playing look
        std::function<QString(int index)> listText; // an entry's text as the list shows it
        std::function<void()> play, pause, stop, next, previous;
        std::function<void(std::int64_t ms)> seek;  // as a click on the seek bar
        std::function<void()> raise;                // back from the tray, or to the front
        std::function<void()> quit;                 // as the tray menu's quit item
        // Connects the window's own announcements to the view's, once, when
        // the view's signals are first asked for.
        std::function<void(playback::PlayerViewSignals&)> connectSignals;
    };
    WindowPlayerView(PlayerState& state, Label* lblTitle, QListWidget* List1, QPushButton* previousButton, Window window);

    bool viewUsable() const override;
    Status playerStatus() const override;
    bool hasEntries() const override;
    bool previousAllowed() const override;
    QString shownTitle() const override;
    std::string openSongPath() const override;
    std::string entrySongPath() const override;
    std::int32_t songLengthMs() const override;
    std::optional<std::int64_t> songPositionMs() const override;
    void viewPlay() override;
    void viewPause() override;
    void viewStop() override;
    void viewNext() override;
    void viewPrevious() override;
    void viewSeek(std::int64_t ms) override;
    void viewRaise() override;
    void viewQuit() override;
    // Emits changed() for the window's own signals, a new title line and
    // every change of the playlist's entries.
    playback::PlayerViewSignals& viewSignals() override;

private:
    PlayerState& state_;
    Label* lblTitle_;
    QListWidget* List1_;
    QPushButton* previous_;
    Window window_;
    playback::PlayerViewSignals signals_;
    bool connected_ = false;
};

}  // namespace rux::ui
