#pragma once
// A synthesizer that sounds nothing and a source that hands it out, for the
// engine's tests and benchmarks where only the scheduling matters. It counts
// the notes struck.

#include "sequencer/synth.h"

#include <algorithm>
#include <string>

namespace rux::fakes {

class SilentSynth final : public sequencer::QuietSynth {
public:
    int notes = 0;
    void noteOn(int, int, int) override { ++notes; }
};

// Hands out `synth` (none: a source whose synthesizer failed).
class SilentSource final : public sequencer::SynthSource {
public:
    explicit SilentSource(sequencer::Synth* synth) : synth_(synth) {}
    sequencer::Synth* wait() override { return synth_; }
    std::string failure() const override { return "no synthesizer in this test"; }

private:
    sequencer::Synth* synth_;
};

}  // namespace rux::fakes
