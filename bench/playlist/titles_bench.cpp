// The title display of a folder (the playlist menu's "タイトル表示") against
// its floor: open, read 512 bytes and close each of the same files, in
// the same order, nothing else. All run warm, on the real file service;
// headless unless QT_QPA_PLATFORM names a platform.
//
//   bench_titles [ROUNDS] [FILES...]     default: 7 rounds of 1000 3000 10000 30000

#include "ui/app_title.h"
#include "measure.h"
#include "fakes/fake_mixer.h"
#include "fakes/fake_sequencer.h"
#include "fakes/fake_services.h"
#include "linux/files.h"
#include "playlist/title_reader.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

using rux::bench::median;
using rux::bench::millis;

// The title display's target against its floor, at every size, and the
// reader's alone.
constexpr double kTarget = 1.2;
constexpr double kReaderTarget = 1.1;

// A small song whose track name sits where most files have it; every third
// title is Japanese in Shift_JIS.
std::string song(int i) {
    std::string title = i % 3 == 0 ? std::string("\x8b\xc8 ") + std::to_string(i) : "Song number " + std::to_string(i);
    std::string track = std::string("\x00\xFF\x03", 3) + char(title.size()) + title;
    track += std::string("\x00\xC0\x00\x00\x90\x3C\x64\x60\x80\x3C\x40\x00\xFF\x2F\x00", 15);
    std::string s("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0MTrk\x00\x00\x00", 21);
    return s + char(track.size()) + track + std::string(600, '\0');
}

std::size_t floorRead(const std::string& folder, const std::vector<std::string>& names) {
    std::size_t bytes = 0;
    char buffer[512];
    for (const auto& n : names) {
        const int fd = ::open((folder + n).c_str(), O_RDONLY);
        if (fd < 0) continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) bytes += static_cast<std::size_t>(got);
        ::close(fd);
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    // Headless unless a platform is asked for (run.sh also runs it on the
    // private X server, where a repaint costs what it costs on a desktop).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 3000, 10000, 30000};

    rux::fakes::FakeSequencer sequencer;
    rux::fakes::FakeShell shell;
    rux::fakes::FakeWindowManager windowManager;
    rux::fakes::FakeRuntime runtime;
    rux::platform::linux_::LinuxFiles files;
    rux::PlayerState state;
    state.strAppTitle = rux::makeAppTitle();
    state.objMIDI = std::make_unique<rux::clsMIDI>(sequencer);
    rux::fakes::FakeMixer mixer;
    rux::ui::frmMain form({sequencer, shell, windowManager, runtime, files, mixer}, state);
    form.setChkValue(2, 1);
    form.show();

    std::printf("title display against open + read 512 bytes + close of the same files, median of %d rounds\n",
                rounds);
    std::printf("  %8s %10s %10s %10s %10s %8s %8s %8s %10s\n", "files", "floor ms", "reader ms", "every ms", "display ms",
                "reader/", "every/", "display/", "display");
    std::printf("  %8s %10s %10s %10s %10s %8s %8s %8s %10s\n", "", "", "", "", "", "floor", "floor", "floor", "us/file");
    double first = 0;
    int firstSize = 0;
    std::vector<std::pair<int, double>> verdicts, readerVerdicts;
    for (const int n : sizes) {
        QTemporaryDir dir;
        const std::string folder = dir.path().toStdString() + "/";
        for (int i = 0; i < n; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "song%06d.mid", i);
            const std::string bytes = song(i);
            const int fd = ::open((folder + name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return 1;
            ::close(fd);
        }
        form.lblPath = dir.path().toStdString();
        form.LoadFolder();
        const std::vector<std::string> names = state.strFileNames;
        std::vector<double> floor, titles, every;
        floorRead(folder, names);   // warm the caches
        // The menu item with the count repainted at most once a frame, and
        // with it repainted at every count (the window's former way).
        auto display = [&](int repaintMs) {
            form.progressRepaintMs = repaintMs;
            form.LoadFolder();   // titles not read yet
            QApplication::processEvents();
            return millis([&] {
                form.mnu1_title->trigger();
                QApplication::processEvents();
            });
        };
        for (int r = 0; r < rounds; ++r) {
            floor.push_back(millis([&] { floorRead(folder, names); }));
            every.push_back(display(0));
            titles.push_back(display(16));
        }
        if (state.strTitles.size() != names.size() || state.strTitles[1] != QStringLiteral("Song number 1")) return 2;
        // The title reader alone, without the list and the progress text.
        std::vector<double> reader;
        for (int r = 0; r < rounds; ++r)
            reader.push_back(millis([&] {
                for (const auto& name : names) rux::playlist::GetMidiTitle(files, folder, name);
            }));
        const double f = median(floor), g = median(reader), e = median(every), t = median(titles);
        std::printf("  %8d %10.2f %10.2f %10.2f %10.2f %8.2f %8.2f %8.2f %10.2f\n", n, f, g, e, t, g / f, e / f, t / f,
                    t * 1000 / n);
        verdicts.emplace_back(n, t / f);
        readerVerdicts.emplace_back(n, g / f);
        if (first == 0) {
            first = t;
            firstSize = n;
        } else {
            std::printf("  %8s display time x%.1f for x%.0f the files of the first row\n", "", t / first,
                        double(n) / firstSize);
        }
    }
    std::printf("  reader: GetMidiTitle of every file; display: the menu item, with the list rebuilt and the\n"
                "  progress text set after every tenth file and repainted at most once in 16 ms; every: the same\n"
                "  with the text repainted at every tenth file.\n");
    for (const auto& [n, ratio] : readerVerdicts)
        std::printf("  reader/floor at %d files: %.2f, target at most %.1f: %s\n", n, ratio, kReaderTarget,
                    ratio <= kReaderTarget ? "met" : "missed");
    for (const auto& [n, ratio] : verdicts)
        std::printf("  display/floor at %d files: %.2f, target at most %.1f: %s\n", n, ratio, kTarget,
                    ratio <= kTarget ? "met" : "missed");
    return 0;
}
