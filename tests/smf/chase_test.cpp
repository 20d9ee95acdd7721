// The state resent after a seek: last values, the order that matters, and
// never a note.
#include "support/smf.h"
#include "support/smf_describe.h"

#include <gtest/gtest.h>

namespace smf = rux::sequencer::smf;
using rux::tests::bytes;
using rux::tests::describe;
using rux::tests::song;

namespace {

// Each row holds one track, a time to seek to and the events that chase should give for it. The
// body is read into a song and chased twice, with the table the reader built and without it, and
// both results must match the same text.
struct ChaseCase {
    const char* name;
    std::string body;  // one track, division 100: a tick is 5 ms
    // Only events strictly before this time count. An event 20 ticks in falls at 100 ms, so the
    // rows that want it seek to 101.
    double seekMs;
    // Events in sending order, parted by a bar: the time in ms, then the status and data bytes in
    // hex. A system-exclusive payload is one run of digits without its closing F7.
    const char* sent;
};

// Holds the status, the length 5 and the five bytes it counts, F7 among them, but no delta time.
// Whoever appends it must write the delta first, or the F0 would be read as part of one.
const std::string kGmOn = bytes({0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});

// Parameter data goes out behind the number it belongs to, stamped with the data's time. In the
// row where the last data wins, controllers 65 and 64 come at 0 ms and the data 0C at 50 ms: the
// pair is sent once at 0 as plain controllers, then again at 50 right before 0C. Without the
// repeat, data could land on another parameter selected in between. A program likewise follows the
// bank it was chosen with, and a later bank select stays behind it.
TEST(SmfChase, Table) {
    const ChaseCase cases[] = {
        {"a seek past a program change gives that program",
         bytes({0x00, 0xC0, 0x05, 0x0A, 0x90, 0x3C, 0x40, 0x0A, 0x80, 0x3C, 0x00}), 60, "0 c0 05"},
        {"a seek to the start sends nothing", bytes({0x00, 0xC0, 0x05, 0x00, 0xB0, 0x07, 0x64}), 0, ""},
        {"an event at the seek time is left to the player", bytes({0x00, 0xC0, 0x05, 0x0A, 0xC0, 0x06}), 50,
         "0 c0 05"},
        {"notes, note offs and key pressure are never sent",
         bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0xA0, 0x3C, 0x10, 0x0A, 0x80, 0x3C, 0x00, 0x00, 0x99, 0x24, 0x40}), 100,
         ""},
        {"only the last value of a controller", bytes({0x00, 0xB0, 0x07, 0x64, 0x0A, 0xB0, 0x07, 0x32, 0x0A, 0xB0, 0x0A, 0x40}),
         101, "50 b0 07 32|100 b0 0a 40"},
        {"channels are kept apart", bytes({0x00, 0xC0, 0x05, 0x00, 0xC1, 0x06, 0x0A, 0xC0, 0x07}), 100,
         "0 c1 06|50 c0 07"},
        {"last pitch bend and channel pressure",
         bytes({0x00, 0xE0, 0x00, 0x40, 0x00, 0xD0, 0x10, 0x0A, 0xE0, 0x7F, 0x7F, 0x0A, 0xD0, 0x20}), 101,
         "50 e0 7f 7f|100 d0 20"},
        {"registered parameters keep their numbers before their data",
         bytes({0x00, 0xB0, 0x65, 0x00, 0x00, 0xB0, 0x64, 0x00, 0x00, 0xB0, 0x06, 0x0C, 0x00, 0xB0, 0x26, 0x00,
                0x0A, 0xB0, 0x65, 0x00, 0x00, 0xB0, 0x64, 0x02, 0x00, 0xB0, 0x06, 0x40}),
         100,
         "0 b0 65 00|0 b0 64 00|0 b0 06 0c|0 b0 26 00|50 b0 65 00|50 b0 64 02|50 b0 65 00|50 b0 64 02|50 b0 06 40"},
        {"a parameter's last data wins, sent after its number",
         bytes({0x00, 0xB0, 0x65, 0x00, 0x00, 0xB0, 0x64, 0x00, 0x00, 0xB0, 0x06, 0x02, 0x0A, 0xB0, 0x06, 0x0C}),
         100, "0 b0 65 00|0 b0 64 00|50 b0 65 00|50 b0 64 00|50 b0 06 0c"},
        {"data increment and decrement are not chased",
         bytes({0x00, 0xB0, 0x65, 0x00, 0x00, 0xB0, 0x64, 0x00, 0x00, 0xB0, 0x06, 0x02, 0x0A, 0xB0, 0x60, 0x00,
                0x0A, 0xB0, 0x61, 0x00}),
         200, "0 b0 65 00|0 b0 64 00|0 b0 65 00|0 b0 64 00|0 b0 06 02"},
        {"non-registered parameters",
         bytes({0x00, 0xB1, 0x63, 0x01, 0x00, 0xB1, 0x62, 0x08, 0x00, 0xB1, 0x06, 0x40}), 1,
         "0 b1 63 01|0 b1 62 08|0 b1 63 01|0 b1 62 08|0 b1 06 40"},
        {"data entry with no parameter chosen is dropped", bytes({0x00, 0xB0, 0x06, 0x40}), 1, ""},
        {"the bank a program was chosen with comes before it",
         bytes({0x00, 0xB0, 0x00, 0x01, 0x00, 0xB0, 0x20, 0x02, 0x00, 0xC0, 0x05, 0x0A, 0xB0, 0x00, 0x03}), 100,
         "0 b0 20 02|0 b0 00 01|0 c0 05|50 b0 00 03"},
        {"a GM reset drops what came before it",
         bytes({0x00, 0xC0, 0x05, 0x00, 0xB0, 0x07, 0x10, 0x0A}) + kGmOn + bytes({0x0A, 0xC0, 0x07}), 200,
         "50 f0 7e7f0901|100 c0 07"},
        {"a GS reset drops what came before it",
         bytes({0x00, 0xC0, 0x05, 0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}), 1,
         "0 f0 4110421240007f0041"},
        {"an XG System On drops what came before it",
         bytes({0x00, 0xB0, 0x07, 0x10, 0x00, 0xF0, 0x08, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}), 1,
         "0 f0 43104c00007e00"},
        {"system-exclusive after the reset, an identical one once at its last place",
         bytes({0x00}) + kGmOn +
             bytes({0x00, 0xF0, 0x03, 0x41, 0x01, 0xF7, 0x00, 0xF0, 0x03, 0x41, 0x02, 0xF7, 0x0A, 0xF0, 0x03, 0x41,
                    0x01, 0xF7}),
         100, "0 f0 7e7f0901|0 f0 4102|50 f0 4101"},
        {"reset all controllers stays in its place",
         bytes({0x00, 0xB0, 0x01, 0x40, 0x00, 0xB0, 0x79, 0x00, 0x00, 0xB0, 0x07, 0x50, 0x00, 0xB0, 0x7B, 0x00}), 1,
         "0 b0 01 40|0 b0 79 00|0 b0 07 50"},
        {"mono and poly mode: both, the last one after",
         bytes({0x00, 0xB0, 0x7E, 0x00, 0x0A, 0xB0, 0x7F, 0x00}), 100, "0 b0 7e 00|50 b0 7f 00"},
        {"meta events are not sent", bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x01, 0x01, 0x41}),
         100, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = smf::read(song(0, 100, {c.body}));
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(describe(*s, smf::chase(*s, c.seekMs)), c.sent);
        smf::Song byHand = *s;
        // Dropping the table from the copy makes chase work from the events alone. The song it was
        // copied from keeps its own table, so neither check disturbs the other.
        byHand.chaseTable.reset();
        EXPECT_EQ(describe(byHand, smf::chase(byHand, c.seekMs)), c.sent) << "walking the events";
    }
}

