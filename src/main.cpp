// Builds the real services and hands them to the main window.

#include "ui/app_title.h"
#include "app/sound_settings.h"
#include "mpris/mpris.h"
#include "linux/files.h"
#include "linux/mixer_alsa.h"
#include "linux/qt_texts.h"
#include "linux/sequencer_device.h"
#include "linux/sound_control.h"
#include "linux/shell_qt.h"
#include "linux/windowmanager_qt.h"
#include "linux/xdg.h"
#include "playback/player_state.h"
#include "ui/frmMain.h"
#include "ui/window_font.h"
#include "volume/mixer_opened_ahead.h"
#include "volume/synth_level.h"

#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// SIGTERM reaches the window's thread through this pipe.
int termPipe[2] = {-1, -1};
void onTerm(int) {
    const char c = 1;
    (void)!::write(termPipe[1], &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
    rux::platform::linux_::LinuxRuntime runtime;
    // A second start ends at once and silently; the running one is left alone.
    if (runtime.previousInstance()) return 0;

    // A Wayland session would get Qt's Wayland platform, where the window can
    // neither be placed nor kept on top: X11 first while there is a display.
    const std::string platform = rux::platform::linux_::preferredPlatform(
        std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
    if (!platform.empty()) ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);

    // Fontconfig reads its catalogue meanwhile, not when the first control asks for a font.
    rux::platform::linux_::loadFontCatalogueAhead();

    // The sound settings choose the font and effects the synthesizer is made
    // with; it is made before anything of Qt, so that the sound font loads in
    // the background while Qt connects to the display and builds the window.
    rux::platform::linux_::LinuxFiles files;
    const auto soundSettings = rux::app::readSoundSettings(runtime, files);
    rux::platform::linux_::DeviceOptions deviceOptions;
    // A chosen font that is gone, or damaged, plays the default one instead, not nothing.
    deviceOptions.soundFont = soundSettings.soundFont;
    deviceOptions.defaultWhenUnusable = true;
    deviceOptions.midiPort = soundSettings.output;
    deviceOptions.effects = std::make_shared<rux::platform::linux_::FluidEffectsControl>(soundSettings);
    auto sequencer = rux::platform::linux_::makeSequencerDevice(deviceOptions);
    rux::platform::linux_::LinuxSound sound(*sequencer, deviceOptions.effects, deviceOptions.sampleRate);
    // Without a "Synth" element the synthesizer source is the device's own level.
    rux::platform::linux_::AlsaMixer alsaMixer;
    rux::volume::MixerOpenedAhead openedMixer(alsaMixer);

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Rux"));
    // SIGTERM ends the program as before, but a MIDI port that plays is
    // silenced first (the device's end does it), so that no note hangs on
    // the module.
    if (::pipe2(termPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* terminated = new QSocketNotifier(termPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(terminated, &QSocketNotifier::activated, [&sequencer] {
            if (!sequencer->outputPort().empty()) sequencer.reset();
            ::signal(SIGTERM, SIG_DFL);
            ::raise(SIGTERM);
        });
        struct sigaction action = {};
        action.sa_handler = onTerm;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
    }
    // The installed menu entry, rux.desktop: desktops match the window and its icon to it.
    QGuiApplication::setDesktopFileName(QStringLiteral("rux"));
    // Qt's dialogs speak Japanese like the rest; English when the system lacks the catalogue.
    rux::platform::linux_::installQtJapaneseTexts(app);
    // The window's fonts are looked up while the shell is made.
    const auto fontsAhead = rux::platform::linux_::lookUpFontsAhead({rux::ui::digitsFont(), rux::ui::windowFont()});

    rux::platform::linux_::QtShell shell;
    rux::platform::linux_::QtWindowManager windowManager;
    rux::volume::SynthLevelMixer mixer(
        openedMixer, [&player = sequencer->player()](float gain) { player.setOutputGain(gain); }, files,
        rux::platform::linux_::xdgProgramFolder(rux::platform::linux_::XdgBase::State),
        [&player = sequencer->player()] { return player.outputGain(); });

    rux::PlayerState state;
    state.strAppTitle = rux::makeAppTitle();
    rux::ui::frmMain form({*sequencer, shell, windowManager, runtime, files, mixer}, state);
    form.setSound(&sound);
    form.Form_Load();
    // The desktop's media controls; none without a session bus.
    const auto mediaControls = rux::mpris::MprisService::start(form.playerView());
    return QApplication::exec();
}
