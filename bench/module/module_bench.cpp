// What the GM, GS and XG module costs on the audio thread, beside
// FluidSynth's own handling of the same messages (fluid_synth_sysex and
// fluid_synth_program_change on a synthesizer of its defaults, device id
// 0x10 so that it takes the messages it implements), on the same sound font.
//
//   module_bench [SOUNDFONT] [ROUNDS]
//
// Prints a table: mean and 99th-percentile nanoseconds a message, and the
// ratio of the means (Rux / FluidSynth). FluidSynth takes GS part messages
// only after a GS reset, so the rows run in this order.

#include "linux/fluid_synth.h"
#include "sequencer/module.h"

#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<char>;

struct Figures {
    double mean = 0, p99 = 0;
};

// Runs `once` `rounds` times, timing each call. The 99th percentile rather
// than the worst call: on a shared machine the worst is the scheduler's.
Figures measure(int rounds, const std::function<void(int)>& once) {
    std::vector<double> ns(static_cast<std::size_t>(rounds));
    Figures f;
    for (int i = 0; i < rounds; ++i) {
        const auto t = Clock::now();
        once(i);
        ns[std::size_t(i)] = std::chrono::duration<double, std::nano>(Clock::now() - t).count();
        f.mean += ns[std::size_t(i)];
    }
    f.mean /= rounds;
    std::sort(ns.begin(), ns.end());
    f.p99 = ns[ns.size() * 99 / 100];
    return f;
}

Bytes gs(int a1, int a2, int a3, int value) {
    const int sum = a1 + a2 + a3 + value;
    return {0x41, 0x10, 0x42, 0x12, char(a1), char(a2), char(a3), char(value), char((128 - sum % 128) % 128)};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string font = argc > 1 ? argv[1] : "/usr/share/sounds/sf2/TimGM6mb.sf2";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20000;
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function(FLUID_INFO, nullptr, nullptr);

    rux::platform::linux_::FluidSynthSource source(font, 44100);
    rux::sequencer::Synth* synth = source.wait();
    if (!synth) {
        std::fprintf(stderr, "module_bench: %s\n", source.failure().c_str());
        return 1;
    }
    rux::sequencer::Module module(*synth);

    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setint(settings, "synth.device-id", 0x10);
    fluid_synth_t* peer = new_fluid_synth(settings);
    if (fluid_synth_sfload(peer, font.c_str(), 1) == FLUID_FAILED) {
        std::fprintf(stderr, "module_bench: cannot load %s\n", font.c_str());
        return 1;
    }

    struct Row {
        const char* name;
        std::function<void(int)> rux, fluid;
    };
    const Bytes gsReset = gs(0x40, 0x00, 0x7F, 0x00), xgOn{0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00};
    const Bytes drums = gs(0x40, 0x1A, 0x15, 0x01), melodic = gs(0x40, 0x1A, 0x15, 0x00);
    const Bytes volume{0x7F, 0x7F, 0x04, 0x01, 0x00, 0x20}, badSum = {0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x01, 0x00};
    auto sysex = [&](const Bytes& a, const Bytes& b) {
        return Row{nullptr,
                   [&, a, b](int i) { const Bytes& m = i % 2 ? b : a; module.sysex(m.data(), int(m.size())); },
                   [&, a, b](int i) {
                       const Bytes& m = i % 2 ? b : a;
                       fluid_synth_sysex(peer, m.data(), int(m.size()), nullptr, nullptr, nullptr, 0);
                   }};
    };
    std::vector<Row> rows;
    auto add = [&](const char* name, Row r) {
        r.name = name;
        rows.push_back(std::move(r));
    };
    add("XG System On", sysex(xgOn, xgOn));
    add("GS reset", sysex(gsReset, gsReset));
    add("GS rhythm part on, off", sysex(drums, melodic));
    add("GM master volume", sysex(volume, volume));
    add("GS bad checksum", sysex(badSum, badSum));
    // Kit 30 is missing from the GM fonts: the nearest kit below, or FluidSynth's standard kit.
    module.sysex(drums.data(), int(drums.size()));
    fluid_synth_sysex(peer, gsReset.data(), int(gsReset.size()), nullptr, nullptr, nullptr, 0);
    fluid_synth_sysex(peer, drums.data(), int(drums.size()), nullptr, nullptr, nullptr, 0);
    add("drum program, missing kit", {nullptr, [&](int i) { module.programChange(10, i % 2 ? 30 : 0); },
                                      [&](int i) { fluid_synth_program_change(peer, 10, i % 2 ? 30 : 0); }});
    // Bank 8 is missing too: its capital tone.
    module.controlChange(0, 0, 8);
    fluid_synth_cc(peer, 0, 0, 8);
    add("melodic program, missing bank", {nullptr, [&](int i) { module.programChange(0, i % 128); },
                                          [&](int i) { fluid_synth_program_change(peer, 0, i % 128); }});

    std::printf("%-30s %12s %12s %12s %12s %8s\n", "message", "rux mean ns", "rux p99", "fluid mean", "fluid p99",
                "ratio");
    for (const Row& r : rows) {
        const Figures a = measure(rounds, r.rux), b = measure(rounds, r.fluid);
        std::printf("%-30s %12.0f %12.0f %12.0f %12.0f %8.2f\n", r.name, a.mean, a.p99, b.mean, b.p99, a.mean / b.mean);
    }
    delete_fluid_synth(peer);
    delete_fluid_settings(settings);
    return 0;
}
