#pragma once
// What the desktop's media controls see of the player and what they may do
// with it, without the bus: the MPRIS2 player properties read from the
// player view, and the methods, each through the view's transport calls, so
// that the window, the tray icon and the device stay as the buttons leave
// them.
//
// Changes are announced after the handler that made them, between window
// events: each of the view's signals schedules one look, which reports only
// what differs from the last one.
//
// Calls from the bus go through post...(): they are queued and run after
// the events already waiting, with at most one call of each kind waiting.
// A call of a kind that is still waiting replaces it (for a seek the newest
// target wins), so however fast a client calls, the window spends at most
// one run of each kind on them per turn of its event loop and keeps
// answering.

#include "playback/player_view.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rux::mpris {

class MprisPlayer : public QObject {
    Q_OBJECT
public:
    explicit MprisPlayer(playback::PlayerView& view, QObject* parent = nullptr);

    // "Playing" while the player means to play (the play button's playing
    // look), "Paused" while the device is paused, else "Stopped".
    QString playbackStatus() const;
    // The song that plays or is paused, else the entry that Play starts:
    // mpris:trackid (new whenever that file changes or a song starts again
    // from its beginning), xesam:url (file URL
    // of the file system's bytes), xesam:title (the title line; the entry's
    // list text while the line shows the program's name), and mpris:length
    // in microseconds once the device has the file open. Only the
    // "no track" id when the playlist is empty.
    QVariantMap metadata() const;
    QString trackId() const;
    // Microseconds into the song the device has open; 0 when stopped.
    std::int64_t position() const;
    bool canGoNext() const;      // the playlist has an entry
    bool canGoPrevious() const;  // and the previous button is not greyed (random play)
    bool canPlay() const;        // the playlist has an entry
    bool canPause() const;       // the same: pausing belongs to every song
    bool canSeek() const;        // only while playing, as the seek bar
    // Every player property above, by its MPRIS name.
    QVariantMap properties() const;

    // Methods. Each does what the matching button or tray item does, or
    // nothing; none reports a failure.
    void Play();       // PlaySong: resumes, starts, or leaves a playing song
    void Pause();      // PauseSong, only while playing
    void PlayPause();  // PlaySong when stopped, else PauseSong
    void Stop();       // StopSong
    void Next();       // NextSong, as the next button
    void Previous();   // PrevSong, unless the previous button is greyed
    // Ignored unless trackId is the current one and 0 <= us <= the length;
    // then the seek of the seek bar (which acts only while playing).
    void SetPosition(const QString& trackId, std::int64_t us);
    // While playing: to position + offset, at least 0; past the end acts as
    // Next. Any offset, however large, is safe.
    void Seek(std::int64_t offsetUs);
    void Raise();  // back from the tray (RestoreFromTray), or to the front
    void Quit();   // as the tray menu's quit item

    // The calls as the bus makes them: queued, one of each kind waiting.
    enum class Call { Play, Pause, PlayPause, Stop, Next, Previous, Seek, Raise, Quit };
    void post(Call call);
    // The target (position + offset, at least 0) is taken now, from the
    // song playing now; it is dropped when another song plays by the run.
    void postSeek(std::int64_t offsetUs);
    // Checked now as SetPosition checks, then queued as a seek.
    void postSetPosition(const QString& trackId, std::int64_t us);
    // The calls waiting, in the order they will run.
    std::vector<Call> waiting() const;
    // The least time from the end of one run of waiting calls to the start
    // of the next: under a flood the window spends at most about one run in
    // this much time on the calls (a seek costs the window a few ms).
    int runSpacingMs = 25;

public slots:
    // Looks at the player now and reports what changed (also scheduled).
    void refresh();

signals:
    // The player properties whose values differ from the last report, and
    // the position after a jump.
    void propertiesChanged(const QVariantMap& changed);
    // The playing song was moved; its new position in microseconds.
    void seeked(std::int64_t positionUs);

private:
    bool usable() const;
    // The file the device has open as a path, empty when none.
    std::string openPath() const;
    // The file the metadata describes, empty when none.
    std::string trackPath() const;
    void schedule();
    // Runs the calls waiting.
    void runWaiting();
    void queue(Call call);
    // While playing: to `targetUs`; past the end as Next.
    void seekTarget(std::int64_t targetUs);

    playback::PlayerView& view_;
    std::vector<Call> waiting_;
    std::int64_t seekTargetUs_ = 0;
    QString seekTrack_;
    QTimer run_;
    QElapsedTimer lastRun_;  // since the end of the last run; invalid before the first
    QVariantMap reported_;
    bool scheduled_ = false;
    bool jumped_ = false;
    // The track id follows the described file and each start of a song.
    std::uint64_t starts_ = 0;
    mutable std::string idKey_;
    mutable std::uint64_t idSerial_ = 0;
};

}  // namespace rux::mpris
