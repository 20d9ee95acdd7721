// The media controls' view of the player, and their methods.

#include "mpris/mpris_player.h"

#include "rux/steps.h"

#include <QByteArray>
#include <QDBusObjectPath>
#include <QMetaObject>

#include <limits>
#include <utility>

namespace rux::mpris {

namespace {

const QString kPlaying = QStringLiteral("Playing");
const QString kPaused = QStringLiteral("Paused");
const QString kStopped = QStringLiteral("Stopped");
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

// a + b, held at the ends of the 64-bit range.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // A sum overflows only when both operands have the same sign, so the sign of b tells which end
    // was passed. An offset of the largest 64-bit value added to position 5 gives that largest
    // value.
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                         : std::numeric_limits<std::int64_t>::min();
    return sum;
}

}  // namespace

using Status = playback::PlayerView::Status;

MprisPlayer::MprisPlayer(playback::PlayerView& view, QObject* parent) : QObject(parent), view_(view) {
    auto& signals_ = view_.viewSignals();
    connect(&signals_, &playback::PlayerViewSignals::changed, this, [this] { schedule(); });
    // Counting starts gives a song that begins again a new track id, although its path is the
    // same.
    connect(&signals_, &playback::PlayerViewSignals::songStarted, this, [this] {
        ++starts_;
        schedule();
    });
    connect(&signals_, &playback::PlayerViewSignals::positionJumped, this, [this] {
        jumped_ = true;
        schedule();
    });
    // A timer, not a queued call: the window's own events (input, paints,
    // the window manager's pings) get their turn between two runs.
    run_.setSingleShot(true);
    connect(&run_, &QTimer::timeout, this, [this] { runWaiting(); });
    // The baseline for refresh(): the first report holds only what changed since construction.
    reported_ = properties();
}

bool MprisPlayer::usable() const { return view_.viewUsable(); }

// Several signals before the queued refresh() runs lead to a single look at the player.
void MprisPlayer::schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(this, &MprisPlayer::refresh, Qt::QueuedConnection);
}

void MprisPlayer::refresh() {
    // Cleared before anything is emitted, so a change made by a listener schedules another look
    // instead of being lost.
    scheduled_ = false;
    const QVariantMap now = properties();
    QVariantMap changed;
    // properties() returns the same keys each time, so walking the new map is enough. Metadata is
    // compared and sent as one value.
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
    switch (view_.playerStatus()) {
    case Status::Playing: return kPlaying;
    case Status::Paused: return kPaused;
    case Status::Stopped: break;
    }
    return kStopped;
}

std::string MprisPlayer::openPath() const { return usable() ? view_.openSongPath() : std::string(); }

// While a song plays or is paused this is the file the device has open; when stopped it is the
// entry's file.
std::string MprisPlayer::trackPath() const {
    if (!usable() || !view_.hasEntries()) return {};
    if (playbackStatus() != kStopped) return openPath();
    return view_.entrySongPath();
}

QString MprisPlayer::trackId() const {
    const std::string path = trackPath();
    if (path.empty()) return kNoTrack;
    // The NUL cannot occur in a path, so path and counter cannot run together: "a1" with 2 stays
    // distinct from "a" with 12.
    const std::string key = path + '\0' + std::to_string(starts_);
    // Only the last key is remembered. Going from song A to B and back to A gives serials 1, 2 and
    // 3, not 1 again.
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

    m.insert(QStringLiteral("xesam:title"), view_.shownTitle());

    // The length is that of the open song, so it is left out when the metadata describes a
    // different file.
    if (path == openPath()) {
        const std::int32_t length = view_.songLengthMs();
        // Widened before multiplying: in 32 bits, milliseconds times 1000 would overflow after
        // about 35 minutes.
        if (length > 0) m.insert(QStringLiteral("mpris:length"), QVariant::fromValue<qlonglong>(qlonglong(length) * 1000));
    }
    return m;
}

std::int64_t MprisPlayer::position() const {
    if (!usable() || playbackStatus() == kStopped) return 0;
    const auto ms = view_.songPositionMs();
    return ms ? std::int64_t(*ms) * 1000 : 0;
}

bool MprisPlayer::canGoNext() const { return usable() && view_.hasEntries(); }
bool MprisPlayer::canGoPrevious() const { return canGoNext() && view_.previousAllowed(); }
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
    if (usable()) step([&] { view_.viewPlay(); });
}

void MprisPlayer::Pause() {
    // PlayPause() sends viewPause() for a paused song too, so the status has to be tested here for
    // Pause to leave such a song alone.
    if (usable() && playbackStatus() == kPlaying) step([&] { view_.viewPause(); });
}

void MprisPlayer::PlayPause() {
    if (!usable()) return;
    if (playbackStatus() == kStopped) step([&] { view_.viewPlay(); });
    else step([&] { view_.viewPause(); });
}

