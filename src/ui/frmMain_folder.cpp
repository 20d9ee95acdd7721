// Choosing the folder and scanning it into the playlist.

#include "ui/frmMain.h"

#include "rux/codepage.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "playlist/folder_listing.h"
#include "rux/steps.h"

#include <QApplication>

namespace rux::ui {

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
    std::vector<std::string> names;
    step([&] {
        const std::string folder = state.strFolder.size() > 1 ? state.strFolder.substr(0, state.strFolder.size() - 1)
                                                              : state.strFolder;
        if (auto entries = services.files.listFolder(folder)) names = playlist::midiFileNames(std::move(*entries));
    });
    state.intLastIndex = static_cast<std::int16_t>(static_cast<int>(names.size()) - 1);
    step([&] {
        List1->setUpdatesEnabled(false);
        List1->clear();
    });
    state.strFileNames.assign(names.size(), std::string());
    state.strTitles.assign(names.size(), QString());
    // One insertion of all entries: the list lays itself out once.
    QStringList entries;
    entries.reserve(static_cast<qsizetype>(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        entries.push_back(platform::displayName(names[i]));
        state.strFileNames[i] = std::move(names[i]);
    }
    step([&] { List1->addItems(entries); });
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
