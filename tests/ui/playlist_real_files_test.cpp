// The playlist menu over the real file service in a temporary folder:
// deleting exactly the chosen file, and reading titles and properties of
// entries that turned into things that are no MIDI file since the scan.

#include "ui/app_title.h"
#include "fakes/fake_mixer.h"
#include "fakes/fake_sequencer.h"
#include "fakes/fake_services.h"
#include "linux/files.h"
#include "ui/frmMain.h"
#include "ui/frmProp.h"
#include "support/temp_folder.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

using rux::ui::frmMain;
using rux::ui::frmProp;

// Every second byte of the name is an ASCII letter value (0x65, 0x58, 0x67) and the whole is not
// valid UTF-8, so the file is found again only if the bytes pass through the program unchanged.
const std::string kSjis = "\x83\x65\x83\x58\x83\x67.mid";   // テスト.mid in Shift_JIS

// Builds a one-track MIDI file holding a title event and the end-of-track event. The lengths 3, 4
// and 21 are passed because the literals contain zero bytes, which would otherwise end the strings
// early. The track is 8 bytes plus the title, so "x" gives 9. The title length is written as a
// single byte, which limits a title to 127 bytes.
std::string titled(const std::string& title) {
    std::string track = std::string("\x00\xFF\x03", 3) + char(title.size()) + title + std::string("\x00\xFF\x2F\x00", 4);
    std::string s("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60MTrk\x00\x00\x00", 21);
    return s + char(track.size()) + track;
}

// Files must be written before start(), since the scan there fills state.strFileNames. The window
// works on this same state object, so the tests can read the outcome of a delete or rescan from
// it.
struct RealFolder {
    rux::tests::TempFolder program{"rux-program"}, music{"rux-music"};
    rux::fakes::FakeSequencer sequencer;
    rux::fakes::FakeShell shell;
    rux::fakes::FakeWindowManager windowManager;
    rux::fakes::FakeRuntime runtime;
    rux::fakes::FakeMixer mixer;
    rux::platform::linux_::LinuxFiles files;
    rux::PlayerState state;
    std::unique_ptr<frmMain> form;

    // The window goes first, while the services, the state and the folders it was built on still
    // exist, whatever order the members are declared in.
    ~RealFolder() { form.reset(); }
    std::string folder() const { return music.str(); }
    std::string path(const std::string& name) const { return folder() + "/" + name; }
    // The mode is set by chmod after the bytes are in: open ignores its mode argument for a file
    // that already exists, and the umask could trim it for a new one. This lets a test rewrite an
    // existing file and leave it unreadable in one call.
    void write(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
        const int fd = ::open(path(name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        // A failed open or a short write marks the test as failed but does not stop it.
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ADD_FAILURE();
        ::close(fd);
        ::chmod(path(name).c_str(), mode);
    }
    bool present(const std::string& name) const { return ::access(path(name).c_str(), F_OK) == 0; }

    // Starts the window and scans the folder through the folder button.
    frmMain& start() {
        runtime.folder = program.str();
        state.strAppTitle = rux::makeAppTitle();
        form = std::make_unique<frmMain>(rux::ui::Services{sequencer, shell, windowManager, runtime, files, mixer}, state);
        form->Form_Load();
        form->setChkValue(2, 1);
        // The answer has to be waiting before the click, because the button asks the shell for a
        // folder while the click is being handled.
        shell.folderChoices = {folder()};
        QTest::mouseClick(form->cmdPlay[7], Qt::LeftButton);
        return *form;
    }
    // Compares raw bytes, and the result doubles as the row in List1. Lookup by file name
    // therefore still works while the list shows titles.
    int row(const std::string& name) const {
        for (std::size_t i = 0; i < state.strFileNames.size(); ++i)
            if (state.strFileNames[i] == name) return static_cast<int>(i);
        return -1;
    }
    // The point is in viewport coordinates, so mouse events that use it go to List1->viewport()
    // and not to List1.
    QPoint at(int r) { return form->List1->visualItemRect(form->List1->item(r)).center(); }

    // Selects the entry, right-presses it, chooses `item` and runs `inside`
    // on the dialog. True when the dialog showed.
    bool dialog(const std::string& name, QAction* item, std::function<void(frmProp&)> inside) {
        const int r = row(name);
        if (r < 0) return false;
        QTest::mouseClick(form->List1->viewport(), Qt::LeftButton, {}, at(r));
        bool shown = false;
        // The right press below does not return until the menu and the dialog are finished, so the
        // steps are queued beforehand. The outer timer fires while the menu is open, the inner one
        // while the dialog is. Both capture locals by reference, which holds because this function
        // is still waiting in the press.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            // Queued before the menu item is clicked, since that click may itself block in the
            // dialog.
            QTimer::singleShot(0, [&] {
                auto* d = qobject_cast<frmProp*>(QApplication::activeModalWidget());
                if (!d) return;
                shown = true;
                inside(*d);
                // Closes a dialog that `inside` left open; otherwise its modal loop would never
                // end and the test would hang.
                if (d->isVisible()) d->done(0);
            });
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
            // A click that missed the item leaves the menu open, and it would keep the press
            // waiting.
            if (menu->isVisible()) menu->close();
        });
        QTest::mousePress(form->List1->viewport(), Qt::RightButton, {}, at(r));
        return shown;
    }
};

