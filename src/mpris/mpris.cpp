// Putting the player on the session bus and announcing its changes.

#include "mpris/mpris.h"

#include "mpris/mpris_adaptors.h"
#include "mpris/mpris_player.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>

#include <unistd.h>

namespace rux::mpris {

namespace {
const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kName = QStringLiteral("org.mpris.MediaPlayer2.rux");
}  // namespace

// Builds the object tree first, then exports it, then takes the name, so the object is already in
// place when the name appears on the bus. Each failure returns null, and the root's owner frees
// the player and both adaptors.
std::unique_ptr<MprisService> MprisService::start(playback::PlayerView& view, QDBusConnection bus) {
    if (!bus.isConnected()) return nullptr;
    auto root = std::make_unique<QObject>();
    auto* player = new MprisPlayer(view, root.get());
    new MprisRootAdaptor(root.get(), *player);
    new MprisPlayerAdaptor(root.get(), *player);
    if (!bus.registerObject(kObjectPath, root.get(), QDBusConnection::ExportAdaptors)) return nullptr;

    QString name = kName;
    if (!bus.registerService(name)) {
        // With process id 4321 this gives org.mpris.MediaPlayer2.rux.instance4321.
        name = kName + QStringLiteral(".instance") + QString::number(::getpid());
        if (!bus.registerService(name)) {
            bus.unregisterObject(kObjectPath);
            return nullptr;
        }
    }

    // The root is the connection's context, so forwarding ends when it is destroyed.
    QObject::connect(player, &MprisPlayer::propertiesChanged, root.get(), [bus](const QVariantMap& changed) mutable {
        QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        // The last argument lists properties announced without a value; it is empty because
        // `changed` carries the values.
        signal << QStringLiteral("org.mpris.MediaPlayer2.Player") << changed << QStringList();
        bus.send(signal);
    });
    return std::unique_ptr<MprisService>(new MprisService(bus, name, std::move(root), player));
}

MprisService::MprisService(QDBusConnection bus, QString name, std::unique_ptr<QObject> root, MprisPlayer* player)
    : bus_(std::move(bus)), name_(std::move(name)), root_(std::move(root)), player_(player) {}

// Runs before the members are destroyed, so the object leaves the bus while root_ still exists.
MprisService::~MprisService() {
    bus_.unregisterService(name_);
    bus_.unregisterObject(kObjectPath);
}

}  // namespace rux::mpris
