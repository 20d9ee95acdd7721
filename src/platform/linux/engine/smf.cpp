// Standard MIDI File reader, tempo map and seek chase.
//
// What is read:
// - An "MThd" chunk at the start of the bytes, or inside the "data" chunk of a
//   RIFF "RMID" file. Every "MTrk" chunk after it is a track, whatever track
//   count the header gives, up to kMaxTracks (65535, the most a header can
//   count; later ones are ignored); chunks of any other type are skipped.
// - Formats 0 and 1 (and any format number other than 2): the tracks are
//   merged by time, and the tempo events of every track apply to all tracks.
// - Format 2: the tracks are played one after another. Each track starts when
//   the one before it ends (at its last event, End of Track included), begins
//   at 120 beats a minute and follows only its own tempo events.
// - Division: ticks per quarter note, or SMPTE (negative high byte: frames per
//   second 24, 25, 29 meaning 29.97, 30, and any other count as given; the low
//   byte ticks per frame). Tempo events do not change SMPTE time.
//
// Each event's time comes from whole-number sums of ticks times tempos since
// the start, never from adding up the times of the deltas, so long files do
// not drift. Tracks are read side by side, an event at a time, and merged by
// tick (ties: track order, then file order) straight into the song's list.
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
// chunk, no event in any track, more than kMaxFileBytes (256 MiB) of bytes,
// more than kMaxEvents (16 Mi) events. Memory is bounded by these: 24 bytes an
// event and 4 more for the chase index (at most 448 MiB), plus the payload,
// which is never larger than the file.

#include "platform/linux/engine/smf.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include <sys/mman.h>

namespace rux::platform::smf {
namespace {

constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;
constexpr std::size_t kMaxEvents = std::size_t{1} << 24;
constexpr std::size_t kMaxTracks = 65535;  // the most a header can count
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

// Reads one track an event at a time, with the tick (not yet the time) in
// Event::ms and the payload of meta and system-exclusive events in
// payload(), valid until the next call of next().
class TrackCursor {
public:
    TrackCursor(const Byte* begin, const Byte* end, std::uint32_t track) : p_(begin), end_(end), track_(track) {}

    // Moves to the next event. False at the end of the track.
    bool next() {
        if (count_ == 0) {
            head_ = 0;
            while (count_ == 0 && !done_) done_ = !readMessage();
            if (done_ && open_.on) flushOpen();
            if (count_ == 0) return false;
        }
        current_ = head_++;
        --count_;
        return true;
    }

    const Event& event() const { return queue_[current_].event; }
    std::uint64_t tick() const { return queue_[current_].tick; }
    std::string_view payload() const { return queue_[current_].payload; }

private:
    // Reads one message. False when the track ends instead.
    bool readMessage() {
        const Byte* p = p_;
        const Byte* const end = end_;
        if (!haveDelta_) {
            std::uint32_t delta;
            if (!readVarLen(p, end, delta) || p == end) return false;
            tick_ += delta;
        }
        haveDelta_ = false;
        std::uint8_t status = *p;
        if (status < 0x80) {
            if (!running_) return false;
            status = running_;
        } else {
            ++p;
        }

        if (status < 0xF0) {
            running_ = status;
            const int size = (status & 0xE0) == 0xC0 ? 1 : 2;
            if (end - p < size) return false;
            if (p[0] & 0x80 || (size == 2 && p[1] & 0x80)) {
                p_ = p + ((p[0] & 0x80) ? 0 : 1);
                haveDelta_ = true;
                return true;
            }
            give(status, p[0], size == 2 ? p[1] : 0, {});
            p_ = p + size;
            return true;
        }
        if (status == 0xFF) {
            std::uint32_t length;
            if (p == end) return false;
            const std::uint8_t type = *p++;
            if (!readVarLen(p, end, length) || std::size_t(end - p) < length) return false;
            give(0xFF, type, 0, std::string_view(reinterpret_cast<const char*>(p), length));
            p_ = p + length;
            return type != 0x2F;
        }
        if (status == 0xF0 || status == 0xF7) {
            std::uint32_t length;
            if (!readVarLen(p, end, length) || std::size_t(end - p) < length) return false;
            sysex(status, std::string_view(reinterpret_cast<const char*>(p), length));
            p_ = p + length;
            return true;
        }
        // System common and real-time bytes do not belong in a file.
        int size = status == 0xF2 ? 2 : (status == 0xF1 || status == 0xF3) ? 1 : 0;
        while (size-- > 0 && p < end && *p < 0x80) ++p;
        p_ = p;
        return true;
    }

