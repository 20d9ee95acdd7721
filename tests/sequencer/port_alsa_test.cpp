// The ALSA back end against the kernel's sequencer: a song played through
// the real sink to the MIDI Through port arrives there, every message in
// order, and the silence after it. Needs /dev/snd/seq (the virtual
// machine's run); says plainly that it is skipped without one.
#include "linux/alsa_port.h"
#include "sequencer/port_engine.h"
#include "support/smf.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using namespace rux::sequencer;

// The test drives the engine itself: each turn of the loop pumps the song, then drains what came
// back to a second sequencer client. A skip returns at once, so no reader is made where the
// sequencer or the Through port is missing.
TEST(AlsaPort, ASongPlayedToMidiThroughArrivesInOrderThenTheSilence) {
    if (!std::filesystem::exists("/dev/snd/seq"))
        GTEST_SKIP() << "no ALSA sequencer here (/dev/snd/seq missing: this kernel has no sound support); "
                        "the virtual machine's run plays to a real port";
    const auto ports = rux::platform::linux_::listMidiPorts();
    const auto through = std::find_if(ports.begin(), ports.end(), [](const auto& p) { return p.clientName == "Midi Through"; });
    if (through == ports.end()) GTEST_SKIP() << "no Midi Through port (snd-seq-dummy not loaded)";

    // A reader on the port's other side.
    snd_seq_t* reader = nullptr;
    // Non-blocking, so that reading an empty queue returns an error at once; a blocking read would
    // hold up the loop that also has to pump the engine.
    ASSERT_EQ(snd_seq_open(&reader, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK), 0);
    const int in = snd_seq_create_simple_port(reader, "reader", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                              SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(in, 0);
    // Subscribed before anything is played, because a subscription delivers only what is sent
    // after it is made.
    ASSERT_EQ(snd_seq_connect_from(reader, in, through->client, through->port), 0);

    std::string why;
    auto sink = rux::platform::linux_::AlsaPortSink::open(through->name(), &why);
    ASSERT_TRUE(sink) << why;
    // 500 ticks a quarter at the default 500 ms a quarter make a tick one millisecond: the note
    // sounds from 0 to 200 ms and the track ends at 300.
    const auto song = smf::read(rux::tests::smfFile(
        0, 500, {rux::tests::trackAt({{0, {0xC0, 0x13}}, {0, {0x90, 0x3C, 0x64}}, {200, {0x80, 0x3C, 0x00}}}, 300)}));
    ASSERT_TRUE(song);
    PortEngine engine(*sink);
    engine.load(std::make_shared<const smf::Song>(*song));
    engine.start(0);
    sink->flush();
    std::vector<std::string> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // 3 messages of the song, then 3 controllers on each of 16 channels; the deadline ends the
    // wait if some do not arrive.
    while (got.size() < 3 + 48 && std::chrono::steady_clock::now() < until) {
        if (engine.playing()) {
            engine.pump();
            if (engine.ended()) engine.silence();
            sink->flush();
        }
        snd_seq_event_t* ev = nullptr;
        while (snd_seq_event_input(reader, &ev) >= 0 && ev) {
            char line[32];
            // Other event types are passed over uncounted; of a controller only the channel and
            // number are kept, not its value.
            if (ev->type == SND_SEQ_EVENT_PGMCHANGE)
                std::snprintf(line, sizeof line, "program %d %d", ev->data.control.channel, ev->data.control.value);
            else if (ev->type == SND_SEQ_EVENT_NOTEON)
                std::snprintf(line, sizeof line, "on %d %d", ev->data.note.note, ev->data.note.velocity);
            else if (ev->type == SND_SEQ_EVENT_NOTEOFF)
                std::snprintf(line, sizeof line, "off %d", ev->data.note.note);
            else if (ev->type == SND_SEQ_EVENT_CONTROLLER)
                std::snprintf(line, sizeof line, "cc %d %u", ev->data.control.channel, ev->data.control.param);
            else
                continue;
            got.push_back(line);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a poll's pace, not a synchronisation
    }
    snd_seq_close(reader);
    // Asserted before the list is indexed below. The inner loop takes all that is waiting, so
    // surplus messages can fail this too.
    ASSERT_EQ(got.size(), 3u + 48u);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 3),
              (std::vector<std::string>{"program 0 19", "on 60 100", "off 60"}));
    EXPECT_EQ(got[3], "cc 0 64");
    EXPECT_EQ(got.back(), "cc 15 120");
}

}  // namespace
