// The view window over the fakes: the tray menu's 表示, the lyrics shown at
// the player's places, the channels page's clicks muting and soloing, no
// drawing while hidden, View.ini, and Escape.

#include "ui/frmView.h"
#include "ui/harness.h"
#include "fakes/fake_sound.h"
#include "support/smf.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

using rux::testing::Harness;
using rux::ui::frmView;

// The player as the window sees it: a song and a place the test sets.
class FakePlayerView final : public rux::playback::PlayerView {
public:
    // An empty path means a stopped player with an empty list; any other path means that song is
    // playing. Tests change songs by assigning this field between two looks.
    std::string path;
    std::int64_t ms = 0;
    bool viewUsable() const override { return true; }
    Status playerStatus() const override { return path.empty() ? Status::Stopped : Status::Playing; }
    bool hasEntries() const override { return !path.empty(); }
    bool previousAllowed() const override { return true; }
    QString shownTitle() const override { return {}; }
    // Open song and list entry are the same path here, so the window never sees the two disagree.
    std::string openSongPath() const override { return path; }
    std::string entrySongPath() const override { return path; }
    // The length of karaokeSong(): its track ends at tick 7680, and 7680 / 480 * 500 ms = 8000 ms.
    std::int32_t songLengthMs() const override { return 8000; }
    std::optional<std::int64_t> songPositionMs() const override { return ms; }
    void viewPlay() override {}
    void viewPause() override {}
    void viewStop() override {}
    void viewNext() override {}
    void viewPrevious() override {}
    void viewSeek(std::int64_t) override {}
    void viewRaise() override {}
    void viewQuit() override {}
    // No test here emits these signals. The window learns of a change by looking at the player, in
    // tick() or by its own timer.
    rux::playback::PlayerViewSignals& viewSignals() override { return viewSignals_; }
    rux::playback::PlayerViewSignals viewSignals_;
};

std::vector<std::uint8_t> meta(int type, const std::string& text) {
    // The length is written as one byte, which a MIDI file reads as a whole length only below 128,
    // so keep the texts short. Type 5 with the two bytes of "あ" gives FF 05 02 82 A0.
    std::vector<std::uint8_t> e{0xFF, std::uint8_t(type), std::uint8_t(text.size())};
    e.insert(e.end(), text.begin(), text.end());
    return e;
}

// 120 bpm: tick 480 is 500 ms. Shift_JIS lyrics "あい/" at 500 and 1000 ms,
// then "ソ表" (second bytes 0x5C) at 1500 and 2000 ms; a GS piano on
// channel 1 holding key 60 from 500 to 2500 ms and a kit on channel 10.
std::string karaokeSong() {
    // The reset, bank and program events stand at ticks 0 and 10, before the first syllable and
    // key at tick 480, so the channels have their names at every place the tests look for them.
    // The key is let go at tick 2400: 2400 / 480 * 500 ms = 2500 ms.
    return rux::tests::smfFile(
        0, 480,
        {rux::tests::trackAt({{0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}},
                              {0, {0xF0, 10, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}},
                              {10, {0xB0, 0, 8}},
                              {10, {0xC0, 4}},
                              {10, {0xC9, 25}},
                              {480, meta(5, "\x82\xA0")},
                              {480, {0x90, 60, 100}},
                              {960, meta(5, "\x82\xA2/")},
                              {1440, meta(5, "\x83\x5C")},
                              {1920, meta(5, "\x95\x5C")},
                              {2400, {0x80, 60, 0}}},
                             7680)});
}

// The window works on the harness, sound and player held here, so it has to be gone before they
// are; the destructor sees to that.
struct ViewRig {
    Harness h;
    rux::fakes::FakeSound sound;
    FakePlayerView player;
    std::unique_ptr<frmView> window;
    const std::string song = "/music/karaoke.kar";

    ViewRig() { h.files.files[song] = karaokeSong(); }
    // Builds and loads the window but does not show it; tests that need the timer or real clicks
    // call show() themselves. A second call needs the first window deleted and released
    // beforehand, as the Escape test does.
    frmView& open() {
        window = std::make_unique<frmView>(player, rux::ui::Services{h.sequencer, h.shell, h.windowManager, h.runtime,
                                                                     h.files, h.mixer},
                                           &sound, [] { return rux::sequencer::ModuleStart{}; }, false,
                                           QRect(100, 100, 400, 300), QMargins(4, 20, 4, 4), QApplication::font());
        window->Form_Load();
        return *window;
    }
    // Looked up with [], so a file not written yet reads as an empty text.
    std::string viewIni() { return h.files.files[h.runtime.folder + "/View.ini"]; }
    ~ViewRig() {
        if (window) window->Form_Unload();
        // No event loop runs between tests, so the deferred delete is carried out here, while the
        // fakes still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.release();  // deleteLater() has it
    }
};

