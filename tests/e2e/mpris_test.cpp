// The desktop's media controls (MPRIS2) on the private session bus: a
// Python client (python3-dbus) calls the player's methods and reads its
// properties, as GNOME's and KDE's media keys do; the window, the sound on
// the null sink and the signals the player sends must agree with them.
#include "e2e/e2e.h"
#include "support/smf.h"
#include "support/temp_folder.h"

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

namespace {

using namespace rux::e2e;

// The bus name the first player owns. A second copy running beside it takes this name with
// ".instance" and its process id added, so every client helper below takes the name as a
// parameter.
const std::string kName = "org.mpris.MediaPlayer2.rux";

// A format-0 file of `lengthMs` (one tick is one millisecond): a note of
// 150 ms every 250 ms, and first a track name meta event with `title`'s
// bytes when given.
std::string song(int lengthMs, const std::string& title = {}) {
    // The delta of each event counts from the one before it, so the order of the calls is the
    // order in the file: title, tempo and program at tick 0, then the notes, then the end.
    rux::tests::TrackBuilder track;
    if (!title.empty()) {
        // The title's length goes into a single byte, which as a MIDI variable-length number holds
        // at most 127. The ten bytes of the Shift_JIS title give FF 03 0A and then the text.
        std::vector<std::uint8_t> name{0xFF, 0x03, static_cast<std::uint8_t>(title.size())};
        name.insert(name.end(), title.begin(), title.end());
        track.vlqEvent(0, name);
    }
    track.tempo(0, 480000);      // 480000 us a quarter of 480 ticks
    track.event(0, {0xC0, 0x50});  // a square lead: loud and steady
    int t = 0;
    // The last note ends at least 50 ms before the end of the song. For 20000 ms the last start is
    // 19750, since 19750 + 150 = 19900 is within 19950 and the next start, 20000, is not.
    for (int at = 0; at + 150 <= lengthMs - 50; at += 250) {
        // `t` is where the last note ended: the first note has delta 0, each later one 250 - 150 =
        // 100 ticks.
        track.event(static_cast<std::uint32_t>(at - t), {0x90, 0x45, 0x7F});
        track.event(150, {0x80, 0x45, 0x40});
        t = at + 150;
    }
    // The remaining ticks bring the end to exactly `lengthMs`, which the test of mpris:length
    // relies on: after a last note ending at 29900, 100 more make 30000.
    track.end(static_cast<std::uint32_t>(lengthMs - t));
    return rux::tests::smfFile(0, 480, {track});
}

// "きらきら星" in Shift_JIS, as old files carry their titles.
const std::string kKirakiraSjis = "\x82\xab\x82\xe7\x82\xab\x82\xe7\x90\xaf";

// The client's JSON answer, or an undefined value when the call failed.
QJsonValue client(const std::vector<std::string>& args, const std::string& name = kName) {
    // The name goes before the command, so the same commands reach either the first player or an
    // instance of it.
    std::vector<std::string> argv = {"/usr/bin/python3", RUX_SOURCE_DIR "/tests/e2e/mpris_client.py", "--name", name};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    if (runTool(argv, &out, 20s) != kExitedZero) return QJsonValue(QJsonValue::Undefined);
    // The answer may be a bare number, string or null, and QJsonDocument parses only an array or
    // object at the top level. The brackets make it an array of one, whose element is the answer.
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString("[" + out + "]"));
    return doc.isArray() && !doc.array().isEmpty() ? doc.array().at(0) : QJsonValue(QJsonValue::Undefined);
}

// True only when the client answered JSON null. A failed call comes back as undefined, which Qt
// keeps apart from null, so it counts as false here.
bool call(const std::vector<std::string>& methodAndArgs, const std::string& name = kName) {
    std::vector<std::string> args = {"call"};
    args.insert(args.end(), methodAndArgs.begin(), methodAndArgs.end());
    return client(args, name).isNull();
}

// Every property in one object. After a failed call the object is empty, and the look-ups in it
// then give "", -1 or false through the helpers below and toBool().
QJsonObject all(const std::string& name = kName) { return client({"all"}, name).toObject(); }

std::string text(const QJsonValue& v) { return v.toString().toStdString(); }
// A missing or non-numeric value becomes -1, so an absent position is never mistaken for 0 and an
// absent process id never equals a real one.
long long number(const QJsonValue& v) { return static_cast<long long>(v.toDouble(-1)); }

// The path is joined as it is, without percent-encoding, so this gives a proper URL only for paths
// that need no escaping.
std::string fileUrl(const fs::path& p) { return "file://" + p.string(); }

