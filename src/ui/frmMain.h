#pragma once
// The main window: the playlist, the title panel with the time and the seek
// bar, and the command bar. Its procedures are spread over one source file
// a subsystem: frmMain.cpp (controls), frmMain_startup.cpp (start-up,
// shutdown, settings), frmMain_transport.cpp, frmMain_position.cpp,
// frmMain_folder.cpp, frmMain_playlist.cpp, frmMain_commandbar.cpp,
// frmMain_windowmodes.cpp, frmMain_tray.cpp, frmMain_volume.cpp, and
// frmMain_playerview.cpp (the window as the media controls see it).

#include "app/sound_settings.h"
#include "platform/mixer.h"
#include "playback/player_state.h"
#include "playback/player_view.h"
#include "ui/label.h"
#include "ui/services.h"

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
#include <string>
#include <vector>

class QFrame;

namespace rux::ui {

class frmAbout;
class frmSound;
class frmView;

class frmMain : public QWidget, public playback::PlayerView {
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
    void setHeight(double twips);
    double Width() const { return 4140; }
    // The window's frame on the screen in pixels, where it is or, hidden,
    // where it was last put or moved to: the window manager's frame once
    // seen, else the layout's.
    QRect outerFrame() const;
    QMargins frameMargins() const;

    // --- settings file ---
    void LoadSettings();
    void SaveSettings();
    std::string settingsReadPath();

    // --- transport ---
    void PlaySong();
    void StartSong();
    void StopSong();
    void PauseSong();
    void NextSong();
    void PrevSong();
    void SetButtonState(std::int16_t state);

    // --- position display and seek bar ---
    void Timer1_Timer();
    void picBar_MouseDown(int button, double x);
    void shpBar_MouseDown(int button, double x);
    // The cover rule: the seek-bar cover to the present position; left
    // where it is when the length is 0 or the position is no number.
    void moveCoverToPosition();
    // Moves a playing song to `ms` as a click on the seek bar does: the
    // cover to that place, then stop, seek and play. Does nothing unless
    // the device plays; the target is not limited to the song's length.
    void seekTo(std::int64_t ms);

    // --- folder ---
    void BrowseFolder();
    void LoadFolder();

    // --- command bar, menus, tooltips ---
    void cmdPlay_Click(int index);
    void chkMode_Click(int index);
    void SetToolTips(std::int16_t flag);
    void RefocusPlaylist();

    // --- playlist ---
    void List1_Click();
    void List1_DblClick();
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

    // --- volume: the mixer's controls, the gauge and the source menu ---
    void OpenVolumeControls();
    void RestoreVolumeGauge();
    void CloseVolumeControls();
    // The level of a value of source s; fails for equal bounds or a span
    // that overflows.
    std::int16_t LevelFromValue(int source, std::int32_t value) const;
    // The gauge shows the picture of the level; outside 0..10 it keeps its own.
    void ShowVolumeLevel(std::int16_t level);
    // Button 1 left, 2 right, 4 middle; for a move the buttons held added up.
    // X in twips from the gauge's left edge. They stop at a failing step.
    void imgVol_MouseDown(int button, float x);
    void imgVol_MouseMove(int button, float x);
    // The menu key or Shift+F10 on the gauge: the source menu below it.
    void imgVol_MenuKey();
    void mnu2_v_Click(int index);

    // --- window modes and idle countdown ---
    void ApplyListView();
    void ResetIdleCount();
    void Timer2_Timer();

    // --- tray icon ---
    void AddTrayIcon(const QImage& picture, const QString& tip);
    void ModifyTrayIcon(const QImage& picture, const QString& tip);
    void DeleteTrayIcon();
    void GoToTray();
    void RestoreFromTray();
    void BlinkTrayIcon();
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

    // --- settings dialog ---
    // The tray menu's 設定: shows the dialog, not modal; loads it only when
    // it is not open yet.
    void mnu0_about_Click();
    // Unloads the dialog when it is open; its unload stores its settings.
    void unloadAbout();
    // The open settings dialog, or null.
    frmAbout* aboutDialog() const;

