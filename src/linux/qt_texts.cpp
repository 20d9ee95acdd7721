#include "linux/qt_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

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

}  // namespace rux::platform::linux_
