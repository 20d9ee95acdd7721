#include "sequencer/scheduler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string_view>

namespace rux::sequencer {

namespace {

// Parameter numbers and data: their power-on state is the synthesizer's own.
bool isParameterControl(int control) { return control == 6 || control == 38 || (control >= 96 && control <= 101); }

// What a chase event sets: a controller, the program, the pressure or the
// bend of its channel; -1 for the others.
int slotOf(const smf::Event& e) {
    const int ch = e.status & 0x0F;
    switch (e.status & 0xF0) {
    case 0xB0: return isParameterControl(e.data1) ? -1 : ch * 128 + e.data1;
    case 0xC0: return 16 * 128 + ch;
    case 0xD0: return 16 * 129 + ch;
    case 0xE0: return 16 * 130 + ch;
    default: return -1;
    }
}

// The event that puts a slot back to the synthesizer's power-on value.
smf::Event powerOnValue(const smf::Event& like, int slot) {
    smf::Event e = like;
    e.offset = e.length = 0;
    const int ch = slot % 16;
    if (slot < 16 * 128) {
        const int control = slot % 128;
        e.status = static_cast<std::uint8_t>(0xB0 | (slot / 128));
        e.data1 = static_cast<std::uint8_t>(control);
        e.data2 = control == 7 ? 100 : (control == 8 || control == 10) ? 64 : control == 11 ? 127 : 0;
    } else if (slot < 16 * 129) {
        e.status = static_cast<std::uint8_t>(0xC0 | ch), e.data1 = 0, e.data2 = 0;
    } else if (slot < 16 * 130) {
        e.status = static_cast<std::uint8_t>(0xD0 | ch), e.data1 = 0, e.data2 = 0;
    } else {
        e.status = static_cast<std::uint8_t>(0xE0 | ch), e.data1 = 0, e.data2 = 64;
    }
    return e;
}

bool isNoteOff(const smf::Event& e) {
    return (e.status & 0xF0) == 0x80 || ((e.status & 0xF0) == 0x90 && e.data2 == 0);
}

}  // namespace

Scheduler::Scheduler(Synth& synth, int sampleRate) : synth_(synth), module_(synth), rate_(sampleRate) {}

std::int64_t Scheduler::toSamples(double ms) const {
    return static_cast<std::int64_t>(std::llround(ms * rate_ / 1000.0));
}

double Scheduler::toMs(std::int64_t samples) const { return samples * 1000.0 / rate_; }

std::int64_t Scheduler::sampleOf(std::size_t event) const {
    return std::max<std::int64_t>(0, toSamples(song_->events.ms(event)));
}

void Scheduler::setLoop(LoopMode mode, double fadeSeconds) {
    loopMode_ = mode;
    fadeSeconds_ = std::max(0.0, fadeSeconds);
}

void Scheduler::load(std::shared_ptr<const smf::Song> song) {
    song_ = std::move(song);
    next_ = 0;
    count_ = 0;
    lengthSamples_ = 0;
    looping_ = false;
    restore_.clear();
    if (song_) {
        count_ = song_->events.size();
        lengthSamples_ = std::max<std::int64_t>(0, toSamples(song_->lengthMs));
        // A reader rounding differently must not leave an event past the end.
        if (count_ > 0) lengthSamples_ = std::max(lengthSamples_, sampleOf(count_ - 1));
        prepareLoop();
    }
    position_.store(0, std::memory_order_release);
    timeline_.store(0, std::memory_order_release);
    ended_.store(true, std::memory_order_release);
    drained_.store(true, std::memory_order_release);
}

void Scheduler::prepareLoop() {
    const auto& loop = song_->loop;
    if (loopMode_ == LoopMode::Off || !loop) return;
    loopStart_ = std::clamp<std::int64_t>(toSamples(loop->startMs), 0, lengthSamples_);
    loopEnd_ = std::clamp<std::int64_t>(toSamples(loop->endMs), 0, lengthSamples_);
    if (loopEnd_ <= loopStart_) return;
    looping_ = true;
    std::size_t lo = 0, hi = count_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (sampleOf(mid) < loopStart_) lo = mid + 1;
        else hi = mid;
    }
    loopFirst_ = lo;
    fadeFrames_ = static_cast<std::int64_t>(fadeSeconds_ * rate_);

