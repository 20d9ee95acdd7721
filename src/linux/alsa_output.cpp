#include "linux/alsa_output.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace rux::platform::linux_ {

HeldAudio::HeldAudio(int capacityFrames)
    : capacity_(std::max(1, capacityFrames)),
      left_(static_cast<std::size_t>(capacity_)),
      right_(static_cast<std::size_t>(capacity_)),
      gain_(static_cast<std::size_t>(capacity_)) {}

namespace {

// The gain of the i-th frame of a glide from `from` to `to`.
float glide(float from, float to, int i) {
    if (from < 0 || from == to || i >= HeldAudio::kRampFrames) return to;
    return from + (to - from) * static_cast<float>(i + 1) / static_cast<float>(HeldAudio::kRampFrames);
}

}  // namespace

void HeldAudio::append(const float* left, const float* right, int frames, float gain, float* out) {
    const float from = lastGain_;
    for (int i = 0; i < frames; ++i) {
        const std::size_t a = at(written_ + i);
        const float g = glide(from, gain, i);
        left_[a] = left[i];
        right_[a] = right[i];
        gain_[a] = g;
        out[2 * i] = left[i] * g;
        out[2 * i + 1] = right[i] * g;
    }
    written_ += frames;
    if (frames > 0) lastGain_ = gain;
}

int HeldAudio::regain(int frames, float gain, float* out) {
    frames = std::clamp(frames, 0, static_cast<int>(std::min<std::int64_t>(capacity_, written_)));
    const std::int64_t first = written_ - frames;
    const float from = frames > 0 ? gain_[at(first)] : gain;
    for (int i = 0; i < frames; ++i) {
        const std::size_t a = at(first + i);
        const float g = glide(from, gain, i);
        gain_[a] = g;
        out[2 * i] = left_[a] * g;
        out[2 * i + 1] = right_[a] * g;
    }
    if (frames > 0) lastGain_ = gain;
    return frames;
}

int HeldAudio::fade(int frames, int fadeFrames, float* out) {
    frames = std::clamp(frames, 0, static_cast<int>(std::min<std::int64_t>(capacity_, written_)));
    const std::int64_t first = written_ - frames;
    for (int i = 0; i < frames; ++i) {
        const std::size_t a = at(first + i);
        const float g = i < fadeFrames ? gain_[a] * static_cast<float>(fadeFrames - 1 - i) / static_cast<float>(fadeFrames) : 0.0f;
        out[2 * i] = left_[a] * g;
        out[2 * i + 1] = right_[a] * g;
        left_[a] = right_[a] = 0.0f;
    }
    return frames;
}

long framesToRewrite(long rewindable, long margin, long kept) {
    return std::max(0L, std::min(rewindable - margin, kept));
}

namespace {

constexpr int kChannels = 2;
// The most frames rendered in one go: a request waits for one such render at most.
constexpr int kChunkFrames = 4096;

enum Request : unsigned { kDiscard = 1, kFade = 2, kVolume = 4 };
// Left over from a write that filled the buffer, less than this waits for the next wake-up.
constexpr snd_pcm_uframes_t kFillFrames = 256;
// A device that holds audio and plays none of it for this long is taken as
// lost, as the player takes an output without a clock that stops calling
// (kSilentOutput). PulseAudio's ALSA plug-in does that at times right after
// its start, with FluidSynth's driver as with this stream.
constexpr int kStalledMs = 750;

std::string alsaError(const char* what, int error) { return std::string(what) + ": " + snd_strerror(error); }

class AlsaStream final : public sequencer::AudioStream {
public:
    AlsaStream(sequencer::RenderFunction render, void* data, int rate, float volume)
        : render_(render), data_(data), rate_(rate), volume_(volume), held_(1), left_(kChunkFrames), right_(kChunkFrames) {}

    ~AlsaStream() override {
        quit_.store(true);
        poke();
        if (thread_.joinable()) thread_.join();
        if (pcm_) {
            snd_pcm_drop(pcm_);
            snd_pcm_close(pcm_);
        }
        if (wake_ >= 0) ::close(wake_);
    }

