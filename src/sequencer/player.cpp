#include "sequencer/player.h"

#include "sequencer/instruments.h"
#include "sequencer/scheduler.h"
#include "sequencer/smf.h"

#include "rux/regular_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

namespace rux::sequencer {

namespace {

class Engine final : public Player {
public:
    explicit Engine(PlayerParts parts);
    ~Engine() override;

    Result open(const std::string& path) override;
    bool isOpen() const override {
        std::lock_guard lock(mutex_);
        return song_ != nullptr;
    }
    Result close() override;
    Result play() override;
    Result pause() override { return halt(Mode::Paused); }
    Result resume() override;
    Result stop() override { return halt(Mode::Stopped); }
    Result seek(std::uint64_t ms) override;
    Result status(Status& status) override;
    int sampleRate() const override { return sampleRate_; }
    float outputGain() override {
        keepVolumeSetElsewhere();
        return gain_.load();
    }
    void setOutputGain(float gain) override {
        if (std::isnan(gain)) return;
        // This call is newer than any change made on the server before it.
        output_->takeVolumeSetElsewhere();
        gain_.store(std::clamp(gain, 0.0f, 1.0f));
        // A stream that applies the volume on the sound server gets it from
        // the reaper, which takes the player's lock; this call does not.
        volumeChanged_.store(true);
        wake();
    }
    void setLoop(LoopMode mode, double fadeSeconds) override;
    void setModuleStart(const ModuleStart& start) override;
    void setMutedChannels(std::uint16_t muted) override { mask_.set(muted); }
    const ChannelMask& channelMask() const override { return mask_; }
    bool replaceSynth(std::unique_ptr<SynthSource> source) override;

private:
    using Clock = std::chrono::steady_clock;
    // The reaper's look at the streams: while one is closing or being waited
    // for, and while one just plays (for its loss and its end): often for an
    // output that has no clock (its loss is its silence), seldom for one that
    // keeps a clock and says when it is lost. The render wakes the reaper
    // when the song's sound is all rendered; the reaper then sleeps until it
    // has been heard.
    static constexpr auto kReaperTick = std::chrono::milliseconds(20);
    static constexpr auto kPlayingTick = std::chrono::milliseconds(100);
    static constexpr auto kClockedTick = std::chrono::milliseconds(500);
    // How long the reaper may sleep while a stream plays (under mutex_).
    Clock::duration playingTick() const;

    Result openFile(const std::string& path, std::unique_lock<std::mutex>& lock);
    // The readier's thread: waits for the synthesizer, then starts what waited for it.
    void makeReady();
    // strikeHeld: the notes sounding at the place are struck again (Scheduler::start()).
    Result startPlaying(bool strikeHeld = false);
    // Pause (mode Paused) or stop (mode Stopped) under the lock.
    Result halt(Mode mode);
    void halt();
    void settle();
    double playingMs() const;
    std::int64_t heardSample() const;
    // Where the ear is on the scheduler's time line (see Scheduler::timeline).
    std::int64_t heardTimeline() const;
    std::int64_t lengthAnswer() const { return static_cast<std::int64_t>(std::llround(song_->lengthMs)); }
    void logSkipped();
    void reap();
    void service(std::unique_lock<std::mutex>& lock);
    struct Stream;
    // The stream has given all it had to give, and that has been heard.
    bool playedOut(Stream& stream, Clock::time_point now) const;
    bool startStream(std::int64_t from, LoopPass pass, std::vector<std::string>& skipped, bool strikeHeld = false);
    // While playing: keeps the place heard (position and loop pass) for the next start.
    void holdPlace();
    static int audioCallback(void* data, float* left, float* right, int frames);
    // Once `live` is cleared: waits for a render of the stream under way to finish.
    static void waitForRender(Stream& stream);
    // Scales a rendered block, moving from the last gain to the present one across it.
    void applyGain(float* left, float* right, std::size_t frames);

