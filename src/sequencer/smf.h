#pragma once
// Standard MIDI File reader and tempo map.
//
// read() turns the bytes of a file into one time-ordered list of events
// with their times in milliseconds. It is lenient: what can be read of a
// damaged file is kept; see smf.cpp for the exact rules and limits.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// The events of a song, eight bytes each instead of an Event's 24: a
// 24-bit index into a list of the distinct times (events at the same moment
// share one), the status, and either the track and data bytes of a channel
// message or, for system-exclusive and meta events, an index into a list of
// their track, type and payload place. Reading an event gives an Event by
// value. Limits: 16 Mi events, tracks below 65536 (a file counts at most
// 65535), and no payload for a channel message (status below 0xF0).
// push_back() throws std::length_error past them.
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

    std::size_t size() const { return packed_.size(); }
    bool empty() const { return packed_.empty(); }
    Event operator[](std::size_t i) const;
    // The time of event i, without building the whole event.
    double ms(std::size_t i) const { return times_[packed_[i] & kTimeMask]; }
    Event front() const { return (*this)[0]; }
    Event back() const { return (*this)[packed_.size() - 1]; }
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, packed_.size()}; }
    operator std::vector<Event>() const { return {begin(), end()}; }

    void reserve(std::size_t events);
    void push_back(const Event& e) {
        append(e.ms, e.track, e.status, e.data1, e.data2, e.offset, e.length);
    }
    void append(double ms, std::uint32_t track, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                std::uint32_t offset, std::uint32_t length);

private:
    friend struct EventListWriter;  // the reader, which builds the list in place
    static constexpr std::uint64_t kTimeMask = (std::uint64_t{1} << 24) - 1;
    // Track, meta type and payload place of a system-exclusive or meta event.
    struct Extra {
        std::uint32_t offset;
        std::uint32_t length;
        std::uint16_t track;
        std::uint8_t data1;
        std::uint8_t data2;
    };
    std::vector<std::uint64_t> packed_;  // time index | status << 24 | (channel data or extra index) << 32
    std::vector<double> times_;          // distinct times, in the order first used
    std::vector<Extra> extras_;
};

inline Event EventList::operator[](std::size_t i) const {
    const std::uint64_t word = packed_[i];
    Event e;
    e.ms = times_[word & kTimeMask];
    e.status = static_cast<std::uint8_t>(word >> 24);
    const auto rest = static_cast<std::uint32_t>(word >> 32);
    if (e.status < 0xF0) {
        e.track = rest & 0xFFFF;
        e.data1 = static_cast<std::uint8_t>(rest >> 16);
        e.data2 = static_cast<std::uint8_t>(rest >> 24);
    } else {
        const Extra& x = extras_[rest];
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
    if (packed_.size() >= kMaxEvents) throw std::length_error("more than 16 Mi events");
    if (track > 0xFFFF) throw std::length_error("track past 65535");
    std::uint64_t word;
    if (status < 0xF0) {
        if (offset != 0 || length != 0) throw std::length_error("channel message with a payload");
        word = std::uint64_t{track | (std::uint32_t{data1} << 16) | (std::uint32_t{data2} << 24)} << 32;
    } else {
        word = std::uint64_t(extras_.size()) << 32;
        extras_.push_back({offset, length, static_cast<std::uint16_t>(track), data1, data2});
    }
    if (times_.empty() || times_.back() != ms) times_.push_back(ms);
    packed_.push_back(word | (times_.size() - 1) | (std::uint64_t{status} << 24));
}

struct ChaseTable;

struct Song {
    int format = 0;
    int division = 0;                 // the header's raw division word
    std::uint32_t tracks = 0;         // track chunks read
    EventList events;                 // ordered by time; ties keep track, then file order
    std::string payload;              // bytes of system-exclusive and meta events
    double lengthMs = 0;              // time of the last event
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
std::optional<Song> read(std::string_view bytes, std::string* why = nullptr);

// The events to send after a seek to `ms` so the synthesizer has the state
// the song had at that time: programs, bank selects, controllers, pitch
// bend, RPN/NRPN, system-exclusive and the like; never a note. In the order
// they must be sent, to a synthesizer first put back to its power-on state
// (fluid_synth_system_reset): the events before `ms` are chased, those at
// `ms` itself are the player's to send. Each keeps the time and track of the
// event it stands for. Data increment and decrement (controllers 96, 97)
// are not chased.
std::vector<Event> chase(const Song& song, double ms);

}  // namespace rux::sequencer::smf
