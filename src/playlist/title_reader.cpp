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

}  // namespace

QString GetMidiTitle(rux::platform::Files& files, const std::string& folder, const std::string& fileName) {
    auto noTitle = [&] { return rux::platform::displayName(fileName); };

    // Zeros stand for whatever a short or unreadable file does not give.
    std::array<unsigned char, kScanBytes> buffer{};
    files.readPrefix(folder + fileName, reinterpret_cast<char*>(buffer.data()), buffer.size());

    std::size_t lengthAt = 0;  // 0: no pair found; a found pair gives 2 or more
    for (std::size_t i = 0; i + 1 < kScanBytes; ++i) {
        if (buffer[i] == 0xFF && (buffer[i + 1] == 0x03 || buffer[i + 1] == 0x01)) {
            lengthAt = i + 2;
            break;
        }
    }
    if (lengthAt == 0) return noTitle();

    // A pair in the last two bytes has no length byte: length 0.
    const std::size_t length = lengthAt < kScanBytes ? buffer[lengthAt] : 0;
    const std::size_t first = lengthAt + 1;
    const std::size_t end = std::min(first + length, kScanBytes);
    const std::string_view bytes = first < end
        ? std::string_view(reinterpret_cast<const char*>(buffer.data()) + first, end - first)
        : std::string_view();

    const QString title = trimBlanks(rux::platform::decodeText(bytes));
    if (title.isEmpty() || title == QStringLiteral(".")) return noTitle();
    return title;
}

}  // namespace rux::playlist
