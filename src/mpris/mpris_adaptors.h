#pragma once
// The two MPRIS2 interfaces as Qt D-Bus adaptors of one exported object.
// They only translate: every read goes to MprisPlayer, every call is posted
// to it (queued, coalesced) so that the answer goes back at once.

#include "mpris/mpris_player.h"

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

namespace rux::mpris {

class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool CanSetFullscreen READ canSetFullscreen)
    Q_PROPERTY(bool Fullscreen READ fullscreen)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
public:
    MprisRootAdaptor(QObject* object, MprisPlayer& player) : QDBusAbstractAdaptor(object), player_(player) {}

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool canSetFullscreen() const { return false; }
    bool fullscreen() const { return false; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Rux"); }
    // The installed menu entry, rux.desktop.
    QString desktopEntry() const { return QStringLiteral("rux"); }
    // The player opens no address or file given from outside: it plays the folder chosen in it.
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

public slots:
    void Raise() { player_.post(MprisPlayer::Call::Raise); }
    void Quit() { player_.post(MprisPlayer::Call::Quit); }

private:
    MprisPlayer& player_;
};

class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)
public:
    MprisPlayerAdaptor(QObject* object, MprisPlayer& player) : QDBusAbstractAdaptor(object), player_(player) {
        connect(&player_, &MprisPlayer::seeked, this, [this](std::int64_t us) { emit Seeked(qlonglong(us)); });
    }

    QString playbackStatus() const { return player_.playbackStatus(); }
    // The song plays at its own speed only.
    double rate() const { return 1.0; }
    void setRate(double) {}
    QVariantMap metadata() const { return player_.metadata(); }
    // The volume belongs to the mixer source of the volume gauge, not to the
    // media controls: full, and a new value is ignored.
    double volume() const { return 1.0; }
    void setVolume(double) {}
    qlonglong position() const { return player_.position(); }
    bool canGoNext() const { return player_.canGoNext(); }
    bool canGoPrevious() const { return player_.canGoPrevious(); }
    bool canPlay() const { return player_.canPlay(); }
    bool canPause() const { return player_.canPause(); }
    bool canSeek() const { return player_.canSeek(); }
    bool canControl() const { return true; }

public slots:
    void Next() { player_.post(MprisPlayer::Call::Next); }
    void Previous() { player_.post(MprisPlayer::Call::Previous); }
    void Pause() { player_.post(MprisPlayer::Call::Pause); }
    void PlayPause() { player_.post(MprisPlayer::Call::PlayPause); }
    void Stop() { player_.post(MprisPlayer::Call::Stop); }
    void Play() { player_.post(MprisPlayer::Call::Play); }
    void Seek(qlonglong Offset) { player_.postSeek(Offset); }
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) {
        player_.postSetPosition(TrackId.path(), Position);
    }
    void OpenUri(const QString&) {}

signals:
    void Seeked(qlonglong Position);

private:
    MprisPlayer& player_;
};

}  // namespace rux::mpris
