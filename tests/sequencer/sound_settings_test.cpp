// What the sound settings do to what is heard, rendered offline through the
// device: the reverb and chorus, the voice limit, a sound font changed in
// mid-song, and the module a song is played as, each against reference
// renders on small fonts written by the test.

#include "app/sound_settings.h"
#include "linux/fluid_synth.h"
#include "linux/sound_control.h"
#include "sequencer/render_helpers.h"
#include "sequencer/sf2_builder.h"
#include "support/smf.h"
#include "support/temp_folder.h"
#include "support/sound_font.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace rux::platform;
using rux::platform::linux_::FluidEffects;
using rux::platform::linux_::FluidEffectsControl;
using rux::sequencer::ModuleStart;
using rux::tests::Stereo;
using rux::tests::TrackBuilder;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Render lengths and offsets are frames at this rate, the same 44100 that the replacement
// synthesizers below are built with.
constexpr std::size_t kRate = 44100;
// Frames in v milliseconds, with the fraction dropped: ms(500) is 22050 and ms(1.5) is 66.
constexpr std::size_t ms(double v) { return std::size_t(v * kRate / 1000); }

// Tones of the test font, its banks numbered MSB * 128 + LSB: bank 0
// program k plays tone k; of program 0, the variation bank 8, the SC-55
// map (MSB 0 LSB 1: bank 1), the SC-88Pro map (bank 3) and the SC-55
// map's variation 8 (bank 8 * 128 + 1 = 1025) play tones of their own, as the kit does.
constexpr int kCapital = 0, kVariation = 1, kSc55 = 2, kSc88Pro = 3, kKit = 4, kOther = 5;
const std::vector<rux::tests::Sf2Preset> kMapFont = {
    {0, 0, kCapital}, {0, 1, kVariation}, {0, 2, kSc55}, {0, 3, kSc88Pro}, {0, 5, kOther}, {8, 0, kVariation},
    {1, 0, kSc55},    {3, 0, kSc88Pro},   {1025, 0, kOther}, {128, 0, kKit},
};
// A font numbered by the MSB alone, as the General MIDI fonts are: banks 1
// and 3 are GS variations, not maps.
const std::vector<rux::tests::Sf2Preset> kMsbFont = {{0, 0, kCapital}, {1, 0, kVariation}, {3, 0, kVariation}, {128, 0, kKit}};
// A second font: the same programs, other tones.
const std::vector<rux::tests::Sf2Preset> kOtherFont = {{0, 0, 6}, {0, 5, 7}, {128, 0, 8}};

// Control 0 is the bank select's MSB and 32 its LSB. Neither changes the sound by itself, so the
// songs below send a program change after them.
Bytes cc(int channel, std::uint8_t control, std::uint8_t value) { return {std::uint8_t(0xB0 | channel), control, value}; }
Bytes program(int channel, std::uint8_t value) { return {std::uint8_t(0xC0 | channel), value}; }
// Written as a MIDI file stores them: the byte after 0xF0 is the length of the rest, counting the
// closing 0xF7. Here that is 8, and 5 in the next one.
const Bytes kXgOn = {0xF0, 0x08, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
const Bytes kGmOn = {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

// 120 bpm, 480 ticks a quarter. The messages come first, then a note on
// `channel` every 250 ms from 500 ms for `notes` notes, each 200 ms long.
std::string song(const std::vector<Bytes>& messages, int channel, int notes = 2) {
    TrackBuilder t;
    // 500000 microseconds for 480 ticks, so 48 ticks are 50 ms.
    t.tempo(0, 500000);
    std::uint32_t tick = 0;
    // Each message comes 10 ticks after the one before it. Three of them end at tick 30, about 31
    // ms, well ahead of the 250 ms that the tests seek to.
    for (const Bytes& m : messages) t.vlqEvent(10, m), tick += 10;
    const auto on = std::uint8_t(0x90 | channel), off = std::uint8_t(0x80 | channel);
    // Taking off the ticks already used keeps the first note at tick 480 for any number of
    // messages. The subtraction is unsigned, so more than 48 messages would wrap it around.
    t.event(480 - tick, {on, 60, 100}).event(192, {off, 60, 0});
    // 192 ticks of sound and 48 of rest make 240, the 250 ms between note starts.
    for (int i = 1; i < notes; ++i) t.event(48, {on, 60, 100}).event(192, {off, 60, 0});
    t.end(480);
    return rux::tests::smfFile(0, 480, {t});
}

// The energy of the render from `from` to its end (renders end when their sound has died away).
double energy(const Stereo& s, std::size_t from) {
    // A sum and not a mean: renders of different lengths can be compared, because the silence
    // after a shorter one would add nothing. A start past the end gives 0.
    double sum = 0;
    for (std::size_t i = from; i < s.size(); ++i) sum += double(s.left[i]) * s.left[i] + double(s.right[i]) * s.right[i];
    return sum;
}

using rux::tests::distance;

class SoundSettings : public ::testing::Test {
protected:
    void SetUp() override {
        rux::tests::writeSf2(dir / "map.sf2", kMapFont);
        rux::tests::writeSf2(dir / "other.sf2", kOtherFont);
        rux::tests::writeSf2(dir / "msb.sf2", kMsbFont);
    }

    std::unique_ptr<rux::platform::linux_::OfflineSequencer> open(const std::string& bytes, const std::string& font,
                                                           std::shared_ptr<FluidEffectsControl> effects = nullptr,
                                                           ModuleStart start = {}) {
        const fs::path file = dir / ("song" + std::to_string(files++) + ".mid");
        rux::tests::writeFile(file, bytes);
        rux::platform::linux_::DeviceOptions options;
        options.soundFont = font;
        options.effects = std::move(effects);
        auto device = rux::platform::linux_::makeOfflineSequencer(options);
        device->player().setModuleStart(start);
        EXPECT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), mci::kOk);
        EXPECT_EQ(rux::tests::send(*device, "set midifile time format ms"), mci::kOk);
        return device;
    }
    Stereo play(const std::string& bytes, const std::string& font, std::shared_ptr<FluidEffectsControl> effects = nullptr,
                ModuleStart start = {}, std::size_t frames = ms(1500)) {
        auto device = open(bytes, font, std::move(effects), start);
        EXPECT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
        return rux::tests::render(*device, frames);
    }
    std::string font(const char* name) const { return (dir / name).string(); }
    // Program `tone` of bank 0 (or the kit) on the map font, played alone.
    const Stereo& tone(int which) {
        auto it = tones.find(which);
        if (it != tones.end()) return it->second;
        // GM rules: bank 0 whatever the map.
        const ModuleStart gm{ModuleStart::Kind::Gm};
        const Stereo s = which == kKit ? play(song({}, 9), font("map.sf2"), nullptr, gm)
                                       : play(song({program(0, std::uint8_t(which))}, 0), font("map.sf2"), nullptr, gm);
        return tones[which] = s;
    }

    // Must stay ahead of dir, which is initialised from it: members are built in the order they
    // are declared.
    rux::tests::TempFolder temp{"rux-sound"};
    fs::path dir = temp.path();
    int files = 0;
    std::map<int, Stereo> tones;
};

