// Every file of the shared MIDI test corpus opens and renders to its end,
// or fails to open cleanly: no crash, no hang, no garbage samples.

#include "sequencer/scheduler.h"
#include "sequencer/render_helpers.h"
#include "support/smf.h"
#include "support/sound_font.h"
#include "support/corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

namespace {

using namespace rux::platform;
namespace fs = std::filesystem;

// A worker thread fills it and the main thread checks it after the join. `openError` says which
// half counts: the two fields named for a failed open, or the rest.
struct Outcome {
    unsigned openError = 0;
    std::string lengthAfterFailedOpen, length, modeAtEnd, positionAtEnd;
    unsigned playAfterFailedOpen = 0;
    double frames = 0;
    // Starts true and can only turn false, so one bad sample anywhere marks the whole file.
    bool finite = true;
};

// Plays one file the way the player does, rendering it offline.
Outcome playThrough(rux::platform::linux_::OfflineSequencer& device, const fs::path& file) {
    Outcome out;
    // The device is used for file after file, and an open fails while another song is open. For a
    // worker's first file nothing is open and both commands fail, which is why their results are
    // dropped.
    rux::tests::send(device, "stop midifile ");
    rux::tests::send(device, "close midifile");
    out.openError = rux::tests::send(device, rux::tests::openCommand(file.string()));
    // Sent whether the open succeeded or not, and its result is not looked at.
    rux::tests::send(device, "set midifile time format ms");
    // After a refused open the device must act as if nothing were open, so a query and a play are
    // tried and their answers kept for the checks.
    if (out.openError != mci::kOk) {
        out.lengthAfterFailedOpen = rux::tests::status(device, "length");
        out.playAfterFailedOpen = rux::tests::send(device, "play midifile");
        return out;
    }
    out.length = rux::tests::status(device, "length");
    rux::tests::send(device, "play midifile");
    std::vector<float> l(8192), r(8192);
    // Ends when the device has nothing more to render, which covers the song and the release of
    // its last notes.
    while (const std::size_t n = device.render(l.data(), r.data(), l.size())) {
        out.frames += double(n);
        // Full scale is 1, so the limit of 8 allows loud passages and catches only values that
        // have run away. A NaN fails isfinite().
        for (std::size_t i = 0; i < n; ++i)
            out.finite = out.finite && std::isfinite(l[i]) && std::isfinite(r[i]) && std::fabs(l[i]) < 8 && std::fabs(r[i]) < 8;
    }
    // Both are read after the loop, as only then has the song ended by itself.
    out.modeAtEnd = rux::tests::status(device, "mode");
    out.positionAtEnd = rux::tests::status(device, "position");
    return out;
}

TEST(SequencerCorpus, RenderEachFileToItsEndOrRefuseIt) {
    RUX_SKIP_WITHOUT_CORPUS();
    const fs::path kCorpus = rux::tests::corpusFolder();
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kCorpus))
        if (entry.path().extension() == ".mid") files.push_back(entry.path());
    // A directory is listed in no set order; sorting makes the reports come out the same way each
    // run.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    // Hours of music: share them out among the cores, one device each.
    std::vector<Outcome> outcomes(files.size());
    // Each index is handed out once, so every worker writes to outcomes of its own and needs no
    // lock. The vector has its full size before the first thread starts and is not resized after.
    std::atomic<std::size_t> next{0};
    // hardware_concurrency() may return 0 when the count is not known; the clamp then still gives
    // one worker.
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            auto device = rux::platform::linux_::makeOfflineSequencer({.soundFont = rux::tests::kTestFont});
            // Takes the index first and tests it after, so each worker ends by drawing one index
            // past the last file.
            for (std::size_t i; (i = next++) < files.size();) outcomes[i] = playThrough(*device, files[i]);
        });
    }
    // The threads use locals of this test by reference, and the outcomes may be read only once all
    // have finished.
    for (auto& t : pool) t.join();

    int opened = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].filename().string());
        const Outcome& o = outcomes[i];
        // Only these two refusals are accepted; kHardware, for one, would mean that the font did
        // not load.
        if (o.openError != mci::kOk) {
            EXPECT_TRUE(o.openError == mci::kInvalidFile || o.openError == mci::kFileNotFound) << o.openError;
            EXPECT_EQ(o.lengthAfterFailedOpen, "");
            EXPECT_EQ(o.playAfterFailedOpen, mci::kInvalidDeviceId);
            continue;
        }
        ++opened;
        // all_of is true for an empty string, so emptiness needs a check of its own. Both are
        // assertions because stod below throws on text that is no number.
        ASSERT_FALSE(o.length.empty());
        ASSERT_TRUE(std::all_of(o.length.begin(), o.length.end(), ::isdigit)) << o.length;
        // For a length of 2000 ms the limit is 88200 frames, plus the release time at 44100 a
        // second, plus one block of 8192 for rounding.
        const double bound = (std::stod(o.length) / 1000.0 + rux::sequencer::Scheduler::kReleaseSeconds) * 44100 + 8192;
        EXPECT_LE(o.frames, bound) << "rendering went on past the song and its release";
        EXPECT_TRUE(o.finite) << "a sample was not a finite, sane number";
        EXPECT_EQ(o.modeAtEnd, "stopped");
        EXPECT_EQ(o.positionAtEnd, o.length);
    }
    // The half is cut to a whole number: of 9 files more than 4 must open. This keeps the test
    // from passing when every file is refused.
    EXPECT_GT(opened, int(files.size()) / 2) << "most corpus files are playable";
}

}  // namespace
