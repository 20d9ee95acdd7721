// Standard MIDI File reader, tempo map and seek chase.
//
// What is read:
// - An "MThd" chunk at the start of the bytes, or inside the "data" chunk of a
//   RIFF "RMID" file. Every "MTrk" chunk after it is a track, whatever track
//   count the header gives; chunks of any other type are skipped.
// - Formats 0 and 1 (and any format number other than 2): the tracks are
//   merged by time, and the tempo events of every track apply to all tracks.
// - Format 2: the tracks are played one after another. Each track starts when
//   the one before it ends (at its last event, End of Track included), begins
//   at 120 beats a minute and follows only its own tempo events.
// - Division: ticks per quarter note, or SMPTE (negative high byte: frames per
//   second 24, 25, 29 meaning 29.97, 30, and any other count as given; the low
//   byte ticks per frame). Tempo events do not change SMPTE time.
//
// Event times are computed from integer tick and tempo sums, one rounding per
// event, so long files do not drift.
//
// Leniency (real collections are full of damaged files):
// - A chunk length past the end of the file: the chunk ends at the end.
// - A track without End of Track ends at its chunk's end.
// - Anything that runs past the end of a track (a cut message, a cut meta or
//   system-exclusive event, a variable-length number of five or more bytes, a
//   data byte with no running status before it) ends that track; what was
//   read before stays.
// - Running status survives meta and system-exclusive events: a data byte
//   after them repeats the last channel status.
// - A status byte where a data byte belongs cuts the message short; reading
//   goes on at that status byte, as a MIDI receiver does.
// - System common and real-time status bytes (F1-F6, F8-FE) inside a track are
//   skipped with the data bytes they take on the wire.
// - A tempo event shorter than three bytes, or a tempo of 0, is ignored; a
//   longer one uses its first three bytes. Other meta events are kept as they
//   are, whatever their length.
// - System-exclusive: an F0 event that does not end in F7 is continued by the
//   following F7 events of its track; the joined message is given at the time
//   of its last packet. One that is never finished is given as it is, at the
//   time of its last packet, when the next other event comes or the track
//   ends. An F7 event with no message open is an escape: when it holds a whole
//   message (F0 ... F7) it is given as one, anything else (real-time bytes)
//   is dropped because the synthesizer cannot take it.
//
// Refused (read() returns nothing): no MThd header, a header shorter than six
// bytes, a division of 0 or an SMPTE division of 0 ticks per frame, no track
// chunk, no event in any track, bytes over kMaxFileBytes (256 MiB), more than kMaxEvents (16 Mi)
// events. Memory is bounded by these: at most 24 bytes an event, twice while
// tracks are merged, plus the payload, which is never larger than the file.

#include "platform/linux/engine/smf.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace rux::platform::smf {
namespace {

constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;
constexpr std::size_t kMaxEvents = std::size_t{1} << 24;
constexpr std::uint32_t kDefaultTempo = 500000;  // microseconds a quarter note

using Byte = unsigned char;

std::uint32_t be32(const Byte* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint32_t le32(const Byte* p) {
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

void fail(std::string* why, const char* text) {
    if (why) *why = text;
}

// A variable-length number of at most four bytes. False when it runs past the
// end or has a fifth byte.
bool readVarLen(const Byte*& p, const Byte* end, std::uint32_t& value) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        if (p == end) return false;
        const Byte b = *p++;
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            value = v;
            return true;
        }
    }
    return false;
}

struct TempoChange {
    std::uint64_t tick;
    std::uint32_t track;
    std::uint32_t usPerQuarter;
};

// Reads the events of one track into song.events, with the tick (not yet the
// time) in Event::ms. False when the event limit is reached.
class TrackReader {
public:
    TrackReader(Song& song, std::vector<TempoChange>& tempos, std::string& sysex)
        : song_(song), tempos_(tempos), sysex_(sysex) {}

