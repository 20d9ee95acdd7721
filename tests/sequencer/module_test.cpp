// GM, GS and XG system messages as a user hears them: byte-built songs
// rendered offline through the device, each compared with reference renders
// of the same notes on a drum channel and on a melodic one (or the level
// before and after), played from the start and after a seek past every
// message.

#include "linux/fluid_synth.h"
#include "sequencer/render_helpers.h"
#include "support/smf.h"
#include "support/temp_folder.h"
#include "support/sound_font.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

namespace {

using namespace rux::platform;
using rux::tests::Stereo;
using rux::tests::TrackBuilder;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kRate = 44100;
// Turns milliseconds into a count of stereo frames, cutting off any fraction: 10 ms is 441 frames
// and 2500 ms is 110250.
constexpr std::size_t ms(double v) { return std::size_t(v * kRate / 1000); }

// 120 bpm, 480 ticks a quarter: a tick is 1/960 s. The messages come in the
// first 100 ms, the notes at 1500 ms; a seek lands at 1000 ms, past them all.
constexpr std::uint32_t kNoteTick = 1440;
// The same moment as kSeekMs, in ticks: 960 ticks at 1/960 s are 1000 ms. Change the two together,
// or the references after a seek no longer line up with the songs.
constexpr std::uint32_t kSeekTick = 960;
constexpr double kSeekMs = 1000;
// The notes last 288 ticks, or 300 ms, so a second of rendering also holds what sounds after their
// release.
constexpr double kAfterNoteMs = 1000;

// A GS data set to device 0x10 (or `device`) with its checksum; `error` is added to the checksum.
Bytes gs(std::uint8_t a1, std::uint8_t a2, std::uint8_t a3, std::uint8_t value, std::uint8_t device = 0x10,
         int error = 0, std::uint8_t model = 0x42) {
    // The checksum brings address, value and checksum to a multiple of 128. For the GS reset the
    // sum is 0x40 + 0x7F = 191, 191 % 128 is 63, and 128 - 63 gives 0x41. The second % 128 turns a
    // result of 128 into 0, and the final mask keeps the byte a valid data byte after an error is
    // added.
    const int sum = a1 + a2 + a3 + value;
    return {0x41, device, model, 0x12, a1, a2, a3, value, std::uint8_t(((128 - sum % 128) % 128 + error) & 0x7F)};
}
// These messages are kept without their F0 and F7, which song() adds. Their first byte is below
// 0x80, and that is how song() tells them from channel messages.
const Bytes kGsReset = gs(0x40, 0x00, 0x7F, 0x00);
const Bytes kXgOn = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00};
const Bytes kGmOn = {0x7E, 0x7F, 0x09, 0x01};
// Part of GS block b (channel 11 is block A, channel 10 block 0) for rhythm, or melodic.
Bytes rhythm(std::uint8_t block, std::uint8_t map) { return gs(0x40, std::uint8_t(0x10 | block), 0x15, map); }
// The level has 14 bits and goes out low seven bits first: 4096 becomes 0 and 32. Full volume is
// 16383, and device 0x7F addresses every device.
Bytes gmVolume(std::uint16_t level, std::uint8_t device = 0x7F) {
    return {0x7F, device, 0x04, 0x01, std::uint8_t(level & 0x7F), std::uint8_t(level >> 7)};
}
// Channel messages are marked by their status byte; anything else is a system-exclusive message.
Bytes cc(int channel, std::uint8_t control, std::uint8_t value) { return {std::uint8_t(0xB0 | channel), control, value}; }
Bytes program(int channel, std::uint8_t value) { return {std::uint8_t(0xC0 | channel), value}; }

