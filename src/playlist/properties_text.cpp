#include "playlist/properties_text.h"

#include "rux/codepage.h"

#include <QLocale>

namespace rux::playlist {

QString sizeText(std::uint64_t bytes) { return QString::number(bytes) + QStringLiteral(" バイト"); }

QString generalDateText(const QDateTime& when) {
    // The short date of the Japanese locale is yyyy/MM/dd. Its long time on
    // a Japanese desktop is H:mm:ss; the CLDR long form (H時mm分ss秒 and the
    // zone) is not what a Japanese user sees there.
    const QString date = QLocale(QLocale::Japanese, QLocale::Japan).toString(when.date(), QLocale::ShortFormat);
    const QTime time = when.time();
    if (time == QTime(0, 0)) return date;
    return date + QChar(u' ') + time.toString(QStringLiteral("H:mm:ss"));
}

QString modifiedText(std::int64_t secondsSinceEpoch) {
    // Local time through the C library, which follows TZ as every other
    // program of the desktop does.
    return generalDateText(QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::LocalTime));
}

QString propertiesCaption(const std::string& fileName, bool deleteMode) {
    return platform::displayName(fileName) + (deleteMode ? QStringLiteral("の削除") : QStringLiteral("のプロパティ"));
}

}  // namespace rux::playlist
