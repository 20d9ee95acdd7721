// libFuzzer target: the title reader over an in-memory file, and the code
// page 932 decoder it uses, on arbitrary bytes.
#include "fakes/fake_files.h"
#include "rux/codepage.h"
#include "playlist/title_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    rux::fakes::FakeFiles files;
    files.files["/music/song.mid"] = bytes;
    const QString title = rux::playlist::GetMidiTitle(files, "/music/", "song.mid");
    check(!title.isEmpty());
    check(title.size() <= 255);
    check(!title.startsWith(QChar(0x20)) && !title.endsWith(QChar(0x20)));

    // Code page 932 maps nothing to U+FFFD, so a replacement means a fault.
    const QString text = rux::platform::decodeCp932(bytes);
    check(text.size() <= qsizetype(size));
    check(rux::platform::isCp932(bytes) == !text.contains(QChar(0xFFFD)));
    check(!rux::platform::displayName(bytes).isNull() || size == 0);
    return 0;
}
