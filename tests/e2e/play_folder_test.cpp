// The real player on the test desktop plays a folder: three short songs one
// after the other by themselves, heard on the sink; the folder button with a
// cancelled choice leaves the playlist alone.
#include "e2e/e2e.h"
#include "support/smf.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace rux::e2e;

// A format-0 file: `notes` short notes of 100 ms, 500 ms apart, then a
// second of silence before its end.
std::string shortSong(int notes) {
    // Tempo 480000 us with 480 ticks a quarter makes one tick a millisecond.
    rux::tests::TrackBuilder track;
    track.tempo(0, 480000).event(0, {0xC0, 0x00});
    for (int i = 0; i < notes; ++i)
        track.event(i == 0 ? 0 : 400, {0x90, 0x48, 0x64}).event(100, {0x80, 0x48, 0x40});
    track.end(1000);
    return rux::tests::smfFile(0, 480, {track});
}

// Runs of blocks louder than a tenth of the loudest block, merged across
// gaps shorter than 120 ms; each run's start and end in ms.
std::vector<std::pair<int, int>> bursts(const std::vector<double>& rms, int blockMs) {
    const double peak = rms.empty() ? 0 : *std::max_element(rms.begin(), rms.end());
    std::vector<std::pair<int, int>> out;
    for (std::size_t i = 0; i < rms.size(); ++i) {
        if (rms[i] <= peak / 10) continue;
        const int t = static_cast<int>(i) * blockMs;
        if (!out.empty() && t - out.back().second <= 120) out.back().second = t + blockMs;
        else out.push_back({t, t + blockMs});
    }
    return out;
}

struct Player : ::testing::Test {
    fs::path songs;
    std::unique_ptr<ProgramDir> dir;
    std::unique_ptr<Process> rux;
    WindowId window = 0;

    void startWith(const std::string& folder) {
        dir = std::make_unique<ProgramDir>(
            crlfLines({"1500", "3000", folder, "0", "0", "1", "0", "0", "0", "0", "0"}));
        ASSERT_TRUE(dir->ok());
        rux = std::make_unique<Process>(dir->exe(), std::vector<std::string>{}, artefactDir() / "rux.log");
        const std::string caption = "Rux - [3曲] " + folder;
        const auto w = waitForWindow(rux->pid(), caption);
        if (!w) screenshot(artefactDir() / "no-window.png");
        ASSERT_TRUE(w) << "no window captioned " << caption;
        window = *w;
        // The manager maps the frame a moment after the client shows: a click
        // before then would miss.
        waitForFramePosition(window, 100, 200);
        std::this_thread::sleep_for(500ms);
    }
    // Clicks a command-bar control by its left edge in twips (expanded layout).
    void clickCommandBar(int leftTwips) {
        const int x = (60 + leftTwips + 180) / 15, y = (3720 + 160) / 15;
        ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(x),
                           std::to_string(y), "click", "1"}),
                  kExitedZero);
    }
    void makeSongs() {
        songs = artefactDir() / "songs";
        fs::create_directories(songs);
        for (int k = 1; k <= 3; ++k)
            ASSERT_TRUE(writeFile(songs / ("song" + std::to_string(k) + ".mid"), shortSong(k)));
    }
};

