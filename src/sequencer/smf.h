#pragma once
// Standard MIDI File reader: a song's events and the list that holds them.
//
// read() turns the bytes of a file into one time-ordered list of events
// with their times in milliseconds. It is lenient: what can be read of a
// damaged file is kept. Its rules are by its declaration below; the tempo
// map's are in smf_tempo.h, the loop markers' in smf_loop.h, the seek
// chase's in smf_chase.h.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sequencer/smf_loop.h"

namespace rux::sequencer::smf {

struct Event {
    double ms = 0;              // time from the start of the song
    std::uint32_t track = 0;    // track chunk the event came from
    std::uint8_t status = 0;    // 0x80..0xEF channel message, 0xF0 system-exclusive, 0xFF meta
    std::uint8_t data1 = 0;     // channel message data (meta: the meta type)
    std::uint8_t data2 = 0;
    std::uint32_t offset = 0;   // system-exclusive / meta payload: Song::payload[offset, offset+length)
    std::uint32_t length = 0;   // for system-exclusive: the bytes after F0 (or F7), as a synthesizer takes them
};

struct EventListWriter;

// Leaves the elements that resize() adds uninitialised: the reader makes
// room for a block of events and then writes every one of them.
template <class T>
struct Uninitialised : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = Uninitialised<U>;
    };
    Uninitialised() = default;
    template <class U>
    Uninitialised(const Uninitialised<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};

// The events of a song, about four bytes each instead of an Event's 24. A
// channel message (status 0x80..0xEF) with data bytes below 0x80 from a
// track below 1024, nearly every event of a song, is one 32-bit word: the
// status, both data bytes and the track. Any other event (system-exclusive,
// meta, or a channel message past those limits) is a word pointing into a
// list of its status, track, data and payload place. The times are a list
// of the distinct times (events at the same moment share one) and one bit
// an event that says whether it moves to the next of them, with a count of
// those bits every 64 events. Reading an event gives an Event by value.
// Limits: 16 Mi events, tracks below 65536 (a file counts at most 65535),
// and no payload for a channel message (status below 0xF0). push_back()
// throws std::length_error past them.
class EventList {
public:
    class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Event;
        using difference_type = std::ptrdiff_t;
        using reference = Event;
        using pointer = void;

        Iterator() = default;
        Iterator(const EventList* list, std::size_t at) : list_(list), at_(at) {}
        Event operator*() const { return (*list_)[at_]; }
        Event operator[](difference_type n) const { return (*list_)[at_ + n]; }
        Iterator& operator++() { return ++at_, *this; }
        Iterator operator++(int) { return {list_, at_++}; }
        Iterator& operator--() { return --at_, *this; }
        Iterator operator--(int) { return {list_, at_--}; }
        Iterator& operator+=(difference_type n) { return at_ += n, *this; }
        Iterator& operator-=(difference_type n) { return at_ -= n, *this; }
        friend Iterator operator+(Iterator i, difference_type n) { return i += n; }
        friend Iterator operator+(difference_type n, Iterator i) { return i += n; }
        friend Iterator operator-(Iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) {
            return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.at_ <=> b.at_; }

    private:
        const EventList* list_ = nullptr;
        std::size_t at_ = 0;
    };

    static constexpr std::size_t kMaxEvents = std::size_t{1} << 24;

    std::size_t size() const { return words_.size(); }
    bool empty() const { return words_.empty(); }
    Event operator[](std::size_t i) const;
    // The time of event i, without building the whole event.
    double ms(std::size_t i) const { return times_[timeIndex(i)]; }
    Event front() const { return (*this)[0]; }
    Event back() const { return (*this)[words_.size() - 1]; }
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, words_.size()}; }
    operator std::vector<Event>() const { return {begin(), end()}; }

    void reserve(std::size_t events);
    void push_back(const Event& e) {
        append(e.ms, e.track, e.status, e.data1, e.data2, e.offset, e.length);
    }
    void append(double ms, std::uint32_t track, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                std::uint32_t offset, std::uint32_t length);

private:
    friend struct EventListWriter;  // the reader, which builds the list in place
    // Status, track, data and payload place of an event that is not a plain word.
    struct Extra {
        std::uint32_t offset;
        std::uint32_t length;
        std::uint16_t track;
        std::uint8_t status;
        std::uint8_t data1;
        std::uint8_t data2;
    };
    static constexpr std::uint32_t kMaxWordTrack = 1024;
    // A plain word, or 0 when the event needs an Extra.
    static std::uint32_t plainWord(std::uint32_t track, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
        if (status < 0x80 || status >= 0xF0 || data1 >= 0x80 || data2 >= 0x80 || track >= kMaxWordTrack) return 0;
        return status | (std::uint32_t{data1} << 8) | (std::uint32_t{data2} << 15) | (track << 22);
    }
    std::size_t timeIndex(std::size_t i) const {
        const std::uint64_t upTo = ~std::uint64_t{0} >> (63 - (i & 63));
        return stepBase_[i >> 6] + static_cast<std::size_t>(__builtin_popcountll(steps_[i >> 6] & upTo)) - 1;
    }
    // Gives event i (the next one) its time.
    void stamp(std::size_t i, double ms) {
        if ((i & 63) == 0) {
            stepBase_.push_back(static_cast<std::uint32_t>(times_.size()));
            steps_.push_back(0);
        }
        if (times_.empty() || times_.back() != ms) {
            times_.push_back(ms);
            steps_.back() |= std::uint64_t{1} << (i & 63);
        }
    }
    std::vector<std::uint32_t, Uninitialised<std::uint32_t>> words_;  // plain word, or (extra index << 8) with a zero status byte
    std::vector<double> times_;            // distinct times, in order
    std::vector<std::uint64_t> steps_;     // bit i % 64 of word i / 64: event i starts a new time
    std::vector<std::uint32_t> stepBase_;  // times before each 64 events
    std::vector<Extra> extras_;
};

