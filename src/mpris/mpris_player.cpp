// The media controls' view of the player, and their methods.

#include "mpris/mpris_player.h"

#include "playback/position.h"
#include "rux/steps.h"
#include "ui/frmMain.h"

#include <QByteArray>
#include <QDBusObjectPath>
#include <QMetaObject>

#include <limits>

namespace rux::mpris {

namespace {

const QString kPlaying = QStringLiteral("Playing");
const QString kPaused = QStringLiteral("Paused");
const QString kStopped = QStringLiteral("Stopped");
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

// a + b, held at the ends of the 64-bit range.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                         : std::numeric_limits<std::int64_t>::min();
    return sum;
}

}  // namespace

MprisPlayer::MprisPlayer(ui::frmMain& form, QObject* parent) : QObject(parent), form_(form) {
    connect(&form_, &ui::frmMain::playerChanged, this, [this] { schedule(); });
    connect(&form_, &ui::frmMain::songStarted, this, [this] {
        ++starts_;
        schedule();
    });
    connect(&form_, &ui::frmMain::positionJumped, this, [this] {
        jumped_ = true;
        schedule();
    });
    if (form_.Timer2) connect(form_.Timer2, &QTimer::timeout, this, [this] { schedule(); });
    reported_ = properties();
}

bool MprisPlayer::usable() const { return !form_.unloaded() && form_.state.objMIDI; }

void MprisPlayer::schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(this, &MprisPlayer::refresh, Qt::QueuedConnection);
}

void MprisPlayer::refresh() {
    scheduled_ = false;
    const QVariantMap now = properties();
    QVariantMap changed;
    for (auto it = now.begin(); it != now.end(); ++it)
        if (reported_.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    reported_ = now;
    // The position moves all the time and is announced only when it jumps,
    // also as MPRIS's Seeked, which is what clients listen to.
    const bool jumped = jumped_;
    jumped_ = false;
    if (jumped) changed.insert(QStringLiteral("Position"), QVariant::fromValue<qlonglong>(position()));
    if (!changed.isEmpty()) emit propertiesChanged(changed);
    if (jumped) emit seeked(position());
}

QString MprisPlayer::playbackStatus() const {
    if (!usable()) return kStopped;
    if (form_.intPlaying == kTrue) return kPlaying;
    return form_.state.objMIDI->Mode() == "PAUSED" ? kPaused : kStopped;
}

std::string MprisPlayer::openPath() const {
    if (!usable()) return {};
    std::string quoted = form_.state.objMIDI->FileName();
    if (quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"') return quoted.substr(1, quoted.size() - 2);
    return quoted;
}

std::string MprisPlayer::trackPath() const {
    if (!usable() || form_.state.intLastIndex < 0) return {};
    if (playbackStatus() != kStopped) return openPath();
    const auto& names = form_.state.strFileNames;
    const int index = form_.state.intCurIndex;
    if (index < 0 || index >= static_cast<int>(names.size())) return {};
    return form_.state.strFolder + names[static_cast<std::size_t>(index)];
}

QString MprisPlayer::trackId() const {
    const std::string path = trackPath();
    if (path.empty()) return kNoTrack;
    const std::string key = path + '\0' + std::to_string(starts_);
    if (key != idKey_) {
        idKey_ = key;
        ++idSerial_;
    }
    return QStringLiteral("/org/mpris/MediaPlayer2/rux/track/%1").arg(idSerial_);
}

QVariantMap MprisPlayer::metadata() const {
    QVariantMap m;
    const std::string path = trackPath();
    m.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackId())));
    if (path.empty()) return m;
    // The bytes of the path, percent-encoded: a name that is not UTF-8 stays exact.
    const QByteArray encoded = QByteArray::fromStdString(path).toPercentEncoding("/");
    m.insert(QStringLiteral("xesam:url"), QString::fromLatin1("file://" + encoded));

    QString title = visiblePart(form_.lblTitle->caption());
    if (title.isEmpty() || title == visiblePart(form_.state.strAppTitle)) {
        const int index = form_.state.intCurIndex;
        if (index >= 0 && index < form_.List1->count()) title = form_.listText(index);
    }
    m.insert(QStringLiteral("xesam:title"), title);

    if (path == openPath()) {
        const std::int32_t length = form_.state.objMIDI->Length();
        if (length > 0) m.insert(QStringLiteral("mpris:length"), QVariant::fromValue<qlonglong>(qlonglong(length) * 1000));
    }
    return m;
}

