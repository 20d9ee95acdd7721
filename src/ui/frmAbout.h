#pragma once
// The settings dialog: tooltips, always on top and the idle tray timer with
// its seconds, under a band with the program's icon, version, copyright
// line and home-page link. Not modal. It reads the settings when it loads
// and stores them when it unloads; nothing in between changes them.

#include "ui/closeguard.h"
#include "ui/label.h"
#include "ui/services.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <cstdint>
#include <functional>

namespace rux {
struct PlayerState;
}

namespace rux::ui {

// The seconds box: digits and backspace only, also in pasted text, and at
// most three characters.
class DigitBox : public QLineEdit {
    Q_OBJECT
public:
    explicit DigitBox(QWidget* parent = nullptr);
    // The KeyPress rule: a character code other than a digit or backspace
    // becomes 0 (discarded).
    static std::uint16_t txtTimer_KeyPress(std::uint16_t keyAscii);
    static constexpr qsizetype kMaxChars = 3;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    // How many characters may still be entered (a selection is replaced).
    qsizetype room() const;
};

class frmAbout : public FixedDialog {
    Q_OBJECT
public:
    // `stored` runs once the unload has stored the tooltips setting, before
    // the timer's; it shows the tips as stored.
    frmAbout(const MainFrame& main, std::function<void()> stored, PlayerState& state, Services services);

    // The dialog's width, in twips.
    static constexpr double kWidth = 3795;

    // The load steps: settings into the controls, the place by the main
    // window, the version texts, topmost when asked.
    void Form_Load();
    // The unload steps: the controls' values into the settings. Runs once;
    // the dialog then hides and goes.
    void Form_Unload();
    bool unloaded() const { return unloaded_; }

    void chkTimer_Click();
    void txtTimer_Change();
    void lblURL_Click();
    void cmdOK_Click();

    // The place computed at load, in twips.
    double Left() const { return left_; }
    double Top() const { return top_; }

    QLabel* Label2 = nullptr;
    QLabel* imgIcon = nullptr;
    Label* lblTV = nullptr;
    Label* lblCR = nullptr;
    Label* lblURL = nullptr;
    QCheckBox* chkTimer = nullptr;
    DigitBox* txtTimer = nullptr;
    Label* Label1 = nullptr;
    QCheckBox* chkTT = nullptr;
    QCheckBox* chkTM = nullptr;
    QPushButton* cmdOK = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MainFrame main_;
    std::function<void()> stored_;
    PlayerState& state_;
    Services services_;
    // Centred on the main window's frame, its bottom edge on that frame's
    // bottom edge, kept off the left and top of the screen.
    void placeByMain();
    void framed() override { placeByMain(); }
    double left_ = 0, top_ = 0;
    bool unloaded_ = false;
};

// The version text: "Rux Player ver " and major.minor.revision.
QString versionText();

}  // namespace rux::ui
