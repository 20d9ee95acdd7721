#include "sequencer/scheduler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rux::sequencer {

Scheduler::Scheduler(Synth& synth, int sampleRate) : synth_(synth), module_(synth), rate_(sampleRate) {}

std::int64_t Scheduler::toSamples(double ms) const {
    return static_cast<std::int64_t>(std::llround(ms * rate_ / 1000.0));
}

double Scheduler::toMs(std::int64_t samples) const { return samples * 1000.0 / rate_; }

std::int64_t Scheduler::sampleOf(std::size_t event) const {
    return std::max<std::int64_t>(0, toSamples(song_->events.ms(event)));
}

void Scheduler::load(std::shared_ptr<const smf::Song> song) {
    song_ = std::move(song);
    next_ = 0;
    count_ = 0;
    lengthSamples_ = 0;
    if (!song_) return;
    count_ = song_->events.size();
    lengthSamples_ = std::max<std::int64_t>(0, toSamples(song_->lengthMs));
    // A reader rounding differently must not leave an event past the end.
    if (count_ > 0) lengthSamples_ = std::max(lengthSamples_, sampleOf(count_ - 1));
    position_.store(0, std::memory_order_release);
    ended_.store(true, std::memory_order_release);
    drained_.store(true, std::memory_order_release);
}

void Scheduler::start(std::int64_t fromSample) {
    synth_.reset();
    module_.start(module_.startChoice());
    fromSample = std::clamp<std::int64_t>(fromSample, 0, lengthSamples_);
    if (song_ && fromSample > 0) {
        for (const auto& event : smf::chase(*song_, toMs(fromSample))) {
            if (observer) observer(fromSample, event);
            send(event);
        }
    }
    // Event times never go back, so neither do their samples.
    std::size_t lo = 0, hi = count_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (sampleOf(mid) < fromSample) lo = mid + 1;
        else hi = mid;
    }
    next_ = lo;
    releaseLeft_ = static_cast<std::int64_t>(kReleaseSeconds * rate_);
    position_.store(fromSample, std::memory_order_release);
    const bool atEnd = !song_ || (next_ == count_ && fromSample >= lengthSamples_);
    ended_.store(atEnd, std::memory_order_release);
    drained_.store(!song_, std::memory_order_release);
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
        while (next_ < count_ && sampleOf(next_) <= pos) {
            if (observer) observer(pos, song_->events[next_]);
            send(song_->events[next_]);
            ++next_;
        }
        if (next_ == count_ && pos >= lengthSamples_) ended_.store(true, std::memory_order_release);
    };
    while (done < frames) {
        catchUp();
        if (!ended_.load(std::memory_order_relaxed)) {
            const std::int64_t until = next_ < count_ ? sampleOf(next_) : lengthSamples_;
            const int n = static_cast<int>(std::min<std::int64_t>(frames - done, until - pos));
            synth_.write(left, right, done, n);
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
        synth_.write(left, right, done, n);
        // Notes still held when the time is up fade out instead of stopping with an edge.
        for (int i = 0; i < n; ++i) {
            const std::int64_t remaining = releaseLeft_ - i;
            if (remaining > kReleaseFadeFrames) continue;
            const float g = static_cast<float>(remaining - 1) / kReleaseFadeFrames;
            left[done + i] *= g;
            right[done + i] *= g;
        }
        // Stop early once the release has fallen silent.
        float peak = 0;
        for (int i = done; i < done + n; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        releaseLeft_ = peak < 1e-5f && synth_.activeVoices() == 0 ? 0 : releaseLeft_ - n;
        done += n;
    }
    catchUp();
}

void Scheduler::send(const smf::Event& event) {
    const int channel = event.status & 0x0F;
    switch (event.status & 0xF0) {
    case 0x80: synth_.noteOff(channel, event.data1); break;
    case 0x90:
        if (event.data2 == 0) synth_.noteOff(channel, event.data1);
        else synth_.noteOn(channel, event.data1, event.data2);
        break;
    case 0xA0: synth_.keyPressure(channel, event.data1, event.data2); break;
    case 0xB0: module_.controlChange(channel, event.data1, event.data2); break;
    case 0xC0: module_.programChange(channel, event.data1); break;
    case 0xD0: synth_.channelPressure(channel, event.data1); break;
    case 0xE0: synth_.pitchBend(channel, event.data1 | (event.data2 << 7)); break;
    case 0xF0:
        if (event.status == 0xF0 && song_ && event.offset + static_cast<std::uint64_t>(event.length) <= song_->payload.size()) {
            std::uint32_t length = event.length;
            const char* data = song_->payload.data() + event.offset;
            if (length > 0 && static_cast<unsigned char>(data[length - 1]) == 0xF7) --length;
            if (length > 0) module_.sysex(data, static_cast<int>(length));
        }
        break;
    default: break;
    }
}

}  // namespace rux::sequencer
