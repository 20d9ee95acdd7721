// sequencer-render: the length and title lines, the WAV it writes, and its
// exit status when the open fails.

#include "support/command.h"
#include "support/smf.h"
#include "support/temp_folder.h"
#include "support/sound_font.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using rux::tests::TrackBuilder;

const std::string kTool = RUX_BINARY_DIR "/tools/sequencer-render/sequencer-render";

using ToolRun = rux::tests::CommandRun;

// The arguments reach a shell as they are, so paths go through quoted() first; the tool's stderr
// is dropped and can't mix with the output compared.
ToolRun runTool(const std::string& args) { return rux::tests::runCommand(kTool + " " + args + " 2>/dev/null"); }

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Each byte is made unsigned before it is shifted, or one from 0x80 up would spread its sign over
// the higher bits. The bytes 44 AC 00 00 give 0xAC44, 44100. The caller makes sure that four bytes
// exist from `at`.
std::uint32_t le32(const std::string& b, std::size_t at) {
    return std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8 | std::uint8_t(b[at + 2]) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

TEST(SequencerRenderTool, PrintLengthAndTitleAndWriteTheWholeSongAsWav) {
    const rux::tests::TempFolder temp{"rux-tool"};
    const fs::path dir = temp.path();
    // A title with a NUL inside, then one second of a note.
    TrackBuilder t;
    // The title's length byte, 5, counts the NUL too. The note lasts 960 ticks at 480 a quarter,
    // two quarters of 500000 microseconds each: the 1000 ms expected below.
    t.event(0, {0xFF, 0x03, 5, 'A', 'b', 0, 'c', 'd'}).tempo(0, 500000).event(0, {0x90, 60, 100}).event(960, {0x80, 60, 0}).end();
    const fs::path song = dir / "song.mid";
    rux::tests::writeFile(song, rux::tests::smfFile(0, 480, {t}));
    rux::tests::writeFile(dir / "text.mid", "no MIDI here");

    // The NUL is expected as a visible backslash and 0. A failed open still prints both lines,
    // with length 0 and the file's name as title.
    const struct {
        std::string name;
        fs::path input;
        int status;
        std::string out;
    } cases[] = {
        {"a song", song, 0, "length_ms=1000\ntitle=Ab\\0cd\n"},
        {"not a MIDI file", dir / "text.mid", 2, "length_ms=0\ntitle=text.mid\n"},
        {"a missing file", dir / "missing.mid", 2, "length_ms=0\ntitle=missing.mid\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path wav = dir / "out.wav";
        // Each case writes to the same path, so an earlier WAV must go before the file's absence
        // can prove anything.
        fs::remove(wav);
        const ToolRun r = runTool(quoted(c.input) + " " + quoted(wav) + " --soundfont " + rux::tests::kTestFont);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        if (c.status != 0) {
            EXPECT_FALSE(fs::exists(wav));
            continue;
        }
        std::ifstream in(wav, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The fixed offsets read below all lie within these 44 header bytes, so a shorter file
        // ends the test here.
        ASSERT_GE(bytes.size(), 44u);
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(le32(bytes, 24), 44100u);                 // rate
        EXPECT_EQ(std::uint8_t(bytes[22]), 2);             // channels
        EXPECT_EQ(std::uint8_t(bytes[34]), 16);            // bits
        EXPECT_EQ(le32(bytes, 40), bytes.size() - 44);     // data size
        // A frame takes 4 bytes, two channels of 16 bits.
        const double seconds = double(bytes.size() - 44) / 4 / 44100;
        EXPECT_GE(seconds, 1.0) << "the whole song";
        EXPECT_LE(seconds, 3.1) << "the song and a bounded release";
    }
    // Missing arguments give 1, distinct from the 2 of a failed open.
    EXPECT_EQ(runTool("").status, 1);
}

}  // namespace
