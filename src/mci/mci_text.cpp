/*
 * Turns one command string into a Command and works out which error, if any, a device answers to
 * it. parse() trims the text, matches keywords on a lowercased copy, and files mistakes as early
 * or late instead of stopping at a policy decision. check() then weighs those two fields against
 * whether the device has a file open, so the same text can earn different errors. answer() and
 * modeWord() serve the way back, when a status reply is written into the caller's buffer.
 */
#include "mci/mci_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace rux::mci_text {

namespace {

using namespace platform::mci;

constexpr std::string_view kOpenPrefix = "open ";
constexpr std::string_view kOpenSuffix = " type sequencer alias midifile";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Changes ASCII letters only, byte for byte, so the result has the same length as the input and
// offsets found in it also hold in the original text.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The pieces are views into `text`, which must outlive them. Runs of blanks give no empty words.
std::vector<std::string_view> words(std::string_view text) {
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

// The text between an open's fixed words: a path in double quotes (every
// byte between the outer ones), or a bare path without blank or quote.
Command readOpen(std::string_view middle) {
    Command c;
    c.verb = Verb::Open;
    c.openFile = true;
    // The size test keeps a lone quote, which is both front and back, from making size() - 2 wrap
    // around.
    if (middle.size() >= 2 && middle.front() == '"' && middle.back() == '"')
        c.path = middle.substr(1, middle.size() - 2);
    else if (!middle.empty() && middle.find_first_of("\" ") == std::string_view::npos)
        c.path = middle;
    else
        c.late = kUnrecognizedKeyword;
    return c;
}

void readTarget(Command& c, std::string_view target) {
    c.verb = Verb::Seek;
    if (target == "start") {
        c.target = Target::Start;
    } else if (target == "end") {
        c.target = Target::End;
    } else {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(target.data(), target.data() + target.size(), value);
        // Digits must fill the whole word: "12x" stops early, "-5" does not parse as unsigned, and
        // a number beyond 64 bits reports an error.
        if (error != std::errc() || end != target.data() + target.size()) c.late = kOutOfRange;
        c.target = Target::Ms;
        c.ms = value;
    }
}

}  // namespace

Command parse(std::string_view command) {
    Command c;
    const std::string_view text = trim(command);
    if (text.empty()) {
        c.early = kMissingCommandString;
        return c;
    }
    const std::string low = lower(text);
    if (low.starts_with(kOpenPrefix)) {
        // The length test stops prefix and suffix from sharing a blank: "open type sequencer alias
        // midifile" has 34 characters, but the two parts need 5 + 30, and the path length below
        // would wrap.
        if (!low.ends_with(kOpenSuffix) || low.size() < kOpenPrefix.size() + kOpenSuffix.size()) {
            c.verb = Verb::Open;
            c.early = kUnrecognizedKeyword;
            return c;
        }
        // Cut from the trimmed original, not from the lowercase copy, so the path keeps its letter
        // case.
        return readOpen(text.substr(kOpenPrefix.size(), text.size() - kOpenPrefix.size() - kOpenSuffix.size()));
    }
    // The text is not blank here, so w[0] exists.
    const auto w = words(low);
    static constexpr struct {
        std::string_view word;
        Verb verb;
    } verbs[] = {{"open", Verb::Open},     {"close", Verb::Close}, {"play", Verb::Play},
                 {"stop", Verb::Stop},     {"pause", Verb::Pause}, {"resume", Verb::Resume},
                 {"seek", Verb::Seek},     {"status", Verb::Status}, {"set", Verb::Set}};
    const auto known = std::find_if(std::begin(verbs), std::end(verbs), [&](const auto& v) { return v.word == w[0]; });
    if (known == std::end(verbs)) {
        c.early = kUnrecognizedCommand;
        return c;
    }
    c.verb = known->verb;
    if (w.size() < 2 || w[1] != kAlias) {
        c.early = kInvalidDeviceName;
        return c;
    }
    const std::size_t extra = w.size() - 2;
    switch (c.verb) {
    case Verb::Open: break;  // the alias is in use, or names nothing: check() decides
    case Verb::Set:
        // The count is tested first, which keeps w[2] to w[4] in range.
        if (!(extra == 3 && w[2] == "time" && w[3] == "format" && (w[4] == "ms" || w[4] == "milliseconds")))
            c.late = kUnrecognizedKeyword;
        break;
    case Verb::Status:
        if (extra != 1) c.late = kUnrecognizedKeyword;
        else if (w[2] == "position") c.item = Item::Position;
        else if (w[2] == "length") c.item = Item::Length;
        else if (w[2] == "mode") c.item = Item::Mode;
        else c.late = kUnrecognizedKeyword;
        break;
    case Verb::Seek:
        if (extra != 2 || w[2] != "to") c.late = kUnrecognizedKeyword;
        else readTarget(c, w[3]);
        break;
    default:
        if (extra) c.late = kUnrecognizedKeyword;
        break;
    }
    return c;
}

unsigned check(const Command& c, bool open) {
    // Early errors win over the device's state; late ones come last. With nothing open, "status
    // midifile foo" therefore answers kInvalidDeviceId, and kUnrecognizedKeyword only once a file
    // is open.
    if (c.early != kOk) return c.early;
    if (c.verb == Verb::Open && c.openFile) return open ? kDuplicateAlias : c.late;
    if (!open) return kInvalidDeviceId;
    if (c.verb == Verb::Open) return kDuplicateAlias;
    return c.late;
}

unsigned answer(std::string_view text, char* buffer, unsigned size) {
    if (!buffer || size == 0) return kOk;
    // Leaves room for the NUL: with size 4, "playing" is written as "pla". Size 0 has already
    // returned, so size - 1 cannot wrap.
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return kOk;
}

std::string_view modeWord(Mode mode) {
    switch (mode) {
    case Mode::Playing: return "playing";
    case Mode::Paused: return "paused";
    case Mode::Stopped: break;
    }
    return "stopped";
}

}  // namespace rux::mci_text
