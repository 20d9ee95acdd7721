#pragma once
// Qt's own texts (the buttons and labels of its dialogs: the folder
// chooser's "Look in", "Directory", "Choose", "Cancel") in Japanese, as the
// program's own texts are, whatever the user's locale. The catalogue is
// Qt's Japanese translation from the system (Debian qt6-translations-l10n).

#include <QFont>
#include <QList>
#include <QString>

#include <future>

class QCoreApplication;

namespace rux::platform::linux_ {

// Loads qt_ja.qm (Qt's catalogue of all its modules) from `folder`, by
// default the folder Qt's own translations live in, and installs it into
// `app`. False, with nothing installed and the English texts left, when
// there is no such catalogue.
bool installQtJapaneseTexts(QCoreApplication& app, const QString& folder = QString());

// Has fontconfig read its configuration and the caches of the system's font
// folders, in a thread of its own; the thread ends when that is done. Qt
// reads them the first time a control asks for a font, on the window's
// thread: started before the QApplication, the reading is over by then and
// Qt's own start of fontconfig finds it done.
void loadFontCatalogueAhead();

// Has Qt find `fonts` and the faces that stand in for them where they lack a
// character of Latin or Japanese text, in a thread of its own, while the
// window's thread does other work: Qt's list of the system's fonts and its
// fallbacks of each family are the whole program's, so the window's first
// use of those fonts finds them looked up. Needs the QGuiApplication; the
// future is to be let go before it is destroyed (its destructor waits for
// the thread).
std::future<void> lookUpFontsAhead(QList<QFont> fonts);

}  // namespace rux::platform::linux_
