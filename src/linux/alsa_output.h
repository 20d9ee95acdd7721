#pragma once
// The sequencer's ALSA output: ALSA's "default" device, 32-bit float or
// 16-bit interleaved stereo, written from the stream's own thread, which the
// device wakes a few times a buffer. Unlike FluidSynth's ALSA driver it knows
// what has been heard (snd_pcm_delay), drops what it holds at a halt
// (snd_pcm_drop), and says when the device has gone away (an error that
// recovery cannot mend, or a device that holds audio and plays none of it for
// kStalledMs, 750 ms).
//
// Two ways of running, chosen at the open by what the device can do:
// - A device that can take back what it holds (snd_pcm_rewind: the hardware,
//   dmix) gets a long buffer (bufferFrames, about a second) and the stream
//   applies the player's gain itself (AudioStream::appliesVolume()): it keeps
//   the unscaled audio it wrote, and at a change of the gain, or at a fade,
//   takes back what has not been played beyond kRewindMarginMs and writes it
//   again rescaled, so that the change is heard after that margin, not after
//   the buffer.
// - A device that cannot (an I/O plug-in such as PulseAudio's, whose rewind
//   only moves ALSA's pointer after the plug-in has passed the audio on) gets
//   the short buffer of FluidSynth's drivers (periodSize x periods) and the
//   player scales the samples: a gain change is heard after that buffer, as
//   with FluidSynth's driver.
//
// Threads: the open and the destructor wait on the device; the stream's other
// calls only hand a request to its thread (discard, fade, volume) and never
// wait on it.

#include "sequencer/synth.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace rux::platform::linux_ {

// What the stream keeps of the audio it wrote to the device, so that the part
// the device still holds can be written again at another gain or faded.
// Frames are kept unscaled, with the gain each one went out at, at their
// index in the stream modulo the capacity. Pure logic: no device.
class HeldAudio {
public:
    // Frames a gain change glides over, as the player's own ramp does.
    static constexpr int kRampFrames = 64;

    explicit HeldAudio(int capacityFrames);

    int capacity() const { return capacity_; }
    // Frames written so far (the index of the next one).
    std::int64_t written() const { return written_; }
    // Appends `frames` unscaled frames and puts them, scaled by `gain`, into
    // `out` (interleaved, 2 x frames). A change of gain from the last frame
    // written glides over kRampFrames.
    void append(const float* left, const float* right, int frames, float gain, float* out);
    // The device has given back its last `frames` frames (no more than
    // capacity()): puts them again into `out`, scaled by `gain`, gliding from
    // the gain the first of them had. Returns the frames put.
    int regain(int frames, float gain, float* out);
    // The same, faded out over `fadeFrames` from the gain each frame had, then
    // silence; what is kept becomes that silence, so that a later regain()
    // does not bring it back. Returns the frames put.
    int fade(int frames, int fadeFrames, float* out);

private:
    std::size_t at(std::int64_t frame) const { return static_cast<std::size_t>(frame % capacity_); }

    int capacity_;
    std::int64_t written_ = 0;
    float lastGain_ = -1;  // the gain of the last frame written; < 0 before any
    std::vector<float> left_, right_, gain_;
};

// The frames to take back of what the device can give back (`rewindable`),
// leaving `margin` frames ahead of the ear untouched and no more than `kept`
// (what HeldAudio still has). 0 when there is nothing worth rewriting.
long framesToRewrite(long rewindable, long margin, long kept);

class AlsaOutput final : public sequencer::AudioOutput {
public:
    // What a rewrite leaves ahead of the device's read place: the device may
    // have read that far into its buffer by the time the rewrite arrives.
    static constexpr int kRewindMarginMs = 20;

    // `device`: the ALSA name ("default"). `bufferFrames`: the long buffer
    // of a device that can rewind; `periodSize` x `periods`: the buffer of
    // one that cannot.
    AlsaOutput(int sampleRate, int bufferFrames, int periodSize, int periods, std::string device = "default");

    std::unique_ptr<sequencer::AudioStream> open(sequencer::RenderFunction render, void* data,
                                                 std::vector<std::string>& skipped) override;
    int latencyFrames() const override { return latency_; }
    void setVolume(float gain) override { volume_.store(gain); }

private:
    int rate_;
    int bufferFrames_;
    int periodSize_;
    int periods_;
    std::string device_;
    int latency_;
    // Set under the player's lock, but read by an open, which the player's
    // probe ahead of the first song makes without it.
    std::atomic<float> volume_{1.0f};
};

}  // namespace rux::platform::linux_
