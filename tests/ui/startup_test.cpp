// Start-up and shutdown of the real main window over the fakes.

#include "ui/harness.h"
#include "rux/twips.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using rux::testing::Harness;
using Lines = std::vector<std::string>;

// With no settings file, start-up takes defaults, and quitting writes them out. The eleven values
// that quit() returns are the settings file in order: left, top, folder, then the mode and number
// settings that the later tests turn on one by one.
TEST(Startup, FirstStartShowsTheCollapsedWindowAtTheTopLeftWithNothingLoaded) {
    Harness h;
    auto& f = h.start();
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.Left(), 0);
    EXPECT_EQ(f.Top(), 0);
    EXPECT_EQ(f.Height(), 1560);
    EXPECT_EQ(f.windowTitle(), "Rux");
    EXPECT_EQ(f.lblTitle->text(), "Rux Player ver 0.34");
    // caption() keeps a trailing NUL that the label's text() does not show, so the two are
    // compared separately.
    EXPECT_EQ(f.lblTitle->caption(), QString("Rux Player ver 0.34") + QChar(u'\0'));
    // The index of the last song, so -1 stands for an empty list and the list's count is one more
    // than it.
    EXPECT_EQ(h.state.intLastIndex, -1);
    EXPECT_EQ(f.List1->count(), 0);
    EXPECT_FALSE(h.shell.iconShown);
    EXPECT_TRUE(h.windowManager.topmostCalls.empty());
    // Only a lower bound: the window must have been told at least once to keep out of the task
    // bar.
    EXPECT_GE(h.windowManager.taskbarSkips, 1);
    EXPECT_TRUE(f.idle().Timer2->isActive());
    EXPECT_EQ(f.idle().Timer2->interval(), 1000);
    // Timer1 belongs to playback (it is active once a song plays), while Timer2 already ticks each
    // second with nothing loaded.
    EXPECT_FALSE(f.Timer1->isActive());
    EXPECT_EQ(h.runtime.seeds, 1);
    EXPECT_EQ(f.cmdPlay[2]->toolTip(), "演奏");
    EXPECT_EQ(h.quit(), (Lines{"0", "0", "", "0", "0", "0", "0", "0", "0", "0", "0"}));
}

