// The media controls' view of the player and their methods over the fake
// sequencer: every method does exactly what its button does to the device
// and the controls, what is announced, and the calls that must do nothing.

#include "mpris/mpris_adaptors.h"
#include "mpris/mpris_player.h"
#include "ui/frmProp.h"
#include "ui/harness.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <QDBusObjectPath>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

using rux::mpris::MprisPlayer;
using rux::testing::Harness;
using Mode = rux::fakes::FakeSequencer::Mode;

// Puts a media-control player over a real main window with fake services and checks it against
// button clicks. Most tests bring a window into a starting state, build a player on its view,
// empty the device record, make a call and compare a snapshot taken afterwards. Where a button is
// the model, a second window in the same state is clicked instead and the two snapshots must
// match. Direct calls act at once, while announcements and calls through the adaptor wait for the
// event loop, so those tests turn it by hand before looking.
enum class From { Stopped, Playing, Paused };

// The largest offset a seek can carry, in microseconds. Adding the current position to it, even
// 1500000, would overflow 64 bits, so a seek that passes with it has to limit its target without a
// plain sum.
constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();

// Three songs of a minute in /m; entry 0 brought into `from` by the buttons.
void bringInto(Harness& h, From from, const char* random = "0") {
    // The songs must be in the fake files before start(), because Form_Load reads the folder named
    // in the settings.
    for (const char* name : {"a.mid", "b.mid", "c.mid"}) h.addSong("/m", name, 60000);
    // The fourth value is the random-play flag, the one setting the tests vary.
    h.writeIni(Harness::ini({"0", "0", "/m", random, "0", "1", "0", "0", "0", "0", "0"}));
    h.start();
    // The clicks build on each other: Paused is reached by playing first and then pausing, so both
    // ifs run for it.
    if (from != From::Stopped) QTest::mouseClick(h.form->cmdPlay[2], Qt::LeftButton);
    if (from == From::Paused) QTest::mouseClick(h.form->cmdPlay[1], Qt::LeftButton);
    // The clock moves in all three states, but only a playing song moves with it: Playing ends at
    // 1500 ms, while Paused, halted before the clock moved, stays at 0.
    h.sequencer.advance(1500);
}

