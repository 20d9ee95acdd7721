/*
 * Applies sound settings to a running device and reads the bank numbers out of a sound font file.
 * Settings go to the device's player, except the effects, which go to a control shared with the
 * synthesizers. A new font is built on a loader thread and handed to the player only once it is
 * ready. That thread uses this object, so a new load and the destructor both join it first.
 */
#include "linux/sound_control.h"

#include "linux/sequencer_device.h"

#include "sequencer/module.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace rux::platform::linux_ {

LinuxSound::LinuxSound(SequencerDevice& device, std::shared_ptr<FluidEffectsControl> effects, int sampleRate)
    : device_(device), effects_(std::move(effects)), sampleRate_(sampleRate) {}

// The loader thread uses `this`, and destroying a joinable std::thread ends the program, so the
// join has to come before the members go.
LinuxSound::~LinuxSound() {
    if (loader_.joinable()) loader_.join();
}

// The qualified name picks the namespace's function; unqualified, the method would call itself
// without end.
std::string LinuxSound::defaultSoundFont() { return linux_::defaultSoundFont(); }

std::vector<int> soundFontBanks(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return {};  // a fifo would hold the read
    std::ifstream in(path, std::ios::binary);
    const auto word = [&](std::uint32_t& value) {
        unsigned char b[4];
        if (!in.read(reinterpret_cast<char*>(b), 4)) return false;
        // Little-endian: bytes 26 00 00 00 (hex) give 38. The top byte is widened first, as
        // shifting it as an int could reach the sign bit.
        value = b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24;
        return true;
    };
    const auto tag = [&](const char* expected) {  // the next four bytes are `expected`
        char t[4];
        return in.read(t, 4) && std::memcmp(t, expected, 4) == 0;
    };
    std::uint32_t size = 0;
    if (!tag("RIFF") || !word(size) || !tag("sfbk")) return {};
    // The top chunks: INFO, sdta (the samples, skipped) and pdta.
    for (int chunk = 0; chunk < 16; ++chunk) {
        char id[4], type[4];
        if (!in.read(id, 4) || !word(size)) return {};
        // Chunks are padded to an even length that `size` leaves out: a size of 5 moves on by 6.
        const std::streamoff next = static_cast<std::streamoff>(in.tellg()) + size + (size & 1);
        if (std::memcmp(id, "LIST", 4) == 0 && size >= 4 && in.read(type, 4) && std::memcmp(type, "pdta", 4) == 0) {
            // Starts at 4 because `size` counts the type just read; a further 8 bytes must remain
            // for a sub-chunk's header.
            for (std::uint32_t at = 4; at + 8 <= size;) {
                char sub[4];
                std::uint32_t length = 0;
                if (!in.read(sub, 4) || !word(length)) return {};
                if (std::memcmp(sub, "phdr", 4) == 0) {
                    // 38 bytes a preset (name, preset, bank, ...), the last one the list's end.
                    if (length > (1u << 20) || length % 38 != 0) return {};
                    std::string records(length, '\0');
                    if (!in.read(records.data(), length)) return {};
                    std::vector<int> banks;
                    // The strict comparison leaves out the end record: 114 bytes hold three
                    // records, and only those at 0 and 38 are read. A bank is given once for each
                    // preset, so duplicates stay in.
                    for (std::size_t r = 0; r + 38 < records.size(); r += 38)
                        banks.push_back(static_cast<unsigned char>(records[r + 22]) |
                                        static_cast<unsigned char>(records[r + 23]) << 8);
                    return banks;
                }
                at += 8 + length + (length & 1);
                if (!in.seekg(length + (length & 1), std::ios::cur)) return {};
            }
            return {};
        }
        if (!in.seekg(next)) return {};
    }
    return {};
}

bool LinuxSound::hasGsMaps(const std::string& path) {
    return sequencer::hasGsMaps(soundFontBanks(path.empty() ? defaultSoundFont() : path));
}

std::string LinuxSound::defaultSoundFontFile() {
    const std::string path = defaultSoundFont();
    std::error_code ec;
    // Follows symbolic links to the real file; if that fails, as for a missing file, the
    // unresolved path is returned.
    const std::filesystem::path file = std::filesystem::canonical(path, ec);
    return ec ? path : file.string();
}

void LinuxSound::apply(const SoundOptions& options) {
    // Only a change reaches the synthesizer: the same values again change nothing.
    const SoundEffects& effects = options;
    if (effects_ && !(effects_->get() == effects)) effects_->set(effects);
    device_.player().setModuleStart(moduleStart(options));
    device_.player().setLoop(loopMode(options.loop), options.loopFadeSeconds);
}

void LinuxSound::setMutedChannels(std::uint16_t muted) { device_.player().setMutedChannels(muted); }

// Once another font has been swapped in, a refusal from the start no longer describes what plays.
FontRefusal LinuxSound::startRefusal() { return replaced_.load() ? FontRefusal{} : device_.startRefusal(); }

// An unsuitable font is reported through `done` on the caller's thread, before this returns; every
// other outcome arrives on the loader thread. There `done` must not load another font, since the
// thread would have to join itself.
void LinuxSound::loadSoundFont(const std::string& path, std::function<void(FontFailure, const std::string&)> done) {
    const std::string font = path.empty() ? defaultSoundFont() : path;
    if (const FontFailure f = checkSoundFont(font); f != FontFailure::None) {
        done(f, {});
        return;
    }
    // The one before has finished: its caller waited for `done` before asking again.
    if (loader_.joinable()) loader_.join();
    loader_ = std::thread([this, font, done = std::move(done)] {
        auto source = std::make_unique<FluidSynthSource>(font, sampleRate_, effects_);
        if (!source->wait()) {
            done(FontFailure::LoadFailed, source->failure());
            return;
        }
        if (!device_.player().replaceSynth(std::move(source))) {
            done(FontFailure::LoadFailed, {});
            return;
        }
        // Set before `done`, so that a callback asking startRefusal() already gets the empty
        // answer.
        replaced_.store(true);
        done(FontFailure::None, {});
    });
}

std::vector<std::string> LinuxSound::outputPorts() {
    std::vector<std::string> names;
    for (const MidiPort& port : listMidiPorts()) names.push_back(port.name());
    return names;
}

void LinuxSound::watchOutputPorts(std::function<void()> changed) {
    watcher_.reset();  // joins its thread: no call of the old one after this
    if (changed) watcher_ = std::make_unique<PortWatcher>(std::move(changed));
}

bool LinuxSound::setOutput(const std::string& name, std::string& why) { return device_.setOutputPort(name, &why); }

}  // namespace rux::platform::linux_
