// From the play command to the first sound on the sink: the player's
// PlaySong (on a device whose sound font is loaded, as it is a moment after
// start-up; and on a fresh device) against FluidSynth's command-line player
// started on the same file with the same sound font.
//
//   bench_first_sound SOUNDFONT FILE.mid [ROUNDS]
// Needs a PulseAudio server (PULSE_SERVER) whose default sink is silent
// apart from what is measured: run.sh starts a private one.

#include "ui/app_title.h"
#include "measure.h"
#include "fakes/fake_services.h"
#include "linux/sequencer_device.h"
#include "linux/files.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

// Times how long a play command takes to be heard, by recording the default sink's monitor while
// something is told to play. A Listener thread stamps the first loud sample after arm(), and
// waitOnset() turns that stamp into milliseconds since the command. Each measurement keeps one
// order: wait for silence, arm, take the start time, start playing, wait for the onset, stop.
// main() does this twice on each new Player, then once for each fluidsynth process, and prints
// three medians and a ratio.
extern char** environ;

namespace {

using rux::bench::median;

using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;

// Reads the sink's monitor in 10 ms pieces and notes when sound begins.
class Listener {
public:
    Listener() {
        pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        // 441 samples of two bytes make 882 bytes, so the server is asked to hand over sound about
        // every 10 ms instead of in larger chunks.
        attr.fragsize = kRate / 100 * 2;
        int error = 0;
        s_ = pa_simple_new(nullptr, "rux-bench", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "monitor", &spec, nullptr,
                           &attr, &error);
        // Started in the constructor's body, when the members that run() uses already have their
        // initial values, and only if the stream opened.
        if (s_) thread_ = std::thread([this] { run(); });
    }
    // The thread reads from s_, so it is joined before the stream is freed. run() looks at stop_
    // between two reads, so the join waits for the read in progress.
    ~Listener() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (s_) pa_simple_free(s_);
    }
    bool ok() const { return s_ != nullptr; }
    // Forgets earlier sound; the next onset counts.
    void arm() {
        // Both fields change under one lock, so run() cannot store an onset judged by the old
        // armed_ after the reset.
        std::lock_guard<std::mutex> lock(m_);
        onset_.reset();
        armed_ = Clock::now();
    }
    std::optional<Clock::time_point> onset() {
        std::lock_guard<std::mutex> lock(m_);
        return onset_;
    }
    bool silentFor(std::chrono::milliseconds d) {
        std::lock_guard<std::mutex> lock(m_);
        return Clock::now() - lastSound_ > d;
    }

private:
    void run() {
        std::vector<std::int16_t> piece(kRate / 100);
        while (!stop_) {
            int error = 0;
            if (pa_simple_read(s_, piece.data(), piece.size() * 2, &error) < 0) break;
            const auto arrived = Clock::now();
            for (std::size_t i = 0; i < piece.size(); ++i) {
                // 300 out of 32767 is about 1% of full scale; anything fainter counts as silence.
                if (std::abs(piece[i]) < 300) continue;
                // The read returns once the piece is full, so a sample's time is counted back from
                // the arrival: i = 0 lies 441 samples or 10 ms back, i = 440 about 0.02 ms.
                const auto at = arrived - std::chrono::microseconds((piece.size() - i) * 1000000 / kRate);
                std::lock_guard<std::mutex> lock(m_);
                lastSound_ = arrived;
                // Sound from before arm() can arrive after it, so the sample's own time is
                // compared, not the arrival. The first onset stays until the next arm().
                if (!onset_ && at > armed_) onset_ = at;
                break;
            }
        }
    }
    pa_simple* s_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::optional<Clock::time_point> onset_;
    Clock::time_point armed_{}, lastSound_{};
};