// Processes events until `done` or for at most `bound` milliseconds.
bool pollUntil(const std::function<bool()>& done, int bound = 10000) {
    // The condition is tried before the clock, so one that already holds returns without handling
    // an event. It is tried once more at the end, so a change in the last round still counts. A
    // condition that is never true makes this a plain wait with events running.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < bound) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(ViewWindow, TheLineAndSyllableHeardFollowThePlayersPlace) {
    ViewRig r;
    r.player.path = r.song;
    frmView& w = r.open();
    const QString a = QString::fromUtf8("あ"), i = QString::fromUtf8("い"), so = QString::fromUtf8("ソ"),
                  hyo = QString::fromUtf8("表");
    // `sung` counts the syllables of the line begun so far. At 1200 ms both of the first line's
    // (500 and 1000) have begun, giving {0, 2}; the line changes only when the next one's first
    // syllable begins, at 1500.
    const struct {
        std::int64_t ms;
        int line, sung;
        QString shown, next;
    } cases[] = {
        {0, 0, 0, a + i, so + hyo},     {500, 0, 1, a + i, so + hyo},   {1200, 0, 2, a + i, so + hyo},
        {1500, 1, 1, so + hyo, {}},     {2100, 1, 2, so + hyo, {}},
        // A seek back, and a loop's jump back to its start: the place heard.
        {700, 0, 1, a + i, so + hyo},   {1600, 1, 1, so + hyo, {}},
    };
    for (const auto& c : cases) {
        r.player.ms = c.ms;
        // Called by hand on a window that is never shown, so each place is looked at exactly once
        // and no timer interferes.
        w.tick();
        EXPECT_EQ(w.lyricPlace(), (rux::sequencer::LyricPlace{c.line, c.sung})) << c.ms;
        EXPECT_EQ(w.lineText(w.lyricPlace().line), c.shown) << c.ms;
        // On the last line this asks for a line past the end, which must give an empty text.
        EXPECT_EQ(w.lineText(w.lyricPlace().line + 1), c.next) << c.ms;
    }
    ASSERT_EQ(w.lyricTexts().size(), 2u);
    // The byte 0x5C alone is a backslash. Here it is the second half of a character, so it must
    // neither split the line nor drop out of the text.
    EXPECT_EQ(w.lyricTexts()[1], (std::vector<QString>{so, hyo}));

    // A song without words.
    r.h.files.files["/music/plain.mid"] = rux::tests::smfFile(0, 480, {rux::tests::trackAt({{0, {0x90, 60, 9}}}, 960)});
    r.player.path = "/music/plain.mid";
    w.tick();
    EXPECT_TRUE(w.lyrics().empty());
    EXPECT_EQ(w.lyricPlace().line, -1);
}

TEST(ViewWindow, ClicksOnAChannelMuteSoloAndRestoreItUntilTheNextSong) {
    ViewRig r;
    r.player.path = r.song;
    // Between 500 and 2500 ms, where key 60 is down.
    r.player.ms = 1000;
    frmView& w = r.open();
    w.tabPages->setCurrentIndex(1);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.channelName(0), "Detuned EP 1");
    EXPECT_EQ(w.channelName(9), "TR-808 Kit");
    EXPECT_TRUE(w.channels()->channel(0).notes.test(60));
    // Channels count from 0 here, as the bits of the mute masks do: click(4) is channel 5, bit
    // 0x0010.
    auto click = [&](int channel) {
        QTest::mouseClick(w.picChannels, Qt::LeftButton, {}, w.picChannels->rowRect(channel).center());
    };
    click(1);  // muted
    click(1);  // solo: every other channel silenced
    click(4);  // muted, under the solo too
    click(1);  // heard again: channel 5 alone stays muted
    // One mask is sent per click, a set bit being a silenced channel. Solo on channel 1 sets every
    // bit but its own, 0xFFFD. The click on 4 changes nothing audible, so the same mask goes out
    // again, but it is remembered: when the solo ends, 0x0010 remains.
    EXPECT_EQ(r.sound.mutes, (std::vector<std::uint16_t>{0x0002, 0xFFFD, 0xFFFD, 0x0010}));
    // The next song: nothing muted any more, as the player forgets it at the open.
    r.h.files.files["/music/next.mid"] = karaokeSong();
    // The bytes are the same as before; the new path alone makes it another song.
    r.player.path = "/music/next.mid";
    w.tick();
    EXPECT_EQ(w.mutes().silenced(), 0x0000);
    click(3);
    // A mute kept from the last song would give 0x0018.
    EXPECT_EQ(r.sound.mutes.back(), 0x0008);
    // Closing the window lets every channel be heard.
    w.Form_Unload();
    // The rig's destructor calls Form_Unload() again after this, so unloading twice has to be
    // harmless.
    EXPECT_EQ(r.sound.mutes.back(), 0x0000);
}

