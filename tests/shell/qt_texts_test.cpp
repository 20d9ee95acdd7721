// Qt's own texts in Japanese from the system's catalogue (Debian
// qt6-translations-l10n), and English when the catalogue is missing.

#include "linux/qt_texts.h"
#include "shell/qt_app.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <gtest/gtest.h>

namespace {

// What the folder chooser and the message boxes show.
struct Text {
    const char* context;
    const char* english;
};
constexpr Text kTexts[] = {
    {"QFileDialog", "Look in:"}, {"QFileDialog", "Directory:"}, {"QFileDialog", "&Choose"},
    {"QFileDialog", "Create New Folder"}, {"QPlatformTheme", "Cancel"}, {"QPlatformTheme", "&Yes"},
};

bool japanese(const QString& s) {
    for (QChar c : s)
        if (c.unicode() >= 0x3000 && c.unicode() <= 0x9fff) return true;
    return false;
}

TEST(QtTexts, JapaneseFromTheSystemsCatalogueAndEnglishWithoutIt) {
    auto& app = qtApp();
    const QString nowhere = QDir::tempPath() + QStringLiteral("/rux-no-such-translations");
    EXPECT_FALSE(rux::platform::linux_::installQtJapaneseTexts(app, nowhere));
    for (const auto& t : kTexts) {
        SCOPED_TRACE(t.english);
        EXPECT_EQ(QCoreApplication::translate(t.context, t.english), QString::fromLatin1(t.english));
    }

    ASSERT_TRUE(rux::platform::linux_::installQtJapaneseTexts(app)) << "no qt_ja.qm: install qt6-translations-l10n";
    for (const auto& t : kTexts) {
        SCOPED_TRACE(t.english);
        const QString shown = QCoreApplication::translate(t.context, t.english);
        EXPECT_TRUE(japanese(shown)) << shown.toStdString();
    }
}

}  // namespace