// What a user can tell about the player afterwards.
struct Seen {
    // Kept as the exact text and order of the commands, so a step added, dropped or swapped shows
    // up as a difference.
    std::vector<std::string> commands;  // what the device was told, queries left out
    Mode mode;
    std::int16_t intPlaying, index;
    // The first two are the picture names kept on the pause and play buttons, the rest the
    // captions of the title line and the two times.
    QString pause, play, title, time, total;
    bool timer1;
    // The defaulted comparison covers each field, so a field added here joins every twin
    // comparison, provided seen() fills it.
    bool operator==(const Seen&) const = default;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Seen;
// without it a failed comparison would print raw bytes.
void PrintTo(const Seen& s, std::ostream* os) {
    for (const auto& c : s.commands) *os << "[" << c << "] ";
    *os << "mode " << int(s.mode) << " playing " << s.intPlaying << " index " << s.index << " pictures "
        << s.pause.toStdString() << "/" << s.play.toStdString() << " title " << s.title.toStdString() << " "
        << s.time.toStdString() << "/" << s.total.toStdString() << " timer1 " << s.timer1;
}

// Taking a snapshot also empties the device's command record. Tests therefore call it and drop the
// result just before the step they examine, so that the next snapshot holds the commands of that
// step alone.
Seen seen(Harness& h) {
    Seen s;
    // rfind with position 0 can match only at the start, so this tests for the prefix "status ".
    // Queries depend on how often something asks, not on what the player does, and would make
    // equal windows look different.
    for (const auto& c : h.sequencer.take())
        if (c.rfind("status ", 0) != 0) s.commands.push_back(c);
    auto& f = *h.form;
    s.mode = h.sequencer.mode;
    s.intPlaying = f.intPlaying;
    s.index = h.state.intCurIndex;
    s.pause = f.cmdPlay[1]->property("picture").toString();
    s.play = f.cmdPlay[2]->property("picture").toString();
    s.title = f.lblTitle->caption();
    s.time = f.lblTime->caption();
    s.total = f.lblTT->caption();
    s.timer1 = f.Timer1->isActive();
    return s;
}

// The tray operations with their tips.
std::vector<std::pair<int, QString>> trayCalls(Harness& h) {
    // The message becomes an int so that the pairs can be compared and printed by the test
    // library. The record is not emptied here: it covers all tray calls since the window was
    // built.
    std::vector<std::pair<int, QString>> out;
    for (const auto& c : h.shell.calls) out.emplace_back(static_cast<int>(c.message), c.tip);
    return out;
}

// Two windows are brought into the same state; one is clicked and the other gets the method, and
// the snapshots and tray records must agree. Any difference is then due to the method, whatever
// the button itself does.
TEST(MprisPlayer, EachMethodDoesWhatItsButtonDoes) {
    struct Case {
        const char* name;
        From from;
        std::function<void(MprisPlayer&)> method;
        int button;  // cmdPlay index, -1: nothing at all
    };
    // Pause and PlayPause part ways on a paused song: the pause button resumes it, which is right
    // for PlayPause (button 1), whereas Pause must leave it paused (-1). Play on a paused song
    // follows the play button, not the pause button.
    const Case cases[] = {
        {"Play, stopped", From::Stopped, &MprisPlayer::Play, 2},
        {"Play, playing", From::Playing, &MprisPlayer::Play, 2},
        {"Play, paused", From::Paused, &MprisPlayer::Play, 2},
        {"Pause, playing", From::Playing, &MprisPlayer::Pause, 1},
        {"Pause, paused", From::Paused, &MprisPlayer::Pause, -1},
        {"Pause, stopped", From::Stopped, &MprisPlayer::Pause, -1},
        {"PlayPause, stopped", From::Stopped, &MprisPlayer::PlayPause, 2},
        {"PlayPause, playing", From::Playing, &MprisPlayer::PlayPause, 1},
        {"PlayPause, paused", From::Paused, &MprisPlayer::PlayPause, 1},
        {"Stop, playing", From::Playing, &MprisPlayer::Stop, 0},
        {"Stop, paused", From::Paused, &MprisPlayer::Stop, 0},
        {"Next, stopped", From::Stopped, &MprisPlayer::Next, 6},
        {"Next, playing", From::Playing, &MprisPlayer::Next, 6},
        {"Next, paused", From::Paused, &MprisPlayer::Next, 6},
        {"Previous, stopped", From::Stopped, &MprisPlayer::Previous, 5},
        {"Previous, playing", From::Playing, &MprisPlayer::Previous, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness byButton, byBus;
        bringInto(byButton, c.from);
        bringInto(byBus, c.from);
        const Seen before = seen(byButton);
        // Called for its side effect: the commands of bringInto leave this record as they left the
        // twin's in the line above.
        seen(byBus);
        if (c.button >= 0) QTest::mouseClick(byButton.form->cmdPlay[static_cast<std::size_t>(c.button)], Qt::LeftButton);
        MprisPlayer player(byBus.form->playerView());
        c.method(player);
        const Seen expected = seen(byButton), got = seen(byBus);
        EXPECT_EQ(got, expected);
        // With no button the twin was left alone, so this also compares with the state before the
        // call and demands an empty command list. The parentheses around Seen keep the macro from
        // taking the commas inside the braces as argument separators.
        if (c.button < 0) EXPECT_EQ(got, (Seen{{}, before.mode, before.intPlaying, before.index, before.pause,
                                               before.play, before.title, before.time, before.total, before.timer1}));
        EXPECT_EQ(trayCalls(byBus), trayCalls(byButton)) << "the tray record differs";
    }
}

// Each case brings a window into a state, optionally acts on it, and reads what a new player
// reports. Lengths and positions are in microseconds, so the one-minute song is 60000000 and the
// 1500 ms played are 1500000.
TEST(MprisPlayer, TheStatusAndTheSongAreThoseTheWindowShows) {
    struct Case {
        const char* name;
        From from;
        // A further step after bringInto; nullptr makes an empty function, which must be tested
        // before it is called.
        std::function<void(Harness&)> then;
        const char* status;
        const char* url;
        const char* title;
        // The length is known once the song has been started. It is missing for a song merely
        // selected and stays after a stop.
        qlonglong length;  // -1: none
        qlonglong position;
        bool canSeek;
    };
    const Case cases[] = {
        {"stopped at start", From::Stopped, nullptr, "Stopped", "file:///m/a.mid", "a.mid", -1, 0, false},
        {"playing", From::Playing, nullptr, "Playing", "file:///m/a.mid", "a.mid", 60000000, 1500000, true},
        {"paused", From::Paused, nullptr, "Paused", "file:///m/a.mid", "a.mid", 60000000, 0, false},
        {"stopped after play", From::Playing,
         [](Harness& h) { QTest::mouseClick(h.form->cmdPlay[0], Qt::LeftButton); }, "Stopped", "file:///m/a.mid",
         "a.mid", 60000000, 0, false},
        {"next while stopped", From::Stopped,
         [](Harness& h) { QTest::mouseClick(h.form->cmdPlay[6], Qt::LeftButton); }, "Stopped", "file:///m/b.mid",
         "b.mid", -1, 0, false},
        // A click in the list picks the next song; the playing one is still the one described.
        {"another entry clicked while playing", From::Playing, [](Harness& h) { h.form->selectEntry(2); },
         "Playing", "file:///m/a.mid", "a.mid", 60000000, 1500000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        bringInto(h, c.from);
        if (c.then) c.then(h);
        MprisPlayer player(h.form->playerView());
        const QVariantMap p = player.properties();
        EXPECT_EQ(p["PlaybackStatus"].toString(), c.status);
        const QVariantMap m = p["Metadata"].toMap();
        EXPECT_EQ(m["xesam:url"].toString(), c.url);
        EXPECT_EQ(m["xesam:title"].toString(), c.title);
        // The key is looked for first because a missing one would convert to 0, which could not be
        // told from a length of zero.
        EXPECT_EQ(m.contains("mpris:length") ? m["mpris:length"].toLongLong() : -1, c.length);
        EXPECT_EQ(player.position(), c.position);
        EXPECT_EQ(p["CanSeek"].toBool(), c.canSeek);
        EXPECT_TRUE(p["CanPlay"].toBool());
        EXPECT_TRUE(p["CanGoNext"].toBool());
        EXPECT_TRUE(p["CanGoPrevious"].toBool());
    }
}

TEST(MprisPlayer, APathThatIsNotUtf8KeepsItsBytesInTheUrl) {
    Harness h;
    // The second byte of each pair is plain ASCII (0x65 is e, 0x58 is X, 0x67 is g), which makes
    // the name a good test of escaping byte by byte.
    h.addSong("/m", "\x83\x65\x83\x58\x83\x67 x.mid", 60000);  // "テスト x.mid" in Shift_JIS
    h.writeIni(Harness::ini({"0", "0", "/m", "0", "0", "1", "0", "0", "0", "0", "0"}));
    h.start();
    MprisPlayer player(h.form->playerView());
    // Only the 0x83 bytes and the space are escaped, giving %83e, %83X, %83g and %20. Passing the
    // path through UTF-8 text would replace the 0x83 bytes, and the URL would no longer name the
    // file.
    EXPECT_EQ(player.metadata()["xesam:url"].toString(), "file:///m/%83e%83X%83g%20x.mid");
}

TEST(MprisPlayer, RandomPlayOffersNoPreviousAndIgnoresIt) {
    Harness h;
    bringInto(h, From::Playing, "1");
    MprisPlayer player(h.form->playerView());
    EXPECT_FALSE(player.canGoPrevious());
    // Empties the record after the window's start and the query above, so that any command found
    // below comes from Previous.
    seen(h);
    const std::int16_t index = h.state.intCurIndex;
    player.Previous();
    EXPECT_EQ(seen(h).commands, std::vector<std::string>{});
    EXPECT_EQ(h.state.intCurIndex, index);
}

// Next is compared with a twin window whose button is clicked. The position calls and PlayPause
// are only required to leave the player stopped.
TEST(MprisPlayer, AnEmptyPlaylistOffersNoTrackAndEachCallDoesWhatItsButtonDoes) {
    Harness byBus, byButton;
    for (Harness* h : {&byBus, &byButton}) {
        // The folder has to exist with nothing in it, so that the playlist is empty because no
        // song was found.
        h->files.folders.insert("/empty");
        h->writeIni(Harness::ini({"0", "0", "/empty", "0", "0", "1", "0", "0", "0", "0", "0"}));
        h->start();
        seen(*h);
    }
    MprisPlayer player(byBus.form->playerView());
    EXPECT_FALSE(player.canPlay());
    EXPECT_FALSE(player.canGoNext());
    EXPECT_FALSE(player.canGoPrevious());
    // With no song the metadata holds the track id alone: no URL, title or length with empty
    // values.
    EXPECT_EQ(player.metadata().keys(), QStringList{"mpris:trackid"});
    EXPECT_EQ(player.trackId(), "/org/mpris/MediaPlayer2/TrackList/NoTrack");
    player.Next();
    QTest::mouseClick(byButton.form->cmdPlay[6], Qt::LeftButton);
    EXPECT_EQ(seen(byBus), seen(byButton));
    EXPECT_EQ(byBus.form->lblTitle->caption(), "MIDIファイルが見つかりません");
    // The id given here is the no-track id itself, so it equals the player's current one and a
    // check for equal ids alone would let the call through.
    player.SetPosition(player.trackId(), 0);
    player.Seek(kHuge);
    player.PlayPause();
    EXPECT_EQ(player.playbackStatus(), "Stopped");
}

// The device must get the seek bar's four steps for a target inside the song, and nothing when a
// call is to be ignored. The two calls treat a target before the start differently: SetPosition
// ignores it, Seek goes to 0.
TEST(MprisPlayer, SetPositionAndSeekMoveThePlayingSongAsTheSeekBarDoes) {
    // Compared as exact text, so the trailing spaces and the capitals count.
    const std::vector<std::string> seekTo20s = {"stop midifile ", "seek midifile to 20000", "STOP MIDIFILE ",
                                                "play midifile"};
    struct Case {
        const char* name;
        From from;
        std::function<void(MprisPlayer&)> call;
        std::vector<std::string> commands;  // what the device is told
    };
    const std::vector<std::string> none;
    // Playing starts at 1500 ms, so a seek by 18500000 µs lands on 20000 ms. The range is held in
    // microseconds: 60000000 is accepted and 60000001 refused, though both would be 60000 once cut
    // to milliseconds. The smallest 64-bit offset has no positive counterpart, so negating it
    // would overflow.
    const Case cases[] = {
        {"SetPosition", From::Playing, [](MprisPlayer& p) { p.SetPosition(p.trackId(), 20000000); }, seekTo20s},
        {"SetPosition, microseconds cut to whole milliseconds", From::Playing,
         [](MprisPlayer& p) { p.SetPosition(p.trackId(), 20000999); }, seekTo20s},
        {"SetPosition to the very end", From::Playing, [](MprisPlayer& p) { p.SetPosition(p.trackId(), 60000000); },
         {"stop midifile ", "seek midifile to 60000", "STOP MIDIFILE ", "play midifile"}},
        {"SetPosition past the end", From::Playing, [](MprisPlayer& p) { p.SetPosition(p.trackId(), 60000001); },
         none},
        {"SetPosition before the start", From::Playing, [](MprisPlayer& p) { p.SetPosition(p.trackId(), -1); }, none},
        {"SetPosition, stale track id", From::Playing,
         [](MprisPlayer& p) { p.SetPosition("/org/mpris/MediaPlayer2/rux/track/999", 20000000); }, none},
        {"SetPosition, no-track id", From::Playing,
         [](MprisPlayer& p) { p.SetPosition("/org/mpris/MediaPlayer2/TrackList/NoTrack", 20000000); }, none},
        {"SetPosition while paused", From::Paused, [](MprisPlayer& p) { p.SetPosition(p.trackId(), 20000000); },
         none},
        {"Seek forward", From::Playing, [](MprisPlayer& p) { p.Seek(18500000); }, seekTo20s},
        {"Seek back past the start", From::Playing, [](MprisPlayer& p) { p.Seek(-kHuge); },
         {"stop midifile ", "seek midifile to 0", "STOP MIDIFILE ", "play midifile"}},
        {"Seek back by the most there is", From::Playing,
         [](MprisPlayer& p) { p.Seek(std::numeric_limits<std::int64_t>::min()); },
         {"stop midifile ", "seek midifile to 0", "STOP MIDIFILE ", "play midifile"}},
        {"Seek while paused", From::Paused, [](MprisPlayer& p) { p.Seek(1000000); }, none},
        {"Seek while stopped", From::Stopped, [](MprisPlayer& p) { p.Seek(1000000); }, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        bringInto(h, c.from);
        MprisPlayer player(h.form->playerView());
        // Leaves out the commands that started the song, so the list below is what the call alone
        // sent.
        seen(h);
        c.call(player);
        EXPECT_EQ(seen(h).commands, c.commands);
    }
}

TEST(MprisPlayer, ASeekPastTheEndGoesOnAsTheNextButton) {
    Harness byBus, byButton;
    bringInto(byBus, From::Playing);
    bringInto(byButton, From::Playing);
    MprisPlayer player(byBus.form->playerView());
    seen(byBus);
    seen(byButton);
    // The song is at 1500 ms, so position plus offset does not fit in 64 bits. A sum that wrapped
    // to a negative number would restart the song instead of moving on.
    player.Seek(kHuge);
    QTest::mouseClick(byButton.form->cmdPlay[6], Qt::LeftButton);
    EXPECT_EQ(seen(byBus), seen(byButton));
    EXPECT_EQ(byBus.sequencer.openPath, "\"/m/b.mid\"");
}

// One window is taken through a start, ordinary playing, a jump, a change of mode and the end of a
// song. The spies are emptied after each announcement, so every count refers to the latest step
// only.
TEST(MprisPlayer, ChangesAreAnnouncedOnceAfterTheHandlerAndPositionsOnlyWhenTheyJump) {
    Harness h;
    bringInto(h, From::Stopped);
    MprisPlayer player(h.form->playerView());
    QSignalSpy changed(&player, &MprisPlayer::propertiesChanged);
    QSignalSpy seeked(&player, &MprisPlayer::seeked);

    QTest::mouseClick(h.form->cmdPlay[2], Qt::LeftButton);
    // The click changes several properties one after another. Waiting for the event loop lets them
    // go out as one announcement showing the finished state.
    EXPECT_EQ(changed.count(), 0) << "announced inside the handler";
    QCoreApplication::processEvents();
    ASSERT_EQ(changed.count(), 1);
    const QVariantMap first = changed.takeFirst().at(0).toMap();
    EXPECT_EQ(first["PlaybackStatus"].toString(), "Playing");
    EXPECT_EQ(first["Metadata"].toMap()["mpris:length"].toLongLong(), 60000000);
    EXPECT_TRUE(first["CanSeek"].toBool());
    EXPECT_FALSE(first.contains("CanPlay")) << "unchanged properties are not announced";

    // The song moving on by itself is no news.
    for (int i = 0; i < 10; ++i) {
        // Ten ticks of 200 ms play two seconds more. The position is then different on every tick,
        // yet neither signal may fire.
        h.sequencer.advance(200);
        h.form->Timer1_Timer();
    }
    // The idle timer's signal is raised by hand, so its work runs now without waiting for real
    // time.
    QMetaObject::invokeMethod(h.form->idle().Timer2, "timeout");
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(seeked.count(), 0);

    // A click on the seek bar is a jump.
    QTest::mousePress(h.form->picBar, Qt::LeftButton, {}, QPoint(135, 4));  // x = 2025 twips
    QCoreApplication::processEvents();
    // The division comes before the factor 1000 so that the target is cut to whole milliseconds as
    // the device gets it: 121500000 / 4060 gives 29926, hence 29926000 µs.
    const qlonglong target = 2025 * 60000 / 4060 * 1000;
    ASSERT_EQ(seeked.count(), 1);
    EXPECT_EQ(seeked.takeFirst().at(0).toLongLong(), target);
    ASSERT_EQ(changed.count(), 1);
    // The whole map is compared: the device is stopped and started again during the seek, but no
    // change of status may be announced.
    EXPECT_EQ(changed.takeFirst().at(0).toMap(), (QVariantMap{{"Position", target}}));

    // The random box greys the previous button.
    QTest::mouseClick(h.form->chkMode[0], Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.takeFirst().at(0).toMap(), (QVariantMap{{"CanGoPrevious", false}}));

    // The end of a song, seen by the polling tick, is a new song, even when
    // the random draw gives the same entry again.
    const QString before = player.trackId();
    // A full song length is enough to pass the end from wherever the jump left the position.
    h.sequencer.advance(60000);
    h.form->Timer1_Timer();
    QCoreApplication::processEvents();
    ASSERT_EQ(changed.count(), 1);
    const QVariantMap next = changed.takeFirst().at(0).toMap();
    // Without this check a missing entry would give an empty path, which also differs from the old
    // id, and the next line would pass for the wrong reason.
    ASSERT_TRUE(next.contains("Metadata"));
    EXPECT_NE(next["Metadata"].toMap()["mpris:trackid"].value<QDBusObjectPath>().path(), before);
    EXPECT_EQ(h.sequencer.mode, Mode::Playing);
}

// An id stands for one start of a song, not for a playlist entry. A client holding an old id can
// therefore not move a later playing of the same file.
TEST(MprisPlayer, TheTrackIdChangesWithTheSongAndOnlyThen) {
    Harness h;
    bringInto(h, From::Playing);
    MprisPlayer player(h.form->playerView());
    const QString a = player.trackId();
    QTest::mouseClick(h.form->cmdPlay[1], Qt::LeftButton);
    QTest::mouseClick(h.form->cmdPlay[1], Qt::LeftButton);
    EXPECT_EQ(player.trackId(), a) << "pause and resume keep the song";
    QTest::mouseClick(h.form->cmdPlay[6], Qt::LeftButton);
    const QString b = player.trackId();
    EXPECT_NE(b, a);
    // Back to the entry that had the first id, which must now get a third one.
    QTest::mouseClick(h.form->cmdPlay[5], Qt::LeftButton);
    const QString again = player.trackId();
    EXPECT_NE(again, b);
    EXPECT_NE(again, a) << "an id once left is stale";
    player.SetPosition(a, 1000000);
    // The clock has not moved since the song started, so the position is still 0. Had the old id
    // been accepted, it would be 1000 ms.
    EXPECT_EQ(h.sequencer.position, 0) << "a stale id moved the song";
    // The same entry started again from the list is a new start.
    h.form->selectEntry(0);
    h.form->List1_DblClick();
    EXPECT_NE(player.trackId(), again);
    QTest::mouseClick(h.form->cmdPlay[0], Qt::LeftButton);
    const QString stopped = player.trackId();
    // Reading the id must not make a new one; a client that asks twice has to get an answer it can
    // still use.
    EXPECT_EQ(player.trackId(), stopped) << "asking again changes nothing";
}

TEST(MprisPlayer, RaiseBringsTheWindowBackFromTheTray) {
    Harness h;
    bringInto(h, From::Playing);
    MprisPlayer player(h.form->playerView());
    QTest::mouseClick(h.form->cmdPlay[8], Qt::LeftButton);
    // The window has to be hidden first, or the checks after Raise would hold without it doing
    // anything.
    ASSERT_FALSE(h.form->isVisible());
    player.Raise();
    EXPECT_TRUE(h.form->isVisible());
    // Coming back also takes the tray icon away, and that must be the last thing told to the
    // shell.
    EXPECT_EQ(h.shell.calls.back().message, rux::platform::TrayMessage::Delete);
    player.Raise();
    EXPECT_TRUE(h.form->isVisible());
}

// Form_Unload has run, but the harness still owns the form, so the player's view refers to a
// living object. Every call has to notice the unload and leave the device alone.
TEST(MprisPlayer, AfterTheWindowIsUnloadedNothingIsDone) {
    Harness h;
    bringInto(h, From::Playing);
    MprisPlayer player(h.form->playerView());
    h.quit();
    // Drops the commands the unload itself sent.
    seen(h);
    for (auto method : {&MprisPlayer::Play, &MprisPlayer::Pause, &MprisPlayer::PlayPause, &MprisPlayer::Stop,
                        &MprisPlayer::Next, &MprisPlayer::Previous, &MprisPlayer::Raise, &MprisPlayer::Quit})
        (player.*method)();
    player.Seek(1000);
    player.SetPosition(player.trackId(), 0);
    EXPECT_EQ(seen(h).commands, std::vector<std::string>{});
    EXPECT_EQ(player.playbackStatus(), "Stopped");
    EXPECT_EQ(player.trackId(), "/org/mpris/MediaPlayer2/TrackList/NoTrack");
}

// A format 0 file whose only track is named `title`.
std::string titled(const std::string& title) {
    std::string track = std::string("\x00\xFF\x03", 3) + char(title.size()) + title + std::string("\x00\xFF\x2F\x00", 4);
    // The count is given because the text contains zero bytes, at which a plain C string would
    // end. The 18 bytes are the 14-byte header chunk and the four letters MTrk.
    std::string s("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60MTrk", 18);
    const auto n = static_cast<unsigned>(track.size());
    // The track length goes in with its highest byte first, as the format wants. "Song A" makes 3
    // + 1 + 6 + 4 = 14 bytes, so 00 00 00 0E.
    s += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return s + track;
}

// The idle timer stops while titles are read and while the properties
// dialog is open; what the window changes then, or without a transport call
// at all, is announced all the same, and no tick of that timer is needed.
TEST(MprisPlayer, ChangesWithoutATransportCallAreAnnouncedWithoutTheIdleTimer) {
    struct Case {
        const char* name;
        std::function<void(Harness&, MprisPlayer&)> change;
        const char* key;       // the Metadata entry that changes
        const char* expected;  // its new value
    };
    const Case cases[] = {
        {"the titles shown", [](Harness& h, MprisPlayer&) { h.form->mnu1_title->trigger(); }, "xesam:title",
         "Song A"},
        {"another folder chosen",
         [](Harness& h, MprisPlayer&) {
             // The answer must be in place before the click, since the folder is asked for while
             // the click is handled.
             h.shell.folderChoices = {"/n"};
             QTest::mouseClick(h.form->cmdPlay[7], Qt::LeftButton);
         },
         "xesam:url", "file:///n/z.mid"},
        {"the next song by the bus while the properties dialog is open",
         [](Harness& h, MprisPlayer& player) {
             // The adaptor is declared after the object it is built on and so is destroyed before
             // it.
             QObject root;
             rux::mpris::MprisPlayerAdaptor adaptor(&root, player);
             bool shown = false;
             // The trigger below does not return while the dialog is open. This shot is queued
             // first and runs inside the dialog's own event loop.
             QTimer::singleShot(0, [&] {
                 auto* dialog = qobject_cast<rux::ui::frmProp*>(QApplication::activeModalWidget());
                 // Leaves shown false, which the check after the trigger reports as a missing
                 // dialog.
                 if (!dialog) return;
                 shown = true;
                 EXPECT_FALSE(h.form->idle().Timer2->isActive());
                 adaptor.Next();
                 // Two turns: one for the queued Next, and one for the announcement that it queues
                 // in its turn.
                 QCoreApplication::processEvents();
                 QCoreApplication::processEvents();
                 // Closes the dialog so that the trigger returns; the test would hang without it.
                 dialog->done(0);
             });
             h.form->mnu1_pro->trigger();
             EXPECT_TRUE(shown) << "no properties dialog";
         },
         "xesam:url", "file:///m/b.mid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.addSong("/m", "a.mid", 60000, titled("Song A"));
        h.addSong("/m", "b.mid", 60000, titled("Song B"));
        h.files.folders.insert("/n");
        h.addSong("/n", "z.mid", 60000, titled("Song Z"));
        h.writeIni(Harness::ini({"0", "0", "/m", "0", "0", "1", "0", "0", "0", "0", "0"}));
        h.start();
        MprisPlayer player(h.form->playerView());
        QSignalSpy changed(&player, &MprisPlayer::propertiesChanged);
        h.form->idle().Timer2->stop();  // as the properties dialog and the title reading do
        // Counts the timer's ticks, to prove that the announcements came without one.
        QSignalSpy ticks(h.form->idle().Timer2, &QTimer::timeout);
        c.change(h, player);
        // The change may have started the timer again, for example when the dialog closed, and a
        // tick in the next line would spoil the proof.
        h.form->idle().Timer2->stop();
        QCoreApplication::processEvents();
        EXPECT_EQ(ticks.count(), 0);
        QString last;
        // Several announcements may come, some without metadata. Those give an empty map and are
        // passed over, and the last value told is the one that must be right.
        for (const auto& args : changed) {
            const QVariantMap m = args.at(0).toMap()["Metadata"].toMap();
            if (m.contains(c.key)) last = m[c.key].toString();
        }
        EXPECT_EQ(last, c.expected) << changed.count() << " announcements";
        EXPECT_EQ(player.metadata()[c.key].toString(), c.expected);
    }
}

// Calls from the bus are queued: nothing runs inside the call, at most one
// of each kind waits (the newest replaces it, a seek's newest target wins),
// and they run once the event loop turns, as the buttons would.
TEST(MprisPlayer, AFloodOfBusCallsRunsOnceAKindAndTheNewestSeekTargetWins) {
    using Adaptor = rux::mpris::MprisPlayerAdaptor;
    struct Case {
        const char* name;
        From from;
        std::function<void(Adaptor&, Harness&)> calls;
        std::vector<int> buttons;             // what a twin window is clicked instead
        std::vector<std::string> commands;    // or what the device is told, when no buttons
    };
    // Each seek starts from the playing position of 1500 ms, not from a target still waiting. The
    // last of the thousand offsets, 10000000 µs, gives 11500 ms, and a seek by 1000000 µs after a
    // set position gives 2500 ms, not 21000.
    const Case cases[] = {
        {"1000 seeks forward", From::Playing,
         [](Adaptor& a, Harness&) {
             for (int k = 1; k <= 1000; ++k) a.Seek(qlonglong(k) * 10000);
         },
         {}, {"stop midifile ", "seek midifile to 11500", "STOP MIDIFILE ", "play midifile"}},
        {"a set position, then a seek", From::Playing,
         [](Adaptor& a, Harness& h) {
             // A second player on the same view serves only to learn the id. The adaptor's player
             // accepts it, so both must give the same id for one song.
             MprisPlayer probe(h.form->playerView());
             a.SetPosition(QDBusObjectPath(probe.trackId()), 20000000);
             a.Seek(1000000);
         },
         {}, {"stop midifile ", "seek midifile to 2500", "STOP MIDIFILE ", "play midifile"}},
        {"a seek, then a set position", From::Playing,
         [](Adaptor& a, Harness& h) {
             MprisPlayer probe(h.form->playerView());
             a.Seek(1000000);
             a.SetPosition(QDBusObjectPath(probe.trackId()), 20000000);
         },
         {}, {"stop midifile ", "seek midifile to 20000", "STOP MIDIFILE ", "play midifile"}},
        {"a seek for a song the next button has left", From::Playing,
         [](Adaptor& a, Harness& h) {
             a.Seek(5000000);
             // The button acts at once while the seek still waits. When the seek's turn comes, its
             // song is no longer playing and it must be dropped, not applied to the new one.
             QTest::mouseClick(h.form->cmdPlay[6], Qt::LeftButton);
         },
         {6}, {}},
        {"1000 play-pauses while playing", From::Playing,
         [](Adaptor& a, Harness&) {
             // An even number of toggles run one by one would end where it began; a single one
             // leaves the song paused.
             for (int k = 0; k < 1000; ++k) a.PlayPause();
         },
         {1}, {}},
        {"1000 nexts", From::Stopped,
         [](Adaptor& a, Harness&) {
             for (int k = 0; k < 1000; ++k) a.Next();
         },
         {6}, {}},
        {"stop, then play", From::Playing,
         [](Adaptor& a, Harness&) {
             a.Stop();
             a.Play();
         },
         {0, 2}, {}},
        {"play, stop, play: the newest play goes last", From::Paused,
         [](Adaptor& a, Harness&) {
             a.Play();
             a.Stop();
             // This call takes the place of the first Play but goes behind the Stop, so the order
             // run is stop, then play.
             a.Play();
         },
         {0, 2}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness byBus, byButton;
        bringInto(byBus, c.from);
        bringInto(byButton, c.from);
        seen(byButton);
        MprisPlayer player(byBus.form->playerView());
        QObject root;
        Adaptor adaptor(&root, player);
        seen(byBus);
        c.calls(adaptor, byBus);
        // One waiting call for each kind is the limit, so a thousand calls cannot make the queue
        // grow beyond nine.
        EXPECT_LE(player.waiting().size(), 9u);
        // Taken before the event loop turns, so it holds what ran inside the calls; emptying the
        // record here keeps that apart from what runs later.
        const Seen during = seen(byBus);
        QCoreApplication::processEvents();
        const Seen after = seen(byBus);
        if (c.buttons.empty()) {
            EXPECT_EQ(during.commands, std::vector<std::string>{}) << "ran inside the call";
            EXPECT_EQ(after.commands, c.commands);
        } else {
            for (int b : c.buttons) QTest::mouseClick(byButton.form->cmdPlay[static_cast<std::size_t>(b)], Qt::LeftButton);
            // A case may click a button itself, and those commands are in the first snapshot. Both
            // lists are joined in order to compare with the twin, which made all its clicks in one
            // go.
            std::vector<std::string> both = during.commands;
            both.insert(both.end(), after.commands.begin(), after.commands.end());
            Seen got = after;
            got.commands = both;
            EXPECT_EQ(got, seen(byButton));
        }
        EXPECT_TRUE(player.waiting().empty());
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// The spacing of the runs of bus calls: the first after a quiet time runs at
// the next turn of the event loop, and one that comes after a run waits for
// the spacing (25 ms unless set). Set to an hour here, the wait outlasts any
// polling; set to 0, the second call runs at the next turn as the first did.
TEST(MprisPlayerSpacing, ACallAfterARunWaitsTheSpacingAndTheFirstDoesNot) {
    Harness h;
    bringInto(h, From::Playing);
    // A temporary player, made only to read the default spacing.
    EXPECT_EQ(MprisPlayer(h.form->playerView()).runSpacingMs, 25);
    const struct {
        const char* name;
        int spacingMs;
        bool secondWaits;
    } cases[] = {{"an hour", 3600 * 1000, true}, {"none", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new player for each case has no earlier run to keep its distance from, so its first
        // call must go at the next turn even with an hour set.
        MprisPlayer player(h.form->playerView());
        player.runSpacingMs = c.spacingMs;
        seen(h);
        player.post(MprisPlayer::Call::Pause);
        QCoreApplication::processEvents();
        EXPECT_TRUE(player.waiting().empty()) << "the first call runs at once";
        EXPECT_EQ(h.sequencer.mode, Mode::Paused);
        player.post(MprisPlayer::Call::Play);
        // Waits at most 20 times 10 ms and stops as soon as the queue is empty. These 200 ms are
        // well beyond the default 25, so a call still waiting afterwards is held by the hour set
        // here.
        for (int turn = 0; turn < 20 && !player.waiting().empty(); ++turn) QTest::qWait(10);
        if (c.secondWaits) {
            EXPECT_EQ(player.waiting(), std::vector<MprisPlayer::Call>{MprisPlayer::Call::Play}) << "waits its turn";
            EXPECT_EQ(h.sequencer.mode, Mode::Paused);
        } else {
            EXPECT_TRUE(player.waiting().empty());
            EXPECT_EQ(h.sequencer.mode, Mode::Playing);
        }
        // The next case starts from a playing song.
        if (h.sequencer.mode != Mode::Playing) QTest::mouseClick(h.form->cmdPlay[2], Qt::LeftButton);
        // Stops the test if the state is wrong, because the next case's Pause does something only
        // to a playing song.
        ASSERT_EQ(h.sequencer.mode, Mode::Playing);
    }
}

}  // namespace
