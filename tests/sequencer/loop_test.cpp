// A marked loop played by the scheduler: sample for sample what the notes
// written out again would sound, the fade of the last pass, the notes held
// across the loop's end, the state set again at its start, and the position.
#include "sequencer/scheduler.h"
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
#include <filesystem>
#include <string>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace {

namespace smf = rux::sequencer::smf;
using rux::sequencer::LoopMode;
using rux::sequencer::Scheduler;
using rux::tests::TrackBuilder;

constexpr int kRate = 44100;
constexpr int kDivision = 480;  // 120 beats a minute: 500/480 ms a tick

// One tick is 45.9375 samples here, so ticks 480, 1440 and 1920 land on the whole samples 22050,
// 66150 and 88200. The exact positions the tests compare at these ticks owe nothing to rounding.
std::int64_t sampleOf(std::uint32_t tick) { return std::llround(tick * 500.0 / kDivision * kRate / 1000.0); }

using Item = rux::tests::TickEvent;

TrackBuilder trackOf(std::vector<Item> items, std::uint32_t endTick) { return rux::tests::trackAt(std::move(items), endTick); }

// An intro up to tick 480, then a loop body of 1440 ticks that changes the
// program, the pan, the volume, the expression and the bend and plays three
// notes; `passes` bodies in a row, each starting with controller `marker`
// (111 or 110 marks the loop, 112 nothing), and controller `end` at the end
// of the last one (none when -1).
constexpr std::uint32_t kLoopStart = 480, kLoopLength = 1440;
std::shared_ptr<const smf::Song> tune(int passes, int marker = 111, int end = -1) {
    std::vector<Item> items = {
        {0, {0xB0, 7, 90}}, {0, {0xC0, 0}}, {0, {0x90, 60, 100}}, {400, {0x80, 60, 0}},
    };
    for (int p = 0; p < passes; ++p) {
        const std::uint32_t at = kLoopStart + std::uint32_t(p) * kLoopLength;
        // What a jump sets again: the volume as the intro left it, and the
        // expression that only the loop sets at its power-on value.
        if (p > 0) items.insert(items.end(), {{at, {0xB0, 11, 127}}, {at, {0xB0, 7, 90}}});
        for (const Item& body : std::vector<Item>{
                 {0, {0xB0, std::uint8_t(marker), 0}}, {0, {0xC0, 48}}, {0, {0xB0, 10, 30}},
                 {0, {0x90, 64, 100}}, {420, {0x80, 64, 0}}, {480, {0x90, 67, 90}}, {900, {0x80, 67, 0}},
                 {700, {0xB0, 7, 60}}, {800, {0xB0, 11, 80}},
                 {960, {0xE0, 0, 80}}, {1020, {0x90, 72, 110}}, {1400, {0x80, 72, 0}}, {1430, {0xE0, 0, 64}}})
            items.push_back({at + body.tick, body.bytes});
    }
    if (end >= 0) items.push_back({kLoopStart + passes * kLoopLength, {0xB0, std::uint8_t(end), 0}});
    const auto song = smf::read(rux::tests::smfFile(0, kDivision, {trackOf(items, kLoopStart + passes * kLoopLength)}));
    return song ? std::make_shared<const smf::Song>(*song) : nullptr;
}

struct Render {
    rux::tests::Stereo audio;
    std::vector<std::int64_t> timeline, position;  // after each block
    bool ended = false;
};

// Blocks are rendered whole, so the audio can run past `frames`: 319725 frames in blocks of 777
// become 412 blocks, or 320124 frames. A song that drains first gives fewer frames than asked for.
Render play(Scheduler& scheduler, std::size_t frames, int block = 1000) {
    Render out;
    std::vector<float> l(block), r(block);
    scheduler.start(0);
    while (out.audio.size() < frames && !scheduler.drained()) {
        scheduler.render(l.data(), r.data(), block);
        out.audio.left.insert(out.audio.left.end(), l.begin(), l.end());
        out.audio.right.insert(out.audio.right.end(), r.begin(), r.end());
        out.timeline.push_back(scheduler.timeline());
        out.position.push_back(scheduler.position());
    }
    out.ended = scheduler.ended();
    return out;
}

// A synthesizer of its own for each render: one that has played before
// carries state (the chorus's phase) that a reset leaves.
struct Player {
    rux::platform::linux_::FluidSynthSource source;
    Scheduler scheduler{*source.wait(), kRate};
    Player(LoopMode mode, std::shared_ptr<const smf::Song> song, double fade = 1.0, std::string font = rux::tests::kTestFont)
        : source(std::move(font), kRate) {
        scheduler.setLoop(mode, fade);
        scheduler.load(std::move(song));
    }
};

