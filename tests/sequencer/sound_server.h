#pragma once
// What the sound server has open, as pactl reports it.

#include "support/command.h"

#include <algorithm>

namespace rux::tests {

// Streams playing into the sound server now; -1 when pactl cannot be run.
inline int sinkInputs() {
    const CommandRun r = runCommand("pactl list short sink-inputs 2>/dev/null");
    if (r.status < 0) return -1;
    return static_cast<int>(std::count(r.out.begin(), r.out.end(), '\n'));
}

}  // namespace rux::tests
