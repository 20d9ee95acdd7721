// The player that plays to a MIDI port: the embedded player taking over
// from the place heard when the port goes, and the port silenced at the end.
#include "linux/port_player.h"
#include "support/smf.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using namespace rux::sequencer;

// Records the calls it is given; the song it holds is the caller's word.
class RecordingPlayer : public Player {
public:
    // Returns a copy made under the lock, since the port player's own thread may be adding a call
    // while the test reads.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The comma operators run left to right: the call is recorded, the flag set, and Ok is what is
    // returned.
    Result open(const std::string& path) override { return note("open " + path), open_ = true, Result::Ok; }
    bool isOpen() const override { return open_; }
    Result close() override { return note("close"), open_ = false, Result::Ok; }
    Result play() override { return note("play"), Result::Ok; }
    Result pause() override { return note("pause"), Result::Ok; }
    Result resume() override { return note("resume"), Result::Ok; }
    Result stop() override { return note("stop"), Result::Ok; }
    Result seek(std::uint64_t ms) override { return note("seek " + std::to_string(ms)), Result::Ok; }
    Result status(Status& status) override { return status = {}, Result::Ok; }
    int sampleRate() const override { return 44100; }
    // The gain, loop and module-start setters leave no trace in calls_, so a setting passed on to
    // this player cannot upset a test that compares the whole list.
    void setOutputGain(float) override {}
    float outputGain() override { return 1; }
    void setLoop(LoopMode, double) override {}
    void setModuleStart(const ModuleStart&) override {}
    bool replaceSynth(std::unique_ptr<SynthSource>) override { return false; }
    // Kept in the mask rather than in calls_; a test reads it back through channelMask().
    void setMutedChannels(std::uint16_t muted) override { mask_.set(muted); }
    const ChannelMask& channelMask() const override { return mask_; }

private:
    void note(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
    bool open_ = false;
    ChannelMask mask_;
};

// The port: its clock the test's, unplugged from a clock on.
class SharedSink : public PortSink {
public:
    // Held by shared_ptr from both the test and the sink, so the recorded lines can still be read
    // after the player has destroyed its sink. The mutex guards lines; the two clocks are atomic
    // because the test sets them while the player's thread reads them.
    struct State {
        std::mutex mutex;
        std::vector<std::string> lines;
        std::atomic<std::int64_t> clock{0};
        // Negative means never unplugged; otherwise the port refuses messages once the clock
        // reaches this value.
        std::atomic<std::int64_t> goneFrom{-1};
    };
    explicit SharedSink(std::shared_ptr<State> state) : state_(std::move(state)) {}
    bool schedule(std::int64_t at, std::string_view m) override { return record(std::to_string(at), m); }
    bool sendNow(std::string_view m) override { return record("now", m); }
    // Recorded whether or not the port is gone: only schedule() and sendNow() can report a
    // failure.
    void dropQueued() override {
        std::lock_guard lock(state_->mutex);
        state_->lines.push_back("drop");
    }
    void dropQueuedNoteOns(int channel) override {
        std::lock_guard lock(state_->mutex);
        state_->lines.push_back("drop notes " + std::to_string(channel));
    }
    std::int64_t clockUs() override { return state_->clock; }

private:
    // Returns false without recording once the port is gone, which is how the player learns of it.
    // Otherwise adds one line, such as "50000 90 3C 64" for a note-on queued at 50 ms.
    bool record(const std::string& at, std::string_view m) {
        if (state_->goneFrom >= 0 && state_->clock >= state_->goneFrom) return false;
        std::string line = at;
        // A space, two hex digits and the terminator. The cast through unsigned char keeps a byte
        // such as 0x90 from being sign-extended to FFFFFF90.
        char b[4];
        for (char c : m) {
            std::snprintf(b, sizeof b, " %02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            line += b;
        }
        std::lock_guard lock(state_->mutex);
        state_->lines.push_back(line);
        return true;
    }
    std::shared_ptr<State> state_;
};

std::string songFile(const rux::tests::TempFolder& folder) {
    // One ms a tick: a note held from 0 to 1000 ms, another at 600.
    const std::string bytes = rux::tests::smfFile(
        0, 500, {rux::tests::trackAt({{0, {0x90, 0x3C, 0x64}}, {600, {0x90, 0x3E, 0x64}}, {1000, {0x80, 0x3C, 0x00}}}, 1200)});
    const std::string path = folder.path().string() + "/song.mid";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a player opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The embedded player must stay untouched until the port goes: the whole list of its calls is
// compared, and it starts with the open made at the takeover.
TEST(PortPlayer, AnUnplugHandsTheSongToTheEmbeddedPlayerAtThePlaceHeard) {
    rux::tests::TempFolder folder;
    const std::string path = songFile(folder);
    RecordingPlayer embedded;
    auto state = std::make_shared<SharedSink::State>();
    auto player = rux::platform::linux_::makePortPlayer(embedded, std::make_unique<SharedSink>(state), "SC-88:Part A");
    ASSERT_EQ(player->open(path), Result::Ok);
    ASSERT_EQ(player->play(), Result::Ok);
    state->goneFrom = 300000;  // before the clock gets there: the next hand-over finds it gone
    state->clock = 300000;
    // The player's own thread finds it gone at its next hand-over (every 100 ms); bounded wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!player->portGone() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(player->portGone());
    // Read as soon as portGone() turns true, so the takeover has to be finished by the time it
    // says so.
    EXPECT_EQ(embedded.calls(), (std::vector<std::string>{"open " + path, "seek 250", "play"}))
        << "250 ms heard: 300 ms of the clock less the 50 ms latency";
    player->pause();
    EXPECT_EQ(embedded.calls().back(), "pause") << "the embedded player's from then on";
}

// Destroying the player while a note sounds must do what a stop does: drop the queue, let the held
// note go, then silence the 16 channels.
TEST(PortPlayer, TheEndOfTheProgramSilencesThePort) {
    rux::tests::TempFolder folder;
    const std::string path = songFile(folder);
    RecordingPlayer embedded;
    auto state = std::make_shared<SharedSink::State>();
    auto player = rux::platform::linux_::makePortPlayer(embedded, std::make_unique<SharedSink>(state), "SC-88:Part A");
    ASSERT_EQ(player->open(path), Result::Ok);
    ASSERT_EQ(player->play(), Result::Ok);
    state->clock = 100000;
    // Runs the player's destructor; the lines outlive it through the test's own pointer to the
    // state.
    player.reset();
    std::lock_guard lock(state->mutex);
    // The min keeps the range inside the list when fewer than four lines were recorded, so that a
    // failure shows as a mismatch instead of reading past the end.
    const std::vector<std::string> head(state->lines.begin(), state->lines.begin() + std::min<std::size_t>(4, state->lines.size()));
    // The second note (650 ms on the queue) is not queued yet at 100 ms.
    EXPECT_EQ(head, (std::vector<std::string>{"50000 90 3C 64", "drop", "now 80 3C 00", "now B0 40 00"}))
        << "the held note let go, then the pedal";
    // The note-on, the drop and the note-off, then CC64, CC123 and CC120 on each of 16 channels:
    // 51 lines.
    ASSERT_EQ(state->lines.size(), 3u + 48u);
    EXPECT_EQ(state->lines.back(), "now BF 78 00") << "all sound off on the last channel last";
}

// Bit 0 of the mask is channel 1, whose status bytes end in 0: 0x0001 mutes the channel that holds
// the song's note.
TEST(PortPlayer, AMuteIsHeardOnThePortAtOnceAndTheNextOpenForgetsIt) {
    rux::tests::TempFolder folder;
    const std::string path = songFile(folder);
    RecordingPlayer embedded;
    auto state = std::make_shared<SharedSink::State>();
    auto player = rux::platform::linux_::makePortPlayer(embedded, std::make_unique<SharedSink>(state), "SC-88:Part A");
    ASSERT_EQ(player->open(path), Result::Ok);
    ASSERT_EQ(player->play(), Result::Ok);
    state->clock = 100000;
    player->setMutedChannels(0x0001);
    {
        // The lock lasts only for this block: the sink takes the same mutex for each line it
        // records, so holding it across the close() below could block the player for good.
        std::lock_guard lock(state->mutex);
        // Compared with no wait, so the mute has to reach the port within the call itself. Queued
        // note-ons are dropped before the note-off, or one of them could still sound after it.
        EXPECT_EQ(state->lines, (std::vector<std::string>{"50000 90 3C 64", "drop notes 0", "now 80 3C 00", "now B0 7B 00",
                                                          "now B0 78 00"}))
            << "the held note let go, then all notes off and all sound off on channel 1 only";
    }
    EXPECT_EQ(player->channelMask().muted(), 0x0001);
    EXPECT_EQ(embedded.channelMask().muted(), 0x0001) << "the embedded player, should the port go, mutes it too";
    ASSERT_EQ(player->close(), Result::Ok);
    // The same file again: opening it is enough to clear the mask, even though the song has not
    // changed.
    ASSERT_EQ(player->open(path), Result::Ok);
    EXPECT_EQ(player->channelMask().muted(), 0) << "forgotten at the next song's open";
}

}  // namespace