    static std::string_view withoutEnd(std::string_view m) {
        if (!m.empty() && static_cast<Byte>(m.back()) == 0xF7) m.remove_suffix(1);
        return m;
    }

    void sysex(std::uint8_t status, std::string_view data) {
        const bool complete = !data.empty() && static_cast<Byte>(data.back()) == 0xF7;
        if (status == 0xF7 && open_.on) {
            open_.bytes.append(data);
            openTick_ = tick_;
            if (complete) {
                flushed_.swap(open_.bytes);
                open_.on = false;
                open_.bytes.clear();
                push(tick_, 0xF0, 0, 0, withoutEnd(flushed_));
            }
            return;
        }
        if (status == 0xF7) {
            // An escape: only a whole message in it can go to the synthesizer.
            if (!data.empty() && static_cast<Byte>(data[0]) == 0xF0) give(0xF0, 0, 0, withoutEnd(data.substr(1)));
            return;
        }
        if (complete) {
            give(0xF0, 0, 0, withoutEnd(data));
            return;
        }
        if (open_.on) flushOpen();
        open_.on = true;
        open_.bytes.assign(data);
        openTick_ = tick_;
    }

    // An event at the current tick; a message still open goes first.
    void give(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::string_view payload) {
        if (open_.on) flushOpen();
        if (status == 0xF0 && payload.empty()) return;
        push(tick_, status, data1, data2, payload);
    }

    // Gives an unfinished message as far as it got, at its last packet's time.
    void flushOpen() {
        flushed_.swap(open_.bytes);
        open_.on = false;
        open_.bytes.clear();
        if (!flushed_.empty()) push(openTick_, 0xF0, 0, 0, flushed_);
    }

    void push(std::uint64_t tick, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
              std::string_view payload) {
        if (status == 0xF0 && payload.empty()) return;
        Queued& q = queue_[head_ + count_++];
        q.tick = tick;
        q.event.ms = static_cast<double>(tick);
        q.event.track = track_;
        q.event.status = status;
        q.event.data1 = data1;
        q.event.data2 = data2;
        q.payload = payload;
    }

    struct Queued {
        Event event;
        std::uint64_t tick = 0;
        std::string_view payload;
    };
    // A system-exclusive message waiting for its F7 packets.
    struct Open {
        std::string bytes;
        bool on = false;
    };

    const Byte* p_;
    const Byte* end_;
    std::uint32_t track_;
    // At most two at once: a flushed message and the event that ended it.
    // The current event stays in its slot until the next call of next().
    std::array<Queued, 2> queue_;
    std::size_t current_ = 0;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    Open open_;
    std::string flushed_;
    std::uint64_t tick_ = 0;
    std::uint64_t openTick_ = 0;
    std::uint8_t running_ = 0;
    bool haveDelta_ = false;  // a status byte cut the last message: no delta before it
    bool done_ = false;
};

// Milliseconds for ticks, following the tempo events as they come in time
// order.
class Clock {
public:
    explicit Clock(int division) {
        const auto hi = static_cast<std::int8_t>((division >> 8) & 0xFF);
        if (hi < 0) {
            const int fps = -hi;
            const int perFrame = division & 0xFF;
            // 29 stands for 29.97 frames (30000/1001) a second.
            smpteMsPerTick_ = fps == 29 ? 1001.0 / (30.0 * perFrame) : 1000.0 / (double(fps) * perFrame);
        }
        denominator_ = double(division) * 1000.0;
    }

    // Starts a sequence anew at `offsetMs`, at 120 beats a minute.
    void restart(double offsetMs) {
        offsetMs_ = offsetMs;
        tick_ = 0;
        sum_ = 0;
        startMs_ = 0;
        usPerQuarter_ = kDefaultTempo;
    }

    // A tempo event at `tick`, no earlier than any tick asked before.
    void setTempo(std::uint64_t tick, std::uint32_t usPerQuarter) {
        if (smpteMsPerTick_ > 0) return;  // tempo does not change SMPTE time
        sum_ += Wide(tick - tick_) * usPerQuarter_;
        tick_ = tick;
        startMs_ = double(sum_) / denominator_;
        usPerQuarter_ = usPerQuarter;
    }

