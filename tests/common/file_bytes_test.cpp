// A whole file read into memory of its own: what it holds of files short,
// long and grown since they were opened, and the pages given back.
#include "rux/regular_file.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

void write(const std::string& path, const std::string& bytes, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream(path, std::ios::binary | mode) << bytes;
}

struct Case {
    const char* name;
    std::string atOpen;      // the file when opened
    std::string addedAfter;  // appended between the open and the read
    std::size_t maxBytes;
    std::string expected;
};

TEST(FileBytes, HoldsTheWholeFileUpToOneBytePastTheLimit) {
    const std::string k5000(5000, 'a'), k9000(9000, 'b');
    const Case cases[] = {
        {"empty", "", "", 100, ""},
        {"a short file", "MThd", "", 100, "MThd"},
        {"grown since it was opened: read on to its end", k5000, k9000, 100000, k5000 + k9000},
        {"past the limit: one byte more than the limit", std::string(300, 'c'), "", 100, std::string(101, 'c')},
        {"grown past the limit", "dd", std::string(300, 'd'), 100, std::string(101, 'd')},
    };
    rux::tests::TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "song.mid").string();
        write(path, c.atOpen);
        rux::RegularFile file(path);
        ASSERT_TRUE(file.isOpen());
        write(path, c.addedAfter, std::ios::app);
        const rux::FileBytes bytes(file, c.maxBytes);
        EXPECT_FALSE(bytes.failed());
        EXPECT_EQ(std::string(bytes.bytes()), c.expected);
    }
}

TEST(FileBytes, GivesBackOnlyTheWholePagesInsideARelease) {
    rux::tests::TempFolder dir;
    const std::string path = (dir / "song.mid").string();
    write(path, std::string(4 * 4096, 'x'));
    rux::RegularFile file(path);
    rux::FileBytes bytes(file, std::size_t{1} << 20);
    ASSERT_EQ(bytes.bytes().size(), 4u * 4096);
    // From byte 100 for two pages: only the page 4096..8191 lies wholly inside.
    bytes.release(100, 2 * 4096);
    const std::string after(bytes.bytes());
    EXPECT_EQ(after.substr(0, 4096), std::string(4096, 'x'));
    EXPECT_EQ(after.substr(4096, 4096), std::string(4096, '\0'));
    EXPECT_EQ(after.substr(8192), std::string(8192, 'x'));
}

}  // namespace
