// FluidSynth's log hook runs on whatever thread logs, the audio thread
// included: it must not allocate there, and it keeps the message for the
// device's one-line report.

#include "linux/fluid_synth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

namespace {

// Counts allocations made by a thread that has marked itself.
thread_local bool watched = false;
std::atomic<int> watchedAllocations{0};

}  // namespace

void* operator new(std::size_t size) {
    if (watched) watchedAllocations.fetch_add(1);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The pair above and below is malloc and free underneath, which GCC cannot see.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using rux::platform::linux_::captureFluidLog;
using rux::platform::linux_::takeFluidLog;

// Logs `text` from a thread of its own, as an audio thread would, and
// returns the allocations it made.
int logFromAnotherThread(int level, const std::string& text) {
    watchedAllocations.store(0);
    std::thread audio([&] {
        watched = true;
        fluid_log(level, "%s", text.c_str());
        watched = false;
    });
    audio.join();
    return watchedAllocations.load();
}

TEST(FluidLog, KeepTheMessageWithoutAllocatingOnTheLoggingThread) {
    captureFluidLog();
    takeFluidLog();
    struct Case {
        const char* name;
        int level;
        std::string text, kept;
    } cases[] = {
        {"an error longer than a short string", FLUID_ERR, "Error writing to PulseAudio connection.", "Error writing to PulseAudio connection."},
        {"a warning", FLUID_WARN, "Instrument not found on channel 9 [bank=128 prog=48], substituted [bank=128 prog=0]",
         "Instrument not found on channel 9 [bank=128 prog=48], substituted [bank=128 prog=0]"},
        {"information is not kept", FLUID_INFO, "Using PulseAudio driver", ""},
        {"a message of a kilobyte keeps its start", FLUID_ERR, std::string(1000, 'x'), std::string(512, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(logFromAnotherThread(c.level, c.text), 0) << "allocations on the logging thread";
        EXPECT_EQ(takeFluidLog(), c.kept);
        EXPECT_EQ(takeFluidLog(), "") << "taking empties it";
    }
}

TEST(FluidLog, KeepTheLastOfSeveralMessages) {
    captureFluidLog();
    takeFluidLog();
    logFromAnotherThread(FLUID_WARN, "first");
    logFromAnotherThread(FLUID_ERR, "second");
    EXPECT_EQ(takeFluidLog(), "second");
}

TEST(FluidLog, LogAndTakeFromTwoThreadsAtOnceWithoutTearing) {
    captureFluidLog();
    takeFluidLog();
    const std::string a(300, 'a'), b(200, 'b');
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        for (int i = 0; !stop.load(); ++i) fluid_log(FLUID_ERR, "%s", (i % 2 ? a : b).c_str());
    });
    int seen = 0;
    for (long i = 0; i < 50'000'000 && seen < 2000; ++i) {
        const std::string got = takeFluidLog();
        if (got.empty()) continue;
        ++seen;
        ASSERT_TRUE(got == a || got == b) << "a torn message of " << got.size() << " bytes";
    }
    stop.store(true);
    audio.join();
    EXPECT_GT(seen, 0);
}

}  // namespace
