#include "sequencer/port_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rux::sequencer {

namespace {

constexpr double kOpen = std::numeric_limits<double>::infinity();

std::int64_t toUs(double ms) { return std::llround(ms * 1000.0); }

std::string message(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

bool isSysex(std::string_view m) { return !m.empty() && static_cast<std::uint8_t>(m[0]) == 0xF0; }

int levelOf(float gain) { return static_cast<int>(std::lround(std::clamp(gain, 0.0f, 1.0f) * 16383.0f)); }

}  // namespace

std::string wireBytes(const smf::Song& song, const smf::Event& event) {
    if (event.status >= 0x80 && event.status < 0xF0) {
        const int kind = event.status & 0xF0;
        if (kind == 0xC0 || kind == 0xD0) return message({event.status, event.data1});
        return message({event.status, event.data1, event.data2});
    }
    if (event.status == 0xF0) {
        std::string out(1, '\xF0');
        out.append(song.payload, event.offset, event.length);
        out.push_back('\xF7');
        return out;
    }
    return {};
}

std::string masterVolumeMessage(int level) {
    level = std::clamp(level, 0, 16383);
    return message({0xF0, 0x7F, 0x7F, 0x04, 0x01, level & 0x7F, level >> 7, 0xF7});
}

void PortEngine::load(std::shared_ptr<const smf::Song> song) {
    if (playing_) silence();
    song_ = std::move(song);
    muted_ = 0;
    next_ = 0;
    endUs_ = -1;
    ended_ = false;
    map_.clear();
    stopped_ = {0, 0};
    stoppedFadeLeftUs_ = -1;
}

void PortEngine::setMuted(std::uint16_t muted) {
    const std::uint16_t newly = muted & ~muted_;
    muted_ = muted;
    if (!playing_ || lost_ || newly == 0) return;
    const std::int64_t now = sink_.clockUs();
    for (int ch = 0; ch < 16; ++ch) {
        if (!(newly >> ch & 1u)) continue;
        sink_.dropQueuedNoteOns(ch);
        if (!releaseAt(now, ch, -1)) return;
        if (!sendToPort(-1, message({0xB0 | ch, 123, 0}))) return;
        if (!sendToPort(-1, message({0xB0 | ch, 120, 0}))) return;
    }
}

bool PortEngine::releaseAt(std::int64_t us, int channel, std::int64_t atUs) {
    for (int key = 0; key < 128; ++key) {
        std::int64_t& off = offAt_[channel][key];
        if (off > us && !sendToPort(atUs, message({0x80 | channel, key, 0}))) return false;
        off = 0;
    }
    return true;
}

void PortEngine::setLoop(LoopMode mode, double fadeSeconds) {
    loopMode_ = mode;
    fadeUs_ = std::max<std::int64_t>(1, std::llround(fadeSeconds * 1e6));
}

void PortEngine::setGain(float gain) {
    if (std::isnan(gain)) return;
    gain_ = std::clamp(gain, 0.0f, 1.0f);
    if (playing_ && fadeEndUs_ < 0) {
        const int level = levelOf(gain_);
        if (sendToPort(-1, masterVolumeMessage(level))) levelAtPort_ = level;
    }
}

std::int64_t PortEngine::queueOf(double songMs) const { return toUs(songMs) + offsetUs_; }

void PortEngine::mapFrom(std::int64_t queueUs, double songMs, double capHere) {
    if (!map_.empty()) map_.back().capMs = std::min(map_.back().capMs, capHere);
    map_.push_back({queueUs, songMs, kOpen, jumps_});
}

PortEngine::Place PortEngine::placeAt(std::int64_t clockUs) const {
    if (map_.empty()) return stopped_;
    const Segment* at = &map_.front();
    for (const Segment& s : map_) {
        if (s.queueUs > clockUs) break;
        at = &s;
    }
    double ms = at->songMs + static_cast<double>(std::max<std::int64_t>(0, clockUs - at->queueUs)) / 1000.0;
    ms = std::min({ms, at->capMs, lengthMs()});
    return {ms, at->jumps};
}

bool PortEngine::sendToPort(std::int64_t atUs, std::string_view message) {
    if (lost_) return false;
    if (message.size() == 3 && (static_cast<std::uint8_t>(message[0]) & 0xF0) == 0x90 && message[2] != 0 &&
        (muted_ >> (message[0] & 0x0F) & 1u))
        return true;  // a muted channel's note-on
    const bool ok = atUs < 0 ? sink_.sendNow(message) : sink_.schedule(atUs, message);
    if (!ok) lose();
    return ok;
}

void PortEngine::lose() {
    if (lost_ && !playing_) return;
    const std::int64_t now = sink_.clockUs();
    if (playing_) {
        stopped_ = placeAt(now);
        stoppedFadeLeftUs_ = -1;
    }
    lost_ = true;
    playing_ = false;
    offAt_ = {};
    map_.clear();
}

bool PortEngine::queueAt(std::int64_t atUs, std::string_view message, double songMs) {
    const bool sysex = isSysex(message);
    std::int64_t need = std::max(atUs, notBeforeUs_);
    if (sysex) need = std::max(need, sysexNotBeforeUs_);
    if (need > atUs) {
        // Held back: the song waits here with it.
        mapFrom(need, songMs, songMs);
        offsetUs_ += need - atUs;
    }
    if (!sendToPort(need, message)) return false;
    lastQueuedUs_ = need;
    if (sysex) {
        const std::int64_t wire = static_cast<std::int64_t>(message.size()) * kWireUsPerByte;
        notBeforeUs_ = std::max(notBeforeUs_, need + wire);
        sysexNotBeforeUs_ = need + wire + kSysexGapUs;
        if (message.size() >= 2 && isReset(message.substr(1, message.size() - 2))) {
            notBeforeUs_ = std::max(notBeforeUs_, need + kAfterResetUs);
            levelAtPort_ = 16383;
        }
    }
    return true;
}

bool PortEngine::queueMessage(std::string_view message, double songMs) {
    return queueAt(queueOf(songMs), message, songMs);
}

bool PortEngine::queueEvent(const smf::Event& event) {
    const std::string bytes = wireBytes(*song_, event);
    if (bytes.empty()) return true;
    if (!queueMessage(bytes, event.ms)) return false;
    const int kind = event.status & 0xF0;
    const int channel = event.status & 0x0F;
    if (event.status < 0xF0 && (kind == 0x80 || kind == 0x90)) {
        std::int64_t& off = offAt_[channel][event.data1 & 0x7F];
        if (kind == 0x90 && event.data2 > 0) {
            if (!(muted_ >> channel & 1u)) off = kHeld;  // a muted one never went out
        } else if (off != 0) {
            off = lastQueuedUs_;
        }
    }
    if (event.status == 0xF0 && levelAtPort_ != levelOf(gain_)) return queueMasterVolume(gain_, event.ms);
    return true;
}

bool PortEngine::queueMasterVolume(float gain, double songMs) {
    const int level = levelOf(gain);
    if (!queueMessage(masterVolumeMessage(level), songMs)) return false;
    levelAtPort_ = level;
    return true;
}

std::size_t PortEngine::firstAtOrAfter(double ms) const {
    std::size_t lo = 0, hi = song_->events.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (song_->events.ms(mid) < ms) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

void PortEngine::start(double fromMs, PortPass pass) {
    if (!song_ || lost_) return;
    if (playing_) silence();
    fromMs = std::clamp(fromMs, 0.0, lengthMs());
    const std::int64_t now = sink_.clockUs();
    const std::int64_t q0 = now + kPortLatencyUs;
    offsetUs_ = q0 - toUs(fromMs);
    playing_ = true;
    ended_ = false;
    endUs_ = -1;
    offAt_ = {};
    armed_ = loopMode_ != LoopMode::Off && song_->loop && fromMs < song_->loop->endMs;
    jumps_ = armed_ ? pass.jumps : 0;
    fadeEndUs_ = nextFadeUs_ = -1;
    if (armed_ && loopMode_ == LoopMode::Twice) {
        if (pass.fadeLeftUs >= 0) startFade(q0, std::min(pass.fadeLeftUs, fadeUs_));
        else if (jumps_ >= 2) jumps_ = 1;  // from Forever: one more pass, then the fade
    }
    map_.clear();
    map_.push_back({q0, fromMs, kOpen, jumps_});

    static const std::string kResets[] = {
        message({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}),                                // GM System On
        message({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}),  // GS reset
        message({0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}),              // XG System On
    };
    switch (moduleStart_.kind) {
    case ModuleStart::Kind::Auto: break;
    case ModuleStart::Kind::Gm: if (!queueMessage(kResets[0], fromMs)) return; break;
    case ModuleStart::Kind::Gs: if (!queueMessage(kResets[1], fromMs)) return; break;
    case ModuleStart::Kind::Xg: if (!queueMessage(kResets[2], fromMs)) return; break;
    }
    if (fadeEndUs_ < 0 && levelAtPort_ != levelOf(gain_) && !queueMasterVolume(gain_, fromMs)) return;
    for (const smf::Event& e : smf::chase(*song_, fromMs)) {
        const std::string bytes = wireBytes(*song_, e);
        if (!bytes.empty() && !queueMessage(bytes, fromMs)) return;
        if (e.status == 0xF0 && fadeEndUs_ < 0 && levelAtPort_ != levelOf(gain_) && !queueMasterVolume(gain_, fromMs))
            return;
    }
    next_ = firstAtOrAfter(fromMs);
    pump();
}

void PortEngine::startFade(std::int64_t fromUs, std::int64_t leftUs) {
    fadeEndUs_ = fromUs + leftUs;
    // The steps fall on kFadeStepUs before the fade's end, the first after `fromUs`.
    const std::int64_t steps = leftUs > 0 ? (leftUs - 1) / kFadeStepUs : 0;
    nextFadeUs_ = fadeEndUs_ - steps * kFadeStepUs;
}

bool PortEngine::jumpBack() {
    const smf::Loop& loop = *song_->loop;
    const std::int64_t at = queueOf(loop.endMs);
    for (int ch = 0; ch < 16; ++ch)
        for (int key = 0; key < 128; ++key)
            if (offAt_[ch][key] > at && !queueMessage(message({0x80 | ch, key, 0}), loop.endMs)) return false;
    offAt_ = {};
    ++jumps_;
    offsetUs_ += toUs(loop.endMs) - toUs(loop.startMs);
    mapFrom(at, loop.startMs, loop.endMs);
    for (const smf::Event& e : smf::chase(*song_, loop.startMs)) {
        const std::string bytes = wireBytes(*song_, e);
        if (!bytes.empty() && !queueMessage(bytes, loop.startMs)) return false;
    }
    next_ = firstAtOrAfter(loop.startMs);
    if (loopMode_ == LoopMode::Twice && jumps_ >= 2 && fadeEndUs_ < 0) startFade(at, fadeUs_);
    return true;
}

bool PortEngine::queueFadeEnd() {
    const std::int64_t at = fadeEndUs_;
    const double songMs = static_cast<double>(at - offsetUs_) / 1000.0;
    for (int ch = 0; ch < 16; ++ch)
        for (int key = 0; key < 128; ++key)
            if (offAt_[ch][key] > at && !queueAt(at, message({0x80 | ch, key, 0}), songMs)) return false;
    offAt_ = {};
    for (int ch = 0; ch < 16; ++ch) {
        if (!queueAt(at, message({0xB0 | ch, 64, 0}), songMs)) return false;
        if (!queueAt(at, message({0xB0 | ch, 123, 0}), songMs)) return false;
        if (!queueAt(at, message({0xB0 | ch, 120, 0}), songMs)) return false;
    }
    endUs_ = at;
    return true;
}

bool PortEngine::pump() {
    if (!playing_) return !lost_;
    const std::int64_t now = sink_.clockUs();
    while (map_.size() > 1 && map_[1].queueUs <= now) map_.pop_front();
    const std::int64_t horizon = now + kPortAheadUs;
    while (playing_ && endUs_ < 0) {
        const bool more = next_ < song_->events.size();
        const double nextMs = more ? song_->events.ms(next_) : lengthMs();
        const bool jump = armed_ && (!more || nextMs >= song_->loop->endMs);
        const std::int64_t due = queueOf(jump ? song_->loop->endMs : nextMs);
        if (fadeEndUs_ >= 0 && nextFadeUs_ <= due) {
            if (nextFadeUs_ > horizon) break;
            if (nextFadeUs_ >= fadeEndUs_) {
                if (!queueFadeEnd()) return false;
                break;
            }
            const double left = static_cast<double>(fadeEndUs_ - nextFadeUs_) / static_cast<double>(fadeUs_);
            const double songMs = static_cast<double>(nextFadeUs_ - offsetUs_) / 1000.0;
            const int level = levelOf(static_cast<float>(gain_ * left));
            if (!queueAt(nextFadeUs_, masterVolumeMessage(level), songMs)) return false;
            levelAtPort_ = level;
            nextFadeUs_ += kFadeStepUs;
            continue;
        }
        if (due > horizon) break;
        if (jump) {
            if (!jumpBack()) return false;
            continue;
        }
        if (!more) {
            endUs_ = due;
            break;
        }
        if (!queueEvent(song_->events[next_])) return false;
        ++next_;
    }
    return !lost_;
}

void PortEngine::silence() {
    if (!song_ && !playing_) return;
    const std::int64_t now = sink_.clockUs();
    if (playing_) {
        stopped_ = placeAt(now);
        stoppedFadeLeftUs_ = fadeEndUs_ >= 0 && now >= fadeEndUs_ - fadeUs_ ? std::max<std::int64_t>(0, fadeEndUs_ - now) : -1;
    }
    playing_ = false;
    endUs_ = -1;
    fadeEndUs_ = nextFadeUs_ = -1;
    map_.clear();
    if (lost_) return;
    sink_.dropQueued();
    // The notes that sound now, and those whose note-off was just dropped.
    for (int ch = 0; ch < 16; ++ch)
        if (!releaseAt(now, ch, -1)) return;
    for (int ch = 0; ch < 16; ++ch) {
        if (!sendToPort(-1, message({0xB0 | ch, 64, 0}))) return;
        if (!sendToPort(-1, message({0xB0 | ch, 123, 0}))) return;
        if (!sendToPort(-1, message({0xB0 | ch, 120, 0}))) return;
    }
    // What was dropped never went out: the pacing counts only what may have.
    notBeforeUs_ = std::min(notBeforeUs_, now + kAfterResetUs);
    sysexNotBeforeUs_ = std::min(sysexNotBeforeUs_, now + kSysexGapUs);
}

bool PortEngine::ended() {
    if (playing_ && endUs_ >= 0 && sink_.clockUs() >= endUs_) {
        playing_ = false;
        ended_ = true;
        stopped_ = {lengthMs(), 0};
        stoppedFadeLeftUs_ = -1;
        map_.clear();
        offAt_ = {};
        fadeEndUs_ = nextFadeUs_ = -1;
    }
    return ended_;
}

double PortEngine::positionMs() {
    if (playing_) return placeAt(sink_.clockUs()).ms;
    return stopped_.ms;
}

PortPass PortEngine::pass() {
    if (!playing_) return {stopped_.jumps, stoppedFadeLeftUs_};
    const std::int64_t now = sink_.clockUs();
    const std::int64_t fadeLeft =
        fadeEndUs_ >= 0 && now >= fadeEndUs_ - fadeUs_ ? std::max<std::int64_t>(0, fadeEndUs_ - now) : -1;
    return {placeAt(now).jumps, fadeLeft};
}

}  // namespace rux::sequencer
