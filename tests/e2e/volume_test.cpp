// The real player's volume gauge on the test desktop, with the real ALSA
// mixer through the pulse plug-in: a press and a drag set the sink's
// volume, the source menu switches to the synthesizer's own level, which
// changes the loudness on the sink while the sink's volume stays, and that
// level is back after a restart.
#include "e2e/e2e.h"
#include "support/smf.h"

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace rux::e2e;

// The gauge's top-left in the window's client area with the list shown, in
// pixels: the title panel at 2950 twips, the gauge 2200 twips in and 300 down.
constexpr int kGaugeX = 147, kGaugeY = 197 + 20;

// An organ chord held for a minute: a steady loudness to compare.
std::string heldChord() {
    rux::tests::TrackBuilder t;
    t.tempo(0, 500000).event(0, {0xC0, 19}).event(0, {0xB0, 7, 100});
    for (std::uint8_t note : {55, 60, 64}) t.event(0, {0x90, note, 90});
    t.event(480 * 120, {0x80, 55, 0}).event(0, {0x80, 60, 0}).event(0, {0x80, 64, 0}).end(0);
    return rux::tests::smfFile(0, 480, {t});
}

// The raw volume of each channel of the default sink.
std::vector<long> sinkVolume() {
    std::string out;
    if (runTool({"pactl", "get-sink-volume", "@DEFAULT_SINK@"}, &out) != kExitedZero) return {};
    std::vector<long> channels;
    static const std::regex channel(R"(([a-z-]+): (\d+) /)");
    for (std::sregex_iterator it(out.begin(), out.end(), channel), end; it != end; ++it)
        channels.push_back(std::stol((*it)[2]));
    return channels;
}

// Waits (bounded) until both channels of the sink hold `raw`; the last reading.
std::vector<long> waitForSinkVolume(long raw) {
    std::vector<long> v;
    for (int i = 0; i < 50; ++i) {
        v = sinkVolume();
        if (v == std::vector<long>{raw, raw}) break;
        std::this_thread::sleep_for(50ms);
    }
    return v;
}

double meanRms(const Recording& rec) {
    const auto blocks = rmsPerBlock(rec, 10);
    return blocks.empty() ? 0 : std::accumulate(blocks.begin(), blocks.end(), 0.0) / double(blocks.size());
}

struct Volume : ::testing::Test {
    fs::path songs, state;
    std::string savedState;
    bool hadState = false;
    std::unique_ptr<ProgramDir> dir;
    std::unique_ptr<Process> rux;
    WindowId window = 0;
    int runs = 0;

    void SetUp() override {
        RUX_E2E_REQUIRE_DESKTOP();
        songs = artefactDir() / "songs";
        fs::create_directories(songs);
        ASSERT_TRUE(writeFile(songs / "chord.mid", heldChord()));
        // The player keeps the synthesizer's level here; the other tests must not see it.
        state = artefactDir() / "state";
        fs::remove_all(state);
        if (const char* s = std::getenv("XDG_STATE_HOME")) savedState = s, hadState = true;
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        runTool({"pactl", "set-sink-volume", "@DEFAULT_SINK@", "65536"});
    }
    void TearDown() override {
        if (rux) rux->kill();
        hadState ? ::setenv("XDG_STATE_HOME", savedState.c_str(), 1) : ::unsetenv("XDG_STATE_HOME");
        if (desktopAvailable()) runTool({"pactl", "set-sink-volume", "@DEFAULT_SINK@", "65536"});
    }

