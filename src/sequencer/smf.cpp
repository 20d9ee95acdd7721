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
// not drift. Tracks are read side by side a window of ticks at a time and
// merged by tick (ties: track order, then file order) with a counting sort of
// each window, then written once into the song's list.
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
// more than kMaxEvents (16 Mi) events. Memory is bounded by these: about 4.2
// bytes an event, 8 more for each distinct time, 16 more for each
// system-exclusive or meta event and 4 for each chased one (at most 512 MiB),
// plus the payload, which is never larger than the file, and one window of
// events while reading (three for more than 16 MiB of tracks), 8 bytes an
// event and more for system-exclusive and meta events: a few thousand (a
// hundred thousand) events, but as many as the song has where its
// events crowd into a few ticks (at most 128 MiB and the extras). A dense song of channel
// messages takes about 5 bytes an event: a little more than its file's size,
// a little more than twice while the file's bytes are held for reading.

#include "sequencer/smf.h"

#include "sequencer/module.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>


namespace rux::sequencer::smf {
namespace {

constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;
constexpr std::size_t kMaxEvents = EventList::kMaxEvents;
constexpr std::size_t kMaxTracks = 65535;  // the most a header can count
constexpr std::uint32_t kDefaultTempo = 500000;  // microseconds a quarter note
// Track data from which the windows are gathered on a thread of their own:
// below it the hand-over and the windows in flight (a few MB) cost more
// than they save.
constexpr std::size_t kThreadedBytes = std::size_t{16} << 20;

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

    // Writes the plain channel messages that come next straight from the
    // bytes to `out`, as their plain words (track bits `trackBits`) with
    // their ticks' places past `first` above them, while nothing is queued
    // or open, their ticks are less than `span` past `first` and `out` has
    // room before `outEnd`; stops before anything else, which next() then
    // reads. Returns the end of what it wrote.
    std::uint64_t* runChannelMessages(std::uint64_t first, std::uint64_t span, std::uint32_t trackBits,
                                      std::uint64_t* out, std::uint64_t* const outEnd) {
        if (count_ != 0 || open_.on || haveDelta_ || done_) return out;
        const Byte* p = p_;
        const Byte* const end = end_;
        std::uint64_t place = tick_ - first;  // of the last message given
        std::uint8_t running = running_;
        // Where a whole message (a delta of up to four bytes, a status and
        // two data bytes) is before the end, no read is checked.
        while (end - p >= 8 && out != outEnd) {
            std::uint32_t delta = p[0] & 0x7F;
            const Byte* q = p + 1;
            if (p[0] & 0x80) {
                for (;;) {
                    delta = (delta << 7) | (*q & 0x7F);
                    if (!(*q++ & 0x80)) break;
                    if (q == p + 4) goto done;  // a fifth byte: next() ends the track
                }
            }
            std::uint8_t status = *q;
            if (status >= 0x80) {
                if (status >= 0xF0) goto done;
                ++q;
            } else if (running) {
                status = running;
            } else {
                goto done;
            }
            {
                const bool two = (status & 0xE0) != 0xC0;
                const std::uint32_t data1 = q[0];
                const std::uint32_t data2 = two ? q[1] : 0;
                if ((data1 | data2) & 0x80) goto done;
                const std::uint64_t at = place + delta;
                if (at >= span) goto done;
                *out++ = trackBits | status | (data1 << 8) | (data2 << 15) | (at << 32);
                place = at;
                running = status;
                p = q + 1 + two;
            }
        }
        // The last few bytes of the track, each read checked.
        while (out != outEnd) {
            const Byte* q = p;
            std::uint32_t delta;
            if (!readVarLen(q, end, delta) || q == end) break;
            std::uint8_t status = *q;
            if (status >= 0x80) {
                if (status >= 0xF0) break;
                ++q;
            } else if (running) {
                status = running;
            } else {
                break;
            }
            const bool two = (status & 0xE0) != 0xC0;
            if (end - q < 1 + two) break;
            const std::uint32_t data1 = q[0];
            const std::uint32_t data2 = two ? q[1] : 0;
            if ((data1 | data2) & 0x80) break;
            const std::uint64_t at = place + delta;
            if (at >= span) break;
            *out++ = trackBits | status | (data1 << 8) | (data2 << 15) | (at << 32);
            place = at;
            running = status;
            p = q + 1 + two;
        }
    done:
        p_ = p;
        tick_ = first + place;
        running_ = running;
        return out;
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
        usPerQuarter_ = kDefaultTempo;
    }

    // A tempo event at `tick`, no earlier than any tick asked before.
    void setTempo(std::uint64_t tick, std::uint32_t usPerQuarter) {
        if (smpteMsPerTick_ > 0) return;  // tempo does not change SMPTE time
        sum_ += Wide(tick - tick_) * usPerQuarter_;
        tick_ = tick;
        usPerQuarter_ = usPerQuarter;
    }

    double ms(std::uint64_t tick) const {
        if (smpteMsPerTick_ > 0) return offsetMs_ + double(tick) * smpteMsPerTick_;
        // One rounding of the whole sum of ticks x microseconds: nothing adds
        // up from event to event, and times never go back, not even by the
        // last bit where a tempo changes.
        const std::uint64_t since = tick - tick_;
        constexpr std::uint64_t kNarrow = std::uint64_t{1} << 62;
        if (sum_ < kNarrow && since < (std::uint64_t{1} << 38)) {
            const std::uint64_t whole = std::uint64_t(sum_) + since * usPerQuarter_;
            return offsetMs_ + double(whole) / denominator_;
        }
        return offsetMs_ + double(sum_ + Wide(since) * usPerQuarter_) / denominator_;
    }

private:
    using Wide = unsigned __int128;  // tick x microsecond sums can pass 64 bits
    double smpteMsPerTick_ = 0;
    double denominator_ = 1;
    double offsetMs_ = 0;
    std::uint64_t tick_ = 0;  // of the last tempo change
    Wide sum_ = 0;            // ticks x microseconds a quarter up to tick_
    std::uint32_t usPerQuarter_ = kDefaultTempo;
};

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
        const std::size_t next = pos + 8 + size + (size & 1);  // chunks are padded to even sizes
        if (next > bytes.size()) break;
        pos = next;
    }
    return bytes;
}

