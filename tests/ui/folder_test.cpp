// Choosing a folder and scanning it into the playlist.

#include "ui/harness.h"

#include <QApplication>
#include <QFocusEvent>
#include <gtest/gtest.h>

namespace {

using rux::testing::Harness;

Harness& withFolder(Harness& h, const std::string& ini) {
    h.writeIni(ini);
    h.start();
    return h;
}

std::string iniFor(const std::string& folder) {
    return Harness::ini({"0", "0", folder, "0", "0", "0", "0", "0", "0", "0", "0"});
}

TEST(Folder, AScanFillsTheListNamesTheFolderAndSelectsNothing) {
    Harness h;
    for (const char* n : {"b.mid", "A.MID", "c.Mid", "x.txt"}) h.addSong("/home/u/MIDI", n, 1000);
    auto& f = withFolder(h, iniFor("/home/u/MIDI")).form;
    EXPECT_EQ(f->windowTitle(), "Rux - [3曲] /home/u/MIDI");
    EXPECT_EQ(h.state.strFolder, "/home/u/MIDI/");
    EXPECT_EQ(h.state.intLastIndex, 2);
    EXPECT_EQ(h.state.strFileNames, (std::vector<std::string>{"A.MID", "b.mid", "c.Mid"}));
    EXPECT_EQ(h.state.strTitles.size(), 3u);
    ASSERT_EQ(f->List1->count(), 3);
    EXPECT_EQ(f->List1->item(0)->text(), "A.MID");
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
    EXPECT_EQ(h.sequencer.mode, rux::fakes::FakeSequencer::Mode::Playing);
}

TEST(Folder, ChoosingAFolderStopsTheSongAndRescansEvenTheSameOne) {
    Harness h;
    h.addSong("/m", "a.mid", 60000);
    h.addSong("/n", "z.mid", 60000);
    withFolder(h, iniFor("/m"));
    h.form->cmdPlay_Click(2);
    h.form->selectEntry(0);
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

TEST(Folder, ANameThatIsNotUtf8IsShownLegiblyAndStillPlays) {
    Harness h;
    const std::string sjis = "\x83\x65\x83\x58\x83\x67.mid";   // テスト.mid in Shift_JIS
    const std::string folder = "/\x8b\xc8";                      // 曲 in Shift_JIS
    h.addSong(folder, sjis, 1000);
    withFolder(h, iniFor(folder));
    EXPECT_EQ(h.form->List1->item(0)->text(), "テスト.mid");
    EXPECT_EQ(h.form->windowTitle(), "Rux - [1曲] /曲");
    h.form->cmdPlay_Click(2);
    EXPECT_EQ(h.sequencer.openPath, "\"" + folder + "/" + sjis + "\"");
    EXPECT_EQ(h.form->lblTitle->caption(), "テスト.mid");
}

TEST(Folder, AFolderThatVanishesBeforePlayLeavesThePlayerWorking) {
    Harness h;
    h.addSong("/m", "a.mid", 60000);
    h.addSong("/m", "b.mid", 60000);
    withFolder(h, iniFor("/m"));
    h.sequencer.playable.clear();
    h.files.files.clear();
    h.form->cmdPlay_Click(2);
    h.form->Timer1_Timer();
    EXPECT_EQ(h.form->lblTitle->caption(), "b.mid は演奏出来ません");
    EXPECT_FALSE(h.form->Timer1->isActive());
    EXPECT_EQ(h.form->intPlaying, 0);
}

}  // namespace
