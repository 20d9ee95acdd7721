#pragma once
// The texts of the properties and delete dialog.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <string>

namespace rux::playlist {

// The size as a plain decimal number and " バイト": "345 バイト".
QString sizeText(std::uint64_t bytes);

// A date and time in the general date form of a Japanese desktop: the short
// date, a blank and the long time ("2024/03/05 9:07:03"); the time is left
// out when it is exactly midnight ("2024/03/05").
QString generalDateText(const QDateTime& when);

// The last change of a file, given in seconds since the epoch, as
// generalDateText shows it in the local time zone.
QString modifiedText(std::int64_t secondsSinceEpoch);

// The dialog's caption: the file name as shown (platform::displayName)
// followed by "の削除" in the delete confirmation, "のプロパティ" otherwise.
QString propertiesCaption(const std::string& fileName, bool deleteMode);

}  // namespace rux::playlist