void MprisPlayer::Stop() {
    if (usable()) step([&] { view_.viewStop(); });
}

void MprisPlayer::Next() {
    if (usable()) step([&] { view_.viewNext(); });
}

void MprisPlayer::Previous() {
    // The previous button is greyed in random play; there is nothing to press.
    if (usable() && view_.previousAllowed()) step([&] { view_.viewPrevious(); });
}

void MprisPlayer::SetPosition(const QString& id, std::int64_t us) {
    // trackId() itself returns kNoTrack when there is no song, so comparing with the current id
    // alone would let that value through.
    if (!usable() || us < 0 || id == kNoTrack || id != trackId()) return;
    const std::int64_t length = std::int64_t(view_.songLengthMs()) * 1000;
    if (us > length) return;
    step([&] { view_.viewSeek(us / 1000); });
}

void MprisPlayer::Seek(std::int64_t offsetUs) {
    if (!usable() || playbackStatus() != kPlaying) return;
    // At position 5,000,000 an offset of -8,000,000 gives 0, not a negative target.
    seekTarget(std::max<std::int64_t>(0, saturatingAdd(position(), offsetUs)));
}

// Tests the status again because a queued seek arrives here some time after it was posted.
void MprisPlayer::seekTarget(std::int64_t targetUs) {
    if (!usable() || playbackStatus() != kPlaying) return;
    const std::int64_t length = std::int64_t(view_.songLengthMs()) * 1000;
    // For a song of 180,000 ms, a target of 180,000,000 still seeks, while 180,000,001 goes to the
    // next song.
    if (targetUs > length) {
        step([&] { view_.viewNext(); });
        return;
    }
    step([&] { view_.viewSeek(targetUs / 1000); });
}

void MprisPlayer::Raise() {
    if (view_.viewUsable()) step([&] { view_.viewRaise(); });
}

void MprisPlayer::Quit() {
    if (view_.viewUsable()) step([&] { view_.viewQuit(); });
}

void MprisPlayer::queue(Call call) {
    // A call of the same kind that still waits is replaced: it leaves its
    // place and the new one goes last, in the order the calls came.
    std::erase(waiting_, call);
    // With Play and Next waiting, another Play leaves the order Next, Play.
    waiting_.push_back(call);
    // A running timer is not restarted; otherwise a steady stream of calls would keep putting the
    // run off.
    if (run_.isActive()) return;
    // Before the first run the spacing counts as already elapsed, so the delay is 0. Later, with a
    // spacing of 25 ms, a call 10 ms after the last run waits 15 ms.
    const qint64 since = lastRun_.isValid() ? lastRun_.elapsed() : runSpacingMs;
    run_.start(int(std::max<qint64>(0, runSpacingMs - since)));
}

void MprisPlayer::post(Call call) {
    if (call == Call::Seek) return;  // a seek has its target: postSeek
    queue(call);
}

void MprisPlayer::postSeek(std::int64_t offsetUs) {
    if (!usable() || playbackStatus() != kPlaying) return;
    // Fixed as an absolute target now, so the time spent waiting does not shift it.
    seekTargetUs_ = std::max<std::int64_t>(0, saturatingAdd(position(), offsetUs));
    seekTrack_ = trackId();
    queue(Call::Seek);
}

void MprisPlayer::postSetPosition(const QString& id, std::int64_t us) {
    if (!usable() || us < 0 || id == kNoTrack || id != trackId()) return;
    if (us > std::int64_t(view_.songLengthMs()) * 1000) return;
    seekTargetUs_ = us;
    seekTrack_ = id;
    // The playing status is not tested here; seekTarget() does that when the call runs.
    queue(Call::Seek);
}

std::vector<MprisPlayer::Call> MprisPlayer::waiting() const { return waiting_; }

void MprisPlayer::runWaiting() {
    // Calls that come while these run wait for the next turn.
    const std::vector<Call> calls = std::exchange(waiting_, {});
    // The methods test the player's state again, since it may have changed after the post: a Pause
    // whose song has stopped meanwhile does nothing.
    for (const Call call : calls) {
        switch (call) {
        case Call::Play: Play(); break;
        case Call::Pause: Pause(); break;
        case Call::PlayPause: PlayPause(); break;
        case Call::Stop: Stop(); break;
        case Call::Next: Next(); break;
        case Call::Previous: Previous(); break;
        // The id also changes when the same file starts again, so a seek posted before the restart
        // is dropped too.
        case Call::Seek:
            // A target meant for a song that no longer plays is stale.
            if (seekTrack_ == trackId()) seekTarget(seekTargetUs_);
            break;
        case Call::Raise: Raise(); break;
        case Call::Quit: Quit(); break;
        }
    }
    // Started after the loop, so the spacing counts from the end of the run however long the calls
    // took.
    lastRun_.start();
}

}  // namespace rux::mpris