// What decides is whether a settings file exists, not whether its folder line is empty. Both cases
// have the samples folder with two songs on disk, and only the case without a file lists them.
TEST(Startup, OnlyAFirstStartOpensTheInstalledSamples) {
    const struct {
        const char* name;
        bool settingsFile;
        int listed;  // intLastIndex
    } cases[] = {
        {"no settings file yet: the samples", false, 1},
        {"a file whose folder line is empty: no folder", true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // The program's own folder; the samples are found in the share folder beside it,
        // /usr/share/rux/samples.
        h.runtime.folder = "/usr/bin";
        h.files.folders = {"/usr/bin", "/usr/share/rux/samples"};
        h.addSong("/usr/share/rux/samples", "a.mid", 1000);
        h.addSong("/usr/share/rux/samples", "b.mid", 1000);
        if (c.settingsFile) h.writeIni(Harness::ini({"0", "0", "", "0", "0", "0", "0", "0", "0", "0", "0"}));
        auto& f = h.start();
        EXPECT_EQ(h.state.intLastIndex, c.listed);
        // Two songs give a last index of 1 and a count of 2; no folder gives -1 and 0.
        EXPECT_EQ(f.List1->count(), c.listed + 1);
        // The samples' first start shows the list, the other one the
        // collapsed window; both at the top left of the work area (the
        // headless screen's is the whole screen).
        EXPECT_EQ(f.Left(), 0);
        EXPECT_EQ(f.Top(), 0);
        EXPECT_EQ(f.chkValue(2), c.settingsFile ? 0 : 1);
        EXPECT_EQ(f.Height(), c.settingsFile ? 1560 : 4500);
        // The list button hides (or shows) the list and keeps the bottom
        // edge where it was: 2940 twips down (or up).
        f.setChkValue(2, c.settingsFile ? 1 : 0);
        // Collapsed, the bottom edge is at 0 + 1560; expanding to 4500 needs a top of 1560 - 4500
        // = -2940. Expanded, the bottom is at 4500, and collapsing gives 4500 - 1560 = 2940.
        EXPECT_EQ(f.Top(), c.settingsFile ? -2940 : 2940);
        const auto lines = h.quit();
        // Stops here on a short result, because the checks below index into it.
        ASSERT_EQ(lines.size(), 11u);
        EXPECT_EQ(lines[1], c.settingsFile ? "-2940" : "2940");
        EXPECT_EQ(lines[2], c.settingsFile ? "" : "/usr/share/rux/samples");
    }
}

// The saved top already belongs to the expanded window. If start-up opened the list the way the
// button does, the bottom edge would be kept and the top would land at 3000 - 2940 = 60.
TEST(Startup, ListDisplaySavedOnShowsTheExpandedWindowAtExactlyTheSavedTop) {
    Harness h;
    h.writeIni(Harness::ini({"1500", "3000", "", "0", "0", "1", "0", "0", "0", "0", "0"}));
    auto& f = h.start();
    EXPECT_EQ(f.Left(), 1500);
    EXPECT_EQ(f.Top(), 3000);
    EXPECT_EQ(f.Height(), 4500);
    // A pixel is 15 twips here: 1500 / 15 = 100 and 3000 / 15 = 200.
    EXPECT_EQ(f.pos(), QPoint(100, 200));
    EXPECT_EQ(f.List1->y(), 1);
    EXPECT_EQ(f.picTitle->y(), rux::px(2950));
    EXPECT_EQ(f.picCmd->y(), rux::px(3720));
    EXPECT_EQ(h.quit()[1], "3000");
}

TEST(Startup, TheSavedModesAndSettingsTakeEffect) {
    Harness h;
    h.writeIni(Harness::ini({"0", "0", "", "1", "0", "0", "2", "1", "1", "1", "30"}));
    auto& f = h.start();
    EXPECT_EQ(f.chkValue(0), 1);
    // The mode behind check box 0 also disables this button and the previous-song menu item, so a
    // restored mode has to reach the controls as well as the check box.
    EXPECT_FALSE(f.cmdPlay[5]->isEnabled());
    EXPECT_FALSE(f.mnu0_prev->isEnabled());
    EXPECT_EQ(f.gauge().intVolSource, 2);
    // Empty because of the saved settings; a first start gives this button a tip.
    EXPECT_EQ(f.cmdPlay[2]->toolTip(), "");
    EXPECT_EQ(f.picBar->toolTip(), "");
    // Exactly one call, and an assertion so that the index below is valid.
    ASSERT_EQ(h.windowManager.topmostCalls.size(), 1u);
    EXPECT_TRUE(h.windowManager.topmostCalls[0].topmost);
    EXPECT_EQ(h.state.intAutoTray, 1);
    EXPECT_EQ(h.state.intIdleCount, 30);
    EXPECT_EQ(h.quit(), (Lines{"0", "0", "", "1", "0", "0", "2", "1", "1", "1", "30"}));
}

TEST(Startup, AFileWrittenAndReadBackReproducesEverySetting) {
    // A comma and spaces must not split the line, bytes that are not UTF-8 must pass through
    // unconverted, and the root folder must not lose its only slash when trailing slashes are
    // trimmed.
    const std::string folders[] = {
        "/home/u/My MIDI, old",
        "/home/u/ミディ 曲集",
        "/home/u/\x83\x7e\x83\x66\x83\x42",  // Shift_JIS bytes, not UTF-8
        "/",
    };
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder);
        Harness h;
        h.files.folders.insert(folder);
        const Lines saved{"-450", "7215", folder, "0", "0", "1", "1", "1", "0", "1", "999"};
        // Built by hand, with CRLF after the last line too, so that the file can be compared byte
        // for byte at the end.
        std::string bytes;
        for (const auto& l : saved) bytes += l + "\r\n";
        h.writeIni(bytes);
        h.start();
        EXPECT_EQ(h.quit(), saved);
        EXPECT_EQ(h.files.files[h.iniPath()], bytes);
    }
}