// Waits for the onset after t0; milliseconds, or NaN after 5 s.
double waitOnset(Listener& ear, Clock::time_point t0) {
    // 500 polls of 10 ms. The polling step does not round the result, because the onset carries
    // the time worked out by the listener.
    for (int i = 0; i < 500; ++i) {
        if (auto on = ear.onset()) return std::chrono::duration<double, std::milli>(*on - t0).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return NAN;
}

void waitSilence(Listener& ear) {
    // Wants 300 ms without a loud sample, but gives up after 300 polls, about 3 s, and then
    // returns even if sound goes on.
    for (int i = 0; i < 300 && !ear.silentFor(std::chrono::milliseconds(300)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Members are destroyed in reverse order, so their order here matters: form goes first, then state
// with the clsMIDI made on the device, then the device itself.
struct Player {
    rux::fakes::FakeShell shell;
    rux::fakes::FakeWindowManager windowManager;
    rux::fakes::FakeRuntime runtime;
    rux::fakes::FakeMixer mixer;
    rux::platform::linux_::LinuxFiles files;
    std::unique_ptr<rux::platform::Sequencer> device;
    rux::PlayerState state;
    std::unique_ptr<rux::ui::frmMain> form;

    Player(const std::string& soundFont, const std::string& folder) {
        rux::platform::linux_::DeviceOptions options;
        options.soundFont = soundFont;
        device = rux::platform::linux_::makeSequencerDevice(options);
        state.strAppTitle = rux::makeAppTitle();
        state.objMIDI = std::make_unique<rux::clsMIDI>(*device);
        form = std::make_unique<rux::ui::frmMain>(
            rux::ui::Services{*device, shell, windowManager, runtime, files, mixer}, state);
        form->lblPath = folder;
        form->LoadFolder();
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_first_sound SOUNDFONT FILE.mid [ROUNDS]\n");
        return 2;
    }
    // Qt chooses its platform while QApplication is constructed, so the variable has to be set
    // before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string soundFont = argv[1];
    // Made absolute so that a bare file name also has a parent folder to load.
    const std::filesystem::path file = std::filesystem::absolute(argv[2]);
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
    const std::string folder = file.parent_path().string();

    Listener ear;
    if (!ear.ok()) {
        std::fprintf(stderr, "no sound server to listen to (PULSE_SERVER?)\n");
        return 1;
    }

    std::vector<double> cold, warm, peer;
    for (int r = 0; r < rounds; ++r) {
        // A fresh device: the sound font loads while the window would show.
        Player p(soundFont, folder);
        waitSilence(ear);
        ear.arm();
        auto t0 = Clock::now();
        p.form->PlaySong();
        cold.push_back(waitOnset(ear, t0));
        p.form->StopSong();

        // The same Player plays again, so the device made for this round is reused and no
        // construction falls between the two plays.
        waitSilence(ear);
        ear.arm();
        t0 = Clock::now();
        p.form->PlaySong();
        warm.push_back(waitOnset(ear, t0));
        p.form->StopSong();
    }
    for (int r = 0; r < rounds; ++r) {
        waitSilence(ear);
        ear.arm();
        const auto t0 = Clock::now();
        pid_t pid = 0;
        std::vector<std::string> args{"fluidsynth", "-q", "-i", "-a", "pulseaudio", "-r", "44100", soundFont,
                                      file.string()};
        // These pointers lead into the strings of args, which must stay alive and unchanged until
        // the spawn. The closing null marks the end of the list.
        std::vector<char*> argvp;
        for (auto& a : args) argvp.push_back(a.data());
        argvp.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid, "fluidsynth", &quiet, nullptr, argvp.data(), environ);
        posix_spawn_file_actions_destroy(&quiet);
        // A failed start ends the loop with whatever peer holds. If that is nothing, median()
        // gives NaN and the ratio is printed as NaN too.
        if (spawned != 0) {
            std::fprintf(stderr, "cannot start fluidsynth\n");
            break;
        }
        // t0 was taken before the spawn, so starting the process and loading its sound font are
        // part of this time.
        peer.push_back(waitOnset(ear, t0));
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }

    std::printf("from the play command to the first sound on the sink, median of %d rounds (%s)\n", rounds,
                file.filename().c_str());
    std::printf("  %-52s %8.1f ms\n", "PlaySong, sound font loaded (a moment after start-up)", median(warm));
    std::printf("  %-52s %8.1f ms\n", "PlaySong on a fresh device (sound font still loading)", median(cold));
    std::printf("  %-52s %8.1f ms\n", "fluidsynth -a pulseaudio -i SOUNDFONT FILE", median(peer));
    std::printf("  ratio PlaySong (loaded) / fluidsynth: %.2f (aim: lower than 1)\n", median(warm) / median(peer));
    return 0;
}
