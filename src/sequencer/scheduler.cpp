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

// The channel mode messages (120 to 127) act rather than hold a value: sent
// again, they act again.
bool isModeMessage(int control) { return control >= 120; }

// What a chase event sets: a controller, the program, the pressure or the
// bend of its channel; -1 for the others.
int slotOf(const smf::Event& e) {
    const int ch = e.status & 0x0F;
    switch (e.status & 0xF0) {
    case 0xB0: return isParameterControl(e.data1) || isModeMessage(e.data1) ? -1 : ch * 128 + e.data1;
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
        e.data2 = control == 7                                      ? 100
                  : control == 8 || control == 10                   ? 64
                  : control == 11                                   ? 127
                  : control >= 70 && control <= 79                  ? 64  // the sound controllers
                  : 0;
    } else if (slot < 16 * 129) {
        e.status = static_cast<std::uint8_t>(0xC0 | ch), e.data1 = 0, e.data2 = 0;
    } else if (slot < 16 * 130) {
        e.status = static_cast<std::uint8_t>(0xD0 | ch), e.data1 = 0, e.data2 = 0;
    } else {
        e.status = static_cast<std::uint8_t>(0xE0 | ch), e.data1 = 0, e.data2 = 64;
    }
    return e;
}

// A parameter a chase chooses: its channel, whether it is an NRPN, and its
// number (MSB << 7 | LSB); the chase gives each as its number's two
// controllers followed by its data. -1 where no parameter starts at i.
int parameterOf(const std::vector<smf::Event>& chase, std::size_t i) {
    if (i + 2 >= chase.size()) return -1;
    const smf::Event& a = chase[i];
    const smf::Event& b = chase[i + 1];
    const smf::Event& c = chase[i + 2];
    if ((a.status & 0xF0) != 0xB0 || b.status != a.status || c.status != a.status) return -1;
    const bool nrpn = a.data1 == 99;
    if (!(nrpn || a.data1 == 101) || b.data1 != (nrpn ? 98 : 100) || (c.data1 != 6 && c.data1 != 38)) return -1;
    return (a.status & 0x0F) << 15 | int(nrpn) << 14 | a.data2 << 7 | b.data2;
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
    changeLoop(mode, fadeSeconds);
    takeLoopChange();
    fadeFrames_ = static_cast<std::int64_t>(fadeSeconds_ * rate_);
}

void Scheduler::changeLoop(LoopMode mode, double fadeSeconds) {
    pendingMode_.store(static_cast<int>(mode), std::memory_order_relaxed);
    pendingFade_.store(std::max(0.0, fadeSeconds), std::memory_order_relaxed);
    pendingChange_.fetch_add(1, std::memory_order_release);
}

bool Scheduler::takeLoopChange() {
    const unsigned change = pendingChange_.load(std::memory_order_acquire);
    if (change == takenChange_) return false;
    takenChange_ = change;
    loopMode_ = static_cast<LoopMode>(pendingMode_.load(std::memory_order_relaxed));
    fadeSeconds_ = pendingFade_.load(std::memory_order_relaxed);
    // A fade under way keeps its length; the next one takes the new one.
    if (fadeLeft_ < 0) fadeFrames_ = static_cast<std::int64_t>(fadeSeconds_ * rate_);
    return true;
}

