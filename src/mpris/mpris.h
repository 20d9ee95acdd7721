#pragma once
// The player on the session bus as org.mpris.MediaPlayer2.rux: the MPRIS2
// root and player interfaces at /org/mpris/MediaPlayer2, so that the
// desktop's media keys and controls drive it.

#include <QDBusConnection>
#include <QString>

#include <memory>

namespace rux::playback {
class PlayerView;
}

namespace rux::mpris {

class MprisPlayer;

class MprisService {
public:
    ~MprisService();
    MprisService(const MprisService&) = delete;
    MprisService& operator=(const MprisService&) = delete;

    // Puts the player on `bus` (the session bus by default) under the name
    // org.mpris.MediaPlayer2.rux, or, when another program holds that name,
    // org.mpris.MediaPlayer2.rux.instance<pid>, as MPRIS asks of a second
    // player. Nothing, silently, when the bus cannot be reached or refuses
    // both names: the player then works without media controls.
    static std::unique_ptr<MprisService> start(playback::PlayerView& view,
                                               QDBusConnection bus = QDBusConnection::sessionBus());

    // The bus name taken.
    const QString& serviceName() const { return name_; }
    MprisPlayer& player() { return *player_; }

private:
    MprisService(QDBusConnection bus, QString name, std::unique_ptr<QObject> root, MprisPlayer* player);

    QDBusConnection bus_;
    QString name_;
    std::unique_ptr<QObject> root_;  // the exported object; owns the adaptors and the player
    MprisPlayer* player_;
};

}  // namespace rux::mpris
