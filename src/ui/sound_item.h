#pragma once
// The tray menu's sound settings item (音源設定) and its dialog, and the
// sound settings the program runs with: read from Sound.ini at load and
// given to the sound service, changed by the dialog's OK. What it may touch
// is what its constructor takes.

#include "app/sound_settings.h"
#include "platform/sound.h"
#include "ui/closeguard.h"
#include "ui/services.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include <functional>

namespace rux {
struct PlayerState;
}

namespace rux::ui {

class frmSound;

class SoundItem {
public:
    // Puts 音源設定 into `mnu0` right after `after` (設定); `frame` tells
    // the main window's frame when the dialog opens.
    SoundItem(QMenu* mnu0, QAction* after, PlayerState& state, Services services, std::function<MainFrame()> frame);
    // Deletes the dialog, open or not yet gone.
    ~SoundItem();
    SoundItem(const SoundItem&) = delete;
    SoundItem& operator=(const SoundItem&) = delete;

    // The synthesizer's sound service; without one (null) the dialog still
    // keeps its file. Set before the window's load.
    void setSound(platform::Sound* sound) { sound_ = sound; }
    platform::Sound* sound() const { return sound_; }
    // Sound.ini's values, read at load and given to the sound service.
    void LoadSoundSettings();
    // The tray menu's 音源設定: shows the dialog, not modal, loading it only
    // when it is not open yet.
    void mnu0_sound_Click();
    // Closes the dialog as its Cancel does, when it is open.
    void unloadSound();
    // The open dialog, or null.
    frmSound* soundDialog() const;

    app::SoundSettings soundSettings;
    QAction* mnu0_sound = nullptr;

private:
    PlayerState& state_;
    Services services_;
    std::function<MainFrame()> frame_;
    platform::Sound* sound_ = nullptr;
    QPointer<frmSound> soundForm_;
};

}  // namespace rux::ui