std::shared_ptr<const ChaseTable> makeChaseTable(const Song& song, const std::vector<std::uint32_t>& chaseEvents);
}  // namespace

// One window of ticks of the merge: its events as they came track by
// track, each as its final word with its tick's place in the window beside
// it; the words of other events point into the window's own list of them.
struct Window {
    struct Extra {
        std::uint32_t offset;  // into the file's bytes, or into `owned`
        std::uint32_t length;
        std::uint16_t track;
        std::uint32_t place;     // the event's tick's place in the window
        std::uint8_t status, data1, data2;
        bool owned;
    };
    std::uint64_t first = 0;       // the window's first tick
    std::uint32_t lastPlace = 0;   // the highest place used
    bool sort = false;             // more than one track gave events
    // Grows without clearing what it adds: the gatherer writes it.
    struct Events {
        std::unique_ptr<std::uint64_t[]> at;
        std::size_t count = 0, capacity = 0;
        std::uint64_t* data() { return at.get(); }
        std::size_t size() const { return count; }
        std::uint64_t back() const { return at[count - 1]; }
        void clear() { count = 0; }
        // Room for `more` past the end; the caller then sets `count`.
        std::uint64_t* room(std::size_t more) {
            if (count + more > capacity) {
                const std::size_t grown = std::max(count + more, 2 * capacity);
                auto bigger = std::make_unique_for_overwrite<std::uint64_t[]>(grown);
                std::copy(at.get(), at.get() + count, bigger.get());
                at = std::move(bigger);
                capacity = grown;
            }
            return at.get() + count;
        }
        void push_back(std::uint64_t e) { *room(1) = e, ++count; }
    };
    Events events;  // word | place << 32
    std::vector<Extra> extras;
    std::string owned;             // payload bytes not in the file (joined system-exclusive)

    // Made by Sorter::sort() from the above.
    struct Tempo {
        std::uint32_t place;
        std::uint32_t tempo;
    };
    struct Run {
        std::uint32_t place;
        std::uint32_t end;  // past the run's last event in the sorted order
    };
    std::vector<Tempo> tempi;  // tempo changes by place, in merge order at each
    std::vector<Run> runs;     // the events at each tick, in tick order
    // The events that may be chase events or loop markers (any but notes and
    // key pressure): a bit each by sorted position, with its place.
    std::vector<std::uint64_t> kept;
    std::vector<std::uint32_t> keptPlace;
    std::vector<std::uint32_t, Uninitialised<std::uint32_t>> sorted;  // the words in order, when not sorted into the list

    void clear() {
        lastPlace = 0;
        events.clear();
        extras.clear();
        owned.clear();
        tempi.clear();
        runs.clear();
    }
};

// Puts a gathered window's events in order: a counting sort by place keeps
// the track order, then the file order, at each tick.
struct Sorter {
    std::vector<std::uint32_t> counts;    // by place in the window
    std::vector<std::uint64_t> usedBits;  // bit a place: it has events

    // Writes the words of `win` in order to `to` (extras' indices shifted by
    // `extraShift`), and makes its runs, tempi and kept events.
    void sort(Window& win, std::uint32_t* to, std::uint32_t extraShift, const unsigned char* fileBegin) {
        win.tempi.clear();
        win.runs.clear();
        for (const Window::Extra& x : win.extras) {
            if (x.status != 0xFF || x.data1 != 0x51 || x.length < 3) continue;
            const auto* t = x.owned ? reinterpret_cast<const unsigned char*>(win.owned.data()) + x.offset : fileBegin + x.offset;
            const std::uint32_t tempo = (std::uint32_t{t[0]} << 16) | (std::uint32_t{t[1]} << 8) | t[2];
            if (tempo > 0) win.tempi.push_back({x.place, tempo});
        }
        // The extras came in track order; their ticks' order keeps it.
        std::stable_sort(win.tempi.begin(), win.tempi.end(),
                         [](const Window::Tempo& a, const Window::Tempo& b) { return a.place < b.place; });
        const std::size_t n = win.events.size();
        if (n == 0) return;
        const auto fixed = [extraShift](std::uint64_t e) {
            const auto word = static_cast<std::uint32_t>(e);
            return (word & 0xFF) ? word : word + extraShift;
        };
        if (win.kept.size() < n / 64 + 1) win.kept.resize(n / 64 + 1, 0);
        if (win.keptPlace.size() < n) win.keptPlace.resize(n);
        std::uint64_t* const keptBits = win.kept.data();
        std::uint32_t* const keptAt = win.keptPlace.data();
        const auto keep = [&](std::uint32_t at, std::uint64_t e) {
            const auto status = static_cast<std::uint8_t>(e);  // 0 for an extra
            if (static_cast<std::uint8_t>(status - 1) >= 0xAF) {
                keptBits[at >> 6] |= std::uint64_t{1} << (at & 63);
                keptAt[at] = static_cast<std::uint32_t>(e >> 32);
            }
        };
        const std::size_t slots = std::size_t{win.lastPlace} + 1;
        std::uint64_t* from = win.events.data();
        if (win.sort && slots <= 4 * n + 64) {
            // Each event goes straight to its place. Only the places in use
            // are visited, found in order from a bit a place (counts and the
            // bits stay all zero between windows).
            if (counts.size() < slots) counts.resize(slots, 0);
            if (usedBits.size() < slots / 64 + 1) usedBits.resize(slots / 64 + 1, 0);
            std::uint32_t* count = counts.data();
            std::uint64_t* bits = usedBits.data();
            for (std::size_t i = 0; i < n; ++i) {
                const auto place = static_cast<std::uint32_t>(from[i] >> 32);
                ++count[place];
                bits[place >> 6] |= std::uint64_t{1} << (place & 63);
            }
            const std::size_t blocks = slots / 64 + 1;
            const auto eachPlace = [&](auto&& visit) {
                for (std::size_t b = 0; b < blocks; ++b)
                    for (std::uint64_t w = bits[b]; w != 0; w &= w - 1)
                        visit(static_cast<std::uint32_t>(b * 64 + static_cast<std::size_t>(__builtin_ctzll(w))));
            };
            std::uint32_t sum = 0;  // each place's first slot: the events before it
            eachPlace([&](std::uint32_t place) {
                const std::uint32_t events = count[place];
                count[place] = sum;
                sum += events;
            });
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t at = count[from[i] >> 32]++;
                to[at] = fixed(from[i]);
                keep(at, from[i]);
            }
            // count[place] is now the end of the place's events.
            eachPlace([&](std::uint32_t place) {
                win.runs.push_back({place, count[place]});
                count[place] = 0;
            });
            std::fill(bits, bits + blocks, 0);
        } else {
            // A few events far apart: sorting them costs less than counting.
            if (win.sort)
                std::stable_sort(from, from + n, [](std::uint64_t a, std::uint64_t b) { return (a >> 32) < (b >> 32); });
            for (std::size_t i = 0; i < n; ++i) {
                to[i] = fixed(from[i]);
                keep(static_cast<std::uint32_t>(i), from[i]);
                if (i > 0 && (from[i] >> 32) != (from[i - 1] >> 32))
                    win.runs.push_back({static_cast<std::uint32_t>(from[i - 1] >> 32), static_cast<std::uint32_t>(i)});
            }
            win.runs.push_back({static_cast<std::uint32_t>(from[n - 1] >> 32), static_cast<std::uint32_t>(n)});
        }
    }

    // Sorts `win` into its own `sorted` list, to be copied later.
    void sortApart(Window& win, const unsigned char* fileBegin) {
        win.sorted.resize(win.events.size());
        sort(win, win.sorted.data(), 0, fileBegin);
    }
};

