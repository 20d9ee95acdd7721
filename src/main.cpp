// Builds the real services and hands them to the main window.

#include "platform/linux/sequencer_device.h"
#include "platform/linux/files.h"
#include "platform/linux/mixer_alsa.h"
#include "platform/linux/shell_qt.h"
#include "platform/linux/windowmanager_qt.h"
#include "playback/player_state.h"
#include "ui/frmMain.h"

#include <QApplication>

int main(int argc, char** argv) {
    rux::platform::linux::LinuxRuntime runtime;
    // A second start ends at once and silently; the running one is left alone.
    if (runtime.previousInstance()) return 0;

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Rux"));

    rux::platform::linux::LinuxFiles files;
    // Created first: the sound font starts loading now, in the background.
    auto sequencer = rux::platform::linux::makeSequencerDevice();
    rux::platform::linux::QtShell shell;
    rux::platform::linux::QtWindowManager windowManager;
    // Without a "Synth" element the synthesizer source is the device's own level.
    rux::platform::linux::AlsaMixerOptions mixerOptions;
    mixerOptions.synthGain = [device = sequencer.get()](float gain) { device->setOutputGain(gain); };
    rux::platform::linux::AlsaMixer mixer(std::move(mixerOptions));

    rux::PlayerState state;
    state.strAppTitle = rux::makeAppTitle();
    rux::ui::frmMain form({*sequencer, shell, windowManager, runtime, files, mixer}, state);
    form.Form_Load();
    return QApplication::exec();
}
