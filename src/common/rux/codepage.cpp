// Code page 932 through glibc's iconv ("CP932"), into UTF-16.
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
            return scan;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return scan;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return scan;
        scan.multiByte = true;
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

QString fromLatin1(std::string_view bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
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
    if (utf8.valid && utf8.multiByte) return TextEncoding::Utf8;
    if (isCp932(bytes)) return TextEncoding::Cp932;
    // A lead byte left alone at the end is a double-byte character cut
    // short, when the text before it shows code page 932 characters. Without
    // them it is more likely a Latin-1 letter ("Caf\xE9": é is a lead byte).
    if (!bytes.empty() && isCp932Lead(static_cast<unsigned char>(bytes.back()))) {
        const std::string_view before = bytes.substr(0, bytes.size() - 1);
        const bool wide = std::any_of(before.begin(), before.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        if (wide && isCp932(before)) return TextEncoding::Cp932;
    }
    return TextEncoding::Latin1;
}

QString decodeText(std::string_view bytes) {
    switch (guessEncoding(bytes)) {
    case TextEncoding::Utf8: return fromUtf8(bytes);
    case TextEncoding::Cp932: return decodeCp932(bytes);
    case TextEncoding::Latin1: break;
    }
    return fromLatin1(bytes);
}

QString displayName(std::string_view bytes) {
    if (isUtf8(bytes)) return fromUtf8(bytes);
    return decodeText(bytes);
}

}  // namespace rux::platform
