// Plays a small song built here to the ALSA sequencer port named on the
// command line, through the port engine and the real sink, as the player
// does, then silences the port; prints each message with the queue time the
// engine gave it ("<us> <bytes>", "now <bytes>") so that a recorder on the
// port can check what arrived and when. For a machine with a sequencer (the
// virtual machine's run); exits 77 (skipped) without one.
//
//   port_output_e2e PORT            PORT as "client:port" (aplaymidi -l's names)
//   port_output_e2e --list          the ports a song can be played to
#include "linux/alsa_port.h"
#include "sequencer/port_engine.h"
#include "support/smf.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using namespace rux::sequencer;

// Prints what the engine hands over, then passes it to the port.
class PrintingSink : public PortSink {
public:
    explicit PrintingSink(rux::platform::linux_::AlsaPortSink& port) : port_(port) {}
    bool schedule(std::int64_t at, std::string_view m) override { return print(std::to_string(at), m), port_.schedule(at, m); }
    bool sendNow(std::string_view m) override { return print("now", m), port_.sendNow(m); }
    void dropQueued() override { std::puts("drop"), port_.dropQueued(); }
    void dropQueuedNoteOns(int channel) override { std::printf("drop notes %d\n", channel), port_.dropQueuedNoteOns(channel); }
    std::int64_t clockUs() override { return port_.clockUs(); }
    bool flush() override { return port_.flush(); }

private:
    static void print(const std::string& at, std::string_view m) {
        std::printf("%s", at.c_str());
        for (char c : m) std::printf(" %02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
        std::printf("\n");
    }
    rux::platform::linux_::AlsaPortSink& port_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT | --list\n", argv[0]);
        return 2;
    }
    std::string why;
    if (std::string(argv[1]) == "--list") {
        const auto ports = rux::platform::linux_::listMidiPorts(&why);
        if (!why.empty()) return std::fprintf(stderr, "skipped: %s\n", why.c_str()), 77;
        for (const auto& p : ports) std::printf("%d:%d %s\n", p.client, p.port, p.name().c_str());
        return 0;
    }
    auto port = rux::platform::linux_::AlsaPortSink::open(argv[1], &why);
    if (!port) {
        std::fprintf(stderr, "%s: %s\n", argv[1], why.c_str());
        return why.rfind("no ALSA sequencer", 0) == 0 ? 77 : 1;
    }
    // One ms a tick: a GS reset, a program change, two system-exclusive
    // messages at once, a chord held over a pedal, a scale.
    std::vector<rux::tests::TickEvent> events = {
        {0, {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}},
        {0, {0xC0, 0x13}},
        {100, {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x64, 0x58, 0xF7}},
        {100, {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x04, 0x0B, 0xF7}},
        {200, {0xB0, 0x40, 0x7F}}, {200, {0x90, 0x3C, 0x64}}, {200, {0x90, 0x40, 0x64}},
    };
    for (int i = 0; i < 8; ++i) {
        events.push_back({static_cast<std::uint32_t>(400 + i * 125), {0x91, static_cast<std::uint8_t>(0x48 + i), 0x50}});
        events.push_back({static_cast<std::uint32_t>(500 + i * 125), {0x81, static_cast<std::uint8_t>(0x48 + i), 0x00}});
    }
    const auto song = smf::read(rux::tests::smfFile(0, 500, {rux::tests::trackAt(events, 1600)}));
    if (!song) return std::fprintf(stderr, "the song could not be read\n"), 1;
    PrintingSink sink(*port);
    PortEngine engine(sink);
    engine.load(std::make_shared<const smf::Song>(*song));
    engine.start(0);
    sink.flush();
    // Bounded: the song is 1.6 s long.
    for (int i = 0; i < 100 && !engine.ended(); ++i) {
        if (!sink.flush() || !engine.pump() || !sink.flush()) return std::fprintf(stderr, "the port has gone\n"), 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const bool ended = engine.ended();
    engine.silence();
    sink.flush();
    std::printf("ended %s\n", ended ? "yes" : "no");
    return ended ? 0 : 1;
}