TEST(ViewWindow, DrawsOnlyWhileShownAndOnlyThePageInSight) {
    ViewRig r;
    r.player.path = r.song;
    frmView& w = r.open();
    w.tabPages->setCurrentIndex(1);
    EXPECT_FALSE(w.timerRunning()) << "loaded but not shown";
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_TRUE(w.timerRunning());
    const int before = w.picChannels->paints;
    r.player.ms = 600;
    EXPECT_TRUE(pollUntil([&] { return w.picChannels->paints > before; })) << "a new place is drawn while shown";
    // Taken with the channels page in front, so any later rise would be a drawing of the hidden
    // lyrics page.
    const int lyricsPaints = w.picLyrics->paints;
    w.hide();
    EXPECT_FALSE(w.timerRunning());
    const int hidden = w.picChannels->paints;
    // One look at this place would clear key 60, so the key still being down at the end shows that
    // no look took place.
    r.player.ms = 3000;  // key 60 let go at 2500 ms
    pollUntil([] { return false; }, 500);  // some fifteen of the timer's periods
    EXPECT_EQ(w.picChannels->paints, hidden) << "nothing drawn while hidden";
    EXPECT_EQ(w.picLyrics->paints, lyricsPaints) << "the page out of sight is not drawn";
    EXPECT_TRUE(w.channels()->channel(0).notes.test(60)) << "the player not even looked at: still at 600 ms";
}

TEST(ViewWindow, WakesAtASyllableThatFallsBetweenTwoLooks) {
    ViewRig r;
    r.player.path = r.song;
    frmView& w = r.open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Syllables at 500, 1000, 1500 and 2000 ms; the timer looks every 34 ms.
    const struct {
        std::int64_t ms;
        // Milliseconds to the next syllable if it comes before the next regular look, else -1. At
        // 490 the syllable at 500 is 10 away; at 400 it is 100 away, and the timer will look again
        // first; at 2000 none is left.
        int wake;
    } cases[] = {{400, -1}, {490, 10}, {500, -1}, {980, 20}, {1999, 1}, {2000, -1}, {1480, 20}};
    for (const auto& c : cases) {
        r.player.ms = c.ms;
        w.tick();
        EXPECT_EQ(w.syllableWakeMs(), c.wake) << c.ms;
    }
    w.tabPages->setCurrentIndex(1);
    // On the lyrics page this place gave 10, so only the page can make it -1. The hidden case
    // below keeps the same place for the same reason.
    r.player.ms = 490;
    w.tick();
    EXPECT_EQ(w.syllableWakeMs(), -1) << "not for the channels page";
    w.tabPages->setCurrentIndex(0);
    w.hide();
    w.tick();
    EXPECT_EQ(w.syllableWakeMs(), -1) << "not while hidden";
}

TEST(ViewWindow, KeepsItsSizePlaceAndPageInViewIniAndClosesOnEscape) {
    ViewRig r;
    frmView& w = r.open();
    // Loading alone writes nothing; the file comes with the close.
    EXPECT_TRUE(r.viewIni().empty());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.tabPages->setCurrentIndex(1);
    w.resize(640, 300);
    w.move(50, 60);
    // Lets the new size and place reach the window before the close writes them down.
    QCoreApplication::processEvents();
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_TRUE(w.unloaded());
    EXPECT_EQ(r.viewIni(), "left=50\ntop=60\nwidth=640\nheight=300\npage=channels\n");
    EXPECT_TRUE(r.h.files.files.count(r.h.runtime.folder + "/Rux.ini") == 0) << "nothing of it in Rux.ini";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The line above has deleted the window, so the pointer must be dropped before open() assigns
    // a new one, or it would be deleted twice. `w` is not usable from here on.
    r.window.release();
    frmView& again = r.open();
    // open() passes the same 400 x 300 at (100, 100) as before, so these values can only come from
    // View.ini.
    EXPECT_EQ(again.size(), QSize(640, 300));
    EXPECT_EQ(again.pos(), QPoint(50, 60));
    EXPECT_EQ(again.tabPages->currentIndex(), 1);
}

TEST(ViewWindow, OpensOnceFromTheTrayMenuRightAfterTheSoundSettings) {
    Harness h;
    rux::fakes::FakeSound sound;
    h.writeIni(Harness::ini({"1500", "6000", "", "0", "0", "0", "0", "0", "0", "0", "10"}));
    h.form = std::make_unique<rux::ui::frmMain>(
        rux::ui::Services{h.sequencer, h.shell, h.windowManager, h.runtime, h.files, h.mixer}, h.state);
    h.form->setSound(&sound);
    h.form->Form_Load();
    auto* f = h.form.get();
    const auto actions = f->mnu0->actions();
    // indexOf() gives -1 for an action that is not in the menu, while the right side is never
    // below 0, so a missing 表示 fails here too.
    ASSERT_EQ(actions.indexOf(f->mnu0_view), actions.indexOf(f->soundItem().mnu0_sound) + 1);
    EXPECT_EQ(f->viewWindow(), nullptr);
    f->mnu0_view->trigger();
    frmView* first = f->viewWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(first->isModal());
    f->mnu0_view->trigger();
    EXPECT_EQ(f->viewWindow(), first) << "once";
    f->unloadView();
    // The pointer is cleared at once, before the deferred deletes below are carried out.
    EXPECT_EQ(f->viewWindow(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
