// The sound settings: the tray menu's 音源設定 and its dialog, and Sound.ini at start-up.

#include "ui/frmMain.h"

#include "ui/frmSound.h"

#include "app/sound_settings.h"
#include "rux/steps.h"

namespace rux::ui {

// Adds the sound entry to the tray menu, loads the sound settings and keeps at most one live
// settings dialog. soundSettings is the shared copy: loading fills it, and the dialog is given it
// and writes back through a callback. A form that reports unloaded() counts as gone.
void frmMain::addSoundMenuItem() {
    // Right after 設定, before the separator that follows it.
    const auto actions = mnu0->actions();
    const int at = static_cast<int>(actions.indexOf(mnu0_about));
    // With mnu0_about at index 4 of 6, the new entry goes before index 5; if it is last, before is
    // null and the entry is appended.
    QAction* before = at + 1 < actions.size() ? actions[at + 1] : nullptr;
    mnu0_sound = new QAction(QStringLiteral("音源設定(&S)..."), mnu0);
    mnu0->insertAction(before, mnu0_sound);
    connect(mnu0_sound, &QAction::triggered, this, [this] { mnu0_sound_Click(); });
}

void frmMain::LoadSoundSettings() {
    soundSettings = app::readSoundSettings(services.runtime, services.files);
    if (sound_) sound_->apply(soundSettings);
}

void frmMain::mnu0_sound_Click() {
    if (soundForm && !soundForm->unloaded()) {
        soundForm->show();
        soundForm->raise();
        soundForm->activateWindow();
        return;
    }
    soundForm = new frmSound(
        dialogFrame(), soundSettings, [this](const app::SoundSettings& s) { soundSettings = s; }, state, services, sound_);
    soundForm->Form_Load();
    soundForm->show();
}

void frmMain::unloadSound() {
    if (soundForm && !soundForm->unloaded()) soundForm->Form_Unload();
}

frmSound* frmMain::soundDialog() const { return soundForm && !soundForm->unloaded() ? soundForm.data() : nullptr; }

}  // namespace rux::ui
