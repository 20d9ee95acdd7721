#pragma once
// The sound settings dialog: the sound font (the system's default or a file
// the user picks), reverb and chorus with their levels, the voice limit and
// the module songs are played as, and how a loop the song marks is played. Not modal; opened from the tray menu like
// the settings dialog, placed and kept on top the same way. Nothing it shows
// changes anything until OK: OK gives the settings to the synthesizer and
// writes Sound.ini, Cancel (or Escape, or the close box) closes it and
// leaves everything as it was. A new
// sound font loads in the background first; the dialog says so meanwhile,
// and when the font cannot be taken it says why and stays open, the font
// that played playing on.

#include "app/sound_settings.h"
#include "platform/sound.h"
#include "ui/closeguard.h"
#include "ui/label.h"
#include "ui/services.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rux {
struct PlayerState;
}

namespace rux::ui {

class frmSound : public FixedDialog {
    Q_OBJECT
public:
    // OK hands the settings it gave the synthesizer to `accepted` before
    // it writes them; `saved` are the settings in use, the ones it shows.
    using Accepted = std::function<void(const app::SoundSettings&)>;
    frmSound(const MainFrame& main, const app::SoundSettings& saved, Accepted accepted, PlayerState& state,
             Services services, platform::Sound* sound);
    ~frmSound() override;

    // The dialog's outer size, in twips.
    static constexpr double kWidth = 5400;
    static constexpr double kHeight = 5520;

    // The settings into the controls, the place by the main window, topmost when asked.
    void Form_Load();
    // Hides the dialog and lets it go; runs once.
    void Form_Unload();
    bool unloaded() const { return unloaded_; }
    // A font is being loaded: OK and Cancel wait for it.
    bool loading() const { return loading_; }

    void optFont_Click();
    void cmdBrowse_Click();
    void chkReverb_Click();
    void chkChorus_Click();
    void cboModule_Click();
    void cboLoop_Click();
    void cboOutput_Click();
    // The ports into the output list again, the choice kept (the announce
    // watch calls it while the dialog is open).
    void refreshPorts();
    void cmdOK_Click();
    void cmdCancel_Click();

    // What the controls show now.
    app::SoundSettings shownSettings() const;

    // Asks the user for a sound font file, starting in `folder`; empty when
    // cancelled. The file chooser by default; tests put their answer here.
    std::function<std::string(QWidget* parent, const std::string& folder)> chooseFontFile;
    // Where the chooser starts: the folder of the font in use, or the
    // system's sound font folder when that folder is gone.
    std::string chooserFolder();
    static constexpr const char* kSystemFontFolder = "/usr/share/sounds/sf2";

    double Left() const { return left_; }
    double Top() const { return top_; }

    Label* lblOutput = nullptr;
    QComboBox* cboOutput = nullptr;  // 内蔵シンセサイザー, then the MIDI ports by name
    QLabel* imgIcon = nullptr;
    Label* lblCaption = nullptr;
    QRadioButton* optFont[2] = {nullptr, nullptr};  // 0 the system's default, 1 a file
    Label* lblFont = nullptr;                      // the font's name and size
    QPushButton* cmdBrowse = nullptr;
    Label* lblStatus = nullptr;                    // loading, or why a font was refused
    QCheckBox* chkReverb = nullptr;
    QSpinBox* spnReverb = nullptr;
    QCheckBox* chkChorus = nullptr;
    QSpinBox* spnChorus = nullptr;
    Label* lblPolyphony = nullptr;
    QSpinBox* spnPolyphony = nullptr;
    Label* lblModule = nullptr;
    QComboBox* cboModule = nullptr;  // 自動, GM, GS, XG
    Label* lblMap = nullptr;
    QComboBox* cboMap = nullptr;     // SC-55, SC-88, SC-88Pro, 最新
    Label* lblMapNote = nullptr;     // beside the list: the font holds no map's instruments
    Label* lblLoop = nullptr;
    QComboBox* cboLoop = nullptr;    // 切, 2 回, 無限: a loop the song marks
    Label* lblLoopFade = nullptr;
    QSpinBox* spnLoopFade = nullptr; // seconds of the fade after the second pass
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;

    // The Japanese sentence for a font that could not be taken.
    static QString failureText(platform::FontFailure failure);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void showFont();
    // Under the font: what a MIDI port chosen leaves to the embedded synthesizer, or that it has gone.
    QString outputNote() const;
    // Centred on the main window's frame, its bottom edge on that frame's
    // bottom edge, kept off the left and top of the screen.
    void placeByMain();
    void framed() override { placeByMain(); }
    // Gives the settings to the synthesizer, writes them, closes.
    void finish(const app::SoundSettings& settings);
    void fontLoaded(platform::FontFailure failure, const std::string& detail, const app::SoundSettings& settings);
    void setBusy(bool busy);

    MainFrame main_;
    app::SoundSettings saved_;
    Accepted accepted_;
    PlayerState& state_;
    Services services_;
    platform::Sound* sound_;
    std::string pickedFont_;  // the file of optFont[1]
    std::vector<std::string> ports_;  // cboOutput's rows after the first
    double left_ = 0, top_ = 0;
    bool unloaded_ = false;
    bool loading_ = false;
    std::shared_ptr<struct SoundDialogGuard> guard_;
};

}  // namespace rux::ui
