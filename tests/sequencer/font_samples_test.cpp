// FluidSynth reading a sound font's samples as the song's instruments need
// them (FontSamples::AsSelected): the instruments held at open are read
// then, not at their notes nor after a reset, one not held still sounds,
// and every song sounds as with the whole font in memory, sample for sample.

#include "linux/fluid_synth.h"
#include "sequencer/offline_output.h"
#include "sequencer/player.h"

#include "support/corpus.h"
#include "support/file_bytes.h"
#include "support/smf.h"
#include "support/sound_font.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using rux::platform::linux_::FluidSynth;
using rux::platform::linux_::FontSamples;
using Instrument = rux::sequencer::Synth::Instrument;

// Reads of the font (file opens) and samples let go, counted.
std::atomic<int> opens{0}, unloads{0};

// Counts the attempt even when fopen fails and returns null.
void* countedOpen(const char* name) {
    ++opens;
    return std::fopen(name, "rb");
}
// Asks for one item of `count` bytes, so fread gives 1 only if all of them came and a short read
// counts as failed. For 0 bytes fread returns 0, which is let through as a success.
int countedRead(void* buf, fluid_long_long_t count, void* file) {
    return std::fread(buf, static_cast<std::size_t>(count), 1, static_cast<FILE*>(file)) == 1 || count == 0 ? FLUID_OK
                                                                                                         : FLUID_FAILED;
}
// fseeko takes an off_t, so the offset is not narrowed to a long as with fseek.
int countedSeek(void* file, fluid_long_long_t offset, int origin) {
    return ::fseeko(static_cast<FILE*>(file), static_cast<off_t>(offset), origin) == 0 ? FLUID_OK : FLUID_FAILED;
}
int countedClose(void* file) { return std::fclose(static_cast<FILE*>(file)) == 0 ? FLUID_OK : FLUID_FAILED; }
fluid_long_long_t countedTell(void* file) { return ::ftello(static_cast<FILE*>(file)); }
// 16 is the length of "Unloading sample". The count rests on the wording of FluidSynth's debug
// message: if that changed, it would stay 0 and the step that expects unloads would fail.
void countUnloads(int, const char* message, void*) {
    if (std::strncmp(message, "Unloading sample", 16) == 0) ++unloads;
}

// A FluidSynth as FluidSynthSource makes it, through a loader that counts its reads.
struct CountedSynth {
    // The settings are filled in first, since the synth and the loader are both made from them.
    explicit CountedSynth(FontSamples samples) {
        settings = new_fluid_settings();
        fluid_settings_setstr(settings, "synth.midi-bank-select", "gm");
        fluid_settings_setint(settings, "synth.dynamic-sample-loading", samples == FontSamples::AsSelected);
        fluid = new_fluid_synth(settings);
        // Adding the loader hands it to the synth, which frees it, so the destructor does not. It
        // is added before the font is loaded, or that load would not go through the counting
        // callbacks.
        fluid_sfloader_t* loader = new_fluid_defsfloader(settings);
        fluid_sfloader_set_callbacks(loader, countedOpen, countedRead, countedSeek, countedTell, countedClose);
        fluid_synth_add_sfloader(fluid, loader);
        const int pastEnd = samples == FontSamples::AsSelected ? FluidSynth::dynamicPastEnd() : 0;
        // If the font does not load, `synth` stays empty, and the test checks for that before it
        // uses either one.
        if (fluid_synth_sfload(fluid, rux::tests::kTestFont, 1) != FLUID_FAILED) synth.emplace(fluid, 44100, pastEnd);
    }
    // Takes things down in the reverse of their making: the wrapper works on `fluid`, and `fluid`
    // was made with `settings`.
    ~CountedSynth() {
        synth.reset();
        delete_fluid_synth(fluid);
        delete_fluid_settings(settings);
    }
    fluid_settings_t* settings;
    fluid_synth_t* fluid;
    std::optional<FluidSynth> synth;
};

// A note long enough for a closed hi-hat's sample to end in it.
std::vector<float> notes(FluidSynth& synth, int channel, bool drum, int program) {
    // Selecting comes before the note, so a read caused by the selection falls within the step
    // that is being counted.
    synth.setInstrument(channel, drum, 0, program);
    synth.noteOn(channel, drum ? 42 : 60, 100);
    // 16384 frames are about 0.37 s at 44100 a second.
    std::vector<float> left(16384), right(16384);
    synth.write(left.data(), right.data(), 0, 16384);
    // The note is let go only after the rendering, so what remains of it can sound into the next
    // step. Both synths get the same steps, so the comparison still holds.
    synth.noteOff(channel, drum ? 42 : 60);
    return left;
}

