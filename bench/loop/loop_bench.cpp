// The jump back to a loop's start on the audio thread: the time a render of
// one 64-frame block takes when it holds the jump, against the same block
// of the same song played straight through (the peer), and the allocations
// it makes; then where a drum hit at the loop's start sounds on each pass,
// against where it would sound written out.
//
//   loop_bench [SF2] [PASSES]
#include "fakes/silent_synth.h"
#include "linux/fluid_synth.h"
#include "sequencer/scheduler.h"
#include "support/smf.h"
#include "support/sound_font.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Operator new can run on any thread, so the count is atomic. Relaxed order is enough because no
// other data is published through it.
std::atomic<long> allocations{0};

}  // namespace

// Replaces the program's global operator new so that a render's allocations can be counted. Direct
// malloc calls, as C code makes them, do not pass through here.
void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be taken here for exhausted memory, so a request for
    // zero bytes asks for one.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Forwards to the single-object form, which does the counting. Counting here as well would count
// each array twice.
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// Each form of new above takes its memory from malloc, so each form of delete must hand it to
// free. The sized forms can ignore the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace smf = rux::sequencer::smf;
using rux::sequencer::LoopMode;
using rux::sequencer::Scheduler;

constexpr int kRate = 44100;
constexpr int kDivision = 480;
constexpr int kBlock = 64;

// A dense loop: 16 channels of chords and controllers, a hit on every beat;
// the loop from tick 480 to 480 + 16 beats, its body `passes` times (each
// pass starting with controller `marker`).
std::shared_ptr<const smf::Song> denseSong(int marker, int passes = 1) {
    rux::tests::TrackBuilder t;
    for (int ch = 0; ch < 16; ++ch)
        t.event(0, {std::uint8_t(0xC0 | ch), std::uint8_t(ch * 7)}).event(0, {std::uint8_t(0xB0 | ch), 7, 100});
    // The body starts one quarter in, at tick 480. Later passes come 80 ticks after the last
    // note-off, which completes that beat's 480 ticks, so written-out bodies follow each other
    // without a gap.
    std::uint32_t delta = 480;
    for (int pass = 0; pass < passes; ++pass) {
        t.event(delta, {0xB0, std::uint8_t(marker), 0});
        for (int beat = 0; beat < 16; ++beat) {
            t.event(beat ? 80 : 0, {0x99, 37, 127});  // side stick: a sharp onset
            // Channels 0 to 8 play one note each, leaving index 9 to the drum hit. The highest key
            // is 48 + 24 + 3 = 75. The note-offs below must use the same expression, or notes
            // would be left sounding.
            for (int ch = 0; ch < 9; ++ch) t.event(0, {std::uint8_t(0x90 | ch), std::uint8_t(48 + ch * 3 + beat % 4), 90});
            for (int ch = 0; ch < 9; ++ch) t.event(0, {std::uint8_t(0xB0 | ch), 11, std::uint8_t(60 + beat * 4)});
            t.event(0, {0xE0, 0, std::uint8_t(64 + beat)});
            t.event(400, {0x89, 37, 0});
            for (int ch = 0; ch < 9; ++ch) t.event(0, {std::uint8_t(0x80 | ch), std::uint8_t(48 + ch * 3 + beat % 4), 0});
        }
        delta = 80;
    }
    // With one pass the track ends at 480 + 16 * 480 = 8160 ticks, exactly the loop's end.
    t.end(80);
    const auto song = smf::read(rux::tests::smfFile(0, kDivision, {t}));
    return song ? std::make_shared<const smf::Song>(*song) : nullptr;
}


// The song sets no tempo, so MIDI's default of 500 ms a quarter applies. Tick 480 is 500 ms, or
// frame 22050; tick 8160 is 8500 ms, or frame 374850. A tempo event in denseSong would make this
// wrong.
std::int64_t sampleOfTick(std::uint32_t tick) { return std::llround(tick * 500.0 / kDivision * kRate / 1000.0); }