    // --- the player view (frmMain_playerview.cpp) ---
    bool viewUsable() const override;
    Status playerStatus() const override;
    bool hasEntries() const override;
    bool previousAllowed() const override;
    QString shownTitle() const override;
    std::string openSongPath() const override;
    std::string entrySongPath() const override;
    std::int32_t songLengthMs() const override;
    std::optional<std::int64_t> songPositionMs() const override;
    void viewPlay() override;
    void viewPause() override;
    void viewStop() override;
    void viewNext() override;
    void viewPrevious() override;
    void viewSeek(std::int64_t ms) override;
    void viewRaise() override;
    void viewQuit() override;
    // Emits changed() for the window's own signals, a new title line and
    // every change of the playlist's entries.
    playback::PlayerViewSignals& viewSignals() override;
    // --- sound settings dialog (frmMain_sound.cpp) ---
    // The synthesizer's sound service; without one (null) the dialog still
    // keeps its file. Set before Form_Load.
    void setSound(platform::Sound* sound) { sound_ = sound; }
    platform::Sound* sound() const { return sound_; }
    // The tray menu's 音源設定: shows the dialog, not modal, loading it only
    // when it is not open yet.
    void mnu0_sound_Click();
    // Closes the dialog as its Cancel does, when it is open.
    void unloadSound();
    frmSound* soundDialog() const;
    // Sound.ini's values, read at load and given to the sound service.
    void LoadSoundSettings();
    app::SoundSettings soundSettings;
    QAction* mnu0_sound = nullptr;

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
    QLabel* imgVol = nullptr;
    Label* lblTime = nullptr;
    Label* lblS = nullptr;
    Label* lblTT = nullptr;
    QLabel* picBar = nullptr;
    QWidget* shpBar = nullptr;
    QFrame* picCmd = nullptr;
    std::array<QPushButton*, 9> cmdPlay{};   // 0, 1, 2, 5, 6, 7, 8; 3 and 4 do not exist
    std::array<QPushButton*, 3> chkMode{};   // check boxes drawn as buttons
    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;
    QMenu* mnu0 = nullptr;
    QMenu* mnu1 = nullptr;
    QMenu* mnu2 = nullptr;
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
    std::array<QAction*, 3> mnu2_v{};

    // The hidden path label: the hand-over between the folder chooser, the
    // scan and the settings file. Bytes, as the file system has them.
    std::string lblPath;

    // The hidden pictures.
    QImage Image1, Image2, Image3, Image5, Image6, Image8, Image9;
    std::array<QImage, 11> iVol;   // the gauge of each level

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
    std::int16_t intVolSource = 0;
    // The mixer session and, for each source, its control and the value of
    // each level; filled once at start-up.
    std::uintptr_t hMixer = 0;
    std::array<platform::MixerControl, 3> mxcVolume{};
    std::array<std::int32_t, 3> lngVolMin{}, lngVolMax{};
    std::array<std::array<std::int32_t, 11>, 3> lngVolTable{};
    std::int32_t lngCurLeft = 0, lngLastLeft = 0, lngCurTop = 0, lngLastTop = 0;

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
    QPointer<frmAbout> about;
    QPointer<frmSound> soundForm;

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
    // The properties dialog in the mode of state.intDeleteMode, modal; then
    // the window goes back on top when it is kept there.
    void showProperties();
    void buildControls();
    void buildCommandBar();
    void buildMenus();
    // Gives every control the name and description a screen reader speaks.
    void nameControls();
    // Puts 音源設定 into the tray menu right after 設定.
    void addSoundMenuItem();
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
    void installVolumeInput();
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
    void setTimer2(int interval);

    double left_ = 4515, top_ = 2445, height_ = 5895;
    float shpBarLeft_ = 960;
    bool unloaded_ = false;
    // Auto play found no tray host; cleared by the first press or key.
    bool trayWanted_ = false;
    platform::Sound* sound_ = nullptr;
    // A left press on the list has not run List1_Click yet.
    bool clickPending_ = false;
    // The titles are being read: the display modes wait for the end.
    bool readingTitles_ = false;
    playback::PlayerViewSignals viewSignals_;
    bool viewConnected_ = false;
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
