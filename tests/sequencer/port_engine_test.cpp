// The port engine's scheduling, pacing and silencing rules over a sink that
// records each message with its queue time.
#include "sequencer/port_engine.h"
#include "support/smf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace rux::sequencer;
using rux::tests::TickEvent;

// Records "<queue us> <bytes>", "now <bytes>", "drop" and "drop notes <channel>"; the clock is the test's.
class RecordingSink : public PortSink {
public:
    std::vector<std::string> lines;
    std::int64_t clock = 0;
    std::int64_t goneFrom = -1;  // the port is unplugged from this clock on

    bool schedule(std::int64_t queueUs, std::string_view message) override {
        if (gone()) return false;
        lines.push_back(std::to_string(queueUs) + hex(message));
        return true;
    }
    bool sendNow(std::string_view message) override {
        if (gone()) return false;
        lines.push_back("now" + hex(message));
        return true;
    }
    void dropQueued() override { lines.push_back("drop"); }
    void dropQueuedNoteOns(int channel) override { lines.push_back("drop notes " + std::to_string(channel)); }
    std::int64_t clockUs() override { return clock; }

private:
    bool gone() const { return goneFrom >= 0 && clock >= goneFrom; }
    static std::string hex(std::string_view m) {
        std::string out;
        char b[4];
        for (char c : m) {
            std::snprintf(b, sizeof b, " %02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += b;
        }
        return out;
    }
};

// What silence() sends after the note-offs: CC64 0, CC123, CC120 on every channel.
std::vector<std::string> channelsSilenced() {
    std::vector<std::string> out;
    const char* digits = "0123456789ABCDEF";
    for (int ch = 0; ch < 16; ++ch) {
        const std::string status = std::string(" B") + digits[ch];
        out.push_back("now" + status + " 40 00");
        out.push_back("now" + status + " 7B 00");
        out.push_back("now" + status + " 78 00");
    }
    return out;
}

struct Step {
    enum Kind { Clock, Start, Pump, Silence, Gain, Unplug, Pos, Pass, Ended, Lost, Silenced, Mute } kind;
    double value = 0;
};

struct Case {
    const char* name;
    // Division 500 at the default tempo: one tick is one millisecond.
    std::vector<TickEvent> events;
    std::uint32_t endTick;
    ModuleStart::Kind module;
    LoopMode loop;
    std::vector<Step> steps;
    std::vector<std::string> expected;  // "silenced" stands for channelsSilenced()
};

std::vector<std::uint8_t> bulk(std::uint8_t fill) {
    // F0, its length (124), 7D (non-commercial), 122 data bytes, F7: 125 bytes on the wire.
    std::vector<std::uint8_t> out{0xF0, 124, 0x7D};
    out.insert(out.end(), 122, fill);
    out.push_back(0xF7);
    return out;
}

std::string bulkLine(const std::string& at, const char* fill) {
    std::string out = at + " F0 7D";
    for (int i = 0; i < 122; ++i) out += std::string(" ") + fill;
    return out + " F7";
}

std::vector<std::string> run(const Case& c) {
    const auto song = smf::read(rux::tests::smfFile(0, 500, {rux::tests::trackAt(c.events, c.endTick)}));
    if (!song) return {"unreadable"};
    RecordingSink sink;
    PortEngine engine(sink);
    engine.setModuleStart({c.module, 3});
    engine.setLoop(c.loop, 5);
    engine.load(std::make_shared<const smf::Song>(*song));
    char b[64];
    for (const Step& s : c.steps) {
        switch (s.kind) {
        case Step::Clock: sink.clock = static_cast<std::int64_t>(s.value); break;
        case Step::Start: engine.start(s.value); break;
        case Step::Pump: engine.pump(); break;
        case Step::Silence: engine.silence(); break;
        case Step::Gain: engine.setGain(static_cast<float>(s.value)); break;
        case Step::Unplug: sink.goneFrom = static_cast<std::int64_t>(s.value); break;
        case Step::Pos:
            std::snprintf(b, sizeof b, "pos %g", engine.positionMs());
            sink.lines.push_back(b);
            break;
        case Step::Pass: sink.lines.push_back("pass " + std::to_string(engine.pass().jumps)); break;
        case Step::Ended: sink.lines.push_back(std::string("ended ") + (engine.ended() ? "yes" : "no")); break;
        case Step::Lost: sink.lines.push_back(std::string("lost ") + (engine.lost() ? "yes" : "no")); break;
        case Step::Silenced: break;
        case Step::Mute: engine.setMuted(static_cast<std::uint16_t>(s.value)); break;
        }
    }
    return sink.lines;
}

// What muting channels 3 to 16 (none of them holding a note) sends.
std::vector<std::string> channelsFrom3Muted() {
    std::vector<std::string> out;
    const char* digits = "0123456789ABCDEF";
    for (int ch = 2; ch < 16; ++ch) {
        out.push_back("drop notes " + std::to_string(ch));
        out.push_back(std::string("now B") + digits[ch] + " 7B 00");
        out.push_back(std::string("now B") + digits[ch] + " 78 00");
    }
    return out;
}

std::vector<std::string> expand(const std::vector<std::string>& expected) {
    std::vector<std::string> out;
    for (const auto& line : expected) {
        if (line == "3 to 16 muted") {
            const auto s = channelsFrom3Muted();
            out.insert(out.end(), s.begin(), s.end());
        } else if (line == "silenced") {
            const auto s = channelsSilenced();
            out.insert(out.end(), s.begin(), s.end());
        } else {
            out.push_back(line);
        }
    }
    return out;
}

using K = Step::Kind;

const Case kCases[] = {
    {"reset then program change",
     {{0, {0xC0, 0x05}}, {0, {0x90, 0x3C, 0x64}}, {100, {0x80, 0x3C, 0x00}}},
     200, ModuleStart::Kind::Gs, LoopMode::Off,
     {{K::Start, 0}, {K::Clock, 100000}, {K::Pos}, {K::Clock, 160000}, {K::Pos}, {K::Clock, 309999}, {K::Ended},
      {K::Clock, 310000}, {K::Ended}, {K::Pos}},
     {"50000 F0 41 10 42 12 40 00 7F 00 41 F7",  // the GS reset a latency ahead
      "110000 C0 05",                             // 60 ms after it, the song held back with it
      "110000 90 3C 64", "210000 80 3C 00",       // the rest as written after the hold
      "pos 0",                                    // still while held back
      "pos 50", "ended no", "ended yes", "pos 200"}},
    {"two system-exclusive messages back to back",
     {{0, {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x64, 0x58, 0xF7}},
      {0, {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x04, 0x0B, 0xF7}},
      {10, {0x90, 0x40, 0x50}}},
     100, ModuleStart::Kind::Auto, LoopMode::Off,
     {{K::Start, 0}, {K::Clock, 193519}, {K::Ended}, {K::Clock, 193520}, {K::Ended}},
     {"50000 F0 41 10 42 12 40 00 04 64 58 F7",
      "93520 F0 41 10 42 12 40 01 30 04 0B F7",  // 11 bytes on the wire (3.52 ms), then 40 ms
      "103520 90 40 50",                          // 10 ms after it, as written
      "ended no", "ended yes"}},
    {"a bulk dump",
     {{0, bulk(0x11)}, {0, bulk(0x22)}, {0, bulk(0x33)}, {0, {0x90, 0x3C, 0x64}}, {100, {0x80, 0x3C, 0x00}}},
     200, ModuleStart::Kind::Auto, LoopMode::Off,
     {{K::Start, 0}},
     {bulkLine("50000", "11"),
      bulkLine("130000", "22"),  // 125 bytes take 40 ms on the wire, then 40 ms apart
      bulkLine("210000", "33"),
      "250000 90 3C 64",         // once the last one has passed the wire
      "350000 80 3C 00"}},
    {"a seek's chase",
     {{0, {0xC0, 0x10}}, {0, {0xB0, 0x07, 0x50}}, {0, {0x90, 0x3C, 0x64}}, {500, {0xB0, 0x0A, 0x20}},
      {1000, {0x80, 0x3C, 0x00}}, {1500, {0x90, 0x3E, 0x64}}, {1600, {0x80, 0x3E, 0x00}}},
     2000, ModuleStart::Kind::Auto, LoopMode::Off,
     {{K::Start, 0}, {K::Clock, 300000}, {K::Silence}, {K::Start, 1200}, {K::Clock, 400000}, {K::Pos}},
     {"50000 C0 10", "50000 B0 07 50", "50000 90 3C 64",
      "drop", "now 80 3C 00", "silenced",
      "350000 C0 10", "350000 B0 07 50", "350000 B0 0A 20",  // the state at 1200 ms, no note
      "650000 90 3E 64", "750000 80 3E 00",                 // 300 and 400 ms after the seek's place
      "pos 1250"}},
    {"a loop jump",
     {{0, {0xC0, 0x05}}, {1000, {0xB0, 0x6F, 0x00}}, {1000, {0x90, 0x3C, 0x64}}},
     2000, ModuleStart::Kind::Auto, LoopMode::Forever,
     {{K::Start, 0}, {K::Clock, 600000}, {K::Pump}, {K::Clock, 1600000}, {K::Pump}, {K::Clock, 2100000}, {K::Pos},
      {K::Pass}},
     {"50000 C0 05",
      "1050000 B0 6F 00", "1050000 90 3C 64",
      "2050000 80 3C 00",                                        // the held note let go at the loop's end
      "2050000 C0 05",                                           // the loop start's state
      "2050000 B0 6F 00", "2050000 90 3C 64",                    // and the loop again
      "pos 1050", "pass 1"}},
    {"pause and resume",
     {{0, {0x90, 0x3C, 0x64}}, {1000, {0x80, 0x3C, 0x00}}},
     1000, ModuleStart::Kind::Auto, LoopMode::Off,
     {{K::Start, 0}, {K::Clock, 250000}, {K::Silence}, {K::Clock, 400000}, {K::Pos}, {K::Start, 200},
      {K::Clock, 800000}, {K::Pump}, {K::Pos}},
     {"50000 90 3C 64",
      "drop", "now 80 3C 00", "silenced",
      "pos 200",           // held where it was heard
      "1250000 80 3C 00",  // 800 ms after the place resumed at
      "pos 550"}},
    {"stop with a chord under the pedal",
     {{0, {0xB1, 0x40, 0x7F}}, {0, {0x90, 0x3C, 0x64}}, {0, {0x91, 0x40, 0x64}}, {20, {0x81, 0x40, 0x00}}},
     1000, ModuleStart::Kind::Auto, LoopMode::Off,
     {{K::Start, 0}, {K::Clock, 100000}, {K::Silence}, {K::Pos}, {K::Clock, 900000}, {K::Pump}},
     {"50000 B1 40 7F", "50000 90 3C 64", "50000 91 40 64", "70000 81 40 00",
      "drop", "now 80 3C 00", "silenced",  // the note still held; the pedal's note by CC64 and CC123
      "pos 50"}},                           // nothing more queued once stopped
    {"a stop while a note's note-off is queued",
     {{0, {0x90, 0x3C, 0x64}}, {300, {0x80, 0x3C, 0x00}}},
     1000, ModuleStart::Kind::Auto, LoopMode::Off,
     {{K::Start, 0}, {K::Clock, 200000}, {K::Silence}},
     {"50000 90 3C 64", "350000 80 3C 00",
      "drop", "now 80 3C 00", "silenced"}},  // its queued note-off dropped: sent at once instead
    {"mute, solo and restore while playing",
     {{0, {0x90, 0x3C, 0x64}}, {0, {0x91, 0x40, 0x64}}, {100, {0x90, 0x3E, 0x64}},
      {600, {0x90, 0x43, 0x64}}, {600, {0x91, 0x45, 0x64}},
      {900, {0x80, 0x3C, 0x00}}, {900, {0x80, 0x3E, 0x00}}, {900, {0x80, 0x43, 0x00}}, {900, {0x81, 0x40, 0x00}},
      {900, {0x81, 0x45, 0x00}},
      {1200, {0x90, 0x48, 0x64}}, {1200, {0x91, 0x48, 0x64}}, {1300, {0x80, 0x48, 0x00}}, {1300, {0x81, 0x48, 0x00}}},
     1400, ModuleStart::Kind::Auto, LoopMode::Off,
     {{K::Start, 0}, {K::Clock, 200000}, {K::Mute, 0x0001}, {K::Clock, 700000}, {K::Pump}, {K::Mute, 0xFFFE},
      {K::Clock, 800000}, {K::Pump}, {K::Clock, 1300000}, {K::Mute, 0}, {K::Pump}},
     {"50000 90 3C 64", "50000 91 40 64", "150000 90 3E 64",
      // Channel 1 muted at 200 ms: its queued note-ons dropped, its two notes let go, then CC123 and CC120.
      "drop notes 0", "now 80 3C 00", "now 80 3E 00", "now B0 7B 00", "now B0 78 00",
      "650000 91 45 64",  // channel 1's note-on at 600 ms not sent, channel 2's is
      "950000 80 3C 00", "950000 80 3E 00", "950000 80 43 00", "950000 81 40 00", "950000 81 45 00",
      // Channel 1 alone at 700 ms: channel 2's notes, sounding, let go at once; the others muted.
      "drop notes 1", "now 81 40 00", "now 81 45 00", "now B1 7B 00", "now B1 78 00",
      "3 to 16 muted",
      "1250000 90 48 64",  // channel 1 heard again, channel 2's note-on at 1200 ms not sent
      // Restored at 1300 ms: nothing sent then; the song goes on on every channel.
      "1350000 80 48 00", "1350000 81 48 00"}},
    {"the gauge's level",
     {{0, {0x90, 0x3C, 0x64}}, {100, {0x80, 0x3C, 0x00}}},
     200, ModuleStart::Kind::Gm, LoopMode::Off,
     {{K::Gain, 0.5}, {K::Start, 0}, {K::Clock, 100000}, {K::Gain, 0.25}},
     {"50000 F0 7E 7F 09 01 F7",
      "110000 F0 7F 7F 04 01 00 40 F7",  // after the reset's 60 ms: 8192 of 16383
      "112560 90 3C 64", "212560 80 3C 00",  // once its 8 bytes have passed the wire
      "now F0 7F 7F 04 01 00 20 F7"}},   // 4096, at once
    {"an unplug",
     {{0, {0x90, 0x3C, 0x64}}, {100, {0x80, 0x3C, 0x00}}, {600, {0x90, 0x3E, 0x64}}, {700, {0x80, 0x3E, 0x00}}},
     800, ModuleStart::Kind::Auto, LoopMode::Off,
     {{K::Start, 0}, {K::Clock, 300000}, {K::Unplug, 300000}, {K::Pump}, {K::Lost}, {K::Pos}, {K::Silence},
      {K::Clock, 400000}, {K::Pos}},
     {"50000 90 3C 64", "150000 80 3C 00",
      "lost yes", "pos 250",  // the place heard when it went
      "pos 250"}},            // kept: nothing more tried on the port
};

TEST(PortEngine, SchedulesPacesAndSilences) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c), expand(c.expected));
    }
}

TEST(PortEngine, ANewSongForgetsTheMutes) {
    const auto song = smf::read(rux::tests::smfFile(0, 500, {rux::tests::trackAt({{0, {0x90, 0x3C, 0x64}}}, 100)}));
    ASSERT_TRUE(song);
    RecordingSink sink;
    PortEngine engine(sink);
    engine.load(std::make_shared<const smf::Song>(*song));
    engine.setMuted(0x0001);
    engine.start(0);
    EXPECT_EQ(sink.lines, std::vector<std::string>{}) << "the muted channel's note-on not sent";
    engine.silence();
    engine.load(std::make_shared<const smf::Song>(*song));
    EXPECT_EQ(engine.muted(), 0);
    sink.lines.clear();
    engine.start(0);
    EXPECT_EQ(sink.lines, std::vector<std::string>{"50000 90 3C 64"});
}

TEST(PortEngine, MessagesAsTheWireCarriesThem) {
    EXPECT_EQ(masterVolumeMessage(16383), std::string("\xF0\x7F\x7F\x04\x01\x7F\x7F\xF7", 8));
    EXPECT_EQ(masterVolumeMessage(0), std::string("\xF0\x7F\x7F\x04\x01\x00\x00\xF7", 8));
}

}  // namespace
