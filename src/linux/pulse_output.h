#pragma once
// The sequencer's PulseAudio output (also served by PipeWire): one playback
// stream of 32-bit float stereo, written from the stream's own mainloop
// thread. Unlike FluidSynth's driver it knows what has been heard (the sound
// card's clock), can drop what it holds at a halt, and says at once when the
// sound server goes away, which lets it keep a large buffer and wake the
// player and the server seldom.

#include "sequencer/synth.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace rux::platform::linux_ {

// What the server keeps mixed ahead of the ear, past the stream's buffer. The
// sink wakes about once a latency, so a long one wakes the server seldom. It
// costs no delay where the sink can rewind its mix (PulseAudio's ALSA and null
// sinks): a flush, a volume change and the stream's end make the server mix
// again what it holds, so that a halt and a volume change are heard at once.
inline constexpr int kServerLatencyMs = 500;
// PipeWire's PulseAudio server keeps what its graph has taken: there the
// server holds no more than a halt may take to be heard.
inline constexpr int kUnrewoundLatencyMs = 25;
// What a stream has the server keep in its own mix, by the server's name
// (pa_server_info::server_name): kUnrewoundLatencyMs on PipeWire,
// kServerLatencyMs elsewhere.
int mixLatencyMs(std::string_view serverName);

// Whether a timing report of the stream is followed by another one soon
// rather than at the next refill: the report says the sink is not playing
// (and the server has not gone) while more was written than it has heard.
// The sink may start on it with no "started" notice after the report, and
// the clock would stand still meanwhile.
bool askTimingSoon(bool playing, bool lost, std::int64_t writtenFrames, std::int64_t heardFrames);

class PulseOutput final : public sequencer::AudioOutput {
public:
    // `bufferFrames`: the audio held ahead of the ear on top of what the
    // server keeps in its own mix (the server asks for more when half of it
    // has been played). The player's output gain is the stream's volume on
    // the server (AudioStream::appliesVolume()), heard at once where the sink
    // can mix again what it holds, whatever the buffer. A change of that
    // volume made by another client (the desktop's volume panel) is taken
    // as the player's gain (takeVolumeSetElsewhere()).
    PulseOutput(int sampleRate, int bufferFrames, std::string name = "Rux");

    std::unique_ptr<sequencer::AudioStream> open(sequencer::RenderFunction render, void* data,
                                                 std::vector<std::string>& skipped) override;
    int latencyFrames() const override;
    void setVolume(float gain) override { shared_->volume.store(gain); }
    float takeVolumeSetElsewhere() override { return shared_->elsewhere.exchange(-1.0f); }

    // What the output and its streams share: the volume new streams start
    // at, and one set by another client, -1 for none since it was taken.
    struct Shared {
        std::atomic<float> volume{1.0f};
        std::atomic<float> elsewhere{-1.0f};
        std::atomic<int> serverLatencyMs{kServerLatencyMs};  // of the stream opened last
    };

private:
    int rate_;
    int bufferFrames_;
    std::string name_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace rux::platform::linux_