    bool read(const Byte* p, const Byte* end, std::uint32_t track) {
        track_ = track;
        tick_ = 0;
        open_ = false;
        sysex_.clear();
        std::uint8_t running = 0;
        bool haveDelta = false;  // a status byte cut the last message: no delta before it
        while (p < end) {
            if (!haveDelta) {
                std::uint32_t delta;
                if (!readVarLen(p, end, delta) || p == end) break;
                tick_ += delta;
            }
            haveDelta = false;
            std::uint8_t status = *p;
            if (status < 0x80) {
                if (!running) break;
                status = running;
            } else {
                ++p;
            }

            if (status < 0xF0) {
                running = status;
                const int size = (status & 0xE0) == 0xC0 ? 1 : 2;
                if (end - p < size) break;
                if (p[0] & 0x80 || (size == 2 && p[1] & 0x80)) {
                    p += (p[0] & 0x80) ? 0 : 1;
                    haveDelta = true;
                    continue;
                }
                if (!flush()) return false;
                Event& e = push();
                if (!ok_) return false;
                e.status = status;
                e.data1 = p[0];
                e.data2 = size == 2 ? p[1] : 0;
                p += size;
            } else if (status == 0xFF) {
                std::uint32_t length;
                if (p == end) break;
                const std::uint8_t type = *p++;
                if (!readVarLen(p, end, length) || std::size_t(end - p) < length) break;
                if (!flush()) return false;
                if (type == 0x51 && length >= 3) {
                    const std::uint32_t tempo = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
                    if (tempo > 0) tempos_.push_back({tick_, track_, tempo});
                }
                Event& e = push();
                if (!ok_) return false;
                e.status = 0xFF;
                e.data1 = type;
                e.offset = static_cast<std::uint32_t>(song_.payload.size());
                e.length = length;
                song_.payload.append(reinterpret_cast<const char*>(p), length);
                p += length;
                if (type == 0x2F) break;
            } else if (status == 0xF0 || status == 0xF7) {
                std::uint32_t length;
                if (!readVarLen(p, end, length) || std::size_t(end - p) < length) break;
                if (!sysex(status, p, length)) return false;
                p += length;
            } else {
                // System common and real-time bytes do not belong in a file.
                int size = status == 0xF2 ? 2 : (status == 0xF1 || status == 0xF3) ? 1 : 0;
                while (size-- > 0 && p < end && *p < 0x80) ++p;
            }
        }
        return flush();
    }

private:
    Event& push() {
        if (song_.events.size() >= kMaxEvents) {
            ok_ = false;
            return scratch_;
        }
        Event& e = song_.events.emplace_back();
        e.ms = static_cast<double>(tick_);
        e.track = track_;
        return e;
    }

    bool emitSysex(const char* data, std::size_t length) {
        if (length > 0 && static_cast<Byte>(data[length - 1]) == 0xF7) --length;
        if (length == 0) return true;
        Event& e = push();
        if (!ok_) return false;
        e.status = 0xF0;
        e.offset = static_cast<std::uint32_t>(song_.payload.size());
        e.length = static_cast<std::uint32_t>(length);
        song_.payload.append(data, length);
        return true;
    }

    // Gives an unfinished system-exclusive message as it is.
    bool flush() {
        if (!open_) return true;
        open_ = false;
        std::swap(tick_, openTick_);
        const bool ok = emitSysex(sysex_.data(), sysex_.size());
        std::swap(tick_, openTick_);
        sysex_.clear();
        return ok;
    }

    bool sysex(std::uint8_t status, const Byte* p, std::uint32_t length) {
        const char* data = reinterpret_cast<const char*>(p);
        const bool complete = length > 0 && p[length - 1] == 0xF7;
        if (status == 0xF7 && open_) {
            sysex_.append(data, length);
            openTick_ = tick_;
            if (!complete) return true;
            open_ = false;
            const bool ok = emitSysex(sysex_.data(), sysex_.size());
            sysex_.clear();
            return ok;
        }
        if (!flush()) return false;
        if (status == 0xF7) {
            if (length == 0 || p[0] != 0xF0) return true;  // an escape of other bytes
            return emitSysex(data + 1, length - 1);
        }
        if (complete) return emitSysex(data, length);
        open_ = true;
        openTick_ = tick_;
        sysex_.assign(data, length);
        return true;
    }