std::int64_t MprisPlayer::position() const {
    if (!usable() || playbackStatus() == kStopped) return 0;
    const auto ms = positionMs(form_.state.objMIDI->Position());
    return ms ? std::int64_t(*ms) * 1000 : 0;
}

bool MprisPlayer::canGoNext() const { return usable() && form_.state.intLastIndex >= 0; }
bool MprisPlayer::canGoPrevious() const { return canGoNext() && form_.cmdPlay[5]->isEnabled(); }
bool MprisPlayer::canPlay() const { return canGoNext(); }
bool MprisPlayer::canPause() const { return canGoNext(); }
bool MprisPlayer::canSeek() const { return usable() && playbackStatus() == kPlaying; }

QVariantMap MprisPlayer::properties() const {
    return {
        {QStringLiteral("PlaybackStatus"), playbackStatus()},
        {QStringLiteral("Metadata"), metadata()},
        {QStringLiteral("CanGoNext"), canGoNext()},
        {QStringLiteral("CanGoPrevious"), canGoPrevious()},
        {QStringLiteral("CanPlay"), canPlay()},
        {QStringLiteral("CanPause"), canPause()},
        {QStringLiteral("CanSeek"), canSeek()},
    };
}

void MprisPlayer::Play() {
    if (usable()) step([&] { form_.PlaySong(); });
}

void MprisPlayer::Pause() {
    if (usable() && playbackStatus() == kPlaying) step([&] { form_.PauseSong(); });
}

void MprisPlayer::PlayPause() {
    if (!usable()) return;
    if (playbackStatus() == kStopped) step([&] { form_.PlaySong(); });
    else step([&] { form_.PauseSong(); });
}

void MprisPlayer::Stop() {
    if (usable()) step([&] { form_.StopSong(); });
}

void MprisPlayer::Next() {
    if (usable()) step([&] { form_.NextSong(); });
}

void MprisPlayer::Previous() {
    // The previous button is greyed in random play; there is nothing to press.
    if (usable() && form_.cmdPlay[5]->isEnabled()) step([&] { form_.PrevSong(); });
}

void MprisPlayer::SetPosition(const QString& id, std::int64_t us) {
    if (!usable() || us < 0 || id == kNoTrack || id != trackId()) return;
    const std::int64_t length = std::int64_t(form_.state.objMIDI->Length()) * 1000;
    if (us > length) return;
    step([&] { form_.seekTo(us / 1000); });
}

void MprisPlayer::Seek(std::int64_t offsetUs) {
    if (!usable() || playbackStatus() != kPlaying) return;
    const std::int64_t length = std::int64_t(form_.state.objMIDI->Length()) * 1000;
    const std::int64_t target = std::max<std::int64_t>(0, saturatingAdd(position(), offsetUs));
    if (target > length) {
        step([&] { form_.NextSong(); });
        return;
    }
    step([&] { form_.seekTo(target / 1000); });
}

void MprisPlayer::Raise() {
    if (form_.unloaded()) return;
    if (!form_.isVisible()) {
        step([&] { form_.RestoreFromTray(); });
        return;
    }
    step([&] {
        form_.raise();
        form_.activateWindow();
    });
}

void MprisPlayer::Quit() {
    if (!form_.unloaded()) step([&] { form_.close(); });
}

}  // namespace rux::mpris
