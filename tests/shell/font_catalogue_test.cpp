// The font catalogue read ahead of Qt, in a program of its own: the reading
// runs while the QApplication starts, as in the player's main().

#include "linux/qt_texts.h"
#include "shell/qt_app.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QString>
#include <gtest/gtest.h>

namespace {

TEST(FontCatalogue, ReadAheadOfQtLeavesQtTheSameFonts) {
    rux::platform::linux_::loadFontCatalogueAhead();
    qtApp();
    // The Japanese faces the window asks for (Debian fonts-ipafont-gothic),
    // found by the window's own kind of request.
    const QStringList families = QFontDatabase::families();
    ASSERT_TRUE(families.contains(QStringLiteral("IPAPGothic"))) << "no IPAPGothic: install fonts-ipafont-gothic";
    EXPECT_TRUE(families.contains(QStringLiteral("IPAGothic")));
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
    font.setPointSize(9);
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("IPAPGothic"));
    // A second read, as Qt's own start of fontconfig makes, changes nothing.
    rux::platform::linux_::loadFontCatalogueAhead();
    EXPECT_EQ(QFontDatabase::families(), families);
}

}  // namespace
