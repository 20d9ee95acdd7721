// The title found by the byte scan of a file's first 512 bytes.
#include "fakes/fake_files.h"
#include "playlist/title_reader.h"
#include "rux/codepage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

using rux::playlist::GetMidiTitle;

// The trailing slash matters, since the fake's keys are made by joining folder and name as they
// are.
const std::string kFolder = "/music/";
// Doubles as the expected title wherever the scan finds nothing usable.
const std::string kName = "song.mid";

std::string zeros(std::size_t n) { return std::string(n, '\0'); }

// `size` bytes of zeros with `bytes` written at `at`.
std::string place(std::size_t size, std::size_t at, const std::string& bytes) {
    // `at` must not exceed `size`, or replace throws. Bytes running past the end lengthen the
    // string, and the substr below cuts it back to `size`.
    std::string out = zeros(size);
    out.replace(at, bytes.size(), bytes);
    return out.substr(0, size);
}

// The header chunk and the first track's chunk header (bytes 0 to 21).
std::string smfStart(const std::string& trackLength = std::string("\0\0\0\x40", 4)) {
    // The explicit count of 18 is needed because the literal holds NULs and would otherwise end
    // after "MThd". With a four-byte track length the first event's delta time is at byte 22 and
    // its FF at 23. The length stays at 0x40 whatever a case appends.
    return std::string("MThd\0\0\0\x06\0\0\0\x01\0\x60MTrk", 18) + trackLength;
}

// Shift_JIS bytes: 曲 8B C8, 名 96 BC, ideographic space 81 40.
const std::string kKyoku = "\x8B\xC8";
const std::string kMei = "\x96\xBC";
// Its second byte is an ASCII "@", so trimming single 0x20 bytes would not remove this blank.
const std::string kWideBlank = "\x81\x40";

// `fileName` comes last so that rows can leave it out. An empty `file` string is a file of 0
// bytes, which is not the same as no file.
struct TitleCase {
    const char* name;
    std::optional<std::string> file;  // nothing: no such file
    QString title;
    std::string fileName = kName;
};