    // Opens and configures the device and starts the thread; false with `why`
    // when it cannot. `latency` is set to the buffer chosen.
    bool start(const std::string& device, int bufferFrames, int periodSize, int periods, std::string& why, int& latency) {
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_ < 0) return fail(why, "no event descriptor");
        // Non-blocking: a device another program holds answers at once.
        if (const int e = snd_pcm_open(&pcm_, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK); e < 0) {
            pcm_ = nullptr;
            return fail(why, alsaError(device.c_str(), e));
        }
        const snd_pcm_type_t type = snd_pcm_type(pcm_);
        const bool plugin = type == SND_PCM_TYPE_IOPLUG || type == SND_PCM_TYPE_EXTPLUG;
        bool longBuffer = !plugin;
        if (!configure(longBuffer, bufferFrames, periodSize, periods, why)) return false;
        if (longBuffer && !rewindsWell()) {
            longBuffer = false;
            snd_pcm_hw_free(pcm_);
            if (!configure(false, bufferFrames, periodSize, periods, why)) return false;
        }
        rewinds_ = longBuffer;
        latency = static_cast<int>(bufferSize_);
        // The copy covers the whole buffer and the audio that was written
        // meanwhile; a rewrite never reaches further back than the buffer.
        held_ = HeldAudio(static_cast<int>(bufferSize_) + kChunkFrames);
        out_.assign(static_cast<std::size_t>(std::max<snd_pcm_uframes_t>(bufferSize_, kChunkFrames)) * kChannels, 0.0f);
        if (s16_) out16_.assign(out_.size(), 0);
        marginFrames_ = rate_ * AlsaOutput::kRewindMarginMs / 1000;
        armed_.store(!rewinds_);
        thread_ = std::thread([this] { run(); });
        return true;
    }

    std::int64_t heardFrames() const override {
        std::lock_guard lock(clockMutex_);
        if (clockAt_ == 0) return 0;
        const std::int64_t since =
            clockRunning_ ? (nowNs() - clockAt_) * rate_ / 1'000'000'000 : 0;
        return std::clamp<std::int64_t>(clockFrames_ + since, clockFrames_, std::max(clockFrames_, clockWritten_));
    }

    bool discard() override {
        ask(kDiscard);
        return true;
    }

    int fadeOut(int frames) override {
        if (!rewinds_ || frames <= 0 || lost_.load()) return -1;
        fadeFrames_.store(frames);
        ask(kFade);
        // The fade starts past the margin and past what the device can no
        // longer give back (its own queue, as last measured).
        return aheadFrames_.load() + marginFrames_ + frames + rate_ / 100;
    }

    bool lost() const override { return lost_.load(std::memory_order_acquire); }

    bool appliesVolume() const override { return rewinds_; }

    void setVolume(float gain) override {
        volume_.store(gain);
        armed_.store(true);
        ask(kVolume);
    }

private:
    static std::int64_t nowNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    static bool fail(std::string& why, std::string text) {
        why = std::move(text);
        return false;
    }