namespace {

// A loop marker as the reader meets it (see Loop in smf.h).
struct LoopMarker {
    // PairStart (controller 110) and StartOrEnd (111) are read by loopFrom():
    // the first 111 after a 110 ends it, any other 111 is a start.
    enum Kind : std::uint8_t { Start, End, PairStart, StartOrEnd };
    std::uint64_t tick;
    double ms;
    Kind kind;
};

// The marker an event is, if it is one.
std::optional<LoopMarker::Kind> loopMarkerKind(const Event& e, std::string_view payload) {
    if ((e.status & 0xF0) == 0xB0) {
        if (e.data1 == 110) return LoopMarker::PairStart;
        if (e.data1 == 111) return LoopMarker::StartOrEnd;
        if (e.data1 == 116) return LoopMarker::Start;
        if (e.data1 == 117) return LoopMarker::End;
        return std::nullopt;
    }
    if (e.status != 0xFF || e.data1 != 0x06 || (payload.size() != 9 && payload.size() != 7)) return std::nullopt;
    const auto is = [&](std::string_view word) {
        return payload.size() == word.size() && std::equal(word.begin(), word.end(), payload.begin(), [](char a, char b) {
                   return a == (b >= 'A' && b <= 'Z' ? char(b - 'A' + 'a') : b);
               });
    };
    if (is("loopstart")) return LoopMarker::Start;
    if (is("loopend")) return LoopMarker::End;
    return std::nullopt;
}

// The loop the markers (in time order) make in a song ending at `endTick`.
std::optional<Loop> loopFrom(std::vector<LoopMarker> markers, std::uint64_t endTick, double endMs, int division) {
    bool paired = false;  // a 110 waits for its 111
    for (LoopMarker& m : markers) {
        if (m.kind == LoopMarker::PairStart) m.kind = LoopMarker::Start, paired = true;
        else if (m.kind == LoopMarker::StartOrEnd) m.kind = paired ? LoopMarker::End : LoopMarker::Start, paired = false;
    }
    const auto start = std::find_if(markers.begin(), markers.end(), [](const LoopMarker& m) { return m.kind == LoopMarker::Start; });
    if (start == markers.end()) return std::nullopt;
    Loop loop{start->tick, endTick, start->ms, endMs};
    const bool anyEnd = std::any_of(markers.begin(), markers.end(), [](const LoopMarker& m) { return m.kind == LoopMarker::End; });
    if (anyEnd) {
        const auto end = std::find_if(markers.rbegin(), markers.rend(), [&](const LoopMarker& m) {
            return m.kind == LoopMarker::End && m.tick > start->tick;
        });
        if (end == markers.rend()) return std::nullopt;
        loop.endTick = end->tick;
        loop.endMs = end->ms;
    }
    const bool smpte = (division & 0x8000) != 0;
    const bool shorterThanABeat = !smpte && loop.endTick - loop.startTick < std::uint64_t(division);
    // Whatever the ticks say, a loop shorter than this in time would jump
    // back thousands of times a second (a tempo of a few microseconds).
    constexpr double kShortestLoopMs = 500.0;
    if (loop.endTick <= loop.startTick || shorterThanABeat || loop.endMs - loop.startMs < kShortestLoopMs) return std::nullopt;
    return loop;
}

}  // namespace

// Builds a song's event list a window of ticks at a time: gathering a
// window reads the tracks, writing it puts its events in order with their
// times.
struct EventListWriter {
    Song& song;
    Clock& clock;
    std::vector<std::uint32_t>& chaseEvents;
    const Byte* fileBegin;
    const Byte* fileEnd;
    Sorter sorter{};
    std::size_t nextTempo = 0;  // of the window being written
    std::vector<LoopMarker> loopMarkers{};
    std::uint64_t tickBase = 0;  // format 2: the ticks of the tracks before
    std::uint64_t lastTick = 0;  // on the song's tick time line

