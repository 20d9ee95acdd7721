#pragma once
// The main window: the playlist, the title panel with the time and the seek
// bar, and the command bar. Its procedures are spread over one source file
// a subsystem: frmMain.cpp (controls), frmMain_startup.cpp (start-up,
// shutdown, settings), frmMain_transport.cpp, frmMain_position.cpp,
// frmMain_folder.cpp, frmMain_playlist.cpp, frmMain_commandbar.cpp,
// frmMain_windowmodes.cpp and frmMain_tray.cpp. Its parts that hold state
// of their own are units it owns: the volume gauge (volume_gauge.h), the
// idle countdown (idle_countdown.h) and the player view the media controls
// see (window_player_view.h).

#include "platform/mixer.h"
#include "playback/player_state.h"
#include "playback/player_view.h"
#include "ui/closeguard.h"
#include "ui/idle_countdown.h"
#include "ui/label.h"
#include "ui/services.h"
#include "ui/sound_item.h"
#include "ui/volume_gauge.h"
#include "ui/window_player_view.h"

#include <QElapsedTimer>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QFrame;

namespace rux::ui {

class frmAbout;
class frmSound;
class frmView;

class frmMain : public QWidget {
    Q_OBJECT
public:
    frmMain(Services services, PlayerState& state);
    ~frmMain() override;

    // The load handler: the start-up sequence. Decides whether the window
    // is shown.
    void Form_Load();
    // The unload handler: the shutdown sequence. Runs once, on the quit
    // item or the close box; the program ends afterwards.
    void Form_Unload();
    bool unloaded() const { return unloaded_; }

    // --- window geometry, in twips (outer measures) ---
    // The window's place as the code set it or the user last moved it.
    double Left() const { return left_; }
    double Top() const { return top_; }
    double Height() const { return height_; }
    void setLeft(double twips);
    void setTop(double twips);
    // The window's frame on the screen in pixels, where it is or, hidden,
    // where it was last put or moved to: the window manager's frame once
    // seen, else the layout's.
    QRect outerFrame() const;
    QMargins frameMargins() const;

    // --- settings file ---
    std::string settingsReadPath();

    // --- transport ---
    void PlaySong();
    void StopSong();
    void PauseSong();
    void NextSong();
    void PrevSong();

    // --- position display and seek bar ---
    void Timer1_Timer();
    void picBar_MouseDown(int button, double x);
    void shpBar_MouseDown(int button, double x);

    // --- folder ---
    void LoadFolder();

    // --- command bar, menus, tooltips ---
    void cmdPlay_Click(int index);
    void SetToolTips(std::int16_t flag);

    // --- playlist ---
    void List1_DblClick();

    // --- the volume gauge, its source menu and the mixer's controls ---
    VolumeGauge& gauge() const { return *gauge_; }

    // --- window modes ---
    // The idle countdown and its timer.
    IdleCountdown& idle() { return idle_; }

    // --- tray icon ---
    void GoToTray();
    void RestoreFromTray();
    void BlinkTrayIcon();

    // --- settings dialog ---
    // Unloads the dialog when it is open; its unload stores its settings.
    void unloadAbout();
    // The open settings dialog, or null.
    frmAbout* aboutDialog() const;

    // The player as the desktop's media controls see it (ui/window_player_view.h).
    playback::PlayerView& playerView() const { return *view_; }
    // --- the sound settings, their tray menu item and dialog (ui/sound_item.h) ---
    SoundItem& soundItem() const { return *soundItem_; }
    // The synthesizer's sound service (SoundItem::setSound). Set before Form_Load.
    void setSound(platform::Sound* sound) { soundItem_->setSound(sound); }

    // --- view window, lyrics and channels (frmMain_view.cpp) ---
    // Puts 表示 into the tray menu right after 音源設定.
    void addViewMenuItem();
    // The tray menu's 表示: shows the window, not modal, loading it only
    // when it is not open yet.
    void mnu0_view_Click();
    // Closes the window as its close box does, when it is open.
    void unloadView();
    frmView* viewWindow() const;
    QAction* mnu0_view = nullptr;
    QPointer<frmView> viewForm;