    bool configure(bool longBuffer, int bufferFrames, int periodSize, int periods, std::string& why) {
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        int e = snd_pcm_hw_params_any(pcm_, hw);
        if (e < 0) return fail(why, alsaError("no configuration", e));
        snd_pcm_hw_params_set_rate_resample(pcm_, hw, 1);
        if ((e = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
            return fail(why, alsaError("interleaved access", e));
        s16_ = snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_FLOAT) < 0;
        if (s16_ && (e = snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16)) < 0)
            return fail(why, alsaError("neither float nor 16-bit samples", e));
        if ((e = snd_pcm_hw_params_set_channels(pcm_, hw, kChannels)) < 0) return fail(why, alsaError("stereo", e));
        if ((e = snd_pcm_hw_params_set_rate(pcm_, hw, static_cast<unsigned>(rate_), 0)) < 0)
            return fail(why, alsaError("the sample rate", e));
        if (longBuffer) {
            unsigned bufferUs = static_cast<unsigned>(std::int64_t{bufferFrames} * 1'000'000 / rate_);
            int dir = 0;
            if ((e = snd_pcm_hw_params_set_buffer_time_near(pcm_, hw, &bufferUs, &dir)) < 0)
                return fail(why, alsaError("the buffer", e));
            // Woken about four times a buffer.
            unsigned periodUs = bufferUs / 4;
            dir = 0;
            if ((e = snd_pcm_hw_params_set_period_time_near(pcm_, hw, &periodUs, &dir)) < 0)
                return fail(why, alsaError("the period", e));
        } else {
            snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(periodSize);
            int dir = 0;
            if ((e = snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, &dir)) < 0)
                return fail(why, alsaError("the period", e));
            snd_pcm_uframes_t buffer = period * static_cast<snd_pcm_uframes_t>(std::max(2, periods));
            if ((e = snd_pcm_hw_params_set_buffer_size_near(pcm_, hw, &buffer)) < 0)
                return fail(why, alsaError("the buffer", e));
        }
        if ((e = snd_pcm_hw_params(pcm_, hw)) < 0) return fail(why, alsaError("the configuration", e));
        snd_pcm_hw_params_get_buffer_size(hw, &bufferSize_);
        snd_pcm_hw_params_get_period_size(hw, &periodSize_, nullptr);
        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        snd_pcm_sw_params_current(pcm_, sw);
        // Playing starts with the first piece written, not once the whole
        // buffer has been rendered.
        snd_pcm_sw_params_set_start_threshold(pcm_, sw, std::min<snd_pcm_uframes_t>(periodSize_, kChunkFrames));
        snd_pcm_sw_params_set_avail_min(pcm_, sw, periodSize_);
        if ((e = snd_pcm_sw_params(pcm_, sw)) < 0) return fail(why, alsaError("the wake-up", e));
        if ((e = snd_pcm_prepare(pcm_)) < 0) return fail(why, alsaError("prepare", e));
        return true;
    }

    // Writes a period of silence and takes back what the device would give
    // back. A device that gives back little (a plug-in that converts the
    // rate, say) keeps the short buffer, and so does one whose delay does not
    // shrink by what it gave back: an I/O plug-in under another plug-in,
    // which only moves ALSA's pointer after passing the audio on. Leaves the
    // device prepared and empty.
    bool rewindsWell() {
        std::vector<char> silence(snd_pcm_frames_to_bytes(pcm_, static_cast<snd_pcm_sframes_t>(periodSize_)), 0);
        const snd_pcm_sframes_t wrote = snd_pcm_writei(pcm_, silence.data(), periodSize_);
        snd_pcm_sframes_t before = 0, after = 0, back = 0;
        bool ok = wrote > 0 && snd_pcm_delay(pcm_, &before) == 0;
        const snd_pcm_sframes_t rewindable = ok ? snd_pcm_rewindable(pcm_) : 0;
        ok = ok && rewindable >= wrote / 2;
        if (ok) back = snd_pcm_rewind(pcm_, static_cast<snd_pcm_uframes_t>(rewindable));
        ok = ok && back > 0 && snd_pcm_delay(pcm_, &after) == 0 && before - after >= back * 3 / 4;
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
        return ok;
    }

    void poke() const {
        if (wake_ < 0) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }

    void ask(unsigned request) {
        requests_.fetch_or(request);
        poke();
    }

    // The device's error as it stands: recovered (an underrun, a suspend),
    // or the stream is lost (the device went away, or recovery failed).
    bool recover(int error) {
        if (error == -EAGAIN) return true;
        if (error == -ENODEV || error == -EBADFD || snd_pcm_recover(pcm_, error, 1) < 0) {
            lost_.store(true, std::memory_order_release);
            return false;
        }
        return true;
    }

    // From the device's delay; when it cannot tell, the clock carries on as
    // last published.
    void publishClock() {
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm_, &delay) < 0) return;
        const bool running = snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING;
        if (rewinds_ && running) {
            const snd_pcm_sframes_t back = snd_pcm_rewindable(pcm_);
            if (back >= 0) aheadFrames_.store(static_cast<int>(std::max<snd_pcm_sframes_t>(0, delay - back)));
        }
        std::lock_guard lock(clockMutex_);
        const std::int64_t heard = written_ - std::clamp<std::int64_t>(delay, 0, written_);
        // Never back: the device's delay jumps by a few frames as it reads.
        const std::int64_t before = clockFrames_;
        clockFrames_ = std::max(heard, std::min(clockFrames_, written_));
        clockWritten_ = written_;
        clockAt_ = nowNs();
        clockRunning_ = running;
        if (clockFrames_ > before || movedAt_ == 0) movedAt_ = clockAt_;
    }

    // For kStalledMs the device has neither played anything nor taken
    // anything (the stream always has audio to give, if only silence): it
    // has stopped without saying so, and the player should open another
    // stream. PulseAudio's plug-in can then say it holds nothing and has no
    // room either.
    bool stalled() const {
        std::lock_guard lock(clockMutex_);
        return nowNs() - std::max(movedAt_, wroteAt_) > std::int64_t{kStalledMs} * 1'000'000 && movedAt_ != 0;
    }

    // Writes out_[0..frames) (interleaved) in full, waiting on the device
    // for room; false when the stream is lost or told to stop.
    bool writeAll(int frames) {
        int done = 0;
        const void* base = s16_ ? static_cast<const void*>(out16_.data()) : static_cast<const void*>(out_.data());
        const std::size_t sampleBytes = s16_ ? sizeof(std::int16_t) : sizeof(float);
        if (s16_)
            for (int i = 0; i < frames * kChannels; ++i)
                out16_[static_cast<std::size_t>(i)] =
                    static_cast<std::int16_t>(std::lrint(std::clamp(out_[static_cast<std::size_t>(i)], -1.0f, 1.0f) * 32767.0f));
        while (done < frames && !quit_.load()) {
            const auto* at = static_cast<const char*>(base) + static_cast<std::size_t>(done) * kChannels * sampleBytes;
            const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, at, static_cast<snd_pcm_uframes_t>(frames - done));
            if (n > 0) {
                done += static_cast<int>(n);
                written_ += n;
                std::lock_guard lock(clockMutex_);
                wroteAt_ = nowNs();
                continue;
            }
            if (n == -EAGAIN) {
                snd_pcm_wait(pcm_, 100);
                continue;
            }
            if (!recover(static_cast<int>(n))) return false;
        }
        return done == frames;
    }

    // Takes back what the device holds beyond the margin and writes it
    // again through `rewrite` (HeldAudio::regain or fade).
    template <typename Rewrite>
    bool rewriteHeld(Rewrite rewrite) {
        const snd_pcm_sframes_t rewindable = snd_pcm_rewindable(pcm_);
        if (rewindable < 0) return recover(static_cast<int>(rewindable));
        const long frames = framesToRewrite(rewindable, marginFrames_, static_cast<long>(std::min<std::int64_t>(held_.capacity(), written_)));
        if (frames <= 0) return true;
        const snd_pcm_sframes_t back = snd_pcm_rewind(pcm_, static_cast<snd_pcm_uframes_t>(frames));
        if (back < 0) return recover(static_cast<int>(back));
        if (back == 0) return true;
        written_ -= back;
        const int put = rewrite(static_cast<int>(back));
        return writeAll(put);
    }

    // Handles what the player asked for since the last look; false when lost.
    bool serve() {
        const unsigned asked = requests_.exchange(0);
        if (asked & kDiscard) {
            // What the device held was not heard and never will be.
            snd_pcm_sframes_t delay = 0;
            if (snd_pcm_delay(pcm_, &delay) == 0) written_ -= std::clamp<std::int64_t>(delay, 0, written_);
            snd_pcm_drop(pcm_);
            if (const int e = snd_pcm_prepare(pcm_); e < 0 && !recover(e)) return false;
            {
                std::lock_guard lock(clockMutex_);
                clockFrames_ = std::min(clockFrames_, written_);
            }
            publishClock();
            return true;  // nothing is left to fade or rescale
        }
        if (!rewinds_) return true;
        if (asked & kFade) {
            const int fade = fadeFrames_.load();
            if (!rewriteHeld([&](int frames) { return held_.fade(frames, fade, out_.data()); })) return false;
        } else if (asked & kVolume) {
            const float gain = volume_.load();
            if (!rewriteHeld([&](int frames) { return held_.regain(frames, gain, out_.data()); })) return false;
        }
        publishClock();
        return true;
    }

    // Until the device has room for avail_min frames or has an error (when
    // `device`), a request comes, or half a second passes (a device that
    // stopped answering).
    void waitForDevice(bool device = true) {
        const int count = device ? snd_pcm_poll_descriptors_count(pcm_) : 0;
        fds_.resize(static_cast<std::size_t>(std::max(count, 0)) + 1);
        fds_[0] = {wake_, POLLIN, 0};
        if (count > 0) snd_pcm_poll_descriptors(pcm_, fds_.data() + 1, static_cast<unsigned>(count));
        for (;;) {
            if (::poll(fds_.data(), fds_.size(), 500) <= 0) return;
            if (fds_[0].revents & POLLIN) {
                std::uint64_t n = 0;
                [[maybe_unused]] const ssize_t r = ::read(wake_, &n, sizeof n);
                return;
            }
            if (count <= 0) continue;
            // A plug-in's descriptors say what they mean only through
            // revents (PulseAudio's wakes whenever the server took audio).
            unsigned short events = 0;
            if (snd_pcm_poll_descriptors_revents(pcm_, fds_.data() + 1, static_cast<unsigned>(count), &events) < 0 ||
                (events & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)))
                return;
        }
    }

    void run() {
        // The priority FluidSynth's drivers give their audio thread (its
        // audio.realtime-prio), where the system allows it: a short buffer
        // must not wait behind the machine's other work.
        sched_param param{};
        param.sched_priority = 60;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        pthread_setname_np(pthread_self(), "rux-alsa");
        bool filling = false;  // the last turn wrote: the rest of the room is filled too
        while (!quit_.load()) {
            if (!armed_.load()) {
                waitForDevice(false);
                continue;
            }
            if (!serve()) return;
            const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
            if (avail < 0) {
                if (!recover(static_cast<int>(avail))) return;
                continue;
            }
            // The delay is only the clock: PulseAudio's plug-in refuses it
            // (EIO) before its stream has started, and the clock then waits.
            publishClock();
            if (stalled()) {
                lost_.store(true, std::memory_order_release);
                return;
            }
            // Woken at avail_min, the stream fills the buffer up: a device
            // that starts only once its buffer is full (the plug-in's server
            // prebuffers all of it) would otherwise wait for the stream as
            // the stream waits for room.
            const auto room = static_cast<snd_pcm_uframes_t>(avail);
            if (room >= periodSize_ || (room > 0 && written_ == 0) || (filling && room >= kFillFrames)) {
                const int frames = static_cast<int>(std::min<snd_pcm_sframes_t>(avail, kChunkFrames));
                render_(data_, left_.data(), right_.data(), frames);
                const float gain = rewinds_ ? volume_.load() : 1.0f;
                held_.append(left_.data(), right_.data(), frames, gain, out_.data());
                if (!writeAll(frames)) return;
                filling = true;
                continue;
            }
            filling = false;
            waitForDevice();
        }
    }

    sequencer::RenderFunction render_;
    void* data_;
    int rate_;
    snd_pcm_t* pcm_ = nullptr;
    int wake_ = -1;
    bool s16_ = false;
    bool rewinds_ = false;
    snd_pcm_uframes_t bufferSize_ = 0, periodSize_ = 0;
    int marginFrames_ = 0;
    std::atomic<float> volume_;
    std::atomic<bool> armed_{false};
    std::atomic<unsigned> requests_{0};
    std::atomic<int> fadeFrames_{0};
    std::atomic<int> aheadFrames_{0};  // of the device's delay, what it cannot give back
    std::atomic<bool> quit_{false};
    std::atomic<bool> lost_{false};
    // The thread's own.
    std::int64_t written_ = 0;  // frames in the device's time line, less what a discard dropped
    HeldAudio held_;
    std::vector<float> left_, right_, out_;
    std::vector<std::int16_t> out16_;
    std::vector<pollfd> fds_;
    // The device's clock as last published: frames heard at clockAt_ (steady ns).
    mutable std::mutex clockMutex_;
    std::int64_t clockFrames_ = 0, clockWritten_ = 0, clockAt_ = 0;
    bool clockRunning_ = false;
    std::int64_t movedAt_ = 0;  // when the clock last moved (0: not published yet)
    std::int64_t wroteAt_ = 0;  // when the device last took audio
    std::thread thread_;
};

}  // namespace

AlsaOutput::AlsaOutput(int sampleRate, int bufferFrames, int periodSize, int periods, std::string device)
    : rate_(sampleRate), bufferFrames_(bufferFrames), periodSize_(periodSize), periods_(periods), device_(std::move(device)),
      latency_(periodSize * periods) {}

std::unique_ptr<sequencer::AudioStream> AlsaOutput::open(sequencer::RenderFunction render, void* data,
                                                         std::vector<std::string>& skipped) {
    auto stream = std::make_unique<AlsaStream>(render, data, rate_, volume_.load());
    std::string why;
    int latency = latency_;
    if (stream->start(device_, bufferFrames_, periodSize_, periods_, why, latency)) {
        latency_ = latency;
        return stream;
    }
    skipped.push_back("audio output alsa: " + (why.empty() ? std::string("failed") : why));
    return nullptr;
}

}  // namespace rux::platform::linux_