// Groundwork for the tests that tell instruments apart by distance: two tones differ by more than
// 0.5, while a match is accepted below 0.02. Were two tones alike, a wrong instrument could pass
// unseen.
TEST_F(SoundSettings, TheTestFontsPlayTheirOwnTones) {
    ASSERT_GT(rux::tests::rms(tone(kCapital)), 0.001) << "the written font loads and sounds";
    // The a < b test takes each pair once and skips a tone against itself, which leaves ten pairs
    // of the five tones.
    for (int a : {kCapital, kVariation, kSc55, kSc88Pro, kKit})
        for (int b : {kCapital, kVariation, kSc55, kSc88Pro, kKit})
            if (a < b) EXPECT_GT(distance(tone(a), tone(b)), 0.5) << a << " and " << b << " differ";
}

TEST_F(SoundSettings, PlayEachModuleModeAndGsMapAsChosen) {
    using Kind = ModuleStart::Kind;
    const struct {
        const char* name;
        ModuleStart start;
        std::vector<Bytes> messages;
        int channel;
        int heard;  // the tone
        const char* font = "map.sf2";
    } cases[] = {
        {"auto: bank MSB 8 is the GS variation", {}, {cc(0, 0, 8), program(0, 0)}, 0, kVariation},
        {"GM: bank selects are ignored", {Kind::Gm}, {cc(0, 0, 8), program(0, 0)}, 0, kCapital},
        {"GM, then the file's own XG reset: XG rules", {Kind::Gm}, {kXgOn, cc(0, 0, 127), program(0, 0)}, 0, kKit},
        {"XG: bank MSB 127 makes a drum part without a reset in the file", {Kind::Xg}, {cc(0, 0, 127), program(0, 0)}, 0,
         kKit},
        {"auto: bank MSB 127 without a reset stays melodic", {}, {cc(0, 0, 127), program(0, 0)}, 0, kCapital},
        {"XG, then the file's own GM reset: GM rules", {Kind::Xg}, {kGmOn, cc(0, 0, 127), program(0, 0)}, 0, kCapital},
        {"GS, SC-55 map, no LSB", {Kind::Gs, 1}, {program(0, 0)}, 0, kSc55},
        {"GS, SC-88Pro map, no LSB", {Kind::Gs, 3}, {program(0, 0)}, 0, kSc88Pro},
        {"GS, a map the font lacks: the instrument of bank 0", {Kind::Gs, 2}, {program(0, 0)}, 0, kCapital},
        {"GS: LSB 1 selects the SC-55 map over the chosen one", {Kind::Gs, 3}, {cc(0, 32, 1), program(0, 0)}, 0, kSc55},
        {"GS: LSB 3 selects the SC-88Pro map", {Kind::Gs, 1}, {cc(0, 32, 3), program(0, 0)}, 0, kSc88Pro},
        {"GS: LSB 2, a map the font lacks: bank 0", {Kind::Gs, 3}, {cc(0, 32, 2), program(0, 0)}, 0, kCapital},
        {"GS: LSB 0 is the chosen map", {Kind::Gs, 1}, {cc(0, 32, 0), program(0, 0)}, 0, kSc55},
        {"GS: a variation the map lacks plays as before", {Kind::Gs, 3}, {cc(0, 0, 8), program(0, 0)}, 0, kVariation},
        {"GS: the SC-55 map's own variation 8 (bank 1025)", {Kind::Gs, 1}, {cc(0, 0, 8), program(0, 0)}, 0, kOther},
        {"GS, SC-55 map, a font numbered by the MSB: bank 1 is no map", {Kind::Gs, 1}, {program(0, 0)}, 0, kCapital,
         "msb.sf2"},
        {"GS: LSB 3 in a font numbered by the MSB: no map", {Kind::Gs, 3}, {cc(0, 32, 3), program(0, 0)}, 0, kCapital,
         "msb.sf2"},
        {"GS: MSB 1 in a font numbered by the MSB is its variation", {Kind::Gs, 1}, {cc(0, 0, 1), program(0, 0)}, 0,
         kVariation, "msb.sf2"},
        {"auto: a GS file without LSB takes the chosen map", {Kind::Auto, 1}, {program(0, 0)}, 0, kSc55},
        {"XG: the LSB is the XG variation, not a map", {Kind::Xg, 3}, {cc(0, 32, 2), program(0, 0)}, 0, kCapital},
        {"GM: no map", {Kind::Gm, 1}, {cc(0, 32, 1), program(0, 0)}, 0, kCapital},
    };
    for (const auto& c : cases) {
        for (const bool seek : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (seek ? ", after a seek past the messages" : ", from the start"));
            auto device = open(song(c.messages, c.channel, 4), font(c.font), nullptr, c.start);
            if (seek) ASSERT_EQ(rux::tests::send(*device, "seek midifile to 250"), mci::kOk);
            ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
            const Stereo heard = rux::tests::render(*device, ms(seek ? 1250 : 1500));
            // The reference plays the tone's program of bank 0 (GM rules) from the same place.
            const ModuleStart gm{ModuleStart::Kind::Gm};
            auto ref = c.heard == kKit ? open(song({}, 9, 4), font("map.sf2"), nullptr, gm)
                                       : open(song({program(0, std::uint8_t(c.heard))}, 0, 4), font("map.sf2"), nullptr, gm);
            if (seek) ASSERT_EQ(rux::tests::send(*ref, "seek midifile to 250"), mci::kOk);
            ASSERT_EQ(rux::tests::send(*ref, "play midifile"), mci::kOk);
            const Stereo reference = rux::tests::render(*ref, ms(seek ? 1250 : 1500));
            EXPECT_LT(distance(heard, reference), 0.02) << "tone " << c.heard;
        }
    }
}