TEST(SchedulerLoop, TwicePlaysTheLoopAsTheNotesWrittenOutThenFadesTheThirdPass) {
    constexpr double kFade = 1.0;
    const std::int64_t secondEnd = sampleOf(kLoopStart + 2 * kLoopLength);
    const std::int64_t fadeFrames = std::int64_t(kFade * kRate);

    Player written(LoopMode::Off, tune(3, 112));
    const Render expected = play(written.scheduler, std::size_t(secondEnd + fadeFrames + kRate));

    // Controller 111 at the start; 110 at the start and 111 at the end.
    for (const auto& song : {tune(1), tune(1, 110, 111)}) {
        ASSERT_TRUE(song && song->loop);
        SCOPED_TRACE(song->loop->endTick);
        Player player(LoopMode::Twice, song, kFade);
        Scheduler& looped = player.scheduler;
        const Render got = play(looped, std::size_t(secondEnd + fadeFrames + 10 * kRate));

        ASSERT_GE(got.audio.size(), std::size_t(secondEnd + fadeFrames));
        float worst = 0;
        for (std::int64_t i = 0; i < secondEnd; ++i) {
            worst = std::max({worst, std::fabs(got.audio.left[i] - expected.audio.left[i]),
                              std::fabs(got.audio.right[i] - expected.audio.right[i])});
        }
        EXPECT_LT(worst, 1e-6f) << "two passes differ from the notes written out twice";
        ASSERT_GT(rux::tests::peak(expected.audio, secondEnd, secondEnd + fadeFrames / 2), 0.01f);
        // The third pass is the written one under the square of the time left.
        float fadeError = 0;
        for (std::int64_t k = 0; k < fadeFrames; ++k) {
            const float x = float(fadeFrames - k) / float(fadeFrames);
            const std::size_t i = std::size_t(secondEnd + k);
            fadeError = std::max(fadeError, std::fabs(got.audio.left[i] - expected.audio.left[i] * x * x));
        }
        EXPECT_LT(fadeError, 1e-6f);
        EXPECT_TRUE(got.ended);
        EXPECT_EQ(looped.endTimeline(), secondEnd + fadeFrames);
        EXPECT_EQ(rux::tests::peak(got.audio, std::size_t(secondEnd + fadeFrames)), 0.0f) << "sound after the fade";
    }
}

// What the loop does to the channels that the synthesizer itself undoes or
// keeps (a reset of all controllers, a meta event) is followed across the
// jump: every pass starts from the loop start's state, as the notes written
// out again would, and the jump sends only what differs from it.
TEST(SchedulerLoop, EachPassStartsFromTheLoopStartsStateWhateverTheLoopSent) {
    const struct {
        const char* name;
        std::vector<Item> before, body;  // before: at tick 0; body: ticks into the loop
        std::vector<std::vector<std::uint8_t>> restated;  // what the written-out song sets again at each pass
        int jumpSends;  // events other than notes sent at the two jumps
        bool banks = false;  // played with a font whose bank 8 sounds other than bank 0
    } cases[] = {
        {"a reset of all controllers",
         {{0, {0xB0, 11, 40}}, {0, {0xB0, 1, 100}}, {0, {0xE0, 0, 80}}},
         {{600, {0xB0, 121, 0}}},
         {{0xB0, 11, 40}, {0xB0, 1, 100}, {0xE0, 0, 80}},
         6},
        {"a marker text", {{0, {0xB0, 11, 40}}}, {{600, {0xFF, 0x06, 0x01, 'x'}}}, {}, 0},
        // Bank 8 selected again at the end, with no program after it: the
        // synthesizer still plays bank 0's, so the program is chosen again.
        {"a bank selected after the program",
         {{0, {0xB0, 0, 8}}, {0, {0xC0, 0}}},
         {{100, {0xB0, 0, 0}}, {100, {0xC0, 0}}, {1350, {0xB0, 0, 8}}},
         {{0xB0, 0, 8}, {0xC0, 0}},
         2,
         true},
        // Sent again: the bend range at its power-on value, then no parameter chosen.
        {"a bend range only the loop sets",
         {},
         {{600, {0xB0, 101, 0}}, {600, {0xB0, 100, 0}}, {600, {0xB0, 6, 12}}, {700, {0xE0, 0, 100}}, {1300, {0xE0, 0, 64}}},
         {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 38, 0}, {0xB0, 6, 2}, {0xB0, 101, 127}, {0xB0, 100, 127}},
         12},
        // The master volume of the start is set again (no event), and the
        // program, since the message leaves what the channels hold unknown.
        {"a master volume the loop sets",
         {},
         {{600, {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x20, 0x1C, 0xF7}}},
         {{0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x7F, 0x3D, 0xF7}},
         2},
        // Channel 1 turned into a drum part plays its melody again.
        {"a drum part the loop sets",
         {},
         {{600, {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x15, 0x01, 0x19, 0xF7}}, {700, {0x90, 38, 100}}, {800, {0x80, 38, 0}}},
         {{0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x15, 0x00, 0x1A, 0xF7}},
         2},
    };
    constexpr std::uint32_t kStart = 480, kLength = 1440;
    const auto build = [&](const auto& c, int passes, bool marked) {
        std::vector<Item> items = {{0, {0xC0, 0}}, {0, {0x90, 60, 100}}, {400, {0x80, 60, 0}}};
        items.insert(items.end(), c.before.begin(), c.before.end());
        for (int p = 0; p < passes; ++p) {
            const std::uint32_t at = kStart + std::uint32_t(p) * kLength;
            if (marked) items.push_back({at, {0xB0, 111, 0}});
            if (p > 0)
                for (const auto& bytes : c.restated) items.push_back({at, bytes});
            std::vector<Item> body = {{0, {0x90, 64, 100}}, {420, {0x80, 64, 0}}, {480, {0x90, 67, 90}},
                                      {1300, {0x80, 67, 0}}};
            body.insert(body.end(), c.body.begin(), c.body.end());
            for (const Item& b : body) items.push_back({at + b.tick, b.bytes});
        }
        const auto song = smf::read(rux::tests::smfFile(0, kDivision, {trackOf(items, kStart + passes * kLength)}));
        return song ? std::make_shared<const smf::Song>(*song) : nullptr;
    };
    const std::int64_t loopEnd = sampleOf(kStart + kLength), secondEnd = sampleOf(kStart + 2 * kLength);
    const rux::tests::TempFolder folder{"rux-loop-banks"};
    const std::string banks = (folder / "banks.sf2").string();
    rux::tests::writeSf2(banks, {{0, 0, 0}, {8, 0, 3}, {128, 0, 6}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string font = c.banks ? banks : rux::tests::kTestFont;
        Player written(LoopMode::Off, build(c, 3, false), 1.0, font);
        const Render expected = play(written.scheduler, std::size_t(secondEnd + kRate));
        const auto looping = build(c, 1, true);
        ASSERT_TRUE(looping && looping->loop);
        Player player(LoopMode::Twice, looping, 1.0, font);
        std::vector<std::pair<std::int64_t, smf::Event>> sent;
        player.scheduler.observer = [&](std::int64_t at, const smf::Event& e) { sent.emplace_back(at, e); };
        const Render got = play(player.scheduler, std::size_t(secondEnd + kRate));
        ASSERT_GE(got.audio.size(), std::size_t(secondEnd));
        float worst = 0;
        for (std::int64_t i = 0; i < secondEnd; ++i)
            worst = std::max({worst, std::fabs(got.audio.left[i] - expected.audio.left[i]),
                              std::fabs(got.audio.right[i] - expected.audio.right[i])});
        const auto db = [](double level) { return 20 * std::log10(std::max(level, 1e-9)); };
        EXPECT_LT(worst, 1e-6f) << "pass 2 at " << db(rux::tests::rms(got.audio, loopEnd, loopEnd + kRate / 2))
                                << " dBFS, written out " << db(rux::tests::rms(expected.audio, loopEnd, loopEnd + kRate / 2));
        int atJump = 0;
        for (const auto& [at, e] : sent)
            if (at == loopEnd && (e.status & 0xE0) != 0x80) ++atJump;
        EXPECT_EQ(atJump, c.jumpSends);
    }
}