// A snare and a closed hi-hat on a drum part; two low piano notes elsewhere.
std::string song(const std::vector<Bytes>& messages, int channel, std::uint32_t noteTick = kNoteTick) {
    // Builds a one-track song with the messages 10 ticks apart and the two notes at noteTick,
    // however many messages come before them. That fixed place is what lets songs with different
    // messages be compared sample by sample.
    TrackBuilder t;
    t.tempo(0, 500000);
    std::uint32_t tick = 0;
    for (const Bytes& m : messages) {
        // A channel message starts with its status byte and goes in as it is, while a
        // system-exclusive one needs the framing below.
        if (m[0] >= 0x80) {
            t.vlqEvent(10, m);
        } else {
            // In a MIDI file the length after F0 counts the closing F7 too, hence size + 1: the 9
            // bytes of a GS message give 10. It is one byte here, so a message can have at most
            // 126 bytes.
            Bytes event{0xF0, std::uint8_t(m.size() + 1)};
            event.insert(event.end(), m.begin(), m.end());
            event.push_back(0xF7);
            t.vlqEvent(10, event);
        }
        tick += 10;
    }
    const auto on = std::uint8_t(0x90 | channel), off = std::uint8_t(0x80 | channel);
    // The delta is what remains up to noteTick: four messages end at tick 40 and leave 1400 of
    // 1440. The subtraction is unsigned, so noteTick must not be less than 10 ticks for each
    // message.
    t.event(noteTick - tick, {on, 38, 100}).event(0, {on, 42, 90});
    t.event(288, {off, 38, 0}).event(0, {off, 42, 0}).end(960);
    return rux::tests::smfFile(0, 480, {t});
}

class SequencerModule : public ::testing::Test {
protected:
    void SetUp() override {
    }

    // Each call writes a file with a number of its own, so songs opened in one test do not
    // overwrite each other. The time format is set here because play() gives its seek position in
    // milliseconds.
    std::unique_ptr<rux::platform::linux_::OfflineSequencer> open(const std::string& bytes) {
        const fs::path file = dir / ("song" + std::to_string(files++) + ".mid");
        rux::tests::writeFile(file, bytes);
        auto device = rux::platform::linux_::makeOfflineSequencer({.soundFont = rux::tests::kTestFont});
        EXPECT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), mci::kOk);
        EXPECT_EQ(rux::tests::send(*device, "set midifile time format ms"), mci::kOk);
        return device;
    }

    // A fresh device per render, so that every render starts on the same synthesizer block grid.
    // Renders from `seek` (or the start) to kAfterNoteMs after the notes at `noteMs`.
    Stereo play(const std::string& bytes, bool seek, double noteMs = 1500) {
        auto device = open(bytes);
        if (seek) {
            EXPECT_EQ(rux::tests::send(*device, "seek midifile to " + std::to_string(int(kSeekMs))), mci::kOk);
        }
        EXPECT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
        // From the start this is 1500 + 1000 = 2500 ms. After a seek the first 1000 ms of the song
        // are skipped, which leaves 1500 ms.
        return rux::tests::render(*device, ms(noteMs - (seek ? kSeekMs : 0) + kAfterNoteMs));
    }

    // The notes alone where the song has them after the same start: on
    // channel 10 with kit `kit` (drums), or on channel 1 as a piano.
    const Stereo& reference(bool drums, int kit, bool seek) {
        // One number for each combination: the piano takes 0 and 1, and kit 25 after a seek is
        // (1000 + 25) * 2 + 1 = 2051. The 1000 keeps drum kit 0 apart from the piano.
        const int key = (drums ? 1000 + kit : 0) * 2 + seek;
        auto it = references.find(key);
        // Each reference is rendered once per test. Adding to a std::map leaves references to its
        // other entries valid, so a caller can hold the piano and a kit at the same time.
        if (it != references.end()) return it->second;
        std::vector<Bytes> messages;
        if (drums && kit != 0) messages.push_back(program(9, std::uint8_t(kit)));
        // The reference for a seek does not seek itself. Its notes are moved to tick 1440 - 960 =
        // 480 and played from the start, so they sound 500 ms into the render, just as in a song
        // entered at 1000 ms, and both renders are 1500 ms long.
        return references[key] =
                   play(song(messages, drums ? 9 : 0, kNoteTick - (seek ? kSeekTick : 0)), false, seek ? 500 : 1500);
    }

    // The folder has to be declared before dir, since members are initialized in order of
    // declaration and dir takes its path.
    rux::tests::TempFolder temp{"rux-module"};
    fs::path dir = temp.path();
    int files = 0;
    std::map<int, Stereo> references;
};