    // The state at the loop's end that the one at its start lacks has to go.
    const std::vector<smf::Event> atStart = smf::chase(*song_, loop->startMs);
    const std::vector<smf::Event> atEnd = smf::chase(*song_, loop->endMs);
    std::vector<bool> set(16 * 131, false);
    std::set<std::string_view> sysex;
    std::set<int> parameters;  // channel, controller and value of the parameter numbers chosen
    const auto payload = [&](const smf::Event& e) { return std::string_view(song_->payload).substr(e.offset, e.length); };
    const auto parameterKey = [](const smf::Event& e) { return (e.status & 0x0F) << 16 | e.data1 << 8 | e.data2; };
    for (const auto& e : atStart) {
        if (const int slot = slotOf(e); slot >= 0) set[static_cast<std::size_t>(slot)] = true;
        if (e.status == 0xF0) sysex.insert(payload(e));
        if ((e.status & 0xF0) == 0xB0 && isParameterControl(e.data1)) parameters.insert(parameterKey(e));
    }
    restoreByReset_ = false;
    for (const auto& e : atEnd) {
        if (e.status == 0xF0 && !sysex.count(payload(e))) restoreByReset_ = true;
        if ((e.status & 0xF0) == 0xB0 && isParameterControl(e.data1) && !parameters.count(parameterKey(e))) restoreByReset_ = true;
    }
    if (!restoreByReset_) {
        for (const auto& e : atEnd) {
            const int slot = slotOf(e);
            if (slot < 0 || set[static_cast<std::size_t>(slot)]) continue;
            set[static_cast<std::size_t>(slot)] = true;
            restore_.push_back(powerOnValue(e, slot));
        }
        // Banks before programs, as the song gives them.
        std::stable_partition(restore_.begin(), restore_.end(), [](const smf::Event& e) { return (e.status & 0xF0) == 0xB0; });
    }
    restore_.insert(restore_.end(), atStart.begin(), atStart.end());
    // What the loop's first events set again at that same sample needs no
    // value of its own before them: the synthesizer takes them all before it
    // renders the next frame. Pedals excepted: lifting one releases notes.
    std::vector<bool> setAtStart(16 * 131, false);
    for (std::size_t i = loopFirst_; i < count_ && sampleOf(i) == loopStart_; ++i)
        if (const int slot = slotOf(song_->events[i]); slot >= 0) setAtStart[static_cast<std::size_t>(slot)] = true;
    const auto pedal = [](const smf::Event& e) { return (e.status & 0xF0) == 0xB0 && e.data1 >= 64 && e.data1 <= 69; };
    std::erase_if(restore_, [&](const smf::Event& e) {
        const int slot = slotOf(e);
        return slot >= 0 && setAtStart[static_cast<std::size_t>(slot)] && !pedal(e);
    });
}

std::int64_t Scheduler::songSampleAt(std::int64_t at) const {
    if (!looping_ || startSample_ >= loopEnd_ || at < loopEnd_) return at;
    const std::int64_t length = loopEnd_ - loopStart_;
    std::int64_t jumps = (at - loopEnd_) / length + 1;
    if (loopMode_ == LoopMode::Twice) jumps = std::min<std::int64_t>(jumps, 2);
    return loopStart_ + (at - loopEnd_ - (jumps - 1) * length);
}

void Scheduler::forget() {
    for (auto& channel : shadow_.control) channel.fill(kUnknown);
    shadow_.program.fill(kUnknown);
    shadow_.pressure.fill(kUnknown);
    shadow_.bend.fill(kUnknown);
}

bool Scheduler::unchanged(const smf::Event& e, const std::bitset<16>& banked) const {
    const int ch = e.status & 0x0F;
    switch (e.status & 0xF0) {
    // A parameter's data means what the number chosen before it says: always send them.
    case 0xB0: return !isParameterControl(e.data1) && shadow_.control[ch][e.data1] == e.data2;
    // A program after a bank select chooses from the new bank.
    case 0xC0: return !banked.test(ch) && shadow_.program[ch] == e.data1;
    case 0xD0: return shadow_.pressure[ch] == e.data1;
    case 0xE0: return shadow_.bend[ch] == (e.data1 | e.data2 << 7);
    default: return false;
    }
}

void Scheduler::start(std::int64_t fromSample, bool strikeHeld) {
    synth_.reset();
    module_.start(module_.startChoice());
    forget();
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
    held_ = {};
    if (strikeHeld && song_) this->strikeHeld(lo);
    startSample_ = fromSample;
    armed_ = looping_ && fromSample < loopEnd_;
    jumps_ = 0;
    fadeLeft_ = -1;
    position_.store(fromSample, std::memory_order_release);
    timeline_.store(fromSample, std::memory_order_release);
    const bool atEnd = !song_ || (next_ == count_ && fromSample >= lengthSamples_);
    endTimeline_.store(fromSample, std::memory_order_release);
    ended_.store(atEnd, std::memory_order_release);
    drained_.store(!song_, std::memory_order_release);
}