    const int sampleRate_;
    // Every call, and the reaper while it looks at the streams; never held
    // by an audio callback.
    mutable std::mutex mutex_;
    std::unique_ptr<SynthSource> synth_;
    // Whether an open waits for the synthesizer, and what the readier found:
    // until synthReady_ only the readier touches synth_.
    const bool openWaits_;
    bool synthReady_ = false;
    Synth* readySynth_ = nullptr;  // null once ready: none could be made
    std::string synthFailure_;
    std::condition_variable readyChanged_;
    std::thread readier_;
    ModuleStart moduleStart_;
    std::unique_ptr<AudioOutput> output_;
    std::unique_ptr<Scheduler> scheduler_;
    ChannelMask mask_;  // the channels the user silenced; the open of a song clears it
    std::shared_ptr<const smf::Song> song_;  // set while the alias is open
    Mode mode_ = Mode::Stopped;
    double positionMs_ = 0;     // while not playing
    LoopPass pass_{};  // with it: how far a repeating loop has come
    std::int64_t startSample_ = 0;
    LoopMode loopMode_ = LoopMode::Off;
    double loopFadeSeconds_ = 0;
    std::int64_t latencyFrames_ = 0;
    bool outputSeen_ = false;   // a stream has opened once: the machine has sound
    // Playing, but the output went away (or none opens now): the song holds
    // at lostSample_ and goes on from there once a stream opens again.
    bool lost_ = false;
    std::int64_t lostSample_ = 0;
    LoopPass lostPass_{};
    bool reconnected_ = false;  // a stream opened after a loss; said once it plays
    Clock::time_point retryAt_{};
    std::vector<std::string> skipped_;
    bool logged_ = false;
    std::atomic<float> gain_{1.0f};
    // The gain the last rendered sample had; NaN after a start. Belongs to
    // the render side: the audio thread, or a call's thread under mutex_
    // while no stream renders.
    float appliedGain_ = std::numeric_limits<float>::quiet_NaN();
    static constexpr std::size_t kGainRampFrames = 64;

    // One audio stream: a driver and what its callback shares with the
    // other threads. Halting a stream turns it off, leaves it a short fade of
    // what was sounding and hands it to the reaper, which closes it once the
    // fade has played (closing joins the driver's thread, which may wait on
    // the sound server; a call never waits for that).
    struct Stream {
        Engine* device = nullptr;
        std::unique_ptr<AudioStream> handle;
        std::atomic<bool> live{false};       // the callback may render the song
        std::atomic<bool> busy{false};       // the callback is rendering the song
        std::atomic<bool> drained{false};    // nothing more to play: the song and its release, or the fade, are over
        std::atomic<bool> fadeReady{false};  // fade[] holds the fade-out of a halt
        bool serverVolume = false;           // the stream applies the gain: leave the samples as rendered
        std::atomic<std::int64_t> rendered{0};  // frames the callback has given
        std::atomic<Clock::rep> lastCall{0};    // when the callback last ran
        float fadeLeft[kFadeFrames] = {}, fadeRight[kFadeFrames] = {};
        int fadePlayed = 0;                     // the callback's
        Clock::time_point opened{}, retired{}, drainedAt{};  // the player's
        std::int64_t drainedFrames = 0;                      // rendered when `drained` was first seen
        bool discarded = false;                              // a halt dropped what the output held
        Clock::time_point fadedBy{};                         // a halt had the output fade what it held: heard by then
    };
    void retire(std::unique_ptr<Stream> stream);
    // Wakes the reaper; takes only wakeMutex_, which nothing holds for longer
    // than a counter's step, so any thread may call it, with or without mutex_.
    void wake() {
        {
            std::lock_guard w(wakeMutex_);
            ++wakes_;
        }
        reaperWake_.notify_one();
    }
    // Hands the present gain to a stream that applies it itself.
    void applyServerVolume();
    // A volume another client gave the stream on the server becomes the gain.
    void keepVolumeSetElsewhere() {
        const float gain = output_->takeVolumeSetElsewhere();
        if (gain >= 0) gain_.store(std::clamp(gain, 0.0f, 1.0f));
    }

