#pragma once
// What the sound server has open, as pactl reports it.

#include <cstdio>

namespace rux::tests {

// Streams playing into the sound server now; -1 when pactl cannot be run.
inline int sinkInputs() {
    FILE* pipe = ::popen("pactl list short sink-inputs 2>/dev/null", "r");
    if (!pipe) return -1;
    int lines = 0;
    for (int c; (c = std::fgetc(pipe)) != EOF;) lines += c == '\n';
    ::pclose(pipe);
    return lines;
}

}  // namespace rux::tests