// Mean difference of two same-sized pictures, 0 to 255.
double difference(const QImage& a, const QImage& b) {
    // Pictures that cannot be compared count as equal, so a check that a button changed its look
    // fails when a screenshot is missing.
    if (a.size() != b.size() || a.isNull()) return 0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            // The three channels are added up here and averaged at the end: pictures whose pixels
            // all differ by 12 in red alone give 12 / 3 = 4.
            sum += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue());
        }
    return sum / (3.0 * a.width() * a.height());
}

// A private folder of its own for sockets, under $XDG_RUNTIME_DIR (else
// /tmp): a socket's path holds at most 107 bytes, whatever the checkout's
// path is. Removed with everything in it.
fs::path socketBase() {
    // The variable may be unset, empty or name a folder that is gone; each case falls back to
    // /tmp. The error code overload keeps the directory check from throwing.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return runtime && *runtime && fs::is_directory(runtime, ec) ? fs::path(runtime) : fs::path("/tmp");
}

// A scope's own socket folder. `folder` has to stay declared before `path`: members are
// initialized in that order, and `path` is read from `folder`.
struct SocketDir {
    rux::tests::TempFolder folder{"rux-bus", socketBase()};
    fs::path path = folder.path();
};

// The fixture the tests share: makeSongs() writes the playlist, start() launches the player on a
// folder and fills `dir`, `rux` and `window`, quit() ends it over the bus. `rux` is declared after
// `dir` and so is destroyed before it, while the program's folder object still exists.
struct MediaControls : ::testing::Test {
    fs::path songs;
    std::unique_ptr<ProgramDir> dir;
    std::unique_ptr<Process> rux;
    WindowId window = 0;

    // Three songs whose names sort a, b, c, the order the Next and Previous checks expect. Their
    // titles differ in kind: Shift_JIS, ASCII and none at all.
    void makeSongs() {
        songs = artefactDir() / "songs";
        // Songs left from an earlier run would change the playlist's length, and start() waits for
        // a caption with the exact count.
        fs::remove_all(songs);
        fs::create_directories(songs);
        // Long enough that no song ends while a busy machine runs the
        // client calls one after another.
        ASSERT_TRUE(writeFile(songs / "a.mid", song(30000, kKirakiraSjis)));
        ASSERT_TRUE(writeFile(songs / "b.mid", song(20000, "Song B")));
        ASSERT_TRUE(writeFile(songs / "c.mid", song(20000)));
    }
    // Starts the player on `folder` with the window shown and the list
    // expanded, and waits for its window and its name on the bus.
    void start(const std::string& folder, const std::string& random = "0", int count = 3) {
        // The settings the player reads at its start, one per line: the first two are the window's
        // position, the third the song folder, the fourth random play. The player writes the same
        // eleven lines back, which later tests count.
        dir = std::make_unique<ProgramDir>(
            crlfLines({"1500", "3000", folder, random, "0", "1", "0", "0", "0", "0", "0"}));
        ASSERT_TRUE(dir->ok());
        rux = std::make_unique<Process>(dir->exe(), std::vector<std::string>{}, artefactDir() / "rux.log");
        // The caption carries the number of songs, so finding this window also shows that the
        // folder was read with the expected result.
        const std::string caption = "Rux - [" + std::to_string(count) + "曲] " + folder;
        const auto w = waitForWindow(rux->pid(), caption);
        if (!w) screenshot(artefactDir() / "no-window.png");
        ASSERT_TRUE(w) << "no window captioned " << caption;
        window = *w;
        // The first two settings are in twips, 15 to a pixel: 1500 / 15 = 100 and 3000 / 15 = 200.
        // Clicks and screenshots wait until the frame has settled there.
        waitForFramePosition(window, 100, 200);
        // The answer is the owner's process id. Comparing it with the started process rules out
        // that another player on the same bus answers the test's calls.
        const QJsonValue owner = client({"wait", "10"});
        ASSERT_EQ(number(owner), rux->pid()) << "the player does not own " << kName;
    }
    // The call must be answered before the player goes, and the exit status must be zero; a player
    // that crashed on its way out fails here.
    void quit() {
        ASSERT_TRUE(call({"Quit"}));
        const auto status = rux->waitExit(20s);
        ASSERT_TRUE(status) << "Quit did not end the player";
        EXPECT_EQ(*status, kExitedZero);
    }
    // The command bar's button whose left edge is `leftTwips`, cut out of
    // a screenshot of the window.
    QImage button(const std::string& shot, int leftTwips) {
        // Twips again, 60 of them an offset to the left of the bar: the play button at 720 is cut
        // out at (60 + 720) / 15 = 52 across and 3720 / 15 = 248 down, 24 by 21 pixels.
        const fs::path png = artefactDir() / (shot + ".png");
        if (!screenshot(png, window)) return {};
        return QImage(QString::fromStdString(png.string())).copy((60 + leftTwips) / 15, 3720 / 15, 24, 21);
    }
};

