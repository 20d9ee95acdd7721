#pragma once
// The small General MIDI font the tests play with (Debian's timgm6mb-soundfont).

namespace rux::tests {

inline constexpr const char* kTestFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

}  // namespace rux::tests
