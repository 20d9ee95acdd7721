#include "playlist/title_reader.h"

#include "rux/codepage.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace rux::playlist {
namespace {

constexpr std::size_t kScanBytes = 512;

// The ideographic space U+3000 counts as a blank along with U+0020: many
// Japanese titles are padded with full-width blanks.
bool isBlank(QChar c) {
    return c == QChar(0x0020) || c == QChar(0x3000);
}

QString trimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

// platform::decodeText(), without its encoding tests for plain ASCII, the
// common case: UTF-8, code page 932 and code page 1252 all read it as it is.
QString decode(std::string_view bytes) {
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return rux::platform::decodeText(bytes);
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

TitleReader::TitleReader(rux::platform::Files& files, const std::string& folder)
    : files_(files), path_(folder), folderSize_(folder.size()) {}

QString TitleReader::title(const std::string& fileName) {
    static_assert(std::tuple_size_v<decltype(buffer_)> == kScanBytes);
    auto noTitle = [&] { return rux::platform::displayName(fileName); };

    path_.resize(folderSize_);
    path_ += fileName;
    // Zeros stand for whatever a short or unreadable file does not give.
    const std::size_t got = std::min(files_.readPrefix(path_, reinterpret_cast<char*>(buffer_.data()), kScanBytes),
                                     kScanBytes);
    std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(got), buffer_.end(), 0);

    std::size_t lengthAt = 0;  // 0: no pair found; a found pair gives 2 or more
    for (std::size_t i = 0; i + 1 < kScanBytes; ++i) {
        if (buffer_[i] == 0xFF && (buffer_[i + 1] == 0x03 || buffer_[i + 1] == 0x01)) {
            lengthAt = i + 2;
            break;
        }
    }
    if (lengthAt == 0) return noTitle();

    // A pair in the last two bytes has no length byte: length 0.
    const std::size_t length = lengthAt < kScanBytes ? buffer_[lengthAt] : 0;
    const std::size_t first = lengthAt + 1;
    const std::size_t end = std::min(first + length, kScanBytes);
    const std::string_view bytes = first < end
        ? std::string_view(reinterpret_cast<const char*>(buffer_.data()) + first, end - first)
        : std::string_view();

    const QString title = trimBlanks(decode(bytes));
    if (title.isEmpty() || title == QStringLiteral(".")) return noTitle();
    return title;
}

QString GetMidiTitle(rux::platform::Files& files, const std::string& folder, const std::string& fileName) {
    return TitleReader(files, folder).title(fileName);
}

}  // namespace rux::playlist
