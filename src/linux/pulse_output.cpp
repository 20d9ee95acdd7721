#include "linux/pulse_output.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

namespace rux::platform::linux_ {

namespace {

constexpr int kChannels = 2;
constexpr std::size_t kFrameBytes = sizeof(float) * kChannels;
// The most frames rendered in one go; larger requests are rendered in turns.
constexpr int kChunkFrames = 4096;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class PulseStream final : public sequencer::AudioStream {
public:
    PulseStream(sequencer::RenderFunction render, void* data, int rate, int bufferFrames)
        : render_(render), data_(data), rate_(rate), bufferFrames_(bufferFrames),
          left_(kChunkFrames), right_(kChunkFrames) {}

    ~PulseStream() override { close(); }

    // Connects and starts playing; false with `why` when it cannot.
    bool start(const std::string& name, std::string& why) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return fail(why, "no memory for the mainloop");
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), name.c_str());
        if (!context_) return fail(why, "no memory for the context");
        pa_context_set_state_callback(context_, &PulseStream::contextState, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return fail(why, pa_strerror(pa_context_errno(context_)));
        if (pa_threaded_mainloop_start(loop_) < 0) return fail(why, "the mainloop thread did not start");
        pa_threaded_mainloop_lock(loop_);
        for (;;) {
            const auto state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                why = pa_strerror(pa_context_errno(context_));
                pa_threaded_mainloop_unlock(loop_);
                return false;
            }
            pa_threaded_mainloop_wait(loop_);
        }
        const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(rate_), kChannels};
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
        stream_ = pa_stream_new_with_proplist(context_, "MIDI", &format, nullptr, props);
        pa_proplist_free(props);
        if (!stream_) {
            why = pa_strerror(pa_context_errno(context_));
            pa_threaded_mainloop_unlock(loop_);
            return false;
        }
        pa_stream_set_state_callback(stream_, &PulseStream::streamState, this);
        pa_stream_set_write_callback(stream_, &PulseStream::writeWanted, this);
        pa_stream_set_latency_update_callback(stream_, &PulseStream::timingUpdated, this);
        pa_buffer_attr attr{};
        const auto bytes = static_cast<std::uint32_t>(bufferFrames_ * kFrameBytes);
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = bytes;
        attr.prebuf = static_cast<std::uint32_t>(-1);
        // The server asks for more after 3/8 of the buffer has played and
        // keeps its own latency at about (tlength - 2 minreq) / 2 = 1/8 of
        // it (23 ms for 8192 frames): the player wakes 14 times a second,
        // the server about 40, and what it holds beyond the stream's reach
        // stays short.
        attr.minreq = static_cast<std::uint32_t>(bufferFrames_ * 3 / 8 * kFrameBytes);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        // No interpolation by libpulse: its smoother, paused at an underrun,
        // resumes from when the client hears of the restart, and on a busy
        // machine it then trails the sink by tens of milliseconds until it
        // converges. Each timing report is taken as it stands instead (it
        // carries the transport's delay) and carried on by the wall clock.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
            why = pa_strerror(pa_context_errno(context_));
            pa_threaded_mainloop_unlock(loop_);
            return false;
        }
        for (;;) {
            const auto state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) {
                why = pa_strerror(pa_context_errno(context_));
                pa_threaded_mainloop_unlock(loop_);
                return false;
            }
            pa_threaded_mainloop_wait(loop_);
        }
        pa_threaded_mainloop_unlock(loop_);
        return true;
    }

    std::int64_t heardFrames() const override {
        // The mainloop thread publishes the clock at each timing report (one
        // is asked for after each write); between two the wall clock carries
        // it on, never past what was written.
        std::int64_t frames = 0, at = 0, written = 0;
        bool running = false;
        for (;;) {
            const std::uint32_t before = clockSeq_.load(std::memory_order_acquire);
            if (before & 1) continue;
            frames = clockFrames_.load(std::memory_order_relaxed);
            at = clockAt_.load(std::memory_order_relaxed);
            written = written_.load(std::memory_order_relaxed);
            running = clockRunning_.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (clockSeq_.load(std::memory_order_relaxed) == before) break;
        }
        if (at == 0) return 0;
        const std::int64_t since = running ? (nowNs() - at) * rate_ / 1'000'000'000 : 0;
        return std::clamp<std::int64_t>(frames + since, 0, std::max<std::int64_t>(frames, written));
    }

    bool discard() override {
        if (!loop_ || !stream_) return false;
        pa_threaded_mainloop_lock(loop_);
        if (pa_stream_get_state(stream_) == PA_STREAM_READY) {
            if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
        }
        pa_threaded_mainloop_unlock(loop_);
        return true;
    }

    bool lost() const override { return lost_.load(std::memory_order_acquire); }