inline Event EventList::operator[](std::size_t i) const {
    const std::uint32_t word = words_[i];
    Event e;
    e.ms = times_[timeIndex(i)];
    e.status = static_cast<std::uint8_t>(word);
    if (e.status != 0) {
        e.data1 = (word >> 8) & 0x7F;
        e.data2 = (word >> 15) & 0x7F;
        e.track = word >> 22;
    } else {
        const Extra& x = extras_[word >> 8];
        e.status = x.status;
        e.track = x.track;
        e.data1 = x.data1;
        e.data2 = x.data2;
        e.offset = x.offset;
        e.length = x.length;
    }
    return e;
}

inline void EventList::append(double ms, std::uint32_t track, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                              std::uint32_t offset, std::uint32_t length) {
    if (words_.size() >= kMaxEvents) throw std::length_error("more than 16 Mi events");
    if (track > 0xFFFF) throw std::length_error("track past 65535");
    if (status < 0xF0 && (offset != 0 || length != 0)) throw std::length_error("channel message with a payload");
    std::uint32_t word = plainWord(track, status, data1, data2);
    if (word == 0) {
        word = static_cast<std::uint32_t>(extras_.size()) << 8;
        extras_.push_back({offset, length, static_cast<std::uint16_t>(track), status, data1, data2});
    }
    stamp(words_.size(), ms);
    words_.push_back(word);
}

struct ChaseTable;

struct Song {
    int format = 0;
    int division = 0;                 // the header's raw division word
    std::uint32_t tracks = 0;         // track chunks read
    EventList events;                 // ordered by time; ties keep track, then file order
    std::string payload;              // bytes of system-exclusive and meta events
    double lengthMs = 0;              // time of the last event
    std::optional<Loop> loop;         // the loop its markers make, if any
    // Worked out by read() so that chase() looks the state up instead of
    // walking the song; shared by copies. Null for a song built by hand:
    // chase() then walks the events (slower, same result).
    std::shared_ptr<const ChaseTable> chaseTable;
};

// Reads a Standard MIDI File. Returns nothing when the bytes hold no
// playable song; `why` (when given) then says what was wrong. A song may
// hold no channel event at all (only End of Track): its lengthMs is 0.
// System-exclusive events come as status 0xF0 whatever their form in the
// file (F0, F0 continued by F7 packets, an F7 escape holding F0 ... F7);
// their payload is the bytes between F0 and the closing F7, both left out.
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
// - Times: the tempo map's (smf_tempo.h), with its division rules.
//
// Tracks are read side by side a window of ticks at a time and merged by
// tick (ties: track order, then file order) with a counting sort of each
// window, then written once into the song's list.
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
// a little more than twice while the file's bytes are held whole for
// reading; with the release below, whose caller gives back what the tracks
// have passed, about 1.2 to 1.3 times (measured at 5 and 50 MB).
//
// Threads: read() is a plain function of its bytes, safe to call from any
// thread at once. For 16 MiB of track data or more (on a machine with more
// than one core) it starts one thread of its own that gathers the windows
// of ticks while the calling thread writes the ones before; that thread has
// ended when read() returns or throws. Below that size all of the work is on
// the calling thread. An exception (std::bad_alloc) is passed on.
std::optional<Song> read(std::string_view bytes, std::string* why = nullptr);

// Told, while read() runs, of bytes it will not look at again: [offset,
// offset + length) of `bytes` as read() was given them, whole blocks of
// kReleaseBlock bytes by address (of the given bytes' memory), inside one
// track chunk, each byte at most once, at least 256 KiB at a time. The
// caller may give that memory back (madvise) or overwrite it; the song read
// is the same. Called on the thread that called read().
inline constexpr std::uintptr_t kReleaseBlock = 4096;
using Release = std::function<void(std::size_t offset, std::size_t length)>;

// read(), telling `release` (when not empty) of the bytes passed as the
// tracks are read, so that a large file's bytes and its events are not both
// whole in memory at the end of the read.
std::optional<Song> read(std::string_view bytes, std::string* why, const Release& release);

}  // namespace rux::sequencer::smf

// The seek chase over a song read here.
#include "sequencer/smf_chase.h"  // IWYU pragma: export