using rux::tests::distance;

// What a case is compared with: a drum kit, the piano, or the piano scaled by a factor.
enum class Heard { Drums, Melody, Level };

TEST_F(SequencerModule, PlayEachMessageAsTheModuleDoesFromTheStartAndAfterASeek) {
    // The value names the kit that should sound, not the one asked for: program 30 on a rhythm
    // part expects 25. For a level it is the factor against the piano at full volume, about 0.25
    // for 4096 of 16383.
    const struct {
        const char* name;
        std::vector<Bytes> messages;
        int channel;  // of the notes, 0-based
        Heard heard;
        double value = 0;  // the kit for drums, the level factor for a level
    } cases[] = {
        {"GS rhythm part turns channel 11 into drums", {kGsReset, rhythm(0xA, 1)}, 10, Heard::Drums},
        {"GS rhythm part map 2 is drums too", {kGsReset, rhythm(0xA, 2)}, 10, Heard::Drums},
        {"GS rhythm part off makes channel 10 melodic", {kGsReset, rhythm(0x0, 0)}, 9, Heard::Melody},
        {"GS rhythm part works without a GS reset", {rhythm(0x3, 1)}, 2, Heard::Drums},
        {"GS rhythm part to the broadcast id", {gs(0x40, 0x00, 0x7F, 0x00, 0x7F), gs(0x40, 0x11, 0x15, 2, 0x7F)}, 0,
         Heard::Drums},
        {"GM2 bank MSB 120 makes a drum part", {{0x7E, 0x7F, 0x09, 0x03}, cc(0, 0, 120), program(0, 25)}, 0, Heard::Drums,
         25},
        {"GM2 bank MSB 121 with a variation the font lacks", {{0x7E, 0x7F, 0x09, 0x03}, cc(0, 0, 121), cc(0, 32, 1),
                                                              program(0, 0)}, 0, Heard::Melody},
        {"XG System On then bank MSB 127 on channel 1", {kXgOn, cc(0, 0, 127)}, 0, Heard::Drums},
        {"XG drum kit chosen by its program", {kXgOn, cc(0, 0, 127), cc(0, 32, 0), program(0, 25)}, 0, Heard::Drums, 25},
        {"XG bank MSB 0 makes channel 10 melodic", {kXgOn, cc(9, 0, 0), program(9, 0)}, 9, Heard::Melody},
        {"XG SFX kit (MSB 126) is a drum part", {kXgOn, cc(0, 0, 126), program(0, 0)}, 0, Heard::Drums, 48},
        {"XG SFX voice (MSB 64) stays melodic", {kXgOn, cc(0, 0, 64), program(0, 0)}, 0, Heard::Melody},
        {"bank MSB 127 without XG System On stays melodic", {cc(0, 0, 127), program(0, 0)}, 0, Heard::Melody},
        {"GM master volume to a quarter", {gmVolume(4096)}, 0, Heard::Level, 4096.0 / 16383},
        {"GS master volume", {gs(0x40, 0x00, 0x04, 32)}, 0, Heard::Level, 32.0 / 127},
        {"XG master volume", {kXgOn, {0x43, 0x10, 0x4C, 0x00, 0x00, 0x04, 32}}, 0, Heard::Level, 32.0 / 127},
        {"a second GS reset undoes a rhythm part", {kGsReset, rhythm(0xA, 1), kGsReset}, 10, Heard::Melody},
        {"GM System On undoes a rhythm part", {kGsReset, rhythm(0xA, 1), kGmOn}, 10, Heard::Melody},
        {"GM System On sets the program back to piano", {program(0, 56), kGmOn}, 0, Heard::Melody},
        {"XG System On undoes a drum bank", {kXgOn, cc(0, 0, 127), kXgOn}, 0, Heard::Melody},
        {"a reset sets the master volume back to full", {gmVolume(4096), kGsReset}, 0, Heard::Level, 1.0},
        {"GM System On brings channel 10's drums back", {kGsReset, rhythm(0x0, 0), kGmOn}, 9, Heard::Drums},
        {"a kit the font lacks falls back to the nearest below", {rhythm(0xA, 1), program(10, 30)}, 10, Heard::Drums, 25},
        {"a GS variation the font lacks plays its capital tone", {cc(0, 0, 8), program(0, 0)}, 0, Heard::Melody},
        // What a module does not take.
        {"a bad checksum is ignored", {kGsReset, gs(0x40, 0x1A, 0x15, 1, 0x10, 1)}, 10, Heard::Melody},
        {"a GS message to another device is ignored", {kGsReset, gs(0x40, 0x1A, 0x15, 1, 0x11)}, 10, Heard::Melody},
        {"a GS message to another model is ignored", {kGsReset, gs(0x40, 0x1A, 0x15, 1, 0x10, 0, 0x45)}, 10, Heard::Melody},
        {"a GS message cut before its checksum is ignored", {kGsReset, {0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x01}}, 10,
         Heard::Melody},
        {"a GS reset to another device undoes nothing", {rhythm(0xA, 1), gs(0x40, 0x00, 0x7F, 0x00, 0x11)}, 10, Heard::Drums},
        {"GM master volume to another device is ignored", {gmVolume(4096, 0x05)}, 0, Heard::Level, 1.0},
        {"GM master volume cut short is ignored", {{0x7F, 0x7F, 0x04, 0x01, 0x00}}, 0, Heard::Level, 1.0},
        {"XG System On to another device is ignored", {{0x43, 0x11, 0x4C, 0x00, 0x00, 0x7E, 0x00}, cc(0, 0, 127)}, 0,
         Heard::Melody},
        {"XG master volume to another device is ignored", {{0x43, 0x11, 0x4C, 0x00, 0x00, 0x04, 32}}, 0, Heard::Level, 1.0},
    };
    for (const auto& c : cases) {
        // Played from the start, the messages take effect as they pass. After a seek they lie
        // behind the starting point, so the device has to bring their effect along to sound the
        // same.
        for (const bool seek : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (seek ? ", after a seek past the messages" : ", from the start"));
            const Stereo heard = play(song(c.messages, c.channel), seek);
            // Asserted because the frame positions below rely on the length.
            ASSERT_EQ(heard.size(), ms(1500 - (seek ? kSeekMs : 0) + kAfterNoteMs));
            const std::size_t note = ms(1500 - (seek ? kSeekMs : 0));
            // The check ends 441 frames before the notes, so that an onset rounded slightly early
            // does not count as sound.
            EXPECT_LT(rux::tests::peak(heard, 0, note - ms(10)), 1e-4f) << "nothing before the notes";
            const Stereo& melody = reference(false, 0, seek);
            // Only a drum case holds a kit in its value. Without the test, a level of 1.0 would be
            // read as kit 1.
            const Stereo& drums = reference(true, c.heard == Heard::Drums ? int(c.value) : 0, seek);
            switch (c.heard) {
            case Heard::Drums:
                // Each case must be near one reference and far from the other. The wide gap
                // between 0.02 and 0.3 shows that the two references can be told apart, without
                // which a small distance would prove little.
                EXPECT_LT(distance(heard, drums), 0.02) << "drums of kit " << c.value;
                EXPECT_GT(distance(heard, melody), 0.3) << "not a piano";
                if (c.value != 0) {
                    // A chosen kit must also differ from kit 0, or a song whose program change was
                    // ignored could pass.
                    EXPECT_GT(distance(heard, reference(true, 0, seek)), 0.3) << "not the standard kit";
                }
                break;
            case Heard::Melody:
                EXPECT_LT(distance(heard, melody), 0.02) << "a piano";
                EXPECT_GT(distance(heard, drums), 0.3) << "no drums";
                break;
            case Heard::Level:
                // The tolerance is 1% of the factor, so about 0.0025 at a quarter of the volume.
                // Loudness alone could match with the wrong sound, which is why the waveform is
                // compared too, with the piano scaled by the same factor.
                EXPECT_NEAR(rux::tests::rms(heard) / rux::tests::rms(melody), c.value, 0.01 * c.value);
                EXPECT_LT(distance(heard, melody, c.value), 0.02) << "the same notes, scaled";
                break;
            }
        }
    }
}

