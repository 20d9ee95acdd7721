// The sound settings: the tray menu's 音源設定 and its dialog, and Sound.ini at start-up.

#include "ui/sound_item.h"

#include "ui/frmSound.h"

namespace rux::ui {

SoundItem::SoundItem(QMenu* mnu0, QAction* after, PlayerState& state, Services services, std::function<MainFrame()> frame)
    : state_(state), services_(services), frame_(std::move(frame)) {
    // Right after `after`, before the separator that follows it.
    const auto actions = mnu0->actions();
    const int at = static_cast<int>(actions.indexOf(after));
    // With `after` at index 2 the item goes in front of entry 3; when `after` is the last entry,
    // `before` is null and insertAction appends.
    QAction* before = at + 1 < actions.size() ? actions[at + 1] : nullptr;
    mnu0_sound = new QAction(QStringLiteral("音源設定(&S)..."), mnu0);
    mnu0->insertAction(before, mnu0_sound);
    QObject::connect(mnu0_sound, &QAction::triggered, mnu0_sound, [this] { mnu0_sound_Click(); });
}

// Qt may have deleted the dialog already; the QPointer is then null and the delete does nothing.
SoundItem::~SoundItem() { delete soundForm_.data(); }

void SoundItem::LoadSoundSettings() {
    soundSettings = app::readSoundSettings(services_.runtime, services_.files);
    // Only a service set before this call gets the values; without one they are just kept for the
    // dialog.
    if (sound_) sound_->apply(soundSettings);
}

void SoundItem::mnu0_sound_Click() {
    // An unloaded dialog can still exist, so a pointer that is not null does not prove that one is
    // open.
    if (soundForm_ && !soundForm_->unloaded()) {
        soundForm_->show();
        soundForm_->raise();
        soundForm_->activateWindow();
        return;
    }
    soundForm_ = new frmSound(
        frame_(), soundSettings, [this](const app::SoundSettings& s) { soundSettings = s; }, state_, services_, sound_);
    soundForm_->Form_Load();
    soundForm_->show();
}

void SoundItem::unloadSound() {
    if (soundForm_ && !soundForm_->unloaded()) soundForm_->Form_Unload();
}

frmSound* SoundItem::soundDialog() const { return soundForm_ && !soundForm_->unloaded() ? soundForm_.data() : nullptr; }

}  // namespace rux::ui
