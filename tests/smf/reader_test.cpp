// The reader on small files built byte by byte: what is read, what is kept
// of damaged files, and what is refused.
#include "support/smf.h"
#include "support/smf_describe.h"

#include <gtest/gtest.h>

namespace smf = rux::sequencer::smf;
using rux::tests::bytes;
using rux::tests::chunk;
using rux::tests::describe;
using rux::tests::header;
using rux::tests::song;
using rux::tests::track;

namespace {

// Division 100 at the default tempo: one tick is 5 ms.
constexpr int kDiv = 100;
// Each of these three pieces begins with its own delta time, so they can be joined in any order to
// form a track body.
const std::string kEnd = bytes({0x00, 0xFF, 0x2F, 0x00});
const std::string kNoteOn = bytes({0x00, 0x90, 0x3C, 0x40});
// The delta of 10 ticks is 50 ms at this division, which is why so many rows expect their second
// event and their length at 50.
const std::string kNoteOff = bytes({0x0A, 0x80, 0x3C, 0x00});

// One file and what reading it must give. `lengthMs` is not compared when `events` is null.
struct ReadCase {
    const char* name;
    std::string file;
    const char* events;  // describe() of the song; nullptr: read() refuses
    double lengthMs;
};

TEST(SmfRead, Table) {
    // The expected texts follow from the bytes. The delta 81 80 80 00 is 1 << 21, or 2097152
    // ticks, and at 5 ms each it prints as 1.04858e+07 because describe() keeps six digits. The
    // data chunk length of 30 in the RIFF rows is the wrapped song: 14 bytes of header chunk, then
    // 8 of track header and 8 of body. Changing that body means changing the 30 as well. Where a
    // tempo event is ignored, 100 ticks still take 500 ms.
    const ReadCase cases[] = {
        {"note on, note off, end of track", song(0, kDiv, {kNoteOn + kNoteOff + kEnd}),
         "0 90 3c 40|50 80 3c 00|50 ff2f", 50},
        {"running status", song(0, kDiv, {kNoteOn + bytes({0x0A, 0x3C, 0x00}) + kEnd}),
         "0 90 3c 40|50 90 3c 00|50 ff2f", 50},
        {"running status survives a meta event",
         song(0, kDiv, {kNoteOn + bytes({0x00, 0xFF, 0x01, 0x01, 'a', 0x0A, 0x3C, 0x00}) + kEnd}),
         "0 90 3c 40|0 ff01 61|50 90 3c 00|50 ff2f", 50},
        {"running status survives a system-exclusive event",
         song(0, kDiv, {kNoteOn + bytes({0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7, 0x0A, 0x3C, 0x00}) + kEnd}),
         "0 90 3c 40|0 f0 7e7f|50 90 3c 00|50 ff2f", 50},
        {"one-data-byte messages with running status",
         song(0, kDiv, {bytes({0x00, 0xC1, 0x05, 0x0A, 0x06, 0x00, 0xD1, 0x40, 0x00, 0xE1, 0x00, 0x40})}),
         "0 c1 05|50 c1 06|50 d1 40|50 e1 00 40", 50},
        {"running status with no status before it: nothing to play",
         song(0, kDiv, {bytes({0x00, 0x3C, 0x40}) + kNoteOff + kEnd}), nullptr, 0},
        {"running status with no status before it ends only that track",
         song(1, kDiv, {kNoteOn + kNoteOff + kEnd, bytes({0x00, 0x3C, 0x40}) + kNoteOff + kEnd}),
         "0 90 3c 40|50 80 3c 00|50 ff2f", 50},
        {"a status byte where a data byte belongs cuts the message",
         song(0, kDiv, {bytes({0x00, 0x90, 0x3C, 0x90, 0x3E, 0x40, 0x0A, 0x80, 0x3E, 0x00}) + kEnd}),
         "0 90 3e 40|50 80 3e 00|50 ff2f", 50},
        {"file cut inside a message", header(0, 1, kDiv) + chunk("MTrk", kNoteOn + bytes({0x0A, 0x80, 0x3C}), 100),
         "0 90 3c 40", 0},
        {"chunk length past the end of the file",
         header(0, 1, kDiv) + chunk("MTrk", kNoteOn + kNoteOff + kEnd, 5000), "0 90 3c 40|50 80 3c 00|50 ff2f", 50},
        {"track without end of track", song(0, kDiv, {kNoteOn + kNoteOff}), "0 90 3c 40|50 80 3c 00", 50},
        {"bytes after end of track are ignored", song(0, kDiv, {kNoteOn + kEnd + kNoteOff}),
         "0 90 3c 40|0 ff2f", 0},
        {"a four-byte delta time", song(0, kDiv, {kNoteOn + bytes({0x81, 0x80, 0x80, 0x00, 0x80, 0x3C, 0x00})}),
         "0 90 3c 40|1.04858e+07 80 3c 00", 2097152.0 * 5},
        {"a five-byte delta time ends the track",
         song(0, kDiv, {kNoteOn + bytes({0x81, 0x80, 0x80, 0x80, 0x00, 0x80, 0x3C, 0x00}) + kEnd}), "0 90 3c 40", 0},
        {"meta event cut by the end of the track", song(0, kDiv, {kNoteOn + bytes({0x0A, 0xFF, 0x01, 0x09, 'a'})}),
         "0 90 3c 40", 0},
        {"a tempo of two bytes is ignored",
         song(0, kDiv, {bytes({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1, 0x64, 0x90, 0x3C, 0x40})}),
         "0 ff51 07a1|500 90 3c 40", 500},
        {"a tempo of 0 is ignored",
         song(0, kDiv, {bytes({0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00, 0x64, 0x90, 0x3C, 0x40})}),
         "0 ff51 000000|500 90 3c 40", 500},
        {"a tempo of four bytes uses the first three",
         song(0, kDiv, {bytes({0x00, 0xFF, 0x51, 0x04, 0x0F, 0x42, 0x40, 0x99, 0x64, 0x90, 0x3C, 0x40})}),
         "0 ff51 0f424099|1000 90 3c 40", 1000},
        {"a key signature of three bytes is kept as it is",
         song(0, kDiv, {bytes({0x00, 0xFF, 0x59, 0x03, 0x01, 0x00, 0x00}) + kEnd}), "0 ff59 010000|0 ff2f", 0},
        {"system common and real-time bytes are skipped with their data",
         song(0, kDiv, {bytes({0x00, 0xF1, 0x7F, 0x01, 0xF2, 0x7F, 0x7F, 0x01, 0xF3, 0x01, 0x01, 0xF4, 0x01, 0xF6,
                               0x01, 0xF8, 0x01, 0xFE, 0x05, 0x90, 0x3C, 0x40})}),
         "55 90 3c 40", 55},
        {"unknown chunks are skipped",
         header(0, 1, kDiv) + chunk("XFIH", bytes({1, 2, 3})) + track(kNoteOn + kEnd) + chunk("XFKM", bytes({4})),
         "0 90 3c 40|0 ff2f", 0},
        {"random bytes after the last track", song(0, kDiv, {kNoteOn + kEnd}) + bytes({0x4D, 0x54, 0x72, 0x6B, 0xFF}),
         "0 90 3c 40|0 ff2f", 0},
        {"a longer header keeps its extra bytes out of the tracks",
         chunk("MThd", bytes({0, 0, 0, 1, 0, kDiv, 0xFF, 0xFF})) + track(kNoteOn + kEnd), "0 90 3c 40|0 ff2f", 0},
        {"tracks beyond the header's count are read", header(1, 1, kDiv) + track(kNoteOn) + track(kNoteOff),
         "0 90 3c 40|50 80 3c 00", 50},
        {"a header that counts zero tracks before a track", header(0, 0, kDiv) + track(kNoteOn + kEnd),
         "0 90 3c 40|0 ff2f", 0},
        {"system-exclusive in one piece",
         song(0, kDiv, {bytes({0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7})}), "0 f0 7e7f0901", 0},
        {"system-exclusive continued by an F7 packet",
         song(0, kDiv, {bytes({0x00, 0xF0, 0x03, 0x43, 0x10, 0x4C, 0x0A, 0xF7, 0x04, 0x00, 0x00, 0x7E, 0xF7})}),
         "50 f0 43104c00007e", 50},
        {"an F7 escape holding a whole message",
         song(0, kDiv, {bytes({0x00, 0xF7, 0x06, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7})}), "0 f0 7e7f0901", 0},
        {"an F7 escape of a real-time byte is dropped",
         song(0, kDiv, {bytes({0x00, 0xF7, 0x01, 0xF8}) + kNoteOn}), "0 90 3c 40", 0},
        {"an unfinished system-exclusive message is given when the next event comes",
         song(0, kDiv, {bytes({0x00, 0xF0, 0x02, 0x7E, 0x7F, 0x0A, 0x90, 0x3C, 0x40})}), "0 f0 7e7f|50 90 3c 40", 50},
        {"an unfinished system-exclusive message is given when a new one opens",
         song(0, kDiv, {bytes({0x00, 0xF0, 0x02, 0x7E, 0x7F, 0x0A, 0xF0, 0x02, 0x41, 0x10, 0x0A, 0xF7, 0x02, 0x42, 0xF7})}),
         "0 f0 7e7f|100 f0 411042", 100},
        {"an unfinished system-exclusive message before a whole one",
         song(0, kDiv, {bytes({0x00, 0xF0, 0x02, 0x7E, 0x7F, 0x0A, 0xF0, 0x02, 0x41, 0xF7})}), "0 f0 7e7f|50 f0 41", 50},
        {"an unfinished system-exclusive message at the end of the track",
         song(0, kDiv, {bytes({0x00, 0xF0, 0x02, 0x7E, 0x7F})}), "0 f0 7e7f", 0},
        {"an empty system-exclusive message is dropped", song(0, kDiv, {bytes({0x00, 0xF0, 0x01, 0xF7}) + kEnd}),
         "0 ff2f", 0},
        {"system-exclusive cut by the end of the track",
         song(0, kDiv, {kNoteOn + bytes({0x00, 0xF0, 0x09, 0x7E})}), "0 90 3c 40", 0},
        {"format 1: tracks merged by time, ties in track order",
         song(1, kDiv, {bytes({0x0A, 0x90, 0x3C, 0x40, 0x0A, 0x80, 0x3C, 0x00}),
                        bytes({0x00, 0x91, 0x40, 0x40, 0x0A, 0x81, 0x40, 0x00})}),
         "0 91 40 40|50 90 3c 40|50 81 40 00|100 80 3c 00", 100},
        {"format 1: five tracks interleaved",
         song(1, kDiv, {bytes({0, 0x90, 1, 1, 10, 0x80, 1, 0}), bytes({1, 0x91, 1, 1, 9, 0x81, 1, 0}),
                        bytes({2, 0x92, 1, 1, 8, 0x82, 1, 0}), bytes({3, 0x93, 1, 1, 7, 0x83, 1, 0}),
                        bytes({4, 0x94, 1, 1, 6, 0x84, 1, 0})}),
         "0 90 01 01|5 91 01 01|10 92 01 01|15 93 01 01|20 94 01 01|50 80 01 00|50 81 01 00|50 82 01 00|50 83 01 00|"
         "50 84 01 00",
         50},
        {"format 0 with two tracks is merged too",
         song(0, kDiv, {bytes({0x0A, 0x90, 0x3C, 0x40}), bytes({0x00, 0x91, 0x40, 0x40})}),
         "0 91 40 40|50 90 3c 40", 50},
        {"format 2: tracks one after another",
         song(2, kDiv, {kNoteOn + kNoteOff + kEnd, bytes({0x0A, 0x91, 0x40, 0x40}) + kEnd}),
         "0 90 3c 40|50 80 3c 00|50 ff2f|100 91 40 40|100 ff2f", 100},
        {"RIFF RMID wrapper",
         chunk("RIFF", std::string("RMID") + "data" + bytes({30, 0, 0, 0}) + song(0, kDiv, {kNoteOn + kEnd})),
         "0 90 3c 40|0 ff2f", 0},
        {"RIFF RMID wrapper whose data chunk follows another",
         chunk("RIFF", std::string("RMID") + "LIST" + bytes({1, 0, 0, 0, 'x', 0}) + "data" + bytes({30, 0, 0, 0}) +
                           song(0, kDiv, {kNoteOn + kEnd})),
         "0 90 3c 40|0 ff2f", 0},
        {"RIFF RMID wrapper without a data chunk, an odd chunk at the very end",
         chunk("RIFF", std::string("RMID") + "LIST" + bytes({1, 0, 0, 0, 'x'})), nullptr, 0},
        {"only end of track", song(0, kDiv, {kEnd}), "0 ff2f", 0},
        {"an empty track: nothing to play", song(0, kDiv, {""}), nullptr, 0},
        {"a division of 0", song(0, 0, {kNoteOn + kEnd}), nullptr, 0},
        {"an SMPTE division of 0 ticks a frame", song(0, 0xE700, {kNoteOn + kEnd}), nullptr, 0},
        {"zero tracks", header(0, 0, kDiv), nullptr, 0},
        {"random bytes after a valid header", header(0, 1, kDiv) + bytes({0x12, 0x34, 0xFF, 0x00, 0x90, 0x2F, 0x00}),
         nullptr, 0},
        {"header chunk shorter than six bytes", chunk("MThd", bytes({0, 0, 0, 1})) + track(kNoteOn), nullptr, 0},
        {"header cut by the end of the file", std::string("MThd") + rux::tests::be32(6) + bytes({0, 0}), nullptr, 0},
        {"no MThd", track(kNoteOn + kEnd), nullptr, 0},
        {"no bytes", "", nullptr, 0},
    };
    for (const auto& c : cases) {
        // The row's name is added to any failure below, since the line numbers are the same for
        // all rows.
        SCOPED_TRACE(c.name);
        // A new string for each row, so a reason left by an earlier refusal cannot pass for this
        // one's.
        std::string why;
        // From here to the end of the loop body `song` is the result and hides the builder
        // function of the same name, so files have to be built in the table above.
        const auto song = smf::read(c.file, &why);
        // A refusal must return nothing and also give a reason. The wording is left open here.
        if (!c.events) {
            EXPECT_FALSE(song.has_value());
            EXPECT_FALSE(why.empty());
            // There is no song to describe, so the checks below must not be reached.
            continue;
        }
        // A damaged file that is refused by mistake ends the whole table here, with the reader's
        // reason in the output, because the next lines dereference the result.
        ASSERT_TRUE(song.has_value()) << why;
        // Comparing the whole text checks the number of events, their order, times and data at
        // once, so an extra or lost event fails too.
        EXPECT_EQ(describe(*song), c.events);
        // The length is checked apart from the text, in which times are rounded to six digits. It
        // can also differ from the time of the last listed event's neighbours, as in the rows
        // where a track is cut and the length stays 0.
        EXPECT_DOUBLE_EQ(song->lengthMs, c.lengthMs);
    }
}

// The three tracks hold one event each, so the merged order can be read from the track numbers
// alone.
TEST(SmfRead, HeaderFields) {
    // The division 0x1E0 needs both bytes of its field, so swapping or dropping one of them would
    // show.
    const auto s = smf::read(song(1, 0x1E0, {kNoteOn, kNoteOff, kEnd}));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->format, 1);
    EXPECT_EQ(s->division, 0x1E0);
    EXPECT_EQ(s->tracks, 3u);
    std::vector<std::uint32_t> tracks;
    for (const auto& e : s->events) tracks.push_back(e.track);
    // Tracks 0 and 2 both have their event at tick 0 and keep track order, while the note off of
    // track 1 comes at tick 10. The result is 0, 2, 1 and not the order in the file.
    EXPECT_EQ(tracks, (std::vector<std::uint32_t>{0, 2, 1}));
}