// Takes a copy, so the caller's values keep their order. An even count gives the upper of the two
// middle values: index 10 of 20.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const char* font = argc > 1 ? argv[1] : rux::tests::kTestFont;
    const int passes = argc > 2 ? std::atoi(argv[2]) : 20;
    rux::platform::linux_::FluidSynthSource source(font, kRate);
    if (!source.wait()) {
        std::fprintf(stderr, "no synthesizer: %s\n", source.failure().c_str());
        return 1;
    }
    const std::int64_t loopStart = sampleOfTick(480), loopEnd = sampleOfTick(480 + 16 * 480);
    const std::int64_t length = loopEnd - loopStart;
    std::vector<float> l(kBlock), r(kBlock);

    // Renders up to the frame before each pass's start, times the block that
    // holds that start, and finds the hit's onset after it.
    struct Run {
        std::vector<double> us;
        std::vector<std::int64_t> onsets;
        long allocations = 0;
    };
    const auto run = [&](Scheduler& s, int passes) {
        Run out;
        s.start(0);
        std::int64_t rendered = 0;
        std::vector<float> tail;
        for (int pass = 0; pass < passes; ++pass) {
            // The frame where the body starts again: 374850 for the first timed pass, then 352800
            // later each time.
            const std::int64_t at = loopEnd + pass * length;
            while (at - 1 - rendered >= kBlock) s.render(l.data(), r.data(), kBlock), rendered += kBlock;
            // A shorter render covers the remainder, so the timed block starts exactly one frame
            // before the pass. The first time, 5857 full blocks reach frame 374848 and one more
            // frame is rendered here.
            if (at - 1 > rendered) s.render(l.data(), r.data(), int(at - 1 - rendered)), rendered = at - 1;
            const long before = allocations.load();
            const auto t0 = std::chrono::steady_clock::now();
            s.render(l.data(), r.data(), kBlock);  // the pass starts at its second frame
            const auto t1 = std::chrono::steady_clock::now();
            // Read before the push_back below, so that growth of the result vectors is not charged
            // to the render.
            out.allocations += allocations.load() - before;
            out.us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            rendered += kBlock;
            // Dropping the block's first frame makes index 0 the pass's own first frame, so an
            // onset's index is its delay in frames.
            tail.assign(l.begin() + 1, l.end());
            while (tail.size() < 2500) {
                s.render(l.data(), r.data(), kBlock);
                rendered += kBlock;
                tail.insert(tail.end(), l.begin(), l.end());
            }
            float peak = 0;
            for (float v : tail) peak = std::max(peak, std::fabs(v));
            // The threshold follows this tail's peak, so the font's loudness does not matter. A
            // silent tail records no onset, so there can be fewer onsets than passes.
            for (std::size_t i = 0; i < tail.size(); ++i)
                if (std::fabs(tail[i]) > 0.3f * peak) {
                    out.onsets.push_back(static_cast<std::int64_t>(i));
                    break;
                }
        }
        return out;
    };
    Scheduler looped(*source.wait(), kRate);
    looped.setLoop(LoopMode::Forever, 0);
    looped.load(denseSong(111));
    const Run jumps = run(looped, passes);
    Scheduler written(*source.wait(), kRate);
    // The first timed block opens the second body, so timing 20 passes needs 21 bodies.
    written.load(denseSong(112, passes + 1));
    const Run straight = run(written, passes);
    const std::vector<double>& jumpUs = jumps.us;
    const std::vector<double>& straightUs = straight.us;
    const long jumpAllocations = jumps.allocations;
    const std::vector<std::int64_t>& onsets = jumps.onsets;
    // The scheduler's own part, over a synthesizer that does nothing, many times.
    rux::fakes::SilentSynth quiet;  // what is left of a block is the scheduler's own work
    // More passes steady the median, since these blocks take so little time.
    const int quietPasses = passes * 50;
    Scheduler quietLooped(quiet, kRate);
    quietLooped.setLoop(LoopMode::Forever, 0);
    quietLooped.load(denseSong(111));
    Scheduler quietWritten(quiet, kRate);
    quietWritten.load(denseSong(112, quietPasses + 1));
    const Run quietJumps = run(quietLooped, quietPasses);
    const Run quietStraight = run(quietWritten, quietPasses);
    const double quietJump = median(quietJumps.us), quietPlain = median(quietStraight.us);

    const double jump = median(jumpUs), plain = median(straightUs);
    // With no onsets both iterators are the end and must not be dereferenced; the check before the
    // last printf sees to that.
    const auto [low, high] = std::minmax_element(onsets.begin(), onsets.end());
    const auto [wlow, whigh] = std::minmax_element(straight.onsets.begin(), straight.onsets.end());
    std::printf("loop jump, %d passes of a dense 16-channel loop, %d-frame blocks, font %s\n", passes, kBlock, font);
    std::printf("%-44s %10s %10s %8s\n", "figure", "rux", "peer", "ratio");
    std::printf("%-44s %8.1f us %8.1f us %8.2f   (peer: the same block of the loop written out)\n",
                "render of the block holding the jump", jump, plain, plain > 0 ? jump / plain : 0);
    const double jumpMin = *std::min_element(jumpUs.begin(), jumpUs.end());
    const double plainMin = *std::min_element(straightUs.begin(), straightUs.end());
    std::printf("%-44s %8.1f us %8.1f us %8.2f   (fastest of each: least disturbed by other load)\n",
                "fastest render of that block", jumpMin, plainMin, plainMin > 0 ? jumpMin / plainMin : 0);
    std::printf("%-44s %8.1f us %10s %8s   (median and fastest differences; target: a few us)\n", "the jump's own cost",
                jump - plain, "", "");
    std::printf("%-44s %8.1f us\n", "", jumpMin - plainMin);
    std::printf("%-44s %8.2f us %8.2f us %8.2f   (%d passes over a synthesizer that does nothing: the scheduler's own part)\n",
                "block holding the jump, scheduler alone", quietJump, quietPlain, quietPlain > 0 ? quietJump / quietPlain : 0,
                quietPasses);
    std::printf("%-44s %8.2f us %10s %8s   (target: a few us)\n", "the jump's own cost, scheduler alone", quietJump - quietPlain, "", "");
    // Sums the looped runs over both synthesizers; the written-out runs' counts are not included.
    std::printf("%-44s %10ld %10s %8s   (target: 0)\n", "allocations in the jump's blocks",
                jumpAllocations + quietJumps.allocations, "", "");
    if (!onsets.empty() && !straight.onsets.empty())
        std::printf("%-44s %5lld..%-4lld %5lld..%-4lld %8s   (target: within %d frames of the written-out onsets, never before)\n",
                    "hit onset after the pass's start, frames", (long long)*low, (long long)*high, (long long)*wlow,
                    (long long)*whigh, "", kBlock);
    return 0;
}
