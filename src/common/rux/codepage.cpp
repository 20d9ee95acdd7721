// Code page 932 through glibc's iconv ("CP932"), into UTF-16.
#include "rux/codepage.h"

#include <iconv.h>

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

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view bytes) {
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
            return false;
        }
        if (n - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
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

QString displayName(std::string_view bytes) {
    if (isUtf8(bytes)) return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (isCp932(bytes)) return decodeCp932(bytes);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace rux::platform