    Song& song_;
    std::vector<TempoChange>& tempos_;
    std::string& sysex_;
    Event scratch_;
    std::uint32_t track_ = 0;
    std::uint64_t tick_ = 0;
    std::uint64_t openTick_ = 0;
    bool open_ = false;
    bool ok_ = true;
};

// Milliseconds for ticks, from one division and a list of tempo changes.
class TempoMap {
public:
    // `tempos` sorted by tick; later entries of one tick win.
    TempoMap(int division, const TempoChange* begin, const TempoChange* end) {
        const auto hi = static_cast<std::int8_t>((division >> 8) & 0xFF);
        if (hi < 0) {
            const int fps = -hi;
            const int perFrame = division & 0xFF;
            // 29 stands for 29.97 frames (30000/1001) a second.
            smpteMsPerTick_ = fps == 29 ? 1001.0 / (30.0 * perFrame) : 1000.0 / (double(fps) * perFrame);
            return;
        }
        denominator_ = double(division) * 1000.0;
        segments_.push_back({0, 0, kDefaultTempo});
        for (const TempoChange* t = begin; t != end; ++t) {
            Segment& last = segments_.back();
            if (t->tick == last.tick) {
                last.usPerQuarter = t->usPerQuarter;
                continue;
            }
            const Wide sum = last.sum + Wide(t->tick - last.tick) * last.usPerQuarter;
            segments_.push_back({t->tick, sum, t->usPerQuarter});
        }
    }

    // For ticks that only grow from call to call.
    double ms(std::uint64_t tick) {
        if (smpteMsPerTick_ > 0) return double(tick) * smpteMsPerTick_;
        while (next_ + 1 < segments_.size() && segments_[next_ + 1].tick <= tick) ++next_;
        const Segment& s = segments_[next_];
        return double(s.sum + Wide(tick - s.tick) * s.usPerQuarter) / denominator_;
    }

private:
    using Wide = unsigned __int128;  // tick x microsecond sums overflow 64 bits
    struct Segment {
        std::uint64_t tick;
        Wide sum;  // ticks x microseconds a quarter up to `tick`
        std::uint32_t usPerQuarter;
    };
    std::vector<Segment> segments_;
    std::size_t next_ = 0;
    double denominator_ = 1;
    double smpteMsPerTick_ = 0;
};

// Merges sorted runs of events (ticks in Event::ms); ties keep run order.
void mergeRuns(std::vector<Event>& events, std::vector<std::size_t> runs) {
    runs.push_back(events.size());
    if (runs.size() <= 2) return;
    std::vector<Event> other(events.size());
    std::vector<Event>* from = &events;
    std::vector<Event>* to = &other;
    const auto byTick = [](const Event& a, const Event& b) { return a.ms < b.ms; };
    while (runs.size() > 2) {
        std::vector<std::size_t> merged;
        std::size_t i = 0;
        for (; i + 2 < runs.size(); i += 2) {
            merged.push_back(runs[i]);
            std::merge(from->begin() + runs[i], from->begin() + runs[i + 1], from->begin() + runs[i + 1],
                       from->begin() + runs[i + 2], to->begin() + runs[i], byTick);
        }
        if (i + 1 < runs.size()) {
            merged.push_back(runs[i]);
            std::copy(from->begin() + runs[i], from->begin() + runs[i + 1], to->begin() + runs[i]);
        }
        merged.push_back(events.size());
        runs = std::move(merged);
        std::swap(from, to);
    }
    if (from != &events) events.swap(other);
}