// The two gains multiply: 0.5 * 4096 / 16383 is about 0.125 of the piano's level. The gain is set
// between opening and playing, so it must survive the start of the song and its master volume
// message. Both levels are measured from 1400 ms, just before the notes.
TEST_F(SequencerModule, MasterVolumeScalesOnTopOfTheOutputGain) {
    auto device = open(song({gmVolume(4096)}, 0));
    device->player().setOutputGain(0.5f);
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    const Stereo heard = rux::tests::render(*device, ms(1500 + kAfterNoteMs));
    const Stereo& full = reference(false, 0, false);
    EXPECT_NEAR(rux::tests::rms(heard, ms(1400)) / rux::tests::rms(full, ms(1400)), 0.5 * 4096 / 16383, 0.003);
}

TEST_F(SequencerModule, LeaveNothingOfASongsModuleStateToTheNextSong) {
    // One device plays a song that makes channel 1 an XG drum part at a
    // quarter of the volume, then the plain notes: they sound as on a fresh device.
    auto device = open(song({kXgOn, gmVolume(4096), cc(0, 0, 127), rhythm(0x1, 1)}, 0));
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    const Stereo first = rux::tests::render(*device, ms(1500 + kAfterNoteMs));
    // This must hold before the rest means anything: if the first song had not changed the channel
    // and the volume, a clean second song would show nothing. The factor 0.25 stands for 4096 /
    // 16383.
    ASSERT_LT(distance(first, reference(true, 0, false), 0.25), 0.05) << "the first song plays quiet drums";

    const fs::path next = dir / "next.mid";
    // The next song sends no messages at all, so nothing in it could undo the drum part or the
    // volume; the device has to do that itself. This is also why play() is not used, as it makes a
    // new device each time.
    rux::tests::writeFile(next, song({}, 0));
    ASSERT_EQ(rux::tests::send(*device, "close midifile"), mci::kOk);
    ASSERT_EQ(rux::tests::send(*device, rux::tests::openCommand(next.string())), mci::kOk);
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    const Stereo second = rux::tests::render(*device, ms(1500 + kAfterNoteMs));
    EXPECT_LT(distance(second, reference(false, 0, false)), 0.02) << "a piano at full level";
}