// A song built by hand has no chase table; walking its events must give
// what the table gives.
TEST(SmfChase, WalkingAgreesWithTheTable) {
    std::string body;
    // Each round moves on 6 ticks (3, 1 and 2), so 64 rounds span 384. The different remainders
    // mix channels, controllers and parameter numbers. The counter is also written as a data byte,
    // so it has to stay below 128.
    for (int i = 0; i < 64; ++i) {
        // The reset falls at tick 180 of the 384, so a seek to a third of that span lies before it
        // and one to half lies after.
        if (i == 30) body += bytes({0x00}) + kGmOn;
        body += bytes({0x03, 0xB0 | (i % 3), i % 8, i, 0x01, 0x90, 0x3C, 0x40, 0x00, 0xC0 | (i % 5), i,
                       0x02, 0xE0 | (i % 2), i, 0x40, 0x00, 0xB0, 0x65, 0x00, 0x00, 0xB0, 0x64, i % 4, 0x00, 0xB0, 0x06, i});
    }
    auto s = smf::read(song(0, 96, {body}));
    ASSERT_TRUE(s.has_value());
    // Without a table both sides of the comparison below would walk the events, and the test would
    // pass while proving nothing.
    ASSERT_TRUE(s->chaseTable);
    smf::Song byHand = *s;
    byHand.chaseTable.reset();
    for (double at : {0.0, 100.0, s->lengthMs / 3, s->lengthMs / 2, s->lengthMs + 1}) {
        SCOPED_TRACE(at);
        const auto indexed = smf::chase(*s, at);
        EXPECT_EQ(describe(*s, indexed), describe(byHand, smf::chase(byHand, at)));
        for (const auto& e : indexed) EXPECT_NE(e.status & 0xF0, 0x90);
    }
}

// The events that choose instruments: bank selects, program changes and
// system-exclusive messages, resets among them, by their places in the list,
// from the table and by walking alike.
TEST(SmfChase, InstrumentChoicesAreTheBankProgramAndSystemExclusiveEvents) {
    const std::string body = bytes({0x00, 0xB0, 0x07, 0x64,         // 0 volume: no
                                    0x00, 0xB1, 0x00, 0x08,         // 1 bank MSB
                                    0x00, 0xC1, 0x05,               // 2 program
                                    0x00, 0x91, 0x3C, 0x40,         // 3 note: no
                                    0x0A, 0xB2, 0x20, 0x01,         // 4 bank LSB
                                    0x00, 0xBF, 0x06, 0x40}) +      // 5 data entry: no
                             bytes({0x00}) + kGmOn +                // 6 a reset
                             bytes({0x0A, 0xF0, 0x03, 0x43, 0x10, 0xF7,  // 7 another message
                                    0x00, 0xE1, 0x00, 0x40,         // 8 bend: no
                                    0x00, 0xCF, 0x7F,               // 9 program, channel 16
                                    0x0A, 0x81, 0x3C, 0x00});       // 10 note off: no
    auto s = smf::read(song(0, 100, {body}));
    ASSERT_TRUE(s.has_value());
    ASSERT_TRUE(s->chaseTable);
    smf::Song byHand = *s;
    byHand.chaseTable.reset();
    // Unlike a chase, this covers the whole song: there is no seek time, and the choices at 1, 2
    // and 4 stay in the list although a reset follows at 6.
    const std::vector<std::uint32_t> expected = {1, 2, 4, 6, 7, 9};
    EXPECT_EQ(smf::instrumentChoices(*s), expected);
    EXPECT_EQ(smf::instrumentChoices(byHand), expected);
}

}  // namespace
