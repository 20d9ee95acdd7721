// Choosing the folder and scanning it into the playlist.

#include "ui/frmMain.h"

#include "rux/codepage.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "playlist/folder_listing.h"
#include "rux/steps.h"

#include <QApplication>
#include <QListWidget>
#include <QSignalBlocker>

#include <algorithm>

namespace rux::ui {

namespace {

// Puts `texts` in the list in place of its entries, leaving it as a clear
// and one insertion of them would: nothing selected, no current entry, the
// view laid out anew from the top. The entries already there take the new
// texts, without a change signal each, so that a folder of thousands does
// not delete and make again an object an entry; the ones missing or left
// over are added or removed in one go.
void refill(QListWidget& list, const QStringList& texts) {
    const int had = list.count();
    const int kept = std::min(had, static_cast<int>(texts.size()));
    QAbstractItemModel& model = *list.model();
    {
        const QSignalBlocker quiet(&model);
        for (int i = 0; i < kept; ++i) list.item(i)->setText(texts[i]);
    }
    if (had > kept) model.removeRows(kept, had - kept);
    if (texts.size() > kept) list.insertItems(kept, texts.mid(kept));
    list.reset();
    if (kept > 0) emit model.dataChanged(model.index(0, 0), model.index(kept - 1, 0));
}

}  // namespace

void frmMain::BrowseFolder() {
    lblPath = services.shell.browseForFolder(this, QStringLiteral("MIDIファイルのあるフォルダを指定してください"));
    // Only the text before a NUL names the folder.
    if (const auto nul = lblPath.find('\0'); nul != std::string::npos) lblPath.resize(nul);
}

void frmMain::LoadFolder() {
    if (lblPath.empty()) {
        lblPath = state.strFolder;
        return;
    }
    state.strFolder = lblPath;
    if (state.strFolder.back() != '/') state.strFolder += '/';

    step([&] { List1->setVisible(false); });
    // A folder that cannot be listed gives an empty playlist.
    playlist::MidiListing listing;
    step([&] {
        const std::string folder = state.strFolder.size() > 1 ? state.strFolder.substr(0, state.strFolder.size() - 1)
                                                              : state.strFolder;
        if (auto entries = services.files.listFolder(folder)) listing = playlist::listMidiFiles(std::move(*entries));
    });
    const std::size_t count = listing.names.size();
    state.intLastIndex = static_cast<std::int16_t>(static_cast<int>(count) - 1);
    step([&] { List1->setUpdatesEnabled(false); });
    state.strFileNames = std::move(listing.names);
    state.strTitles.assign(count, QString());
    step([&] { refill(*List1, listing.shown); });
    step([&] { List1->setUpdatesEnabled(true); });
    step([&] { StopSong(); });
    step([&] {
        setWindowTitle(QStringLiteral("Rux - [") + QString::number(state.intLastIndex + 1) + QStringLiteral("曲] ") +
                       platform::displayName(lblPath));
    });
    state.intCurIndex = 0;
    intTitlesLoaded = kFalse;
    step([&] {
        mnu1_fn->setChecked(true);
        mnu1_title->setChecked(false);
    });
    step([&] { List1->setVisible(true); });
    step([&] {
        lblTitle->setCaption(state.intLastIndex >= 0 ? state.strAppTitle
                                                     : QStringLiteral("MIDIファイルが見つかりません"));
    });
}

}  // namespace rux::ui