// Clicks the folder button and waits for the chooser. On a busy machine a
// click can come before the window manager is ready for it: the screen is
// kept and the click given once more.
std::optional<WindowId> openFolderChooser(pid_t pid, WindowId window, const std::string& prompt) {
    // The middle of the folder button in window pixels: 180 twips are half of its 24 pixel width,
    // so x = 3480 / 15 = 232 and y = 3880 / 15 = 258, rounded down.
    const int x = (60 + 3240 + 180) / 15, y = (3720 + 160) / 15;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        if (runTool({"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y),
                     "click", "1"}) != kExitedZero)
            return std::nullopt;
        // The second wait is longer, 10 s after 5 s. Nothing is returned when both pass without a
        // chooser, or at once when xdotool itself fails.
        if (auto chooser = waitForWindow(pid, prompt, attempt == 1 ? 5s : 10s)) return chooser;
        screenshot(artefactDir() / ("no-chooser-" + std::to_string(attempt) + ".png"));
    }
    return std::nullopt;
}

// Each block's loudness of a recording made while `during` runs.
std::vector<double> loudness(double seconds, const fs::path& wav, const std::function<void()>& during) {
    // The recorder thread writes `rec` and this thread reads it only after the join. An ASSERT
    // that fails inside `during` leaves just that lambda, so the join is still reached.
    Recording rec;
    std::thread recorder([&] { rec = recordSink(seconds, wav); });
    during();
    recorder.join();
    return rmsPerBlock(rec, 10);
}

// The highest value in [from, to), with `to` cut to the length of the recording. An empty range
// gives 0, the same as silence, so callers check first that something was recorded.
double loudest(const std::vector<double>& rms, std::size_t from, std::size_t to) {
    double m = 0;
    for (std::size_t i = from; i < std::min(to, rms.size()); ++i) m = std::max(m, rms[i]);
    return m;
}