TEST(SchedulerLoop, OffAndASongWithoutMarkersPlayAsWritten) {
    Player plain(LoopMode::Off, tune(1, 112));
    const Render expected = play(plain.scheduler, 20 * kRate);
    for (const LoopMode mode : {LoopMode::Off, LoopMode::Twice, LoopMode::Forever}) {
        for (const int marker : {111, 112}) {
            if (mode != LoopMode::Off && marker == 111) continue;
            SCOPED_TRACE(int(mode) * 1000 + marker);
            Player player(mode, tune(1, marker));
            Scheduler& scheduler = player.scheduler;
            const Render got = play(scheduler, 20 * kRate);
            ASSERT_EQ(got.audio.size(), expected.audio.size());
            EXPECT_EQ(got.audio.left, expected.audio.left);
            EXPECT_EQ(got.audio.right, expected.audio.right);
            EXPECT_TRUE(got.ended);
            EXPECT_EQ(scheduler.endTimeline(), scheduler.lengthSamples());
        }
    }
}

// Markers a beat apart with a tempo of 50 microseconds between them make a
// loop of a twentieth of a millisecond: no loop, the song plays as written
// and ends, even with the loop played forever.
TEST(SchedulerLoop, MarkersTooCloseInTimeMakeNoLoop) {
    const std::vector<Item> items = {
        {0, {0x90, 60, 100}},   {400, {0x80, 60, 0}},   {960, {0xFF, 0x51, 0x03, 0x00, 0x00, 0x32}},
        {960, {0xB0, 116, 0}},  {960, {0x90, 64, 100}}, {1440, {0xB0, 117, 0}}, {1440, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}},
        {1440, {0x80, 64, 0}},  {1440, {0x90, 67, 100}}, {1900, {0x80, 67, 0}},
    };
    const auto song = smf::read(rux::tests::smfFile(0, kDivision, {trackOf(items, 2400)}));
    ASSERT_TRUE(song);
    const auto shared = std::make_shared<const smf::Song>(*song);
    Player written(LoopMode::Off, shared);
    const Render expected = play(written.scheduler, 5 * kRate);
    ASSERT_TRUE(expected.ended);
    Player forever(LoopMode::Forever, shared);
    const Render got = play(forever.scheduler, 5 * kRate);
    EXPECT_TRUE(got.ended) << "the song looped";
    ASSERT_EQ(got.audio.size(), expected.audio.size());
    EXPECT_EQ(got.audio.left, expected.audio.left);
}

