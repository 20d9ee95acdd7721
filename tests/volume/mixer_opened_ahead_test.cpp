// The mixer opened ahead: the session it opens on its own thread is the
// first open()'s, or is closed when nobody asked for it; every other call
// goes to the mixer beneath.

#include "volume/mixer_opened_ahead.h"

#include "fakes/fake_mixer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using rux::fakes::FakeMixer;
using rux::platform::MixerControl;
using rux::platform::MixerSource;
using rux::volume::MixerOpenedAhead;

// What the mixer beneath saw, and what the caller got, over one life of the
// mixer opened ahead.
struct Seen {
    int opens, closes;
    std::uintptr_t first, second;
};

struct Case {
    const char* name;
    int asks;  // open() calls made
    std::uintptr_t handle;
    Seen expected;
};

TEST(MixerOpenedAhead, OpensOnceAheadAndClosesWhatNobodyTook) {
    const Case cases[] = {
        {"never asked: the session is closed at the end", 0, 7, {1, 1, 0, 0}},
        {"asked once: the session opened ahead, not a second open", 1, 7, {1, 0, 7, 0}},
        {"asked twice: the second open goes to the mixer", 2, 7, {2, 0, 7, 7}},
        {"no mixer: 0 from the open ahead, nothing to close", 1, 0, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMixer beneath;
        beneath.handle = c.handle;
        Seen seen{};
        {
            MixerOpenedAhead ahead(beneath);
            if (c.asks >= 1) seen.first = ahead.open();
            if (c.asks >= 2) seen.second = ahead.open();
        }
        seen.opens = beneath.opens;
        seen.closes = beneath.closes;
        EXPECT_EQ(seen.opens, c.expected.opens);
        EXPECT_EQ(seen.closes, c.expected.closes);
        EXPECT_EQ(seen.first, c.expected.first);
        EXPECT_EQ(seen.second, c.expected.second);
    }
}

TEST(MixerOpenedAhead, PassesEveryOtherCallToTheMixerBeneath) {
    FakeMixer beneath;
    beneath.addUsualControls();
    MixerOpenedAhead ahead(beneath);
    const std::uintptr_t mixer = ahead.open();
    ASSERT_EQ(mixer, 1u);
    MixerControl control;
    ASSERT_TRUE(ahead.findVolumeControl(mixer, MixerSource::WaveOut, control));
    EXPECT_EQ(control.name, "PCM");
    EXPECT_EQ(control.id, 2u);
    EXPECT_TRUE(ahead.setValue(mixer, control, 70000));  // past the bound: the fake stores 65535
    std::uint32_t value = 0;
    EXPECT_TRUE(ahead.getValue(mixer, control, value));
    EXPECT_EQ(value, 65535u);
    ahead.close(mixer);
    EXPECT_EQ(beneath.closes, 1);
    EXPECT_FALSE(ahead.getValue(mixer, control, value));  // a closed session fails
}

// A mixer whose open() waits until the test lets it go (at most ten seconds,
// so a wrong order fails instead of hanging).
class HeldMixer final : public FakeMixer {
public:
    std::uintptr_t open() override {
        std::unique_lock<std::mutex> hold(lock_);
        started_ = true;
        changed_.notify_all();
        letGoInTime_ = changed_.wait_for(hold, std::chrono::seconds(10), [this] { return letGo_; });
        return FakeMixer::open();
    }
    // Waits (at most ten seconds) until open() has started; true when it has.
    bool waitStarted() {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(10), [this] { return started_; });
    }
    void letGo() {
        std::lock_guard<std::mutex> hold(lock_);
        letGo_ = true;
        changed_.notify_all();
    }
    bool letGoInTime() {
        std::lock_guard<std::mutex> hold(lock_);
        return letGoInTime_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool started_ = false, letGo_ = false, letGoInTime_ = false;
};

TEST(MixerOpenedAhead, OpensOnItsOwnThreadWhileTheMakerGoesOn) {
    HeldMixer beneath;
    MixerOpenedAhead ahead(beneath);
    // Made while the open beneath is still held: it did not wait for it.
    ASSERT_TRUE(beneath.waitStarted());
    beneath.letGo();
    EXPECT_EQ(ahead.open(), 1u);
    EXPECT_TRUE(beneath.letGoInTime());
    EXPECT_EQ(beneath.opens, 1);
}

}  // namespace
