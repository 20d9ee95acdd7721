// What the ALSA stream keeps of the audio it wrote, and what it writes again
// when the device gives back what it holds: at a new gain, gliding from the
// old one, or faded out; never further back than it keeps, never into the
// margin ahead of the ear.

#include "linux/alsa_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using rux::platform::linux_::framesToRewrite;
using rux::platform::linux_::HeldAudio;

// Frames 1, 2, 3 ... on the left and their negatives on the right.
struct Ramp {
    std::vector<float> left, right;
    explicit Ramp(int frames, int first = 1) {
        for (int i = 0; i < frames; ++i) {
            left.push_back(float(first + i));
            right.push_back(-float(first + i));
        }
    }
};

std::vector<float> append(HeldAudio& held, const Ramp& r, float gain) {
    std::vector<float> out(r.left.size() * 2);
    held.append(r.left.data(), r.right.data(), int(r.left.size()), gain, out.data());
    return out;
}

TEST(AlsaHeldAudio, WritesAtTheGainAndGlidesToANewOne) {
    HeldAudio held(1000);
    const auto first = append(held, Ramp(100), 0.5f);
    EXPECT_FLOAT_EQ(first[0], 0.5f);
    EXPECT_FLOAT_EQ(first[1], -0.5f);
    EXPECT_FLOAT_EQ(first[2 * 99], 50.0f) << "a first write takes its gain at once";
    const auto second = append(held, Ramp(100, 101), 1.0f);
    EXPECT_GT(second[0], 101 * 0.5f);
    EXPECT_LT(second[0], 101 * 0.6f) << "the change glides";
    EXPECT_FLOAT_EQ(second[2 * (HeldAudio::kRampFrames - 1)], float(101 + HeldAudio::kRampFrames - 1));
    EXPECT_EQ(held.written(), 200);
}

TEST(AlsaHeldAudio, RegainWritesTheLastFramesAgainAtTheNewGain) {
    HeldAudio held(1000);
    append(held, Ramp(300), 1.0f);
    std::vector<float> out(2 * 300);
    ASSERT_EQ(held.regain(200, 0.25f, out.data()), 200);
    // Frame 101 is the first given back: it glides from 1 to a quarter.
    EXPECT_LT(out[0], 101.0f);
    EXPECT_GT(out[0], 101 * 0.25f);
    EXPECT_FLOAT_EQ(out[2 * 199], 300 * 0.25f);
    EXPECT_FLOAT_EQ(out[2 * 199 + 1], -300 * 0.25f);
    EXPECT_EQ(held.written(), 300) << "what is written again is the same frames";
    // What was rewritten keeps its new gain: a second change glides from it.
    ASSERT_EQ(held.regain(50, 0.25f, out.data()), 50);
    EXPECT_FLOAT_EQ(out[0], 251 * 0.25f);
    // The next write goes on at the new gain without a glide.
    const auto next = append(held, Ramp(10, 301), 0.25f);
    EXPECT_FLOAT_EQ(next[0], 301 * 0.25f);
}

TEST(AlsaHeldAudio, FadeEndsInSilenceThatARegainDoesNotBringBack) {
    HeldAudio held(1000);
    append(held, Ramp(400), 0.5f);
    std::vector<float> out(2 * 400);
    const int fade = 100;
    ASSERT_EQ(held.fade(300, fade, out.data()), 300);
    EXPECT_FLOAT_EQ(out[0], 101 * 0.5f * float(fade - 1) / float(fade)) << "the fade starts from the level it had";
    for (int i = 1; i < fade; ++i) ASSERT_LT(std::abs(out[2 * i] / float(101 + i)), std::abs(out[2 * i - 2] / float(100 + i)));
    for (int i = fade - 1; i < 300; ++i) ASSERT_EQ(out[2 * i], 0.0f) << "silence after the fade, frame " << i;
    ASSERT_EQ(held.regain(300, 1.0f, out.data()), 300);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(out[2 * i], 0.0f) << "faded frame " << i << " came back";
}

TEST(AlsaHeldAudio, GivesBackNoMoreThanItKeeps) {
    HeldAudio held(128);
    append(held, Ramp(100), 1.0f);
    std::vector<float> out(2 * 1000);
    EXPECT_EQ(held.regain(500, 0.5f, out.data()), 100) << "no more than was written";
    append(held, Ramp(200, 101), 1.0f);
    EXPECT_EQ(held.regain(500, 0.5f, out.data()), 128) << "no more than the capacity";
    EXPECT_FLOAT_EQ(out[2 * 127], 300 * 0.5f) << "the newest frames";
    EXPECT_EQ(held.fade(-5, 10, out.data()), 0);
}

TEST(AlsaHeldAudio, RewritesWhatTheDeviceGivesBackBeyondTheMargin) {
    struct Case {
        long rewindable, margin, kept, expected;
    } cases[] = {
        {44100, 882, 50000, 43218},  // a long buffer given back but the margin
        {44100, 882, 10000, 10000},  // no further back than the copy
        {882, 882, 50000, 0},        // all it holds lies in the margin
        {100, 882, 50000, 0},        // less than the margin
        {0, 882, 50000, 0},          // a device that gives nothing back
        {-32, 882, 50000, 0},        // an error is no count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rewindable << " back, margin " << c.margin << ", kept " << c.kept);
        EXPECT_EQ(framesToRewrite(c.rewindable, c.margin, c.kept), c.expected);
    }
}

}  // namespace
