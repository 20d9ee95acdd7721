#pragma once
// What the sequencer plays through: a synthesizer it renders sample by
// sample, and an audio output that pulls those samples in real time. The
// sequencer itself knows no particular synthesizer or sound system; the
// program's back end supplies both.

#include <algorithm>
#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rux::sequencer {

// A General MIDI synthesizer. Every call comes from one thread at a time,
// with no lock of the synthesizer's own: the output's audio thread (inside
// the render function) while a stream plays the song, otherwise the thread
// of a player call, under the player's lock. The player hands it over with
// a halt, which waits for the render in progress. Nothing here may take a
// lock the player holds.
class Synth {
public:
    virtual ~Synth() = default;

    virtual void noteOn(int channel, int key, int velocity) = 0;
    virtual void noteOff(int channel, int key) = 0;
    virtual void keyPressure(int channel, int key, int value) = 0;
    virtual void controlChange(int channel, int control, int value) = 0;
    // Gives `channel` an instrument and makes it a drum or a melodic part.
    // Melodic: `program` of sound-font bank `bank`, else the same program of
    // bank 0 (the capital tone), else program 0 of bank 0. Drums: kit
    // `program` of the percussion bank, else the nearest kit (nearestKit() in
    // module.h); `bank` is then unused. Bounded: fit for the audio thread.
    virtual void setInstrument(int channel, bool drum, int bank, int program) = 0;
    // The sound font has melodic `program` in `bank` itself (no fallback).
    // Bounded like setInstrument(). A synthesizer that cannot tell says no.
    virtual bool hasInstrument(int bank, int program) { return bank == 0 && program >= 0 && program < 128; }
    // The sound font holds instruments of the GS maps (sequencer::hasGsMaps
    // in module.h). Bounded like setInstrument().
    virtual bool hasGsMaps() { return false; }
    // One setInstrument() request: the channel's kind, bank and program.
    struct Instrument {
        bool drum = false;
        int bank = 0;
        int program = 0;
        auto operator<=>(const Instrument&) const = default;
    };
    // Makes the instruments that `wanted` resolves to (as setInstrument()
    // would) ready to sound at once from now on, whatever the channels
    // select, and lets go of those held by the call before, after taking the
    // new ones, so that what both want stays. A synthesizer that reads its
    // instruments when a channel first selects one (FluidSynth's dynamic
    // sample loading) reads them here instead of on the audio thread; an
    // instrument not held still sounds when selected, read then. Not for the
    // audio thread: it may read the sound font. The default holds nothing.
    virtual void holdInstruments(const std::vector<Instrument>& wanted) { (void)wanted; }
    virtual void channelPressure(int channel, int value) = 0;
    virtual void pitchBend(int channel, int value) = 0;  // 0..16383, 8192 centre
    // A system-exclusive message without its F0 and F7.
    virtual void sysex(const char* data, int length) = 0;

    // Scales the synthesizer's level by `factor` (0 to 1): the master volume
    // a song sets. Whatever scales the output after the synthesizer applies
    // on top of it.
    virtual void setMasterGain(float factor) = 0;

    // A reset message: every channel back to its power-on state (program 0,
    // bank 0, controllers, pitch-bend range, no parameter chosen, channel 10
    // the only drum part) and the master gain full; sounding notes stop at
    // once. Rendering goes on where it was. Bounded: fit for the audio thread.
    virtual void systemReset() = 0;
    // Back to the power-on state, as systemReset(), with nothing sounding:
    // no voice, no reverb or chorus tail, no audio rendered before the call
    // left to come out.
    virtual void reset() = 0;
    // Renders `frames` stereo frames into left[offset..] and right[offset..].
    virtual void write(float* left, float* right, int offset, int frames) = 0;
    virtual int activeVoices() = 0;
};

