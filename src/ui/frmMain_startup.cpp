// Start-up, shutdown and the settings file.

#include "ui/frmMain.h"

#include "ui/frmAbout.h"

#include "app/settings_file.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "platform/windowmanager.h"
#include "playback/transport.h"
#include "rux/numbers.h"
#include "rux/steps.h"
#include "rux/twips.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdio>

namespace rux::ui {

void frmMain::Form_Load() {
    gauge_->OpenVolumeControls();
    step([&] { lblTitle->setCaption(state.strAppTitle); });
    // The menus serve only as popup menus: none is on a menu bar.
    step([&] {
        for (QMenu* m : {mnu0, mnu1, gauge_->mnu2}) m->menuAction()->setVisible(false);
    });
    step([&] { setTop(-100000); });
    step([&] {
        trayPicture = Image3;
        trayTip = state.strAppTitle;
    });
    step([&] { services.runtime.randomize(); });
    intTitlesLoaded = kFalse;
    step([&] { state.objMIDI = std::make_unique<clsMIDI>(services.sequencer); });
    step([&] { LoadSettings(); });
    step([&] { soundItem_->LoadSoundSettings(); });
    gauge_->RestoreVolumeGauge();
    step([&] { lblPath = state.strFolder; });
    step([&] {
        state.intLastIndex = -1;
        LoadFolder();
    });
    step([&] { setShpBarLeft(0); });
    step([&] {
        if (chkValue(0) == 1) state.intCurIndex = randomIndex(services.runtime.rnd(), state.intLastIndex);
    });
    step([&] {
        applyLayout(chkValue(2) == 1);
        if (chkValue(2) == 1) setTop(Top() + 2940);
    });
    step([&] {
        // Without a tray host the window stays on the desktop: an icon no
        // one shows would leave the player unreachable.
        if (chkValue(1) == 1 && services.shell.trayAvailable()) {
            AddTrayIcon(Image3, state.strAppTitle);
            step([&] { PlaySong(); });
        } else if (chkValue(1) == 1) {
            trayWanted_ = true;
            if (state.intOnTop == 1) services.windowManager.setTopmost(this, true);
            show();
            step([&] { PlaySong(); });
        } else {
            if (state.intOnTop == 1) services.windowManager.setTopmost(this, true);
            show();
        }
    });
    step([&] { SetToolTips(state.intHideTips); });
    idle_.ResetIdleCount();
    step([&] { idle_.setTimer2(1000); });
}

void frmMain::Form_Unload() {
    if (unloaded_) return;
    unloaded_ = true;
    step([&] { unloadAbout(); });
    step([&] { soundItem_->unloadSound(); });
    step([&] { unloadView(); });
    step([&] {
        setTimer1(0);
        idle_.setTimer2(0);
    });
    step([&] {
        if (state.objMIDI) state.objMIDI->StopM();
        state.objMIDI.reset();
    });
    step([&] { gauge_->CloseVolumeControls(); });
    step([&] {
        if (lblPath.size() > 1 && lblPath.back() == '/') lblPath.pop_back();
    });
    step([&] { DeleteTrayIcon(); });
    step([&] { SaveSettings(); });
}

std::string frmMain::settingsReadPath() { return app::settingsReadPath(services.runtime, services.files); }

void frmMain::LoadSettings() {
    // A missing or unreadable file reads as eleven empty lines, and so do
    // the lines a short file lacks. Each value is applied before the next
    // line is read; one that its target cannot take leaves it unchanged.
    if (const auto why = app::settingsUnkeptReason(services.runtime, services.files); !why.empty())
        std::fprintf(stderr, "rux: %s: the settings hold for this run only\n", why.c_str());
    const std::string path = settingsReadPath();
    // A first start, before any file was saved, opens the installed sample songs.
    const bool firstStart = !services.files.exists(path);
    const auto bytes = services.files.readFile(path, app::kSettingsMaxBytes);
    const auto lines = app::splitSettingsLines(bytes ? *bytes : std::string());
    auto line = [&](int number) -> std::string {
        return number <= static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(number - 1)] : std::string();
    };
    auto whole = [&](int number) { return cint(numericValue(line(number))); };

    // The window was parked out of sight before this: a place it cannot
    // take gives the empty line's 0 rather than leaving it parked.
    auto place = [&](int number, void (frmMain::*set)(double)) {
        const auto v = app::singleValue(line(number));
        if (!v || !step([&] { (this->*set)(*v); })) step([&] { (this->*set)(0); });
    };
    place(1, &frmMain::setLeft);
    place(2, &frmMain::setTop);
    // The file system takes a name up to its first NUL; so does the folder.
    state.strFolder = firstStart ? app::firstStartFolder(services.runtime, services.files) : line(3).substr(0, line(3).find('\0'));
    // An installed copy's first start shows the list of its samples, as the
    // run script's first settings file does, at the top-left corner of the
    // work area: collapsed at the screen's corner, the first press on the
    // list button would take the window up past the screen's top edge.
    const bool installedFirstStart = firstStart && !state.strFolder.empty();
    if (installedFirstStart) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QPoint corner = screen ? screen->availableGeometry().topLeft() : QPoint();
        step([&] { setLeft(twips(corner.x())); });
        step([&] { setTop(twips(corner.y())); });
    }
    for (int k = 0; k < 3; ++k) step([&] { setChkValue(k, k == 2 && installedFirstStart ? 1 : whole(4 + k)); });
    step([&] {
        const auto v = whole(7);
        if (v < 0 || v > 2) fail("no such volume source");
        gauge_->intVolSource = v;
    });
    step([&] { state.intHideTips = whole(8); });
    step([&] { state.intOnTop = whole(9); });
    step([&] { state.intAutoTray = whole(10); });
    step([&] { state.intTraySeconds = whole(11); });
}

void frmMain::SaveSettings() {
    app::SettingsLines l;
    l.left = static_cast<float>(Left());
    l.top = static_cast<float>(Top());
    l.folder = lblPath;
    for (int k = 0; k < 3; ++k) l.modes[k] = static_cast<std::int16_t>(chkValue(k));
    l.volSource = gauge_->intVolSource;
    l.hideTips = state.intHideTips;
    l.onTop = state.intOnTop;
    l.autoTray = state.intAutoTray;
    l.traySeconds = state.intTraySeconds;
    app::writeSettings(services.runtime, services.files, l);
}

}  // namespace rux::ui
