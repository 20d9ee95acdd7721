#include "sequencer/instruments.h"

#include "sequencer/module.h"

#include <cstdint>
#include <set>

namespace rux::sequencer {

namespace {

// Takes the module's requests; plays nothing.
class Recorder final : public QuietSynth {
public:
    explicit Recorder(Synth& font) : font_(font) {}

    void setInstrument(int, bool drum, int bank, int program) override {
        wanted.insert({drum, drum ? 0 : bank, program & 0x7F});
    }
    bool hasInstrument(int bank, int program) override { return font_.hasInstrument(bank, program); }
    bool hasGsMaps() override { return font_.hasGsMaps(); }

    std::set<Synth::Instrument> wanted;

private:
    Synth& font_;
};

void send(Module& module, const smf::Song& song, const smf::Event& e) {
    const int channel = e.status & 0x0F;
    switch (e.status & 0xF0) {
    case 0xB0:
        module.controlChange(channel, e.data1, e.data2);
        // A seek past a bank select selects the bank with the program as it stands.
        if (e.data1 == 0 || e.data1 == 32) module.programChange(channel, module.channel(channel).program);
        break;
    case 0xC0: module.programChange(channel, e.data1); break;
    case 0xF0:
        if (e.status == 0xF0 && e.offset + std::size_t{e.length} <= song.payload.size())
            module.sysex(song.payload.data() + e.offset, static_cast<int>(e.length));
        break;
    default: break;
    }
}

}  // namespace

std::vector<Synth::Instrument> songInstruments(const smf::Song& song, Synth& synth) {
    Recorder recorder(synth);
    // What a reset selects: FluidSynth's power-on programs and the module's kit.
    recorder.wanted.insert({false, 0, 0});
    recorder.wanted.insert({true, 0, 0});
    constexpr ModuleStart::Kind kinds[] = {ModuleStart::Kind::Auto, ModuleStart::Kind::Gm, ModuleStart::Kind::Gs,
                                           ModuleStart::Kind::Xg};
    // Only bank selects, program changes and system-exclusive messages
    // choose instruments: the chase table's list of them (no look at every
    // event), then the module's passes over those alone.
    const std::vector<std::uint32_t> choosing = smf::instrumentChoices(song);  // event indexes
    for (const ModuleStart::Kind kind : kinds) {
        for (int map = 1; map <= Module::kMaps; ++map) {
            Module module(recorder);
            module.start({kind, map});
            for (const std::uint32_t i : choosing) send(module, song, song.events[i]);
        }
    }
    return {recorder.wanted.begin(), recorder.wanted.end()};
}

}  // namespace rux::sequencer
