/*
 * Plays a song on a MIDI port and hands it over to the embedded player when the port fails. Calls
 * change the mode and the place under one lock and drive the engine, which works through the sink,
 * while a background thread keeps the engine pumped as long as the mode is Playing. A failed flush
 * or pump, or a lost engine, leads to halt() or fallBack(), which place the embedded player and
 * then set gone_. From there on the transport calls go straight to the embedded player, and
 * nothing turns back to the port.
 */
#include "linux/port_player.h"

#include "rux/regular_file.h"
#include "sequencer/smf.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

namespace rux::platform::linux_ {

namespace {

using sequencer::Mode;
using sequencer::Result;

// While the mode is Playing the engine holds the position; otherwise placeMs_ and pass_ do. halt()
// copies the one into the other and play() hands it back, so a mode change that bypasses them
// loses the place. The private helpers expect the lock to be held already, since the mutex is not
// recursive.
class Impl final : public PortPlayer {
public:
    Impl(sequencer::Player& embedded, std::unique_ptr<sequencer::PortSink> sink, std::string portName)
        : embedded_(&embedded), sink_(std::move(sink)), engine_(*sink_), portName_(std::move(portName)),
          pumper_([this] { run(); }) {}

    ~Impl() override {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock, so once this block ends the pump thread sees it after its wait
            // and cannot pump notes after the silence.
            stop_ = true;
            if (!gone_) {
                engine_.silence();
                sink_->flush();
            }
        }
        wake_.notify_all();
        // The thread uses the engine and the sink, so it must end before the members are
        // destroyed.
        pumper_.join();
    }

    bool portGone() const override { return gone_; }