void Scheduler::strikeHeld(std::size_t end) {
    std::array<std::array<std::uint8_t, 128>, 16> velocity{};  // of the note last struck on each key
    std::array<std::bitset<128>, 16> held{}, sustained{};       // sustained: let go while the pedal was down
    std::bitset<16> pedal;
    const auto letGo = [&](int ch, int key) {
        if (held[ch].test(key) && pedal.test(ch)) sustained[ch].set(key);
        held[ch].reset(key);
    };
    for (std::size_t i = 0; i < end; ++i) {
        const smf::Event e = song_->events[i];
        const int ch = e.status & 0x0F, key = e.data1 & 0x7F;
        switch (e.status & 0xF0) {
        case 0x90:
            if (e.data2 != 0) {
                held[ch].set(key);
                sustained[ch].reset(key);
                velocity[ch][key] = e.data2;
                break;
            }
            letGo(ch, key);
            break;
        case 0x80: letGo(ch, key); break;
        case 0xB0:
            if (e.data1 == 64 || e.data1 == 121) {  // the pedal, or every controller reset
                pedal.set(ch, e.data1 == 64 && e.data2 >= 64);
                if (!pedal.test(ch)) sustained[ch].reset();
            } else if (e.data1 == 120) {  // all sound off
                held[ch].reset();
                sustained[ch].reset();
            } else if (e.data1 == 123) {  // all notes off
                for (int k = 0; k < 128; ++k) letGo(ch, k);
            }
            break;
        case 0xF0:
            if (isResetEvent(i)) {
                held = {};
                sustained = {};
                pedal.reset();
            }
            break;
        default: break;
        }
    }
    for (int ch = 0; ch < 16; ++ch) {
        for (int key = 0; key < 128; ++key) {
            if (!held[ch].test(key) && !sustained[ch].test(key)) continue;
            smf::Event on{};
            on.status = static_cast<std::uint8_t>(0x90 | ch);
            on.data1 = static_cast<std::uint8_t>(key);
            on.data2 = velocity[ch][key];
            send(on);
            // The pedal chased down holds it on after its note-off, as before the change.
            if (!held[ch].test(key)) {
                on.data2 = 0;
                send(on);
            }
        }
    }
}

void Scheduler::jump(std::int64_t& pos) {
    // The song's own note-offs at the loop's end, then those it gives later.
    for (; next_ < count_ && sampleOf(next_) == loopEnd_; ++next_) {
        const smf::Event e = song_->events[next_];
        if (!isNoteOff(e)) continue;
        if (observer) observer(pos, e);
        send(e);
    }
    for (int ch = 0; ch < 16; ++ch) {
        auto& notes = held_[static_cast<std::size_t>(ch)];
        for (int key = 0; notes.any() && key < 128; ++key)
            if (notes.test(static_cast<std::size_t>(key))) {
                notes.reset(static_cast<std::size_t>(key));
                synth_.noteOff(ch, key);
            }
    }
    if (restoreByReset_) {
        synth_.systemReset();
        module_.start(module_.startChoice());
        forget();
    }
    std::bitset<16> banked;
    for (const auto& e : restore_) {
        // Without a reset the system messages' state is the loop start's already.
        if (e.status == 0xF0 && !restoreByReset_) continue;
        if (unchanged(e, banked)) continue;
        if ((e.status & 0xF0) == 0xB0 && (e.data1 == 0 || e.data1 == 32)) banked.set(e.status & 0x0F);
        if (observer) observer(pos, e);
        send(e);
    }
    next_ = loopFirst_;
    pos = loopStart_;
    position_.store(pos, std::memory_order_release);
    if (loopMode_ == LoopMode::Twice && ++jumps_ == 2) {
        armed_ = false;
        fadeLeft_ = fadeFrames_;
    }
}

void Scheduler::end() {
    endTimeline_.store(timeline_.load(std::memory_order_relaxed), std::memory_order_release);
    ended_.store(true, std::memory_order_release);
}