// The jumps are due at samples 88200, 154350, 220500 and 286650. Rendering stops at 320124, ahead
// of a fifth one at 352800.
TEST(SchedulerLoop, ForeverGoesBackAtEachJumpAndTheTimeLineSaysWhere) {
    Player player(LoopMode::Forever, tune(1));
    Scheduler& scheduler = player.scheduler;
    // A block of 777 frames divides none of the four jump positions, so each jump falls inside a
    // block and not on its edge.
    const Render got = play(scheduler, std::size_t(sampleOf(kLoopStart + 4 * kLoopLength + kLoopLength / 2)), 777);
    EXPECT_FALSE(got.ended);
    int jumps = 0;
    for (std::size_t i = 0; i < got.position.size(); ++i) {
        SCOPED_TRACE(i);
        // The time line runs on while the position falls back, so songSampleAt() has to undo the
        // jumps made so far to arrive at the same sample.
        EXPECT_EQ(scheduler.songSampleAt(got.timeline[i]), got.position[i]);
        EXPECT_GE(got.position[i], i ? 0 : 1);
        EXPECT_LE(got.position[i], sampleOf(kLoopStart + kLoopLength));
        // A block is far shorter than the loop, 777 frames against 66150, so a jump shows as a
        // lower position and two cannot hide in one block.
        if (i && got.position[i] < got.position[i - 1]) ++jumps;
        if (i) EXPECT_EQ(got.timeline[i] - got.timeline[i - 1], 777);
    }
    EXPECT_EQ(jumps, 4);
    // Nothing of the loop falls silent at a jump.
    const std::int64_t loopEnd = sampleOf(kLoopStart + kLoopLength), length = loopEnd - sampleOf(kLoopStart);
    // Note 64 starts on the loop's first tick, so the tenth of a second after each jump has to be
    // audible.
    for (int pass = 1; pass <= 4; ++pass)
        EXPECT_GT(rux::tests::peak(got.audio, loopEnd + (pass - 1) * length, loopEnd + (pass - 1) * length + 4410), 0.01f);
}

// Records the notes the scheduler sounds and the resets it makes.
class NoteRecorder final : public rux::sequencer::QuietSynth {
public:
    // This is the clock for the recorded notes. It moves in write() alone, so a note's time is
    // exact only if the scheduler renders up to the event, sends it, and then renders the rest of
    // the block.
    std::int64_t now = 0;  // frames written
    // Pairs of time and key, in the order sent and therefore in rising time, which the walk over
    // both lists in the first test below relies on. Channel and velocity are dropped.
    std::vector<std::pair<std::int64_t, int>> ons, offs;
    int systemResets = 0;
    void noteOn(int, int key, int) override { ons.emplace_back(now, key); }
    void noteOff(int, int key) override { offs.emplace_back(now, key); }
    void systemReset() override { ++systemResets; }
    void write(float* left, float* right, int offset, int frames) override {
        std::fill(left + offset, left + offset + frames, 0.0f);
        std::fill(right + offset, right + offset + frames, 0.0f);
        now += frames;
    }
};

// The loop covers samples 22050 to 88200. The release of note 70 at tick 2100 lies beyond the
// loop's end and is not reached while the song loops, so its release has to come from the jump
// itself.
TEST(SchedulerLoopNotes, ANoteHeldAcrossTheEndIsReleasedAtTheJumpAndOnesAtTheEndBelongAfterIt) {
    // Loop 480..1920; note 70 rings across the end, note 50 starts on it.
    const std::vector<Item> items = {
        {480, {0xB0, 116, 0}}, {480, {0x90, 60, 100}}, {900, {0x80, 60, 0}}, {1800, {0x90, 70, 100}},
        {1920, {0xB0, 117, 0}}, {1920, {0x90, 50, 100}}, {2100, {0x80, 70, 0}}, {2200, {0x80, 50, 0}},
    };
    const auto song = smf::read(rux::tests::smfFile(0, kDivision, {trackOf(items, 2400)}));
    ASSERT_TRUE(song && song->loop);
    NoteRecorder synth;
    Scheduler scheduler(synth, kRate);
    scheduler.setLoop(LoopMode::Forever, 1.0);
    scheduler.load(std::make_shared<const smf::Song>(*song));
    scheduler.start(0);
    std::vector<float> l(512), r(512);
    // The jumps are loopEnd plus 0, 1 and 2 lengths: 88200, 154350 and 220500. Rendering goes at
    // least 100 frames past the third, so its releases are recorded too.
    const std::int64_t loopEnd = sampleOf(1920), length = loopEnd - sampleOf(480);
    while (synth.now < loopEnd + 2 * length + 100) scheduler.render(l.data(), r.data(), 512);

    for (int jump = 0; jump < 3; ++jump) {
        SCOPED_TRACE(jump);
        const std::int64_t at = loopEnd + jump * length;
        EXPECT_NE(std::find(synth.offs.begin(), synth.offs.end(), std::pair<std::int64_t, int>{at, 70}), synth.offs.end())
            << "the held note was not released at the jump";
    }
    for (const auto& [when, key] : synth.ons) EXPECT_NE(key, 50) << "a note of the loop's end sounded at " << when;
    // The count takes in start(0) as well as the jumps.
    EXPECT_EQ(synth.systemResets, 0);
    // Every note sounded is released before it sounds again.
    std::map<int, int> open;
    // The two lists are walked together. Releases at the same frame as a strike are applied first,
    // so a note let go by a jump and struck again on that very sample passes.
    std::size_t off = 0;
    for (const auto& [when, key] : synth.ons) {
        while (off < synth.offs.size() && synth.offs[off].first <= when) open[synth.offs[off++].second] = 0;
        EXPECT_EQ(open[key], 0) << "note " << key << " struck again while held, at " << when;
        open[key] = 1;
    }
}