TEST(Startup, AFolderEndingInASlashIsSavedWithoutIt) {
    Harness h;
    h.files.folders.insert("/srv/midi");
    h.writeIni(Harness::ini({"0", "0", "/srv/midi/", "0", "0", "0", "0", "0", "0", "0", "0"}));
    h.start();
    // The slash stays in the state during the run and is dropped only in what is saved.
    EXPECT_EQ(h.state.strFolder, "/srv/midi/");
    EXPECT_EQ(h.quit()[2], "/srv/midi");
}

// A NUL inside the folder line was written back unchanged, though the
// file system calls took only the text before it.
TEST(Startup, AFolderLineWithANulIsWrittenBackAsTheTextBeforeIt) {
    // The lengths are explicit because a string built from a plain literal would end at the first
    // NUL. A line that starts with a NUL counts as an empty folder.
    const struct {
        std::string line, written;
    } cases[] = {
        {std::string("/srv/midi\0junk", 14), "/srv/midi"},
        {std::string("/srv/midi/\0", 11), "/srv/midi"},
        {std::string("\0/srv/midi", 10), ""},
    };
    for (const auto& c : cases) {
        // Prints the NUL in an escaped form, so the failing case can be told apart.
        SCOPED_TRACE(testing::PrintToString(c.line));
        Harness h;
        h.files.folders.insert("/srv/midi");
        h.writeIni(Harness::ini({"0", "0", c.line, "0", "0", "0", "0", "0", "0", "0", "5"}));
        h.start();
        const auto lines = h.quit();
        ASSERT_EQ(lines.size(), 11u);
        EXPECT_EQ(lines[2], c.written);
        // The last setting survives, so the NUL did not shift or cut off the lines after it.
        EXPECT_EQ(lines[10], "5");
    }
}

// Without a configuration folder of the user's own the settings hold for
// the run: nothing is written at quit, and one line on stderr says why.
TEST(Startup, WithoutAFolderOfTheUsersOwnTheSettingsHoldForTheRunAndTheLogSaysSoOnce) {
    const struct {
        const char* name;
        std::string config;
        bool foreign;
    } cases[] = {{"no home folder", "", false}, {"a shared folder", "/tmp/rux", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // The program folder is tried first, so it has to be unwritable before the user's
        // configuration folder matters at all.
        h.files.readOnlyFolders.insert(h.runtime.folder);
        h.runtime.config = c.config;
        if (c.foreign) {
            h.files.folders.insert(c.config);
            // The folder exists but is marked as not the user's own, so its mere presence must not
            // be enough for it to be used.
            h.files.foreignFolders.insert(c.config);
        }
        ::testing::internal::CaptureStderr();
        h.start();
        h.form->setLeft(750);
        h.form->Form_Unload();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(h.files.writes, 0);
        const std::string said = "the settings hold for this run only";
        const auto first = log.find(said);
        EXPECT_NE(first, std::string::npos) << log;
        // Searching again from just past the first hit finds a second copy. If the first search
        // failed, npos + 1 wraps to 0 and this check passes, which is why the one above is needed.
        EXPECT_EQ(log.find(said, first + 1), std::string::npos) << log;
    }
}

// Each line is judged on its own: an unusable value falls back to 0 and the lines after it still
// count, as with the 45 that follows megabytes of digits.
TEST(Startup, BadSettingsFilesStartTheProgramAndTheNextQuitWritesAGoodFile) {
    const struct {
        const char* name;
        std::string bytes;
        // Fractions and large values are accepted for the position, so -0.5 and 99999 come through
        // as they are, while 999999999 and 45 nines become 0.
        double left, top;
        int listDisplay;
        int traySeconds;
    } cases[] = {
        {"empty", "", 0, 0, 0, 0},
        {"binary garbage", std::string("\x00\xff\xfe\x01\x80\r\x9a", 7), 0, 0, 0, 0},
        {"NUL bytes", std::string("15\0" "00\r\n30\0\r\n\0\r\n1\r\n", 18), 15, 30, 0, 0},
        {"a line of megabytes", std::string(3 * 1024 * 1024, '7') + "\r\n45\r\n", 0, 45, 0, 0},
        {"three lines", "300\r\n600\r\n/nowhere\r\n", 300, 600, 0, 0},
        {"numbers out of shape", Harness::ini({"99999", "-0.5", "", "1e3", "0", "1.5", "0", "0", "0", "0", "99999"}),
         99999, -0.5, 0, 0},
        {"values that do not fit",
         Harness::ini({std::string(45, '9'), "999999999", "", "2", "-1", "0", "7", "40000", "0", "0", "-40000"}), 0, 0,
         0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.writeIni(c.bytes);
        auto& f = h.start();
        EXPECT_TRUE(f.isVisible());
        EXPECT_EQ(f.Left(), c.left);
        EXPECT_EQ(f.Top(), c.top);
        EXPECT_EQ(f.chkValue(2), c.listDisplay);
        EXPECT_EQ(h.state.intTraySeconds, c.traySeconds);
        const auto lines = h.quit();
        ASSERT_EQ(lines.size(), 11u);
        const std::string& written = h.files.files[h.iniPath()];
        // Eleven line feeds for eleven lines, so the last line is terminated as well.
        EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 11);
        EXPECT_EQ(written.substr(written.size() - 2), "\r\n");
    }
}

TEST(Startup, ASettingsFileThatIsAFolderReadsAsMissing) {
    Harness h;
    h.files.folders.insert(h.iniPath());
    auto& f = h.start();
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.Left(), 0);
}

