// libFuzzer target: smf::read and smf::chase on arbitrary bytes, and the
// GM, GS and XG module on the same bytes taken as one system-exclusive
// message and on every event of a song that reads. Besides the sanitizers'
// findings it stops on a broken promise of the reader's or the module's
// contract.
#include "sequencer/module.h"
#include "sequencer/smf.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace smf = rux::sequencer::smf;
namespace sequencer = rux::sequencer;

namespace {

// Aborts rather than using assert, which a build with NDEBUG would drop; libFuzzer reports the
// abort as a crash and keeps the input.
void check(bool ok) {
    if (!ok) std::abort();
}

// Each event must carry a status byte, so running status has to be resolved by the reader. The
// payload range is checked for F0 and FF events, the sum being taken in std::size_t.
void checkEvents(const smf::Song& song, const std::vector<smf::Event>& events, bool chased) {
    for (const smf::Event& e : events) {
        check(e.status >= 0x80);
        if (e.status == 0xF0 || e.status == 0xFF)
            check(std::size_t(e.offset) + e.length <= song.payload.size());
        // A chased list restores state, so it may hold no note on, note off, key pressure or meta
        // event: status 0x93, for instance, masks to 0x90 and fails. F0 messages are allowed.
        if (chased) {
            const std::uint8_t kind = e.status & 0xF0;
            check(kind != 0x80 && kind != 0x90 && kind != 0xA0 && e.status != 0xFF);
        }
    }
}

// Checks what the module asks of the synthesizer.
class CheckingSynth final : public sequencer::Synth {
public:
    void noteOn(int channel, int key, int velocity) override { check(channel >= 0 && channel < 16 && key < 128 && velocity < 128); }
    void noteOff(int channel, int key) override { check(channel >= 0 && channel < 16 && key < 128); }
    void keyPressure(int, int, int) override {}
    void controlChange(int channel, int control, int value) override {
        check(channel >= 0 && channel < 16 && control >= 0 && control < 128 && value >= 0 && value < 128);
    }
    void setInstrument(int channel, bool, int bank, int program) override {
        check(channel >= 0 && channel < 16 && bank >= 0 && bank < 128 && program >= 0 && program < 128);
    }
    void channelPressure(int, int) override {}
    void pitchBend(int, int) override {}
    // Only messages that interpret() classes as PassOn may arrive here; one the module applies
    // itself must not reach the synthesizer as well.
    void sysex(const char* data, int length) override {
        check(data != nullptr && length > 0);
        check(sequencer::interpret(std::string_view(data, std::size_t(length))).kind == sequencer::SysexEffect::Kind::PassOn);
    }
    void setMasterGain(float factor) override { check(factor >= 0 && factor <= 1); }
    void systemReset() override {}
    void reset() override {}
    void write(float*, float*, int, int) override {}
    int activeVoices() override { return 0; }
};

// An Apply effect must change something: a reset, a master gain or at least one rhythm entry. A
// gain of -1 means that none was given, and a negative rhythm entry likewise does not count as a
// change. isReset() has to agree with interpret() on the same bytes.
void checkEffect(std::string_view message) {
    const sequencer::SysexEffect e = sequencer::interpret(message);
    check(e.kind != sequencer::SysexEffect::Kind::Apply || e.reset || e.masterGain >= 0 ||
          [&] { for (auto r : e.rhythm) if (r >= 0) return true; return false; }());
    check(e.masterGain == -1 || (e.masterGain >= 0 && e.masterGain <= 1));
    for (auto r : e.rhythm) check(r >= -1 && r <= 2);
    check(sequencer::isReset(message) == (e.kind == sequencer::SysexEffect::Kind::Apply && e.reset));
}

void checkModule(const sequencer::Module& module) {
    check(module.masterGain() >= 0 && module.masterGain() <= 1);
    for (int ch = 0; ch < 16; ++ch) check(module.channel(ch).program < 128 && module.channel(ch).bankMsb < 128);
}

}  // namespace

// One module serves both halves: first the whole input as a single message, then, if it also reads
// as a song, the song's events after powerOn(). Input that is no song ends early with 0, which is
// an ordinary result.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckingSynth synth;
    sequencer::Module module(synth);
    // The bytes as one message, the way a file's F0 event hands them on.
    checkEffect(bytes);
    module.sysex(bytes.data(), static_cast<int>(size));
    checkModule(module);

    const auto song = smf::read(bytes);
    if (!song) return 0;
    module.powerOn();
    // Only controllers, program changes and F0 messages are fed to the module; notes and the rest
    // pass by, though the module is checked after every event.
    for (const smf::Event& e : song->events) {
        const int channel = e.status & 0x0F;
        switch (e.status & 0xF0) {
        case 0xB0: module.controlChange(channel, e.data1, e.data2); break;
        case 0xC0: module.programChange(channel, e.data1); break;
        default: break;
        }
        // This loop runs before checkEvents(), so a range outside the payload is skipped here to
        // avoid reading past it, and then aborts the run there.
        if (e.status == 0xF0 && std::size_t(e.offset) + e.length <= song->payload.size()) {
            const std::string_view m(song->payload.data() + e.offset, e.length);
            checkEffect(m);
            module.sysex(m.data(), static_cast<int>(m.size()));
        }
        checkModule(module);
    }
    check(song->tracks > 0);
    checkEvents(*song, song->events, false);
    // Starts at 1 to compare each event with the one before; equal times are fine.
    for (std::size_t i = 1; i < song->events.size(); ++i) check(song->events[i - 1].ms <= song->events[i].ms);
    check(song->events.empty() ? song->lengthMs == 0 : song->lengthMs == song->events.back().ms);
    check(song->lengthMs >= 0);
    // Chases from the start, from inside the song, from its end and from beyond it. For an empty
    // song the first three are all 0.
    for (double at : {0.0, song->lengthMs / 3, song->lengthMs, song->lengthMs + 1}) {
        const auto chased = smf::chase(*song, at);
        checkEvents(*song, chased, true);
        // Strictly before: an event at exactly `at` is still to be played, and a chase to 0 must
        // come back empty.
        for (const smf::Event& e : chased) check(e.ms < at);
    }
    return 0;
}
