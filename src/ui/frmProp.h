#pragma once
// The properties and delete dialog of a playlist entry: its title, size and
// date, and in the delete mode the button that deletes the file.
//
// A file that vanished since the last scan still opens the dialog: the
// title shows "タイトルなし" and the size and date stay blank; deleting it
// fails quietly and the rescan shows what is there. A file that cannot be
// read shows "タイトルなし" with its size and date.

#include "platform/files.h"
#include "playback/player_state.h"
#include "ui/closeguard.h"
#include "ui/label.h"

#include <QPushButton>

#include <array>
#include <optional>
#include <string>

namespace rux::platform {
class WindowManager;
}  // namespace rux::platform

namespace rux::ui {

class frmProp : public FixedDialog {
    Q_OBJECT
public:
    // A fresh dialog over `owner`, not loaded yet.
    frmProp(QWidget* owner, PlayerState& state, platform::Files& files, platform::WindowManager& windowManager);

    // Fills the dialog for entry intCurIndex in the mode intDeleteMode
    // names. Fails (StepFailed) when intCurIndex names no entry; the dialog
    // is then not to be shown.
    void Form_Load();
    void Form_Activate();
    void Form_Unload();
    void cmdOK_Click();
    void cmdCancel_Click();
    void cmdDel_Click();

    std::string strPropFile;
    // The file the dialog shows, as it was when the dialog loaded; nothing
    // when it had vanished. Delete removes that file or nothing.
    std::optional<platform::FileInfo> shownFile;

    QLabel* lblS = nullptr;
    std::array<Label*, 9> lblProp{};   // 3, 4, 5, 6 and 8 exist
    QPushButton* cmdDel = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;

protected:
    // The close box does nothing (FixedDialog): only the buttons, and Enter
    // and Esc through them, close the dialog.
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Esc: the cancel button of the mode.
    void reject() override;

private:
    void unload();

    PlayerState& state_;
    platform::Files& files_;
    platform::WindowManager& windowManager_;
    QPushButton* cancelButton_ = nullptr;
};

}  // namespace rux::ui
