// Choosing a folder and scanning it into the playlist.

#include "ui/harness.h"

#include <QApplication>
#include <QFocusEvent>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using rux::testing::Harness;

// Builds windows on folders of the fake file system and checks what a scan leaves in the list, the
// state, the caption and the title line. Settings go in first, then the window starts and scans
// the folder they name; later scans come from the folder button, which takes its answer from the
// fake shell's queued choices. Names travel as raw bytes to the device and are decoded only for
// display. The helper hands back the harness it was given, so a test can go straight on to its
// window.
Harness& withFolder(Harness& h, const std::string& ini) {
    h.writeIni(ini);
    h.start();
    return h;
}

std::string iniFor(const std::string& folder) {
    // The third value is the folder to scan, and the 0 in sixth place starts the window with its
    // list folded away.
    return Harness::ini({"0", "0", folder, "0", "0", "0", "0", "0", "0", "0", "0"});
}

TEST(Folder, AScanFillsTheListNamesTheFolderAndSelectsNothing) {
    Harness h;
    // The extension counts in whatever case it is written; x.txt is passed over, so three of the
    // four names are left.
    for (const char* n : {"b.mid", "A.MID", "c.Mid", "x.txt"}) h.addSong("/home/u/MIDI", n, 1000);
    auto& f = withFolder(h, iniFor("/home/u/MIDI")).form;
    EXPECT_EQ(f->windowTitle(), "Rux - [3曲] /home/u/MIDI");
    // The state keeps a closing slash so that a name can be appended as it is; the caption shows
    // the folder without it.
    EXPECT_EQ(h.state.strFolder, "/home/u/MIDI/");
    EXPECT_EQ(h.state.intLastIndex, 2);
    EXPECT_EQ(h.state.strFileNames, (std::vector<std::string>{"A.MID", "b.mid", "c.Mid"}));
    EXPECT_EQ(h.state.strTitles.size(), 3u);
    ASSERT_EQ(f->List1->count(), 3);
    EXPECT_EQ(f->List1->item(0)->text(), "A.MID");
    // No row is selected while intCurIndex is 0, which is why Play below opens A.MID.
    EXPECT_EQ(f->selectedIndex(), -1);
    EXPECT_EQ(h.state.intCurIndex, 0);
    EXPECT_TRUE(f->mnu1_fn->isChecked());
    EXPECT_FALSE(f->mnu1_title->isChecked());
    EXPECT_EQ(f->lblTitle->text(), "Rux Player ver 0.34");
    // The list taking the focus makes a row current but selects nothing.
    QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(f->List1, &focus);
    EXPECT_EQ(f->selectedIndex(), -1);
    EXPECT_EQ(h.state.intCurIndex, 0);
    f->cmdPlay_Click(2);
    EXPECT_EQ(h.sequencer.openPath, "\"/home/u/MIDI/A.MID\"");
}

