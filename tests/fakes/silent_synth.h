#pragma once
// A synthesizer that sounds nothing and a source that hands it out, for the
// engine's tests and benchmarks where only the scheduling matters. It counts
// the notes struck.

#include "sequencer/synth.h"

#include <algorithm>
#include <string>

namespace rux::fakes {

class SilentSynth final : public sequencer::Synth {
public:
    int notes = 0;
    void noteOn(int, int, int) override { ++notes; }
    void noteOff(int, int) override {}
    void keyPressure(int, int, int) override {}
    void controlChange(int, int, int) override {}
    void setInstrument(int, bool, int, int) override {}
    void channelPressure(int, int) override {}
    void pitchBend(int, int) override {}
    void sysex(const char*, int) override {}
    void setMasterGain(float) override {}
    void systemReset() override {}
    void reset() override {}
    void write(float* left, float* right, int offset, int frames) override {
        std::fill(left + offset, left + offset + frames, 0.0f);
        std::fill(right + offset, right + offset + frames, 0.0f);
    }
    int activeVoices() override { return 0; }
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
