#pragma once
// A sequencer device that records every command and imitates an MCI
// sequencer: files are "playable" when the test lists them with a length;
// the position moves only when the test advances the clock.

#include "platform/sequencer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rux::fakes {

class FakeSequencer : public platform::Sequencer {
public:
    std::vector<std::string> commands;             // every command as sent
    std::map<std::string, long> playable;           // quoted path as sent -> length in ms
    std::map<std::string, std::string> answers;     // command -> scripted answer (overrides the imitation)
    std::map<std::string, unsigned> errors;         // command -> scripted error
    std::string modeCase = "lower";                 // "lower" or "upper": how the mode word is answered

    bool open = false;
    std::string openPath;
    long length = 0;
    long position = 0;
    enum class Mode { Stopped, Playing, Paused } mode = Mode::Stopped;

    // Moves the clock: a playing song advances and stops at its end.
    void advance(long ms) {
        if (!open || mode != Mode::Playing) return;
        position = std::min(length, position + ms);
        if (position >= length) mode = Mode::Stopped;
    }

    unsigned mciSendString(std::string_view command, char* answer, unsigned size) override {
        const std::string cmd(command);
        commands.push_back(cmd);
        if (auto e = errors.find(cmd); e != errors.end()) return e->second;
        if (auto a = answers.find(cmd); a != answers.end()) return reply(a->second, answer, size);

        std::string low = cmd;
        std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
        while (!low.empty() && low.back() == ' ') low.pop_back();

        const std::string openPrefix = "open ", openSuffix = " type sequencer alias midifile";
        if (low.rfind(openPrefix, 0) == 0 && low.size() >= openPrefix.size() + openSuffix.size() &&
            low.compare(low.size() - openSuffix.size(), openSuffix.size(), openSuffix) == 0) {
            if (open) return platform::mci::kDuplicateAlias;
            const std::string path = cmd.substr(openPrefix.size(), cmd.size() - openPrefix.size() - openSuffix.size());
            auto it = playable.find(path);
            if (it == playable.end()) return platform::mci::kFileNotFound;
            open = true;
            openPath = path;
            length = it->second;
            position = 0;
            mode = Mode::Stopped;
            return 0;
        }
        if (!open) return platform::mci::kInvalidDeviceId;
        if (low == "close midifile") { open = false; openPath.clear(); return 0; }
        if (low == "set midifile time format ms") return 0;
        if (low == "stop midifile") { if (mode != Mode::Stopped) mode = Mode::Stopped; return 0; }
        if (low == "play midifile") {
            if (position >= length) position = 0;
            mode = Mode::Playing;
            return 0;
        }
        if (low == "pause midifile") { if (mode == Mode::Playing) mode = Mode::Paused; return 0; }
        if (low == "resume midifile") { if (mode == Mode::Paused) mode = Mode::Playing; return 0; }
        if (low.rfind("seek midifile to ", 0) == 0) {
            position = std::clamp(std::stol(low.substr(17)), 0L, length);
            mode = Mode::Stopped;
            return 0;
        }
        if (low == "status midifile position") return reply(std::to_string(position), answer, size);
        if (low == "status midifile length") return reply(std::to_string(length), answer, size);
        if (low == "status midifile mode") {
            std::string word = mode == Mode::Playing ? "playing" : mode == Mode::Paused ? "paused" : "stopped";
            if (modeCase == "upper") std::transform(word.begin(), word.end(), word.begin(), ::toupper);
            return reply(word, answer, size);
        }
        return platform::mci::kUnrecognizedCommand;
    }

    // Commands sent since the last call, and forgets them.
    std::vector<std::string> take() { auto out = commands; commands.clear(); return out; }

private:
    static unsigned reply(const std::string& text, char* answer, unsigned size) {
        if (!answer || size == 0) return 0;
        const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
        std::memcpy(answer, text.data(), n);
        answer[n] = '\0';
        return 0;
    }
};

}  // namespace rux::fakes