// The pair sought is FF 01 or FF 03, wherever it lies in the 512 bytes; the first one decides,
// even when its text is empty. The next byte is the whole length, not a variable-length quantity:
// 0x81 means 129, so "\x01Title" gives 6 characters and 123 NULs follow. Text past the end of a
// short file reads as NULs, but text past byte 511 is dropped: a pair at 505 has its length at 507
// and keeps bytes 508 to 511.
TEST(GetMidiTitle, Table) {
    const QString noTitle = QString::fromStdString(kName);
    const TitleCase cases[] = {
        {"track name after the headers", smfStart() + std::string("\0\xFF\x03\x05Intro", 9), "Intro"},
        {"a 100-byte file whose 20-byte name ends after 10 bytes",
         place(100, 0, smfStart()).replace(86, 4, std::string("\0\xFF\x03\x14", 4)).replace(90, 10, "0123456789"),
         "0123456789" + QString(10, QChar(0))},
        {"a text event before the track name wins",
         smfStart() + std::string("\0\xFF\x01\x04Text\0\xFF\x03\x04Name", 16), "Text"},
        {"an empty first text gives the file name even with a name after it",
         smfStart() + std::string("\0\xFF\x03\x00\0\xFF\x01\x05Later", 13), noTitle},
        {"a pair in the track chunk's length field counts", smfStart(std::string("\0\0\xFF\x03", 4)) + "\x02" "AB",
         "AB"},
        {"a pair at 509 and 510: the text lies beyond the buffer", place(600, 509, std::string("\xFF\x03\x05Title", 8)),
         noTitle},
        {"a pair at 510 and 511 has no length byte", place(600, 510, std::string("\xFF\x01\x05Title", 8)), noTitle},
        {"a pair at 508 and 509, its length at 510 and its one character at 511",
         place(600, 508, std::string("\xFF\x01\x01Z", 4)), "Z"},
        {"a pair at 505 and 506 with length 10 keeps four bytes",
         place(600, 505, std::string("\xFF\x03\x0AWXYZabcdef", 13)), "WXYZ"},
        {"length byte 0x81 takes 129 bytes, the second length byte first",
         smfStart() + std::string("\0\xFF\x03\x81\x01Title", 10), "\x01Title" + QString(123, QChar(0))},
        {"blanks at both ends are trimmed", smfStart() + std::string("\0\xFF\x03\x06 Song ", 10), "Song"},
        {"tabs and NUL are not blanks", smfStart() + std::string("\0\xFF\x03\x05\tSong", 9), "\tSong"},
        {"only blanks", smfStart() + std::string("\0\xFF\x03\x03   ", 7), noTitle},
        {"the text \".\"", smfStart() + std::string("\0\xFF\x03\x01.", 5), noTitle},
        {"\".\" in blanks", smfStart() + std::string("\0\xFF\x03\x03 . ", 7), noTitle},
        {"a 0-byte file", std::string(), noTitle},
        {"a missing file", std::nullopt, noTitle},
        {"no pair in the first 512 bytes", place(1000, 600, std::string("\xFF\x03\x05Title", 8)), noTitle},
        {"Shift_JIS Japanese text", smfStart() + std::string("\0\xFF\x03\x04", 4) + kKyoku + kMei, QString::fromUtf8("曲名")},
        {"ideographic spaces padding a title are trimmed",
         smfStart() + std::string("\0\xFF\x03\x0A", 4) + kWideBlank + kWideBlank + kKyoku + " " + kWideBlank + " ",
         QString::fromUtf8("曲")},
        {"a double-byte character cut by the length", smfStart() + std::string("\0\xFF\x03\x03", 4) + kKyoku + kMei,
         QString::fromUtf8("曲") + QChar(0xFFFD)},
        {"a Shift_JIS file name stands in as text", std::nullopt, QString::fromUtf8("曲.mid"), kKyoku + ".mid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rux::fakes::FakeFiles files;
        // A row without a file adds no entry, so the reader meets a path that does not exist.
        if (c.file) files.files[kFolder + c.fileName] = *c.file;
        EXPECT_EQ(GetMidiTitle(files, kFolder, c.fileName), c.title);
    }
}

// Titles as their authors wrote them: Shift_JIS, UTF-8 or Latin-1, told
// apart by the bytes alone. `alsoCp932` notes which rows' bytes would decode
// as code page 932 as well, so the order of the rule is what keeps them right.
TEST(GetMidiTitle, EncodingTable) {
    // The length is a single byte, so a text must stay under 256 bytes. The text starts at byte
    // 26, after the 22 header bytes, the delta time, the pair and the length.
    auto titled = [](const std::string& text) {
        return smfStart() + std::string("\0\xFF\x03", 3) + char(text.size()) + text;
    };
    const QString noTitle = QString::fromStdString(kName);
    // Decoding without a fault does not settle the encoding. E8 6D in "Cr\xE8me" is a valid
    // Shift_JIS pair, yet Latin-1 is expected; C3 B0 is valid UTF-8, yet half-width katakana is. A
    // lone E9 at the end of "Caf\xE9" has no second byte, so code page 932 is ruled out there.
    const struct {
        const char* name;
        std::string file;
        QString title;
        bool alsoCp932;  // the title's bytes decode as code page 932 without a fault
    } cases[] = {
        {"ASCII", titled("Moonlight Sonata"), "Moonlight Sonata", true},
        {"Shift_JIS whose second bytes are 0x5C: 表示ソフト", titled("\x95\x5C\x8E\xA6\x83\x5C\x83\x74\x83\x67"),
         QString::fromUtf8("表示ソフト"), true},
        {"Shift_JIS mixed with ASCII", titled("No.1 \x8F\x5C\x8C\x8E"), QString::fromUtf8("No.1 十月"), true},
        {"Shift_JIS half-width katakana", titled("\xB1\xDD\xC0\xDE\xC3"), QString::fromUtf8("ｱﾝﾀﾞﾃ"), true},
        {"UTF-8 Japanese: 春の海", titled("\xE6\x98\xA5\xE3\x81\xAE\xE6\xB5\xB7"), QString::fromUtf8("春の海"), true},
        {"UTF-8 Japanese: さくら", titled("\xE3\x81\x95\xE3\x81\x8F\xE3\x82\x89"), QString::fromUtf8("さくら"), false},
        {"UTF-8 mixed with ASCII", titled("Op.27 \xE2\x80\x93 \xE6\x9C\x88\xE5\x85\x89"), QString::fromUtf8("Op.27 – 月光"),
         false},
        {"UTF-8 Latin letters", titled("F\xC3\xBCr Elise"), QString::fromUtf8("Für Elise"), true},
        {"Latin-1", titled("F\xFCr Elise"), QString::fromUtf8("Für Elise"), false},
        {"Latin-1 ending in a letter that is a Shift_JIS lead byte", titled("Caf\xE9"), QString::fromUtf8("Café"), false},
        {"Shift_JIS cut at byte 511 inside a character",
         place(600, 505, std::string("\xFF\x03\x0A" "A\x95\x5C\x83\x5C", 8)), QString::fromUtf8("A表") + QChar(0xFFFD),
         false},
        {"UTF-8 cut at byte 511 inside a character", place(600, 505, std::string("\xFF\x03\x0A" "\xE6\x98\xA5\xE3\x81", 8)),
         QString::fromUtf8("春") + QChar(0xFFFD), false},
        {"a UTF-8 title that a short file ends: its NULs stay",
         place(100, 0, smfStart()).replace(82, 4, std::string("\0\xFF\x03\x14", 4)).replace(86, 9,
             "\xE6\x98\xA5\xE3\x81\xAE\xE6\xB5\xB7"),
         QString::fromUtf8("春の海") + QString(11, QChar(0)), true},
        {"a NUL inside a Shift_JIS title is a character", titled(std::string("\x8F\x5C\0\x8C\x8E", 5)),
         QString::fromUtf8("十") + QChar(0) + QString::fromUtf8("月"), true},
        {"UTF-8 ideographic spaces are trimmed", titled("\xE3\x80\x80\xE6\x9C\x88\xE3\x80\x80"), QString::fromUtf8("月"),
         false},
        {"a UTF-8 text of blanks gives the file name", titled("\xE3\x80\x80 "), noTitle, false},
        // Bytes that two encodings read without a fault: the likelier text wins.
        {"Latin-1 whose accent pairs with the next letter as Shift_JIS", titled("Cr\xE8me"), QString::fromUtf8("Crème"),
         true},
        {"Shift_JIS half-width ﾃｰ, which is well-formed UTF-8 too", titled("\xC3\xB0"), QString::fromUtf8("ﾃｰ"), true},
        {"Shift_JIS half-width ﾃｰﾏ, whose first two bytes are UTF-8 and the last a cut one", titled("\xC3\xB0\xCF"),
         QString::fromUtf8("ﾃｰﾏ"), true},
        {"Latin-1 ending in a Shift_JIS lead byte after a Shift_JIS pair", titled("Cr\xE8me Zo\xEB"),
         QString::fromUtf8("Crème Zoë"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rux::fakes::FakeFiles files;
        // Every row here has a file and the same name, so only the title's bytes differ in what
        // they ask of the decoder.
        files.files[kFolder + kName] = c.file;
        EXPECT_EQ(GetMidiTitle(files, kFolder, kName), c.title);
        // The title's own bytes, as the scan collects them.
        std::string bytes = c.file.substr(0, 512);
        // Pads a short file with NULs, so that a title running past its end gets the same bytes as
        // in the scan.
        bytes.resize(512, '\0');
        // Looking for FF 03 alone is enough because no row of this table uses a text event of type
        // 01.
        const auto at = bytes.find("\xFF\x03");
        ASSERT_NE(at, std::string::npos);
        // Without the cast a length above 0x7F would be negative where char is signed, and turn
        // into a huge size.
        const std::size_t length = static_cast<unsigned char>(bytes[at + 2]);
        // substr stops at the end of the buffer: for the pair at 505 with length 10 it returns the
        // four bytes from 508 on.
        bytes = bytes.substr(at + 3, length);
        // Keeps the table's `alsoCp932` column true, as the decoded title alone would not show a
        // wrong entry.
        EXPECT_EQ(rux::platform::isCp932(bytes), c.alsoCp932);
    }
}

// Plain ASCII takes a short way round the encoding rule: every byte gives
// what the rule gives it.
TEST(GetMidiTitle, EveryAsciiByteReadsAsTheEncodingRuleReadsIt) {
    for (int b = 0; b < 0x80; ++b) {
        SCOPED_TRACE(b);
        // The letters on both sides keep a blank or NUL away from the ends, where trimming could
        // remove it, and keep the text at the three bytes its length states.
        const std::string text = std::string("a") + char(b) + "z";
        rux::fakes::FakeFiles files;
        files.files[kFolder + kName] = smfStart() + std::string("\0\xFF\x03\x03", 4) + text;
        EXPECT_EQ(GetMidiTitle(files, kFolder, kName), rux::platform::decodeText(text));
    }
}

// One reader for a folder's files in turn: each file is read by its own
// path, and nothing of a longer file before it shows in a shorter one.
TEST(TitleReader, FilesInTurnReadAsEachAlone) {
    rux::fakes::FakeFiles files;
    // The order matters. The first file has the longest name and a title at byte 300, past the 22
    // bytes of b.mid, so leftovers in the buffer would show as "Late" there. In the same way the
    // one byte of e.mid would let the title of d.mid through.
    const std::pair<std::string, std::optional<std::string>> songs[] = {
        {"a-long-name.mid", place(600, 300, std::string("\xFF\x03\x04Late", 7))},
        {"b.mid", smfStart()},
        {"c.mid", std::nullopt},
        {"d.mid", smfStart() + std::string("\0\xFF\x03\x02", 4) + kKyoku},
        {"e.mid", std::string("\xFF", 1)},
    };
    for (const auto& [name, bytes] : songs)
        if (bytes) files.files[kFolder + name] = *bytes;
    // The reader is shared by all the reads below, while GetMidiTitle is called afresh for each
    // name as the measure.
    rux::playlist::TitleReader reader(files, kFolder);
    for (const auto& [name, bytes] : songs) {
        SCOPED_TRACE(name);
        EXPECT_EQ(reader.title(name), GetMidiTitle(files, kFolder, name));
    }
    // Reads the long file again and then the short ones, against fixed texts, since the comparison
    // above would also pass if both ways went wrong alike.
    EXPECT_EQ(reader.title("a-long-name.mid"), "Late");
    EXPECT_EQ(reader.title("b.mid"), "b.mid");
    EXPECT_EQ(reader.title("e.mid"), "e.mid");
}

}  // namespace