void Scheduler::mapFrom(const Segment& segment, bool keepOlder) {
    const unsigned seq = mapSeq_.load(std::memory_order_relaxed);
    mapSeq_.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    auto& older = map_[0];
    auto& newer = map_[1];
    const auto copy = [](std::array<std::atomic<std::int64_t>, 5>& to, const std::array<std::atomic<std::int64_t>, 5>& from) {
        for (std::size_t i = 0; i < to.size(); ++i) to[i].store(from[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    };
    if (keepOlder) copy(older, newer);
    const std::int64_t packed = std::int64_t{segment.pass.jumps} << 8 | std::int64_t{segment.armed} << 4 | static_cast<int>(segment.mode);
    const std::int64_t values[5] = {segment.timeline, segment.sample, segment.pass.fadeLeft, packed, segment.fadeFrames};
    for (std::size_t i = 0; i < 5; ++i) newer[i].store(values[i], std::memory_order_relaxed);
    if (!keepOlder) copy(older, newer);
    mapSeq_.store(seq + 2, std::memory_order_release);
}

Scheduler::Segment Scheduler::segmentAt(std::int64_t at) const {
    std::int64_t v[2][5];
    for (;;) {
        const unsigned seq = mapSeq_.load(std::memory_order_acquire);
        if (seq & 1) continue;
        for (std::size_t s = 0; s < 2; ++s)
            for (std::size_t i = 0; i < 5; ++i) v[s][i] = map_[s][i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (mapSeq_.load(std::memory_order_relaxed) == seq) break;
    }
    // A point before the newest change (the ear lags the render) is on the one before it.
    const std::int64_t* f = at >= v[1][0] ? v[1] : v[0];
    Segment segment;
    segment.timeline = f[0];
    segment.sample = f[1];
    segment.pass = {static_cast<int>(f[3] >> 8), f[2]};
    segment.armed = (f[3] >> 4) & 1;
    segment.mode = static_cast<LoopMode>(f[3] & 0x0F);
    segment.fadeFrames = f[4];
    return segment;
}

void Scheduler::load(std::shared_ptr<const smf::Song> song) {
    song_ = std::move(song);
    next_ = 0;
    count_ = 0;
    lengthSamples_ = 0;
    looping_ = false;
    fadeLeft_ = -1;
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
    if (!loop) return;  // worked out in every mode: one may be chosen while the song plays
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

    // The state at the loop's end that the one at its start lacks has to go.
    const std::vector<smf::Event> atStart = smf::chase(*song_, loop->startMs);
    const std::vector<smf::Event> atEnd = smf::chase(*song_, loop->endMs);
    std::vector<bool> set(16 * 131, false);
    std::set<std::string_view> sysex;
    std::set<int> parameters;  // as parameterOf() gives them
    const auto payload = [&](const smf::Event& e) {
        std::string_view bytes = std::string_view(song_->payload).substr(e.offset, e.length);
        if (!bytes.empty() && static_cast<unsigned char>(bytes.back()) == 0xF7) bytes.remove_suffix(1);
        return bytes;
    };
    for (std::size_t i = 0; i < atStart.size(); ++i) {
        const smf::Event& e = atStart[i];
        if (const int slot = slotOf(e); slot >= 0) set[static_cast<std::size_t>(slot)] = true;
        if (e.status == 0xF0) sysex.insert(payload(e));
        if (const int p = parameterOf(atStart, i); p >= 0) parameters.insert(p);
    }
    restoreByReset_ = restoreModule_ = false;
    std::vector<smf::Event> parameterValues;
    for (std::size_t i = 0; i < atEnd.size(); ++i) {
        const smf::Event& e = atEnd[i];
        if (e.status == 0xF0 && !sysex.count(payload(e))) {
            const SysexEffect effect = interpret(payload(e));
            if (effect.kind == SysexEffect::Kind::PassOn || (effect.kind == SysexEffect::Kind::Apply && effect.reset))
                restoreByReset_ = true;
            else if (effect.kind == SysexEffect::Kind::Apply)
                restoreModule_ = true;
        }
        const int p = parameterOf(atEnd, i);
        if (p < 0 || !parameters.insert(p).second) continue;
        // A parameter only the loop chooses goes back to its power-on value.
        const bool nrpn = (p >> 14) & 1;
        const int msb = (p >> 7) & 0x7F, lsb = p & 0x7F;
        int value = -1;  // the data entry MSB; -1: FluidSynth does nothing with it
        if (!nrpn && msb == 0 && lsb == 0) value = 2;                             // bend range, semitones
        if (!nrpn && msb == 0 && (lsb == 1 || lsb == 2)) value = 64;              // fine and coarse tuning, centred
        if (!nrpn && msb == 0 && (lsb == 3 || lsb == 4)) restoreByReset_ = true;  // tuning program and bank: none at power-on
        if (nrpn && msb == 120 && lsb < 100) value = 64;                          // a SoundFont generator offset of 0
        if (value < 0) continue;
        smf::Event c = e;
        const auto control = [&](int number, int data) {
            c.data1 = static_cast<std::uint8_t>(number), c.data2 = static_cast<std::uint8_t>(data);
            parameterValues.push_back(c);
        };
        control(nrpn ? 99 : 101, msb);
        control(nrpn ? 98 : 100, lsb);
        control(38, 0);  // FluidSynth takes the LSB the MSB finds
        control(6, value);
        control(101, 127);  // then no parameter is chosen, as before the loop
        control(100, 127);
    }
    for (const auto& e : atEnd) {
        const int slot = slotOf(e);
        if (slot < 0 || set[static_cast<std::size_t>(slot)]) continue;
        set[static_cast<std::size_t>(slot)] = true;
        restore_.push_back(powerOnValue(e, slot));
    }
    // Banks before programs, as the song gives them.
    std::stable_partition(restore_.begin(), restore_.end(), [](const smf::Event& e) { return (e.status & 0xF0) == 0xB0; });
    restore_.insert(restore_.end(), parameterValues.begin(), parameterValues.end());
    restore_.insert(restore_.end(), atStart.begin(), atStart.end());
    loopStartChase_.clear();
    if (restoreModule_) loopStartChase_ = atStart;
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

std::pair<std::int64_t, LoopPass> Scheduler::placeAt(std::int64_t at) const {
    const Segment s = segmentAt(at);
    LoopPass pass = s.pass;
    const std::int64_t since = std::max<std::int64_t>(0, at - s.timeline);
    const std::int64_t toEnd = loopEnd_ - s.sample;  // frames to the first jump, when armed
    if (!s.armed || since < toEnd) {
        if (pass.fadeLeft >= 0) pass.fadeLeft = std::max<std::int64_t>(0, pass.fadeLeft - since);
        return {s.sample + since, pass};
    }
    const std::int64_t length = loopEnd_ - loopStart_;
    std::int64_t jumps = (since - toEnd) / length + 1;
    if (s.mode == LoopMode::Twice) jumps = std::clamp<std::int64_t>(jumps, 0, 2 - pass.jumps);
    const std::int64_t afterJump = since - toEnd - std::max<std::int64_t>(0, jumps - 1) * length;
    pass.jumps += static_cast<int>(jumps);
    if (s.mode == LoopMode::Twice && pass.jumps == 2) pass.fadeLeft = std::max<std::int64_t>(0, s.fadeFrames - afterJump);
    return {loopStart_ + afterJump, pass};
}

void Scheduler::forget() {
    for (auto& channel : shadow_.control) channel.fill(kUnknown);
    shadow_.program.fill(kUnknown);
    shadow_.programBank.fill(kUnknown);
    shadow_.pressure.fill(kUnknown);
    shadow_.bend.fill(kUnknown);
}

bool Scheduler::unchanged(const smf::Event& e, const std::bitset<16>& banked) const {
    const int ch = e.status & 0x0F;
    switch (e.status & 0xF0) {
    // A parameter's data means what the number chosen before it says: always
    // send them, and the mode messages, which act each time.
    case 0xB0: return !isParameterControl(e.data1) && !isModeMessage(e.data1) && shadow_.control[ch][e.data1] == e.data2;
    // A program after a bank select chooses from the new bank; the same
    // program is the same sound only when chosen from the bank selected now.
    case 0xC0: return !banked.test(ch) && shadow_.program[ch] == e.data1 && shadow_.programBank[ch] == bankOf(ch);
    case 0xD0: return shadow_.pressure[ch] == e.data1;
    case 0xE0: return shadow_.bend[ch] == (e.data1 | e.data2 << 7);
    default: return false;
    }
}

void Scheduler::start(std::int64_t fromSample, LoopPass pass, bool strikeHeld) {
    synth_.reset();
    muted_ = mask_ ? mask_->muted() : 0;  // nothing sounds after the reset: no note to stop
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
    if (looping_ && restoreModule_) {
        // The module's state at the loop's start under this start's module.
        QuietSynth quiet;
        Module scratch(quiet);
        scratch.start(module_.startChoice());
        for (const auto& e : loopStartChase_) {
            if ((e.status & 0xF0) == 0xB0) scratch.controlChange(e.status & 0x0F, e.data1, e.data2);
            if ((e.status & 0xF0) == 0xC0) scratch.programChange(e.status & 0x0F, e.data1);
            if (e.status != 0xF0 || e.offset + static_cast<std::uint64_t>(e.length) > song_->payload.size()) continue;
            std::uint32_t length = e.length;
            if (length > 0 && static_cast<unsigned char>(song_->payload[e.offset + length - 1]) == 0xF7) --length;
            if (length > 0) scratch.sysex(song_->payload.data() + e.offset, static_cast<int>(length));
        }
        startGain_ = scratch.masterGain();
        for (int ch = 0; ch < 16; ++ch) startDrum_[static_cast<std::size_t>(ch)] = scratch.channel(ch).drum;
    }
    takeLoopChange();
    const bool repeats = looping_ && loopMode_ != LoopMode::Off;
    if (!repeats) pass = {};
    if (loopMode_ != LoopMode::Twice) pass.fadeLeft = -1;
    pass.jumps = std::max(0, pass.jumps);
    // Twice after more passes (the mode was Forever): the next jump fades.
    if (loopMode_ == LoopMode::Twice && pass.fadeLeft < 0) pass.jumps = std::min(pass.jumps, 1);
    if (pass.fadeLeft >= 0) pass.jumps = 2, pass.fadeLeft = std::min(pass.fadeLeft, fadeFrames_);
    armed_ = repeats && fromSample < loopEnd_ && pass.fadeLeft < 0;
    jumps_ = pass.jumps;
    fadeLeft_ = pass.fadeLeft;
    mapFrom({fromSample, fromSample, pass, armed_, loopMode_, fadeFrames_}, false);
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
    } else if (restoreModule_) {
        if (module_.masterGain() != startGain_) module_.setMasterGain(startGain_);
        for (int ch = 0; ch < 16; ++ch) {
            if (module_.channel(ch).drum == startDrum_[static_cast<std::size_t>(ch)]) continue;
            module_.setDrum(ch, startDrum_[static_cast<std::size_t>(ch)]);
            shadow_.program[static_cast<std::size_t>(ch)] = kUnknown;  // chosen again below
        }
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

void Scheduler::takeMask() {
    const std::uint16_t muted = mask_ ? mask_->muted() : 0;
    const std::uint16_t silenced = muted & ~muted_;
    muted_ = muted;
    for (int ch = 0; silenced && ch < 16; ++ch) {
        if (!((silenced >> ch) & 1u)) continue;
        const auto& notes = held_[static_cast<std::size_t>(ch)];
        for (int key = 0; notes.any() && key < 128; ++key)
            if (notes.test(static_cast<std::size_t>(key))) synth_.noteOff(ch, key);
        synth_.controlChange(ch, 120, 0);  // all sound off: releases and pedal cut too
    }
}

void Scheduler::render(float* left, float* right, int frames) {
    int done = 0;
    takeMask();
    std::int64_t pos = position_.load(std::memory_order_relaxed);
    if (takeLoopChange() && !ended_.load(std::memory_order_relaxed)) {
        // A mode chosen while playing: what sounds goes on, and the new mode
        // acts from the next jump or the end (a fade under way plays out).
        if (fadeLeft_ < 0) {
            armed_ = looping_ && loopMode_ != LoopMode::Off && pos < loopEnd_;
            if (loopMode_ == LoopMode::Twice) jumps_ = std::min(jumps_, 1);
        }
        mapFrom({timeline_.load(std::memory_order_relaxed), pos, {jumps_, fadeLeft_}, armed_, loopMode_, fadeFrames_}, true);
    }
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

std::int32_t Scheduler::bankOf(int channel) const {
    // Unknown (never sent since the last reset) counts as a value of its own.
    const auto& control = shadow_.control[static_cast<std::size_t>(channel)];
    return (control[0] + 1) << 8 | (control[32] + 1);
}

void Scheduler::resetControllers(int channel) {
    // FluidSynth's reset of all controllers: every controller below 120 to
    // 0 but the bank, volume, pan and balance, the sound controllers and the
    // effect depths, which it keeps; expression to full, no parameter
    // chosen, the bend centred and no pressure. The program stays.
    auto& control = shadow_.control[static_cast<std::size_t>(channel)];
    for (int i = 0; i < 120; ++i) {
        const bool kept = i == 0 || i == 32 || i == 7 || i == 39 || i == 10 || i == 42 || i == 8 || i == 40 ||
                          (i >= 70 && i <= 79) || (i >= 91 && i <= 95);
        if (!kept) control[static_cast<std::size_t>(i)] = 0;
    }
    for (const int i : {98, 99, 100, 101}) control[static_cast<std::size_t>(i)] = 127;
    control[11] = control[43] = 127;
    shadow_.pressure[static_cast<std::size_t>(channel)] = 0;
    shadow_.bend[static_cast<std::size_t>(channel)] = 0x2000;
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
        else if (!((muted_ >> channel) & 1u)) synth_.noteOn(channel, event.data1, event.data2);
        break;
    case 0xA0: synth_.keyPressure(channel, event.data1, event.data2); break;
    case 0xB0:
        shadow_.control[channel][event.data1 & 0x7F] = event.data2;
        module_.controlChange(channel, event.data1, event.data2);
        if (event.data1 == 121) resetControllers(channel);
        // Every note of the channel has had its note-off.
        if (event.data1 == 120 || event.data1 == 123) held.reset();
        break;
    case 0xC0:
        shadow_.program[channel] = event.data1;
        shadow_.programBank[channel] = bankOf(channel);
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
        if (event.status != 0xF0) break;  // meta events are the player's, the synthesizer never sees them
        forget();  // a reset, a drum part or a mode: what the channels hold is no longer known
        if (song_ && event.offset + static_cast<std::uint64_t>(event.length) <= song_->payload.size()) {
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