    Result open(const std::string& path) override {
        std::lock_guard lock(mutex_);
        // The embedded player decides whether the file is playable; once the port has gone its
        // answer is the whole result and the engine gets no song.
        const Result result = embedded_->open(path);
        if (result != Result::Ok || gone_) return result;
        std::shared_ptr<const sequencer::smf::Song> song;
        if (auto bytes = readRegularFile(path, sequencer::kMaxFileBytes))
            if (auto read = sequencer::smf::read(*bytes)) song = std::make_shared<const sequencer::smf::Song>(std::move(*read));
        if (!song) {
            // The embedded player read it: what it took changed since.
            embedded_->close();
            return Result::InvalidFile;
        }
        // Taken before load(), which is given the song by move and may leave the pointer empty.
        loopStartMs_.reset();
        if (song->loop) loopStartMs_ = song->loop->startMs;
        engine_.load(std::move(song));  // the mutes forgotten, as by the embedded player's open
        mask_.clear();
        mode_ = Mode::Stopped;
        placeMs_ = 0;
        pass_ = {};
        return Result::Ok;
    }
    bool isOpen() const override { return embedded_->isOpen(); }
    Result close() override {
        std::lock_guard lock(mutex_);
        // Has to come before the engine lets go of the song, as it reads the position from it.
        if (!gone_) halt(Mode::Stopped);
        engine_.load(nullptr);
        return embedded_->close();
    }
    Result play() override {
        std::lock_guard lock(mutex_);
        if (gone_) return embedded_->play();
        if (!embedded_->isOpen()) return Result::NotOpen;
        if (mode_ == Mode::Playing) return Result::Ok;
        // At the end there is nothing left to start: the call succeeds and the mode stays Stopped
        // until a seek moves the place back.
        if (placeMs_ >= engine_.lengthMs()) {
            mode_ = Mode::Stopped;
            placeMs_ = engine_.lengthMs();
            return Result::Ok;
        }
        engine_.start(placeMs_, pass_);
        mode_ = Mode::Playing;
        if (!sink_->flush() || engine_.lost()) fallBack();
        // Lets the pump thread run now instead of at the end of its current wait.
        wake_.notify_all();
        return Result::Ok;
    }
    Result pause() override {
        std::lock_guard lock(mutex_);
        if (gone_) return embedded_->pause();
        if (!embedded_->isOpen()) return Result::NotOpen;
        if (mode_ == Mode::Playing) halt(Mode::Paused);
        return Result::Ok;
    }
    // The check has a scope of its own because play() takes the same mutex; calling it with the
    // lock held would deadlock.
    Result resume() override {
        {
            std::lock_guard lock(mutex_);
            if (gone_) return embedded_->resume();
            if (!embedded_->isOpen()) return Result::NotOpen;
            if (mode_ != Mode::Paused) return Result::Ok;
        }
        return play();
    }
    Result stop() override {
        std::lock_guard lock(mutex_);
        if (gone_) return embedded_->stop();
        if (!embedded_->isOpen()) return Result::NotOpen;
        halt(Mode::Stopped);
        return Result::Ok;
    }
    Result seek(std::uint64_t ms) override {
        std::lock_guard lock(mutex_);
        if (gone_) return embedded_->seek(ms);
        if (!embedded_->isOpen()) return Result::NotOpen;
        halt(Mode::Stopped);
        // A place past the end is cut to the length: 90000 ms in a song of 60000 ms becomes 60000,
        // from where play() starts nothing.
        placeMs_ = std::min(static_cast<double>(ms), engine_.lengthMs());
        // Before the loop's start the loop plays afresh; inside or after it goes on in the same pass.
        if (!loopStartMs_ || placeMs_ < *loopStartMs_) pass_ = {};
        return Result::Ok;
    }
    Result status(sequencer::Status& status) override {
        std::lock_guard lock(mutex_);
        if (gone_) return embedded_->status(status);
        if (!embedded_->isOpen()) {
            status = {};
            return Result::NotOpen;
        }
        // Notices an end that the pump thread has not come round to yet.
        settle();
        status.mode = mode_;
        const double at = mode_ == Mode::Playing ? engine_.positionMs() : placeMs_;
        status.positionMs = static_cast<std::int64_t>(at);
        // The length is rounded but the position cut: a song of 1999.6 ms that has ended reports
        // position 1999 and length 2000.
        status.lengthMs = std::llround(engine_.lengthMs());
        return Result::Ok;
    }
    int sampleRate() const override { return embedded_->sampleRate(); }
    void setOutputGain(float gain) override {
        embedded_->setOutputGain(gain);
        // NaN compares false with both bounds, so the clamp below would not catch it.
        if (std::isnan(gain)) return;
        std::lock_guard lock(mutex_);
        gain_ = std::clamp(gain, 0.0f, 1.0f);
        if (gone_) return;
        engine_.setGain(gain_);
        sink_->flush();
    }
    float outputGain() override {
        if (gone_) return embedded_->outputGain();
        std::lock_guard lock(mutex_);
        return gain_;
    }
    void setLoop(sequencer::LoopMode mode, double fadeSeconds) override {
        embedded_->setLoop(mode, fadeSeconds);
        std::lock_guard lock(mutex_);
        engine_.setLoop(mode, fadeSeconds);
    }
    void setModuleStart(const sequencer::ModuleStart& start) override {
        embedded_->setModuleStart(start);
        std::lock_guard lock(mutex_);
        engine_.setModuleStart(start);
        if (gone_ || mode_ != Mode::Playing) return;
        // Heard at once, from where it is, under the new module's reset.
        halt(Mode::Stopped);
        engine_.start(placeMs_, pass_);
        mode_ = Mode::Playing;
        if (!sink_->flush() || engine_.lost()) fallBack();
    }
    // Concerns the embedded synthesizer alone, so it needs neither the lock nor a halt of the
    // port.
    bool replaceSynth(std::unique_ptr<sequencer::SynthSource> source) override {
        return embedded_->replaceSynth(std::move(source));
    }
    void setMutedChannels(std::uint16_t muted) override {
        embedded_->setMutedChannels(muted);  // heard there too once the port has gone
        std::lock_guard lock(mutex_);
        mask_.set(muted);
        if (gone_) return;
        engine_.setMuted(muted);
        if ((!sink_->flush() || engine_.lost()) && mode_ == Mode::Playing) fallBack();
    }
    const sequencer::ChannelMask& channelMask() const override { return gone_ ? embedded_->channelMask() : mask_; }

private:
    // Under the lock. Silences the port and keeps the place heard.
    void halt(Mode mode) {
        // If the end was heard already, the mode is no longer Playing and the place is the song's
        // length, so the block below is skipped.
        settle();
        if (mode_ == Mode::Playing) {
            engine_.silence();
            placeMs_ = engine_.positionMs();
            pass_ = engine_.pass();
            if (!sink_->flush() || engine_.lost()) {
                std::fprintf(stderr, "rux: the MIDI port %s has gone; the embedded synthesizer plays from now on\n",
                             portName_.c_str());
                // Only placed, not started, because the caller asked for a halt.
                embedded_->seek(static_cast<std::uint64_t>(placeMs_));
                gone_ = true;  // once the embedded player has the song: portGone() reads it without the lock
            }
        }
        mode_ = mode;
    }
    // Under the lock: the end heard.
    void settle() {
        if (mode_ == Mode::Playing && engine_.ended()) {
            mode_ = Mode::Stopped;
            placeMs_ = engine_.lengthMs();
            pass_ = {};
        }
    }
    // Under the lock, while playing: the embedded synthesizer goes on from the place heard.
    void fallBack() {
        const double at = engine_.positionMs();
        std::fprintf(stderr, "rux: the MIDI port %s has gone; playing on the embedded synthesizer from %.0f ms\n",
                     portName_.c_str(), at);
        embedded_->seek(static_cast<std::uint64_t>(at));
        if (mode_ == Mode::Playing) embedded_->play();
        gone_ = true;  // once the embedded player plays: portGone() reads it without the lock
    }
    void run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            // Without a predicate, an early wake-up merely brings the next round forward; the
            // state is checked afresh below.
            wake_.wait_for(lock, kPumpInterval);
            if (stop_ || gone_ || mode_ != Mode::Playing) continue;
            settle();
            if (mode_ != Mode::Playing) continue;
            // The first flush sends what earlier calls left in the sink, the second what pump()
            // has just added. With half a second handed over ahead and a round every 100 ms, a
            // late round or two leaves no gap.
            if (!sink_->flush() || !engine_.pump() || !sink_->flush() || engine_.lost()) fallBack();
        }
    }

    sequencer::Player* embedded_;
    // Declared before engine_, which is constructed from *sink_ and destroyed ahead of it.
    std::unique_ptr<sequencer::PortSink> sink_;
    sequencer::PortEngine engine_;
    std::string portName_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    // Goes from false to true once, under the lock; atomic because portGone(), outputGain() and
    // channelMask() read it without.
    std::atomic<bool> gone_{false};
    Mode mode_ = Mode::Stopped;
    // Where the next play() starts; out of date while Playing, when engine_.positionMs() counts
    // instead.
    double placeMs_ = 0;
    sequencer::PortPass pass_;
    std::optional<double> loopStartMs_;
    float gain_ = 1;
    sequencer::ChannelMask mask_;  // the engine's mutes, for the view
    std::thread pumper_;  // last: starts once the rest is made
};

}  // namespace

std::unique_ptr<PortPlayer> makePortPlayer(sequencer::Player& embedded,
                                           std::unique_ptr<sequencer::PortSink> sink, std::string portName) {
    return std::make_unique<Impl>(embedded, std::move(sink), std::move(portName));
}

}  // namespace rux::platform::linux_