TEST_F(SoundSettings, AModuleChosenWhilePlayingIsHeardAtOnceFromThePlace) {
    // Bank MSB 127 is melodic under GS rules and a drum part under XG's.
    const std::string bytes = song({cc(0, 0, 127), program(0, 0)}, 0, 6);
    auto device = open(bytes, font("map.sf2"));
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    rux::tests::render(*device, ms(1000));
    const std::string before = rux::tests::status(*device, "position");
    device->player().setModuleStart({ModuleStart::Kind::Xg});
    EXPECT_EQ(rux::tests::status(*device, "position"), before);
    EXPECT_EQ(rux::tests::status(*device, "mode"), "playing");
    const Stereo rest = rux::tests::render(*device, ms(1000));
    auto ref = open(bytes, font("map.sf2"), nullptr, {ModuleStart::Kind::Xg});
    ASSERT_EQ(rux::tests::send(*ref, "seek midifile to " + before), mci::kOk);
    ASSERT_EQ(rux::tests::send(*ref, "play midifile"), mci::kOk);
    EXPECT_LT(distance(rest, rux::tests::render(*ref, ms(1000))), 0.02) << "drums from " << before << " ms";
}

// A long note on a piano of the system's test font, then its tail.
TEST_F(SoundSettings, ReverbAndChorusChangeWhatIsHeardAndTheDefaultsChangeNothing) {
    // Full reverb and chorus sends, so that both are plain to hear.
    const std::string bytes = song({cc(0, 91, 127), cc(0, 93, 127)}, 0, 1);
    // The single note sounds from 500 to 700 ms, so what is left from 750 ms on is release, reverb
    // and chorus.
    const std::size_t tailFrom = ms(750), length = ms(2500);
    // Rendered without an effects control: the yardstick for the default settings and for every
    // ratio below.
    const Stereo today = play(bytes, rux::tests::kTestFont, nullptr, {}, length);
    ASSERT_GT(rux::tests::rms(today, tailFrom), 1e-5) << "the reverb rings on after the note";
    // Each call makes a control and a device of its own, so no setting or ringing tail carries
    // over from one render to the next.
    auto with = [&](FluidEffects e) { return play(bytes, rux::tests::kTestFont, std::make_shared<FluidEffectsControl>(e), {}, length); };

    const Stereo defaults = with({});
    ASSERT_EQ(defaults.size(), today.size());
    EXPECT_EQ(defaults.left, today.left) << "FluidSynth's own defaults are today's sound, sample for sample";
    EXPECT_EQ(defaults.right, today.right);

    // The effects read: reverb on, its level, chorus on, its level. The tail's ratio must lie
    // strictly between the two bounds, so a lower bound of 0.0 still demands that some release is
    // heard.
    const struct {
        const char* name;
        FluidEffects effects;
        double tailBelow, tailAbove;  // the tail's energy against today's
    } cases[] = {
        {"reverb and chorus off: the tail is the note's release alone", {false, 0.9, false, 2.0}, 0.5, 0.0},
        {"reverb off: the chorus alone rings on", {false, 0.9, true, 2.0}, 0.9, 0.5},
        {"reverb level 0", {true, 0.0, true, 2.0}, 0.9, 0.5},
        {"reverb full", {true, 1.0, true, 2.0}, 10, 1.02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Stereo heard = with(c.effects);
        // Energy and not RMS, because a render with a shorter tail may end sooner and a mean over
        // fewer frames would hide the loss.
        const double ratio = energy(heard, tailFrom) / energy(today, tailFrom);
        EXPECT_LT(ratio, c.tailBelow);
        EXPECT_GT(ratio, c.tailAbove);
    }
    // The chorus is heard while the note sounds.
    const Stereo noChorus = with({true, 0.9, false, 2.0});
    // Both renders are cut to their first 750 ms. Reverb is alike in the two, so the difference
    // measured is the chorus, and the equal lengths meet the check in distance().
    const Stereo note{{noChorus.left.begin(), noChorus.left.begin() + long(tailFrom)},
                      {noChorus.right.begin(), noChorus.right.begin() + long(tailFrom)}};
    const Stereo todaysNote{{today.left.begin(), today.left.begin() + long(tailFrom)},
                            {today.right.begin(), today.right.begin() + long(tailFrom)}};
    EXPECT_GT(distance(note, todaysNote), 0.05);
}

// The test and the device share one control object, and the change is made through it alone, with
// no command to the device.
TEST_F(SoundSettings, AnEffectChangeWhilePlayingIsHeardAtOnceAndSurvivesASeek) {
    const std::string bytes = song({}, 0, 1);
    auto control = std::make_shared<FluidEffectsControl>();
    auto device = open(bytes, rux::tests::kTestFont, control);
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    // Stops at 600 ms, halfway through the note, so reverb has already built up when it is turned
    // off.
    rux::tests::render(*device, ms(600));
    control->set({false, 0.9, false, 2.0});
    // This render begins at 600 ms of the song, so its offset of 900 ms is the same moment as 1500
    // ms in the two full references.
    const Stereo after = rux::tests::render(*device, ms(1900));
    const Stereo dry = play(bytes, rux::tests::kTestFont, std::make_shared<FluidEffectsControl>(FluidEffects{false, 0.9, false, 2.0}),
                            {}, ms(2500));
    const Stereo wet = play(bytes, rux::tests::kTestFont, nullptr, {}, ms(2500));
    // The tail from 1500 ms, when the wet reverb of the note has faded in the dry render.
    const double heard = rux::tests::rms(after, ms(900)), dryTail = rux::tests::rms(dry, ms(1500)),
                 wetTail = rux::tests::rms(wet, ms(1500));
    // Loose bounds on purpose: the note's first 100 ms were played with reverb, unlike in the dry
    // render, so the two tails need not match exactly.
    EXPECT_LT(heard, 0.5 * wetTail) << "the reverb went off while playing";
    EXPECT_LT(std::abs(heard - dryTail), 0.5 * wetTail);
    // A seek restarts the synthesizer: the effects stay off.
    ASSERT_EQ(rux::tests::send(*device, "seek midifile to 0"), mci::kOk);
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    // From the start again the whole song runs with the effects off, so here the match with the
    // dry render can be close.
    const Stereo again = rux::tests::render(*device, ms(2500));
    EXPECT_LT(distance(again, dry), 0.01);
}

TEST_F(SoundSettings, PolyphonyLimitsTheVoices) {
    // Twelve keys at once on the one-voice-a-note test font.
    TrackBuilder t;
    t.tempo(0, 500000);
    // Only the first key carries a delta, so all twelve, 48 to 59, start together at tick 10.
    for (int k = 0; k < 12; ++k) t.event(k ? 0 : 10, {0x90, std::uint8_t(48 + k), 100});
    // Control 123 releases all the notes at once, at tick 970 or about 1010 ms. The renders stop
    // at 800 ms, while the keys are still held.
    t.event(960, {0xB0, 123, 0}).end(10);
    const std::string bytes = rux::tests::smfFile(0, 480, {t});
    // Twelve voices fit in 256, so that render must equal the unlimited one; with 4, most of the
    // chord is missing and the difference is large.
    const struct {
        int polyphony;
        bool quieter;
    } cases[] = {{256, false}, {4, true}};
    const Stereo all = play(bytes, font("map.sf2"), nullptr, {}, ms(800));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.polyphony);
        // Only the voice limit is changed; the effects keep their defaults, so they cannot account
        // for a difference.
        FluidEffects e;
        e.polyphony = c.polyphony;
        const Stereo heard = play(bytes, font("map.sf2"), std::make_shared<FluidEffectsControl>(e), {}, ms(800));
        if (c.quieter) EXPECT_GT(distance(heard, all), 0.3);
        else EXPECT_LT(distance(heard, all), 1e-6);
    }
}