    double ms(std::uint64_t tick) const {
        if (smpteMsPerTick_ > 0) return offsetMs_ + double(tick) * smpteMsPerTick_;
        // The time since the last tempo change is added to that change's
        // time, which comes from whole sums: rounding never adds up.
        const std::uint64_t since = tick - tick_;
        const double product = since < (std::uint64_t{1} << 39) ? double(since * usPerQuarter_)
                                                                  : double(Wide(since) * usPerQuarter_);
        return offsetMs_ + startMs_ + product / denominator_;
    }

private:
    using Wide = unsigned __int128;  // tick x microsecond sums can pass 64 bits
    double smpteMsPerTick_ = 0;
    double denominator_ = 1;
    double offsetMs_ = 0;
    std::uint64_t tick_ = 0;  // of the last tempo change
    Wide sum_ = 0;            // ticks x microseconds a quarter up to tick_
    double startMs_ = 0;      // time of tick_
    std::uint32_t usPerQuarter_ = kDefaultTempo;
};

// Large event lists are written in one go: huge pages make the first touch
// of tens of megabytes several times cheaper where the kernel leaves the
// choice to the program (transparent huge pages in "madvise" mode).
void adviseHugePages(const void* data, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void reserveEvents(std::vector<Event>& events, std::size_t count) {
    events.reserve(count);
    adviseHugePages(events.data(), events.capacity() * sizeof(Event));
}

bool isChaseEvent(std::uint8_t status) {
    return status >= 0xB0 && status <= 0xF0;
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
            if (chunks.size() == kMaxTracks) break;
            chunks.emplace_back(begin, end);
            trackBytes += end - begin;
        }
        pos = end;
    }
    if (chunks.empty()) {
        fail(why, "no track chunk");
        return std::nullopt;
    }

    std::vector<TrackCursor> cursors;
    cursors.reserve(chunks.size());
    for (const auto& [begin, end] : chunks)
        cursors.emplace_back(data + begin, data + end, static_cast<std::uint32_t>(cursors.size()));
    song.tracks = static_cast<std::uint32_t>(cursors.size());

    // Most events take three or four bytes.
    reserveEvents(song.events, std::min(kMaxEvents, trackBytes / 3 + 16));
    Clock clock(song.division);
    // Events come in time order: tempo changes apply as they are taken.
    const auto take = [&](const TrackCursor& c) {
        if (song.events.size() >= kMaxEvents) return false;
        const auto index = static_cast<std::uint32_t>(song.events.size());
        Event& e = song.events.emplace_back(c.event());
        const std::uint64_t tick = c.tick();
        const std::string_view payload = c.payload();
        if (!payload.empty()) {
            e.offset = static_cast<std::uint32_t>(song.payload.size());
            e.length = static_cast<std::uint32_t>(payload.size());
            song.payload.append(payload);
            if (e.status == 0xFF && e.data1 == 0x51 && payload.size() >= 3) {
                const std::uint32_t tempo = (std::uint32_t{Byte(payload[0])} << 16) |
                                            (std::uint32_t{Byte(payload[1])} << 8) | Byte(payload[2]);
                if (tempo > 0) clock.setTempo(tick, tempo);
            }
        }
        e.ms = clock.ms(tick);
        if (isChaseEvent(e.status)) song.chaseIndex.push_back(index);
        return true;
    };
    bool full = false;
    if (song.format == 2 || cursors.size() == 1) {
        // Each track of format 2 starts when the one before it ends.
        for (TrackCursor& c : cursors) {
            clock.restart(song.events.empty() ? 0 : song.events.back().ms);
            while (!full && c.next()) full = !take(c);
        }
    } else {
        // A heap of the tracks by their next event's tick, ties by track.
        struct Head {
            std::uint64_t tick;
            std::uint32_t track;
        };
        const auto before = [](const Head& a, const Head& b) {
            return a.tick < b.tick || (a.tick == b.tick && a.track < b.track);
        };
        std::vector<Head> heap;
        const auto siftDown = [&](std::size_t i) {
            const std::size_t n = heap.size();
            const Head moving = heap[i];
            for (std::size_t child; (child = 2 * i + 1) < n; i = child) {
                if (child + 1 < n && before(heap[child + 1], heap[child])) ++child;
                if (!before(heap[child], moving)) break;
                heap[i] = heap[child];
            }
            heap[i] = moving;
        };
        for (std::uint32_t i = 0; i < cursors.size(); ++i)
            if (cursors[i].next()) heap.push_back({cursors[i].tick(), i});
        for (std::size_t i = heap.size() / 2; i-- > 0;) siftDown(i);
        while (!heap.empty() && !full) {
            TrackCursor& c = cursors[heap.front().track];
            full = !take(c);
            if (c.next()) {
                heap.front().tick = c.tick();
            } else {
                heap.front() = heap.back();
                heap.pop_back();
                if (heap.empty()) break;
            }
            siftDown(0);
        }
    }
    if (full) {
        fail(why, "more than 16777216 events");
        return std::nullopt;
    }
    if (song.events.empty()) {
        fail(why, "no event");
        return std::nullopt;
    }
    song.lengthMs = song.events.back().ms;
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