    // The controls, by their names.
    QListWidget* List1 = nullptr;
    QWidget* picTitle = nullptr;
    Label* lblTitle = nullptr;
    Label* lblTime = nullptr;
    Label* lblS = nullptr;
    Label* lblTT = nullptr;
    QLabel* picBar = nullptr;
    QWidget* shpBar = nullptr;
    QFrame* picCmd = nullptr;
    std::array<QPushButton*, 9> cmdPlay{};   // 0, 1, 2, 5, 6, 7, 8; 3 and 4 do not exist
    std::array<QPushButton*, 3> chkMode{};   // check boxes drawn as buttons
    QTimer* Timer1 = nullptr;
    QMenu* mnu0 = nullptr;
    QMenu* mnu1 = nullptr;
    QAction* mnu0_about = nullptr;
    QAction* mnu0_play = nullptr;
    QAction* mnu0_stop = nullptr;
    QAction* mnu0_prev = nullptr;
    QAction* mnu0_next = nullptr;
    QAction* mnu0_quit = nullptr;
    QAction* mnu1_fn = nullptr;
    QAction* mnu1_title = nullptr;
    QAction* mnu1_del = nullptr;
    QAction* mnu1_pro = nullptr;

    // The hidden path label: the hand-over between the folder chooser, the
    // scan and the settings file. Bytes, as the file system has them.
    std::string lblPath;

    // The hidden pictures.
    QImage Image1, Image2, Image3, Image5, Image6, Image8, Image9;

    // Main-window state.
    std::int16_t intPlaying = kFalse;
    std::int16_t intBlink = kFalse;
    std::int16_t intTitlesLoaded = kFalse;
    // While the titles are read, the title line's count is repainted at
    // most once in this many milliseconds (about one screen frame), the
    // first count always; 0 repaints every count. The clock gives
    // milliseconds; empty means a steady clock.
    int progressRepaintMs = 16;
    std::function<std::int64_t()> progressClock;
    QString strLastTime;

    // The value of a mode box, 0 or 1; setting a new value runs its click.
    int chkValue(int index) const;
    void setChkValue(int index, int value);
    // The tray record: the picture and tip the icon has or will have.
    QImage trayPicture;
    QString trayTip;
    // The left edge of the seek-bar cover, in twips of the title panel.
    float shpBarLeft() const { return shpBarLeft_; }
    void setShpBarLeft(float twips);
    // The list's display text of an entry.
    QString listText(int index) const;
    int selectedIndex() const;
    void selectEntry(int index);

    PlayerState& state;
    Services services;

signals:
    // A transport procedure or a mode box is at work: the state, the song,
    // the playlist or what the buttons allow may change. Emitted as it
    // starts; a listener looks at the player once the handler is done.
    void playerChanged();
    // The playing song was moved to another place (the seek bar, seekTo).
    void positionJumped();
    // A song was opened and started from its beginning (also the same again).
    void songStarted();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // The window's own procedures: run by its controls, menus and timers
    // and by its parts, never from outside.
    void setHeight(double twips);
    double Width() const { return 4140; }
    // What a dialog is handed of the window: outerFrame(), frameMargins(),
    // its font and icon.
    MainFrame dialogFrame() const;
    void LoadSettings();
    void SaveSettings();
    void StartSong();
    void SetButtonState(std::int16_t state);
    // The cover rule: the seek-bar cover to the present position; left
    // where it is when the length is 0 or the position is no number.
    void moveCoverToPosition();
    // Moves a playing song to `ms` as a click on the seek bar does: the
    // cover to that place, then stop, seek and play. Does nothing unless
    // the device plays; the target is not limited to the song's length.
    void seekTo(std::int64_t ms);
    void BrowseFolder();
    void chkMode_Click(int index);
    void RefocusPlaylist();
    void List1_Click();
    void List1_KeyDown(int keyCode);
    // button: 1 left, 2 right (opens mnu1), 4 middle.
    void List1_MouseDown(int button);
    // The menu key or Shift+F10 in the list: the list's menu at the
    // selected entry, its items set as a right press sets them.
    void List1_MenuKey();
    void List1_MouseMove();
    void List1_Scroll();
    void mnu1_fn_Click();
    void mnu1_title_Click();
    void mnu1_del_Click();
    void mnu1_pro_Click();
    void ApplyListView();
    void AddTrayIcon(const QImage& picture, const QString& tip);
    void ModifyTrayIcon(const QImage& picture, const QString& tip);
    void DeleteTrayIcon();
    void trayNotification(int mouseMessage);
    // A press on the title line (button 1 left, 2 right, 4 middle) at a
    // place on the screen. Without a tray host a right press opens the
    // tray menu there: the settings dialogs could not be reached otherwise.
    void lblTitle_MouseDown(int button, const QPoint& at);
    // The menu key or Shift+F10 on the title line: the same menu, below the
    // line, also only without a tray host.
    void lblTitle_MenuKey();
    // A tray host appeared or went away. Gone while the window is in the
    // tray: the window comes back, since nothing else could reach it.
    // Appeared while auto play kept the window shown for want of a tray
    // (a panel that starts after the player at login) and nobody has used
    // the window yet: it goes to the tray as auto play meant. Appeared
    // while the window is shown: it is told again to keep out of the task bar.
    void trayAvailabilityChanged(bool available);
    // The tray menu's 設定: shows the dialog, not modal; loads it only when
    // it is not open yet.
    void mnu0_about_Click();