// One long run, as each phase starts from the state the one before left: stopped, playing, paused,
// moved, next and previous, stopped, started again. The signals gathered meanwhile are compared at
// the end, so a call added in between may change the expected list there.
TEST_F(MediaControls, PlayPauseSeekAndChangeSongsAsTheButtonsDo) {
    RUX_E2E_REQUIRE_DESKTOP();
    makeSongs();
    start(songs.string());
    // The loop below looks for "ready" in this file; one left from an earlier run would end the
    // wait before the new monitor listens.
    fs::remove(artefactDir() / "signals.jsonl");
    Process monitor("/usr/bin/python3", {RUX_SOURCE_DIR "/tests/e2e/mpris_client.py", "monitor"},
                    artefactDir() / "signals.jsonl");
    // Up to 200 times 50 ms, 10 s. The monitor has to listen before the first Play, or the first
    // state change would be missing from the list at the end.
    for (int i = 0; i < 200 && readFile(artefactDir() / "signals.jsonl").value_or("").find("ready") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(50ms);

    EXPECT_EQ(text(client({"get", "root", "Identity"})), "Rux");
    EXPECT_EQ(text(client({"get", "root", "DesktopEntry"})), "rux");
    QJsonObject p = all();
    EXPECT_EQ(text(p["PlaybackStatus"]), "Stopped");
    EXPECT_EQ(text(p["Metadata"].toObject()["xesam:url"]), fileUrl(songs / "a.mid"));
    EXPECT_EQ(text(p["Metadata"].toObject()["xesam:title"]), "a.mid") << "the entry's list text while nothing was started";
    EXPECT_TRUE(p["CanPlay"].toBool());
    EXPECT_TRUE(p["CanGoNext"].toBool());
    EXPECT_TRUE(p["CanGoPrevious"].toBool());
    EXPECT_FALSE(p["CanSeek"].toBool());
    EXPECT_EQ(number(p["Position"]), 0);
    // The reference look of the stopped play button, compared once while playing and once more
    // after Stop.
    const QImage playStopped = button("stopped", 720);

    // Play at about 0.8 s of a 5 s recording, pause at about 3 s or, on a
    // busy machine, later: the silence of the pause is recorded after it.
    QImage playPlaying, pausePlaying, pausePaused;
    // Stays -1 if the recorded steps break off early, so the comparison with the paused position
    // cannot pass by chance.
    long long pausedAt = -1;
    const auto rms = loudness(5.0, artefactDir() / "play-pause.wav", [&] {
        std::this_thread::sleep_for(800ms);
        ASSERT_TRUE(call({"Play"}));
        std::this_thread::sleep_for(1200ms);
        p = all();
        playPlaying = button("playing", 720);
        pausePlaying = button("playing", 360);
        std::this_thread::sleep_for(1000ms);
        ASSERT_TRUE(call({"Pause"}));
        // Read after Pause has returned, so this is the place the song rests at. The same value is
        // expected more than a second later.
        pausedAt = number(client({"get", "player", "Position"}));
    });
    // With too few blocks the peak would be meaningless, and the silence checks below measure
    // against it.
    ASSERT_GT(rms.size(), 400u) << "nothing recorded from the sink";
    // `p` still holds what was read in the middle of the recording, 1.2 s after Play, not the
    // paused state the player is in by now.
    EXPECT_EQ(text(p["PlaybackStatus"]), "Playing");
    EXPECT_EQ(text(p["Metadata"].toObject()["xesam:title"]), "きらきら星") << "the title line, decoded from Shift_JIS";
    EXPECT_EQ(text(p["Metadata"].toObject()["xesam:url"]), fileUrl(songs / "a.mid"));
    // MPRIS counts in microseconds: 30000 ticks of 1 ms are 30000000.
    EXPECT_EQ(number(p["Metadata"].toObject()["mpris:length"]), 30000000);
    EXPECT_TRUE(p["CanSeek"].toBool());
    EXPECT_GT(number(p["Position"]), 0);
    // Silence is judged relative to this peak, so the checks do not depend on the sink's volume:
    // with a peak of 0.2, anything below 0.01 counts as silent.
    const double peak = loudest(rms, 0, rms.size());
    EXPECT_GT(peak, 0.005) << "no sound after Play";
    EXPECT_GT(difference(playStopped, playPlaying), 4) << "the play button did not take its playing look";

    const auto whilePaused = loudness(1.0, artefactDir() / "paused.wav", [] {});
    ASSERT_GT(whilePaused.size(), 50u) << "nothing recorded from the sink";
    EXPECT_LT(loudest(whilePaused, 0, whilePaused.size()), peak / 20) << "still sound after Pause";
    pausePaused = button("paused", 360);
    EXPECT_GT(difference(pausePlaying, pausePaused), 4) << "the pause button did not take its paused look";
    p = all();
    EXPECT_EQ(text(p["PlaybackStatus"]), "Paused");
    EXPECT_EQ(number(p["Position"]), pausedAt) << "a paused song moved";
    EXPECT_FALSE(p["CanSeek"].toBool());

    // Play resumes where the song was paused; it does not start it again.
    ASSERT_TRUE(call({"Play"}));
    p = all();
    EXPECT_EQ(text(p["PlaybackStatus"]), "Playing");
    // Some time passes between Play and the reading, so the position may be later than the pause,
    // but a song started again would be below it.
    EXPECT_GE(number(p["Position"]), pausedAt);
    // The id of this run of the song. SetPosition needs it, and the cases below use it to tell
    // that the song was not changed.
    const std::string id = text(p["Metadata"].toObject()["mpris:trackid"]);

    ASSERT_TRUE(call({"SetPosition", id, "5000000"}));
    // The song plays on while the client starts and asks, so up to 1.5 s past the requested 5 s is
    // accepted.
    const long long moved = number(client({"get", "player", "Position"}));
    EXPECT_GE(moved, 5000000);
    EXPECT_LT(moved, 6500000);

    // Calls that must not move the song: each leaves it playing on, forward.
    struct Case {
        const char* what;
        std::vector<std::string> call;
    };
    // The song is 30000000 long, so 30000001 is the first position past its end; the largest
    // 64-bit number shows that nothing overflows on the way.
    const Case ignored[] = {
        {"stale track id", {"SetPosition", "/org/mpris/MediaPlayer2/rux/track/999", "0"}},
        {"the no-track id", {"SetPosition", "/org/mpris/MediaPlayer2/TrackList/NoTrack", "0"}},
        {"negative position", {"SetPosition", id, "-1"}},
        {"past the end", {"SetPosition", id, "30000001"}},
        {"far past the end", {"SetPosition", id, "9223372036854775807"}},
    };
    for (const auto& c : ignored) {
        SCOPED_TRACE(c.what);
        const long long before = number(client({"get", "player", "Position"}));
        ASSERT_TRUE(call(c.call));
        p = all();
        EXPECT_EQ(text(p["PlaybackStatus"]), "Playing");
        EXPECT_EQ(text(p["Metadata"].toObject()["mpris:trackid"]), id);
        // A position below the earlier one would mean the song jumped back or started over, as the
        // cases with position 0 would make it do.
        EXPECT_GE(number(p["Position"]), before);
    }

    ASSERT_TRUE(call({"Seek", "-9223372036854775807"}));
    // The seek is carried out on the player's own turn, a moment after the
    // call's reply; from the start the song is under a second in for a second.
    long long back = number(client({"get", "player", "Position"}));
    for (const auto limit = std::chrono::steady_clock::now() + 2s; back >= 1000000 && std::chrono::steady_clock::now() < limit;
         std::this_thread::sleep_for(20ms))
        back = number(client({"get", "player", "Position"}));
    EXPECT_LT(back, 1000000) << "a huge step back goes to the start";
    // Seek past the end goes on to the next song, while SetPosition past the end, tried above,
    // does nothing.
    ASSERT_TRUE(call({"Seek", "9223372036854775807"}));
    p = all();
    EXPECT_EQ(text(p["Metadata"].toObject()["xesam:url"]), fileUrl(songs / "b.mid")) << "a step past the end goes on to the next";
    EXPECT_EQ(text(p["Metadata"].toObject()["xesam:title"]), "Song B");
    EXPECT_EQ(text(p["PlaybackStatus"]), "Playing");
    // The next song has an id of its own, so a late SetPosition meant for the first song can be
    // told apart.
    EXPECT_NE(text(p["Metadata"].toObject()["mpris:trackid"]), id);

    ASSERT_TRUE(call({"Next"}));
    EXPECT_EQ(text(all()["Metadata"].toObject()["xesam:url"]), fileUrl(songs / "c.mid"));
    ASSERT_TRUE(call({"Next"}));
    EXPECT_EQ(text(all()["Metadata"].toObject()["xesam:url"]), fileUrl(songs / "a.mid")) << "from the last entry to the first";
    ASSERT_TRUE(call({"Previous"}));
    p = all();
    EXPECT_EQ(text(p["Metadata"].toObject()["xesam:url"]), fileUrl(songs / "c.mid")) << "from the first entry to the last";
    EXPECT_EQ(text(p["PlaybackStatus"]), "Playing");

    // Stop: silence on the sink, the stopped look, back at 0.
    ASSERT_TRUE(call({"Stop"}));
    const auto after = loudness(1.0, artefactDir() / "stop.wav", [] {});
    p = all();
    EXPECT_EQ(text(p["PlaybackStatus"]), "Stopped");
    // Stop gives up the position, unlike Pause, which kept it.
    EXPECT_EQ(number(p["Position"]), 0);
    ASSERT_GT(after.size(), 50u) << "nothing recorded from the sink";
    EXPECT_LT(loudest(after, 0, after.size()), peak / 20) << "sound after Stop";
    EXPECT_LT(difference(playStopped, button("stopped-again", 720)), 1) << "the play button is not back to its look";

    // Playing and PlayPause from stopped starts; PlayPause then pauses.
    ASSERT_TRUE(call({"PlayPause"}));
    EXPECT_EQ(text(client({"get", "player", "PlaybackStatus"})), "Playing");
    ASSERT_TRUE(call({"PlayPause"}));
    EXPECT_EQ(text(client({"get", "player", "PlaybackStatus"})), "Paused");

    // The monitor ends after the player, so that whatever the player sends while quitting is also
    // in the file.
    quit();
    monitor.kill();

    // What the player announced, in order.
    std::vector<std::string> states;
    bool seekedTo5s = false, positionTold = false, toldSongB = false;
    std::istringstream lines(readFile(artefactDir() / "signals.jsonl").value_or(""));
    for (std::string line; std::getline(lines, line);) {
        // A line that is no JSON object parses to an empty one. Its signal is then "", and the
        // loop passes over it.
        const QJsonObject s = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (text(s["signal"]) == "Seeked" && number(s["position"]) >= 5000000 && number(s["position"]) < 6500000)
            seekedTo5s = true;
        if (text(s["signal"]) != "PropertiesChanged") continue;
        // A desktop panel takes the changes of the interface it watches: a
        // change sent for another one is a change nobody sees.
        EXPECT_EQ(text(s["interface"]), "org.mpris.MediaPlayer2.Player") << line;
        if (text(s["interface"]) != "org.mpris.MediaPlayer2.Player") continue;
        const QJsonObject changed = s["changed"].toObject();
        if (changed.contains("PlaybackStatus")) states.push_back(text(changed["PlaybackStatus"]));
        // Most changes carry no position; the -1 for a missing one keeps them out of this range.
        if (number(changed["Position"]) >= 5000000 && number(changed["Position"]) < 6500000) positionTold = true;
        if (text(changed["Metadata"].toObject()["xesam:url"]) == fileUrl(songs / "b.mid")) toldSongB = true;
    }
    // Play, Pause, Play, Stop and twice PlayPause. The list must match exactly: moving within a
    // song or to another one while playing must not announce "Playing" again, and Quit from the
    // pause must add no further state.
    const std::vector<std::string> expected = {"Playing", "Paused", "Playing", "Stopped", "Playing", "Paused"};
    EXPECT_EQ(states, expected);
    EXPECT_TRUE(seekedTo5s) << "no Seeked signal for SetPosition";
    EXPECT_TRUE(positionTold) << "no PropertiesChanged of the position for SetPosition";
    EXPECT_TRUE(toldSongB) << "no Metadata change for the next song";
}

TEST_F(MediaControls, RaiseBringsTheWindowBackFromTheTray) {
    RUX_E2E_REQUIRE_DESKTOP();
    makeSongs();
    start(songs.string());
    // In pixels x = 3840 / 15 = 256 and y = 3880 / 15 = 258.
    const int x = (60 + 3600 + 180) / 15, y = (3720 + 160) / 15;  // the tray button
    ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(x),
                       std::to_string(y), "click", "1"}),
              kExitedZero);
    // The window takes a moment to go, so this polls for up to 5 s; the assertion after it
    // decides. Without it, Raise could be called on a window that had never been hidden.
    for (int i = 0; i < 100 && !findWindows(rux->pid(), "Rux - [3曲] " + songs.string()).empty(); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(findWindows(rux->pid(), "Rux - [3曲] " + songs.string()).empty()) << "the window did not go to the tray";

    ASSERT_TRUE(call({"Raise"}));
    EXPECT_TRUE(waitForWindow(rux->pid(), "Rux - [3曲] " + songs.string(), 10s)) << "Raise left the window hidden";
    // The icon may go later than the window comes, so it gets up to 5 s of its own.
    for (int i = 0; i < 100 && !trayIcons(rux->pid()).empty(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(trayIcons(rux->pid()).empty()) << "the tray icon stayed";
    screenshot(artefactDir() / "raised.png");
    quit();
}

// With no entry the player refuses nothing with an error: each method replies normally and leaves
// the state at Stopped, though the properties say that it cannot play or move.
TEST_F(MediaControls, AnEmptyPlaylistOffersNothingAndTakesEveryCall) {
    RUX_E2E_REQUIRE_DESKTOP();
    const fs::path empty = artefactDir() / "empty";
    fs::create_directories(empty);
    start(empty.string(), "0", 0);
    QJsonObject p = all();
    EXPECT_FALSE(p["CanPlay"].toBool());
    EXPECT_FALSE(p["CanGoNext"].toBool());
    EXPECT_FALSE(p["CanGoPrevious"].toBool());
    EXPECT_EQ(text(p["Metadata"].toObject()["mpris:trackid"]), "/org/mpris/MediaPlayer2/TrackList/NoTrack");
    EXPECT_FALSE(p["Metadata"].toObject().contains("xesam:url"));
    const std::vector<std::vector<std::string>> calls = {
        {"Play"}, {"Pause"}, {"PlayPause"}, {"Next"}, {"Previous"}, {"Seek", "9223372036854775807"},
        {"SetPosition", "/org/mpris/MediaPlayer2/TrackList/NoTrack", "0"}, {"Stop"}};
    for (const auto& c : calls) {
        SCOPED_TRACE(c.front());
        EXPECT_TRUE(call(c));
        // Checked after every call, so a method that wrongly starts something is named by the
        // trace.
        EXPECT_EQ(text(client({"get", "player", "PlaybackStatus"})), "Stopped");
    }
    EXPECT_TRUE(rux->running());
    // The caption still counts 0 songs, and exactly one such window is there.
    EXPECT_EQ(findWindows(rux->pid(), "Rux - [0曲] " + empty.string()).size(), 1u);
    quit();
}

// The method has to agree with the property: Previous is answered, but the same run of the song
// goes on. The id rules out another song and the position a restart.
TEST_F(MediaControls, RandomPlayOffersNoPrevious) {
    RUX_E2E_REQUIRE_DESKTOP();
    makeSongs();
    start(songs.string(), "1");
    EXPECT_FALSE(all()["CanGoPrevious"].toBool()) << "the previous button is greyed in random play";
    ASSERT_TRUE(call({"Play"}));
    const QJsonObject before = all();
    ASSERT_TRUE(call({"Previous"}));
    const QJsonObject after = all();
    EXPECT_EQ(text(after["Metadata"].toObject()["mpris:trackid"]), text(before["Metadata"].toObject()["mpris:trackid"]));
    EXPECT_GE(number(after["Position"]), number(before["Position"])) << "Previous restarted the song";
    EXPECT_EQ(text(after["PlaybackStatus"]), "Playing");
    quit();
}

TEST_F(MediaControls, ASecondCopyTakesAnInstanceNameAndTheSameCopyNone) {
    RUX_E2E_REQUIRE_DESKTOP();
    makeSongs();
    start(songs.string());
    // The same program started again ends before it reaches the bus.
    Process again(dir->exe(), {}, artefactDir() / "again.log");
    ASSERT_TRUE(again.waitExit(10s));
    EXPECT_EQ(number(client({"owner", kName})), rux->pid());

    // A copy elsewhere is another player: MPRIS gives it an instance name.
    ProgramDir otherDir(crlfLines({"3000", "3000", songs.string(), "0", "0", "1", "0", "0", "0", "0", "0"}));
    ASSERT_TRUE(otherDir.ok());
    Process other(otherDir.exe(), {}, artefactDir() / "other.log");
    // For process 4321 the name ends in ".rux.instance4321".
    const std::string instance = kName + ".instance" + std::to_string(other.pid());
    ASSERT_EQ(number(client({"wait", "10"}, instance)), other.pid());
    EXPECT_EQ(number(client({"owner", kName})), rux->pid());
    const QJsonArray names = client({"names"}).toArray();
    // Exactly the two players of this test: the one that ended by itself must have left no name
    // behind.
    EXPECT_EQ(names.size(), 2) << QJsonDocument(names).toJson().toStdString();

    // Each answers for itself.
    ASSERT_TRUE(call({"Play"}, instance));
    EXPECT_EQ(text(client({"get", "player", "PlaybackStatus"}, instance)), "Playing");
    EXPECT_EQ(text(client({"get", "player", "PlaybackStatus"})), "Stopped");
    ASSERT_TRUE(call({"Quit"}, instance));
    ASSERT_TRUE(other.waitExit(20s));
    // Null means that the bus was asked and nobody owns the name; a client that failed would give
    // undefined and not pass.
    EXPECT_TRUE(client({"owner", instance}).isNull()) << "the name outlived its player";
    EXPECT_EQ(number(client({"owner", kName})), rux->pid());
    quit();
}

TEST_F(MediaControls, CallsWhileTheFolderChooserIsOpenAndQuitFromThere) {
    RUX_E2E_REQUIRE_DESKTOP();
    makeSongs();
    start(songs.string());
    const std::string prompt = "MIDIファイルのあるフォルダを指定してください";
    const auto chooser = openFolderChooser(rux->pid(), window, prompt);
    ASSERT_TRUE(chooser) << "no folder chooser";
    // The modal chooser keeps the player answering, as it keeps the timers.
    ASSERT_TRUE(call({"Play"}));
    EXPECT_EQ(text(client({"get", "player", "PlaybackStatus"})), "Playing");
    ASSERT_TRUE(call({"Next"}));
    EXPECT_EQ(text(all()["Metadata"].toObject()["xesam:url"]), fileUrl(songs / "b.mid"));
    screenshot(artefactDir() / "chooser-open.png");
    // The chooser is still open, so Quit has to end the modal dialog as well as the player, and
    // the settings must still be written.
    quit();
    bool wellFormed = false;
    const auto lines = splitCrlfLines(dir->iniBytes().value_or(""), &wellFormed);
    ASSERT_EQ(lines.size(), 11u) << "Quit from within the chooser lost the settings";
    // The chooser was never confirmed, so the folder line is the one the player was started with.
    EXPECT_EQ(lines[2], songs.string());
}

TEST_F(MediaControls, WhenTheSessionBusDiesThePlayerGoesOn) {
    RUX_E2E_REQUIRE_DESKTOP();
    makeSongs();
    // A bus of this test's own, to end under the player.
    const SocketDir sockets;
    ASSERT_FALSE(sockets.path.empty()) << "no folder for the bus socket";
    // The bus gets a short path for its socket, while its configuration can stay with the other
    // artefacts, since only the socket's path is limited in length.
    const fs::path socket = sockets.path / "bus", config = artefactDir() / "bus.conf";
    ASSERT_LT(socket.string().size(), 100u) << socket;
    ASSERT_TRUE(writeFile(config, "<busconfig><type>session</type><listen>unix:path=" + socket.string() +
                                      "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                      "<allow send_destination=\"*\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                      "</policy></busconfig>"));
    // With --nofork the daemon stays the very process held here; otherwise bus.kill() would hit
    // only a parent that had already gone.
    Process bus("/usr/bin/dbus-daemon", {"--nofork", "--nosyslog", "--config-file=" + config.string()},
                artefactDir() / "bus.log");
    for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(socket)) << "the test's bus did not start";
    // Copied into a string before the variable is changed, as the pointer getenv() gave may not
    // outlive setenv().
    const std::string shared = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    // A child process takes the environment it is started with, so the player and the client that
    // start() runs both use the test's bus. The player keeps it after the variable is put back.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    start(songs.string());
    setenv("DBUS_SESSION_BUS_ADDRESS", shared.c_str(), 1);
    // A failed ASSERT inside start() leaves only start(). The check comes after the address is
    // restored, so that the tests that follow get the shared bus even then.
    if (HasFatalFailure()) return;

    ASSERT_TRUE(bus.kill());
    // Time for the player to notice the lost connection before it is looked at.
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(rux->running()) << "the player ended with its session bus";
    // x = 960 / 15 = 64 and y = 258, the middle of the button. With the bus gone, the mouse is the
    // way left to start a song.
    const int x = (60 + 720 + 180) / 15, y = (3720 + 160) / 15;  // the play button
    const auto rms = loudness(2.5, artefactDir() / "play.wav", [&] {
        ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(x),
                           std::to_string(y), "click", "1"}),
                  kExitedZero);
    });
    EXPECT_GT(loudest(rms, 0, rms.size()), 0.005) << "no sound from the play button";
    // Quit would need the bus, so the window is closed instead; the player must still end normally
    // and save all its settings.
    ASSERT_TRUE(requestClose(window));
    const auto status = rux->waitExit(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, kExitedZero);
    bool wellFormed = false;
    EXPECT_EQ(splitCrlfLines(dir->iniBytes().value_or(""), &wellFormed).size(), 11u);
}