TEST_F(Player, PlaysTheFolderThroughInOrderByItself) {
    RUX_E2E_REQUIRE_DESKTOP();
    makeSongs();
    startWith(songs.string());
    screenshot(artefactDir() / "window.png", window);

    Recording rec;
    std::thread recorder([&] { rec = recordSink(9.0, artefactDir() / "playthrough.wav"); });
    // The recording must be under way before the first note.
    std::this_thread::sleep_for(1000ms);
    clickCommandBar(720);  // the play button
    recorder.join();
    ASSERT_GT(rec.samples.size(), 0u) << "nothing recorded from the sink";

    const auto runs = bursts(rmsPerBlock(rec, 10), 10);
    std::string seen;
    for (const auto& [from, to] : runs) seen += std::to_string(from) + "-" + std::to_string(to) + " ";
    // Song k is k notes, 500 ms apart; a song change leaves a gap of at least
    // the second the file ends with. Group the notes into songs by that gap.
    std::vector<int> notesPerSong;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (i == 0 || runs[i].first - runs[i - 1].second > 700) notesPerSong.push_back(0);
        ++notesPerSong.back();
    }
    ASSERT_GE(notesPerSong.size(), 3u) << "bursts: " << seen;
    EXPECT_EQ(notesPerSong[0], 1) << seen;
    EXPECT_EQ(notesPerSong[1], 2) << seen;
    EXPECT_EQ(notesPerSong[2], 3) << seen;

    ASSERT_TRUE(requestClose(window));
    const auto status = rux->waitExit(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, kExitedZero);
}

// With no audio output at all the title line blames the song, as it always
// has; the cause is on stderr, once however often Play is pressed.
TEST_F(Player, WithoutAnyAudioOutputTheLogNamesTheCauseOnce) {
    RUX_E2E_REQUIRE_DESKTOP();
    makeSongs();
    // Neither the sound server nor an ALSA device can be opened.
    struct Env {
        std::string name;
        std::optional<std::string> old;
    } saved[] = {{"PULSE_SERVER", {}}, {"ALSA_CONFIG_PATH", {}}};
    for (auto& e : saved)
        if (const char* v = std::getenv(e.name.c_str())) e.old = v;
    ::setenv("PULSE_SERVER", "unix:/nonexistent/rux-no-server", 1);
    ::setenv("ALSA_CONFIG_PATH", "/dev/null", 1);
    // The log is appended to: only this run's lines count.
    fs::remove(artefactDir() / "rux.log");
    startWith(songs.string());
    for (auto& e : saved) e.old ? ::setenv(e.name.c_str(), e.old->c_str(), 1) : ::unsetenv(e.name.c_str());
    const std::string cause = "no audio output could be opened";
    auto said = [&] {
        const std::string log = readFile(artefactDir() / "rux.log").value_or("");
        int n = 0;
        for (auto at = log.find(cause); at != std::string::npos; at = log.find(cause, at + 1)) ++n;
        return n;
    };
    for (int press = 0; press < 3; ++press) {
        SCOPED_TRACE(press);
        clickCommandBar(720);  // the play button
        // The first open waits for the sound font: a bound, not a measure.
        for (int i = 0; i < 600 && said() == 0; ++i) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(said(), 1) << readFile(artefactDir() / "rux.log").value_or("");
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_TRUE(requestClose(window));
    const auto status = rux->waitExit(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, kExitedZero);
    EXPECT_EQ(said(), 1) << "the whole run's log";
}

TEST_F(Player, TheFolderButtonWithACancelledChoiceChangesNothingButThePath) {
    RUX_E2E_REQUIRE_DESKTOP();
    makeSongs();
    startWith(songs.string());
    clickCommandBar(3240);  // the folder button
    auto chooser = waitForWindow(rux->pid(), "MIDIファイルのあるフォルダを指定してください", 5s);
    screenshot(artefactDir() / "chooser.png");
    ASSERT_TRUE(chooser) << "no folder chooser";
    ASSERT_EQ(pressEscape(*chooser), DialogEnd::closed);
    EXPECT_TRUE(findWindows(rux->pid(), "MIDIファイルのあるフォルダを指定してください").empty());
    EXPECT_EQ(findWindows(rux->pid(), "Rux - [3曲] " + songs.string()).size(), 1u);

    ASSERT_TRUE(requestClose(window));
    ASSERT_TRUE(rux->waitExit(20s));
    bool wellFormed = false;
    const auto lines = splitCrlfLines(dir->iniBytes().value_or(""), &wellFormed);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[2], songs.string());
}

}  // namespace
