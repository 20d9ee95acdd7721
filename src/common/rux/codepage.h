#pragma once
// Text of the legacy Japanese code page (932, Shift_JIS with the Windows
// extensions), as old MIDI files and archives carry it, and the rule that
// tells it from UTF-8 and Windows' Western code page (1252) in texts that
// carry no mark of their own.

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
//   UTF-8     plain ASCII (every reading gives the same), and valid UTF-8
//             that holds a character of three bytes or more;
//   else the likeliest of the readings the bytes allow: UTF-8 when they are
//   valid UTF-8, code page 932 when they decode as it, and code page 1252
//   (Windows' Western code page, Latin-1 with quotes and dashes in
//   0x80-0x9F) always. Each is weighed by what its text holds that titles
//   rarely do: a half-width katakana standing alone or inside a Latin word
//   ("Ça" read as code page 932 is "ｷa"), a double-byte character made of
//   a high byte and the Latin letter after it ("Crème" as "Cr鑪e"), a
//   user-defined character, one or two letters of another script touching
//   no Latin letter ("ﾃｰ" as UTF-8 is "ð"), rare signs and capitals inside
//   lower-case words in code page 1252 (Japanese text read that way), a
//   control character. On a tie UTF-8 comes before code page 932, and code
//   page 932 before 1252, so Japanese text that is plausible both ways
//   stays Japanese.
// A character cut by the end of the bytes (a title cut at the end of the
// scanned buffer or by its length byte) counts as one doubt against UTF-8
// or code page 932 and decodes to U+FFFD.
enum class TextEncoding { Utf8, Cp932, Cp1252 };
TextEncoding guessEncoding(std::string_view bytes);

// The bytes decoded as `encoding`, every byte taking part: for the pieces
// of one text whose encoding was guessed over the whole.
QString decodeAs(TextEncoding encoding, std::string_view bytes);

// The bytes decoded by guessEncoding()'s choice, every byte taking part
// (NUL gives U+0000).
QString decodeText(std::string_view bytes);

// How a name from the file system is shown: as UTF-8 when it is valid
// UTF-8 (ASCII included), else by decodeText()'s rule.
QString displayName(std::string_view bytes);

}  // namespace rux::platform
