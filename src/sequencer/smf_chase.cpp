// The seek chase: the table read() works out, and the look-up or the walk
// that picks what to send.

#include "sequencer/smf_chase.h"

#include "sequencer/module.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace rux::sequencer::smf {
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

namespace {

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

std::vector<std::uint32_t> instrumentChoices(const Song& song) {
    std::vector<std::uint32_t> out;
    if (!song.chaseTable) {
        for (std::size_t i = 0; i < song.events.size(); ++i) {
            const Event e = song.events[i];
            const int kind = e.status & 0xF0;
            if ((kind == 0xB0 && (e.data1 == 0 || e.data1 == 32)) || kind == 0xC0 || e.status == 0xF0)
                out.push_back(static_cast<std::uint32_t>(i));
        }
        return out;
    }
    // Every system-exclusive message is a reset or not; every bank select
    // and program change has a slot of its own.
    const ChaseTable& table = *song.chaseTable;
    const auto slot = [&](std::uint32_t s) {
        out.insert(out.end(), table.positions.begin() + table.slotStart[s], table.positions.begin() + table.slotStart[s + 1]);
    };
    for (std::uint32_t ch = 0; ch < 16; ++ch) {
        slot(ch * 128 + 0);
        slot(ch * 128 + 32);
        slot(ChaseTable::kProgram + ch);
    }
    out.insert(out.end(), table.sysex.begin(), table.sysex.end());
    out.insert(out.end(), table.resets.begin(), table.resets.end());
    std::sort(out.begin(), out.end());
    return out;
}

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
