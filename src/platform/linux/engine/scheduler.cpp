#include "platform/linux/engine/scheduler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rux::platform::engine {

Scheduler::Scheduler(fluid_synth_t* synth, int sampleRate) : synth_(synth), rate_(sampleRate) {}

std::int64_t Scheduler::toSamples(double ms) const {
    return static_cast<std::int64_t>(std::llround(ms * rate_ / 1000.0));
}

double Scheduler::toMs(std::int64_t samples) const { return samples * 1000.0 / rate_; }

void Scheduler::load(std::shared_ptr<const smf::Song> song) {
    song_ = std::move(song);
    times_.clear();
    next_ = 0;
    lengthSamples_ = 0;
    if (!song_) return;
    times_.reserve(song_->events.size());
    for (const auto& event : song_->events) times_.push_back(std::max<std::int64_t>(0, toSamples(event.ms)));
    lengthSamples_ = std::max<std::int64_t>(0, toSamples(song_->lengthMs));
    // A reader rounding differently must not leave an event past the end.
    if (!times_.empty()) lengthSamples_ = std::max(lengthSamples_, times_.back());
    position_.store(0, std::memory_order_release);
    ended_.store(true, std::memory_order_release);
    drained_.store(true, std::memory_order_release);
}

void Scheduler::start(std::int64_t fromSample) {
    silence();
    fromSample = std::clamp<std::int64_t>(fromSample, 0, lengthSamples_);
    if (song_ && fromSample > 0) {
        for (const auto& event : smf::chase(*song_, toMs(fromSample))) {
            if (observer) observer(fromSample, event);
            send(event);
        }
    }
    next_ = static_cast<std::size_t>(std::lower_bound(times_.begin(), times_.end(), fromSample) - times_.begin());
    releaseLeft_ = static_cast<std::int64_t>(kReleaseSeconds * rate_);
    position_.store(fromSample, std::memory_order_release);
    const bool atEnd = !song_ || (next_ == times_.size() && fromSample >= lengthSamples_);
    ended_.store(atEnd, std::memory_order_release);
    drained_.store(!song_, std::memory_order_release);
}

void Scheduler::write(float* left, float* right, int offset, int frames) {
    fluid_synth_write_float(synth_, frames, left, offset, 1, right, offset, 1);
    synthFrames_ += frames;
}

void Scheduler::silence() {
    // The synthesizer renders 64-frame blocks and keeps the rest of the last
    // one for the next call: that is audio from before the halt, drop it.
    float left[kBlock], right[kBlock];
    write(left, right, 0, static_cast<int>((kBlock - synthFrames_ % kBlock) % kBlock));
    // A system reset puts the channels back to their power-on state but only
    // releases the voices; all sounds off kills them. Setting the rate again
    // empties the reverb and chorus, which would otherwise replay their tails.
    fluid_synth_system_reset(synth_);
    fluid_synth_all_sounds_off(synth_, -1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    fluid_synth_set_sample_rate(synth_, static_cast<float>(rate_));
#pragma GCC diagnostic pop
    // Killed voices fade out over one block; render it to nowhere.
    write(left, right, 0, kBlock);
}

void Scheduler::render(float* left, float* right, int frames) {
    int done = 0;
    std::int64_t pos = position_.load(std::memory_order_relaxed);
    if (drained_.load(std::memory_order_relaxed)) {
        std::memset(left, 0, sizeof(float) * frames);
        std::memset(right, 0, sizeof(float) * frames);
        return;
    }
    // Sends what is due at `pos`, and notices the end of the song.
    auto catchUp = [&] {
        if (ended_.load(std::memory_order_relaxed)) return;
        while (next_ < times_.size() && times_[next_] <= pos) {
            if (observer) observer(pos, song_->events[next_]);
            send(song_->events[next_]);
            ++next_;
        }
        if (next_ == times_.size() && pos >= lengthSamples_) ended_.store(true, std::memory_order_release);
    };
    while (done < frames) {
        catchUp();
        if (!ended_.load(std::memory_order_relaxed)) {
            const std::int64_t until = next_ < times_.size() ? times_[next_] : lengthSamples_;
            const int n = static_cast<int>(std::min<std::int64_t>(frames - done, until - pos));
            write(left, right, done, n);
            done += n;
            pos += n;
            position_.store(pos, std::memory_order_release);
            continue;
        }
        // The song is over: let the last notes ring, then stop rendering.
        const int n = static_cast<int>(std::min<std::int64_t>(frames - done, releaseLeft_));
        if (n <= 0) {
            std::memset(left + done, 0, sizeof(float) * (frames - done));
            std::memset(right + done, 0, sizeof(float) * (frames - done));
            drained_.store(true, std::memory_order_release);
            return;
        }
        write(left, right, done, n);
        // Stop early once the release has fallen silent.
        float peak = 0;
        for (int i = done; i < done + n; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        releaseLeft_ = peak < 1e-5f && fluid_synth_get_active_voice_count(synth_) == 0 ? 0 : releaseLeft_ - n;
        done += n;
    }
    catchUp();
}

void Scheduler::send(const smf::Event& event) {
    const int channel = event.status & 0x0F;
    switch (event.status & 0xF0) {
    case 0x80: fluid_synth_noteoff(synth_, channel, event.data1); break;
    case 0x90:
        if (event.data2 == 0) fluid_synth_noteoff(synth_, channel, event.data1);
        else fluid_synth_noteon(synth_, channel, event.data1, event.data2);
        break;
    case 0xA0: fluid_synth_key_pressure(synth_, channel, event.data1, event.data2); break;
    case 0xB0: fluid_synth_cc(synth_, channel, event.data1, event.data2); break;
    case 0xC0: fluid_synth_program_change(synth_, channel, event.data1); break;
    case 0xD0: fluid_synth_channel_pressure(synth_, channel, event.data1); break;
    case 0xE0: fluid_synth_pitch_bend(synth_, channel, event.data1 | (event.data2 << 7)); break;
    case 0xF0:
        if (event.status == 0xF0 && song_ && event.offset + static_cast<std::uint64_t>(event.length) <= song_->payload.size()) {
            std::uint32_t length = event.length;
            const char* data = song_->payload.data() + event.offset;
            if (length > 0 && static_cast<unsigned char>(data[length - 1]) == 0xF7) --length;
            if (length > 0) fluid_synth_sysex(synth_, data, static_cast<int>(length), nullptr, nullptr, nullptr, 0);
        }
        break;
    default: break;
    }
}

}  // namespace rux::platform::engine
