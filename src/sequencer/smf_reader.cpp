// Standard MIDI File reader: the bytes of a file to a Song's event list.
// The rules of what is read, kept and refused are in smf.h, by read().

#include "sequencer/smf.h"

#include "sequencer/smf_chase.h"
#include "sequencer/smf_loop.h"
#include "sequencer/smf_tempo.h"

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

namespace rux::sequencer::smf {
namespace {

constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;
constexpr std::size_t kMaxEvents = EventList::kMaxEvents;
constexpr std::size_t kMaxTracks = 65535;  // the most a header can count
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
    // The first byte of the track still needed: the payload of an event
    // read but not yet given (or of the current one), else the next byte.
    const Byte* keptFrom() const {
        const Byte* from = p_;
        for (std::size_t i = current_; i < head_ + count_ && i < queue_.size(); ++i) {
            const auto* at = reinterpret_cast<const Byte*>(queue_[i].payload.data());
            if (!queue_[i].payload.empty() && at < from) from = at;
        }
        return from;
    }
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
    // Each track that gave events: the first of its bytes still needed once
    // this window is written.
    std::vector<std::pair<std::uint32_t, const unsigned char*>> passed;

    void clear() {
        passed.clear();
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
    const Release* release = nullptr;         // told of the bytes passed, when given
    const Byte* given = nullptr;              // the bytes read() was given (before a RIFF header)
    std::vector<std::uintptr_t> releasedTo{};  // each track's: whole blocks below it told already

    // Tells `release` of the blocks of each track that the written window
    // `win` has passed: whole kReleaseBlock blocks (by address) inside the
    // track's chunk, at least kStep bytes at a time.
    void releasePassed(const Window& win) {
        if (!release) return;
        constexpr std::uintptr_t kStep = std::uintptr_t{256} << 10;
        for (const auto& [track, from] : win.passed) {
            const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(from) & ~(kReleaseBlock - 1);
            std::uintptr_t& done = releasedTo[track];
            if (to < done + kStep) continue;
            const auto offset = static_cast<std::size_t>(done - reinterpret_cast<std::uintptr_t>(given));
            (*release)(offset, static_cast<std::size_t>(to - done));
            done = to;
        }
    }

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

    // Keeps a controller or marker text that marks a loop (Loop in smf_loop.h).
    void noteLoopMarker(std::uint32_t word, bool extra, std::uint64_t tick, double ms) {
        std::uint8_t status, data1;
        std::string_view payload;
        if (extra) {
            const auto& x = song.events.extras_[word >> 8];
            status = x.status;
            data1 = x.data1;
            payload = std::string_view(song.payload).substr(x.offset, x.length);
        } else {
            status = static_cast<std::uint8_t>(word);
            data1 = (word >> 8) & 0x7F;
        }
        if (const auto kind = loopMarkerKind(status, data1, payload)) loopMarkers.push_back({tickBase + tick, ms, *kind});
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
            for (std::uint32_t track : active) win->passed.emplace_back(track, cursors[track].keptFrom());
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
                releasePassed(*w);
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
                releasePassed(*w);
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

std::optional<Song> read(std::string_view bytes, std::string* why) { return read(bytes, why, Release{}); }

std::optional<Song> read(std::string_view bytes, std::string* why, const Release& release) {
    const auto* given = reinterpret_cast<const Byte*>(bytes.data());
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
    if (release) {
        writer.release = &release;
        writer.given = given;
        writer.releasedTo.reserve(chunks.size());
        for (const auto& chunk : chunks) {
            const auto begin = reinterpret_cast<std::uintptr_t>(data + chunk.first);
            writer.releasedTo.push_back((begin + kReleaseBlock - 1) & ~(kReleaseBlock - 1));
        }
    }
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

}  // namespace rux::sequencer::smf
