#pragma once
// What the sound server has open, as pactl reports it. With RUX_SINK set
// (the test desktop's null sink) only what plays into that sink counts:
// the window tests that run beside the sound tests play into a sink of
// their own.

#include "support/command.h"

#include <cstdlib>
#include <sstream>
#include <string>

namespace rux::tests {

// The index of the sink named by RUX_SINK; empty without one.
inline std::string testSinkIndex() {
    const char* sink = std::getenv("RUX_SINK");
    if (!sink || !*sink) return {};
    std::istringstream lines(runCommand("pactl list short sinks 2>/dev/null").out);
    for (std::string line; std::getline(lines, line);) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos && line.compare(tab + 1, line.find('\t', tab + 1) - tab - 1, sink) == 0)
            return line.substr(0, tab);
    }
    return {};
}

// The lines of `pactl list short sink-inputs` (index, sink, client, ...) of
// the streams playing into the test sink; every line without RUX_SINK.
// Empty with a status of -1 when pactl cannot be run.
inline CommandRun testSinkInputsShort() {
    const std::string index = testSinkIndex();
    CommandRun r = runCommand("pactl list short sink-inputs 2>/dev/null");
    if (r.status != 0) return {-1, {}};
    if (!std::getenv("RUX_SINK")) return r;
    std::string kept;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos && !index.empty() && line.compare(tab + 1, line.find('\t', tab + 1) - tab - 1, index) == 0)
            kept += line + "\n";
    }
    return {0, kept};
}

// The index of the first stream playing into the test sink; empty when none.
inline std::string firstTestSinkInput() {
    const std::string out = testSinkInputsShort().out;
    return out.substr(0, out.find('\t') == std::string::npos ? 0 : out.find('\t'));
}

// `pactl list sink-inputs` cut down to the entries of the test sink's streams.
inline std::string testSinkInputsListed() {
    const std::string all = runCommand("pactl list sink-inputs 2>/dev/null").out;
    const std::string index = testSinkIndex();
    if (!std::getenv("RUX_SINK")) return all;
    std::string kept;
    for (std::size_t at = all.find("Sink Input #"); at != std::string::npos;) {
        const std::size_t next = all.find("Sink Input #", at + 1);
        const std::string entry = all.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (!index.empty() && entry.find("\tSink: " + index + "\n") != std::string::npos) kept += entry;
        at = next;
    }
    return kept;
}

// Streams playing into the test sink now; -1 when pactl cannot be run.
inline int sinkInputs() {
    const CommandRun r = testSinkInputsShort();
    if (r.status < 0) return -1;
    int n = 0;
    for (char c : r.out) n += c == '\n';
    return n;
}

}  // namespace rux::tests
