#pragma once
// Text of the legacy Japanese code page (932, Shift_JIS with the Windows
// extensions), as old MIDI files and archives carry it.

#include <QString>
#include <string_view>

namespace rux::platform {

// Decodes code page 932 bytes. Every byte takes part, NUL included (a NUL
// byte gives U+0000). A sequence that does not decode gives U+FFFD and the
// decoding goes on after it.
QString decodeCp932(std::string_view bytes);

// True when the bytes decode as code page 932 without a fault.
bool isCp932(std::string_view bytes);

// How a name from the file system is shown: as UTF-8 when it is valid
// UTF-8, else as code page 932 when it decodes, else as UTF-8 with
// replacement characters.
QString displayName(std::string_view bytes);

}  // namespace rux::platform
