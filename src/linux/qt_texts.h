#pragma once
// Qt's own texts (the buttons and labels of its dialogs: the folder
// chooser's "Look in", "Directory", "Choose", "Cancel") in Japanese, as the
// program's own texts are, whatever the user's locale. The catalogue is
// Qt's Japanese translation from the system (Debian qt6-translations-l10n).

#include <QString>

class QCoreApplication;

namespace rux::platform::linux_ {

// Loads qt_ja.qm (Qt's catalogue of all its modules) from `folder`, by
// default the folder Qt's own translations live in, and installs it into
// `app`. False, with nothing installed and the English texts left, when
// there is no such catalogue.
bool installQtJapaneseTexts(QCoreApplication& app, const QString& folder = QString());

}  // namespace rux::platform::linux_