std::string_view unwrapRiff(std::string_view bytes) {
    const auto* p = reinterpret_cast<const Byte*>(bytes.data());
    if (bytes.size() < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "RMID", 4) != 0) return bytes;
    std::size_t pos = 12;
    while (bytes.size() - pos >= 8) {
        const std::size_t size = le32(p + pos + 4);
        if (std::memcmp(p + pos, "data", 4) == 0)
            return bytes.substr(pos + 8, std::min(size, bytes.size() - pos - 8));
        if (size > bytes.size() - pos - 8) break;
        pos += 8 + size + (size & 1);
    }
    return bytes;
}

}  // namespace

std::optional<Song> read(std::string_view bytes, std::string* why) {
    if (bytes.size() > kMaxFileBytes) {
        fail(why, "file larger than 256 MiB");
        return std::nullopt;
    }
    bytes = unwrapRiff(bytes);
    const auto* data = reinterpret_cast<const Byte*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < 8 || std::memcmp(data, "MThd", 4) != 0) {
        fail(why, "no MThd header");
        return std::nullopt;
    }
    const std::size_t headerLength = be32(data + 4);
    if (headerLength < 6 || size - 8 < 6) {
        fail(why, "header chunk shorter than 6 bytes");
        return std::nullopt;
    }
    Song song;
    song.format = (data[8] << 8) | data[9];
    song.division = (data[12] << 8) | data[13];
    if (song.division == 0 || ((song.division & 0x8000) && (song.division & 0xFF) == 0)) {
        fail(why, "division of 0");
        return std::nullopt;
    }

    std::size_t trackBytes = 0;
    std::vector<std::pair<std::size_t, std::size_t>> chunks;  // track data [first, second)
    for (std::size_t pos = 8 + std::min(headerLength, size - 8); size - pos >= 8;) {
        const std::size_t length = be32(data + pos + 4);
        const std::size_t begin = pos + 8;
        const std::size_t end = begin + std::min(length, size - begin);
        if (std::memcmp(data + pos, "MTrk", 4) == 0) {
            chunks.emplace_back(begin, end);
            trackBytes += end - begin;
        }
        pos = end;
    }
    if (chunks.empty()) {
        fail(why, "no track chunk");
        return std::nullopt;
    }

    // Most events take three or four bytes.
    song.events.reserve(std::min(kMaxEvents, trackBytes / 3 + 16));
    std::vector<TempoChange> tempos;
    std::vector<std::size_t> runs;
    std::string sysex;
    TrackReader reader(song, tempos, sysex);
    for (const auto& [begin, end] : chunks) {
        runs.push_back(song.events.size());
        if (!reader.read(data + begin, data + end, song.tracks)) {
            fail(why, "more than 16777216 events");
            return std::nullopt;
        }
        ++song.tracks;
    }
    if (song.events.empty()) {
        fail(why, "no event");
        return std::nullopt;
    }

    const auto byTick = [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; };
    if (song.format == 2) {
        // Tempo changes come in track order, each track's sorted by tick.
        double start = 0;
        std::size_t t = 0;
        for (std::uint32_t track = 0; track < song.tracks; ++track) {
            const std::size_t first = t;
            while (t < tempos.size() && tempos[t].track == track) ++t;
            TempoMap map(song.division, tempos.data() + first, tempos.data() + t);
            const std::size_t begin = runs[track];
            const std::size_t end = track + 1 < runs.size() ? runs[track + 1] : song.events.size();
            for (std::size_t i = begin; i < end; ++i)
                song.events[i].ms = start + map.ms(static_cast<std::uint64_t>(song.events[i].ms));
            if (end > begin) start = song.events[end - 1].ms;
        }
    } else {
        std::stable_sort(tempos.begin(), tempos.end(), byTick);
        mergeRuns(song.events, runs);
        TempoMap map(song.division, tempos.data(), tempos.data() + tempos.size());
        for (Event& e : song.events) e.ms = map.ms(static_cast<std::uint64_t>(e.ms));
    }
    song.lengthMs = song.events.empty() ? 0 : song.events.back().ms;

    for (std::size_t i = 0; i < song.events.size(); ++i) {
        const std::uint8_t s = song.events[i].status;
        if (s >= 0xB0 && s < 0xF1) song.chaseIndex.push_back(static_cast<std::uint32_t>(i));
    }
    return song;
}