TEST(Folder, CountsAndTitleLineForEmptyMissingAndRootFolders) {
    const struct {
        const char* folder;
        bool exists;
        int songs;
        const char* caption;
        const char* title;
    } cases[] = {
        {"/empty", true, 0, "Rux - [0曲] /empty", "MIDIファイルが見つかりません"},
        {"/gone", false, 0, "Rux - [0曲] /gone", "MIDIファイルが見つかりません"},
        {"/", true, 1, "Rux - [1曲] /", "Rux Player ver 0.34"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        Harness h;
        // A missing folder is one the fake was never told of; its outcome is the same as that of
        // an empty one.
        if (c.exists) h.files.folders.insert(c.folder);
        if (c.songs) h.addSong("", "root.mid", 1000);
        withFolder(h, iniFor(c.folder));
        EXPECT_EQ(h.form->windowTitle(), c.caption);
        EXPECT_EQ(h.form->lblTitle->text(), c.title);
        EXPECT_EQ(h.state.intLastIndex, c.songs - 1);
        EXPECT_EQ(h.state.strFolder, std::string(c.folder) == "/" ? "/" : std::string(c.folder) + "/");
    }
}

TEST(Folder, ACancelledChoiceChangesNothingButThePathLabel) {
    Harness h;
    h.addSong("/m", "a.mid", 60000);
    withFolder(h, iniFor("/m"));
    h.form->cmdPlay_Click(2);
    h.shell.folderChoices = {""};
    h.form->cmdPlay_Click(7);
    EXPECT_EQ(h.shell.browses, 1);
    EXPECT_EQ(h.shell.lastPrompt, "MIDIファイルのあるフォルダを指定してください");
    EXPECT_EQ(h.form->lblPath, "/m/");
    EXPECT_EQ(h.form->windowTitle(), "Rux - [1曲] /m");
    // The song may be stopped only once a folder has been chosen, or a cancelled choice would
    // silence it.
    EXPECT_EQ(h.sequencer.mode, rux::fakes::FakeSequencer::Mode::Playing);
}

TEST(Folder, ChoosingAFolderStopsTheSongAndRescansEvenTheSameOne) {
    Harness h;
    h.addSong("/m", "a.mid", 60000);
    h.addSong("/n", "z.mid", 60000);
    withFolder(h, iniFor("/m"));
    h.form->cmdPlay_Click(2);
    h.form->selectEntry(0);
    // Added after the first scan: the caption can say 2 only if the folder is read again.
    h.addSong("/m", "b.mid", 60000);
    h.shell.folderChoices = {"/m"};
    h.form->cmdPlay_Click(7);
    EXPECT_EQ(h.sequencer.mode, rux::fakes::FakeSequencer::Mode::Stopped);
    EXPECT_EQ(h.form->windowTitle(), "Rux - [2曲] /m");
    EXPECT_EQ(h.form->selectedIndex(), -1);
    h.shell.folderChoices = {"/n"};
    h.form->cmdPlay_Click(7);
    EXPECT_EQ(h.state.strFileNames, std::vector<std::string>{"z.mid"});
    EXPECT_EQ(h.quit()[2], "/n");
}

// The list a scan leaves, whatever the list held before, is the one a
// window started on that folder shows.
TEST(Folder, AScanOfAnotherFolderLeavesTheListAsANewWindowShowsIt) {
    auto songs = [](Harness& h, const std::string& folder, int count) {
        h.files.folders.insert(folder);
        // Numbers begin at 100 so that the names have three digits and sorting by name keeps them
        // in number order: b100.mid to b124.mid for 25 songs.
        for (int i = 0; i < count; ++i) h.addSong(folder, folder.substr(1) + std::to_string(100 + i) + ".mid", 1000);
    };
    // The list shown, the window well inside the screen.
    auto shown = [](const std::string& folder) {
        return Harness::ini({"1500", "1200", folder, "0", "0", "1", "0", "0", "0", "0", "0"});
    };
    auto texts = [](rux::ui::frmMain& f) {
        QStringList out;
        for (int i = 0; i < f.List1->count(); ++i) out.push_back(f.List1->item(i)->text());
        return out;
    };
    const struct {
        const char* name;
        int before;
        int after;
    } cases[] = {
        {"fewer entries", 60, 25}, {"as many", 60, 60}, {"more", 25, 60}, {"none", 60, 0}, {"from none", 0, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This window never saw another folder, so it serves as the expected result.
        Harness fresh;
        songs(fresh, "/b", c.after);
        withFolder(fresh, shown("/b"));
        Harness h;
        songs(h, "/a", c.before);
        songs(h, "/b", c.after);
        auto& f = withFolder(h, shown("/a")).form;
        if (c.before > 0) {
            f->selectEntry(c.before / 2);
            f->List1->verticalScrollBar()->setValue(f->List1->verticalScrollBar()->maximum());
        }
        const int scrolled = f->List1->verticalScrollBar()->value();
        // A rescan may reset the model, or insert, remove or change rows; each of these tells the
        // listeners, so the test accepts them alike.
        int changes = 0;
        QAbstractItemModel* model = f->List1->model();
        QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++changes; });
        QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] { ++changes; });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, [&] { ++changes; });
        QObject::connect(model, &QAbstractItemModel::dataChanged, [&] { ++changes; });

        h.shell.folderChoices = {"/b"};
        QTest::mouseClick(f->cmdPlay[7], Qt::LeftButton);
        QApplication::processEvents();

        EXPECT_EQ(texts(*f), texts(*fresh.form));
        EXPECT_EQ(h.state.strFileNames, fresh.state.strFileNames);
        EXPECT_EQ(f->selectedIndex(), -1);
        // The button gives the list the focus back: its first row is current.
        EXPECT_EQ(f->List1->currentRow(), c.after > 0 ? 0 : -1);
        // The view keeps its place as far as the new entries reach, and lays
        // them out as a new window does.
        QScrollBar* bar = f->List1->verticalScrollBar();
        EXPECT_EQ(bar->maximum(), fresh.form->List1->verticalScrollBar()->maximum());
        // From 60 to 60 entries the position is unchanged; from 60 to 25 the old one lies beyond
        // the new maximum and is cut to it.
        EXPECT_EQ(bar->value(), std::min(scrolled, bar->maximum()));
        // Item rectangles are relative to the viewport, so both lists must be scrolled alike
        // before they are compared.
        fresh.form->List1->verticalScrollBar()->setValue(bar->value());
        for (const int row : {0, c.after - 1}) {
            if (row < 0) continue;
            EXPECT_EQ(f->List1->visualItemRect(f->List1->item(row)),
                      fresh.form->List1->visualItemRect(fresh.form->List1->item(row)));
        }
        EXPECT_EQ(f->lblTitle->caption(), fresh.form->lblTitle->caption());
        EXPECT_EQ(h.state.intCurIndex, 0);
        EXPECT_GT(changes, 0);   // the playlist's listeners (the media controls) hear of it
        // The list taking the focus makes a row current but selects nothing.
        QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
        QApplication::sendEvent(f->List1, &focus);
        EXPECT_EQ(f->selectedIndex(), -1);
    }
}