// One string grows through three sizes: a small song, exactly the limit, and one byte more. The
// song at its front stays the same, so only the size can change the answer.
TEST(SmfRead, RefusesFilesOverTheSizeLimit) {
    std::string file = song(0, kDiv, {kNoteOn + kEnd});
    // This is 268435456 bytes. It repeats the reader's limit as a number and has to be changed
    // along with it.
    const std::size_t limit = std::size_t{256} << 20;
    // Room for the largest size is taken at once, so neither the resize nor the last push_back has
    // to copy 256 MiB to a new buffer.
    file.reserve(limit + 1);
    EXPECT_TRUE(smf::read(file).has_value());
    // The added bytes are zeros behind the last track, and they must not make the file unreadable.
    file.resize(limit, '\0');
    EXPECT_TRUE(smf::read(file).has_value()) << "a file of exactly the limit is read";
    file.push_back('\0');
    std::string why;
    EXPECT_FALSE(smf::read(file, &why).has_value());
    // The reason has to name the limit, here found by its number of MiB.
    EXPECT_NE(why.find("256"), std::string::npos);
}

}  // namespace

// A song of exactly kMaxEvents events is read; one more is refused, whether
// the extra event is in the same track or in another one (the merge then
// crosses the limit between tracks). Such songs take more than 16 MiB, so
// the reader gathers them on a thread of its own.
TEST(SmfRead, EventLimit) {
    // The limit comes from the reader's own constant, but the message check at the end spells out
    // 16777216. If the constant changes, that text must follow.
    constexpr std::size_t kMax = smf::EventList::kMaxEvents;
    // Program changes in running status: two bytes an event.
    const auto programs = [](std::size_t count) {
        // The first event carries the status byte that all later ones rely on. It is written
        // whatever `count` is, so `count` must be at least 1.
        std::string body = bytes({0x00, 0xC0, 0x00});
        // The events take 2 * count + 1 bytes: three for the first and two for each other. The
        // remaining seven leave room for the four bytes of kEnd that the table appends.
        body.reserve(2 * count + 8);
        // Counting starts at 1 because the first event is already there. Each step adds a delta of
        // 0 and a program number, so all events fall on tick 0.
        for (std::size_t i = 1; i < count; ++i) body += bytes({0x00, 0x01});
        return body;
    };
    struct LimitCase {
        const char* name;
        std::vector<std::string> tracks;
        bool read;
    };
    // End of Track is an event too. The first row has kMax - 1 program changes and one End of
    // Track, exactly kMax. In the second, the first track has kMax - 1 events and stays under the
    // limit by itself, and the two of the other track bring the sum to kMax + 1.
    const LimitCase cases[] = {
        {"one track at the limit (End of Track counts)", {programs(kMax - 1) + kEnd}, true},
        {"one past it in a second track", {programs(kMax - 2) + kEnd, kNoteOn + kEnd}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        // Format 1 makes the reader merge the tracks, so their events count together.
        const auto s = smf::read(song(1, kDiv, c.tracks), &why);
        // The result must match before it is used. If a song that should fit is refused, the
        // reason is printed.
        ASSERT_EQ(s.has_value(), c.read) << why;
        if (s) {
            EXPECT_EQ(s->events.size(), kMax);
            // The last event must be the End of Track, which shows that the one landing exactly on
            // the limit was kept and not cut off.
            EXPECT_EQ(s->events.back().status, 0xFF);
        } else {
            EXPECT_NE(why.find("16777216"), std::string::npos) << why;
        }
    }
}
