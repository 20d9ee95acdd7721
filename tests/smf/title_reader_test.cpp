// The title found by the byte scan of a file's first 512 bytes.
#include "fakes/fake_files.h"
#include "playlist/title_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using rux::playlist::GetMidiTitle;

const std::string kFolder = "/music/";
const std::string kName = "song.mid";

std::string zeros(std::size_t n) { return std::string(n, '\0'); }

// `size` bytes of zeros with `bytes` written at `at`.
std::string place(std::size_t size, std::size_t at, const std::string& bytes) {
    std::string out = zeros(size);
    out.replace(at, bytes.size(), bytes);
    return out.substr(0, size);
}

// The header chunk and the first track's chunk header (bytes 0 to 21).
std::string smfStart(const std::string& trackLength = std::string("\0\0\0\x40", 4)) {
    return std::string("MThd\0\0\0\x06\0\0\0\x01\0\x60MTrk", 18) + trackLength;
}

// Shift_JIS bytes: 曲 8B C8, 名 96 BC, ideographic space 81 40.
const std::string kKyoku = "\x8B\xC8";
const std::string kMei = "\x96\xBC";
const std::string kWideBlank = "\x81\x40";

struct TitleCase {
    const char* name;
    std::optional<std::string> file;  // nothing: no such file
    QString title;
    std::string fileName = kName;
};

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
        if (c.file) files.files[kFolder + c.fileName] = *c.file;
        EXPECT_EQ(GetMidiTitle(files, kFolder, c.fileName), c.title);
    }
}

}  // namespace
