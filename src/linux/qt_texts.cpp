#include "linux/qt_texts.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLibraryInfo>
#include <QTranslator>

#include <fontconfig/fontconfig.h>

#include <thread>

namespace rux::platform::linux_ {

bool installQtJapaneseTexts(QCoreApplication& app, const QString& folder) {
    const QString dir = folder.isNull() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    // Owned by the application: it serves every dialog until the end.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qt_ja"), dir) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

void loadFontCatalogueAhead() {
    // Nothing waits for it: a second FcInit() while this one runs does the
    // reading itself, as it would have without this thread.
    std::thread([] { FcInit(); }).detach();
}

std::future<void> lookUpFontsAhead(QList<QFont> fonts) {
    return std::async(std::launch::async, [fonts = std::move(fonts)] {
        // Digits, as the time shows them and as the window's first sizes
        // need; then kana and kanji, as the titles show them once painted.
        for (const QString& text : {QStringLiteral("00:00"), QStringLiteral("演奏する曲")})
            for (const QFont& font : fonts) QFontMetrics(font).horizontalAdvance(text);
    });
}

}  // namespace rux::platform::linux_
