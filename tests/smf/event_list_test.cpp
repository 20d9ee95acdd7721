// The packed list of a song's events: every field comes back as it went in,
// times are shared only when equal, and what the packing cannot hold is
// refused instead of being cut.
#include "sequencer/smf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace smf = rux::sequencer::smf;

namespace {

smf::Event event(double ms, std::uint32_t track, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                 std::uint32_t offset = 0, std::uint32_t length = 0) {
    smf::Event e;
    e.ms = ms;
    e.track = track;
    e.status = status;
    e.data1 = data1;
    e.data2 = data2;
    e.offset = offset;
    e.length = length;
    return e;
}

void expectSame(const smf::Event& got, const smf::Event& want) {
    EXPECT_EQ(got.ms, want.ms);
    EXPECT_EQ(got.track, want.track);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.data1, want.data1);
    EXPECT_EQ(got.data2, want.data2);
    EXPECT_EQ(got.offset, want.offset);
    EXPECT_EQ(got.length, want.length);
}

TEST(SmfEventList, EveryFieldComesBack) {
    const double justAfter = std::nextafter(250.0, 1e9);
    const smf::Event cases[] = {
        event(0, 0, 0x90, 60, 100),
        event(0, 3, 0xB5, 7, 127),            // shares the time before it
        event(250, 65535, 0xEF, 0x7F, 0x7F),  // the last track a file can count
        event(justAfter, 1, 0xC0, 5, 0),      // a last-bit difference keeps its own time
        event(justAfter, 2, 0xF0, 0, 0, 12, 9),
        event(justAfter, 2, 0xF0, 0, 0x33, 0xFFFFFFF0u, 0xFFFFFFFFu),  // wide payload places, data2 of a hand-built event
        event(300, 40000, 0xFF, 0x2F, 0),    // meta without payload
        event(300, 7, 0xFF, 0x51, 0, 21, 3),
        event(120, 0, 0x80, 60, 0),          // a hand-built list may go back in time
        event(1e12, 0, 0x90, 0, 0),
        event(1e12, 1023, 0x9F, 0x7F, 0x7F),  // the last track a one-word event holds
        event(1e12, 1024, 0x90, 60, 100),     // the first one kept beside the words
        event(1e12, 5, 0x90, 0x80, 0xFF),     // data bytes a file never gives, hand-built
        event(1e12, 5, 0x45, 1, 2),           // no status byte at all, hand-built
    };
    smf::EventList list;
    for (const auto& e : cases) list.push_back(e);
    ASSERT_EQ(list.size(), std::size(cases));
    const std::vector<smf::Event> copied = list;
    std::size_t i = 0;
    for (const smf::Event& got : list) {
        SCOPED_TRACE(i);
        expectSame(got, cases[i]);
        expectSame(list[i], cases[i]);
        expectSame(copied[i], cases[i]);
        EXPECT_EQ(list.ms(i), cases[i].ms);
        ++i;
    }
    EXPECT_EQ(i, std::size(cases));
    expectSame(list.front(), cases[0]);
    expectSame(list.back(), cases[std::size(cases) - 1]);
}

TEST(SmfEventList, RefusesWhatItCannotHold) {
    struct Case {
        const char* name;
        smf::Event e;
    };
    const Case cases[] = {
        {"a channel message with a payload place", event(0, 0, 0x90, 60, 100, 4, 0)},
        {"a channel message with a payload length", event(0, 0, 0xB0, 7, 100, 0, 2)},
        {"a track past the most a file can count", event(0, 65536, 0x90, 60, 100)},
        {"a meta event on such a track", event(0, 70000, 0xFF, 0x01, 0, 0, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        smf::EventList list;
        list.push_back(event(5, 0, 0x90, 1, 2));
        EXPECT_THROW(list.push_back(c.e), std::length_error);
        // Nothing half-added: the list is as it was.
        ASSERT_EQ(list.size(), 1u);
        expectSame(list.back(), event(5, 0, 0x90, 1, 2));
    }
}

// Times are kept as a bit an event with a count every 64 events: runs of
// shared times that start, end or change on either side of those bounds.
TEST(SmfEventList, TimesAcrossBlocksOfSixtyFour) {
    struct Case {
        const char* name;
        std::vector<double> times;
    };
    std::vector<double> everyOther, longRun, edges;
    for (int i = 0; i < 300; ++i) everyOther.push_back(double(i / 2));
    for (int i = 0; i < 300; ++i) longRun.push_back(i < 130 ? 0.0 : 1.5);  // one time over two whole blocks
    for (int i = 0; i < 300; ++i) edges.push_back(double((i + 1) / 64));   // changes at 63, 127, 191, 255
    const Case cases[] = {{"a new time every second event", everyOther},
                          {"one time for 130 events", longRun},
                          {"changes just before each block", edges}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        smf::EventList list;
        for (std::size_t i = 0; i < c.times.size(); ++i) list.push_back(event(c.times[i], 0, 0x90, 1, 2));
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            ASSERT_EQ(list.ms(i), c.times[i]) << i;
            ASSERT_EQ(list[i].ms, c.times[i]) << i;
        }
    }
}

// chase() and the scheduler search the list by time.
TEST(SmfEventList, IteratorsSearchLikeIndices) {
    smf::EventList list;
    const double times[] = {0, 0, 10, 10, 10, 25.5, 40, 40, 90};
    for (std::size_t i = 0; i < std::size(times); ++i) list.push_back(event(times[i], 0, 0x90, std::uint8_t(i), 1));
    for (double at : {-1.0, 0.0, 5.0, 10.0, 25.5, 26.0, 40.0, 90.0, 91.0}) {
        SCOPED_TRACE(at);
        const auto it = std::lower_bound(list.begin(), list.end(), at,
                                         [](const smf::Event& e, double t) { return e.ms < t; });
        const auto want = std::lower_bound(std::begin(times), std::end(times), at) - std::begin(times);
        EXPECT_EQ(it - list.begin(), want);
        if (it != list.end()) {
            EXPECT_EQ((*it).data1, want);
        }
    }
}

}  // namespace