TEST(SchedulerLoopNotes, OnlyAStateNoMessageBringsBackResetsAtTheJump) {
    const std::vector<std::uint8_t> gsMasterVolume{0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x64, 0x58, 0xF7};
    const std::vector<std::uint8_t> xgReset{0xF0, 0x08, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
    const std::vector<std::uint8_t> noteTuning{0xF0, 0x0B, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x01, 0x3C, 0x3C, 0x00, 0x00, 0xF7};
    const struct {
        const char* name;
        std::vector<Item> inLoop;
        int resets;
    } cases[] = {
        {"controllers, program and bend", {{600, {0xB0, 7, 50}}, {700, {0xC0, 5}}, {800, {0xE0, 0, 90}}}, 0},
        {"a parameter the start has too", {{0, {0xB0, 101, 0}}, {0, {0xB0, 100, 0}}, {0, {0xB0, 6, 2}}, {700, {0xB0, 6, 2}}}, 0},
        {"a parameter the loop sets first", {{700, {0xB0, 101, 0}}, {700, {0xB0, 100, 0}}, {700, {0xB0, 6, 12}}}, 0},
        {"a master volume", {{700, gsMasterVolume}}, 0},
        {"a tuning program the loop chooses", {{700, {0xB0, 101, 0}}, {700, {0xB0, 100, 3}}, {700, {0xB0, 6, 1}}}, 1},
        {"a reset message (the song's own and the jump's)", {{700, xgReset}}, 2},
        {"a message passed on to the synthesizer", {{700, noteTuning}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Item> items = {{480, {0xB0, 111, 0}}, {480, {0x90, 60, 100}}, {900, {0x80, 60, 0}}};
        items.insert(items.end(), c.inLoop.begin(), c.inLoop.end());
        const auto song = smf::read(rux::tests::smfFile(0, kDivision, {trackOf(items, 1920)}));
        ASSERT_TRUE(song && song->loop);
        NoteRecorder synth;
        Scheduler scheduler(synth, kRate);
        scheduler.setLoop(LoopMode::Forever, 1.0);
        scheduler.load(std::make_shared<const smf::Song>(*song));
        scheduler.start(0);
        std::vector<float> l(512), r(512);
        while (synth.now < sampleOf(1920) + 1000) scheduler.render(l.data(), r.data(), 512);
        EXPECT_EQ(synth.systemResets, c.resets);
    }
}

// The loop covers samples 22050 to 66150. One start lies a sample past its end and plays out the
// rest of the file; the other lies a sample before it and jumps after one frame.
TEST(SchedulerLoopNotes, AStartPastTheLoopPlaysOnToTheEndAndOneBeforeItLoops) {
    const std::vector<Item> items = {
        {480, {0xB0, 116, 0}}, {1440, {0xB0, 117, 0}}, {1500, {0x90, 60, 100}}, {2000, {0x80, 60, 0}},
    };
    const auto song = smf::read(rux::tests::smfFile(0, kDivision, {trackOf(items, 2400)}));
    ASSERT_TRUE(song && song->loop);
    for (const auto& [from, loops] : {std::pair{sampleOf(1440) + 1, false}, std::pair{sampleOf(1440) - 1, true}}) {
        SCOPED_TRACE(from);
        NoteRecorder synth;
        Scheduler scheduler(synth, kRate);
        scheduler.setLoop(LoopMode::Forever, 1.0);
        scheduler.load(std::make_shared<const smf::Song>(*song));
        scheduler.start(from);
        std::vector<float> l(512), r(512);
        std::int64_t last = from;
        bool back = false;
        // The 400 blocks are 204800 frames, enough for the 44099 left to the end of the song in
        // one case and for several passes of 44100 in the other, which would not stop by itself.
        for (int i = 0; i < 400 && !scheduler.ended(); ++i) {
            scheduler.render(l.data(), r.data(), 512);
            // `last` begins at the start position, so a jump inside the first block is noticed as
            // well.
            back = back || scheduler.position() < last;
            last = scheduler.position();
            EXPECT_EQ(scheduler.songSampleAt(scheduler.timeline()), scheduler.position());
        }
        EXPECT_EQ(back, loops);
        EXPECT_EQ(scheduler.ended(), !loops);
        // The loop holds no notes, so a recorded one means that playback got past tick 1440.
        EXPECT_EQ(synth.ons.empty(), loops) << "the note after the loop";
    }
}

}  // namespace

namespace {

// The device as the window sees it: the position follows the music back at
// each jump, the length stays the file's, and a song played twice reports
// "playing" until its fade is over, then "stopped" at its length.
TEST(DeviceLoop, PositionGoesBackAndTheEndComesAfterTheFade) {
    namespace fs = std::filesystem;
    namespace mci = rux::platform::mci;
    const rux::tests::TempFolder temp{"rux-loop"};
    const fs::path file = temp / "song.mid";
    std::vector<Item> items = {{0, {0x90, 60, 100}}, {400, {0x80, 60, 0}}, {480, {0xB0, 111, 0}},
                               {480, {0x90, 64, 100}}, {1800, {0x80, 64, 0}}};
    rux::tests::writeFile(file, rux::tests::smfFile(0, kDivision, {trackOf(items, 1920)}));
    const double lengthMs = 1920 * 500.0 / kDivision, loopMs = 1440 * 500.0 / kDivision, fadeMs = 500;
    for (const LoopMode mode : {LoopMode::Twice, LoopMode::Forever}) {
        SCOPED_TRACE(int(mode));
        auto device = rux::platform::linux_::makeOfflineSequencer({.soundFont = rux::tests::kTestFont});
        device->player().setLoop(mode, fadeMs / 1000);
        ASSERT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), mci::kOk);
        ASSERT_EQ(rux::tests::status(*device, "length"), std::to_string(std::int64_t(lengthMs)));
        ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
        int backs = 0;
        long last = 0;
        double playedMs = 0;
        for (int block = 0; block < 2000; ++block) {
            if (rux::tests::render(*device, 441).size() == 0) break;
            playedMs += 10;
            const std::string mode_ = rux::tests::status(*device, "mode");
            const long position = std::stol(rux::tests::status(*device, "position"));
            if (mode_ != "playing") break;
            if (position < last) ++backs;
            last = position;
            EXPECT_LE(position, std::int64_t(lengthMs));
            if (mode == LoopMode::Forever && backs == 5) break;
        }
        if (mode == LoopMode::Twice) {
            EXPECT_EQ(backs, 2);
            EXPECT_EQ(rux::tests::status(*device, "mode"), "stopped");
            EXPECT_EQ(rux::tests::status(*device, "position"), std::to_string(std::int64_t(lengthMs)));
            EXPECT_NEAR(playedMs, lengthMs + loopMs + fadeMs, 20);
        } else {
            EXPECT_EQ(backs, 5);
            EXPECT_EQ(rux::tests::status(*device, "mode"), "playing");
        }
    }
    fs::remove(file);
}

}  // namespace

