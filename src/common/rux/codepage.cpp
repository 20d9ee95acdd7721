// Code page 932 through glibc's iconv ("CP932"), into UTF-16; code page
// 1252 by its table; and the weighing of the readings a title allows.
#include "rux/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace rux::platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// One converter per thread, opened on first use and reset before each text,
// so that a list of hundreds of titles does not pay for iconv_open each time.
class Cp932Converter {
public:
    Cp932Converter() : cd_(iconv_open("UTF-16LE", "CP932")) {}
    ~Cp932Converter() {
        if (valid()) iconv_close(cd_);
    }
    Cp932Converter(const Cp932Converter&) = delete;
    Cp932Converter& operator=(const Cp932Converter&) = delete;

    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Decodes all of `bytes`; returns the number of faults (each gave U+FFFD).
    std::size_t decode(std::string_view bytes, QString* out) {
        std::size_t faults = 0;
        if (!valid()) {
            if (out) out->fill(QChar(kReplacement), static_cast<qsizetype>(bytes.size()));
            return bytes.size();
        }
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // A code page 932 byte gives at most one UTF-16 unit, so twice the
        // input size in bytes always suffices and E2BIG cannot happen.
        std::vector<char> units(bytes.size() * 2 + 4);
        char* in = const_cast<char*>(bytes.data());
        std::size_t inLeft = bytes.size();
        char* outPtr = units.data();
        std::size_t outLeft = units.size();
        while (inLeft > 0) {
            if (iconv(cd_, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) break;
            if (errno == E2BIG) break;  // cannot happen, see above; never loop on it
            // EILSEQ (a byte that starts no character, or a bad trail byte) and
            // EINVAL (a lead byte cut by the end): replace one byte and go on,
            // so a valid byte after a bad lead byte still decodes.
            ++faults;
            const char16_t r = kReplacement;
            if (outLeft < sizeof r) break;
            std::memcpy(outPtr, &r, sizeof r);
            outPtr += sizeof r;
            outLeft -= sizeof r;
            ++in;
            --inLeft;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        if (out) {
            const auto count = static_cast<qsizetype>((outPtr - units.data()) / 2);
            out->resize(count);
            char16_t* dst = reinterpret_cast<char16_t*>(out->data());
            for (qsizetype i = 0; i < count; ++i) {
                const auto lo = static_cast<unsigned char>(units[2 * i]);
                const auto hi = static_cast<unsigned char>(units[2 * i + 1]);
                dst[i] = static_cast<char16_t>(lo | (hi << 8));
            }
        }
        return faults;
    }

private:
    iconv_t cd_;
};

Cp932Converter& converter() {
    thread_local Cp932Converter c;
    return c;
}

struct Utf8Scan {
    bool valid = false;     // strict UTF-8 throughout
    bool cut = false;       // valid but for one character cut short by the end
    bool multiByte = false; // at least one whole character of two bytes or more
    bool longChar = false;  // at least one whole character of three bytes or more
    std::size_t cutAt = 0;  // where the cut character begins
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
Utf8Scan scanUtf8(std::string_view bytes) {
    Utf8Scan scan;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        std::uint32_t cp;
        std::uint32_t min;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return scan;
        }
        if (n - i <= extra) {
            // The end comes inside the character: a cut, when what is there
            // could still begin a valid one.
            for (std::size_t k = i + 1; k < n; ++k)
                if ((p[k] & 0xC0) != 0x80) return scan;
            if (c == 0xE0 && n - i > 1 && p[i + 1] < 0xA0) return scan;  // overlong
            if (c == 0xED && n - i > 1 && p[i + 1] >= 0xA0) return scan; // surrogate
            if (c == 0xF0 && n - i > 1 && p[i + 1] < 0x90) return scan;  // overlong
            if (c > 0xF4 || (c == 0xF4 && n - i > 1 && p[i + 1] >= 0x90)) return scan;
            if (c < 0xC2) return scan;
            scan.valid = true;
            scan.cut = true;
            scan.cutAt = i;
            return scan;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return scan;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return scan;
        scan.multiByte = true;
        if (extra >= 2) scan.longChar = true;
        i += extra + 1;
    }
    scan.valid = true;
    return scan;
}

bool isUtf8(std::string_view bytes) {
    const Utf8Scan scan = scanUtf8(bytes);
    return scan.valid && !scan.cut;
}

// Lead bytes of code page 932's double-byte characters.
bool isCp932Lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

QString fromUtf8(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

bool isAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Code page 1252's characters for 0x80 to 0x9F; the five bytes it leaves
// undefined give the control character of their number, as Windows does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t cp1252Char(unsigned char c) { return c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : char16_t(c); }

QString decodeCp1252(std::string_view bytes) {
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(text.data());
    for (std::size_t i = 0; i < bytes.size(); ++i) dst[i] = cp1252Char(static_cast<unsigned char>(bytes[i]));
    return text;
}

// How unlikely a reading is in a title, in points: 10 for a character no
// title holds, 2 for one that a wrong reading typically makes, 1 for one
// that is merely odd. A plausible text scores 0.

// Code page 932: what Western bytes read as Japanese give. A Western accent
// or quote is one high byte among ASCII; read as Japanese it either stands
// alone as a half-width katakana ("Ça" reads "ｷa") or takes the letter
// after it as a double-byte character's second byte ("Crème" reads
// "Cr鑪e"), or, from 0xF0 to 0xF9, makes a user-defined character no font
// shows ("Señorita" reads "Se?rita"). Japanese text puts its half-width
// katakana in runs and its double-byte characters mostly side by side.
int cp932Doubt(std::string_view bytes) {
    enum Kind { Ascii, HalfWidth, Double };
    struct Piece {
        Kind kind;
        unsigned char first, second;
    };
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (isCp932Lead(c) && i + 1 < bytes.size()) {
            pieces.push_back({Double, c, static_cast<unsigned char>(bytes[i + 1])});
            ++i;
        } else {
            pieces.push_back({c >= 0xA1 && c <= 0xDF ? HalfWidth : Ascii, c, 0});
        }
    }
    const auto asciiAt = [&](std::size_t k) { return k >= pieces.size() || pieces[k].kind == Ascii; };
    const auto letterAt = [&](std::size_t k) {
        return k < pieces.size() && pieces[k].kind == Ascii && isAsciiLetter(pieces[k].first);
    };
    int doubt = 0;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const Piece& p = pieces[k];
        const std::size_t before = k - 1;  // wraps to a huge index at the start: no piece there
        if (p.kind == Double) {
            const bool lone = asciiAt(before) && asciiAt(k + 1);
            const bool besideLetter = letterAt(before) || letterAt(k + 1);
            // IBM's extension kanji (0xED, 0xEE, 0xFA to 0xFC), rare in
            // titles, are where Western "í", "î", "ú", "û", "ü" lead.
            const bool ibm = p.first == 0xED || p.first == 0xEE || (p.first >= 0xFA && p.first <= 0xFC);
            if (p.first >= 0xF0 && p.first <= 0xF9) {
                doubt += 10;
            } else if (lone && letterAt(before) && letterAt(k + 1) && p.first >= 0x88) {
                // One kanji inside a Latin word: "ção" as "鈬o". A kana
                // there is a particle ("GSはSC-88").
                doubt += 2;
            } else if (lone && besideLetter && isAsciiLetter(p.second)) {
                doubt += 2;
            } else if (ibm && besideLetter) {
                doubt += 2;
            }
        } else if (p.kind == HalfWidth) {
            std::size_t end = k;
            while (end < pieces.size() && pieces[end].kind == HalfWidth) ++end;
            if (end - k == 1 || (letterAt(before) && letterAt(end))) doubt += 2;
            k = end - 1;
        }
    }
    return doubt;
}

bool isNonAscii(QChar c) { return c.unicode() >= 0x80; }

// UTF-8 of two-byte characters only: what half-width katakana pairs give
// ("ﾃｰ" is C3 B0, "ð"). Letters of other scripts come in words of one
// script; one or two of them touching no ASCII letter are unlikely, and so
// are control characters.
int utf8Doubt(std::string_view bytes) {
    const QString text = fromUtf8(bytes);
    const qsizetype n = text.size();
    int doubt = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (!isNonAscii(c)) continue;
        if (c.unicode() < 0xA0) {
            doubt += 10;
        } else if (c.isLetter()) {
            qsizetype end = i;
            while (end < n && isNonAscii(text[end]) && text[end].isLetter()) ++end;
            const bool touchesAscii = (i > 0 && text[i - 1].unicode() < 0x80 && text[i - 1].isLetter()) ||
                                      (end < n && text[end].unicode() < 0x80 && text[end].isLetter());
            if (!touchesAscii && end - i < 3) doubt += static_cast<int>(end - i);
            // Letters of two scripts in one word ("ðρ" of "ﾃｰﾏ").
            for (qsizetype k = i + 1; k < end; ++k)
                if (text[k].script() != text[k - 1].script()) doubt += 2;
            i = end - 1;
        } else if (c.category() == QChar::Mark_NonSpacing && !(i > 0 && text[i - 1].isLetter())) {
            doubt += 2;
        }
    }
    return doubt;
}

