#pragma once
// A sequencer device that records every command and answers as the real
// device does (the contract in platform/sequencer.h), without files or
// sound: it reads commands with the device's own parser (mci/mci_text.h)
// and keeps a state machine of its own. The test lists the songs it can open with their lengths, and the
// position moves only when the test advances the clock.

#include "mci/mci_text.h"
#include "platform/sequencer.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace rux::fakes {

class FakeSequencer : public platform::Sequencer {
public:
    // The files, each keyed by its path in double quotes as the player sends
    // it ("\"/m/a.mid\""), whatever form the open used.
    std::map<std::string, long> playable;        // opens, with this length in ms
    std::set<std::string> refused;               // exists but is no playable file: kInvalidFile
    bool noSound = false;                        // no sound font or output: open and play fail with kHardware

    // Scripted answers for one exact command text; they override the
    // device's own answer and change nothing in it.
    std::map<std::string, std::string> answers;  // command -> answer text, with kOk
    std::map<std::string, unsigned> errors;      // command -> error number

    std::vector<std::string> commands;           // every command as sent

    bool open = false;
    std::string openPath;                        // in double quotes, as the key of `playable`
    long length = 0;
    long position = 0;
    enum class Mode { Stopped, Playing, Paused } mode = Mode::Stopped;

    // Moves the clock: a playing song advances, and at its end it stops
    // with the position at the length.
    void advance(long ms) {
        if (!open || mode != Mode::Playing) return;
        position = std::min(length, position + ms);
        if (position >= length) mode = Mode::Stopped;
    }

    // Commands sent since the last call, and forgets them.
    std::vector<std::string> take() { auto out = commands; commands.clear(); return out; }

    unsigned mciSendString(std::string_view command, char* answer, unsigned size) override {
        using namespace platform::mci;
        const std::string cmd(command);
        commands.push_back(cmd);
        if (auto e = errors.find(cmd); e != errors.end()) return e->second;
        if (auto a = answers.find(cmd); a != answers.end()) return reply(a->second, answer, size);

        const mci_text::Command c = mci_text::parse(command);
        if (const unsigned error = mci_text::check(c, open)) return error;
        switch (c.verb) {
        case mci_text::Verb::Open: return openFile(c.path);
        case mci_text::Verb::Set: return kOk;
        case mci_text::Verb::Status: return status(c.item, answer, size);
        case mci_text::Verb::Seek: return seek(c);
        case mci_text::Verb::Close:
            open = false;
            openPath.clear();
            mode = Mode::Stopped;
            return kOk;
        case mci_text::Verb::Play: return play();
        case mci_text::Verb::Resume: return mode == Mode::Paused ? play() : kOk;
        case mci_text::Verb::Stop: mode = Mode::Stopped; return kOk;
        case mci_text::Verb::Pause:
            if (mode == Mode::Playing) mode = Mode::Paused;
            return kOk;
        }
        return kOk;
    }

private:
    static unsigned reply(const std::string& text, char* answer, unsigned size) { return mci_text::answer(text, answer, size); }

    unsigned openFile(const std::string& path) {
        using namespace platform::mci;
        const std::string key = "\"" + path + "\"";
        if (refused.count(key)) return kInvalidFile;
        const auto it = playable.find(key);
        if (path.empty() || it == playable.end()) return kFileNotFound;
        if (noSound) return kHardware;
        open = true;
        openPath = key;
        length = it->second;
        position = 0;
        mode = Mode::Stopped;
        return kOk;
    }

    unsigned play() {
        if (mode == Mode::Playing) return platform::mci::kOk;
        if (position >= length) {
            position = length;
            mode = Mode::Stopped;
            return platform::mci::kOk;
        }
        if (noSound) return platform::mci::kHardware;
        mode = Mode::Playing;
        return platform::mci::kOk;
    }

    unsigned seek(const mci_text::Command& c) {
        long to = 0;
        if (c.target == mci_text::Target::End) to = length;
        else if (c.target == mci_text::Target::Ms) to = static_cast<long>(std::min<std::uint64_t>(c.ms, static_cast<std::uint64_t>(length)));
        position = to;
        mode = Mode::Stopped;
        return platform::mci::kOk;
    }

    unsigned status(mci_text::Item item, char* answer, unsigned size) {
        switch (item) {
        case mci_text::Item::Position: return reply(std::to_string(position), answer, size);
        case mci_text::Item::Length: return reply(std::to_string(length), answer, size);
        case mci_text::Item::Mode: break;
        }
        return reply(std::string(mci_text::modeWord(mode == Mode::Playing  ? mci_text::Mode::Playing
                                               : mode == Mode::Paused ? mci_text::Mode::Paused
                                                                      : mci_text::Mode::Stopped)),
                     answer, size);
    }
};

}  // namespace rux::fakes