namespace {

// The sound settings' loop mode reaches the device, and a song that plays
// takes it from where it is: chosen mid-song, the loop repeats from then on.
TEST(DeviceLoop, TheSoundSettingsLoopModeTakesAPlayingSongFromWhereItIs) {
    namespace fs = std::filesystem;
    namespace mci = rux::platform::mci;
    const rux::tests::TempFolder temp{"rux-loop-mid"};
    const fs::path file = temp / "song.mid";
    const std::vector<Item> items = {{480, {0xB0, 111, 0}}, {480, {0x90, 64, 100}}, {1800, {0x80, 64, 0}}};
    rux::tests::writeFile(file, rux::tests::smfFile(0, kDivision, {trackOf(items, 1920)}));
    auto device = rux::platform::linux_::makeOfflineSequencer({.soundFont = rux::tests::kTestFont});
    rux::platform::linux_::LinuxSound sound(*device, nullptr);
    ASSERT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), mci::kOk);
    ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
    rux::tests::render(*device, 44100);  // one second of the song, played as written
    // About 1000 ms, which is inside the loop of 500 to 2000 ms.
    const long before = std::stol(rux::tests::status(*device, "position"));
    rux::platform::SoundOptions options;
    options.loop = rux::platform::SoundOptions::Loop::Forever;
    sound.apply(options);
    EXPECT_EQ(rux::tests::status(*device, "mode"), "playing");
    // Nothing is rendered between the two readings, so a larger difference would mean that
    // applying the options moved or restarted the song.
    EXPECT_NEAR(std::stol(rux::tests::status(*device, "position")), before, 25);
    int backs = 0;
    long last = before;
    // From about 1000 ms the jumps are due after 1000, 2500 and 4000 ms more, so the third comes
    // near block 400.
    for (int block = 0; block < 1000 && backs < 3; ++block) {
        ASSERT_GT(rux::tests::render(*device, 441).size(), 0u);
        const long position = std::stol(rux::tests::status(*device, "position"));
        if (position < last) ++backs;
        last = position;
    }
    EXPECT_EQ(backs, 3);
    EXPECT_EQ(rux::tests::status(*device, "mode"), "playing");
    fs::remove(file);
}

}  // namespace

