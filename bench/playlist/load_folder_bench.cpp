// The folder scan against its floor: a bare directory listing plus a sort
// of the same names. Each size has two folders of as many files, loaded in
// turn, so that every scan replaces a list of other names, as choosing
// another folder does; "again" loads the folder just shown once more.
//
//   bench_load_folder [ROUNDS] [FILES...]     default: 15 rounds of 1000 10000 30000

#include "ui/app_title.h"
#include "measure.h"
#include "fakes/fake_sequencer.h"
#include "fakes/fake_services.h"
#include "linux/files.h"
#include "playlist/folder_listing.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

using rux::bench::median;
using rux::bench::millis;

// The scan's target, at these sizes and above.
constexpr double kTarget = 1.2;
constexpr int kTargetFrom = 10000;

// Takes every name readdir yields, "." and ".." and the .txt files included, so a folder of 1000
// files sorts up to 1002 names with plain string comparison and no filter.
std::size_t bareListing(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names.size();
}

// Mixed case and a few names that are not MIDI files, in random order.
void fill(const std::string& folder, int files, unsigned seed) {
    // A fixed seed keeps the folder's names repeatable from run to run with the same build.
    std::mt19937 rng(seed);
    for (int i = 0; i < files; ++i) {
        char name[64];
        // Every twentieth file, from i = 0, is a .txt: 50 of 1000, which leaves at most 950 for
        // the list. A name drawn twice opens the file already there, so the folder can hold
        // slightly fewer than asked.
        std::snprintf(name, sizeof name, "%s%06u.%s", (rng() & 1) ? "Song" : "song", static_cast<unsigned>(rng()),
                      i % 20 == 0 ? "txt" : (rng() & 1) ? "MID" : "mid");
        ::close(::open((folder + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication is constructed, which reads the variable to choose its
    // platform.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // atoi gives 0 for text that is no number; the lower bound of 1 then still leaves a sample for
    // each median.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 10000, 30000};

    // These objects and the state are declared before the form, so they are destroyed after it.
    // Only the file service is real, so the timings include true folder reads.
    rux::fakes::FakeSequencer sequencer;
    rux::fakes::FakeShell shell;
    rux::fakes::FakeWindowManager windowManager;
    rux::fakes::FakeRuntime runtime;
    rux::fakes::FakeMixer mixer;
    rux::platform::linux_::LinuxFiles realFiles;
    rux::PlayerState state;
    state.strAppTitle = rux::makeAppTitle();
    state.objMIDI = std::make_unique<rux::clsMIDI>(sequencer);
    rux::ui::frmMain form({sequencer, shell, windowManager, runtime, realFiles, mixer}, state);
    form.show();

    std::printf("folder scan against readdir + std::sort of the same names, median of %d rounds of two folders\n",
                rounds);
    std::printf("  %8s %8s %9s %9s %9s %9s %7s %7s %7s\n", "files", "listed", "floor ms", "scan ms", "load ms",
                "again ms", "scan/", "load/", "again/");
    std::printf("  %8s %8s %9s %9s %9s %9s %7s %7s %7s\n", "", "", "", "", "", "", "floor", "floor", "floor");
    std::vector<std::pair<int, double>> verdicts;
    for (const int n : sizes) {
        QTemporaryDir dirs[2];
        // Seeds 7 and 8 give the two folders different names.
        for (int k = 0; k < 2; ++k) fill(dirs[k].path().toStdString(), n, 7 + k);
        std::vector<double> floor, scan, load, again;
        // Holds the count from the latest scan. After the rounds that is dirs[1], the folder the
        // form loaded last, so the two can be compared.
        std::size_t kept = 0;
        auto loadFolder = [&](const std::string& folder) {
            return millis([&] {
                form.lblPath = folder;
                form.LoadFolder();
                // Inside the timed call, so that repainting queued by the load counts towards it.
                QApplication::processEvents();
            });
        };
        for (int r = 0; r < rounds; ++r) {
            for (const auto& dir : dirs) {
                const std::string folder = dir.path().toStdString();
                floor.push_back(millis([&] { bareListing(folder); }));
                scan.push_back(millis([&] {
                    if (auto entries = realFiles.listFolder(folder))
                        kept = rux::playlist::midiFileNames(std::move(*entries)).size();
                }));
                load.push_back(loadFolder(folder));
            }
            // The inner loop ended on dirs[1], so this reloads what is already shown. It adds one
            // sample a round where the other series get two: 15 against 30 by default.
            again.push_back(loadFolder(dirs[1].path().toStdString()));
        }
        // The last index counts from zero, so 950 names give 949 + 1. A mismatch ends the run with
        // status 2 before this size's figures are printed.
        if (static_cast<std::size_t>(state.intLastIndex + 1) != kept || form.List1->count() != static_cast<int>(kept))
            return 2;
        const double f = median(floor), s = median(scan), l = median(load), a = median(again);
        std::printf("  %8d %8zu %9.2f %9.2f %9.2f %9.2f %7.2f %7.2f %7.2f\n", n, kept, f, s, l, a, s / f, l / f, a / f);
        // The verdict rests on the whole load, not the scan alone. Of the default sizes, 1000 gets
        // a table row but no verdict.
        if (n >= kTargetFrom) verdicts.emplace_back(n, l / f);
    }
    std::printf("  floor: readdir + std::sort of every name; scan: listFolder + midiFileNames; load: LoadFolder\n"
                "  (list, filter, sort, List1 filled and painted) of the other folder; again: of the same folder\n");
    // A missed target is only printed; the exit status stays 0.
    for (const auto& [n, ratio] : verdicts)
        std::printf("  load/floor at %d files: %.2f, target at most %.1f: %s\n", n, ratio, kTarget,
                    ratio <= kTarget ? "met" : "missed");
    return 0;
}