// Saving falls back to the user's folder, and the next start must look there too, or the saved
// position would be lost.
TEST(Startup, AnUnwritableProgramFolderKeepsTheSettingsInTheUserConfigFolder) {
    Harness h;
    h.files.readOnlyFolders.insert(h.runtime.folder);
    h.start();
    h.form->setLeft(750);
    h.form->Form_Unload();
    const std::string user = h.runtime.config + "/Rux.ini";
    ASSERT_TRUE(h.files.files.count(user));
    EXPECT_EQ(rux::app::splitSettingsLines(h.files.files[user])[0], "750");

    // A second run over a copy of the same fake disk, including its read-only mark.
    Harness next;
    next.files = h.files;
    EXPECT_EQ(next.start().Left(), 750);
}

TEST(Startup, AFailedSaveLeavesTheOldFileWhole) {
    Harness h;
    const std::string old = Harness::ini({"15", "30", "", "0", "0", "0", "0", "0", "0", "0", "0"});
    h.writeIni(old);
    h.start();
    h.form->setLeft(900);
    // Set only now, so that start-up runs normally and just the save at unload fails.
    h.files.failWrites = true;
    h.form->Form_Unload();
    EXPECT_EQ(h.files.files[h.iniPath()], old);
}

TEST(Startup, AutoPlayWithSongsStartsInTheTrayAndPlays) {
    Harness h;
    h.addSong("/m", "a.mid", 60000);
    h.writeIni(Harness::ini({"0", "0", "/m", "0", "1", "0", "0", "0", "1", "0", "0"}));
    auto& f = h.start();
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(h.shell.iconShown);
    EXPECT_EQ(h.sequencer.mode, rux::fakes::FakeSequencer::Mode::Playing);
    // The path is passed in quotes, which are part of the recorded text.
    EXPECT_EQ(h.sequencer.openPath, "\"/m/a.mid\"");
    EXPECT_TRUE(f.Timer1->isActive());
    // Topmost waits for the return from the tray.
    EXPECT_TRUE(h.windowManager.topmostCalls.empty());
    // The tip carries the same trailing NUL as the title caption on a first start.
    EXPECT_EQ(h.shell.shownTip, QString("a.mid") + QChar(u'\0'));
}