namespace {

// How far the loop has come is part of where the song is: a pause, a stop
// or a seek inside the loop goes on in the same pass (and fade), so the song
// lasts as long as played straight through, less or more what a seek skips;
// a seek before the loop (the Stop button's seek to 0) starts it afresh.
TEST(DeviceLoop, APauseOrASeekGoesOnInThePassAndTheFadeItWasIn) {
    namespace fs = std::filesystem;
    namespace mci = rux::platform::mci;
    const rux::tests::TempFolder temp{"rux-loop-pause"};
    const fs::path file = temp / "song.mid";
    // A beat a note; the loop runs from 2 s to the end at 6 s; three passes
    // and a fade of 3 s make 13 s.
    std::vector<Item> items = {{1920, {0xB0, 111, 0}}};
    for (std::uint32_t t = 0; t < 5760; t += 480) items.insert(items.end(), {{t, {0x90, 60, 100}}, {t + 400, {0x80, 60, 0}}});
    rux::tests::writeFile(file, rux::tests::smfFile(0, kDivision, {trackOf(items, 5760)}));
    const struct {
        const char* name;
        double at;  // seconds played before the commands
        std::vector<std::string> commands;
        double seconds;  // played in all, to the end of the fade
    } cases[] = {
        {"played through", 0, {}, 13.0},
        {"a pause in pass 2", 8.0, {"pause midifile ", "resume midifile "}, 13.0},
        {"a pause in the fade", 11.0, {"pause midifile ", "resume midifile "}, 13.0},
        {"a stop in pass 2", 8.0, {"stop midifile ", "play midifile"}, 13.0},
        {"a seek in pass 2 a second on", 8.0, {"seek midifile to 5000", "play midifile"}, 12.0},
        {"a seek in the fade", 11.0, {"seek midifile to 4000", "play midifile"}, 13.0},
        {"a seek to the start in pass 2", 8.0, {"seek midifile to 0", "play midifile"}, 21.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = rux::platform::linux_::makeOfflineSequencer({.soundFont = rux::tests::kTestFont});
        device->player().setLoop(LoopMode::Twice, 3.0);
        ASSERT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), mci::kOk);
        ASSERT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
        std::size_t frames = rux::tests::render(*device, std::size_t(c.at * kRate)).size();
        for (const auto& command : c.commands) ASSERT_EQ(rux::tests::send(*device, command), mci::kOk);
        if (!c.commands.empty()) EXPECT_EQ(rux::tests::status(*device, "mode"), "playing");
        // Until the end is heard, in steps of 10 ms.
        for (int block = 0; block < 3000 && rux::tests::status(*device, "mode") == "playing"; ++block)
            frames += rux::tests::render(*device, 441).size();
        EXPECT_NEAR(double(frames) / kRate, c.seconds, 0.02);
        EXPECT_EQ(rux::tests::status(*device, "mode"), "stopped");
        EXPECT_EQ(rux::tests::status(*device, "position"), "6000");
    }
    fs::remove(file);
}

}  // namespace

