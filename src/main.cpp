// Builds the real services and hands them to the main window.

#include "mpris/mpris.h"
#include "linux/files.h"
#include "linux/mixer_alsa.h"
#include "linux/qt_texts.h"
#include "linux/sequencer_device.h"
#include "linux/shell_qt.h"
#include "linux/windowmanager_qt.h"
#include "playback/player_state.h"
#include "ui/frmMain.h"

#include <QApplication>

int main(int argc, char** argv) {
    rux::platform::linux_::LinuxRuntime runtime;
    // A second start ends at once and silently; the running one is left alone.
    if (runtime.previousInstance()) return 0;

    // Created before anything of Qt: the sound font loads in the background
    // while Qt connects to the display and builds the window.
    auto sequencer = rux::platform::linux_::makeSequencerDevice();

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Rux"));
    // The installed menu entry, rux.desktop: desktops match the window and its icon to it.
    QGuiApplication::setDesktopFileName(QStringLiteral("rux"));
    // Qt's dialogs speak Japanese like the rest; English when the system lacks the catalogue.
    rux::platform::linux_::installQtJapaneseTexts(app);

    rux::platform::linux_::LinuxFiles files;
    rux::platform::linux_::QtShell shell;
    rux::platform::linux_::QtWindowManager windowManager;
    // Without a "Synth" element the synthesizer source is the device's own level.
    rux::platform::linux_::AlsaMixerOptions mixerOptions;
    mixerOptions.synthGain = [device = sequencer.get()](float gain) { device->setOutputGain(gain); };
    rux::platform::linux_::AlsaMixer mixer(std::move(mixerOptions));

    rux::PlayerState state;
    state.strAppTitle = rux::makeAppTitle();
    rux::ui::frmMain form({*sequencer, shell, windowManager, runtime, files, mixer}, state);
    form.Form_Load();
    // The desktop's media controls; none without a session bus.
    const auto mediaControls = rux::mpris::MprisService::start(form);
    return QApplication::exec();
}