    void start(const std::string& ini) {
        if (!dir) dir = std::make_unique<ProgramDir>(ini);
        ASSERT_TRUE(dir->ok());
        ++runs;
        rux = std::make_unique<Process>(dir->exe(), std::vector<std::string>{},
                                        artefactDir() / ("rux-" + std::to_string(runs) + ".log"));
        const std::string caption = "Rux - [1曲] " + songs.string();
        const auto w = waitForWindow(rux->pid(), caption);
        if (!w) screenshot(artefactDir() / "no-window.png");
        ASSERT_TRUE(w) << "no window captioned " << caption;
        window = *w;
        waitForFramePosition(window, 100, 200);
        std::this_thread::sleep_for(500ms);
    }
    void quit() {
        ASSERT_TRUE(requestClose(window));
        const auto status = rux->waitExit(20s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, kExitedZero);
        rux.reset();
    }
    void xdo(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        ASSERT_EQ(runTool(args), kExitedZero);
    }
    std::vector<std::string> to(int x, int y) {
        return {"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y)};
    }
    // Pointer at `offset` pixels right of the gauge's left edge, then the given actions.
    void onGauge(int offset, std::vector<std::string> then) {
        auto args = to(kGaugeX + offset, kGaugeY + 6);
        args.insert(args.end(), then.begin(), then.end());
        xdo(args);
    }
    // After a quit with the synthesizer source at level 3: a whole Rux.ini
    // naming that source, and the level file holding its value.
    void expectSynthesizerSavedAtLevel3() {
        bool wellFormed = false;
        const auto lines = splitCrlfLines(dir->iniBytes().value_or(""), &wellFormed);
        EXPECT_TRUE(wellFormed);
        ASSERT_EQ(lines.size(), 11u);
        EXPECT_EQ(lines[6], "0");
        EXPECT_EQ(readFile(state / "rux" / "synth-level").value_or("(none)"), "19660\n");
    }
    // The level the gauge shows on the screen: the light bars counted, -1
    // when the picture is not one of the gauge's.
    int shownLevel(const std::string& name) {
        const fs::path png = artefactDir() / (name + ".png");
        if (!screenshot(png, window)) return -2;
        QImage shot(QString::fromStdString(png.string()));
        if (shot.isNull()) return -3;
        int level = 0;
        for (int k = 1; k <= 10; ++k) {
            const QColor c = shot.pixelColor(kGaugeX + 7 + 4 * (k - 1) + 1, kGaugeY + 10);
            if (c == QColor(144, 144, 144)) level = k == level + 1 ? k : -1;
            else if (c != QColor(79, 79, 79)) return -1;
        }
        return level;
    }
    // Waits (bounded) until the sink carries sound.
    bool waitForSound() {
        for (int i = 0; i < 20; ++i)
            if (meanRms(recordSink(0.25)) > 0.005) return true;
        return false;
    }
};

TEST_F(Volume, TheGaugeSetsTheSinkAndTheSynthesizerLevelChangesTheLoudnessAndIsKept) {
    const std::string ini = crlfLines({"1500", "3000", songs.string(), "0", "0", "1", "2", "1", "0", "0", "0"});
    start(ini);
    EXPECT_EQ(shownLevel("start"), 10);

    // A press at 30 px (450 twips) is level 6: 65536 / 10 * 6 rounded.
    onGauge(30, {"click", "1"});
    EXPECT_EQ(waitForSinkVolume(39322), (std::vector<long>{39322, 39322}));
    EXPECT_EQ(shownLevel("pressed"), 6);

    // A drag follows the pointer, past both ends of the gauge too.
    onGauge(3, {"mousedown", "1"});
    EXPECT_EQ(waitForSinkVolume(0), (std::vector<long>{0, 0}));
    const struct {
        int offset;
        long raw;
    } drag[] = {{14, 19661}, {46, 65536}, {-40, 0}, {20, 26214}, {90, 65536}};
    for (const auto& d : drag) {
        SCOPED_TRACE(d.offset);
        onGauge(d.offset, {});
        EXPECT_EQ(waitForSinkVolume(d.raw), (std::vector<long>{d.raw, d.raw}));
    }
    xdo({"mouseup", "1"});
    EXPECT_EQ(shownLevel("dragged"), 10);

    // The source menu, then its first item: the synthesizer's own level, full.
    auto popups = [&] {
        int n = 0;
        for (const auto& w : listWindows(rux->pid())) n += w.viewable && !w.managed && !w.embedded;
        return n;
    };
    const int before = popups();
    onGauge(10, {"click", "3"});
    for (int i = 0; i < 50 && popups() == before; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(popups(), before + 1) << "the source menu did not open";
    screenshot(artefactDir() / "menu.png");
    xdo({"key", "Down", "Return"});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(shownLevel("synthesizer"), 10);

    xdo([&] {
        auto a = to(60 / 15 + 720 / 15 + 12, (3720 + 160) / 15);  // the play button
        a.insert(a.end(), {"click", "1"});
        return a;
    }());
    ASSERT_TRUE(waitForSound()) << "the chord is not heard";
    const double full = meanRms(recordSink(1.0, artefactDir() / "full.wav"));
    // 195 twips: level 3, 19660 of 65535.
    onGauge(13, {"click", "1"});
    // What the sound server still holds of the louder sound, and the reverb's tail, pass first.
    std::this_thread::sleep_for(500ms);
    const double low = meanRms(recordSink(1.0, artefactDir() / "low.wav"));
    EXPECT_EQ(shownLevel("synthesizer-low"), 3);
    EXPECT_NEAR(low / full, 19660.0 / 65535.0, 0.04) << "full " << full << " low " << low;
    EXPECT_EQ(sinkVolume(), (std::vector<long>{65536, 65536}));  // the sink stays
    quit();

    ASSERT_NO_FATAL_FAILURE(expectSynthesizerSavedAtLevel3());

    // Started again: the synthesizer plays at the level it was left at.
    start(ini);
    EXPECT_EQ(shownLevel("restarted"), 3);
    xdo([&] {
        auto a = to(60 / 15 + 720 / 15 + 12, (3720 + 160) / 15);
        a.insert(a.end(), {"click", "1"});
        return a;
    }());
    ASSERT_TRUE(waitForSound()) << "the chord is not heard after the restart";
    const double again = meanRms(recordSink(1.0, artefactDir() / "restarted.wav"));
    EXPECT_NEAR(again / full, 19660.0 / 65535.0, 0.04) << "full " << full << " after the restart " << again;
    std::printf("sink RMS: full level %.4f, level 3 %.4f (ratio %.3f), after the restart %.4f (ratio %.3f)\n", full,
                low, low / full, again, again / full);
    quit();
}

TEST_F(Volume, WithoutASoundServerTheSpeakersHaveNoControlAndTheSynthesizerLevelStillWorks) {
    // No server behind the address: ALSA's "default" finds no pulse plug-in
    // and, on this machine, no card either.
    const char* server = std::getenv("PULSE_SERVER");
    const std::string savedServer = server ? server : "";
    ::setenv("PULSE_SERVER", ("unix:" + (artefactDir() / "no-server").string()).c_str(), 1);
    const std::string ini = crlfLines({"1500", "3000", songs.string(), "0", "0", "1", "2", "1", "0", "0", "0"});
    start(ini);
    ::setenv("PULSE_SERVER", savedServer.c_str(), 1);
    if (HasFatalFailure()) return;
    EXPECT_EQ(shownLevel("speakers-missing"), 0);
    onGauge(30, {"click", "1"});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(shownLevel("speakers-pressed"), 6);  // drawn, though no mixer takes it
    EXPECT_EQ(sinkVolume(), (std::vector<long>{65536, 65536}));

    onGauge(10, {"click", "3"});
    std::this_thread::sleep_for(500ms);
    xdo({"key", "Down", "Return"});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(shownLevel("synthesizer-full"), 10);
    onGauge(13, {"click", "1"});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(shownLevel("synthesizer-low"), 3);
    quit();

    ASSERT_NO_FATAL_FAILURE(expectSynthesizerSavedAtLevel3());
}

}  // namespace