// Code page 1252: what Japanese bytes read as Western give. Katakana's
// first byte 0x83 is "ƒ", and other first bytes are rare signs or letters;
// a second byte makes capitals inside lower-case words and signs side by
// side, and half-width katakana runs of accented capitals.
int cp1252Doubt(std::string_view bytes) {
    const QString text = decodeCp1252(bytes);
    const qsizetype n = text.size();
    const auto odd = [](char16_t c) {
        switch (c) {
        case 0x0192: case 0x2020: case 0x2021: case 0x02C6: case 0x2030: case 0x2039: case 0x203A: case 0x02DC:
        case 0x00A4: case 0x00A6: case 0x00A8: case 0x00AF: case 0x00B4: case 0x00B8: case 0x00AC: case 0x00AD:
        case 0x00B6:
        // Letters of Central European languages, whose own code page is
        // 1250; in code page 1252 they are the first bytes of common kanji.
        case 0x0160: case 0x0161: case 0x017D: case 0x017E: case 0x0178:
            return true;
        default:
            return false;
        }
    };
    // Quotes, dashes and the ellipsis sit beside anything.
    const auto punctuation = [](QChar c) {
        const auto cat = c.category();
        return cat == QChar::Punctuation_InitialQuote || cat == QChar::Punctuation_FinalQuote ||
               cat == QChar::Punctuation_Dash || c.unicode() == 0x2026 || c.unicode() == 0x00AB || c.unicode() == 0x00BB;
    };
    int doubt = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (!isNonAscii(c)) continue;
        if (c.unicode() < 0xA0) {
            doubt += 10;  // a byte code page 1252 leaves undefined
            continue;
        }
        if (odd(c.unicode())) doubt += 2;
        if (c.isUpper() && i > 0 && text[i - 1].isLower()) doubt += 2;
        if (i + 1 < n && isNonAscii(text[i + 1]) && !(c.isLetter() && text[i + 1].isLetter()) && !punctuation(c) &&
            !punctuation(text[i + 1]))
            doubt += 1;
        // Western words hold at most two accented letters in a row ("ção").
        if (i >= 2 && isNonAscii(text[i - 1]) && isNonAscii(text[i - 2])) doubt += 1;
    }
    return doubt;
}

}  // namespace