namespace {

// Messages that put the whole synthesizer back to its defaults: GM 1 and GM 2
// System On, the GS reset and mode sets, XG System On and All Parameter Reset.
bool isReset(std::string_view m) {
    const auto b = [&](std::size_t i) { return i < m.size() ? static_cast<Byte>(m[i]) : 0x100; };
    if (m.size() >= 4 && b(0) == 0x7E && b(2) == 0x09 && (b(3) == 0x01 || b(3) == 0x03)) return true;
    if (m.size() >= 8 && b(0) == 0x41 && b(2) == 0x42 && b(3) == 0x12 && (b(4) == 0x40 || b(4) == 0x00) &&
        b(5) == 0x00 && b(6) == 0x7F)
        return true;
    if (m.size() >= 6 && b(0) == 0x43 && (b(1) & 0xF0) == 0x10 && b(2) == 0x4C && b(3) == 0x00 && b(4) == 0x00 &&
        (b(5) == 0x7E || b(5) == 0x7F))
        return true;
    return false;
}

constexpr std::uint8_t kNone = 0xFF;

struct Parameter {
    std::uint32_t position = 0;  // of the last data event
    std::uint8_t msb = kNone;
    std::uint8_t lsb = kNone;
    int steps = 0;  // data increments minus decrements since the last MSB
};

struct ChannelState {
    std::array<std::int32_t, 128> controller;
    std::int32_t program = -1;
    std::uint8_t bankMsbAtProgram = kNone;
    std::uint8_t bankLsbAtProgram = kNone;
    std::int32_t bend = -1;
    std::int32_t pressure = -1;
    std::uint8_t bankMsb = kNone;
    std::uint8_t bankLsb = kNone;
    std::uint8_t rpn[2] = {0x7F, 0x7F};
    std::uint8_t nrpn[2] = {0x7F, 0x7F};
    bool nrpnActive = false;

    ChannelState() { controller.fill(-1); }
};

}  // namespace