    std::unique_ptr<Stream> stream_;
    // The first open's probe, started with the player when an open does not
    // wait for the synthesizer: connecting to the sound server then overlaps
    // the rest of the program's start instead of holding up the first open.
    std::unique_ptr<Stream> openProbe(std::vector<std::string>& skipped);
    std::future<std::unique_ptr<Stream>> probeAhead_;
    std::vector<std::string> probeAheadSkipped_;  // the ahead probe's until it is taken
    std::vector<std::unique_ptr<Stream>> retired_;
    std::mutex wakeMutex_;
    std::condition_variable reaperWake_;
    std::uint64_t wakes_ = 0;  // under wakeMutex_
    std::atomic<bool> volumeChanged_{false};
    bool quit_ = false;
    std::thread reaper_;
};

Engine::Engine(PlayerParts parts)
    : sampleRate_(parts.sampleRate),
      synth_(std::move(parts.synth)),
      openWaits_(parts.openWaitsForSynth),
      output_(std::move(parts.output)),
      skipped_(std::move(parts.notes)) {
    reaper_ = std::thread([this] { reap(); });
    if (output_ && !openWaits_)
        probeAhead_ = std::async(std::launch::async, [this] { return openProbe(probeAheadSkipped_); });
    if (synth_) {
        readier_ = std::thread([this] { makeReady(); });
    } else {
        synthReady_ = true;
        synthFailure_ = "no synthesizer";
    }
}

void Engine::makeReady() {
    Synth* synth = synth_->wait();
    std::lock_guard lock(mutex_);
    synthReady_ = true;
    readySynth_ = synth;
    if (!synth) synthFailure_ = synth_->failure();
    else scheduler_ = std::make_unique<Scheduler>(*synth, sampleRate_);
    readyChanged_.notify_all();
    if (!song_) return;
    // A song was opened while the synthesizer was made: its notes and any
    // failure are logged now, and a play it was given starts now.
    if (!synth) {
        skipped_.push_back(synthFailure_);
        logSkipped();
        mode_ = Mode::Stopped;
        positionMs_ = 0;
        return;
    }
    logSkipped();
    // Nothing renders yet: the song's instruments are read here, before its notes.
    synth->holdInstruments(songInstruments(*song_, *synth));
    scheduler_->setLoop(loopMode_, loopFadeSeconds_);
    scheduler_->load(song_);
    if (mode_ == Mode::Playing) {
        mode_ = Mode::Stopped;
        startPlaying();
    }
}

Engine::~Engine() {
    if (readier_.joinable()) readier_.join();
    if (probeAhead_.valid()) probeAhead_.get();  // closed here, with no open to take it
    {
        std::lock_guard lock(mutex_);
        halt();
        lost_ = false;
        quit_ = true;
        wake();
    }
    if (reaper_.joinable()) reaper_.join();
    output_.reset();
    scheduler_.reset();
}

std::unique_ptr<Engine::Stream> Engine::openProbe(std::vector<std::string>& skipped) {
    auto probe = std::make_unique<Stream>();
    probe->fadeReady.store(true);  // nothing to play
    probe->discarded = true;       // nothing to wait for: close it at once
    probe->handle = output_->open(&Engine::audioCallback, probe.get(), skipped);
    return probe;
}

void Engine::retire(std::unique_ptr<Stream> stream) {
    if (!stream) return;
    stream->retired = Clock::now();
    retired_.push_back(std::move(stream));
    wake();
}

void Engine::reap() {
    std::unique_lock lock(mutex_);
    std::uint64_t seen = 0;
    for (;;) {
        if (quit_ && retired_.empty() && !stream_) return;
        const bool busy = !retired_.empty() || lost_ || quit_;
        const bool playing = stream_ != nullptr;
        const auto tick = playing ? playingTick() : Clock::duration(kPlayingTick);
        lock.unlock();
        {
            // A wake after the last one seen is never lost: the count tells.
            std::unique_lock w(wakeMutex_);
            const auto woken = [&] { return wakes_ != seen; };
            if (busy) reaperWake_.wait_for(w, kReaperTick, woken);
            else if (playing) reaperWake_.wait_for(w, tick, woken);
            else reaperWake_.wait(w, woken);
            seen = wakes_;
        }
        lock.lock();
        applyServerVolume();
        service(lock);
    }
}

Engine::Clock::duration Engine::playingTick() const {
    Stream& s = *stream_;
    const std::int64_t heard = s.handle->heardFrames();
    if (heard < 0) return kPlayingTick;
    if (!s.drained.load()) return kClockedTick;
    if (s.drainedAt == Clock::time_point{}) return kReaperTick;  // service() has not looked yet
    // Until the last rendered frame has been heard, then a look.
    const auto left = std::chrono::milliseconds(1000 * std::max<std::int64_t>(0, s.drainedFrames - heard) / sampleRate_ + 5);
    return std::clamp<Clock::duration>(left, kReaperTick, kClockedTick);
}

void Engine::service(std::unique_lock<std::mutex>& lock) {
    const auto now = Clock::now();
    if (stream_ && reconnected_ && stream_->rendered.load() > 0) {
        reconnected_ = false;
        std::fprintf(stderr, "rux sequencer: the audio output is back; going on from %.0f ms\n", scheduler_->toMs(startSample_));
    }
    if (stream_) {
        Stream& s = *stream_;
        const bool ownClock = s.handle->heardFrames() >= 0;
        const auto last = Clock::time_point(Clock::duration(s.lastCall.load()));
        const bool silent = !ownClock && now - std::max(last, s.opened) > kSilentOutput;
        if (playedOut(s, now) || (s.drained.load() && s.handle->lost())) {
            // The song and its release have been heard: close the stream, so
            // that nothing runs while the player sits in the tray.
            s.live.store(false);
            waitForRender(s);
            s.fadeReady.store(true);  // an empty fade: nothing is left to play
            retire(std::move(stream_));
        } else if (s.handle->lost() || silent) {
            // The sound server went away: hold the song where the sound stopped.
            const std::int64_t at = heardSample();
            const LoopPass pass = scheduler_->passAt(heardTimeline());
            s.live.store(false);
            waitForRender(s);
            s.fadeReady.store(true);
            retire(std::move(stream_));
            // A driver that opened without a server behind it never rendered:
            // that is still the same loss, not worth another line.
            const bool played = s.rendered.load() > 0;
            if (mode_ == Mode::Playing) {
                lost_ = true;
                lostSample_ = at;
                lostPass_ = pass;
                retryAt_ = now;
                if (played) std::fprintf(stderr, "rux sequencer: the audio output was lost at %.0f ms; waiting for one to open\n",
                             scheduler_->toMs(at));
            }
        }
    }
    if (lost_ && mode_ == Mode::Playing && now >= retryAt_) {
        std::vector<std::string> skipped;
        if (startStream(lostSample_, lostPass_, skipped)) {
            lost_ = false;
            reconnected_ = true;
        } else {
            retryAt_ = Clock::now() + kRetryInterval;
        }
    }
    std::vector<std::unique_ptr<Stream>> closing;
    // A fade plays within a callback or two and is heard a buffer later; a
    // stream whose callback no longer runs is closed a little later all the same.
    for (auto it = retired_.begin(); it != retired_.end();) {
        Stream& s = **it;
        const bool faded = s.fadedBy != Clock::time_point{} && now >= s.fadedBy;
        if (quit_ || s.discarded || faded || playedOut(s, now) || s.handle->lost() ||
            now - s.retired > std::chrono::milliseconds(1000)) {
            closing.push_back(std::move(*it));
            it = retired_.erase(it);
        } else {
            ++it;
        }
    }
    if (closing.empty()) return;
    lock.unlock();
    closing.clear();  // closes each stream, joining its thread
    lock.lock();
}

void Engine::applyServerVolume() {
    if (!volumeChanged_.exchange(false)) return;
    const float gain = gain_.load();
    if (output_) output_->setVolume(gain);
    if (stream_ && stream_->serverVolume) stream_->handle->setVolume(gain);
}

bool Engine::playedOut(Stream& s, Clock::time_point now) const {
    if (!s.drained.load()) return false;
    if (s.drainedAt == Clock::time_point{}) {
        s.drainedAt = now;
        s.drainedFrames = s.rendered.load();
    }
    const std::int64_t heard = s.handle->heardFrames();
    if (heard >= 0) return heard >= s.drainedFrames;
    return now - s.drainedAt > std::chrono::milliseconds(1000 * latencyFrames_ / sampleRate_ + 50);
}

int Engine::audioCallback(void* data, float* left, float* right, int frames) {
    auto* stream = static_cast<Stream*>(data);
    if (frames <= 0) return 0;
    stream->lastCall.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    // Announce the rendering before looking at `live`; halt() clears `live`
    // before it waits for `busy`, so one of the two always sees the other.
    stream->busy.store(true);
    if (!stream->live.load()) {
        stream->busy.store(false);
        stream->busy.notify_all();
        // The halt is rendering the fade of what was sounding (a fraction of a
        // millisecond): wait for it rather than leave a gap before it.
        const auto until = Clock::now() + std::chrono::milliseconds(2);
        while (!stream->fadeReady.load() && Clock::now() < until) std::this_thread::yield();
        int done = 0;
        if (stream->fadeReady.load()) {
            done = std::min(frames, kFadeFrames - stream->fadePlayed);
            std::memcpy(left, stream->fadeLeft + stream->fadePlayed, sizeof(float) * done);
            std::memcpy(right, stream->fadeRight + stream->fadePlayed, sizeof(float) * done);
            stream->fadePlayed += done;
            if (stream->fadePlayed == kFadeFrames) stream->drained.store(true);
        }
        std::memset(left + done, 0, sizeof(float) * (frames - done));
        std::memset(right + done, 0, sizeof(float) * (frames - done));
        stream->rendered.fetch_add(frames, std::memory_order_relaxed);
        return 0;
    }
    Engine& device = *stream->device;
    const bool over = device.scheduler_->drained();
    device.scheduler_->render(left, right, frames);
    if (!stream->serverVolume) device.applyGain(left, right, static_cast<std::size_t>(frames));
    stream->rendered.fetch_add(frames, std::memory_order_relaxed);
    const bool drained = device.scheduler_->drained();
    stream->busy.store(false);
    stream->busy.notify_all();  // a halt waiting for this render (no system call when none waits)
    // Once: the reaper waits for this to be heard (wake() only counts a step under its own lock).
    if (drained && !stream->drained.exchange(true)) device.wake();
    return over ? 0 : frames;
}

void Engine::waitForRender(Stream& stream) {
    // Blocks (a futex, not a spin): the render may take a while on a loaded
    // machine, and the caller may be the window's thread.
    while (stream.busy.load()) stream.busy.wait(true);
}

void Engine::applyGain(float* left, float* right, std::size_t frames) {
    const float target = gain_.load(std::memory_order_relaxed);
    // A new start takes the gain as it is; a change while playing glides
    // over kGainRampFrames, as a step in the level would click.
    const float from = std::isnan(appliedGain_) ? target : appliedGain_;
    appliedGain_ = target;
    if (from == 1.0f && target == 1.0f) return;
    const std::size_t ramp = from == target ? 0 : std::min(frames, kGainRampFrames);
    for (std::size_t i = 0; i < frames; ++i) {
        const float g = i < ramp ? from + (target - from) * static_cast<float>(i + 1) / static_cast<float>(ramp) : target;
        left[i] *= g;
        right[i] *= g;
    }
}

void Engine::logSkipped() {
    if (logged_ || skipped_.empty()) return;
    logged_ = true;
    std::string line = "rux sequencer: skipped";
    for (std::size_t i = 0; i < skipped_.size(); ++i) line += (i ? "; " : " ") + skipped_[i];
    std::fprintf(stderr, "%s\n", line.c_str());
}

Result Engine::open(const std::string& path) {
    std::unique_lock lock(mutex_);
    if (song_) return Result::AlreadyOpen;
    return openFile(path, lock);
}

Result Engine::close() {
    std::lock_guard lock(mutex_);
    if (!song_) return Result::NotOpen;
    halt();
    song_.reset();
    if (scheduler_) scheduler_->load(nullptr);
    return Result::Ok;
}

Result Engine::play() {
    std::lock_guard lock(mutex_);
    if (!song_) return Result::NotOpen;
    settle();
    return startPlaying();
}

Result Engine::resume() {
    std::lock_guard lock(mutex_);
    if (!song_) return Result::NotOpen;
    settle();
    return mode_ == Mode::Paused ? startPlaying() : Result::Ok;
}

Result Engine::halt(Mode mode) {
    std::lock_guard lock(mutex_);
    if (!song_) return Result::NotOpen;
    settle();
    const bool playing = mode_ == Mode::Playing;
    if (playing) {
        holdPlace();
        halt();
    }
    if (mode == Mode::Stopped) mode_ = Mode::Stopped;
    else if (playing) mode_ = Mode::Paused;
    return Result::Ok;
}

Result Engine::openFile(const std::string& path, std::unique_lock<std::mutex>& lock) {
    // The same read as the title reader's: regular files only, never a
    // wait on a fifo.
    RegularFile file(path);
    if (path.empty() || !file.isOpen()) return Result::FileNotFound;
    if (file.size() > kMaxFileBytes) return Result::InvalidFile;
    std::optional<smf::Song> song;
    try {
        // The file's bytes in memory of their own, the parts the reader has
        // passed given back as it goes: the bytes and the events are never
        // both whole in memory.
        FileBytes data(file, kMaxFileBytes);
        if (data.failed()) return Result::FileNotFound;
        if (data.bytes().size() > kMaxFileBytes) return Result::InvalidFile;
        song = smf::read(data.bytes(), nullptr, [&data](std::size_t offset, std::size_t length) {
            data.release(offset, length);
        });
    } catch (const std::bad_alloc&) {
        return Result::OutOfMemory;
    }
    if (!song) return Result::InvalidFile;

    if (openWaits_ && !synthReady_) {
        readyChanged_.wait(lock, [&] { return synthReady_; });
        // The lock was let go while waiting: another open may have come first.
        if (song_) return Result::AlreadyOpen;
    }
    if (synthReady_ && !readySynth_) {
        skipped_.push_back(synthFailure_);
        logSkipped();
        return Result::NoSound;
    }
    if (synthReady_ && !scheduler_) scheduler_ = std::make_unique<Scheduler>(*readySynth_, sampleRate_);
    if (output_ && !outputSeen_) {
        // A silent stream, closed at once in the background, shows that the
        // machine has some sound output. Once one has played, a server that
        // is away for a while fails no open: the song waits for it.
        // One that opened ahead of this open will do; one that did not is
        // tried again now, since the server may have come since.
        std::unique_ptr<Stream> probe = probeAhead_.valid() ? probeAhead_.get() : nullptr;
        if (probe && probe->handle) {
            // The outputs it skipped on the way are logged as an open's own.
            skipped_.insert(skipped_.end(), probeAheadSkipped_.begin(), probeAheadSkipped_.end());
        } else {
            probe = openProbe(skipped_);
        }
        probeAheadSkipped_.clear();
        const bool ok = probe->handle != nullptr;
        if (ok) outputSeen_ = true;
        retire(std::move(probe));
        if (!ok) skipped_.push_back("no audio output could be opened");
        if (!ok) {
            logSkipped();
            return Result::NoSound;
        }
    }
    // Until the synthesizer is ready the readier logs, since it may yet fail.
    if (synthReady_) logSkipped();
    song_ = std::make_shared<const smf::Song>(std::move(*song));
    if (scheduler_) {
        // No stream renders now (nothing was open): the synthesizer is this
        // thread's, and reads the song's instruments here, not at its notes.
        readySynth_->holdInstruments(songInstruments(*song_, *readySynth_));
        scheduler_->setLoop(loopMode_, loopFadeSeconds_);
        scheduler_->load(song_);
    }
    mode_ = Mode::Stopped;
    positionMs_ = 0;
    pass_ = {};
    mask_.clear();
    return Result::Ok;
}

void Engine::setModuleStart(const ModuleStart& start) {
    std::lock_guard lock(mutex_);
    if (start == moduleStart_) return;
    moduleStart_ = start;
    if (song_) settle();
    // A playing song takes the new module at once, from the place heard, as
    // after a seek, the notes sounding there struck again.
    if (song_ && mode_ == Mode::Playing) {
        holdPlace();
        halt();
        mode_ = Mode::Stopped;
        startPlaying(true);
    }
}

void Engine::setLoop(LoopMode mode, double fadeSeconds) {
    std::lock_guard lock(mutex_);
    if (mode == loopMode_ && fadeSeconds == loopFadeSeconds_) return;
    loopMode_ = mode;
    loopFadeSeconds_ = fadeSeconds;
    if (!scheduler_) return;  // the readier's scheduler takes the mode with the song
    // A stream that renders takes the mode between two of its blocks: what
    // sounds goes on untouched, and the mode acts from the next jump back or
    // the end. Otherwise the next start takes it.
    if (stream_) scheduler_->changeLoop(loopMode_, loopFadeSeconds_);
    else scheduler_->setLoop(loopMode_, loopFadeSeconds_);
}

bool Engine::replaceSynth(std::unique_ptr<SynthSource> source) {
    Synth* synth = source ? source->wait() : nullptr;
    if (!synth) return false;
    // The new synthesizer is no one else's yet: it reads the song's
    // instruments before the lock, so that the commands are not held up.
    std::shared_ptr<const smf::Song> held;
    {
        std::lock_guard lock(mutex_);
        held = song_;
    }
    if (held) synth->holdInstruments(songInstruments(*held, *synth));
    std::unique_ptr<SynthSource> old;
    std::unique_ptr<Scheduler> oldScheduler;
    {
        std::unique_lock lock(mutex_);
        // The first synthesizer is the readier's until it is ready.
        readyChanged_.wait(lock, [&] { return synthReady_; });
        readySynth_ = synth;
        if (song_) settle();
        const bool playing = song_ && mode_ == Mode::Playing;
        if (playing) {
            holdPlace();
            halt();
        }
        // Nothing renders through the old synthesizer now: the stream is halted.
        oldScheduler = std::move(scheduler_);
        old = std::move(synth_);
        synth_ = std::move(source);
        // Another song opened meanwhile: its instruments, read before it plays.
        if (song_ && song_ != held) synth->holdInstruments(songInstruments(*song_, *synth));
        if (oldScheduler || song_) scheduler_ = std::make_unique<Scheduler>(*synth, sampleRate_);
        if (scheduler_) scheduler_->setLoop(loopMode_, loopFadeSeconds_);
        if (song_) scheduler_->load(song_);
        if (playing) {
            mode_ = Mode::Stopped;
            startPlaying(true);
        }
    }
    // Freeing a sound font takes a while: not while holding the commands up.
    oldScheduler.reset();
    old.reset();
    return true;
}

void Engine::holdPlace() {
    if (!scheduler_) return;  // waiting for the synthesizer: the place is positionMs_ and pass_ still
    positionMs_ = playingMs();
    pass_ = lost_ ? lostPass_ : scheduler_->passAt(heardTimeline());
}

bool Engine::startStream(std::int64_t from, LoopPass pass, std::vector<std::string>& skipped, bool strikeHeld) {
    scheduler_->setModuleStart(moduleStart_);
    scheduler_->setChannelMask(&mask_);
    scheduler_->start(from, pass, strikeHeld);
    startSample_ = from;
    auto stream = std::make_unique<Stream>();
    stream->device = this;
    stream->opened = Clock::now();
    stream->live.store(true);
    keepVolumeSetElsewhere();
    const float gain = gain_.load();
    output_->setVolume(gain);
    stream->handle = output_->open(&Engine::audioCallback, stream.get(), skipped);
    if (!stream->handle) {
        stream->live.store(false);
        return false;
    }
    if (stream->handle->appliesVolume()) {
        // Set before the stream's first render, which waits for this setVolume().
        stream->serverVolume = true;
        stream->handle->setVolume(gain);
    }
    outputSeen_ = true;
    latencyFrames_ = output_->latencyFrames();
    stream_ = std::move(stream);
    wake();
    return true;
}

Result Engine::startPlaying(bool strikeHeld) {
    if (mode_ == Mode::Playing) return Result::Ok;
    halt();
    if (!scheduler_) {
        // The synthesizer is not ready yet: the readier starts the song from
        // its place once it is; until then it answers as playing from there.
        if (positionMs_ >= song_->lengthMs) {
            positionMs_ = song_->lengthMs;
            mode_ = Mode::Stopped;
        } else {
            mode_ = Mode::Playing;
        }
        return Result::Ok;
    }
    const std::int64_t from = std::min(scheduler_->toSamples(positionMs_), scheduler_->lengthSamples());
    if (positionMs_ >= song_->lengthMs || from >= scheduler_->lengthSamples()) {
        // Playing at the end ends at once.
        positionMs_ = song_->lengthMs;
        mode_ = Mode::Stopped;
        return Result::Ok;
    }
    appliedGain_ = std::numeric_limits<float>::quiet_NaN();  // no stream runs now: halt() above
    if (!startStream(from, pass_, skipped_, strikeHeld)) {
        logSkipped();
        if (!outputSeen_) return Result::NoSound;
        // The machine has sound, the server is gone for now: the song
        // waits at its place and starts as soon as an output opens.
        lost_ = true;
        lostSample_ = from;
        lostPass_ = pass_;
        retryAt_ = Clock::now() + kRetryInterval;
        wake();
    }
    mode_ = Mode::Playing;
    return Result::Ok;
}

Result Engine::seek(std::uint64_t ms) {
    std::lock_guard lock(mutex_);
    if (!song_) return Result::NotOpen;
    settle();
    if (mode_ == Mode::Playing) {
        holdPlace();
        halt();
    }
    positionMs_ = std::clamp(std::min(static_cast<double>(ms), song_->lengthMs), 0.0, song_->lengthMs);
    // A place inside the loop or after it is in the pass the song was in;
    // one before the loop (the Stop button's seek to 0) starts it afresh.
    if (!song_->loop || positionMs_ < song_->loop->startMs) pass_ = {};
    mode_ = Mode::Stopped;
    return Result::Ok;
}

Result Engine::status(Status& status) {
    std::lock_guard lock(mutex_);
    status = {};
    if (!song_) return Result::NotOpen;
    settle();
    status.mode = mode_;
    status.lengthMs = lengthAnswer();
    const double ms = mode_ == Mode::Playing ? playingMs() : positionMs_;
    const std::int64_t value = ms >= song_->lengthMs ? lengthAnswer() : std::min(static_cast<std::int64_t>(ms), lengthAnswer());
    status.positionMs = std::max<std::int64_t>(0, value);
    return Result::Ok;
}

std::int64_t Engine::heardSample() const {
    if (lost_) return lostSample_;
    return scheduler_->songSampleAt(heardTimeline());
}

std::int64_t Engine::heardTimeline() const {
    const std::int64_t rendered = scheduler_->timeline();
    if (!stream_) return rendered;
    // What the callback has rendered waits in the output's buffer before it
    // is heard: take the output's clock where it has one.
    const std::int64_t heard = stream_->handle->heardFrames();
    const std::int64_t at = heard >= 0 ? startSample_ + heard : rendered - latencyFrames_;
    return std::clamp(at, startSample_, std::max(startSample_, rendered));
}

double Engine::playingMs() const {
    if (!scheduler_) return positionMs_;  // waiting for the synthesizer
    return scheduler_->toMs(std::min(heardSample(), scheduler_->lengthSamples()));
}

void Engine::settle() {
    // The end of the song is when its last sound is heard, not rendered.
    if (mode_ == Mode::Playing && !lost_ && scheduler_ && scheduler_->ended() && heardTimeline() >= scheduler_->endTimeline()) {
        mode_ = Mode::Stopped;
        positionMs_ = song_->lengthMs;
        pass_ = {};
    }
}

void Engine::halt() {
    lost_ = false;
    {
        std::unique_ptr<Stream> stream = std::move(stream_);
        if (stream) {
            stream->live.store(false);
            // At most one render of the callback; afterwards the synthesizer is this thread's.
            waitForRender(*stream);
            // Mid-song the held audio is dropped and the stream closed at once,
            // so that a pause is heard at once. Otherwise (after the end, or
            // an output that cannot drop) what it holds plays out and what is
            // sounding then fades over a few milliseconds instead of stopping
            // with an edge.
            // After the end an output that can rewrite what it holds fades
            // it out itself, so that a long buffer does not ring on.
            bool faded = false;
            if (!scheduler_->ended()) {
                stream->discarded = stream->handle->discard();
            } else if (!scheduler_->drained()) {
                const int frames = stream->handle->fadeOut(kFadeFrames);
                if (frames >= 0) {
                    faded = true;
                    stream->fadedBy = Clock::now() + std::chrono::milliseconds(1000LL * frames / sampleRate_ + 30);
                }
            }
            if (!stream->discarded && !faded && !scheduler_->drained()) {
                scheduler_->render(stream->fadeLeft, stream->fadeRight, kFadeFrames);
                for (int i = 0; i < kFadeFrames; ++i) {
                    const float level = stream->serverVolume ? 1.0f : gain_.load(std::memory_order_relaxed);
                    const float g = level * static_cast<float>(kFadeFrames - 1 - i) / kFadeFrames;
                    stream->fadeLeft[i] *= g;
                    stream->fadeRight[i] *= g;
                }
            }
            stream->fadeReady.store(true);
            retire(std::move(stream));
        }
    }
}

}  // namespace

std::unique_ptr<Player> makePlayer(PlayerParts parts) { return std::make_unique<Engine>(std::move(parts)); }

}  // namespace rux::sequencer
