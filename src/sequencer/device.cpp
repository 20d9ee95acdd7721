#include "sequencer/device.h"

#include "sequencer/scheduler.h"
#include "sequencer/smf.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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

private:
    enum class Mode { Stopped, Playing, Paused };

    unsigned open(std::string_view middle);
    unsigned openFile(const std::string& path);
    unsigned play();
    unsigned seek(std::string_view target);
    unsigned status(std::string_view item, char* answer, unsigned size);
    void halt();
    void settle();
    double playingMs() const;
    std::int64_t lengthAnswer() const { return static_cast<std::int64_t>(std::llround(song_->lengthMs)); }
    void logSkipped();
    void reap();
    static void audioCallback(void* data, float* left, float* right, int frames);
    // Scales a rendered block, moving from the last gain to the present one across it.
    void applyGain(float* left, float* right, std::size_t frames);

    const int sampleRate_;
    const bool offline_;
    std::mutex mutex_;  // every command
    std::unique_ptr<SynthSource> synth_;
    std::unique_ptr<AudioOutput> output_;
    std::unique_ptr<Scheduler> scheduler_;
    std::shared_ptr<const smf::Song> song_;  // set while the alias is open
    Mode mode_ = Mode::Stopped;
    bool running_ = false;      // the scheduler is started (a stream plays, or render() may go on)
    double positionMs_ = 0;     // while not playing
    std::int64_t startSample_ = 0;
    std::int64_t latencyFrames_ = 0;
    std::vector<std::string> skipped_;
    bool logged_ = false;
    std::atomic<float> gain_{1.0f};
    // The gain the last rendered sample had; NaN after a start. Belongs to
    // the render side: the audio thread, or the command thread under mutex_.
    float appliedGain_ = std::numeric_limits<float>::quiet_NaN();
    static constexpr std::size_t kGainRampFrames = 64;

    // One audio stream: a driver and what its callback shares with the
    // other threads. Halting a stream turns it off and hands it to the
    // reaper, which closes it (closing joins the driver's thread, which may
    // wait on the sound server; the command thread never waits for that).
    struct Stream {
        Device* device = nullptr;
        std::unique_ptr<AudioStream> handle;
        std::atomic<bool> live{false};     // the callback may render
        std::atomic<bool> busy{false};     // the callback is rendering
        std::atomic<bool> drained{false};  // the song and its release are over
    };
    void retire(std::unique_ptr<Stream> stream);
    void wake();

    std::mutex streamMutex_;  // stream_ and retired_; never held by a callback
    std::unique_ptr<Stream> stream_;
    std::vector<std::unique_ptr<Stream>> retired_;
    std::atomic<std::uint32_t> wake_{0};
    std::atomic<bool> quit_{false};
    std::thread reaper_;
};

Device::Device(DeviceParts parts, bool offline)
    : sampleRate_(parts.sampleRate),
      offline_(offline),
      synth_(std::move(parts.synth)),
      skipped_(std::move(parts.notes)) {
    if (!offline_) {
        output_ = std::move(parts.output);
        latencyFrames_ = output_ ? output_->latencyFrames() : 0;
        reaper_ = std::thread([this] { reap(); });
    }
}

Device::~Device() {
    {
        std::lock_guard lock(mutex_);
        halt();
    }
    if (reaper_.joinable()) {
        quit_.store(true);
        wake();
        reaper_.join();
    }
    output_.reset();
    scheduler_.reset();
}

void Device::wake() {
    wake_.fetch_add(1);
    wake_.notify_one();
}

void Device::retire(std::unique_ptr<Stream> stream) {
    if (!stream) return;
    {
        std::lock_guard lock(streamMutex_);
        retired_.push_back(std::move(stream));
    }
    wake();
}

void Device::reap() {
    for (std::uint32_t seen = 0;;) {
        if (!quit_.load()) wake_.wait(seen);
        seen = wake_.load();
        std::vector<std::unique_ptr<Stream>> closing;
        {
            std::lock_guard lock(streamMutex_);
            // A stream whose song has ended renders only silence: close it,
            // so that nothing runs while the player sits in the tray.
            if (stream_ && stream_->drained.load()) {
                stream_->live.store(false);
                while (stream_->busy.load()) std::this_thread::yield();
                retired_.push_back(std::move(stream_));
            }
            closing.swap(retired_);
        }
        closing.clear();  // closes each stream, joining its thread
        if (quit_.load()) {
            std::lock_guard lock(streamMutex_);
            if (retired_.empty()) return;
        }
    }
}

void Device::audioCallback(void* data, float* left, float* right, int frames) {
    auto* stream = static_cast<Stream*>(data);
    if (frames <= 0) return;
    // Announce the rendering before looking at `live`; halt() clears `live`
    // before it waits for `busy`, so one of the two always sees the other.
    stream->busy.store(true);
    if (!stream->live.load()) {
        stream->busy.store(false);
        std::memset(left, 0, sizeof(float) * frames);
        std::memset(right, 0, sizeof(float) * frames);
        return;
    }
    Device& device = *stream->device;
    device.scheduler_->render(left, right, frames);
    device.applyGain(left, right, static_cast<std::size_t>(frames));
    const bool drained = device.scheduler_->drained();
    stream->busy.store(false);
    if (drained && !stream->drained.exchange(true)) device.wake();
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
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) return kFileNotFound;
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return kFileNotFound;
    }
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
    if (output_) {
        // A silent stream, closed at once in the background, shows that
        // some output works now.
        auto probe = std::make_unique<Stream>();
        probe->handle = output_->open(&Device::audioCallback, probe.get(), skipped_);
        const bool ok = probe->handle != nullptr;
        retire(std::move(probe));
        if (!ok) skipped_.push_back("no audio output could be opened");
        logSkipped();
        if (!ok) return kHardware;
    } else {
        logSkipped();
    }
    song_ = std::make_shared<const smf::Song>(std::move(*song));
    scheduler_->load(song_);
    mode_ = Mode::Stopped;
    positionMs_ = 0;
    running_ = false;
    return kOk;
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
    scheduler_->start(from);
    appliedGain_ = std::numeric_limits<float>::quiet_NaN();  // no stream runs now: halt() above
    startSample_ = from;
    if (output_) {
        auto stream = std::make_unique<Stream>();
        stream->device = this;
        stream->live.store(true);
        stream->handle = output_->open(&Device::audioCallback, stream.get(), skipped_);
        if (!stream->handle) {
            logSkipped();
            return kHardware;
        }
        std::lock_guard lock(streamMutex_);
        stream_ = std::move(stream);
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

double Device::playingMs() const {
    if (scheduler_->ended()) return song_->lengthMs;
    // What the callback has rendered is still in the output buffer for about
    // one period; report what is being heard.
    const std::int64_t heard = std::max(startSample_, scheduler_->position() - latencyFrames_);
    return scheduler_->toMs(heard);
}

void Device::settle() {
    if (mode_ == Mode::Playing && scheduler_->ended()) {
        mode_ = Mode::Stopped;
        positionMs_ = song_->lengthMs;
    }
}

void Device::halt() {
    if (output_) {
        std::unique_ptr<Stream> stream;
        {
            std::lock_guard lock(streamMutex_);
            stream = std::move(stream_);
        }
        if (stream) {
            stream->live.store(false);
            // At most one render of the callback; afterwards the synthesizer is this thread's.
            while (stream->busy.load()) std::this_thread::yield();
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