    // Writes a gathered window to the list: its payloads into the song, its
    // events in tick order (stably) straight into their places, then the
    // times once a tick.
    // With `sortedApart`, the window was sorted into its own list already
    // (on the gathering thread); otherwise it is sorted here, straight into
    // the song's list.
    void write(Window& win, bool sortedApart) {
        EventList& list = song.events;
        auto& extras = list.extras_;
        const auto firstExtra = static_cast<std::uint32_t>(extras.size());
        for (const Window::Extra& x : win.extras) {
            const std::uint32_t offset = static_cast<std::uint32_t>(song.payload.size());
            if (x.length) {
                const char* from = x.owned ? win.owned.data() + x.offset : reinterpret_cast<const char*>(fileBegin) + x.offset;
                song.payload.append(from, x.length);
            }
            extras.push_back({x.length ? offset : 0, x.length, x.track, x.status, x.data1, x.data2});
        }
        const std::size_t n = win.events.size();
        if (n == 0) return;
        auto& words = list.words_;
        const std::size_t base = words.size();
        words.resize(base + n);
        std::uint32_t* to = words.data() + base;
        const std::uint32_t extraShift = firstExtra << 8;
        if (sortedApart) {
            const std::uint32_t* from = win.sorted.data();
            for (std::size_t i = 0; i < n; ++i) to[i] = from[i] + ((from[i] & 0xFF) == 0 ? extraShift : 0);
        } else {
            sorter.sort(win, to, extraShift, fileBegin);
        }
        nextTempo = 0;
        std::uint32_t begin = 0;
        for (const Window::Run& run : win.runs) {
            tick(win, run.place, base + begin, base + run.end);
            begin = run.end;
        }
        // Now that every event has its time, in list order.
        std::uint64_t* const keptBits = win.kept.data();
        for (std::size_t b = 0; b <= (n - 1) / 64; ++b) {
            for (std::uint64_t bits = keptBits[b]; bits != 0; bits &= bits - 1) {
                const std::size_t at = b * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
                const std::uint32_t word = to[at];
                std::uint8_t status = static_cast<std::uint8_t>(word);
                const bool extra = status == 0;
                if (extra) status = extras[word >> 8].status;
                if (isChaseEvent(status)) chaseEvents.push_back(static_cast<std::uint32_t>(base + at));
                if ((status & 0xF0) == 0xB0 || status == 0xFF)
                    noteLoopMarker(word, extra, win.first + win.keptPlace[at], list.ms(base + at));
            }
            keptBits[b] = 0;
        }
        this->lastTick = std::max(this->lastTick, tickBase + win.first + win.lastPlace);
    }

    // The events [begin, end) of the list, at `place` in the window from
    // `first`: their shared time, after the tempo changes of the ticks before.
    void tick(const Window& win, std::uint32_t place, std::size_t begin, std::size_t end) {
        const std::uint64_t first = win.first;
        const auto& tempi = win.tempi;
        EventList& list = song.events;
        const std::uint64_t at = first + place;
        // A tempo change at a tick does not move that tick's own time.
        while (nextTempo < tempi.size() && tempi[nextTempo].place < place) {
            clock.setTempo(first + tempi[nextTempo].place, tempi[nextTempo].tempo);
            ++nextTempo;
        }
        const double ms = clock.ms(at);
        auto& stepBase = list.stepBase_;
        auto& steps = list.steps_;
        auto& times = list.times_;
        if ((begin & 63) == 0) {
            stepBase.push_back(static_cast<std::uint32_t>(times.size()));
            steps.push_back(0);
        }
        if (times.empty() || times.back() != ms) {
            times.push_back(ms);
            steps.back() |= std::uint64_t{1} << (begin & 63);
        }
        // The blocks of 64 that start inside the tick count its time before them.
        for (std::size_t block = (begin | 63) + 1; block < end; block += 64) {
            stepBase.push_back(static_cast<std::uint32_t>(times.size()));
            steps.push_back(0);
        }
        // Tempo changes at this tick apply from the next one on.
        while (nextTempo < tempi.size() && tempi[nextTempo].place <= place) {
            clock.setTempo(at, tempi[nextTempo].tempo);
            ++nextTempo;
        }
    }

    // Keeps a controller or marker text that marks a loop (Loop in smf.h).
    void noteLoopMarker(std::uint32_t word, bool extra, std::uint64_t tick, double ms) {
        Event e;
        std::string_view payload;
        if (extra) {
            const auto& x = song.events.extras_[word >> 8];
            e.status = x.status;
            e.data1 = x.data1;
            payload = std::string_view(song.payload).substr(x.offset, x.length);
        } else {
            e.status = static_cast<std::uint8_t>(word);
            e.data1 = (word >> 8) & 0x7F;
        }
        if (const auto kind = loopMarkerKind(e, payload)) loopMarkers.push_back({tickBase + tick, ms, *kind});
    }