private:
    bool fail(std::string& why, const char* text) {
        why = text;
        return false;
    }

    void close() {
        if (loop_) pa_threaded_mainloop_stop(loop_);
        if (stream_) {
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        if (loop_) pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }

    static void contextState(pa_context* context, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) s->lost_.store(true, std::memory_order_release);
        pa_threaded_mainloop_signal(s->loop_, 0);
    }

    static void streamState(pa_stream* stream, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) s->lost_.store(true, std::memory_order_release);
        pa_threaded_mainloop_signal(s->loop_, 0);
    }

    // On the mainloop thread, with its lock held.
    static void writeWanted(pa_stream* stream, std::size_t bytes, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        while (bytes >= kFrameBytes) {
            std::size_t size = std::min(bytes, kChunkFrames * kFrameBytes);
            void* buffer = nullptr;
            if (pa_stream_begin_write(stream, &buffer, &size) < 0 || !buffer) return;
            const int frames = static_cast<int>(std::min<std::size_t>(size / kFrameBytes, kChunkFrames));
            if (frames <= 0) {
                pa_stream_cancel_write(stream);
                return;
            }
            s->render_(s->data_, s->left_.data(), s->right_.data(), frames);
            auto* out = static_cast<float*>(buffer);
            for (int i = 0; i < frames; ++i) {
                out[2 * i] = s->left_[static_cast<std::size_t>(i)];
                out[2 * i + 1] = s->right_[static_cast<std::size_t>(i)];
            }
            if (pa_stream_write(stream, buffer, static_cast<std::size_t>(frames) * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;
            s->written_.fetch_add(frames, std::memory_order_relaxed);
            bytes -= static_cast<std::size_t>(frames) * kFrameBytes;
        }
        // A fresh report of what the sink has played; one at a time.
        if (!s->timingAsked_) {
            if (pa_operation* op = pa_stream_update_timing_info(stream, &PulseStream::timingAnswered, s)) {
                s->timingAsked_ = true;
                pa_operation_unref(op);
            }
        }
    }

    static void timingAnswered(pa_stream*, int, void* self) { static_cast<PulseStream*>(self)->timingAsked_ = false; }

    static void timingUpdated(pa_stream* stream, void* self) { static_cast<PulseStream*>(self)->publishClock(stream); }

    void publishClock(pa_stream* stream) {
        pa_usec_t usec = 0;
        if (pa_stream_get_time(stream, &usec) < 0) return;
        const pa_timing_info* timing = pa_stream_get_timing_info(stream);
        clockSeq_.fetch_add(1, std::memory_order_acq_rel);
        clockFrames_.store(static_cast<std::int64_t>(usec * static_cast<pa_usec_t>(rate_) / 1'000'000), std::memory_order_relaxed);
        clockAt_.store(nowNs(), std::memory_order_relaxed);
        clockRunning_.store(timing && timing->playing, std::memory_order_relaxed);
        clockSeq_.fetch_add(1, std::memory_order_release);
    }

    sequencer::RenderFunction render_;
    void* data_;
    int rate_;
    int bufferFrames_;
    std::vector<float> left_, right_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::atomic<bool> lost_{false};
    std::atomic<std::int64_t> written_{0};
    // The sound card's clock as last published: frames heard at clockAt_ (steady ns).
    std::atomic<std::uint32_t> clockSeq_{0};
    std::atomic<std::int64_t> clockFrames_{0};
    std::atomic<std::int64_t> clockAt_{0};
    std::atomic<bool> clockRunning_{false};
    bool timingAsked_ = false;  // the mainloop thread's
};

}  // namespace

PulseOutput::PulseOutput(int sampleRate, int bufferFrames, std::string name)
    : rate_(sampleRate), bufferFrames_(bufferFrames), name_(std::move(name)) {}

std::unique_ptr<sequencer::AudioStream> PulseOutput::open(sequencer::RenderFunction render, void* data,
                                                          std::vector<std::string>& skipped) {
    auto stream = std::make_unique<PulseStream>(render, data, rate_, bufferFrames_);
    std::string why;
    if (stream->start(name_, why)) return stream;
    skipped.push_back("audio output pulseaudio: " + (why.empty() ? std::string("failed") : why));
    return nullptr;
}

}  // namespace rux::platform::linux_
