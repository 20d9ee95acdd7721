// The view window: the tray menu's 表示 and its window.

#include "ui/frmMain.h"

#include "ui/frmView.h"

#include "app/sound_settings.h"
#include "platform/sound_engine.h"

namespace rux::ui {

// Puts an item behind the sound item in the tray menu and opens one window from it. While that
// window has not been unloaded, a further click brings it to the front; after that a new one is
// built. soundItem_ must exist before any of this runs.
void frmMain::addViewMenuItem() {
    // Right after 音源設定, before the separator that follows it.
    const auto actions = mnu0->actions();
    const int at = static_cast<int>(actions.indexOf(soundItem_->mnu0_sound));
    // indexOf gives -1 when the sound item is not in the menu; the null action then makes
    // insertAction append at the end.
    QAction* before = at >= 0 && at + 1 < actions.size() ? actions[at + 1] : nullptr;
    mnu0_view = new QAction(QStringLiteral("表示(&V)..."), mnu0);
    mnu0->insertAction(before, mnu0_view);
    connect(mnu0_view, &QAction::triggered, this, [this] { mnu0_view_Click(); });
}

void frmMain::mnu0_view_Click() {
    if (viewForm && !viewForm->unloaded()) {
        viewForm->show();
        viewForm->raise();
        viewForm->activateWindow();
        return;
    }
    const MainFrame frame = dialogFrame();
    viewForm = new frmView(*view_, services, soundItem_->sound(),
                           [this] { return platform::moduleStart(soundItem_->soundSettings); }, state.intOnTop == 1,
                           frame.frame, frame.margins, frame.font);
    viewForm->Form_Load();
    viewForm->show();
}

void frmMain::unloadView() {
    if (viewForm && !viewForm->unloaded()) viewForm->Form_Unload();
}

frmView* frmMain::viewWindow() const { return viewForm && !viewForm->unloaded() ? viewForm.data() : nullptr; }

}  // namespace rux::ui