// A synthesizer that takes every message and sounds nothing: the base of
// those that only watch what is sent to them.
class QuietSynth : public Synth {
public:
    void noteOn(int, int, int) override {}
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

// Made ready in the background (a sound font takes a while to load).
class SynthSource {
public:
    virtual ~SynthSource() = default;
    // Waits until the synthesizer is ready. Null when it could not be made;
    // failure() then says why. Called from one thread at a time (the
    // player's readier, without the player's lock); failure() likewise,
    // after wait().
    virtual Synth* wait() = 0;
    virtual std::string failure() const = 0;
};

// Fills `frames` stereo frames for the output; runs on the output's own
// thread and takes no lock. Returns the frames of song it gave: `frames`, or
// 0 once it has nothing more to give (the song and its release are over, or
// the player halted the stream), when it writes silence or a halt's fade.
// Outputs that play in real time may ignore the result.
using RenderFunction = int (*)(void* data, float* left, float* right, int frames);

// One running audio stream. Destroying it closes it and joins its thread
// (which may wait on the sound server): never from the render function; the
// player does it from its reaper, without its lock. The other calls come from
// the player under its lock (or the reaper's look, under the same lock),
// never from the render function, and never wait on the sound server.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    // Frames of this stream that have reached the ear so far, by the output's
    // own clock; -1 when the output cannot tell (then take the rendered
    // frames less AudioOutput::latencyFrames()).
    virtual std::int64_t heardFrames() const { return -1; }
    // Drops the audio the output holds that has not been played yet; what the
    // render function gives afterwards plays next. False when the output
    // cannot (what it holds then plays out).
    virtual bool discard() { return false; }
    // Fades what the output holds out over `frames`, starting just ahead of
    // what is being heard, and drops the rest, so that a halt after the
    // song's end (its release still ringing) neither cuts it with an edge nor
    // lets a long buffer play on. Returns the frames until the fade has been
    // heard, or -1 when the output cannot (what it holds then plays out).
    // What the render function gives afterwards plays after the fade.
    virtual int fadeOut(int frames) { (void)frames; return -1; }
    // The stream has stopped for good: the sound server went away. Rendering
    // will not be asked for again. An output that cannot tell (false always)
    // and keeps no clock is taken as lost by the player when its render
    // function has not been called for kSilentOutput (player.h).
    virtual bool lost() const { return false; }
    // Whether this stream applies the player's output gain itself, on the
    // sound server as it mixes (heard at the server's latency, not after the
    // stream's buffer): the player then leaves its samples unscaled and
    // hands each change to setVolume(). False: the player scales them.
    // Such a stream calls the render function only after its first
    // setVolume(), which the player makes right after the open, so that the
    // player knows which of the two scales the samples before the first one.
    virtual bool appliesVolume() const { return false; }
    // The stream's volume, linear 0 to 1 (only when appliesVolume()). Does
    // not wait on the sound server.
    virtual void setVolume(float) {}
};

// Where the player's streams go: a sound server, a driver, or nothing but
// the caller's render() calls (offline_output.h). Both calls come from the
// player under its lock (from a call's thread or the reaper's).
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Starts a stream that calls `render` until it is destroyed, or null when
    // no output can be opened; adds each output it tried and skipped, with
    // the reason, to `skipped`. May wait on the sound server while it opens.
    virtual std::unique_ptr<AudioStream> open(RenderFunction render, void* data, std::vector<std::string>& skipped) = 0;
    // Frames the output holds between the render function and the ear
    // (about), as of the stream opened last.
    virtual int latencyFrames() const = 0;
    // The volume the streams opened from now on start at, for the outputs
    // whose streams apply it (AudioStream::appliesVolume()), so that nothing
    // plays at another level first.
    virtual void setVolume(float) {}
    // The volume someone else (the desktop's volume panel) last gave one of
    // this output's streams on the sound server, linear 0 to 1, taken once:
    // -1 when nobody has since the last call. The player keeps it as its
    // gain, so that its next streams start there and its level reads it.
    // Any thread.
    virtual float takeVolumeSetElsewhere() { return -1.0f; }
};

}  // namespace rux::sequencer