    // Gathers the tracks `tracks` (ascending) window by window, handing each
    // window to hand(Window*&), which gives back an empty one to fill. In
    // the whole merge ties go in track order, then file order: the tracks
    // with events in a window give them in track order, and write() sorts
    // by tick stably. No event is compared with another; a heap of the
    // tracks by their next tick finds the tracks that take part in each
    // window and skips the ticks where none has an event. False when the
    // song has more than kMaxEvents events (`before` of them already).
    template <class Hand>
    static bool gather(std::vector<TrackCursor>& cursors, const std::vector<std::uint32_t>& tracks, std::size_t before,
                       const Byte* fileBegin, const Byte* fileEnd, std::size_t perWindow, Window* win, Hand&& hand) {
        struct Head {
            std::uint64_t tick;
            std::uint32_t track;
        };
        const auto later = [](const Head& a, const Head& b) {
            return a.tick > b.tick || (a.tick == b.tick && a.track > b.track);
        };
        std::vector<Head> heap;
        for (std::uint32_t i : tracks)
            if (cursors[i].next()) heap.push_back({cursors[i].tick(), i});
        std::make_heap(heap.begin(), heap.end(), later);
        std::vector<std::uint32_t> active;
        std::size_t given = before;
        std::uint64_t span = 4096;  // ticks a window, adapted to the song's density
        const auto extra = [&](std::uint32_t place, std::uint32_t track, std::uint8_t status, std::uint8_t data1,
                               std::uint8_t data2, std::string_view payload) {
            const auto* p = reinterpret_cast<const Byte*>(payload.data());
            const auto at = reinterpret_cast<std::uintptr_t>(p);
            const bool inFile = payload.empty() ||
                                (at >= reinterpret_cast<std::uintptr_t>(fileBegin) && at + payload.size() <= reinterpret_cast<std::uintptr_t>(fileEnd));
            std::uint32_t offset = 0;
            if (!payload.empty() && inFile) {
                offset = static_cast<std::uint32_t>(p - fileBegin);
            } else if (!payload.empty()) {
                offset = static_cast<std::uint32_t>(win->owned.size());
                win->owned.append(payload);
            }
            win->events.push_back((std::uint64_t(win->extras.size()) << 8) | (std::uint64_t{place} << 32));
            win->extras.push_back({offset, static_cast<std::uint32_t>(payload.size()), static_cast<std::uint16_t>(track),
                                   place, status, data1, data2, !inFile});
        };
        while (!heap.empty()) {
            const std::uint64_t first = heap.front().tick;
            active.clear();
            while (!heap.empty() && heap.front().tick - first < span) {
                active.push_back(heap.front().track);
                std::pop_heap(heap.begin(), heap.end(), later);
                heap.pop_back();
            }
            std::sort(active.begin(), active.end());
            win->first = first;
            win->sort = active.size() > 1;
            auto& events = win->events;
            for (std::uint32_t track : active) {
                TrackCursor& c = cursors[track];
                // The plain words of this track differ only in status and data.
                const bool wordTrack = track < EventList::kMaxWordTrack;
                const std::uint32_t trackBits = track << 22;
                bool more;
                for (;;) {
                    if (given + events.size() >= kMaxEvents) return false;
                    const Event& e = c.event();
                    const auto place = static_cast<std::uint32_t>(c.tick() - first);
                    const std::string_view payload = c.payload();
                    const std::uint32_t word = payload.empty() ? EventList::plainWord(e.track, e.status, e.data1, e.data2) : 0;
                    if (word) events.push_back(word | (std::uint64_t{place} << 32));
                    else extra(place, e.track, e.status, e.data1, e.data2, payload);
                    // The messages after it, as plain words, a block at a time.
                    while (wordTrack) {
                        const std::size_t room = std::min<std::size_t>(kMaxEvents - given - events.size(), 4096);
                        std::uint64_t* const out = events.room(room);
                        std::uint64_t* const wrote = c.runChannelMessages(first, span, trackBits, out, out + room);
                        events.count += static_cast<std::size_t>(wrote - out);
                        if (room == 0 || wrote != out + room) break;
                    }
                    more = c.next();
                    if (!more || c.tick() - first >= span) break;
                }
                win->lastPlace = std::max(win->lastPlace, static_cast<std::uint32_t>(events.back() >> 32));
                if (more) {
                    heap.push_back({c.tick(), track});
                    std::push_heap(heap.begin(), heap.end(), later);
                }
            }
            const std::size_t n = events.size();
            given += n;
            hand(win);
            // Enough events a window that the heap, the counts and the hand
            // over cost little per event, few enough to stay in cache.
            if (n > 4 * perWindow && span > 64) span /= 2;
            else if (n < perWindow && span < (std::uint64_t{1} << 20)) span *= 2;
        }
        return true;
    }

    // Merges the tracks `tracks` into the song. False past kMaxEvents.
    // With `threaded`, the windows are gathered on a thread of their own
    // while the ones before are written here: for big songs, where the two
    // halves of the work each take long enough to pay for the hand-over.
    bool merge(std::vector<TrackCursor>& cursors, const std::vector<std::uint32_t>& tracks, bool threaded) {
        if (!threaded) {
            Window win;
            return gather(cursors, tracks, song.events.size(), fileBegin, fileEnd, 2048, &win, [&](Window*& w) {
                write(*w, false);
                w->clear();
            });
        }
        // Windows go round: empty ones to the gatherer, full ones back here
        // in the order they were gathered.
        struct Stop {};
        std::array<Window, 3> windows;
        std::mutex lock;
        std::condition_variable changed;
        std::deque<Window*> empty, full;
        for (Window& w : windows) empty.push_back(&w);
        bool finished = false, stop = false, fits = true;
        std::exception_ptr failure;
        const auto run = [&] {
            try {
                Window* first;
                {
                    std::lock_guard<std::mutex> hold(lock);
                    first = empty.front();
                    empty.pop_front();
                }
                Sorter apart;
                const bool ok = gather(cursors, tracks, song.events.size(), fileBegin, fileEnd, 32768, first, [&](Window*& w) {
                    apart.sortApart(*w, fileBegin);
                    std::unique_lock<std::mutex> hold(lock);
                    full.push_back(w);
                    changed.notify_all();
                    changed.wait(hold, [&] { return stop || !empty.empty(); });
                    if (stop) throw Stop{};
                    w = empty.front();
                    empty.pop_front();
                });
                std::lock_guard<std::mutex> hold(lock);
                fits = ok;
            } catch (const Stop&) {
            } catch (...) {
                std::lock_guard<std::mutex> hold(lock);
                failure = std::current_exception();
            }
            std::lock_guard<std::mutex> hold(lock);
            finished = true;
            changed.notify_all();
        };
        std::thread gatherer;
        try {
            gatherer = std::thread(run);
        } catch (const std::system_error&) {
            return merge(cursors, tracks, false);  // no thread to be had: all of it here
        }
        try {
            for (;;) {
                Window* w;
                {
                    std::unique_lock<std::mutex> hold(lock);
                    changed.wait(hold, [&] { return finished || !full.empty(); });
                    if (full.empty()) break;
                    w = full.front();
                    full.pop_front();
                }
                write(*w, true);
                w->clear();
                std::lock_guard<std::mutex> hold(lock);
                empty.push_back(w);
                changed.notify_all();
            }
        } catch (...) {
            {
                std::lock_guard<std::mutex> hold(lock);
                stop = true;
                changed.notify_all();
            }
            gatherer.join();
            throw;
        }
        gatherer.join();
        if (failure) std::rethrow_exception(failure);
        return fits;
    }
};