QString decodeCp932(std::string_view bytes) {
    QString text;
    converter().decode(bytes, &text);
    return text;
}

bool isCp932(std::string_view bytes) {
    return converter().decode(bytes, nullptr) == 0;
}

TextEncoding guessEncoding(std::string_view bytes) {
    const Utf8Scan utf8 = scanUtf8(bytes);
    // A character of three bytes or more is the mark of UTF-8: code page 932
    // text rarely forms one, Western text never.
    if (utf8.valid && utf8.longChar) return TextEncoding::Utf8;
    const bool ascii =
        std::none_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (ascii) return TextEncoding::Utf8;

    // Otherwise each reading the bytes allow is weighed by how unlikely its
    // text is in a title; the likeliest wins, UTF-8 before code page 932
    // before code page 1252 when they weigh the same.
    const std::size_t cp932Faults = converter().decode(bytes, nullptr);
    // A lead byte left alone at the end is a double-byte character cut short.
    const bool cp932Cut = cp932Faults == 1 && isCp932Lead(static_cast<unsigned char>(bytes.back())) &&
                          converter().decode(bytes.substr(0, bytes.size() - 1), nullptr) == 0;
    const bool cp932 = cp932Faults == 0 || cp932Cut;
    const int cp932Points =
        cp932 ? cp932Doubt(cp932Cut ? bytes.substr(0, bytes.size() - 1) : bytes) + (cp932Cut ? 1 : 0) : 0;
    // The common case, Japanese text that nothing speaks against, needs no
    // other reading weighed.
    if (cp932 && cp932Points == 0 && !utf8.valid) return TextEncoding::Cp932;
    int best = cp1252Doubt(bytes);
    TextEncoding choice = TextEncoding::Cp1252;
    if (cp932 && cp932Points <= best) best = cp932Points, choice = TextEncoding::Cp932;
    if (utf8.valid) {
        const int doubt = utf8Doubt(utf8.cut ? bytes.substr(0, utf8.cutAt) : bytes) + (utf8.cut ? 1 : 0);
        if (doubt <= best) best = doubt, choice = TextEncoding::Utf8;
    }
    return choice;
}

QString decodeAs(TextEncoding encoding, std::string_view bytes) {
    switch (encoding) {
    case TextEncoding::Utf8: return fromUtf8(bytes);
    case TextEncoding::Cp932: return decodeCp932(bytes);
    case TextEncoding::Cp1252: break;
    }
    return decodeCp1252(bytes);
}

QString decodeText(std::string_view bytes) {
    switch (guessEncoding(bytes)) {
    case TextEncoding::Utf8: return fromUtf8(bytes);
    case TextEncoding::Cp932: return decodeCp932(bytes);
    case TextEncoding::Cp1252: break;
    }
    return decodeCp1252(bytes);
}

QString displayName(std::string_view bytes) {
    if (isUtf8(bytes)) return fromUtf8(bytes);
    return decodeText(bytes);
}

}  // namespace rux::platform
