// Code page 932 decoding, how file names are shown, and which encoding a
// title is read in.
#include "fakes/fake_files.h"
#include "playlist/title_reader.h"
#include "rux/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rux::platform::decodeCp932;
using rux::platform::displayName;
using rux::platform::isCp932;

// The expected side is written as readable text, taken as UTF-8, while the encoded input is mostly
// spelled out in bytes. The decoder under test has no part in making its own expected value.
QString u(const char* utf8) { return QString::fromUtf8(utf8); }

struct DecodeCase {
    const char* name;
    // Carries its own length because one row holds NUL bytes; that row is built with a count of 4,
    // or it would end after the first letter.
    std::string bytes;
    QString text;
    // In the table this is false exactly where the text holds a replacement character: faulty
    // input is still decoded, but reported as not being code page 932.
    bool clean;  // isCp932
};

// A fault costs one byte. In 82 20 78 the lead byte 82 cannot pair with a space, so it alone turns
// into U+FFFD and the space and the x are read afresh; taking both bytes as one bad pair would
// lose the space. A0 is a fault standing alone but the second half of あ after 82, so what a byte
// means depends on where the previous character ended.
TEST(Cp932, DecodeTable) {
    const QChar bad(0xFFFD);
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

// The rows fit an order of attempts: UTF-8, then code page 932, then Latin-1, which has a
// character for every byte and so cannot fail. C0 AF is a two-byte spelling of a slash that UTF-8
// forbids, and comes out as two half-width katakana. In the Latin-1 "Für", FC could lead a pair,
// but FC 72 is no character in code page 932, so the name falls through.
TEST(Cp932, DisplayNameTable) {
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

// Titles as they come in MIDI collections, each written in its author's
// encoding, and the text a reader of that language sees in it. Japanese
// collections are the common case and come first.
TEST(TitleEncoding, RealLookingTitlesTable) {
    // Being well formed does not settle the encoding. C3 B0 is valid UTF-8 for ð but is expected
    // as two half-width katakana, and A9 is a katakana in code page 932 but is expected as ©
    // before a year. A change that mends one row can therefore turn another. Some literals are
    // split before a letter or digit, as between 8A and C, because a hex escape takes in every hex
    // digit that follows it.
    const struct {
        const char* name;
        std::string bytes;
        QString text;
    } cases[] = {
        {"Shift_JIS: a game's overture",
         "\x83h\x83\x89\x83S\x83\x93\x83N\x83G\x83X\x83g\x8F\x98\x8B\xC8", u("ドラゴンクエスト序曲")},
        {"Shift_JIS: second bytes 0x5C", "\x95\x5C\x8E\xA6\x83\x5C\x83t\x83g", u("表示ソフト")},
        {"Shift_JIS: brackets and a wave dash",
         "\x81u\x82\xB3\x82\xAD\x82\xE7\x81v\x81`\x8Ft\x82\xCC\x89\xCC\x81`", u("「さくら」～春の歌～")},
        {"Shift_JIS: full-width digits and an ideographic space",
         "\x8C\xF0\x8B\xBF\x8B\xC8\x91\xE6\x82X\x94\xD4\x81@\x91\xE6\x82S\x8Ay\x8F\xCD", u("交響曲第９番　第４楽章")},
        {"Shift_JIS: ASCII, then kanji", "No.1 \x8F\x5C\x8C\x8E", u("No.1 十月")},
        {"Shift_JIS: a kanji after Latin capitals", "BGM\x8FW", u("BGM集")},
        {"Shift_JIS: a kanji after a Latin word", "Blue\x8A" "C", u("Blue海")},
        {"Shift_JIS: MIDI and a kanji", "\x88\xA4\x82\xCC\x83" "e\x81[\x83}(MIDI\x94\xC5)", u("愛のテーマ(MIDI版)")},
        {"Shift_JIS: an NEC circled digit", "\x87@\x83I\x81[\x83v\x83j\x83\x93\x83O", u("①オープニング")},
        {"Shift_JIS: half-width katakana", "\xB1\xDD\xC0\xDE\xC3", u("ｱﾝﾀﾞﾃ")},
        {"Shift_JIS: half-width katakana and a digit",
         "\xC4\xDE\xD7\xB8\xB4" "3 \xB5\xB0\xCC\xDF\xC6\xDD\xB8\xDE", u("ﾄﾞﾗｸｴ3 ｵｰﾌﾟﾆﾝｸﾞ")},
        {"Shift_JIS: half-width katakana after Latin capitals", "FF\xD2\xC4\xDE\xDA\xB0", u("FFﾒﾄﾞﾚｰ")},
        {"Shift_JIS: half-width and full-width together",
         "\x96\xE9\x96\xBE\x82\xAF\x82\xCC\xBD\xB7\xAC\xAF\xC4", u("夜明けのｽｷｬｯﾄ")},
        {"Shift_JIS: half-width ﾃｰﾏ, whose first two bytes are UTF-8", "\xC3\xB0\xCF", u("ﾃｰﾏ")},
        {"Shift_JIS: half-width ﾃｰ, well-formed UTF-8 as a whole", "\xC3\xB0", u("ﾃｰ")},
        {"Shift_JIS: half-width ﾏｲﾎｰﾑ", "\xCF\xB2\xCE\xB0\xD1", u("ﾏｲﾎｰﾑ")},
        {"Shift_JIS: half-width katakana with a full-width dot", "\xC3\xB0\xCF\x81" "EFF5", u("ﾃｰﾏ・FF5")},
        {"Shift_JIS: a kana particle between Latin words", "GS\x82\xCDSC-88", u("GSはSC-88")},
        {"Shift_JIS: a kanji whose second byte is a Latin letter, before Latin letters", "\x8ERMIDI", u("山MIDI")},
        {"Shift_JIS: such a kanji after Latin capitals, half-width katakana after it", "SFC\x8A" "C \xDB\xDD\xC4\xDE",
         u("SFC海 ﾛﾝﾄﾞ")},
        {"Shift_JIS: an IBM extension kanji in a name", "\xFB\xFC\x8B\xB4\x83\x81\x83h\x83\x8C\x81[", u("髙橋メドレー")},
        {"UTF-8: Japanese", "\xE6\x98\xA5\xE3\x81\xAE\xE6\xB5\xB7", u("春の海")},
        {"UTF-8: a dash and kanji", "Op.27 \xE2\x80\x93 \xE6\x9C\x88\xE5\x85\x89", u("Op.27 – 月光")},
        {"UTF-8: German", "F\xC3\xBCr Elise", u("Für Elise")},
        {"UTF-8: French capital", "\xC3\x87" "a plane pour moi", u("Ça plane pour moi")},
        {"UTF-8: Spanish", "Se\xC3\xB1orita", u("Señorita")},
        {"UTF-8: a copyright sign", "\xC2\xA9 1995 Roland", u("© 1995 Roland")},
        {"UTF-8: Russian", "\xD0\x9A\xD0\xB0\xD0\xBB\xD0\xB8\xD0\xBD\xD0\xBA\xD0\xB0", u("Калинка")},
        {"UTF-8: Greek", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1", u("Ελλάδα")},
        {"Latin-1: German", "F\xFCr Elise", u("Für Elise")},
        {"Latin-1: an accent at the end", "Caf\xE9", u("Café")},
        {"Latin-1: accents that pair with the letter after them", "Cr\xE8me br\xFBl\xE9" "e", u("Crème brûlée")},
        {"Latin-1: ñ", "Se\xF1orita", u("Señorita")},
        {"Latin-1: ñ again", "Pi\xF1" "a Colada", u("Piña Colada")},
        {"Latin-1: ã", "S\xE3o Paulo", u("São Paulo")},
        {"Latin-1: ç and ã side by side", "Can\xE7\xE3o do Mar", u("Canção do Mar")},
        {"Latin-1: é before a letter", "Gymnop\xE9" "die No.1", u("Gymnopédie No.1")},
        {"Latin-1: a capital Ç", "\xC7" "a plane pour moi", u("Ça plane pour moi")},
        {"Latin-1: a capital Ö", "\xD6sterreichische Hymne", u("Österreichische Hymne")},
        {"Latin-1: ß", "An der sch\xF6nen blauen Donau (Stra\xDF" "e)", u("An der schönen blauen Donau (Straße)")},
        {"Latin-1: a copyright sign", "\xA9 1995 Roland", u("© 1995 Roland")},
        {"Latin-1: capitals with accents", "\xC9T\xC9", u("ÉTÉ")},
        {"Latin-1: a half", "\xBD Moon", u("½ Moon")},
        {"CP1252: curly quotes", "\x93Yesterday\x94", u("“Yesterday”")},
        {"CP1252: an apostrophe", "Don\x92t Stop Me Now", u("Don’t Stop Me Now")},
        {"CP1252: an en dash", "Sonata No.14 \x96 Moonlight", u("Sonata No.14 – Moonlight")},
        {"CP1252: an ellipsis and a trade mark", "Tetris\x99 Theme\x85", u("Tetris™ Theme…")},
        {"CP1252: a euro sign", "Money \x80", u("Money €")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rux::platform::decodeText(c.bytes), c.text);
        // And as the playlist shows it, read from a file's track name.
        rux::fakes::FakeFiles files;
        // The 25 counts past the NUL bytes that would otherwise end the literal: 14 of file
        // header, 8 of track header, then a delta of 0 and FF 03. The title's length is written as
        // one byte, which holds 127 at most, since larger values take more bytes in a MIDI file.
        // The track claims 64 bytes whatever the title, so with these short titles the data ends
        // before the claim does.
        files.files["/music/song.mid"] = std::string("MThd\0\0\0\x06\0\0\0\x01\0\x60MTrk\0\0\0\x40\0\xFF\x03", 25) +
                                         char(c.bytes.size()) + c.bytes;
        EXPECT_EQ(rux::playlist::GetMidiTitle(files, "/music/", "song.mid"), c.text);
    }
}

}  // namespace