void EventList::reserve(std::size_t events) {
    words_.reserve(events);
    steps_.reserve(events / 64 + 1);
    stepBase_.reserve(events / 64 + 1);
    // Only the pages used count: most songs share each time among a few events.
    times_.reserve(events);
}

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
    song.events.reserve(std::min(kMaxEvents, trackBytes / 3 + 16));
    const bool threaded = trackBytes >= kThreadedBytes && std::thread::hardware_concurrency() > 1;
    Clock clock(song.division);
    std::vector<std::uint32_t> chaseEvents;
    EventListWriter writer{song, clock, chaseEvents, data, data + size};
    bool full = false;
    if (song.format == 2 || cursors.size() == 1) {
        // Each track of format 2 starts when the one before it ends.
        for (std::uint32_t i = 0; i < cursors.size() && !full; ++i) {
            clock.restart(song.events.empty() ? 0 : song.events.ms(song.events.size() - 1));
            writer.tickBase = writer.lastTick;
            full = !writer.merge(cursors, {i}, threaded);
        }
    } else {
        std::vector<std::uint32_t> all(cursors.size());
        for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
        full = !writer.merge(cursors, all, threaded);
    }
    if (full) {
        fail(why, "more than 16777216 events");
        return std::nullopt;
    }
    if (song.events.empty()) {
        fail(why, "no event");
        return std::nullopt;
    }
    song.lengthMs = song.events.ms(song.events.size() - 1);
    song.chaseTable = makeChaseTable(song, chaseEvents);
    song.loop = loopFrom(writer.loopMarkers, writer.lastTick, song.lengthMs, song.division);
    return song;
}

namespace {

// Messages that put the whole module back to its power-on state, as the
// module that plays the song takes them (module.h): GM and GM2 System On, the
// GS reset and the SC-88 mode set, XG System On and All Parameter Reset, each
// addressed to this module and whole.
bool isReset(std::string_view m) { return sequencer::isReset(m); }

constexpr std::uint8_t kNone = 0xFF;
constexpr std::int32_t kNowhere = -1;

// Registered or non-registered parameter numbers chosen on a channel.
struct Selection {
    std::uint8_t rpn[2] = {0x7F, 0x7F};
    std::uint8_t nrpn[2] = {0x7F, 0x7F};
    bool nrpnActive = false;

    // Follows a controller; for data entry (6, 38) gives the parameter it
    // sets, as channel << 15 | non-registered << 14 | number, or -1 when
    // no parameter is chosen.
    std::int32_t follow(std::uint8_t channel, std::uint8_t controller, std::uint8_t value) {
        switch (controller) {
        case 99: nrpn[0] = value, nrpnActive = true; return kNowhere;
        case 98: nrpn[1] = value, nrpnActive = true; return kNowhere;
        case 101: rpn[0] = value, nrpnActive = false; return kNowhere;
        case 100: rpn[1] = value, nrpnActive = false; return kNowhere;
        case 6:
        case 38: {
            const std::uint8_t* number = nrpnActive ? nrpn : rpn;
            if (number[0] == 0x7F && number[1] == 0x7F) return kNowhere;  // the null parameter
            return (std::int32_t(channel) << 15) | (std::int32_t(nrpnActive) << 14) | (number[0] << 7) | number[1];
        }
        default: return kNowhere;
        }
    }
};

// Controllers that set nothing lasting (all sound off, all notes off) or
// whose effect depends on the value before them (data increment and
// decrement, not chased).
bool isTransient(std::uint8_t controller) {
    return controller == 120 || controller == 123 || controller == 96 || controller == 97;
}

// The last event of each kind before the seek point, after the last reset.
struct Picks {
    struct Channel {
        std::array<std::int32_t, 128> controller;  // data entry (6, 38) is in `parameters`
        std::int32_t program = kNowhere;
        std::uint8_t bankMsbAtProgram = kNone;
        std::uint8_t bankLsbAtProgram = kNone;
        std::int32_t bend = kNowhere;
        std::int32_t pressure = kNowhere;
        Channel() { controller.fill(kNowhere); }
    };
    struct Parameter {
        std::uint32_t key = 0;  // as Selection::follow gives it
        std::int32_t msb = kNowhere;  // positions of the last data entry MSB and LSB
        std::int32_t lsb = kNowhere;
    };
    std::int32_t reset = kNowhere;
    std::vector<std::uint32_t> sysex;  // after the reset, in order
    std::array<Channel, 16> channels;
    std::vector<Parameter> parameters;
};

// Picks by walking every event before the cut: for songs without a table.
Picks walk(const Song& song, std::size_t cut) {
    Picks picks;
    std::array<Selection, 16> selections;
    std::array<std::uint8_t, 16> bankMsb, bankLsb;
    bankMsb.fill(kNone);
    bankLsb.fill(kNone);
    std::unordered_map<std::uint32_t, std::size_t> parameterAt;
    for (std::size_t i = 0; i < cut; ++i) {
        const Event& e = song.events[i];
        const auto pos = static_cast<std::int32_t>(i);
        if (e.status == 0xF0) {
            if (isReset(std::string_view(song.payload.data() + e.offset, e.length))) {
                picks = Picks{};
                picks.reset = pos;
                selections = {};
                bankMsb.fill(kNone);
                bankLsb.fill(kNone);
                parameterAt.clear();
            } else {
                picks.sysex.push_back(static_cast<std::uint32_t>(i));
            }
            continue;
        }
        const std::uint8_t kind = e.status & 0xF0;
        const std::uint8_t ch = e.status & 0x0F;
        if (kind < 0xB0 || kind > 0xE0) continue;
        Picks::Channel& c = picks.channels[ch];
        if (kind == 0xC0) {
            c.program = pos;
            c.bankMsbAtProgram = bankMsb[ch];
            c.bankLsbAtProgram = bankLsb[ch];
        } else if (kind == 0xD0) {
            c.pressure = pos;
        } else if (kind == 0xE0) {
            c.bend = pos;
        } else if (!isTransient(e.data1)) {
            const std::int32_t key = selections[ch].follow(ch, e.data1, e.data2);
            if (e.data1 == 6 || e.data1 == 38) {
                if (key == kNowhere) continue;
                auto [it, added] = parameterAt.try_emplace(std::uint32_t(key), picks.parameters.size());
                if (added) picks.parameters.push_back({std::uint32_t(key)});
                (e.data1 == 6 ? picks.parameters[it->second].msb : picks.parameters[it->second].lsb) = pos;
                continue;
            }
            if (e.data1 == 0) bankMsb[ch] = e.data2;
            if (e.data1 == 32) bankLsb[ch] = e.data2;
            c.controller[e.data1] = pos;
        }
    }
    return picks;
}

}  // namespace

