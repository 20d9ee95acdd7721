#include "sequencer/device.h"

#include "sequencer/scheduler.h"
#include "sequencer/smf.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>

namespace rux::sequencer {

namespace {

using namespace rux::platform::mci;

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) ++i;
        std::size_t j = i;
        while (j < text.size() && !isBlank(text[j])) ++j;
        if (j > i) out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

unsigned reply(std::string_view text, char* answer, unsigned size) {
    if (!answer || size == 0) return kOk;
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(answer, text.data(), n);
    answer[n] = '\0';
    return kOk;
}

// Reads the whole file into `data` with one allocation of the size it had
// when asked (`expected`); a file that grew since is read to its end all the
// same, up to one byte past the read limit.
bool readWhole(const std::string& path, std::uintmax_t expected, std::string& data) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    data.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(expected, kMaxFileBytes)) + 1);
    std::size_t got = 0;
    for (;;) {
        got += std::fread(data.data() + got, 1, data.size() - got, file);
        if (got < data.size() || data.size() > kMaxFileBytes) break;
        data.resize(std::min<std::size_t>(data.size() * 2, kMaxFileBytes + 1));
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    data.resize(got);
    return !failed;
}

constexpr std::string_view kOpenPrefix = "open ";
constexpr std::string_view kOpenSuffix = " type sequencer alias midifile";
constexpr std::string_view kAlias = "midifile";

class Device final : public OfflineSequencer {
public:
    Device(DeviceParts parts, bool offline);
    ~Device() override;

    unsigned mciSendString(std::string_view command, char* answer, unsigned size) override;
    std::size_t render(float* left, float* right, std::size_t frames) override;
    int sampleRate() const override { return sampleRate_; }
    void setOutputGain(float gain) override {
        if (!std::isnan(gain)) gain_.store(std::clamp(gain, 0.0f, 1.0f));
    }
    void setModuleStart(const ModuleStart& start) override;
    bool replaceSynth(std::unique_ptr<SynthSource> source) override;

private:
    enum class Mode { Stopped, Playing, Paused };
    using Clock = std::chrono::steady_clock;

    // A halt fades what is sounding out over this many frames (5.8 ms at
    // 44.1 kHz) instead of cutting it.
    static constexpr int kFadeFrames = 256;
    // An output that keeps no clock of its own is taken as lost when its
    // render function has not been called for this long.
    static constexpr auto kSilentOutput = std::chrono::milliseconds(750);
    // While no output can be opened, the device tries again this often.
    static constexpr auto kRetry = std::chrono::milliseconds(250);
    // The reaper's look at the streams: while one is closing or being waited
    // for, and while one just plays (for its loss and its end).
    static constexpr auto kReaperTick = std::chrono::milliseconds(20);
    static constexpr auto kPlayingTick = std::chrono::milliseconds(100);

    unsigned open(std::string_view middle);
    unsigned openFile(const std::string& path);
    unsigned play();
    unsigned seek(std::string_view target);
    unsigned status(std::string_view item, char* answer, unsigned size);
    void halt();
    void settle();
    double playingMs() const;
    std::int64_t heardSample() const;
    std::int64_t lengthAnswer() const { return static_cast<std::int64_t>(std::llround(song_->lengthMs)); }
    void logSkipped();
    void reap();
    void service(std::unique_lock<std::mutex>& lock);
    struct Stream;
    // The stream has given all it had to give, and that has been heard.
    bool playedOut(Stream& stream, Clock::time_point now) const;
    bool startStream(std::int64_t from, std::vector<std::string>& skipped);
    static void audioCallback(void* data, float* left, float* right, int frames);
    // Scales a rendered block, moving from the last gain to the present one across it.
    void applyGain(float* left, float* right, std::size_t frames);