// The state is rebuilt by sending, in their original order, the last event
// of each kind that sets it: a reset message drops everything before it, a
// controller or program keeps only its last value, a registered or
// non-registered parameter keeps its last data with the parameter number
// sent before it, and identical system-exclusive messages are sent once, at
// their last place. Events at `ms` itself are left to the player.
std::vector<Event> chase(const Song& song, double ms) {
    std::array<ChannelState, 16> channels;
    std::unordered_map<std::uint32_t, Parameter> parameters;  // channel, kind, msb, lsb
    std::vector<std::uint32_t> sysex;
    std::int32_t reset = -1;

    const auto visit = [&](std::uint32_t i) {
        const Event& e = song.events[i];
        const std::uint8_t kind = e.status & 0xF0;
        if (e.status == 0xF0) {
            const std::string_view m(song.payload.data() + e.offset, e.length);
            if (isReset(m)) {
                channels = {};
                parameters.clear();
                sysex.clear();
                reset = static_cast<std::int32_t>(i);
            } else {
                sysex.push_back(i);
            }
            return;
        }
        if (kind < 0xB0 || kind > 0xE0) return;
        ChannelState& c = channels[e.status & 0x0F];
        const auto pos = static_cast<std::int32_t>(i);
        switch (kind) {
        case 0xC0:
            c.program = pos;
            c.bankMsbAtProgram = c.bankMsb;
            c.bankLsbAtProgram = c.bankLsb;
            return;
        case 0xD0: c.pressure = pos; return;
        case 0xE0: c.bend = pos; return;
        default: break;
        }
        switch (e.data1) {
        case 120:  // all sound off
        case 123:  // all notes off
            return;
        case 0: c.bankMsb = e.data2; break;
        case 32: c.bankLsb = e.data2; break;
        case 99: c.nrpn[0] = e.data2, c.nrpnActive = true; break;
        case 98: c.nrpn[1] = e.data2, c.nrpnActive = true; break;
        case 101: c.rpn[0] = e.data2, c.nrpnActive = false; break;
        case 100: c.rpn[1] = e.data2, c.nrpnActive = false; break;
        case 6:
        case 38:
        case 96:
        case 97: {
            const std::uint8_t* number = c.nrpnActive ? c.nrpn : c.rpn;
            if (number[0] == 0x7F && number[1] == 0x7F) return;  // no parameter chosen
            const std::uint32_t key = (std::uint32_t(e.status & 0x0F) << 15) | (std::uint32_t(c.nrpnActive) << 14) |
                                      (std::uint32_t(number[0]) << 7) | number[1];
            Parameter& p = parameters[key];
            p.position = i;
            if (e.data1 == 6) p.msb = e.data2, p.steps = 0;
            else if (e.data1 == 38) p.lsb = e.data2;
            else p.steps += e.data1 == 96 ? 1 : -1;
            return;
        }
        default: break;
        }
        c.controller[e.data1] = pos;
    };

    const auto before = [&](std::uint32_t i) { return song.events[i].ms < ms; };
    if (!song.chaseIndex.empty()) {
        for (std::uint32_t i : song.chaseIndex) {
            if (!before(i)) break;
            visit(i);
        }
    } else {
        for (std::uint32_t i = 0; i < song.events.size() && before(i); ++i) visit(i);
    }

    // Sort keys: the position of the event a message stands for, then its
    // place in a group sent together (bank, bank, program; number, data).
    std::vector<std::pair<std::uint64_t, Event>> out;
    const auto add = [&](std::uint32_t position, unsigned sub, const Event& e) {
        out.emplace_back((std::uint64_t(position) << 4) | sub, e);
    };
    const auto control = [&](const Event& from, std::uint8_t controller, std::uint8_t value) {
        Event e = from;
        e.status = 0xB0 | (from.status & 0x0F);
        e.data1 = controller;
        e.data2 = value;
        e.offset = e.length = 0;
        return e;
    };

    if (reset >= 0) add(reset, 0, song.events[reset]);
    std::unordered_set<std::string_view> seen;
    for (auto it = sysex.rbegin(); it != sysex.rend(); ++it) {
        const Event& e = song.events[*it];
        if (seen.insert(std::string_view(song.payload.data() + e.offset, e.length)).second) add(*it, 0, e);
    }
    for (const ChannelState& c : channels) {
        for (std::int32_t pos : c.controller)
            if (pos >= 0) add(pos, 0, song.events[pos]);
        if (c.program >= 0) {
            const Event& p = song.events[c.program];
            // The bank was changed after the program: send the bank the
            // program was chosen with, just before it.
            if (c.bankMsbAtProgram != kNone && c.controller[0] > c.program)
                add(c.program, 0, control(p, 0, c.bankMsbAtProgram));
            if (c.bankLsbAtProgram != kNone && c.controller[32] > c.program)
                add(c.program, 1, control(p, 32, c.bankLsbAtProgram));
            add(c.program, 2, p);
        }
        if (c.bend >= 0) add(c.bend, 0, song.events[c.bend]);
        if (c.pressure >= 0) add(c.pressure, 0, song.events[c.pressure]);
    }
    for (const auto& [key, p] : parameters) {
        const Event& at = song.events[p.position];
        const bool nrpn = (key >> 14) & 1;
        add(p.position, 0, control(at, nrpn ? 99 : 101, (key >> 7) & 0x7F));
        add(p.position, 1, control(at, nrpn ? 98 : 100, key & 0x7F));
        if (p.msb != kNone) add(p.position, 2, control(at, 6, p.msb));
        if (p.lsb != kNone) add(p.position, 3, control(at, 38, p.lsb));
        for (int s = 0; s < std::min(std::abs(p.steps), 127); ++s)
            add(p.position, 4, control(at, p.steps > 0 ? 96 : 97, 0));
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Event> events;
    events.reserve(out.size());
    for (auto& [key, e] : out) events.push_back(e);
    return events;
}

}  // namespace rux::platform::smf
