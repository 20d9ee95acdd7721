// The folder scan of 10,000 files against its floor: a bare directory
// listing plus a sort of the same names.
//
//   bench_load_folder [FILES] [ROUNDS]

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

std::size_t bareListing(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names.size();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;

    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    std::mt19937 rng(7);
    for (int i = 0; i < files; ++i) {
        // Mixed case and a few names that are not MIDI files, in random order.
        char name[64];
        std::snprintf(name, sizeof name, "%s%06u.%s", (rng() & 1) ? "Song" : "song", static_cast<unsigned>(rng()),
                      i % 20 == 0 ? "txt" : (rng() & 1) ? "MID" : "mid");
        ::close(::open((folder + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644));
    }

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

    std::vector<double> floor, scan, list, widget;
    std::size_t listed = 0, kept = 0;
    for (int r = 0; r < rounds; ++r) {
        floor.push_back(millis([&] { listed = bareListing(folder); }));
        list.push_back(millis([&] {
            if (auto entries = realFiles.listFolder(folder)) kept = rux::playlist::midiFileNames(std::move(*entries)).size();
        }));
        // The list widget's part of it: emptied and filled with the same texts.
        QStringList texts;
        for (const auto& name : state.strFileNames) texts.push_back(QString::fromStdString(name));
        widget.push_back(millis([&] {
            form.List1->clear();
            form.List1->addItems(texts);
            QApplication::processEvents();
        }));
        scan.push_back(millis([&] {
            form.lblPath = folder;
            form.LoadFolder();
            QApplication::processEvents();
        }));
    }
    const double f = median(floor), s = median(scan), l = median(list), w = median(widget);
    std::printf("folder of %d files (%zu entries listed, %d in the playlist), median of %d rounds\n", files, listed,
                state.intLastIndex + 1, rounds);
    std::printf("  %-44s %8.2f ms\n", "floor: readdir + std::sort of the names", f);
    std::printf("  %-44s %8.2f ms\n", "LoadFolder (list, filter, sort, fill List1)", s);
    std::printf("  %-44s %8.2f ms (%zu names)\n", "listFolder + midiFileNames (the scan itself)", l, kept);
    std::printf("  %-44s %8.2f ms\n", "of LoadFolder: List1 cleared and filled", w);
    std::printf("  ratio scan / floor: %.2f (target: at most 1.5)\n", l / f);
    std::printf("  ratio LoadFolder / floor: %.2f (target: at most 1.5)\n", s / f);
    return 0;
}