TEST_F(SequencerModule, SeekBackBeforeTheMessagesUndoesThem) {
    // The rhythm part comes at 1000 ms, between two notes on channel 11; a seek
    // to 500 ms, before it, plays the first note as a piano again.
    TrackBuilder t;
    t.tempo(0, 500000);
    t.event(0, {0x9A, 38, 100}).event(0, {0x9A, 42, 90}).event(288, {0x8A, 38, 0}).event(0, {0x8A, 42, 0});
    // The length 10 is the 9 bytes of the GS message and the closing F7.
    Bytes message{0xF0, 10};
    const Bytes part = rhythm(0xA, 1);
    message.insert(message.end(), part.begin(), part.end());
    message.push_back(0xF7);
    // Deltas run from the release at tick 288, so 960 - 288 puts the message at tick 960, or 1000
    // ms, and the second pair of notes follows at tick 1440, or 1500 ms.
    t.vlqEvent(960 - 288, message).event(480, {0x9A, 38, 100}).event(0, {0x9A, 42, 90});
    t.event(288, {0x8A, 38, 0}).event(0, {0x8A, 42, 0}).end(960);
    auto device = open(rux::tests::smfFile(0, 480, {t}));
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    // Two seconds take the song past the message and into the second pair of notes, so channel 11
    // is a drum part when the seek comes.
    rux::tests::render(*device, ms(2000));
    ASSERT_EQ(rux::tests::send(*device, "seek midifile to 0"), mci::kOk);
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    // Stopping at 900 ms keeps the message at 1000 ms out of this render, which holds only the
    // first pair of notes.
    const Stereo again = rux::tests::render(*device, ms(900));

    TrackBuilder plain;
    plain.tempo(0, 500000);
    plain.event(0, {0x90, 38, 100}).event(0, {0x90, 42, 90}).event(288, {0x80, 38, 0}).event(0, {0x80, 42, 0}).end(960);
    const Stereo piano = play(rux::tests::smfFile(0, 480, {plain}), false);
    // play() renders 2500 ms, so the piano is cut to the 900 ms that were rendered after the seek.
    EXPECT_LT(distance(again, Stereo{{piano.left.begin(), piano.left.begin() + long(ms(900))},
                                     {piano.right.begin(), piano.right.begin() + long(ms(900))}}),
              0.02);
}