TEST(Startup, AutoPlayWithAnEmptyFolderSaysSoInTheTrayWithTheWindowHidden) {
    Harness h;
    h.files.folders.insert("/empty");
    h.writeIni(Harness::ini({"0", "0", "/empty", "0", "1", "0", "0", "0", "0", "0", "0"}));
    auto& f = h.start();
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(h.shell.iconShown);
    EXPECT_EQ(f.lblTitle->caption(), "MIDIファイルが見つかりません");
    // The message goes to the title line only; the icon's tip stays the application title.
    EXPECT_EQ(h.shell.shownTip, h.state.strAppTitle);
    EXPECT_EQ(h.shell.calls.back().message, rux::platform::TrayMessage::Modify);
}

TEST(Shutdown, StopsTheSequencerRemovesTheIconAndWritesTheFileLast) {
    Harness h;
    h.addSong("/m", "a.mid", 60000);
    h.writeIni(Harness::ini({"0", "0", "/m", "0", "0", "0", "0", "0", "0", "0", "0"}));
    h.start();
    h.form->PlaySong();
    // Discards the commands from start-up and playing, so the next take() holds only what
    // unloading sends.
    h.sequencer.take();
    const int writesBefore = h.files.writes;
    h.form->Form_Unload();
    const auto sent = h.sequencer.take();
    // At least three, since only the first three commands are checked: stop is sent twice, with
    // its trailing space, before close.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0], "stop midifile ");
    EXPECT_EQ(sent[1], "stop midifile ");
    EXPECT_EQ(sent[2], "close midifile");
    EXPECT_EQ(h.shell.calls.back().message, rux::platform::TrayMessage::Delete);
    EXPECT_EQ(h.files.writes, writesBefore + 1);
    EXPECT_FALSE(h.sequencer.open);
}

// A window destroyed while it shows hides its controls on the way, and
// input that reaches a control then (here a key sent from the list's Hide)
// runs none of the window's handlers: the window's part is gone by then.
TEST(Shutdown, ADestroyedWindowRunsNoHandlerWhileItsControlsAreTornDown) {
    Harness h;
    h.addSong("/m", "a.mid", 60000);
    // The list has to be displayed, because a hidden list would get no Hide event during
    // destruction.
    h.writeIni(Harness::ini({"0", "0", "/m", "0", "0", "1", "0", "0", "0", "0", "0"}));
    auto& f = h.start();
    ASSERT_TRUE(f.List1->isVisible());
    // Enter on the list plays the selected song while the window lives.
    f.List1->setCurrentRow(0);
    // Proves that Enter does reach a handler while the window lives; without this the empty
    // command list at the end would mean nothing.
    QTest::keyClick(f.List1, Qt::Key_Return);
    EXPECT_EQ(h.sequencer.mode, rux::fakes::FakeSequencer::Mode::Playing);
    h.form->StopSong();
    h.sequencer.take();

    // Sends Enter to the list from inside its first Hide event. sendEvent delivers at once, so the
    // key arrives in the middle of the teardown, and the stack-allocated event outlives its
    // delivery.
    struct KeyOnHide : QObject {
        QWidget* list = nullptr;
        int hides = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            // The counter moves only for Hide events, as the type is tested first, and later hides
            // send no further key.
            if (event->type() == QEvent::Hide && hides++ == 0) {
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QCoreApplication::sendEvent(list, &enter);
            }
            // Lets the Hide event go on to the list as usual.
            return false;
        }
    } keyOnHide;
    keyOnHide.list = f.List1;
    f.List1->installEventFilter(&keyOnHide);
    // From here on f and its controls are gone, so the checks below use only the harness and the
    // filter.
    h.form.reset();
    // Confirms that the key really was sent during the teardown, so the empty command list below
    // is a result and not a missed event.
    EXPECT_EQ(keyOnHide.hides, 1);
    EXPECT_EQ(h.sequencer.take(), std::vector<std::string>{});
}

}  // namespace