    const int sampleRate_;
    const bool offline_;
    // Every command, and the reaper while it looks at the streams; never
    // held by an audio callback.
    mutable std::mutex mutex_;
    std::unique_ptr<SynthSource> synth_;
    ModuleStart moduleStart_;
    std::unique_ptr<AudioOutput> output_;
    std::unique_ptr<Scheduler> scheduler_;
    std::shared_ptr<const smf::Song> song_;  // set while the alias is open
    Mode mode_ = Mode::Stopped;
    bool running_ = false;      // the scheduler is started (a stream plays, or render() may go on)
    double positionMs_ = 0;     // while not playing
    std::int64_t startSample_ = 0;
    std::int64_t latencyFrames_ = 0;
    bool outputSeen_ = false;   // a stream has opened once: the machine has sound
    // Playing, but the output went away (or none opens now): the song holds
    // at lostSample_ and goes on from there once a stream opens again.
    bool lost_ = false;
    std::int64_t lostSample_ = 0;
    bool reconnected_ = false;  // a stream opened after a loss; said once it plays
    Clock::time_point retryAt_{};
    std::vector<std::string> skipped_;
    bool logged_ = false;
    std::atomic<float> gain_{1.0f};
    // The gain the last rendered sample had; NaN after a start. Belongs to
    // the render side: the audio thread, or the command thread under mutex_.
    float appliedGain_ = std::numeric_limits<float>::quiet_NaN();
    static constexpr std::size_t kGainRampFrames = 64;

    // One audio stream: a driver and what its callback shares with the
    // other threads. Halting a stream turns it off, leaves it a short fade of
    // what was sounding and hands it to the reaper, which closes it once the
    // fade has played (closing joins the driver's thread, which may wait on
    // the sound server; the command thread never waits for that).
    struct Stream {
        Device* device = nullptr;
        std::unique_ptr<AudioStream> handle;
        std::atomic<bool> live{false};       // the callback may render the song
        std::atomic<bool> busy{false};       // the callback is rendering the song
        std::atomic<bool> drained{false};    // nothing more to play: the song and its release, or the fade, are over
        std::atomic<bool> fadeReady{false};  // fade[] holds the fade-out of a halt
        std::atomic<std::int64_t> rendered{0};  // frames the callback has given
        std::atomic<Clock::rep> lastCall{0};    // when the callback last ran
        float fadeLeft[kFadeFrames] = {}, fadeRight[kFadeFrames] = {};
        int fadePlayed = 0;                     // the callback's
        Clock::time_point opened{}, retired{}, drainedAt{};  // the device's
        std::int64_t drainedFrames = 0;                      // rendered when `drained` was first seen
        bool discarded = false;                              // a halt dropped what the output held
    };
    void retire(std::unique_ptr<Stream> stream);
    void wake() { reaperWake_.notify_one(); }

    std::unique_ptr<Stream> stream_;
    std::vector<std::unique_ptr<Stream>> retired_;
    std::condition_variable reaperWake_;
    bool quit_ = false;
    std::thread reaper_;
};

Device::Device(DeviceParts parts, bool offline)
    : sampleRate_(parts.sampleRate),
      offline_(offline),
      synth_(std::move(parts.synth)),
      skipped_(std::move(parts.notes)) {
    if (!offline_) {
        output_ = std::move(parts.output);
        reaper_ = std::thread([this] { reap(); });
    }
}

Device::~Device() {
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

void Device::retire(std::unique_ptr<Stream> stream) {
    if (!stream) return;
    stream->retired = Clock::now();
    retired_.push_back(std::move(stream));
    wake();
}

void Device::reap() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (quit_ && retired_.empty() && !stream_) return;
        if (!retired_.empty() || lost_ || quit_) reaperWake_.wait_for(lock, kReaperTick);
        else if (stream_) reaperWake_.wait_for(lock, kPlayingTick);
        else reaperWake_.wait(lock);
        service(lock);
    }
}