void Scheduler::render(float* left, float* right, int frames) {
    int done = 0;
    std::int64_t pos = position_.load(std::memory_order_relaxed);
    if (drained_.load(std::memory_order_relaxed)) {
        std::memset(left, 0, sizeof(float) * frames);
        std::memset(right, 0, sizeof(float) * frames);
        return;
    }
    // The last pass fades out with the square of the time left.
    auto fade = [&](int from, int n) {
        if (fadeLeft_ < 0) return;
        for (int i = 0; i < n; ++i) {
            const float x = fadeFrames_ > 0 ? static_cast<float>(fadeLeft_ - i) / static_cast<float>(fadeFrames_) : 0.0f;
            left[from + i] *= x * x;
            right[from + i] *= x * x;
        }
        fadeLeft_ -= n;
    };
    // Sends what is due at `pos`, goes back at the loop's end, and notices
    // the end of the song.
    auto catchUp = [&] {
        if (ended_.load(std::memory_order_relaxed)) return;
        // While the loop repeats, what lies at its end belongs to the pass after it.
        const std::int64_t due = armed_ ? std::min(pos, loopEnd_ - 1) : pos;
        while (next_ < count_ && sampleOf(next_) <= due) {
            // A reset followed at the same moment by another one is undone by
            // it: a file that repeats its reset thousands of times costs one.
            if (!supersededReset(next_)) {
                if (observer) observer(pos, song_->events[next_]);
                send(song_->events[next_]);
            }
            ++next_;
        }
        if (armed_ && pos >= loopEnd_) return jump(pos);
        if ((next_ == count_ && pos >= lengthSamples_) || fadeLeft_ == 0) end();
    };
    while (done < frames) {
        catchUp();
        if (!ended_.load(std::memory_order_relaxed)) {
            std::int64_t until = next_ < count_ ? sampleOf(next_) : lengthSamples_;
            if (armed_) until = std::min(until, loopEnd_);
            if (fadeLeft_ >= 0) until = std::min(until, pos + fadeLeft_);
            const int n = static_cast<int>(std::min<std::int64_t>(frames - done, until - pos));
            if (n <= 0) continue;
            synth_.write(left, right, done, n);
            fade(done, n);
            done += n;
            pos += n;
            position_.store(pos, std::memory_order_release);
            timeline_.store(timeline_.load(std::memory_order_relaxed) + n, std::memory_order_release);
            continue;
        }
        // The song is over: let the last notes ring (a fade going on goes on
        // over them and ends it), then stop rendering.
        const std::int64_t ring = fadeLeft_ >= 0 ? std::min(releaseLeft_, fadeLeft_) : releaseLeft_;
        const int n = static_cast<int>(std::min<std::int64_t>(frames - done, ring));
        if (n <= 0) {
            std::memset(left + done, 0, sizeof(float) * (frames - done));
            std::memset(right + done, 0, sizeof(float) * (frames - done));
            drained_.store(true, std::memory_order_release);
            return;
        }
        synth_.write(left, right, done, n);
        fade(done, n);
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

bool Scheduler::isResetEvent(std::size_t event) const {
    const smf::Event e = song_->events[event];
    if (e.status != 0xF0 || e.offset + static_cast<std::uint64_t>(e.length) > song_->payload.size()) return false;
    std::string_view message(song_->payload.data() + e.offset, e.length);
    if (!message.empty() && static_cast<unsigned char>(message.back()) == 0xF7) message.remove_suffix(1);
    return isReset(message);
}

bool Scheduler::supersededReset(std::size_t event) const {
    return event + 1 < count_ && song_->events.ms(event + 1) == song_->events.ms(event) && isResetEvent(event) &&
           isResetEvent(event + 1);
}

void Scheduler::send(const smf::Event& event) {
    const int channel = event.status & 0x0F;
    auto& held = held_[static_cast<std::size_t>(channel)];
    switch (event.status & 0xF0) {
    case 0x80:
        held.reset(event.data1 & 0x7F);
        synth_.noteOff(channel, event.data1);
        break;
    case 0x90:
        held.set(event.data1 & 0x7F, event.data2 != 0);
        if (event.data2 == 0) synth_.noteOff(channel, event.data1);
        else synth_.noteOn(channel, event.data1, event.data2);
        break;
    case 0xA0: synth_.keyPressure(channel, event.data1, event.data2); break;
    case 0xB0:
        shadow_.control[channel][event.data1 & 0x7F] = event.data2;
        module_.controlChange(channel, event.data1, event.data2);
        break;
    case 0xC0:
        shadow_.program[channel] = event.data1;
        module_.programChange(channel, event.data1);
        break;
    case 0xD0:
        shadow_.pressure[channel] = event.data1;
        synth_.channelPressure(channel, event.data1);
        break;
    case 0xE0:
        shadow_.bend[channel] = static_cast<std::int16_t>(event.data1 | (event.data2 << 7));
        synth_.pitchBend(channel, event.data1 | (event.data2 << 7));
        break;
    case 0xF0:
        forget();  // a reset, a drum part or a mode: what the channels hold is no longer known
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
