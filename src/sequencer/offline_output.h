#pragma once
// An audio output without a sound device: its stream plays only when the
// caller pulls samples with render(), so a song plays as fast as it is
// rendered (tests, tools that write a file). The player treats it as any
// other output; its clock is the frames pulled, and it holds none back.
//
// Threads and locks: render() is the stream's audio thread; call it from one
// thread at a time, never while holding the player's lock (a halt waits for
// the render it may be in). open() and the stream's destruction come from
// the player under its own lock or from its reaper; the output's own lock
// keeps a stream from going away in the middle of a render.

#include "sequencer/synth.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rux::sequencer {

class OfflineOutput final : public AudioOutput {
public:
    OfflineOutput() : shared_(std::make_shared<Shared>()) {}

    std::unique_ptr<AudioStream> open(RenderFunction render, void* data, std::vector<std::string>& skipped) override;
    int latencyFrames() const override { return 0; }

    // Pulls up to `frames` stereo frames of the newest stream into left and
    // right, in blocks of at most kBlockFrames. Returns the frames of song
    // written: 0 when no stream is open or the stream has nothing more to
    // give (the song and its release are over, or the player halted it).
    std::size_t render(float* left, float* right, std::size_t frames);

    static constexpr std::size_t kBlockFrames = std::size_t{1} << 16;

private:
    class Stream;
    struct Shared {
        std::mutex mutex;
        Stream* newest = nullptr;  // the stream render() pulls from
    };
    // Shared with the streams, which may outlive the output in the reaper.
    std::shared_ptr<Shared> shared_;
};

}  // namespace rux::sequencer