TEST_F(MediaControls, WithoutASessionBusThePlayerWorksAsBefore) {
    RUX_E2E_REQUIRE_DESKTOP();
    makeSongs();
    const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    // An address where no bus listens (not one too long to be an address).
    const SocketDir sockets;
    ASSERT_FALSE(sockets.path.empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (sockets.path / "no-bus").string()).c_str(), 1);
    // Not through start(), which waits for the player's name on the bus and would fail here, as
    // the name never appears.
    dir = std::make_unique<ProgramDir>(
        crlfLines({"1500", "3000", songs.string(), "0", "0", "1", "0", "0", "0", "0", "0"}));
    rux = std::make_unique<Process>(dir->exe(), std::vector<std::string>{}, artefactDir() / "rux.log");
    // Restored once the player is running, so that the client further down asks the shared bus
    // whether the name is there.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    const auto w = waitForWindow(rux->pid(), "Rux - [3曲] " + songs.string());
    ASSERT_TRUE(w);
    waitForFramePosition(*w, 100, 200);
    std::this_thread::sleep_for(500ms);
    const int x = (60 + 720 + 180) / 15, y = (3720 + 160) / 15;  // the play button
    const auto rms = loudness(2.5, artefactDir() / "play.wav", [&] {
        ASSERT_EQ(runTool({"xdotool", "mousemove", "--window", std::to_string(*w), std::to_string(x),
                           std::to_string(y), "click", "1"}),
                  kExitedZero);
    });
    EXPECT_GT(loudest(rms, 0, rms.size()), 0.005) << "no sound from the play button";
    // The player must not have found its way to the shared bus either.
    EXPECT_TRUE(client({"owner", kName}).isNull());
    ASSERT_TRUE(requestClose(*w));
    const auto status = rux->waitExit(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, kExitedZero);
    // The player's log must hold no complaint about the absent bus, under either spelling.
    const std::string log = readFile(artefactDir() / "rux.log").value_or("");
    EXPECT_EQ(log.find("DBus"), std::string::npos) << log;
    EXPECT_EQ(log.find("D-Bus"), std::string::npos) << log;
}

}  // namespace
