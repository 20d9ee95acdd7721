#pragma once
// A sequencer device that records every command and answers as the real
// device does (the contract in platform/sequencer.h), without files or
// sound: the test lists the songs it can open with their lengths, and the
// position moves only when the test advances the clock.

#include "platform/sequencer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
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

        const std::string_view text = trim(command);
        if (text.empty()) return kMissingCommandString;
        const std::string low = lower(text);
        if (low.starts_with(kOpenPrefix)) {
            if (!low.ends_with(kOpenSuffix) || low.size() < kOpenPrefix.size() + kOpenSuffix.size())
                return kUnrecognizedKeyword;
            return openFile(text.substr(kOpenPrefix.size(), text.size() - kOpenPrefix.size() - kOpenSuffix.size()));
        }
        const std::vector<std::string_view> w = words(low);
        static constexpr std::string_view verbs[] = {"open", "close", "play", "stop", "pause", "resume", "seek", "status", "set"};
        if (std::find(std::begin(verbs), std::end(verbs), w[0]) == std::end(verbs)) return kUnrecognizedCommand;
        if (w.size() < 2 || w[1] != "midifile") return kInvalidDeviceName;
        if (!open) return kInvalidDeviceId;
        const std::size_t extra = w.size() - 2;
        const std::string_view verb = w[0];
        if (verb == "open") return kDuplicateAlias;
        if (verb == "set")
            return extra == 3 && w[2] == "time" && w[3] == "format" && (w[4] == "ms" || w[4] == "milliseconds")
                ? kOk : kUnrecognizedKeyword;
        if (verb == "status") return extra == 1 ? status(w[2], answer, size) : kUnrecognizedKeyword;
        if (verb == "seek") return extra == 2 && w[2] == "to" ? seek(w[3]) : kUnrecognizedKeyword;
        if (extra) return kUnrecognizedKeyword;
        if (verb == "close") {
            open = false;
            openPath.clear();
            mode = Mode::Stopped;
            return kOk;
        }
        if (verb == "play" || (verb == "resume" && mode == Mode::Paused)) return play();
        if (verb == "stop") mode = Mode::Stopped;
        if (verb == "pause" && mode == Mode::Playing) mode = Mode::Paused;
        return kOk;
    }

private:
    static constexpr std::string_view kOpenPrefix = "open ";
    static constexpr std::string_view kOpenSuffix = " type sequencer alias midifile";

    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static std::string_view trim(std::string_view text) {
        while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
        while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
        return text;
    }
    static std::string lower(std::string_view text) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return out;
    }
    static std::vector<std::string_view> words(std::string_view text) {
        std::vector<std::string_view> out;
        for (std::size_t i = 0; i < text.size();) {
            while (i < text.size() && isBlank(text[i])) ++i;
            std::size_t j = i;
            while (j < text.size() && !isBlank(text[j])) ++j;
            if (j > i) out.push_back(text.substr(i, j - i));
            i = j;
        }
        return out;
    }
    static unsigned reply(const std::string& text, char* answer, unsigned size) {
        if (!answer || size == 0) return platform::mci::kOk;
        const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
        std::memcpy(answer, text.data(), n);
        answer[n] = '\0';
        return platform::mci::kOk;
    }

    unsigned openFile(std::string_view middle) {
        using namespace platform::mci;
        if (open) return kDuplicateAlias;
        std::string path;
        if (middle.size() >= 2 && middle.front() == '"' && middle.back() == '"')
            path = middle.substr(1, middle.size() - 2);
        else if (!middle.empty() && middle.find_first_of("\" ") == std::string_view::npos)
            path = middle;
        else
            return kUnrecognizedKeyword;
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

    unsigned seek(std::string_view target) {
        long to = 0;
        if (target == "start") {
            to = 0;
        } else if (target == "end") {
            to = length;
        } else {
            std::uint64_t value = 0;
            const auto [end, error] = std::from_chars(target.data(), target.data() + target.size(), value);
            if (error != std::errc() || end != target.data() + target.size()) return platform::mci::kOutOfRange;
            to = static_cast<long>(std::min<std::uint64_t>(value, static_cast<std::uint64_t>(length)));
        }
        position = to;
        mode = Mode::Stopped;
        return platform::mci::kOk;
    }

    unsigned status(std::string_view item, char* answer, unsigned size) {
        if (item == "position") return reply(std::to_string(position), answer, size);
        if (item == "length") return reply(std::to_string(length), answer, size);
        if (item == "mode")
            return reply(mode == Mode::Playing ? "playing" : mode == Mode::Paused ? "paused" : "stopped", answer, size);
        return platform::mci::kUnrecognizedKeyword;
    }
};

}  // namespace rux::fakes
