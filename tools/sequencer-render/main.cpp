// sequencer-render FILE OUT.wav [--soundfont PATH]
//
// Opens FILE the way the player does (clsMIDI on the sequencer device), prints
//   length_ms=N   what clsMIDI::Length answers
//   title=T       the playlist's title of the file, UTF-8, each NUL as \0
// and renders the whole song with the device's offline path into a 16-bit
// stereo WAV file at 44.1 kHz. Exits 1 on bad arguments, 2 when the open
// fails, 3 when the WAV file cannot be written.

#include "linux/sequencer_device.h"
#include "linux/files.h"
#include "playback/clsMIDI.h"
#include "playlist/title_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Opens the song through clsMIDI, then pulls float blocks from the same device and stores them as
// interleaved 16-bit samples. The header is written twice: first with zero frames to reserve its
// 44 bytes, then over the same place once the count is known. The length and title lines are
// flushed before the open is checked, so they appear even when the program exits with 2.
void put16(std::ofstream& out, std::uint16_t v) { out.put(char(v & 0xFF)).put(char(v >> 8)); }
void put32(std::ofstream& out, std::uint32_t v) {
    put16(out, std::uint16_t(v & 0xFFFF));
    put16(out, std::uint16_t(v >> 16));
}

void writeHeader(std::ofstream& out, int rate, std::uint32_t frames) {
    // A frame is two samples of 2 bytes, so one second at 44.1 kHz makes 176400 bytes.
    const std::uint32_t dataBytes = frames * 4;
    out.write("RIFF", 4);
    put32(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);  // PCM
    // From here on: channels, frames per second, bytes per second, bytes per frame, bits per
    // sample.
    put16(out, 2);
    put32(out, std::uint32_t(rate));
    put32(out, std::uint32_t(rate) * 4);
    put16(out, 4);
    put16(out, 16);
    out.write("data", 4);
    put32(out, dataBytes);
}

std::int16_t toPcm(float x) {
    // Clamping comes first because a louder sample would not fit 16 bits. Full scale is symmetric:
    // 1 gives 32767 and -1 gives -32767.
    return static_cast<std::int16_t>(std::lrint(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
}

int usage() {
    std::fprintf(stderr, "usage: sequencer-render FILE OUT.wav [--soundfont PATH]\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    rux::platform::linux_::DeviceOptions options;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--soundfont") {
            // Steps onto the path, so it is not taken as a positional argument; an option with
            // nothing after it ends in the usage text.
            if (++i == args.size()) return usage();
            options.soundFont = args[i];
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2) return usage();
    const std::string& file = positional[0];
    const std::string& wav = positional[1];

    auto device = rux::platform::linux_::makeOfflineSequencer(options);
    rux::clsMIDI midi(*device);
    midi.FileName("\"" + file + "\"");
    std::printf("length_ms=%d\n", midi.Length());

    const std::size_t slash = file.rfind('/');
    // The folder keeps its slash: "songs/a.mid" splits into "songs/" and "a.mid", and a bare name
    // leaves the folder empty.
    const std::string folder = slash == std::string::npos ? "" : file.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    rux::platform::linux_::LinuxFiles files;
    const QByteArray title = rux::playlist::GetMidiTitle(files, folder, name).toUtf8();
    std::string shown;
    // A raw NUL would end the %s below early.
    for (char c : title) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    std::printf("title=%s\n", shown.c_str());
    std::fflush(stdout);

    // An empty mode is the sign of a failed open. Testing it before the output is opened leaves an
    // existing WAV file untouched.
    if (midi.Mode().empty()) {
        std::fprintf(stderr, "sequencer-render: %s could not be opened\n", file.c_str());
        return 2;
    }

    std::ofstream out(wav, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::fprintf(stderr, "sequencer-render: cannot write %s\n", wav.c_str());
        return 3;
    }
    const int rate = device->sampleRate();
    writeHeader(out, rate, 0);
    midi.Play();
    constexpr std::size_t kBlock = 8192;
    std::vector<float> left(kBlock), right(kBlock);
    std::vector<char> pcm(kBlock * 4);
    std::uint64_t frames = 0;
    // A return of 0 ends the song. A block may be short, so only its n frames are converted and
    // written.
    while (const std::size_t n = device->render(left.data(), right.data(), kBlock)) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::int16_t l = toPcm(left[i]), r = toPcm(right[i]);
            // Low byte first, whatever the host's order: -2 is stored as FE FF.
            pcm[4 * i] = char(l & 0xFF);
            pcm[4 * i + 1] = char((l >> 8) & 0xFF);
            pcm[4 * i + 2] = char(r & 0xFF);
            pcm[4 * i + 3] = char((r >> 8) & 0xFF);
        }
        out.write(pcm.data(), std::streamsize(n * 4));
        frames += n;
    }
    // The sizes are known only now.
    out.seekp(0);
    writeHeader(out, rate, std::uint32_t(std::min<std::uint64_t>(frames, 0x3FFFFFFF)));
    out.close();
    // Stream errors stick, so this one test after the closing flush also catches a write that
    // failed inside the loop.
    if (!out) {
        std::fprintf(stderr, "sequencer-render: cannot write %s\n", wav.c_str());
        return 3;
    }
    return 0;
}
