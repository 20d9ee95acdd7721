#pragma once
// Text of the legacy Japanese code page (932, Shift_JIS with the Windows
// extensions), as old MIDI files and archives carry it, and the rule that
// tells it from UTF-8 and Latin-1 in texts that carry no mark of their own.

#include <QString>
#include <string_view>

namespace rux::platform {

// Decodes code page 932 bytes. Every byte takes part, NUL included (a NUL
// byte gives U+0000). A sequence that does not decode gives U+FFFD and the
// decoding goes on after it.
QString decodeCp932(std::string_view bytes);

// True when the bytes decode as code page 932 without a fault.
bool isCp932(std::string_view bytes);

// Which encoding a text without a mark of its own was written in:
//   UTF-8     valid UTF-8 that holds at least one multi-byte character
//             (plain ASCII is no evidence either way);
//   Cp932     else, text that decodes as code page 932;
//   Latin1    else (ISO 8859-1: every byte is a character).
// A character cut by the end of the bytes (a title cut at the end of the
// scanned buffer or by its length byte) does not count against UTF-8 or
// code page 932 (there only after a character of its own: a text whose only
// high byte is its last reads as Latin-1); it decodes to U+FFFD. Shift_JIS text is rarely valid UTF-8
// with a character of three or more bytes; half-width katakana can form
// two-byte UTF-8 characters (ﾃｰ is C3 B0, UTF-8 "ð") and is then read as
// UTF-8.
enum class TextEncoding { Utf8, Cp932, Latin1 };
TextEncoding guessEncoding(std::string_view bytes);

// The bytes decoded by guessEncoding()'s choice, every byte taking part
// (NUL gives U+0000).
QString decodeText(std::string_view bytes);

// How a name from the file system is shown: as UTF-8 when it is valid
// UTF-8 (ASCII included), else by decodeText()'s rule: code page 932 when
// it decodes, else Latin-1.
QString displayName(std::string_view bytes);

}  // namespace rux::platform