// The chase events of a song grouped by what they set ("slots"): each
// controller, the program, the pressure and the bend of each channel, and
// the MSB and LSB data of each parameter used; positions ascending in each.
struct ChaseTable {
    static constexpr std::uint32_t kProgram = 16 * 128;
    static constexpr std::uint32_t kPressure = kProgram + 16;
    static constexpr std::uint32_t kBend = kPressure + 16;
    static constexpr std::uint32_t kParameters = kBend + 16;  // then two slots a parameter: MSB, LSB

    std::vector<std::uint32_t> positions;   // by slot, then ascending
    std::vector<std::uint32_t> slotStart;   // into positions, one more than slots
    std::vector<std::uint32_t> parameters;  // key of each parameter's pair of slots
    std::vector<std::uint32_t> sysex;       // system-exclusive events that are not resets
    std::vector<std::uint32_t> sysexNext;   // of each: the position of the next one like it, or UINT32_MAX
    std::vector<std::uint32_t> resets;

    static std::int32_t lastBefore(const std::vector<std::uint32_t>& sorted, std::size_t first, std::size_t end,
                                   std::size_t cut, std::int32_t after) {
        const auto begin = sorted.begin() + static_cast<std::ptrdiff_t>(first);
        const auto it = std::lower_bound(begin, sorted.begin() + static_cast<std::ptrdiff_t>(end),
                                         static_cast<std::uint32_t>(std::min<std::size_t>(cut, UINT32_MAX)));
        if (it == begin) return kNowhere;
        const auto pos = static_cast<std::int32_t>(*(it - 1));
        return pos > after ? pos : kNowhere;
    }
    std::int32_t lastBefore(std::uint32_t slot, std::size_t cut, std::int32_t after) const {
        return lastBefore(positions, slotStart[slot], slotStart[slot + 1], cut, after);
    }
};

