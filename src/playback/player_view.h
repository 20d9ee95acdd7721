#pragma once
// The player as code outside the window sees it (the desktop's media
// controls): what it plays, what it allows, and the transport calls. The
// main window implements it; its users never read a widget.
//
// All of it is for the user-interface thread.

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace rux::playback {

// The view's announcements. Each is emitted while a handler is at work; a
// listener looks at the view once the handler is done (queued).
class PlayerViewSignals : public QObject {
    Q_OBJECT
signals:
    // Something the view answers may have changed: the state, the song,
    // the playlist, the title shown or what the buttons allow.
    void changed();
    // A song was opened and started from its beginning (also the same again).
    void songStarted();
    // The playing song was moved to another place.
    void positionJumped();
};

class PlayerView {
public:
    enum class Status { Stopped, Playing, Paused };

    virtual ~PlayerView() = default;

    // False once the window has been unloaded or before the device exists:
    // every answer is then "nothing" and every call does nothing.
    virtual bool viewUsable() const = 0;
    // Playing while the player means to play (the play button's playing
    // look), Paused while the device is paused, else Stopped.
    virtual Status playerStatus() const = 0;
    // The playlist has at least one entry.
    virtual bool hasEntries() const = 0;
    // The previous button is not greyed (it is in random play).
    virtual bool previousAllowed() const = 0;
    // The title line as shown; the current entry's list text while the line
    // shows the program's name or nothing.
    virtual QString shownTitle() const = 0;
    // The file the device has open, as the file system's bytes; empty when none.
    virtual std::string openSongPath() const = 0;
    // The file of the current entry (the one Play starts); empty when none.
    virtual std::string entrySongPath() const = 0;
    // The open song's length in milliseconds, 0 when none.
    virtual std::int32_t songLengthMs() const = 0;
    // Milliseconds into the open song; none when the device gives no number.
    virtual std::optional<std::int64_t> songPositionMs() const = 0;

    // The transport, as the window's buttons and the tray menu do it.
    virtual void viewPlay() = 0;      // the play button
    virtual void viewPause() = 0;     // the pause button
    virtual void viewStop() = 0;      // the stop button
    virtual void viewNext() = 0;      // the next button
    virtual void viewPrevious() = 0;  // the previous button
    // Moves a playing song to `ms`, as a click on the seek bar does.
    virtual void viewSeek(std::int64_t ms) = 0;
    // Back from the tray, or to the front when shown.
    virtual void viewRaise() = 0;
    // As the tray menu's quit item.
    virtual void viewQuit() = 0;

    virtual PlayerViewSignals& viewSignals() = 0;
};

}  // namespace rux::playback
