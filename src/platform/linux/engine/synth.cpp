/*
 * Builds a FluidSynth synthesizer on a background thread and opens the audio driver that will play
 * it. Synth starts loading in its constructor, and wait() joins that thread before handing out the
 * result, so the synthesizer and failure text are read only after loading ends. AudioOutput keeps
 * its own settings and tries the configured drivers in turn. Both take failure reasons from one
 * process-wide log buffer, which is filled only after captureFluidLog() has run.
 */
#include "platform/linux/engine/synth.h"

#include <filesystem>
#include <mutex>

namespace rux::platform::engine {

namespace {

std::mutex logMutex;
std::string lastLog;

void keepLog(int, const char* message, void*) {
    // May be called from the audio thread: never wait there.
    std::unique_lock lock(logMutex, std::try_to_lock);
    // Each message replaces the one before, and one that arrives while the lock is held elsewhere
    // is dropped.
    if (lock.owns_lock() && message) lastLog = message;
}

}  // namespace

void captureFluidLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        fluid_set_log_function(FLUID_PANIC, keepLog, nullptr);
        fluid_set_log_function(FLUID_ERR, keepLog, nullptr);
        fluid_set_log_function(FLUID_WARN, keepLog, nullptr);
        fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
        fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
    });
}

std::string takeFluidLog() {
    std::lock_guard lock(logMutex);
    std::string out;
    out.swap(lastLog);
    return out;
}

// The thread starts in the last initializer, and loader_ is also declared last, so load() finds
// every other member already initialized.
Synth::Synth(std::string soundFont, int sampleRate)
    : soundFont_(std::move(soundFont)), sampleRate_(sampleRate), loader_([this] { load(); }) {}

Synth::~Synth() {
    // load() writes both pointers, so it must finish first; the synthesizer goes before the
    // settings it was created from.
    if (loader_.joinable()) loader_.join();
    if (synth_) delete_fluid_synth(synth_);
    if (settings_) delete_fluid_settings(settings_);
}

void Synth::load() {
    settings_ = new_fluid_settings();
    if (!settings_) {
        failure_ = "no memory for the synthesizer settings";
        return;
    }
    fluid_settings_setnum(settings_, "synth.sample-rate", sampleRate_);
    synth_ = new_fluid_synth(settings_);
    if (!synth_) {
        failure_ = "the synthesizer could not be created: " + takeFluidLog();
        return;
    }
    if (fluid_synth_sfload(synth_, soundFont_.c_str(), 1) == FLUID_FAILED) {
        failure_ = "sound font " + soundFont_ + " could not be loaded: " + takeFluidLog();
        // A synthesizer without its font is discarded, so wait() returns null for this failure
        // too.
        delete_fluid_synth(synth_);
        synth_ = nullptr;
    }
}

fluid_synth_t* Synth::wait() {
    if (loader_.joinable()) loader_.join();
    return synth_;
}

AudioOutput::AudioOutput(const DeviceOptions& options) : drivers_(options.audioDrivers) {
    settings_ = new_fluid_settings();
    if (!settings_) return;
    fluid_settings_setnum(settings_, "synth.sample-rate", options.sampleRate);
    fluid_settings_setint(settings_, "audio.period-size", options.periodSize);
    fluid_settings_setint(settings_, "audio.periods", options.periods);
    // Keep the PulseAudio buffer at the requested size, so that halting is heard soon.
    fluid_settings_setint(settings_, "audio.pulseaudio.adjust-latency", 0);
    fluid_settings_setstr(settings_, "audio.pulseaudio.media-role", "music");
}

AudioOutput::~AudioOutput() {
    if (settings_) delete_fluid_settings(settings_);
}

fluid_audio_driver_t* AudioOutput::open(fluid_audio_func_t func, void* data, std::vector<std::string>& skipped) {
    if (!settings_) {
        skipped.push_back("audio: no memory for the driver settings");
        return nullptr;
    }
    for (std::size_t k = 0; k < drivers_.size(); ++k) {
        // Starts at the last driver that worked and wraps round: with three drivers and preferred_
        // 2, the order is 2, 0, 1.
        const std::size_t i = (preferred_ + k) % drivers_.size();
        if (fluid_settings_setstr(settings_, "audio.driver", drivers_[i].c_str()) != FLUID_OK) {
            skipped.push_back("audio driver " + drivers_[i] + ": not built into FluidSynth");
            continue;
        }
        // Empties the buffer so that a reason read below comes from this attempt, not an earlier
        // one.
        takeFluidLog();
        if (auto* driver = new_fluid_audio_driver2(settings_, func, data)) {
            preferred_ = i;
            return driver;
        }
        std::string why = takeFluidLog();
        skipped.push_back("audio driver " + drivers_[i] + ": " + (why.empty() ? "failed" : why));
    }
    return nullptr;
}

std::string defaultSoundFont() {
    const std::filesystem::path gm = "/usr/share/sounds/sf2/default-GM.sf2";
    std::error_code error;
    // With the error_code overload a failed lookup counts as absent instead of throwing; the
    // fallback path is returned unchecked.
    if (std::filesystem::exists(gm, error)) return gm.string();
    return "/usr/share/sounds/sf2/TimGM6mb.sf2";
}

}  // namespace rux::platform::engine