namespace {

// Works out the table from the chase events (positions in time order).
std::shared_ptr<const ChaseTable> makeChaseTable(const Song& song, const std::vector<std::uint32_t>& chaseEvents) {
    auto table = std::make_shared<ChaseTable>();
    std::array<Selection, 16> selections;
    std::unordered_map<std::uint32_t, std::uint32_t> parameterSlot;
    std::vector<std::uint32_t> slotOf(chaseEvents.size(), UINT32_MAX);
    for (std::size_t k = 0; k < chaseEvents.size(); ++k) {
        const Event& e = song.events[chaseEvents[k]];
        const std::uint8_t kind = e.status & 0xF0;
        const std::uint8_t ch = e.status & 0x0F;
        if (e.status == 0xF0) {
            if (isReset(std::string_view(song.payload.data() + e.offset, e.length))) {
                table->resets.push_back(chaseEvents[k]);
                selections = {};
            } else {
                table->sysex.push_back(chaseEvents[k]);
            }
        } else if (kind == 0xC0) {
            slotOf[k] = ChaseTable::kProgram + ch;
        } else if (kind == 0xD0) {
            slotOf[k] = ChaseTable::kPressure + ch;
        } else if (kind == 0xE0) {
            slotOf[k] = ChaseTable::kBend + ch;
        } else if (kind == 0xB0 && !isTransient(e.data1)) {
            const std::int32_t key = selections[ch].follow(ch, e.data1, e.data2);
            if (e.data1 != 6 && e.data1 != 38) {
                slotOf[k] = ch * 128u + e.data1;
            } else if (key != kNowhere) {
                auto [it, added] = parameterSlot.try_emplace(
                    std::uint32_t(key), ChaseTable::kParameters + 2 * std::uint32_t(table->parameters.size()));
                if (added) table->parameters.push_back(std::uint32_t(key));
                slotOf[k] = it->second + (e.data1 == 38);
            }
        }
    }
    table->sysexNext.assign(table->sysex.size(), UINT32_MAX);
    std::unordered_map<std::string_view, std::uint32_t> later;
    for (std::size_t i = table->sysex.size(); i-- > 0;) {
        const Event& e = song.events[table->sysex[i]];
        auto [it, added] = later.try_emplace(std::string_view(song.payload.data() + e.offset, e.length), table->sysex[i]);
        if (!added) {
            table->sysexNext[i] = it->second;
            it->second = table->sysex[i];
        }
    }
    // A counting sort by slot keeps the positions ascending within each.
    const std::size_t slots = ChaseTable::kParameters + 2 * table->parameters.size();
    table->slotStart.assign(slots + 1, 0);
    for (std::uint32_t slot : slotOf)
        if (slot != UINT32_MAX) ++table->slotStart[slot + 1];
    for (std::size_t i = 1; i <= slots; ++i) table->slotStart[i] += table->slotStart[i - 1];
    table->positions.resize(table->slotStart[slots]);
    std::vector<std::uint32_t> next(table->slotStart.begin(), table->slotStart.end() - 1);
    for (std::size_t k = 0; k < chaseEvents.size(); ++k)
        if (slotOf[k] != UINT32_MAX) table->positions[next[slotOf[k]]++] = chaseEvents[k];
    return table;
}

// Picks by looking each slot up: a few thousand binary searches, however
// long the song.
Picks lookUp(const Song& song, const ChaseTable& table, std::size_t cut) {
    Picks picks;
    picks.reset = ChaseTable::lastBefore(table.resets, 0, table.resets.size(), cut, kNowhere);
    const std::int32_t after = picks.reset;
    const auto firstSysex = std::upper_bound(table.sysex.begin(), table.sysex.end(), after,
                                             [](std::int32_t a, std::uint32_t b) { return a < std::int64_t(b); });
    // Of identical messages only the last before the cut counts.
    for (auto it = firstSysex; it != table.sysex.end() && *it < cut; ++it)
        if (table.sysexNext[std::size_t(it - table.sysex.begin())] >= cut) picks.sysex.push_back(*it);
    for (std::uint32_t ch = 0; ch < 16; ++ch) {
        Picks::Channel& c = picks.channels[ch];
        for (std::uint32_t cc = 0; cc < 128; ++cc) c.controller[cc] = table.lastBefore(ch * 128 + cc, cut, after);
        c.program = table.lastBefore(ChaseTable::kProgram + ch, cut, after);
        c.pressure = table.lastBefore(ChaseTable::kPressure + ch, cut, after);
        c.bend = table.lastBefore(ChaseTable::kBend + ch, cut, after);
        if (c.program != kNowhere) {
            const std::int32_t msb = table.lastBefore(ch * 128 + 0, std::size_t(c.program), after);
            const std::int32_t lsb = table.lastBefore(ch * 128 + 32, std::size_t(c.program), after);
            if (msb != kNowhere) c.bankMsbAtProgram = song.events[msb].data2;
            if (lsb != kNowhere) c.bankLsbAtProgram = song.events[lsb].data2;
        }
    }
    for (std::size_t i = 0; i < table.parameters.size(); ++i) {
        const auto slot = ChaseTable::kParameters + 2 * std::uint32_t(i);
        Picks::Parameter p{table.parameters[i], table.lastBefore(slot, cut, after), table.lastBefore(slot + 1, cut, after)};
        if (p.msb != kNowhere || p.lsb != kNowhere) picks.parameters.push_back(p);
    }
    return picks;
}

}  // namespace

// The state is rebuilt by sending, in their original order, the last event
// of each kind that sets it: a reset message drops everything before it, a
// controller or program keeps only its last value, a registered or
// non-registered parameter keeps its last data with the parameter number
// sent before it, and identical system-exclusive messages are sent once, at
// their last place. Events at `ms` itself are left to the player.
std::vector<Event> chase(const Song& song, double ms) {
    const auto cut = static_cast<std::size_t>(
        std::lower_bound(song.events.begin(), song.events.end(), ms,
                         [](const Event& e, double at) { return e.ms < at; }) -
        song.events.begin());
    const Picks picks = song.chaseTable ? lookUp(song, *song.chaseTable, cut) : walk(song, cut);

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

    if (picks.reset != kNowhere) add(picks.reset, 0, song.events[picks.reset]);
    std::unordered_set<std::string_view> seen;
    for (auto it = picks.sysex.rbegin(); it != picks.sysex.rend(); ++it) {
        const Event& e = song.events[*it];
        if (seen.insert(std::string_view(song.payload.data() + e.offset, e.length)).second) add(*it, 0, e);
    }
    for (const Picks::Channel& c : picks.channels) {
        for (std::int32_t pos : c.controller)
            if (pos != kNowhere) add(pos, 0, song.events[pos]);
        if (c.program != kNowhere) {
            const Event& p = song.events[c.program];
            // The bank was changed after the program: send the bank the
            // program was chosen with, just before it.
            if (c.bankMsbAtProgram != kNone && c.controller[0] > c.program)
                add(c.program, 0, control(p, 0, c.bankMsbAtProgram));
            if (c.bankLsbAtProgram != kNone && c.controller[32] > c.program)
                add(c.program, 1, control(p, 32, c.bankLsbAtProgram));
            add(c.program, 2, p);
        }
        if (c.bend != kNowhere) add(c.bend, 0, song.events[c.bend]);
        if (c.pressure != kNowhere) add(c.pressure, 0, song.events[c.pressure]);
    }
    for (const Picks::Parameter& p : picks.parameters) {
        const auto position = static_cast<std::uint32_t>(std::max(p.msb, p.lsb));
        const Event& at = song.events[position];
        const bool nrpn = (p.key >> 14) & 1;
        add(position, 0, control(at, nrpn ? 99 : 101, (p.key >> 7) & 0x7F));
        add(position, 1, control(at, nrpn ? 98 : 100, p.key & 0x7F));
        if (p.msb != kNowhere) add(position, 2, control(at, 6, song.events[p.msb].data2));
        if (p.lsb != kNowhere) add(position, 3, control(at, 38, song.events[p.lsb].data2));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Event> events;
    events.reserve(out.size());
    for (auto& [key, e] : out) events.push_back(e);
    return events;
}

}  // namespace rux::sequencer::smf
