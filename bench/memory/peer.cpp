// The memory peer of the player: the least a Qt 6 program that shows a
// window and plays a song needs, the song played by FluidSynth's own MIDI
// player and audio driver (fluid_player, fluid_audio_driver "pulseaudio")
// with the given font. bench/memory/run.sh measures it beside the player.
//
//   memory_peer FONT SONG
#include <fluidsynth.h>

#include <QApplication>
#include <QFileInfo>
#include <QLabel>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: memory_peer FONT SONG\n");
        return 2;
    }
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setstr(settings, "audio.driver", "pulseaudio");
    fluid_settings_setnum(settings, "synth.sample-rate", 44100);
    fluid_synth_t* synth = new_fluid_synth(settings);
    if (fluid_synth_sfload(synth, argv[1], 1) == FLUID_FAILED) {
        std::fprintf(stderr, "memory_peer: %s is no sound font\n", argv[1]);
        return 1;
    }
    fluid_player_t* player = new_fluid_player(synth);
    fluid_player_add(player, argv[2]);
    fluid_player_set_loop(player, -1);
    fluid_audio_driver_t* driver = new_fluid_audio_driver(settings, synth);
    if (!driver) {
        std::fprintf(stderr, "memory_peer: no audio driver\n");
        return 1;
    }
    fluid_player_play(player);

    QApplication app(argc, argv);
    QLabel window(QFileInfo(QString::fromLocal8Bit(argv[2])).fileName());
    window.setWindowTitle(QStringLiteral("memory_peer"));
    window.resize(360, 120);
    window.show();
    const int code = QApplication::exec();

    delete_fluid_audio_driver(driver);
    delete_fluid_player(player);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return code;
}