    // The properties dialog in the mode of state.intDeleteMode, modal; then
    // the window goes back on top when it is kept there.
    void showProperties();
    void buildControls();
    void buildCommandBar();
    void buildMenus();
    // Gives every control the name and description a screen reader speaks.
    void nameControls();
    void connectHandlers();
    void connectPlaylistHandlers();
    // Routes the events of one control to its part's handler, which returns
    // true when the event is used up. A press or a key on any control first
    // counts as the user acting.
    void installInput(QWidget* control, std::function<bool(QEvent*)> handler);
    std::vector<QPointer<QObject>> inputFilters_;  // what installInput installed; deleted first at the end
    // Each part installs the input handling of its own controls.
    void installPlaylistInput();
    void installPositionInput();
    void installCommandBarInput();
    // The list menu's delete and properties items: enabled while an entry is selected.
    void enableListMenuItems();
    // The mouse over the playlist; true when the event is used up.
    bool List1_viewportEvent(QEvent* event);
    // Refills List1 with these texts, keeping the selected entry and the
    // scroll position, drawn once.
    void rebuildList(const QStringList& texts);
    // Shows the refilled, hidden list again with the entry `selected` (none
    // when -1) selected and scrolled to `top`, and lets it draw.
    void showRefilledList(int selected, int top);
    void applyGeometry();
    // Moves the window from its saved place just enough for all of it to
    // be seen (Left and Top keep the saved place).
    void placeOnScreen();
    // Keeps the window manager's frame once the window is on the screen.
    void learnFrame();
    void placeControl(QWidget* w, double left, double top, double width, double height);
    // Lays the controls out expanded (list shown) or collapsed; the
    // window's Top is left to the caller.
    void applyLayout(bool expanded);
    // Resumes a paused song; false when the song was not paused.
    bool resumeIfPaused();
    // Next (forward) or previous song.
    void changeSong(bool forward);
    void setTimer1(int interval);

    std::unique_ptr<VolumeGauge> gauge_;
    std::unique_ptr<SoundItem> soundItem_;
    QPointer<frmAbout> about;
    IdleCountdown idle_;
    double left_ = 4515, top_ = 2445, height_ = 5895;
    float shpBarLeft_ = 960;
    bool unloaded_ = false;
    // Auto play found no tray host; cleared by the first press or key.
    bool trayWanted_ = false;
    // A left press on the list has not run List1_Click yet.
    bool clickPending_ = false;
    // The titles are being read: the display modes wait for the end.
    bool readingTitles_ = false;
    std::unique_ptr<WindowPlayerView> view_;
    // Where the program last put the window's frame, in pixels; the window
    // manager's reports of this place are not the user's moves.
    QPoint asked_;
    // The window manager's frame as last seen; null before the first.
    QMargins frame_;
    bool exposeWatched_ = false;
    // Shown, not yet placed by the real frame.
    bool placing_ = false;
};

// The top-left corner for a window frame: its own when one of the screen
// areas shows all of it, else moved just enough to lie wholly inside the
// area that shows most of it (the nearest one when none does).
QPoint keepOnScreen(const QRect& frame, const QList<QRect>& areas);

}  // namespace rux::ui