void Device::service(std::unique_lock<std::mutex>& lock) {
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
            while (s.busy.load()) std::this_thread::yield();
            s.fadeReady.store(true);  // an empty fade: nothing is left to play
            retire(std::move(stream_));
        } else if (s.handle->lost() || silent) {
            // The sound server went away: hold the song where the sound stopped.
            const std::int64_t at = heardSample();
            s.live.store(false);
            while (s.busy.load()) std::this_thread::yield();
            s.fadeReady.store(true);
            retire(std::move(stream_));
            // A driver that opened without a server behind it never rendered:
            // that is still the same loss, not worth another line.
            const bool played = s.rendered.load() > 0;
            if (mode_ == Mode::Playing) {
                lost_ = true;
                lostSample_ = at;
                retryAt_ = now;
                if (played) std::fprintf(stderr, "rux sequencer: the audio output was lost at %.0f ms; waiting for one to open\n",
                             scheduler_->toMs(at));
            }
        }
    }
    if (lost_ && mode_ == Mode::Playing && now >= retryAt_) {
        std::vector<std::string> skipped;
        if (startStream(lostSample_, skipped)) {
            lost_ = false;
            reconnected_ = true;
        } else {
            retryAt_ = Clock::now() + kRetry;
        }
    }
    std::vector<std::unique_ptr<Stream>> closing;
    // A fade plays within a callback or two and is heard a buffer later; a
    // stream whose callback no longer runs is closed a little later all the same.
    for (auto it = retired_.begin(); it != retired_.end();) {
        Stream& s = **it;
        if (quit_ || s.discarded || playedOut(s, now) || s.handle->lost() || now - s.retired > std::chrono::milliseconds(1000)) {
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

bool Device::playedOut(Stream& s, Clock::time_point now) const {
    if (!s.drained.load()) return false;
    if (s.drainedAt == Clock::time_point{}) {
        s.drainedAt = now;
        s.drainedFrames = s.rendered.load();
    }
    const std::int64_t heard = s.handle->heardFrames();
    if (heard >= 0) return heard >= s.drainedFrames;
    return now - s.drainedAt > std::chrono::milliseconds(1000 * latencyFrames_ / sampleRate_ + 50);
}

void Device::audioCallback(void* data, float* left, float* right, int frames) {
    auto* stream = static_cast<Stream*>(data);
    if (frames <= 0) return;
    stream->lastCall.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    // Announce the rendering before looking at `live`; halt() clears `live`
    // before it waits for `busy`, so one of the two always sees the other.
    stream->busy.store(true);
    if (!stream->live.load()) {
        stream->busy.store(false);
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
        return;
    }
    Device& device = *stream->device;
    device.scheduler_->render(left, right, frames);
    device.applyGain(left, right, static_cast<std::size_t>(frames));
    stream->rendered.fetch_add(frames, std::memory_order_relaxed);
    const bool drained = device.scheduler_->drained();
    stream->busy.store(false);
    if (drained) stream->drained.store(true);
}

void Device::applyGain(float* left, float* right, std::size_t frames) {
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

void Device::logSkipped() {
    if (logged_ || skipped_.empty()) return;
    logged_ = true;
    std::string line = "rux sequencer: skipped";
    for (std::size_t i = 0; i < skipped_.size(); ++i) line += (i ? "; " : " ") + skipped_[i];
    std::fprintf(stderr, "%s\n", line.c_str());
}

unsigned Device::mciSendString(std::string_view command, char* answer, unsigned size) {
    std::lock_guard lock(mutex_);
    const std::string_view text = trim(command);
    if (text.empty()) return kMissingCommandString;
    const std::string low = lower(text);
    if (low.starts_with(kOpenPrefix)) {
        if (!low.ends_with(kOpenSuffix) || low.size() < kOpenPrefix.size() + kOpenSuffix.size())
            return kUnrecognizedKeyword;
        return open(text.substr(kOpenPrefix.size(), text.size() - kOpenPrefix.size() - kOpenSuffix.size()));
    }
    const auto w = words(low);
    static constexpr std::string_view known[] = {"open", "close", "play", "stop", "pause", "resume", "seek", "status", "set"};
    if (std::find(std::begin(known), std::end(known), w[0]) == std::end(known)) return kUnrecognizedCommand;
    if (w.size() < 2 || w[1] != kAlias) return kInvalidDeviceName;
    if (!song_) return kInvalidDeviceId;
    const std::size_t extra = w.size() - 2;
    settle();
    const auto& verb = w[0];
    if (verb == "open") return kDuplicateAlias;
    if (verb == "close") {
        if (extra) return kUnrecognizedKeyword;
        halt();
        song_.reset();
        scheduler_->load(nullptr);
        return kOk;
    }
    if (verb == "set") {
        if (extra == 3 && w[2] == "time" && w[3] == "format" && (w[4] == "ms" || w[4] == "milliseconds")) return kOk;
        return kUnrecognizedKeyword;
    }
    if (verb == "status") {
        if (extra != 1) return kUnrecognizedKeyword;
        return status(w[2], answer, size);
    }
    if (verb == "seek") {
        if (extra != 2 || w[2] != "to") return kUnrecognizedKeyword;
        return seek(w[3]);
    }
    if (extra) return kUnrecognizedKeyword;
    if (verb == "play") return play();
    if (verb == "resume") return mode_ == Mode::Paused ? play() : kOk;
    if (verb == "pause" || verb == "stop") {
        const bool playing = mode_ == Mode::Playing;
        if (playing) {
            positionMs_ = playingMs();
            halt();
        }
        if (verb == "stop") mode_ = Mode::Stopped;
        else if (playing) mode_ = Mode::Paused;
        return kOk;
    }
    return kUnrecognizedCommand;
}

unsigned Device::open(std::string_view middle) {
    if (song_) return kDuplicateAlias;
    std::string path;
    if (middle.size() >= 2 && middle.front() == '"' && middle.back() == '"') {
        path = middle.substr(1, middle.size() - 2);
    } else if (!middle.empty() && middle.find('"') == std::string_view::npos && middle.find(' ') == std::string_view::npos) {
        path = middle;
    } else {
        return kUnrecognizedKeyword;
    }
    return openFile(path);
}

unsigned Device::openFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (path.empty() || !fs::is_regular_file(fs::path(path), error)) return kFileNotFound;
    const auto bytes = fs::file_size(fs::path(path), error);
    if (error) return kFileNotFound;
    if (bytes > kMaxFileBytes) return kInvalidFile;
    std::string data;
    if (!readWhole(path, bytes, data)) return kFileNotFound;
    if (data.size() > kMaxFileBytes) return kInvalidFile;
    std::optional<smf::Song> song;
    try {
        song = smf::read(data);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    if (!song) return kInvalidFile;

    Synth* synth = synth_ ? synth_->wait() : nullptr;
    if (!synth) {
        skipped_.push_back(synth_ ? synth_->failure() : "no synthesizer");
        logSkipped();
        return kHardware;
    }
    if (!scheduler_) scheduler_ = std::make_unique<Scheduler>(*synth, sampleRate_);
    if (output_ && !outputSeen_) {
        // A silent stream, closed at once in the background, shows that the
        // machine has some sound output. Once one has played, a server that
        // is away for a while fails no open: the song waits for it.
        auto probe = std::make_unique<Stream>();
        probe->fadeReady.store(true);  // nothing to play
        probe->discarded = true;       // nothing to wait for: close it at once
        probe->handle = output_->open(&Device::audioCallback, probe.get(), skipped_);
        const bool ok = probe->handle != nullptr;
        if (ok) outputSeen_ = true;
        retire(std::move(probe));
        if (!ok) skipped_.push_back("no audio output could be opened");
        logSkipped();
        if (!ok) return kHardware;
    }
    logSkipped();
    song_ = std::make_shared<const smf::Song>(std::move(*song));
    scheduler_->load(song_);
    mode_ = Mode::Stopped;
    positionMs_ = 0;
    running_ = false;
    return kOk;
}

void Device::setModuleStart(const ModuleStart& start) {
    std::lock_guard lock(mutex_);
    if (start == moduleStart_) return;
    moduleStart_ = start;
    if (song_) settle();
    // A playing song takes the new module at once, from the place heard, as after a seek.
    if (song_ && mode_ == Mode::Playing) {
        positionMs_ = playingMs();
        halt();
        mode_ = Mode::Stopped;
        play();
    }
}

bool Device::replaceSynth(std::unique_ptr<SynthSource> source) {
    Synth* synth = source ? source->wait() : nullptr;
    if (!synth) return false;
    std::unique_ptr<SynthSource> old;
    std::unique_ptr<Scheduler> oldScheduler;
    {
        std::lock_guard lock(mutex_);
        if (song_) settle();
        const bool playing = song_ && mode_ == Mode::Playing;
        if (playing) {
            positionMs_ = playingMs();
            halt();
        }
        // Nothing renders through the old synthesizer now: the stream is halted.
        oldScheduler = std::move(scheduler_);
        old = std::move(synth_);
        synth_ = std::move(source);
        if (oldScheduler || song_) scheduler_ = std::make_unique<Scheduler>(*synth, sampleRate_);
        if (song_) scheduler_->load(song_);
        if (playing) {
            mode_ = Mode::Stopped;
            play();
        }
    }
    // Freeing a sound font takes a while: not while holding the commands up.
    oldScheduler.reset();
    old.reset();
    return true;
}

bool Device::startStream(std::int64_t from, std::vector<std::string>& skipped) {
    scheduler_->setModuleStart(moduleStart_);
    scheduler_->start(from);
    startSample_ = from;
    auto stream = std::make_unique<Stream>();
    stream->device = this;
    stream->opened = Clock::now();
    stream->live.store(true);
    stream->handle = output_->open(&Device::audioCallback, stream.get(), skipped);
    if (!stream->handle) {
        stream->live.store(false);
        return false;
    }
    outputSeen_ = true;
    latencyFrames_ = output_->latencyFrames();
    stream_ = std::move(stream);
    wake();
    return true;
}

unsigned Device::play() {
    if (mode_ == Mode::Playing) return kOk;
    halt();
    const std::int64_t from = std::min(scheduler_->toSamples(positionMs_), scheduler_->lengthSamples());
    if (positionMs_ >= song_->lengthMs || from >= scheduler_->lengthSamples()) {
        // Playing at the end ends at once.
        positionMs_ = song_->lengthMs;
        mode_ = Mode::Stopped;
        return kOk;
    }
    appliedGain_ = std::numeric_limits<float>::quiet_NaN();  // no stream runs now: halt() above
    if (output_) {
        if (!startStream(from, skipped_)) {
            logSkipped();
            if (!outputSeen_) return kHardware;
            // The machine has sound, the server is gone for now: the song
            // waits at its place and starts as soon as an output opens.
            lost_ = true;
            lostSample_ = from;
            retryAt_ = Clock::now() + kRetry;
            wake();
        }
    } else {
        scheduler_->setModuleStart(moduleStart_);
        scheduler_->start(from);
        startSample_ = from;
    }
    running_ = true;
    mode_ = Mode::Playing;
    return kOk;
}

unsigned Device::seek(std::string_view target) {
    double ms = 0;
    if (target == "start") {
        ms = 0;
    } else if (target == "end") {
        ms = song_->lengthMs;
    } else {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(target.data(), target.data() + target.size(), value);
        if (error != std::errc() || end != target.data() + target.size()) return kOutOfRange;
        ms = std::min<double>(static_cast<double>(value), song_->lengthMs);
    }
    if (mode_ == Mode::Playing) halt();
    positionMs_ = std::clamp(ms, 0.0, song_->lengthMs);
    mode_ = Mode::Stopped;
    return kOk;
}

unsigned Device::status(std::string_view item, char* answer, unsigned size) {
    if (item == "length") return reply(std::to_string(lengthAnswer()), answer, size);
    if (item == "mode") {
        const char* word = mode_ == Mode::Playing ? "playing" : mode_ == Mode::Paused ? "paused" : "stopped";
        return reply(word, answer, size);
    }
    if (item == "position") {
        const double ms = mode_ == Mode::Playing ? playingMs() : positionMs_;
        const std::int64_t value = ms >= song_->lengthMs ? lengthAnswer() : std::min(static_cast<std::int64_t>(ms), lengthAnswer());
        return reply(std::to_string(std::max<std::int64_t>(0, value)), answer, size);
    }
    return kUnrecognizedKeyword;
}

std::int64_t Device::heardSample() const {
    const std::int64_t rendered = scheduler_->position();
    if (!output_) return rendered;
    if (lost_) return lostSample_;
    if (!stream_) return rendered;
    // What the callback has rendered waits in the output's buffer before it
    // is heard: take the output's clock where it has one.
    const std::int64_t heard = stream_->handle->heardFrames();
    const std::int64_t at = heard >= 0 ? startSample_ + heard : rendered - latencyFrames_;
    return std::clamp(at, startSample_, std::max(startSample_, rendered));
}

double Device::playingMs() const {
    return scheduler_->toMs(std::min(heardSample(), scheduler_->lengthSamples()));
}

void Device::settle() {
    // The end of the song is when its last sound is heard, not rendered.
    if (mode_ == Mode::Playing && !lost_ && scheduler_->ended() && heardSample() >= scheduler_->lengthSamples()) {
        mode_ = Mode::Stopped;
        positionMs_ = song_->lengthMs;
    }
}

void Device::halt() {
    lost_ = false;
    if (output_) {
        std::unique_ptr<Stream> stream = std::move(stream_);
        if (stream) {
            stream->live.store(false);
            // At most one render of the callback; afterwards the synthesizer is this thread's.
            while (stream->busy.load()) std::this_thread::yield();
            // Mid-song the held audio is dropped and the stream closed at once,
            // so that a pause is heard at once. Otherwise (after the end, or
            // an output that cannot drop) what it holds plays out and what is
            // sounding then fades over a few milliseconds instead of stopping
            // with an edge.
            if (!scheduler_->ended()) stream->discarded = stream->handle->discard();
            if (!stream->discarded && !scheduler_->drained()) {
                scheduler_->render(stream->fadeLeft, stream->fadeRight, kFadeFrames);
                for (int i = 0; i < kFadeFrames; ++i) {
                    const float g = gain_.load(std::memory_order_relaxed) * static_cast<float>(kFadeFrames - 1 - i) / kFadeFrames;
                    stream->fadeLeft[i] *= g;
                    stream->fadeRight[i] *= g;
                }
            }
            stream->fadeReady.store(true);
            retire(std::move(stream));
        }
    } else if (running_) {
        synth_->wait()->reset();
    }
    running_ = false;
}

std::size_t Device::render(float* left, float* right, std::size_t frames) {
    std::lock_guard lock(mutex_);
    if (!offline_ || !running_ || !scheduler_ || scheduler_->drained()) return 0;
    std::size_t done = 0;
    while (done < frames && !scheduler_->drained()) {
        const int n = static_cast<int>(std::min<std::size_t>(frames - done, 1 << 16));
        scheduler_->render(left + done, right + done, n);
        applyGain(left + done, right + done, static_cast<std::size_t>(n));
        done += n;
    }
    settle();
    return done;
}

}  // namespace

std::unique_ptr<SequencerDevice> makeDevice(DeviceParts parts) {
    return std::make_unique<Device>(std::move(parts), false);
}

std::unique_ptr<OfflineSequencer> makeOfflineDevice(DeviceParts parts) {
    return std::make_unique<Device>(std::move(parts), true);
}

}  // namespace rux::sequencer