TEST(PlaylistRealFiles, DeleteRemovesExactlyTheChosenFileAShiftJisNameIncluded) {
    RealFolder t;
    // The last name is the first character of kSjis plus the extension, so a delete that cut or
    // mangled the name could hit it instead.
    for (const std::string& n : {std::string("a.mid"), kSjis, std::string("c.mid"), std::string("\x83\x65.mid")})
        t.write(n, titled("x"));
    auto& f = t.start();
    ASSERT_EQ(f.List1->count(), 4);
    QString caption;
    ASSERT_TRUE(t.dialog(kSjis, f.mnu1_del, [&](frmProp& d) {
        // Read before the click, because the dialog may be gone afterwards.
        caption = d.windowTitle();
        QTest::mouseClick(d.cmdDel, Qt::LeftButton);
    }));
    EXPECT_EQ(caption, "テスト.midの削除");
    EXPECT_FALSE(t.present(kSjis));
    for (const std::string& n : {std::string("a.mid"), std::string("c.mid"), std::string("\x83\x65.mid")}) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(t.present(n));
    }
    EXPECT_EQ(f.List1->count(), 3);
    EXPECT_EQ(t.row(kSjis), -1);
    EXPECT_EQ(f.windowTitle(), "Rux - [3曲] " + QString::fromStdString(t.folder()));
}

TEST(PlaylistRealFiles, AReadOnlyFileStaysAndTheRescanShowsIt) {
    RealFolder t;
    t.write("a.mid", titled("x"));
    // On Linux, unlink checks the permissions of the folder and not those of the file, so a bare
    // unlink would remove this one. It stays only if the program refuses it first.
    t.write("locked.mid", titled("x"), 0444);
    auto& f = t.start();
    ASSERT_TRUE(t.dialog("locked.mid", f.mnu1_del, [](frmProp& d) { QTest::mouseClick(d.cmdDel, Qt::LeftButton); }));
    EXPECT_TRUE(t.present("locked.mid"));
    EXPECT_EQ(t.state.intDeleteMode, 0);
    EXPECT_EQ(f.List1->count(), 2);
    EXPECT_EQ(f.selectedIndex(), -1);
    ::chmod(t.path("locked.mid").c_str(), 0644);
}

TEST(PlaylistRealFiles, EntriesThatBecameFifosFoldersOrUnreadableNeitherHangNorCrash) {
    RealFolder t;
    // The leading letters give each entry a known place in the list, which the ordered comparison
    // with `expected` needs.
    const char* names[] = {"a-fifo.mid", "b-folder.mid", "c-empty.mid", "d-noread.mid", "e-song.mid"};
    for (const char* n : names) t.write(n, titled("Song"));
    auto& f = t.start();
    ASSERT_EQ(f.List1->count(), 5);
    // Since the scan: a fifo that a program feeds, a folder, an empty file,
    // a file nobody may read (root still reads it).
    ::unlink(t.path("a-fifo.mid").c_str());
    ASSERT_EQ(::mkfifo(t.path("a-fifo.mid").c_str(), 0644), 0);
    // The read end comes first: a non-blocking open for writing fails while a fifo has no reader.
    // With the writer held open, a blocking read of the drained fifo would wait forever, which is
    // the hang this test watches for.
    const int reader = ::open(t.path("a-fifo.mid").c_str(), O_RDONLY | O_NONBLOCK);
    const int writer = ::open(t.path("a-fifo.mid").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_EQ(::write(writer, "\xFF\x03\x04Fifo", 7), 7);
    ::unlink(t.path("b-folder.mid").c_str());
    ::mkdir(t.path("b-folder.mid").c_str(), 0755);
    t.write("c-empty.mid", "");
    t.write("d-noread.mid", titled("Hidden"), 0200);

    f.mnu1_title->trigger();
    // Root ignores the 0200 mode, so the title of that file is readable and the expected text
    // differs.
    const bool root = ::geteuid() == 0;
    const QStringList expected = {"a-fifo.mid", "b-folder.mid", "c-empty.mid", root ? "Hidden" : "d-noread.mid",
                                  "Song"};
    QStringList shown;
    for (int i = 0; i < f.List1->count(); ++i) shown.push_back(f.List1->item(i)->text());
    EXPECT_EQ(shown, expected);
    char left[16] = {};
    // All seven bytes must still be there, so reading the titles did not touch the fifo. The
    // descriptor is non-blocking, so a drained fifo fails the check and does not stall it.
    EXPECT_EQ(::read(reader, left, sizeof left), 7) << "the fifo's data was taken";

    // d-noread.mid is left out because its title depends on who runs the test. The size of a
    // folder depends on the file system, so there it only has to be non-empty.
    const struct {
        const char* name;
        const char* title;
        const char* size;   // "" to skip
    } cases[] = {
        {"a-fifo.mid", "タイトルなし", "0 バイト"},
        {"b-folder.mid", "タイトルなし", ""},
        {"c-empty.mid", "タイトルなし", "0 バイト"},
        {"e-song.mid", "Song", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString title, size;
        ASSERT_TRUE(t.dialog(c.name, f.mnu1_pro, [&](frmProp& d) {
            title = d.lblProp[8]->text();
            size = d.lblProp[6]->text();
            QTest::keyClick(&d, Qt::Key_Escape);
        }));
        EXPECT_EQ(title, c.title);
        EXPECT_FALSE(size.isEmpty());
        if (*c.size) {
            EXPECT_EQ(size, c.size);
        }
    }
    // A folder cannot be deleted as a file: it stays and is not listed.
    ASSERT_TRUE(t.dialog("b-folder.mid", f.mnu1_del, [](frmProp& d) { QTest::mouseClick(d.cmdDel, Qt::LeftButton); }));
    struct stat st {};
    // Checks the type as well as the existence, so something else under the same name would not
    // pass.
    EXPECT_EQ(::stat(t.path("b-folder.mid").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The rescan lists neither the folder nor the fifo.
    EXPECT_EQ(t.row("b-folder.mid"), -1);
    // The empty, the unreadable and the intact file remain.
    EXPECT_EQ(f.List1->count(), 3);
    ::close(writer);
    ::close(reader);
}

}  // namespace