TEST_F(SoundSettings, AFontChangedMidSongGoesOnFromThePlaceWithTheChasedInstrument) {
    // Program 5 is set once, at the start; notes every 250 ms.
    const std::string bytes = song({program(0, 5)}, 0, 8);
    const struct {
        const char* name;
        bool paused;
    } cases[] = {{"while playing", false}, {"while paused", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = open(bytes, font("map.sf2"));
        ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
        const Stereo first = rux::tests::render(*device, ms(1000));
        ASSERT_LT(distance(Stereo{first.left, first.right},
                           [&] { auto r = open(bytes, font("map.sf2")); rux::tests::send(*r, "play midifile"); return rux::tests::render(*r, ms(1000)); }()),
                  1e-6);
        if (c.paused) ASSERT_EQ(rux::tests::send(*device, "pause midifile"), mci::kOk);
        const std::string before = rux::tests::status(*device, "position");
        ASSERT_TRUE(device->player().replaceSynth(std::make_unique<rux::platform::linux_::FluidSynthSource>(font("other.sf2"), 44100)));
        EXPECT_EQ(rux::tests::status(*device, "position"), before) << "the same place";
        EXPECT_EQ(rux::tests::status(*device, "mode"), c.paused ? "paused" : "playing");
        if (c.paused) ASSERT_EQ(rux::tests::send(*device, "resume midifile"), mci::kOk);
        const Stereo rest = rux::tests::render(*device, ms(1000));
        // The other font from the same place after a seek: program 5 chased, its tone 7.
        auto ref = open(bytes, font("other.sf2"));
        ASSERT_EQ(rux::tests::send(*ref, "seek midifile to " + before), mci::kOk);
        ASSERT_EQ(rux::tests::send(*ref, "play midifile"), mci::kOk);
        const Stereo reference = rux::tests::render(*ref, ms(1000));
        EXPECT_LT(distance(rest, reference), 0.02) << "program 5 of the new font, from " << before << " ms";
        // Not program 0 of the new font: that is what a lost program would play.
        auto plain = open(song({}, 0, 8), font("other.sf2"));
        ASSERT_EQ(rux::tests::send(*plain, "seek midifile to " + before), mci::kOk);
        ASSERT_EQ(rux::tests::send(*plain, "play midifile"), mci::kOk);
        EXPECT_GT(distance(rest, rux::tests::render(*plain, ms(1000))), 0.5);
    }
}

// A chord sounding when another font or module is taken in sounds on,
// struck again at its velocity: by the level of what follows the change
// against the same song played through from the start with the new sound.
TEST_F(SoundSettings, NotesSoundingAtAFontOrModuleChangeSoundOnAfterIt) {
    enum class Change { Font, Module };
    enum class Chord { Held, Pedalled, LetGo };
    const struct {
        const char* name;
        Change change;
        Chord chord;
        double below, above;  // the level after the change against the reference's
    } cases[] = {
        {"a font change, the chord held", Change::Font, Chord::Held, 1.1, 0.9},
        {"a font change, the chord let go under the pedal", Change::Font, Chord::Pedalled, 1.1, 0.9},
        {"a font change, the chord let go before it", Change::Font, Chord::LetGo, 0.05, -1},
        {"a module change, the chord held", Change::Module, Chord::Held, 1.1, 0.9},
        {"a module change, the chord let go under the pedal", Change::Module, Chord::Pedalled, 1.1, 0.9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One tick a millisecond. Program 5, then a chord at 100 ms of three
        // velocities, to 3000 ms (held), or let go at 500 ms under a pedal
        // held to 3000 ms, or let go at 500 ms; the change comes at 1000 ms.
        TrackBuilder t;
        t.tempo(0, 480000).event(0, {0xC0, 5});
        if (c.chord == Chord::Pedalled) t.event(50, {0xB0, 64, 127});
        t.event(c.chord == Chord::Pedalled ? 50 : 100, {0x90, 60, 100}).event(0, {0x90, 64, 70}).event(0, {0x90, 67, 40});
        const std::uint32_t off = c.chord == Chord::Held ? 2900 : 400;
        t.event(off, {0x80, 60, 0}).event(0, {0x80, 64, 0}).event(0, {0x80, 67, 0});
        if (c.chord == Chord::Pedalled) t.event(2500, {0xB0, 64, 0});
        t.end(500);
        const std::string bytes = rux::tests::smfFile(0, 480, {t});
        // The new sound: the other font, or GM rules on the same font.
        const std::string after = c.change == Change::Font ? font("other.sf2") : font("map.sf2");
        const ModuleStart module = c.change == Change::Font ? ModuleStart{} : ModuleStart{ModuleStart::Kind::Gm};
        auto device = open(bytes, font("map.sf2"));
        ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
        rux::tests::render(*device, ms(1000));
        ASSERT_EQ(rux::tests::status(*device, "position"), "1000");
        if (c.change == Change::Font)
            ASSERT_TRUE(device->player().replaceSynth(std::make_unique<rux::platform::linux_::FluidSynthSource>(after, 44100)));
        else
            device->player().setModuleStart(module);
        const Stereo rest = rux::tests::render(*device, ms(1000));
        // The whole song with the new sound; the chord as it sounds there
        // from 1050 to 2000 ms (let go: from 150 to 450 ms, before it was).
        auto ref = open(bytes, after, nullptr, module);
        ASSERT_EQ(rux::tests::send(*ref, "play midifile"), mci::kOk);
        const Stereo whole = rux::tests::render(*ref, ms(2000));
        const bool letGo = c.chord == Chord::LetGo;
        const double reference = rux::tests::rms(whole, ms(letGo ? 150 : 1050), ms(letGo ? 450 : 2000));
        ASSERT_GT(reference, 0.01) << "the chord sounds in the reference";
        const double level = rux::tests::rms(rest, ms(50), ms(1000)) / reference;
        EXPECT_LT(level, c.below);
        EXPECT_GT(level, c.above);
    }
}

TEST_F(SoundSettings, AFontThatFailsToLoadKeepsTheOneThatPlays) {
    std::ofstream(dir / "broken.sf2", std::ios::binary) << "RIFF\x04\0\0\0sfbk";
    const std::string bytes = song({program(0, 5)}, 0, 8);
    for (const std::string bad : {font("broken.sf2"), font("missing.sf2")}) {
        SCOPED_TRACE(bad);
        auto device = open(bytes, font("map.sf2"));
        ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
        rux::tests::render(*device, ms(500));
        auto source = std::make_unique<rux::platform::linux_::FluidSynthSource>(bad, 44100);
        EXPECT_FALSE(device->player().replaceSynth(std::move(source)));
        EXPECT_EQ(rux::tests::status(*device, "mode"), "playing");
        const Stereo rest = rux::tests::render(*device, ms(500));
        auto ref = open(bytes, font("map.sf2"));
        ASSERT_EQ(rux::tests::send(*ref, "play midifile"), mci::kOk);
        const Stereo whole = rux::tests::render(*ref, ms(1000));
        EXPECT_LT(distance(rest, Stereo{{whole.left.begin() + long(ms(500)), whole.left.end()},
                                        {whole.right.begin() + long(ms(500)), whole.right.end()}}),
                  1e-6)
            << "the old font plays on, untouched";
    }
}

// The program's sound service on a device: which fonts it takes, why it
// refuses the others, and that a taken one is what plays next.
// What the sound dialog asks of a font: its banks read from the file alone.
TEST_F(SoundSettings, TheSoundServiceTellsTheFontsThatHoldGsMaps) {
    std::ofstream(dir / "text.sf2") << "not a sound font";
    auto effects = std::make_shared<FluidEffectsControl>();
    auto device = open(song({program(0, 0)}, 0), font("map.sf2"), effects);
    rux::platform::linux_::LinuxSound sound(*device, effects);
    EXPECT_EQ(rux::platform::linux_::soundFontBanks(font("msb.sf2")), (std::vector<int>{0, 1, 3, 128}));
    const struct {
        const char* name;
        bool maps;
    } cases[] = {{"map.sf2", true}, {"msb.sf2", false}, {"other.sf2", false}, {"text.sf2", false}, {"missing.sf2", false}};
    for (const auto& c : cases) EXPECT_EQ(sound.hasGsMaps(font(c.name)), c.maps) << c.name;
    EXPECT_FALSE(sound.hasGsMaps(dir.string())) << "a folder";
}

// The program's sound service on a device: which fonts it takes, why it
// refuses the others, and that a taken one is what plays next.
TEST_F(SoundSettings, TheSoundServiceTakesSoundFontsAndSaysWhyItRefusesOthers) {
    std::ofstream(dir / "text.sf2") << "not a sound font";
    // The length of 16 is given because a plain literal would end at its first zero byte. The file
    // has a sound font's RIFF header and nothing usable after it, which sets it apart from the
    // text file: LoadFailed instead of NotSoundFont.
    std::ofstream(dir / "cut.sf2", std::ios::binary) << std::string("RIFF\x04\0\0\0sfbkLIST", 16);
    const std::string bytes = song({program(0, 5)}, 0, 8);
    // A folder counts as missing, like a path that is not there. In each refused case the font
    // that was playing must still be the one heard.
    const struct {
        const char* name;
        std::string font;
        FontFailure failure;
        const char* heardFont;  // what plays afterwards
    } cases[] = {
        {"a missing file", font("missing.sf2"), FontFailure::Missing, "map.sf2"},
        {"a folder", dir.string(), FontFailure::Missing, "map.sf2"},
        {"a text file", font("text.sf2"), FontFailure::NotSoundFont, "map.sf2"},
        {"a sound font cut short", font("cut.sf2"), FontFailure::LoadFailed, "map.sf2"},
        {"a sound font", font("other.sf2"), FontFailure::None, "other.sf2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One control is shared by the device and the sound service, so what the service sets
        // reaches the synthesizer.
        auto effects = std::make_shared<FluidEffectsControl>();
        auto device = open(bytes, font("map.sf2"), effects);
        rux::platform::linux_::LinuxSound sound(*device, effects);
        ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
        rux::tests::render(*device, ms(500));
        std::promise<FontFailure> result;
        // The answer comes through a callback, on whichever thread it runs. It must be called
        // exactly once: without it get() would wait for ever, and a second set_value would throw.
        sound.loadSoundFont(c.font, [&](FontFailure f, const std::string&) { result.set_value(f); });
        EXPECT_EQ(result.get_future().get(), c.failure);
        // Nothing is rendered while the font loads, so the place stays at the 500 ms reached
        // before.
        EXPECT_EQ(rux::tests::status(*device, "position"), "500");
        const Stereo rest = rux::tests::render(*device, ms(500));
        Stereo reference;
        auto ref = open(bytes, font(c.heardFont));
        // The two outcomes need different references, as a new font starts on a fresh synthesizer
        // while the old one still has its notes ringing.
        if (c.failure == FontFailure::None) {
            // A new font starts as after a seek to the place.
            ASSERT_EQ(rux::tests::send(*ref, "seek midifile to 500"), mci::kOk);
            ASSERT_EQ(rux::tests::send(*ref, "play midifile"), mci::kOk);
            reference = rux::tests::render(*ref, ms(500));
        } else {
            // The old one plays on as if nothing had been asked.
            ASSERT_EQ(rux::tests::send(*ref, "play midifile"), mci::kOk);
            const Stereo whole = rux::tests::render(*ref, ms(1000));
            reference = {{whole.left.begin() + long(ms(500)), whole.left.end()},
                         {whole.right.begin() + long(ms(500)), whole.right.end()}};
        }
        EXPECT_LT(distance(rest, reference), 0.02) << c.heardFont << " plays";
    }
    // Options reach the effects and the module.
    auto effects = std::make_shared<FluidEffectsControl>();
    // Bank MSB 127 on channel 0 is melodic by default, so drums can be heard here only if the
    // module option reaches the device.
    auto device = open(song({cc(0, 0, 127), program(0, 0)}, 0, 4), font("map.sf2"), effects);
    rux::platform::linux_::LinuxSound sound(*device, effects);
    rux::platform::SoundOptions options;
    options.reverb = false;
    options.polyphony = 64;
    options.module = rux::platform::SoundOptions::Module::Xg;
    sound.apply(options);
    // Only the reverb switch and the voice limit differ from the defaults; the levels 0.9 and 2.0
    // and the chorus must come through unchanged.
    EXPECT_EQ(effects->get(), (FluidEffects{false, 0.9, true, 2.0, 64}));
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    // The reference plays the kit directly on channel 9, with the same four notes at the same
    // times.
    auto drums = open(song({}, 9, 4), font("map.sf2"), nullptr, {ModuleStart::Kind::Gm});
    ASSERT_EQ(rux::tests::send(*drums, "play midifile"), mci::kOk);
    EXPECT_LT(distance(rux::tests::render(*device, ms(1500)), rux::tests::render(*drums, ms(1500))), 0.02)
        << "XG rules: bank MSB 127 is drums";
}


// ---------------------------------------------------------------------------
// Each module mode as Sound.ini names it, given through the sound service
// as the program gives it: the file's text in, the tone heard out, against
// the tone's program played alone under GM rules.
TEST_F(SoundSettings, EachModuleOfTheFileThroughTheSoundServicePlaysAsItsRulesSay) {
    const struct {
        const char* ini;
        std::vector<Bytes> messages;
        int heard;
    } cases[] = {
        {"module=auto\n", {cc(0, 0, 127), program(0, 0)}, kCapital},  // MSB 127 without a reset stays melodic
        {"module=auto\n", {cc(0, 0, 8), program(0, 0)}, kVariation},
        {"module=auto\ngs_map=sc55\n", {program(0, 0)}, kSc55},
        {"module=gm\n", {cc(0, 0, 8), program(0, 0)}, kCapital},      // bank selects ignored
        {"module=gm\ngs_map=sc55\n", {cc(0, 32, 1), program(0, 0)}, kCapital},
        {"module=gs\ngs_map=sc55\n", {program(0, 0)}, kSc55},
        {"module=gs\ngs_map=sc88pro\n", {program(0, 0)}, kSc88Pro},
        {"module=gs\ngs_map=sc88\n", {program(0, 0)}, kCapital},      // a map the font lacks
        {"module=gs\ngs_map=sc55\n", {cc(0, 0, 127), program(0, 0)}, kCapital},  // GS: MSB 127 is no drum part
        {"module=gs\ngs_map=sc88pro\n", {cc(0, 32, 1), program(0, 0)}, kSc55},  // bank LSB 1 inside the chosen map
        {"module=xg\n", {cc(0, 0, 127), program(0, 0)}, kKit},        // XG: MSB 127 is a drum part
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("Sound.ini: ") + c.ini);
        auto effects = std::make_shared<FluidEffectsControl>();
        auto device = open(song(c.messages, 0), font("map.sf2"), effects);
        rux::platform::linux_::LinuxSound sound(*device, effects);
        sound.apply(static_cast<rux::platform::SoundOptions>(rux::app::parseSoundSettings(c.ini)));
        ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
        const Stereo heard = rux::tests::render(*device, ms(1500));
        EXPECT_LT(distance(heard, tone(c.heard)), 0.02) << "tone " << c.heard;
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// A font change as the sound dialog makes one, through the sound service,
// and the loop settings across it: the system's own font chosen again after
// another, the loop mode the new font's synthesizer takes over, and a fade
// changed alone while playing.

// The path an empty font name stands for, the first of the two that exists
// (on a machine without FluidR3 the link leads to TimGM6mb).
std::string systemFont() {
    return fs::exists("/usr/share/sounds/sf2/default-GM.sf2") ? "/usr/share/sounds/sf2/default-GM.sf2"
                                                              : "/usr/share/sounds/sf2/TimGM6mb.sf2";
}

FontFailure load(rux::platform::linux_::LinuxSound& sound, const std::string& font) {
    std::promise<FontFailure> result;
    sound.loadSoundFont(font, [&](FontFailure f, const std::string&) { result.set_value(f); });
    return result.get_future().get();
}

TEST_F(SoundSettings, TheSystemsFontChosenAgainAfterAnotherIsHeardAgain) {
    const std::string bytes = song({program(0, 0)}, 0, 6);
    auto effects = std::make_shared<FluidEffectsControl>();
    auto device = open(bytes, font("map.sf2"), effects);
    rux::platform::linux_::LinuxSound sound(*device, effects);
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    rux::tests::render(*device, ms(500));
    ASSERT_EQ(load(sound, font("other.sf2")), FontFailure::None);
    ASSERT_EQ(load(sound, ""), FontFailure::None) << "the system's font";
    EXPECT_EQ(rux::tests::status(*device, "position"), "500");
    const Stereo heard = rux::tests::render(*device, ms(1000));
    const auto from500 = [&](const std::string& f) {
        auto ref = open(bytes, f);
        EXPECT_EQ(rux::tests::send(*ref, "seek midifile to 500"), mci::kOk);
        EXPECT_EQ(rux::tests::send(*ref, "play midifile"), mci::kOk);
        return rux::tests::render(*ref, ms(1000));
    };
    const double fromSystem = distance(heard, from500(systemFont())), fromOther = distance(heard, from500(font("other.sf2")));
    std::printf("after the system's font chosen again: %.4f from its render, %.4f from the other font's\n", fromSystem,
                fromOther);
    EXPECT_LT(fromSystem, 0.02) << systemFont() << " plays";
    EXPECT_GT(fromOther, 0.5) << "the other font went";
}

// A song whose loop runs from 1 s to its end at 4 s, played with the loop
// mode of `ini`; a font chosen 1.5 s in. The number of times the position
// goes back in the next 20 s of sound, and whether the song still plays then.
TEST_F(SoundSettings, TheLoopModeStaysAcrossAFontChange) {
    TrackBuilder t;
    t.tempo(0, 500000).event(960, {0xB0, 111, 0});
    for (int i = 0; i < 6; ++i) t.event(i ? 80 : 0, {0x90, 60, 100}).event(400, {0x80, 60, 0});
    t.end(80);
    const std::string bytes = rux::tests::smfFile(0, 480, {t});
    const struct {
        const char* ini;
        int backs;
        const char* mode;
    } cases[] = {
        {"loop=forever\n", 6, "playing"},  // 20 s of a 3 s loop after 1 s: 6 jumps
        {"loop=twice\nloop_fade=1\n", 2, "stopped"},
        {"loop=off\n", 0, "stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        auto effects = std::make_shared<FluidEffectsControl>();
        auto device = open(bytes, font("map.sf2"), effects);
        rux::platform::linux_::LinuxSound sound(*device, effects);
        sound.apply(static_cast<rux::platform::SoundOptions>(rux::app::parseSoundSettings(c.ini)));
        ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
        rux::tests::render(*device, ms(1500));
        ASSERT_EQ(load(sound, font("other.sf2")), FontFailure::None);
        int backs = 0;
        long last = std::stol(rux::tests::status(*device, "position"));
        EXPECT_EQ(last, 1500);
        for (int block = 0; block < 2000; ++block) {  // 20 s in steps of 10 ms
            rux::tests::render(*device, 441);
            const long position = std::stol(rux::tests::status(*device, "position"));
            if (position < last) ++backs;
            last = position;
        }
        EXPECT_EQ(backs, c.backs);
        EXPECT_EQ(rux::tests::status(*device, "mode"), c.mode);
    }
}

// The fade alone changed in Sound.ini while a looping song plays: the loop
// mode is the same, so nothing sounding changes, and the new fade is the
// one of the end; sample for sample the song played with the new fade from
// its start.
TEST_F(SoundSettings, AFadeChangedAloneWhilePlayingActsAtTheEndAndTouchesNothingSounding) {
    TrackBuilder t;
    t.tempo(0, 500000).event(0, {0xC0, 0}).event(960, {0xB0, 111, 0});
    for (int i = 0; i < 6; ++i) t.event(i ? 80 : 0, {0x90, 60, 100}).event(400, {0x80, 60, 0});
    t.end(80);
    const std::string bytes = rux::tests::smfFile(0, 480, {t});
    constexpr std::size_t kChange = ms(1500), kLength = ms(12000);  // jumps at 4 s and 7 s, then the fade
    const auto run = [&](const char* ini, const char* later) {
        auto effects = std::make_shared<FluidEffectsControl>();
        auto device = open(bytes, font("map.sf2"), effects);
        rux::platform::linux_::LinuxSound sound(*device, effects);
        sound.apply(static_cast<rux::platform::SoundOptions>(rux::app::parseSoundSettings(ini)));
        EXPECT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
        Stereo out = rux::tests::render(*device, kChange);
        if (later) sound.apply(static_cast<rux::platform::SoundOptions>(rux::app::parseSoundSettings(later)));
        const Stereo rest = rux::tests::render(*device, kLength - kChange);
        out.left.insert(out.left.end(), rest.left.begin(), rest.left.end());
        out.right.insert(out.right.end(), rest.right.begin(), rest.right.end());
        return out;
    };
    const Stereo expected = run("loop=twice\nloop_fade=3\n", nullptr);
    const Stereo oldFade = run("loop=twice\nloop_fade=1\n", nullptr);
    const Stereo got = run("loop=twice\nloop_fade=1\n", "loop=twice\nloop_fade=3\n");
    ASSERT_EQ(got.size(), expected.size());
    // The fade of 3 s starts at 7 s: from 8 s on a fade of 1 s is silence.
    ASSERT_GT(rux::tests::rms(expected, ms(8000), ms(9000)), 10 * rux::tests::rms(oldFade, ms(8000), ms(9000)));
    float worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        worst = std::max({worst, std::fabs(got.left[i] - expected.left[i]), std::fabs(got.right[i] - expected.right[i])});
    std::printf("fade changed alone while playing: largest difference %.3g from the new fade's render\n", double(worst));
    EXPECT_LT(worst, 1e-6f);
}

}  // namespace
