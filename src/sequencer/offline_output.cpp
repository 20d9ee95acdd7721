/*
 * Feeds the render callback's samples to the caller of OfflineOutput::render(), which takes the
 * place of a device's audio thread. open() records its Stream in Shared as the newest, render()
 * pulls from that one, and the stream's destructor removes it, all under the mutex in Shared. The
 * frame count is atomic, so heardFrames() needs no lock.
 */
#include "sequencer/offline_output.h"

#include <algorithm>
#include <atomic>

namespace rux::sequencer {

class OfflineOutput::Stream final : public AudioStream {
public:
    Stream(std::shared_ptr<Shared> shared, RenderFunction render, void* data)
        : shared_(std::move(shared)), render_(render), data_(data) {}
    ~Stream() override {
        std::lock_guard lock(shared_->mutex);
        // An older stream that closes late must not clear the entry of a newer one.
        if (shared_->newest == this) shared_->newest = nullptr;
    }
    std::int64_t heardFrames() const override { return pulled_.load(std::memory_order_acquire); }
    // Nothing is held back: there is nothing to drop.
    bool discard() override { return true; }

    // Under the output's lock.
    std::size_t pull(float* left, float* right, std::size_t frames) {
        std::size_t done = 0;
        while (done < frames) {
            const int n = static_cast<int>(std::min(frames - done, kBlockFrames));
            const int song = render_(data_, left + done, right + done, n);
            // Counted before the end is tested, so heardFrames() includes the final block that the
            // returned count leaves out.
            pulled_.fetch_add(n, std::memory_order_acq_rel);
            if (song <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

private:
    std::shared_ptr<Shared> shared_;
    RenderFunction render_;
    void* data_;
    std::atomic<std::int64_t> pulled_{0};
};

std::unique_ptr<AudioStream> OfflineOutput::open(RenderFunction render, void* data, std::vector<std::string>&) {
    auto stream = std::make_unique<Stream>(shared_, render, data);
    std::lock_guard lock(shared_->mutex);
    shared_->newest = stream.get();
    return stream;
}

std::size_t OfflineOutput::render(float* left, float* right, std::size_t frames) {
    std::lock_guard lock(shared_->mutex);
    return shared_->newest ? shared_->newest->pull(left, right, frames) : 0;
}

}  // namespace rux::sequencer
