#pragma once
// An audio output for the sequencer device (sequencer/synth.h) whose clock
// is the test's: a stream renders only when the test pulls frames from it,
// and it has heard exactly what the test says. It records each open and
// each discard, can refuse to open, and can be lost as a sound server that
// goes away. A stream's state outlives the stream, so a test can look at a
// stream the device has closed.

#include "sequencer/synth.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rux::fakes {

class FakeAudioOutput : public sequencer::AudioOutput {
public:
    struct StreamState {
        sequencer::RenderFunction render = nullptr;
        void* data = nullptr;
        bool ownClock = true;       // heardFrames() answers `heard`; otherwise -1
        std::int64_t heard = 0;
        std::int64_t rendered = 0;  // frames pulled so far
        int discards = 0;
        bool lost = false;
        bool closed = false;        // the device destroyed the stream
    };

    // Shared by the output, its streams and the test; guards every StreamState.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
    };

    explicit FakeAudioOutput(int latencyFrames = 0) : shared_(std::make_shared<Shared>()), latency_(latencyFrames) {}

    std::unique_ptr<sequencer::AudioStream> open(sequencer::RenderFunction render, void* data,
                                                 std::vector<std::string>& skipped) override {
        std::lock_guard lock(shared_->mutex);
        ++opens_;
        shared_->changed.notify_all();
        if (refuse_) {
            skipped.push_back("audio output fake: refused");
            return nullptr;
        }
        auto state = std::make_shared<StreamState>();
        state->render = render;
        state->data = data;
        state->ownClock = ownClock_;
        streams_.push_back(state);
        return std::make_unique<Stream>(shared_, state);
    }
    int latencyFrames() const override { return latency_; }

    // --- what the test does and sees (any thread but a render function's) ---

    void setRefuse(bool refuse) {
        std::lock_guard lock(shared_->mutex);
        refuse_ = refuse;
    }
    // Streams opened from now on keep no clock of their own.
    void setOwnClock(bool own) {
        std::lock_guard lock(shared_->mutex);
        ownClock_ = own;
    }
    int opens() {
        std::lock_guard lock(shared_->mutex);
        return opens_;
    }
    std::size_t streams() {
        std::lock_guard lock(shared_->mutex);
        return streams_.size();
    }
    // A copy of stream i's state (0 is the first opened).
    StreamState stream(std::size_t i) {
        std::lock_guard lock(shared_->mutex);
        return *streams_.at(i);
    }
    // Renders `frames` from stream i, as its driver would; false when the
    // stream is closed. The rendered audio is handed to `seen` when given.
    bool pull(std::size_t i, int frames,
              const std::function<void(const float*, const float*, int)>& seen = nullptr) {
        std::lock_guard lock(shared_->mutex);
        StreamState& s = *streams_.at(i);
        if (s.closed) return false;
        std::vector<float> left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames));
        s.render(s.data, left.data(), right.data(), frames);
        s.rendered += frames;
        if (seen) seen(left.data(), right.data(), frames);
        return true;
    }
    // The frames of stream i that have reached the ear.
    void hear(std::size_t i, std::int64_t frames) {
        std::lock_guard lock(shared_->mutex);
        streams_.at(i)->heard = frames;
    }
    // The sound server goes away under stream i.
    void lose(std::size_t i) {
        std::lock_guard lock(shared_->mutex);
        streams_.at(i)->lost = true;
    }
    // Waits until `what` holds, at most `limit`: the device's own threads
    // make it true. `what` runs under the lock and reads through the
    // *Locked accessors. Returns whether it held.
    bool waitFor(const std::function<bool(FakeAudioOutput&)>& what,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(shared_->mutex);
        return shared_->changed.wait_for(lock, limit, [&] { return what(*this); });
    }
    int opensLocked() const { return opens_; }
    std::size_t streamsLocked() const { return streams_.size(); }
    const StreamState& streamLocked(std::size_t i) const { return *streams_.at(i); }

private:
    class Stream final : public sequencer::AudioStream {
    public:
        Stream(std::shared_ptr<Shared> shared, std::shared_ptr<StreamState> state)
            : shared_(std::move(shared)), state_(std::move(state)) {}
        ~Stream() override {
            std::lock_guard lock(shared_->mutex);
            state_->closed = true;
            shared_->changed.notify_all();
        }
        std::int64_t heardFrames() const override {
            std::lock_guard lock(shared_->mutex);
            return state_->ownClock ? state_->heard : -1;
        }
        bool discard() override {
            std::lock_guard lock(shared_->mutex);
            ++state_->discards;
            shared_->changed.notify_all();
            return true;
        }
        bool lost() const override {
            std::lock_guard lock(shared_->mutex);
            return state_->lost;
        }

    private:
        std::shared_ptr<Shared> shared_;
        std::shared_ptr<StreamState> state_;
    };

    std::shared_ptr<Shared> shared_;
    int latency_;
    bool refuse_ = false;
    bool ownClock_ = true;
    int opens_ = 0;
    std::vector<std::shared_ptr<StreamState>> streams_;
};

}  // namespace rux::fakes
