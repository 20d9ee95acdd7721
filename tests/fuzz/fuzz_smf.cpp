// libFuzzer target: smf::read and smf::chase on arbitrary bytes. Besides the
// sanitizers' findings it stops on a broken promise of the reader's contract.
#include "sequencer/smf.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace smf = rux::sequencer::smf;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void checkEvents(const smf::Song& song, const std::vector<smf::Event>& events, bool chased) {
    for (const smf::Event& e : events) {
        check(e.status >= 0x80);
        if (e.status == 0xF0 || e.status == 0xFF)
            check(std::size_t(e.offset) + e.length <= song.payload.size());
        if (chased) {
            const std::uint8_t kind = e.status & 0xF0;
            check(kind != 0x80 && kind != 0x90 && kind != 0xA0 && e.status != 0xFF);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto song = smf::read(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!song) return 0;
    check(song->tracks > 0);
    checkEvents(*song, song->events, false);
    for (std::size_t i = 1; i < song->events.size(); ++i) check(song->events[i - 1].ms <= song->events[i].ms);
    check(song->events.empty() ? song->lengthMs == 0 : song->lengthMs == song->events.back().ms);
    check(song->lengthMs >= 0);
    for (double at : {0.0, song->lengthMs / 3, song->lengthMs, song->lengthMs + 1}) {
        const auto chased = smf::chase(*song, at);
        checkEvents(*song, chased, true);
        for (const smf::Event& e : chased) check(e.ms < at);
    }
    return 0;
}