TEST(FontSamples, HeldInstrumentsAreReadAtTheHoldAndNeverAtTheirNotes) {
    // The log function is global to FluidSynth and not tied to one synth; it is set before the
    // synths are made and taken out again at the end.
    fluid_set_log_function(FLUID_DBG, countUnloads, nullptr);
    // Both synths count into the same two counters, so the checks have to read them before the
    // whole-font synth takes its turn.
    CountedSynth dynamic(FontSamples::AsSelected), whole(FontSamples::Whole);
    ASSERT_TRUE(dynamic.synth && whole.synth);
    FluidSynth& synth = *dynamic.synth;
    // Violin and trumpet share no sample in the test font.
    const std::vector<Instrument> song{{false, 0, 0}, {false, 0, 40}, {false, 0, 56}, {true, 0, 0}};
    // Each `act` runs twice, once on each synth, so it must depend on nothing but the synth it is
    // given. The rows build on each other: what is held or let go in one decides whether a later
    // one reads.
    struct Step {
        const char* name;
        std::function<std::vector<float>(FluidSynth&)> act;
        bool reads;    // the step reads the font
        bool unloads;  // the step lets samples go
    } steps[] = {
        {"the hold reads the song's instruments", [&](FluidSynth& s) { s.holdInstruments(song); return std::vector<float>{}; },
         true, false},
        {"a held program", [](FluidSynth& s) { return notes(s, 0, false, 40); }, false, false},
        {"another held program on the same channel", [](FluidSynth& s) { return notes(s, 0, false, 56); }, false, false},
        {"a reset, then the first again", [](FluidSynth& s) { s.systemReset(); return notes(s, 0, false, 40); }, false, false},
        {"the kit after a full reset", [](FluidSynth& s) { s.reset(); return notes(s, 9, true, 0); }, false, false},
        {"the kit after reset all controllers",
         [](FluidSynth& s) {
             s.controlChange(9, 121, 0);
             return notes(s, 9, true, 0);
         },
         false, false},
        {"a program not held still sounds, read as it is selected", [](FluidSynth& s) { return notes(s, 1, false, 73); },
         true, false},
        {"the next song's hold lets go of what it does not want",
         [](FluidSynth& s) {
             s.reset();
             // The same list as the first song's but without program 40, the violin. Its samples
             // are what is let go here, and what the last step has to read again.
             s.holdInstruments({{false, 0, 0}, {false, 0, 56}, {true, 0, 0}});
             return std::vector<float>{};
         },
         false, true},
        {"what both songs want stayed", [](FluidSynth& s) { return notes(s, 0, false, 56); }, false, false},
        {"what it let go is read again", [](FluidSynth& s) { return notes(s, 0, false, 40); }, true, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Reset for each step, so reads and unloads are charged to the step that caused them.
        // Without it the reads of the first hold would show in every row.
        opens = 0;
        unloads = 0;
        const std::vector<float> heard = step.act(synth);
        // Only whether anything was read counts, not how often.
        EXPECT_EQ(opens.load() > 0, step.reads) << opens.load() << " reads";
        EXPECT_EQ(unloads.load() > 0, step.unloads) << unloads.load() << " samples let go";
        // The whole font, given the same steps, sounds the same.
        const std::vector<float> expected = step.act(*whole.synth);
        // An assertion, since memcmp below takes the length of `heard` for both buffers.
        ASSERT_EQ(heard.size(), expected.size());
        // The hold steps play nothing, so they have neither bytes to compare nor a peak to
        // measure.
        if (heard.empty()) continue;
        // Compares bit for bit with no tolerance: reading samples late must not change the sound
        // at all.
        EXPECT_EQ(std::memcmp(heard.data(), expected.data(), heard.size() * sizeof(float)), 0);
        // Two silent buffers would compare as equal, so the peak shows that the notes were really
        // heard.
        float peak = 0;
        for (float x : heard) peak = std::max(peak, std::fabs(x));
        EXPECT_GT(peak, 0.01f) << "the notes sound";
    }
    fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
}

// The whole song through the player and the offline output, as the program plays it.
std::vector<float> renderSong(const std::string& path, FontSamples samples, const std::string& font = rux::tests::kTestFont,
                              const std::function<void()>& beforeOpen = {}) {
    // Gives back left and right samples in turn, or an empty vector if the song does not open or
    // play.
    rux::sequencer::PlayerParts parts;
    parts.synth = std::make_unique<rux::platform::linux_::FluidSynthSource>(font, 44100, nullptr, samples);
    if (beforeOpen) {
        // Waits for the font's load to finish first, so that what `beforeOpen` does to the file
        // falls between the load and the open.
        parts.synth->wait();
        beforeOpen();
    }
    auto output = std::make_unique<rux::sequencer::OfflineOutput>();
    // Taken before the output moves into the parts. The object itself stays where it is and the
    // player owns it from then on, so the reference holds as long as `player` lives.
    rux::sequencer::OfflineOutput& pull = *output;
    parts.output = std::move(output);
    auto player = rux::sequencer::makePlayer(std::move(parts));
    std::vector<float> out;
    // The caller has to check for the empty result, as two failed renders would otherwise compare
    // as equal.
    if (player->open(path) != rux::sequencer::Result::Ok || player->play() != rux::sequencer::Result::Ok) return out;
    std::vector<float> left(8192), right(8192);
    for (std::size_t n; (n = pull.render(left.data(), right.data(), left.size())) > 0;)
        for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), {left[i], right[i]});
    return out;
}

