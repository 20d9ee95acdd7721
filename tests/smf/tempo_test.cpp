// Milliseconds from ticks: tempo changes in any track, SMPTE divisions,
// format 2, and times computed without drift.
#include "sequencer/smf.h"
#include "support/smf.h"

#include <gtest/gtest.h>

namespace smf = rux::sequencer::smf;
using rux::tests::bytes;
using rux::tests::song;

namespace {

// `delta` is written as a single byte, so it must stay below 0x80. `us` is the length of a quarter
// in microseconds, of which the lower 24 bits are written.
std::string tempo(int delta, std::uint32_t us) {
    return bytes({delta, 0xFF, 0x51, 0x03, int(us >> 16) & 0xFF, int(us >> 8) & 0xFF, int(us) & 0xFF});
}

std::string note(int delta) { return bytes({delta, 0x90, 0x3C, 0x40}); }

// The times of the note-on events, in file order of the merged song.
std::vector<double> noteTimes(const smf::Song& s) {
    std::vector<double> out;
    // The high four bits select note ons on any channel, so tempo and End of Track events leave no
    // entry in the list.
    for (const auto& e : s.events)
        if ((e.status & 0xF0) == 0x90) out.push_back(e.ms);
    return out;
}

// `notes` holds the expected time of each note on in merged order. `lengthMs` can be later, when a
// track ends after its last note.
struct TempoCase {
    const char* name;
    std::string file;
    std::vector<double> notes;
    double lengthMs;
};

TEST(SmfTempoMap, Table) {
    const std::string end = bytes({0x00, 0xFF, 0x2F, 0x00});
    // In the later-track row, `substr(1)` drops the tempo's own delta so that 0x32 replaces it: 50
    // ticks take 250 ms, the next 50 take 500, and the first note falls at 750. In the SMPTE 29
    // row, 87 04 is 900 ticks, or 30 frames of 30 ticks, and 30 / 29.97 seconds is 1001 ms.
    const TempoCase cases[] = {
        {"default tempo, 96 ticks a quarter", song(0, 96, {note(0x60) + note(0x60)}), {500, 1000}, 1000},
        {"tempo change in the same track", song(0, 100, {note(0x64) + tempo(0, 1000000) + note(0x64)}),
         {500, 1500}, 1500},
        {"conductor track's tempo applies to the other tracks",
         song(1, 100, {tempo(0, 1000000) + tempo(0x64, 250000), note(0x64) + note(0x64) + note(0x64)}),
         {1000, 1250, 1500}, 1500},
        {"a tempo in a later track applies to earlier tracks",
         song(1, 100, {note(0x64) + note(0x64), bytes({0x32}) + tempo(0, 1000000).substr(1)}), {250 + 500, 750 + 1000},
         1750},
        {"two tempos at one tick: the later track's wins",
         song(1, 100, {tempo(0, 1000000) + note(0x64), tempo(0, 2000000)}), {2000}, 2000},
        {"SMPTE 25 frames of 40 ticks: a tick is 1 ms", song(0, 0xE728, {note(0) + tempo(0, 1000000) + note(100)}),
         {0, 100}, 100},
        {"SMPTE 24 frames of 4 ticks", song(0, 0xE804, {note(96)}), {1000}, 1000},
        {"SMPTE 30 frames of 10 ticks", song(0, 0xE20A, {note(0x7F) + note(0x7F) + note(46)}), {423.33333333333331, 846.66666666666663, 1000},
         1000},
        {"SMPTE 29 means 29.97 frames", song(0, 0xE31E, {bytes({0x87, 0x04}) + bytes({0x90, 0x3C, 0x40})}), {1001},
         1001},
        {"format 2: each track starts at 120 bpm after the one before",
         song(2, 100, {tempo(0, 1000000) + note(0x64) + end, note(0x64) + end}), {1000, 1500}, 1500},
        {"length is the end of track after the last note", song(0, 100, {note(0) + bytes({0x64, 0xFF, 0x2F, 0x00})}),
         {0}, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = smf::read(c.file);
        ASSERT_TRUE(s.has_value());
        const auto times = noteTimes(*s);
        // The sizes must match before the loop indexes both lists.
        ASSERT_EQ(times.size(), c.notes.size());
        for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], c.notes[i], 1e-9) << "note " << i;
        EXPECT_NEAR(s->lengthMs, c.lengthMs, 1e-9);
    }
}

// Summing per-event deltas in floating point drifts over a long song; the
// time of each event is computed from whole tick and tempo sums instead.
TEST(SmfTempoMap, LongSongsDoNotDrift) {
    // A tick lasts 1000001 / 3000 ms, which a double cannot hold exactly, so adding it up note by
    // note would gather error.
    std::string body = tempo(0, 1000001);
    constexpr int kNotes = 200000;
    for (int i = 0; i < kNotes; ++i) body += note(7);
    const auto s = smf::read(song(0, 3, {body}));
    ASSERT_TRUE(s.has_value());
    const auto times = noteTimes(*s);
    ASSERT_EQ(times.size(), std::size_t(kNotes));
    // Every 997th note is checked, about 200 of them spread over the whole song.
    for (int i = 0; i < kNotes; i += 997) {
        // Note `i` lies at tick (i + 1) * 7. The product stays near 1.4e12 at most, which a double
        // holds exactly, so only the division rounds.
        const double exact = double(std::uint64_t(i + 1) * 7 * 1000001) / 3000.0;
        ASSERT_DOUBLE_EQ(times[i], exact) << "note " << i;
    }
    EXPECT_DOUBLE_EQ(s->lengthMs, double(std::uint64_t(kNotes) * 7 * 1000001) / 3000.0);
}

}  // namespace
