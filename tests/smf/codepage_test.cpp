// Code page 932 decoding and how file names are shown.
#include "rux/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rux::platform::decodeCp932;
using rux::platform::displayName;
using rux::platform::isCp932;

// Byte strings are decoded and compared with the expected text, which this helper builds from
// UTF-8 literals. The first table checks decodeCp932 together with isCp932: damaged input still
// gives text, with U+FFFD in place of each fault, but is reported as not valid. The second checks
// the order in which displayName tries encodings: UTF-8, then code page 932, then Latin-1.
QString u(const char* utf8) { return QString::fromUtf8(utf8); }

struct DecodeCase {
    const char* name;
    std::string bytes;
    QString text;
    bool clean;  // isCp932
};

TEST(Cp932, DecodeTable) {
    const QChar bad(0xFFFD);
    // After a fault, decoding resumes at the next byte that can stand alone: in 82 20 78 the space
    // cannot follow 82, so 82 becomes U+FFFD and the space is kept.
    const DecodeCase cases[] = {
        {"empty", "", "", true},
        {"ASCII", "Song 1", "Song 1", true},
        {"NUL bytes give U+0000", std::string("a\0b\0", 4), QString("a") + QChar(0) + "b" + QChar(0), true},
        {"hiragana", "\x82\xA0\x82\xA2", u("あい"), true},
        {"kanji", "\x8B\xC8\x96\xBC", u("曲名"), true},
        {"half-width katakana", "\xB1\xDD", u("ｱﾝ"), true},
        {"ideographic space", "\x81\x40", u("\u3000"), true},
        {"NEC special row", "\x87\x40", u("①"), true},
        {"IBM extension", "\xFA\x40", u("ⅰ"), true},
        {"a lead byte cut by the end", "a\x82", QString("a") + bad, false},
        {"a bad trail byte: the trail decodes by itself", "\x82 x", QString(bad) + " x", false},
        {"bytes that start no character", "\x80z\xA0", QString(bad) + "z" + bad, false},
        {"decoding goes on after a fault", "\xFF\x82\xA0", QString(bad) + u("あ"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeCp932(c.bytes), c.text);
        EXPECT_EQ(isCp932(c.bytes), c.clean);
    }
}

TEST(Cp932, DisplayNameTable) {
    // FC 72 in the last name is shaped like a two-byte character but has none assigned, so the
    // name falls through to Latin-1.
    const struct {
        const char* name;
        std::string bytes;
        QString shown;
    } cases[] = {
        {"UTF-8", "曲名.mid", u("曲名.mid")},
        {"ASCII", "song.mid", "song.mid"},
        {"Shift_JIS", "\x8B\xC8\x96\xBC.mid", u("曲名.mid")},
        {"an overlong UTF-8 form is not UTF-8 but is Shift_JIS", "\xC0\xAF.mid", u("ﾀｯ.mid")},
        {"neither: Latin-1", "\xFF\xFE.mid", u("ÿþ.mid")},
        {"Latin-1", "F\xFCr Elise.mid", u("Für Elise.mid")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(displayName(c.bytes), c.shown);
    }
}

}  // namespace
