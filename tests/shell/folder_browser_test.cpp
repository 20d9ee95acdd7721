// The folder browser of the Qt shell, driven from inside its modal loop:
// cancel gives the empty text, a choice gives the folder's bytes, also for
// a name that is not valid UTF-8.

#include "linux/shell_qt.h"
#include "shell/qt_app.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMetaObject>
#include <QTimer>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using rux::platform::linux_::QtShell;

namespace {

// Filled by the timer callback in browse() before `act` runs, so it still describes the dialog as
// it first came up.
struct Seen {
    QString title;
    QString label;
    QString startFolder;
};

// Runs the browser with HOME at `home`; `act` is given the chooser once the
// modal dialog is up.
std::string browse(const QString& home, const QString& prompt, Seen& seen,
                   std::function<void(QFileDialog&)> act)
{
    qtApp();
    qputenv("HOME", QFile::encodeName(home));
    // Queued before browseForFolder() blocks, so it fires inside the dialog's own event loop.
    // `act` has to close the dialog, or browse() does not return.
    QTimer::singleShot(0, [&seen, act] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        seen.title = modal->windowTitle();
        // Direct children only, because the chooser nested in the dialog has labels of its own
        // that a recursive search could return.
        if (auto* label = modal->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
            seen.label = label->text();
        auto* chooser = modal->findChild<QFileDialog*>();
        ASSERT_NE(chooser, nullptr);
        seen.startFolder = chooser->directory().absolutePath();
        act(*chooser);
    });
    QWidget owner;
    return QtShell().browseForFolder(&owner, prompt);
}

}  // namespace

TEST(QtShellFolderBrowser, CancelGivesTheEmptyText)
{
    const rux::tests::TempFolder home;
    ASSERT_TRUE(home.valid());
    const QString homePath = QFile::decodeName(home.str().c_str());
    Seen seen;
    // The length 8 takes in seven characters and the NUL after them. Title and label are expected
    // below without that NUL.
    const std::string chosen = browse(homePath, QString::fromUtf16(u"フォルダを選択\0", 8), seen,
                                      [](QFileDialog& chooser) { chooser.reject(); });
    EXPECT_EQ(chosen, "");
    EXPECT_EQ(seen.title, QString::fromUtf16(u"フォルダを選択"));
    EXPECT_EQ(seen.label, QString::fromUtf16(u"フォルダを選択"));
    EXPECT_EQ(seen.startFolder, QDir(homePath).absolutePath());
}

TEST(QtShellFolderBrowser, ChoiceGivesTheFolderBytes)
{
    const rux::tests::TempFolder home;
    ASSERT_TRUE(home.valid());
    const QString homePath = QFile::decodeName(home.str().c_str());
    const std::string base = home.str();
    struct Case {
        const char* name;  // bytes on disk
    };
    // The first two names are valid UTF-8. The last two are not: 0xe9 opens a sequence that never
    // continues, and 0x82 cannot start one.
    const Case cases[] = {{"plain"}, {"\xe6\x9b\xb2"}, {"caf\xe9"}, {"\x82\xa0\x82\xa2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = base + "/" + c.name;
        // Made as raw bytes before the browser opens, so the chooser has it to select. Folders
        // stay between cases, so each name must differ.
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        Seen seen;
        // Decoding loses the invalid bytes, yet the result is compared with the raw path.
        const QString shownName = QFile::decodeName(c.name);
        const std::string chosen = browse(homePath, QStringLiteral("choose"), seen,
                                          [shownName](QFileDialog& chooser) {
                                              chooser.selectFile(shownName);
                                              // QFileDialog declares accept() protected, so it is
                                              // called by name as a slot.
                                              QMetaObject::invokeMethod(&chooser, "accept");
                                          });
        EXPECT_EQ(chosen, folder);
    }
}