// The FluidSynth back end's side of setInstrument() and the master gain, on
// the test font (kits 0, 8, 16, 24, 25, 32, 40, 48; melodic bank 0 only).
TEST(FluidSynthInstruments, ChooseTheNearestKitOrTheCapitalToneTheFontHas) {
    fluid_settings_t* settings = new_fluid_settings();
    // In this mode FluidSynth ignores bank select controllers, so the banks come from
    // setInstrument() alone. The setting has to be made before the synthesizer is created from it.
    fluid_settings_setstr(settings, "synth.midi-bank-select", "gm");
    fluid_synth_t* fluid = new_fluid_synth(settings);
    ASSERT_NE(fluid_synth_sfload(fluid, rux::tests::kTestFont, 1), FLUID_FAILED);
    rux::platform::linux_::FluidSynth synth(fluid, 44100);
    // The gain before any master volume is the base that the factors below are measured against.
    const float gain = fluid_synth_get_gain(fluid);

    // FluidSynth keeps percussion presets in bank 128, so that is the bank expected for each drum
    // case, whatever bank was asked for.
    const struct {
        const char* name;
        bool drum;
        int bank, program;
        int expectedBank, expectedProgram;
    } cases[] = {
        {"a kit the font has", true, 0, 25, 128, 25},
        {"a missing kit: the nearest below", true, 0, 30, 128, 25},
        {"a missing kit below the next group", true, 0, 15, 128, 8},
        {"the SFX set the font lacks", true, 0, 56, 128, 48},
        {"the last program", true, 0, 127, 128, 48},
        {"a drum part ignores the bank", true, 8, 0, 128, 0},
        {"a melodic program", false, 0, 56, 0, 56},
        {"a missing variation: its capital tone", false, 8, 56, 0, 56},
        {"bank 127, missing", false, 127, 0, 0, 0},
        {"the percussion bank is no melodic bank", false, 128, 3, 0, 3},
        {"a program past 127 keeps its low seven bits", false, 0, 128 + 4, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share channel index 3, which is not a drum channel by default, so the drum
        // flag has to make it one, and a melodic case has to turn it back after the drum cases.
        synth.setInstrument(3, c.drum, c.bank, c.program);
        fluid_preset_t* preset = fluid_synth_get_channel_preset(fluid, 3);
        ASSERT_NE(preset, nullptr) << "never silence";
        EXPECT_EQ(fluid_preset_get_banknum(preset), c.expectedBank);
        EXPECT_EQ(fluid_preset_get_num(preset), c.expectedProgram);
    }

    synth.setMasterGain(0.25f);
    EXPECT_FLOAT_EQ(fluid_synth_get_gain(fluid), 0.25f * gain);
    // Asking for 3.0 after 0.25 gives exactly the base gain: the factor is limited to 1 and
    // applied to the base, not to the gain set before, which would give 0.75 of it.
    synth.setMasterGain(3.0f);
    EXPECT_FLOAT_EQ(fluid_synth_get_gain(fluid), gain) << "no more than full";
    // The volume and a drum kit on channel index 3 are changed first, so that the reset has
    // something to undo.
    synth.setMasterGain(0.5f);
    synth.setInstrument(3, true, 0, 16);
    synth.systemReset();
    EXPECT_FLOAT_EQ(fluid_synth_get_gain(fluid), gain) << "a reset sets the master volume back to full";
    fluid_preset_t* reset = fluid_synth_get_channel_preset(fluid, 3);
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(fluid_preset_get_banknum(reset), 0) << "channel 4 a piano again";
    fluid_preset_t* drums = fluid_synth_get_channel_preset(fluid, 9);
    ASSERT_NE(drums, nullptr);
    EXPECT_EQ(fluid_preset_get_banknum(drums), 128) << "channel 10 drums";
    // The synthesizer goes before its settings, which it may use for as long as it lives.
    delete_fluid_synth(fluid);
    delete_fluid_settings(settings);
}

// The developer tool renders as the device does: the songs of the table's
// first rows, as sequencer-render writes them to WAV files.
Stereo renderWithTool(const fs::path& song, const fs::path& wav) {
    const std::string tool = RUX_BINARY_DIR "/tools/sequencer-render/sequencer-render";
    const std::string command =
        tool + " '" + song.string() + "' '" + wav.string() + "' --soundfont " + rux::tests::kTestFont + " >/dev/null 2>&1";
    // std::system() returns a wait status, not the exit code, so it is checked for a normal exit
    // first and the code is taken out after that.
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    std::ifstream in(wav, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Stereo out;
    // The samples are taken to start after a 44-byte WAV header, with 4 bytes a frame: 16 bits
    // left, then 16 bits right. An incomplete last frame is dropped, and a file that could not be
    // read gives an empty result.
    for (std::size_t i = 44; i + 4 <= bytes.size(); i += 4) {
        const auto sample = [&](std::size_t at) {
            // The low byte comes first. The casts to unsigned keep a byte of 0x80 or more from
            // spreading its sign over the other one: 00 C0 becomes 0xC000, which is -16384 as a
            // signed sample, or -0.5.
            return float(std::int16_t(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8)) / 32768.0f;
        };
        out.left.push_back(sample(i));
        out.right.push_back(sample(i + 2));
    }
    return out;
}

TEST_F(SequencerModule, RenderDrumPartsAsDrumsWithTheTool) {
    const struct {
        const char* name;
        std::vector<Bytes> messages;
        int channel;
    } cases[] = {
        {"GS rhythm part on channel 11", {kGsReset, rhythm(0xA, 1)}, 10},
        {"XG bank MSB 127 on channel 1", {kXgOn, cc(0, 0, 127)}, 0},
    };
    // The WAV file is written anew on each call, which is fine because its samples are already in
    // memory when the function returns.
    auto toolRender = [&](const std::string& bytes) {
        const fs::path file = dir / ("tool" + std::to_string(files++) + ".mid");
        rux::tests::writeFile(file, bytes);
        return renderWithTool(file, dir / "out.wav");
    };
    // The references come from the tool as well, so its length and sample format are the same on
    // both sides of each comparison.
    const Stereo drums = toolRender(song({}, 9));
    const Stereo piano = toolRender(song({}, 0));
    // Two silent renders would also match, so the drums must be heard before anything is compared
    // with them.
    ASSERT_GT(rux::tests::rms(drums), 0.001);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Stereo heard = toolRender(song(c.messages, c.channel));
        ASSERT_EQ(heard.size(), drums.size());
        EXPECT_LT(distance(heard, drums), 0.02);
        EXPECT_GT(distance(heard, piano), 0.3);
    }
}

}  // namespace