TEST(FontSamples, CorpusSongsSoundAsWithTheWholeFont) {
    RUX_SKIP_WITHOUT_CORPUS();
    // Every instrument with its notes to their ends, the kits, bank selects and drum parts.
    for (const char* name : {"test-all-gm-sounds.mid", "test-all-gm-percussion.mid", "test-control-00-20-bank-select.mid",
                             "test-sysex-gs-40-1x-15-drum-part-change.mid", "test-multichannel-chords-0.mid"}) {
        SCOPED_TRACE(name);
        const std::string path = (rux::tests::corpusFolder() / name).string();
        const std::vector<float> selected = renderSong(path, FontSamples::AsSelected);
        const std::vector<float> whole = renderSong(path, FontSamples::Whole);
        // With the size check below, this also rules out that the selected render failed
        // unnoticed.
        ASSERT_FALSE(whole.empty());
        ASSERT_EQ(selected.size(), whole.size());
        std::size_t differ = 0;
        float most = 0;
        for (std::size_t i = 0; i < whole.size(); ++i) {
            // Adds 1 for each sample that differs. Left and right count separately, so one wrong
            // frame can add 2.
            differ += selected[i] != whole[i];
            most = std::max(most, std::fabs(selected[i] - whole[i]));
        }
        EXPECT_EQ(differ, 0u) << "of " << whole.size() << " samples, by up to " << most;
    }
}

TEST(FontSamples, ReadTheFontLoadedAfterItsFileIsReplaced) {
    rux::tests::TempFolder folder;
    const std::filesystem::path copy = folder.path() / "font.sf2";
    // Works on a copy, as the test destroys the font file it loads from.
    std::filesystem::copy_file(rux::tests::kTestFont, copy);
    // Flute and violin: read at the open, after the font's load.
    const std::string song = (folder.path() / "song.mid").string();
    // The file sets no tempo, so a quarter lasts the standard half second, and at 480 ticks a
    // quarter both notes sound for 0.5 s.
    rux::tests::writeFile(song, rux::tests::smfFile(1, 480, {rux::tests::trackAt({{0, {0xC0, 73}}, {0, {0x90, 72, 100}},
                                                                                  {0, {0xC1, 40}}, {0, {0x91, 60, 100}},
                                                                                  {480, {0x80, 72, 0}}, {480, {0x81, 60, 0}}},
                                                                                 960)}));
    // Another font's bytes where the loaded one was, as an upgrade leaves them.
    const std::vector<float> selected = renderSong(song, FontSamples::AsSelected, copy.string(), [&] {
        // The file is removed and a new one written, not overwritten in place: a handle still open
        // on the old file keeps its bytes. The new file has the size of the old, so a read by name
        // would find data at every offset, but the wrong data.
        std::filesystem::remove(copy);
        rux::tests::writeFile(copy, std::string(std::filesystem::file_size(rux::tests::kTestFont), '\x55'));
    });
    // Rendered from the original font, whose bytes the copy had when it was loaded.
    const std::vector<float> whole = renderSong(song, FontSamples::Whole);
    ASSERT_FALSE(whole.empty());
    // An exact match of every sample. Had any been read from the replaced file, the sound would
    // differ.
    EXPECT_TRUE(selected == whole);
}

}  // namespace
