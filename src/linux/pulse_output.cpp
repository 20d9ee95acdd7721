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
constexpr int kChunkFrames = 8192;
// A fade written into the stream's buffer starts this far ahead of what the
// clock says is being heard, so that the sink has not played that place yet
// when the write arrives.
constexpr int kFadeLeadMs = 40;
// A refill asks for a fresh timing report when the last one asked for is at
// least this old: each is a round trip that wakes both of the server's
// threads, and between two the wall clock carries the sound card's clock on
// (the two drift apart by a few parts in a hundred thousand).
constexpr std::int64_t kTimingEveryNs = 2'000'000'000;
// While a report says the sink has not started on what was written, the
// next one is asked for this soon: the start may be heard without a
// "started" notice that comes after the report (it can come before it), and
// until a report says playing the clock stands still at 0.
constexpr int kNotStartedRetryMs = 10;
// How long after its start a stream's report of the server's start volume
// is taken for the server's own late doing, not for the volume panel's.
constexpr std::int64_t kStartVolumeHeldNs = 3'000'000'000;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class PulseStream final : public sequencer::AudioStream {
public:
    PulseStream(sequencer::RenderFunction render, void* data, int rate, int bufferFrames,
                std::shared_ptr<PulseOutput::Shared> shared)
        : render_(render), data_(data), rate_(rate), bufferFrames_(bufferFrames), shared_(std::move(shared)),
          volume_(shared_->volume.load()), left_(kChunkFrames), right_(kChunkFrames) {}

    // The server's own latency, in frames (mixLatencyMs()).
    int serverFrames() const { return rate_ * serverLatencyMs_ / 1000; }
    // The stream's buffer on the server: the player's buffer on top of what
    // the server keeps in its mix (see start()).
    int targetFrames() const { return bufferFrames_ + 2 * serverFrames(); }
    // The frames the copy of what was written keeps: all the server can hold
    // of this stream, its buffer and its own latency.
    int ringFrames() const { return targetFrames() + serverFrames() + rate_ / 10; }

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
        // Which server this is decides what it may hold in its own mix.
        if (pa_operation* op = pa_context_get_server_info(context_, &PulseStream::serverInfo, this)) {
            while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
            pa_operation_unref(op);
        }
        shared_->serverLatencyMs.store(serverLatencyMs_);
        const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(rate_), kChannels};
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
        // The volume the server's stream-restore keeps for this stream goes
        // under a name of its own, not under the role, which other music
        // players share: the player sets its volume at every start anyway
        // (PipeWire's session manager keys it by the role all the same: see
        // holdStartVolume()).
        pa_proplist_sets(props, "module-stream-restore.id", "sink-input-by-application-name:Rux");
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
        pa_stream_set_started_callback(stream_, &PulseStream::askTiming, this);
        pa_stream_set_underflow_callback(stream_, &PulseStream::askTiming, this);
        // The first render waits for the player's first setVolume() (see
        // AudioStream::appliesVolume()); this hands it to the mainloop thread.
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        arm_ = api->defer_new(api, &PulseStream::armed, this);
        if (!arm_) {
            why = "no memory for the mainloop";
            pa_threaded_mainloop_unlock(loop_);
            return false;
        }
        api->defer_enable(arm_, 0);
        ring_.assign(static_cast<std::size_t>(ringFrames()) * kChannels, 0.0f);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(targetFrames() * kFrameBytes);
        // Playing starts with the first piece written (see armed()), not
        // once the whole buffer has been rendered.
        attr.prebuf = static_cast<std::uint32_t>(kChunkFrames * kFrameBytes);
        // With the latency adjusted the server keeps (tlength - 2 minreq) / 2
        // in its own mix: tlength is the player's buffer and twice
        // kServerLatencyMs, minreq half the player's buffer, so the server
        // asks for that much at a time: with a buffer of a second the player
        // wakes twice a second, the sink about as often.
        attr.minreq = static_cast<std::uint32_t>(bufferFrames_ / 2 * kFrameBytes);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        // No timing updates of the library's own (ten a second, each a
        // round trip that wakes the server): the stream asks for one at its
        // start, after an underrun, and after a refill every kTimingEveryNs.
        // No interpolation by libpulse either: its smoother, paused at an
        // underrun, resumes from when the client hears of the restart, and on
        // a busy machine it then trails the sink by tens of milliseconds
        // until it converges. Each timing report is taken as it stands (it
        // carries the transport's delay) and carried on by the wall clock.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
        pa_cvolume volume;
        pa_cvolume_set(&volume, kChannels, pa_sw_volume_from_linear(volume_));
        sentVolume_ = volume.values[0];
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, &volume, nullptr) < 0) {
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
        // Changes of this stream's volume by other clients; a failure only
        // leaves them unseen.
        pa_context_set_subscribe_callback(context_, &PulseStream::serverEvent, this);
        if (pa_operation* op = pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))
            pa_operation_unref(op);
        holdStartVolume();
        pa_threaded_mainloop_unlock(loop_);
        return true;
    }

    std::int64_t heardFrames() const override {
        // The mainloop thread publishes the clock at each timing report (see
        // kTimingEveryNs); between two the wall clock carries it on, never
        // past what was written.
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

    int fadeOut(int frames) override {
        if (!loop_ || !stream_ || frames <= 0) return -1;
        pa_threaded_mainloop_lock(loop_);
        const int result = fadeHeld(frames);
        pa_threaded_mainloop_unlock(loop_);
        return result;
    }

    bool appliesVolume() const override { return true; }

    void setVolume(float gain) override {
        if (!loop_ || !stream_) return;
        pa_threaded_mainloop_lock(loop_);
        volume_ = gain;
        if (!armed_) {
            armed_ = true;
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
            api->defer_enable(arm_, 1);
        }
        const pa_volume_t wanted = pa_sw_volume_from_linear(gain);
        if (wanted != sentVolume_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
            if (pa_operation* op = sendVolume(pa_stream_get_index(stream_), wanted)) {
                pa_operation_unref(op);
                sentVolume_ = wanted;
            }
        }
        pa_threaded_mainloop_unlock(loop_);
    }

private:
    bool fail(std::string& why, const char* text) {
        why = text;
        return false;
    }

    // Under the mainloop's lock, before anything is written. The volume the
    // stream was made with is not always the one it plays at: PipeWire's
    // server ignores it and reads back 0 until its session manager has put
    // a volume on the stream, 100 % or what it remembers. The server's
    // volume is read back and set where it differs, before the first sound;
    // neither is another client's change (the changes seen from here on are
    // looked at after this one). The session manager's volume may come after
    // the one set, and after the server has reported that one (on a busy
    // machine, late by up to a second or two): for kStartVolumeHeldNs after
    // the start a report of 100 % or of the volume read back is answered by
    // setting the player's again (see streamInfo()). A change to exactly
    // one of those on the volume panel in that time is set back too.
    void holdStartVolume() {
        // A change reported while this waits is looked at once it is done:
        // before, it is the one read back, or the stream's own.
        holding_ = true;
        changedWhileHolding_ = false;
        overrideUntilNs_ = nowNs() + kStartVolumeHeldNs;
        startVolume_ = PA_VOLUME_INVALID;
        if (pa_operation* op = pa_context_get_sink_input_info(context_, pa_stream_get_index(stream_), &PulseStream::startInfo, this)) {
            while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
            pa_operation_unref(op);
        }
        if (startVolume_ != PA_VOLUME_INVALID && startVolume_ != sentVolume_) {
            if (pa_operation* op = sendVolume(pa_stream_get_index(stream_), sentVolume_)) {
                while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
                pa_operation_unref(op);
            }
        }
        holding_ = false;
        if (changedWhileHolding_)
            if (pa_operation* op = pa_context_get_sink_input_info(context_, pa_stream_get_index(stream_), &PulseStream::streamInfo, this))
                pa_operation_unref(op);
    }

    // Under the mainloop's lock: asks the server to set the volume of this
    // stream (its sink input `index`) on every channel, counted among the
    // volumes not yet taken (volumeSet()). The operation is the caller's to
    // release; null when it was not sent.
    pa_operation* sendVolume(std::uint32_t index, pa_volume_t volume) {
        pa_cvolume channels;
        pa_cvolume_set(&channels, kChannels, volume);
        pa_operation* op = pa_context_set_sink_input_volume(context_, index, &channels, &PulseStream::volumeSet, this);
        if (op) ++volumesPending_;
        return op;
    }

    // Whether a reported volume is the server's start volume of this stream
    // rather than a change on the volume panel (see holdStartVolume()).
    bool serverStartVolume(pa_volume_t volume) const {
        return nowNs() < overrideUntilNs_ && volume != sentVolume_ &&
               (volume == PA_VOLUME_NORM || (volume == startVolume_ && startVolume_ != PA_VOLUME_INVALID));
    }

    static void startInfo(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        if (!eol && info && pa_cvolume_valid(&info->volume)) s->startVolume_ = pa_cvolume_max(&info->volume);
        pa_threaded_mainloop_signal(s->loop_, 0);
    }

    // Under the mainloop's lock. Rewrites the buffer from a little ahead of
    // what is being heard: the same samples as were written there, faded over
    // `frames`, then silence up to the end of what was written. The server
    // has mixed that place already (its latency lies between its read index
    // and the ear): it mixes it again, as the write goes behind its read index.
    int fadeHeld(int frames) {
        if (pa_stream_get_state(stream_) != PA_STREAM_READY || clockAt_.load(std::memory_order_relaxed) == 0) return -1;
        const std::int64_t written = written_.load(std::memory_order_relaxed);
        const std::int64_t heard = heardFrames();
        const std::int64_t from = heard + std::int64_t{rate_} * kFadeLeadMs / 1000;
        // Nearly all written has been read: the player's own fade, which
        // follows what was written, is as soon. Further back than the copy
        // reaches nothing can be rewritten.
        if (from >= written || written - from > ringFrames()) return -1;
        const std::size_t count = static_cast<std::size_t>(written - from);
        std::vector<float> out(count * kChannels, 0.0f);
        const std::size_t fade = std::min<std::size_t>(count, static_cast<std::size_t>(frames));
        for (std::size_t i = 0; i < fade; ++i) {
            const auto at = static_cast<std::size_t>((from + static_cast<std::int64_t>(i)) % ringFrames()) * kChannels;
            const float g = static_cast<float>(fade - 1 - i) / static_cast<float>(fade);
            out[2 * i] = ring_[at] * g;
            out[2 * i + 1] = ring_[at + 1] * g;
        }
        if (pa_stream_write(stream_, out.data(), out.size() * sizeof(float), nullptr, from * static_cast<std::int64_t>(kFrameBytes),
                            PA_SEEK_ABSOLUTE) < 0)
            return -1;
        askTiming(stream_, this);
        return static_cast<int>(from + static_cast<std::int64_t>(fade) - heard);
    }

    void close() {
        if (loop_) pa_threaded_mainloop_stop(loop_);
        if (arm_) {
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
            api->defer_free(arm_);
            arm_ = nullptr;
        }
        if (rest_) {
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
            api->time_free(rest_);
            rest_ = nullptr;
        }
        if (retry_) {
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
            api->time_free(retry_);
            retry_ = nullptr;
        }
        if (stream_) {
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_started_callback(stream_, nullptr, nullptr);
            pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
            pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        if (loop_) pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }

    static void contextState(pa_context* context, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) s->markLost();
        pa_threaded_mainloop_signal(s->loop_, 0);
    }

    static void streamState(pa_stream* stream, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) s->markLost();
        pa_threaded_mainloop_signal(s->loop_, 0);
    }

    // The server went away: the sound stopped now, and so does the clock, so
    // that the player, which looks at the stream now and then, holds the song
    // where the sound stopped and not where it looked.
    void markLost() {
        if (lost_.load(std::memory_order_relaxed)) return;
        const std::int64_t heard = heardFrames();
        clockSeq_.fetch_add(1, std::memory_order_acq_rel);
        clockFrames_.store(heard, std::memory_order_relaxed);
        clockAt_.store(std::max<std::int64_t>(1, nowNs()), std::memory_order_relaxed);
        clockRunning_.store(false, std::memory_order_relaxed);
        clockSeq_.fetch_add(1, std::memory_order_release);
        lost_.store(true, std::memory_order_release);
    }

    // On the mainloop thread: the player has set the volume; write what the
    // server asked for meanwhile.
    static void armed(pa_mainloop_api* api, pa_defer_event* event, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        api->defer_enable(event, 0);
        if (pa_stream_get_state(s->stream_) != PA_STREAM_READY) return;
        const std::size_t bytes = pa_stream_writable_size(s->stream_);
        if (bytes == static_cast<std::size_t>(-1) || bytes == 0) return;
        writeWanted(s->stream_, bytes, s);
    }

    // The next piece of what the server asked for, in a later turn of the
    // mainloop than the one before.
    static void writeRest(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        api->time_free(event);
        s->rest_ = nullptr;
        if (pa_stream_get_state(s->stream_) != PA_STREAM_READY) return;
        const std::size_t bytes = pa_stream_writable_size(s->stream_);
        if (bytes != static_cast<std::size_t>(-1) && bytes > 0) writeWanted(s->stream_, bytes, s);
    }

    static void serverInfo(pa_context*, const pa_server_info* info, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        if (info && info->server_name) s->serverLatencyMs_ = mixLatencyMs(info->server_name);
        pa_threaded_mainloop_signal(s->loop_, 0);
    }

    // On the mainloop thread: the server has taken a volume this stream sent.
    static void volumeSet(pa_context*, int, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        if (s->volumesPending_ > 0) --s->volumesPending_;
        pa_threaded_mainloop_signal(s->loop_, 0);
    }

    // On the mainloop thread: a stream of the server changed. While a volume
    // of this stream's own is on its way the change may be that one; the
    // next change after it is looked at again.
    static void serverEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
            (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE || !s->stream_ ||
            index != pa_stream_get_index(s->stream_) || s->volumesPending_ > 0)
            return;
        if (s->holding_) {
            s->changedWhileHolding_ = true;
            return;
        }
        if (pa_operation* op = pa_context_get_sink_input_info(context, index, &PulseStream::streamInfo, s))
            pa_operation_unref(op);
    }

    // On the mainloop thread: this stream as the server has it. A volume
    // other than the one sent last was set by another client: its loudest
    // channel becomes the player's gain.
    static void streamInfo(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        if (eol || !info || s->volumesPending_ > 0 || !pa_cvolume_valid(&info->volume)) return;
        const pa_volume_t loudest = pa_cvolume_max(&info->volume);
        if (loudest == s->sentVolume_) return;
        if (s->serverStartVolume(loudest)) {
            // The server's start volume again, not the volume panel's.
            if (pa_operation* op = s->sendVolume(info->index, s->sentVolume_)) pa_operation_unref(op);
            return;
        }
        const auto gain = static_cast<float>(std::clamp(pa_sw_volume_to_linear(loudest), 0.0, 1.0));
        s->sentVolume_ = loudest;
        s->volume_ = gain;
        s->shared_->volume.store(gain);
        s->shared_->elsewhere.store(gain);
    }

    static void askTiming(pa_stream* stream, void* self) {
        static_cast<PulseStream*>(self)->timingAskedAt_ = nowNs();
        if (pa_operation* op = pa_stream_update_timing_info(stream, nullptr, nullptr)) pa_operation_unref(op);
    }

    // On the mainloop thread, with its lock held. Writes one piece (a block
    // of the server's pool) a turn of the mainloop and leaves the rest for
    // the next turns: between them the piece goes out and replies are read,
    // so the sound starts after one piece, and a call that takes the lock
    // (a halt, a volume change) waits for one piece's render at most.
    static void writeWanted(pa_stream* stream, std::size_t bytes, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        if (!s->armed_) return;  // written once armed
        if (bytes > kChunkFrames * kFrameBytes) {
            bytes = kChunkFrames * kFrameBytes;
            if (!s->rest_) s->rest_ = pa_context_rttime_new(s->context_, pa_rtclock_now(), &PulseStream::writeRest, s);
        }
        const std::size_t asked = bytes;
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
            const std::int64_t start = s->written_.load(std::memory_order_relaxed);
            const int ring = s->ringFrames();
            for (int i = 0; i < frames; ++i) {
                out[2 * i] = s->left_[static_cast<std::size_t>(i)];
                out[2 * i + 1] = s->right_[static_cast<std::size_t>(i)];
                const auto at = static_cast<std::size_t>((start + i) % ring) * kChannels;
                s->ring_[at] = out[2 * i];
                s->ring_[at + 1] = out[2 * i + 1];
            }
            if (pa_stream_write(stream, buffer, static_cast<std::size_t>(frames) * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;
            s->written_.fetch_add(frames, std::memory_order_relaxed);
            bytes -= static_cast<std::size_t>(frames) * kFrameBytes;
        }
        // A fresh report of what the sink has played once the server's
        // request has been written in full, now and then; the clock is
        // published when it comes.
        if (bytes < asked && !s->rest_ && nowNs() - s->timingAskedAt_ >= kTimingEveryNs) askTiming(stream, s);
    }

    static void timingUpdated(pa_stream* stream, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        s->publishClock(stream);
        // Sound is written that the sink has not started on: ask again soon
        // rather than at the next refill, so that the clock starts with the
        // sound.
        if (!s->retry_ && askTimingSoon(s->clockRunning_.load(std::memory_order_relaxed), s->lost_.load(std::memory_order_relaxed),
                                        s->written_.load(std::memory_order_relaxed), s->clockFrames_.load(std::memory_order_relaxed)))
            s->retry_ = pa_context_rttime_new(s->context_, pa_rtclock_now() + kNotStartedRetryMs * PA_USEC_PER_MSEC,
                                              &PulseStream::retryTiming, s);
    }

    static void retryTiming(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        api->time_free(event);
        s->retry_ = nullptr;
        if (pa_stream_get_state(s->stream_) == PA_STREAM_READY) askTiming(s->stream_, s);
    }

    void publishClock(pa_stream* stream) {
        pa_usec_t usec = 0;
        if (lost_.load(std::memory_order_relaxed) || pa_stream_get_time(stream, &usec) < 0) return;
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
    std::shared_ptr<PulseOutput::Shared> shared_;
    int serverLatencyMs_ = kServerLatencyMs;  // set once, before the stream is made
    pa_volume_t startVolume_ = PA_VOLUME_INVALID;  // the server's, read back at the start
    // Until then (steady ns) a report of the server's start volume is set
    // over (serverStartVolume()); the mainloop thread's after the start.
    std::int64_t overrideUntilNs_ = 0;
    bool holding_ = false;  // while holdStartVolume() waits for the server
    bool changedWhileHolding_ = false;
    // Under the mainloop's lock: the level asked for, the volume the server
    // has for the stream as last sent or seen, the volumes sent and not yet
    // taken, and whether the player has set it once (rendering may start).
    float volume_;
    pa_volume_t sentVolume_ = PA_VOLUME_INVALID;
    int volumesPending_ = 0;
    bool armed_ = false;
    pa_defer_event* arm_ = nullptr;
    pa_time_event* rest_ = nullptr;  // the rest of the first buffer's writing
    pa_time_event* retry_ = nullptr;  // the next timing report while the sink has not started
    std::int64_t timingAskedAt_ = 0;  // steady ns; the mainloop thread's
    std::vector<float> left_, right_;
    // Under the mainloop's lock: a copy of the last ringFrames() frames
    // written (interleaved), at their index in the stream modulo its size.
    std::vector<float> ring_;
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
};

}  // namespace

PulseOutput::PulseOutput(int sampleRate, int bufferFrames, std::string name)
    : rate_(sampleRate), bufferFrames_(bufferFrames), name_(std::move(name)) {}

// The player's buffer, the server's share of the stream's buffer and its mix.
int PulseOutput::latencyFrames() const { return bufferFrames_ + 3 * (rate_ * shared_->serverLatencyMs.load() / 1000); }

bool askTimingSoon(bool playing, bool lost, std::int64_t writtenFrames, std::int64_t heardFrames) {
    return !playing && !lost && writtenFrames > heardFrames;
}

int mixLatencyMs(std::string_view serverName) {
    return serverName.find("PipeWire") != std::string_view::npos ? kUnrewoundLatencyMs : kServerLatencyMs;
}

std::unique_ptr<sequencer::AudioStream> PulseOutput::open(sequencer::RenderFunction render, void* data,
                                                          std::vector<std::string>& skipped) {
    auto stream = std::make_unique<PulseStream>(render, data, rate_, bufferFrames_, shared_);
    std::string why;
    if (stream->start(name_, why)) return stream;
    skipped.push_back("audio output pulseaudio: " + (why.empty() ? std::string("failed") : why));
    return nullptr;
}

}  // namespace rux::platform::linux_
