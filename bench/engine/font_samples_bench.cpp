// Reading a sound font's samples as a song's instruments need them
// (FontSamples::AsSelected) against reading them all at the load (Whole):
// font_samples.sh runs it and prints the table.
//
//   font_samples_bench start FONT FILE.mid whole|selected   from making the synthesizer to the open's
//                                        return, and to the first sound rendered (offline output), then
//                                        the resident memory after ten seconds of the song
//   font_samples_bench compare FONT FILE.mid    the whole song rendered both ways: samples that differ,
//                                        the largest difference and the peak
//   font_samples_bench walk FILE.mid            the walk of the song's instruments at open (median of 9)
//   font_samples_bench select FONT               a program change to an instrument not held, which reads it
//                                        where it is made (the audio thread), against one held
// Each prints "key=value" lines.

#include "linux/fluid_synth.h"
#include "sequencer/instruments.h"
#include "sequencer/offline_output.h"
#include "sequencer/player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using rux::platform::linux_::FontSamples;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

long statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return -1;
}

struct Rig {
    rux::sequencer::OfflineOutput* output = nullptr;
    std::unique_ptr<rux::sequencer::Player> player;
};

Rig makeRig(const std::string& font, FontSamples samples) {
    rux::sequencer::PlayerParts parts;
    parts.synth = std::make_unique<rux::platform::linux_::FluidSynthSource>(font, 44100, nullptr, samples);
    auto output = std::make_unique<rux::sequencer::OfflineOutput>();
    Rig rig;
    rig.output = output.get();
    parts.output = std::move(output);
    rig.player = rux::sequencer::makePlayer(std::move(parts));
    return rig;
}

int start(const std::string& font, const std::string& file, FontSamples samples) {
    const auto t0 = Clock::now();
    Rig rig = makeRig(font, samples);
    if (rig.player->open(file) != rux::sequencer::Result::Ok) return 2;
    const double openMs = msSince(t0);
    rig.player->play();
    std::vector<float> left(64), right(64);
    double firstMs = -1;
    std::size_t frames = 0;
    while (frames < 44100 * 10) {
        const std::size_t n = rig.output->render(left.data(), right.data(), left.size());
        if (n == 0) break;
        if (firstMs < 0)
            for (std::size_t i = 0; i < n; ++i)
                if (left[i] != 0 || right[i] != 0) {
                    firstMs = msSince(t0);
                    break;
                }
        frames += n;
    }
    std::printf("open_ms=%.1f\nfirst_sound_ms=%.1f\nrss_mb=%.1f\npeak_rss_mb=%.1f\n", openMs, firstMs,
                double(statusKb("VmRSS:")) / 1024, double(statusKb("VmHWM:")) / 1024);
    return 0;
}

std::vector<float> renderAll(const std::string& font, const std::string& file, FontSamples samples) {
    Rig rig = makeRig(font, samples);
    std::vector<float> out;
    if (rig.player->open(file) != rux::sequencer::Result::Ok) return out;
    rig.player->play();
    std::vector<float> left(8192), right(8192);
    for (std::size_t n; (n = rig.output->render(left.data(), right.data(), left.size())) > 0;)
        for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), {left[i], right[i]});
    return out;
}

int compare(const std::string& font, const std::string& file) {
    const std::vector<float> whole = renderAll(font, file, FontSamples::Whole);
    const std::vector<float> selected = renderAll(font, file, FontSamples::AsSelected);
    std::size_t differ = 0;
    float most = 0, peak = 0;
    for (std::size_t i = 0; i < std::min(whole.size(), selected.size()); ++i) {
        differ += whole[i] != selected[i];
        most = std::max(most, std::fabs(whole[i] - selected[i]));
        peak = std::max(peak, std::fabs(whole[i]));
    }
    std::printf("samples=%zu\nsamples_selected=%zu\ndiffering=%zu\nlargest_difference=%.3g\npeak=%.3g\ndifference_db=%.1f\n",
                whole.size(), selected.size(), differ, double(most), double(peak),
                most > 0 ? 20 * std::log10(double(most)) : -999.0);
    return 0;
}

// Answers as FluidR3 would for the GS maps: bank 0 only.
class Bank0 final : public rux::sequencer::QuietSynth {
public:
};

int walk(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto song = rux::sequencer::smf::read(bytes);
    if (!song) return 2;
    Bank0 synth;
    std::vector<double> ms;
    std::size_t count = 0;
    for (int run = 0; run < 9; ++run) {
        const auto t0 = Clock::now();
        count = rux::sequencer::songInstruments(*song, synth).size();
        ms.push_back(msSince(t0));
    }
    std::sort(ms.begin(), ms.end());
    std::printf("events=%zu\ninstruments=%zu\nwalk_ms=%.2f\n", song->events.size(), count, ms[4]);
    return 0;
}

int select(const std::string& font) {
    rux::platform::linux_::FluidSynthSource source(font, 44100, nullptr, FontSamples::AsSelected);
    rux::sequencer::Synth* synth = source.wait();
    if (!synth) return 2;
    synth->holdInstruments({{false, 0, 40}});
    const auto time = [&](int program) {
        const auto t0 = Clock::now();
        synth->setInstrument(0, false, 0, program);
        return msSince(t0);
    };
    std::printf("held_violin_ms=%.3f\n", time(40));
    for (const int program : {1, 19, 48, 56, 73})
        std::printf("not_held_program_%d_ms=%.1f\n", program, time(program));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "start")
        return start(args[1], args[2], args[3] == "selected" ? FontSamples::AsSelected : FontSamples::Whole);
    if (args.size() == 3 && args[0] == "compare") return compare(args[1], args[2]);
    if (args.size() == 2 && args[0] == "walk") return walk(args[1]);
    if (args.size() == 2 && args[0] == "select") return select(args[1]);
    std::fprintf(stderr, "usage: font_samples_bench start FONT FILE whole|selected | compare FONT FILE | walk FILE | select FONT\n");
    return 1;
}
