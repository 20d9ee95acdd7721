// The view window: the tray menu's 表示 and its window.

#include "ui/frmMain.h"

#include "ui/frmView.h"

#include "app/sound_settings.h"

namespace rux::ui {

namespace {

// The module the player starts songs as, by the sound settings.
sequencer::ModuleStart moduleStartOf(const app::SoundSettings& settings) {
    const platform::SoundOptions o = app::soundOptions(settings);
    sequencer::ModuleStart start;
    switch (o.module) {
    case platform::SoundOptions::Module::Auto: start.kind = sequencer::ModuleStart::Kind::Auto; break;
    case platform::SoundOptions::Module::Gm: start.kind = sequencer::ModuleStart::Kind::Gm; break;
    case platform::SoundOptions::Module::Gs: start.kind = sequencer::ModuleStart::Kind::Gs; break;
    case platform::SoundOptions::Module::Xg: start.kind = sequencer::ModuleStart::Kind::Xg; break;
    }
    start.gsMap = o.gsMap;
    return start;
}

}  // namespace

void frmMain::addViewMenuItem() {
    // Right after 音源設定, before the separator that follows it.
    const auto actions = mnu0->actions();
    const int at = static_cast<int>(actions.indexOf(mnu0_sound));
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
    viewForm = new frmView(*this, services, sound_, [this] { return moduleStartOf(soundSettings); }, state.intOnTop == 1,
                           outerFrame(), frameMargins(), font());
    viewForm->Form_Load();
    viewForm->show();
}

void frmMain::unloadView() {
    if (viewForm && !viewForm->unloaded()) viewForm->Form_Unload();
}

frmView* frmMain::viewWindow() const { return viewForm && !viewForm->unloaded() ? viewForm.data() : nullptr; }

}  // namespace rux::ui