namespace {

// A loop mode or fade chosen while a marked song plays leaves what sounds
// alone and acts from the next jump back or the end: the render is, sample
// for sample, that of the song played in the new mode from its start.
TEST(DeviceLoop, AModeChosenWhilePlayingActsFromTheNextJumpAndTouchesNothingSounding) {
    namespace fs = std::filesystem;
    namespace mci = rux::platform::mci;
    const rux::tests::TempFolder temp{"rux-loop-mode"};
    const fs::path file = temp / "song.mid";
    // An organ chord held from 0.5 s to the end at 4 s, a note a beat; the loop runs from 1 s.
    std::vector<Item> items = {{0, {0xC0, 19}}, {480, {0x90, 48, 90}}, {480, {0x90, 55, 90}}, {960, {0xB0, 111, 0}},
                               {3830, {0x80, 48, 0}}, {3830, {0x80, 55, 0}}};
    for (std::uint32_t t = 0; t < 3840; t += 480) items.insert(items.end(), {{t, {0x90, 72, 100}}, {t + 300, {0x80, 72, 0}}});
    rux::tests::writeFile(file, rux::tests::smfFile(0, kDivision, {trackOf(items, 3840)}));
    const struct {
        const char* name;
        LoopMode from;
        double fromFade;
        LoopMode to;  // chosen 1.5 s in, as the whole song is played for the reference
        double toFade;
    } cases[] = {
        {"off, then forever", LoopMode::Off, 1, LoopMode::Forever, 1},
        {"forever, then off", LoopMode::Forever, 1, LoopMode::Off, 1},
        {"twice, then another fade", LoopMode::Twice, 1, LoopMode::Twice, 3},
    };
    constexpr std::size_t kChange = kRate * 3 / 2, kLength = 12 * kRate;
    const auto run = [&](LoopMode mode, double fade, const LoopMode* later, double laterFade) {
        auto device = rux::platform::linux_::makeOfflineSequencer({.soundFont = rux::tests::kTestFont});
        device->player().setLoop(mode, fade);
        EXPECT_EQ(rux::tests::send(*device, rux::tests::openCommand(file.string())), mci::kOk);
        EXPECT_EQ(rux::tests::send(*device, "play midifile"), mci::kOk);
        rux::tests::Stereo out = rux::tests::render(*device, kChange);
        if (later) device->player().setLoop(*later, laterFade);
        const rux::tests::Stereo rest = rux::tests::render(*device, kLength - kChange);
        out.left.insert(out.left.end(), rest.left.begin(), rest.left.end());
        out.right.insert(out.right.end(), rest.right.begin(), rest.right.end());
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const rux::tests::Stereo expected = run(c.to, c.toFade, nullptr, 0);
        const rux::tests::Stereo got = run(c.from, c.fromFade, &c.to, c.toFade);
        ASSERT_EQ(got.size(), expected.size());
        float worst = 0, step = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            worst = std::max({worst, std::fabs(got.left[i] - expected.left[i]), std::fabs(got.right[i] - expected.right[i])});
            if (i > kChange - 100 && i < kChange + 100) step = std::max(step, std::fabs(got.left[i] - got.left[i - 1]));
        }
        EXPECT_LT(worst, 1e-6f) << "largest sample step about the change " << step;
    }
    fs::remove(file);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Loop bodies that set what the intro never does, each played twice against
// the same notes written out three times: the jump has to bring back the
// loop start's state (the power-on value where the intro set nothing), let
// go of a pedal held at the loop's end, and find the loop's first events in
// a track of their own.
TEST(SchedulerLoopBodies, EachPlaysTwiceAsTheNotesWrittenOut) {
    const struct {
        const char* name;
        std::vector<Item> body;  // ticks into the loop, on channel 1
        std::vector<std::vector<std::uint8_t>> restated;  // what the written-out song sets again at each pass
        bool ownTrack = false;  // the body in a track of its own, the marker in the first
    } cases[] = {
        // Bank 8 program 48 after the first note: the second pass's first
        // note is bank 0 program 0's again.
        {"bank and program the intro does not set",
         {{0, {0x91, 64, 100}}, {420, {0x81, 64, 0}}, {480, {0xB1, 0, 8}}, {480, {0xC1, 48}}, {480, {0x91, 67, 90}},
          {1300, {0x81, 67, 0}}},
         {{0xB1, 0, 0}, {0xC1, 0}}},
        // The volume the loop turns down is the power-on 100 again.
        {"controller 7 with no value before it",
         {{0, {0x91, 64, 100}}, {420, {0x81, 64, 0}}, {480, {0xB1, 7, 30}}, {480, {0x91, 67, 90}}, {1300, {0x81, 67, 0}}},
         {{0xB1, 7, 100}}},
        // Held over the loop's end: let go at the jump, as a pedal lifted there.
        {"the sustain pedal held at the loop end",
         {{0, {0x91, 64, 100}}, {420, {0x81, 64, 0}}, {480, {0xB1, 64, 127}}, {480, {0x91, 67, 90}}, {600, {0x81, 67, 0}},
          {1000, {0x91, 72, 90}}, {1100, {0x81, 72, 0}}},
         {{0xB1, 64, 0}}},
        // The first track holds the marker, the second the loop's notes.
        {"the loop's first event in another track than the marker",
         {{0, {0xC1, 48}}, {0, {0x91, 64, 100}}, {420, {0x81, 64, 0}}, {480, {0xC1, 0}}, {480, {0x91, 67, 90}},
          {1300, {0x81, 67, 0}}},
         {},
         true},
    };
    constexpr std::uint32_t kStart = 480, kLength = 1440;
    const auto build = [&](const auto& c, int passes, bool marked) {
        std::vector<Item> first = {{0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}}};  // 120 beats a minute
        std::vector<Item> notes = {{0, {0x91, 60, 100}}, {400, {0x81, 60, 0}}};
        for (int p = 0; p < passes; ++p) {
            const std::uint32_t at = kStart + std::uint32_t(p) * kLength;
            if (marked) (c.ownTrack ? first : notes).push_back({at, {0xB0, 111, 0}});
            if (p > 0)
                for (const auto& bytes : c.restated) notes.push_back({at, bytes});
            for (const Item& b : c.body) notes.push_back({at + b.tick, b.bytes});
        }
        const std::uint32_t end = kStart + std::uint32_t(passes) * kLength;
        std::vector<TrackBuilder> tracks;
        if (c.ownTrack) tracks = {trackOf(first, end), trackOf(notes, end)};
        else {
            first.insert(first.end(), notes.begin(), notes.end());
            tracks = {trackOf(first, end)};
        }
        const auto song = smf::read(rux::tests::smfFile(tracks.size() > 1 ? 1 : 0, kDivision, tracks));
        return song ? std::make_shared<const smf::Song>(*song) : nullptr;
    };
    const std::int64_t loopEnd = sampleOf(kStart + kLength), secondEnd = sampleOf(kStart + 2 * kLength);
    const rux::tests::TempFolder folder{"rux-loop-bodies"};
    const std::string font = (folder / "tones.sf2").string();
    // Program 0, program 48 and bank 8's program 48 each a sine of its own.
    rux::tests::writeSf2(font, {{0, 0, 0}, {0, 48, 2}, {8, 48, 4}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Player written(LoopMode::Off, build(c, 3, false), 1.0, font);
        const Render expected = play(written.scheduler, std::size_t(secondEnd + kRate));
        const auto looping = build(c, 1, true);
        ASSERT_TRUE(looping && looping->loop);
        Player player(LoopMode::Twice, looping, 1.0, font);
        const Render got = play(player.scheduler, std::size_t(secondEnd + kRate));
        ASSERT_GE(got.audio.size(), std::size_t(secondEnd));
        ASSERT_GT(rux::tests::rms(expected.audio, loopEnd, loopEnd + kRate / 4), 1e-3) << "the second pass sounds";
        float worst = 0;
        for (std::int64_t i = 0; i < secondEnd; ++i)
            worst = std::max({worst, std::fabs(got.audio.left[i] - expected.audio.left[i]),
                              std::fabs(got.audio.right[i] - expected.audio.right[i])});
        const auto db = [](double level) { return 20 * std::log10(std::max(level, 1e-9)); };
        std::printf("%s: largest difference %.3g; second pass's first half second %.1f dBFS, written out %.1f\n", c.name,
                    double(worst), db(rux::tests::rms(got.audio, loopEnd, loopEnd + kRate / 2)),
                    db(rux::tests::rms(expected.audio, loopEnd, loopEnd + kRate / 2)));
        EXPECT_LT(worst, 1e-6f);
    }
}

}  // namespace