TEST(Folder, ANameThatIsNotUtf8IsShownLegiblyAndStillPlays) {
    Harness h;
    const std::string sjis = "\x83\x65\x83\x58\x83\x67.mid";   // テスト.mid in Shift_JIS
    const std::string folder = "/\x8b\xc8";                      // 曲 in Shift_JIS
    h.addSong(folder, sjis, 1000);
    withFolder(h, iniFor(folder));
    EXPECT_EQ(h.form->List1->item(0)->text(), "テスト.mid");
    EXPECT_EQ(h.form->windowTitle(), "Rux - [1曲] /曲");
    h.form->cmdPlay_Click(2);
    // The device is given the bytes found on the disk; the decoded text would name a file that
    // does not exist.
    EXPECT_EQ(h.sequencer.openPath, "\"" + folder + "/" + sjis + "\"");
    EXPECT_EQ(h.form->lblTitle->caption(), "テスト.mid");
}

TEST(Folder, AFolderThatVanishesBeforePlayLeavesThePlayerWorking) {
    Harness h;
    h.addSong("/m", "a.mid", 60000);
    h.addSong("/m", "b.mid", 60000);
    withFolder(h, iniFor("/m"));
    // Song and file go away after the scan, so the playlist still holds two names that can no
    // longer be opened.
    h.sequencer.playable.clear();
    h.files.files.clear();
    h.form->cmdPlay_Click(2);
    h.form->Timer1_Timer();
    // a.mid fails on Play, and by the end of one tick the player has gone on to b.mid, failed
    // there too and given up with its timer stopped.
    EXPECT_EQ(h.form->lblTitle->caption(), "b.mid は演奏出来ません");
    EXPECT_FALSE(h.form->Timer1->isActive());
    EXPECT_EQ(h.form->intPlaying, 0);
}

}  // namespace
