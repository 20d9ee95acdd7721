// Which names of a folder the playlist lists, and in which order.

#include "linux/files.h"
#include "playlist/folder_listing.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Names = std::vector<std::string>;
using rux::platform::DirEntry;

// The rows hand midiFileNames() a folder's entries and compare the whole list it returns, so one
// check covers filter and order together: a name too many, a name missing or two names swapped
// fails the row.
TEST(Listing, FilterAndOrder) {
    const struct {
        const char* name;
        // The flag tells whether an entry may count as a file: with false, even old.mid, old.midi
        // and old.kar stay out of the list.
        std::vector<DirEntry> entries;
        // Names come back spelled as they went in. Case folds for the comparison alone, so A.MID
        // sorts as a.mid would but is returned as A.MID.
        Names listed;
    } cases[] = {
        {"none", {}, {}},
        {"one", {{"a.mid", true}}, {"a.mid"}},
        {"case of the extension and the order",
         {{"c.Mid", true}, {"b.mid", true}, {"A.MID", true}}, {"A.MID", "b.mid", "c.Mid"}},
        {"folders, hidden files and other extensions",
         {{"old.mid", false}, {".x.mid", true}, {"song.mp3", true}, {"mid", true}, {".mid", true},
          {"x.mid.bak", true}, {"x.midi.bak", true}, {"ok.mid", true}},
         {"ok.mid"}},
        {"the long extension in any case, nothing longer or shorter",
         {{"song.midi", true}, {"Loud.MIDI", true}, {"mixed.MiDi", true}, {"a.midx", true}, {"b.mids", true},
          {"c.midis", true}, {"d.mi", true}, {"e.smid", true}, {"f.md", true}, {"g.mid", true}, {"old.midi", false}},
         {"g.mid", "Loud.MIDI", "mixed.MiDi", "song.midi"}},
        {"karaoke files list with the MIDI files, in any case",
         {{"b.KAR", true}, {"a.kar", true}, {"c.karx", true}, {"d.ka", true}, {"old.kar", false}, {"m.mid", true}},
         {"a.kar", "b.KAR", "m.mid"}},
        {"the first and the last letter fold too",
         {{"Zoo.mid", true}, {"apple.mid", true}, {"zap.mid", true}, {"Azure.mid", true}},
         {"apple.mid", "Azure.mid", "zap.mid", "Zoo.mid"}},
        {"case ties broken by the bytes", {{"b.mid", true}, {"B.mid", true}, {"a.MID", true}}, {"a.MID", "B.mid", "b.mid"}},
        {"digits and Japanese", {{"曲2.mid", true}, {"10.mid", true}, {"曲1.mid", true}, {"2.mid", true}},
         {"10.mid", "2.mid", "曲1.mid", "曲2.mid"}},
        {"a name that is not UTF-8 still lists", {{"\x83\x65.mid", true}, {"a.mid", true}}, {"a.mid", "\x83\x65.mid"}},
        {"only A to Z fold: the signs beside them keep their places",
         {{"{.mid", true}, {"Z.mid", true}, {"`.mid", true}, {"A.mid", true}, {"[.mid", true}, {"@.mid", true}},
         {"@.mid", "[.mid", "`.mid", "A.mid", "Z.mid", "{.mid"}},
        {"names that differ only after their 16th byte",
         {{"a_long_name_past_sixteen_2.mid", true}, {"A_LONG_NAME_PAST_SIXTEEN_1.MID", true},
          {"a_long_name_past_sixteen.mid", true}},
         {"a_long_name_past_sixteen.mid", "A_LONG_NAME_PAST_SIXTEEN_1.MID", "a_long_name_past_sixteen_2.mid"}},
        {"names of 8 and 16 bytes and one byte more",
         {{"abcd.mid", true}, {"abcdefghijkl.mid", true}, {"abcd.midi", true}, {"abcdefghijkl.midi", true}},
         {"abcd.mid", "abcd.midi", "abcdefghijkl.mid", "abcdefghijkl.midi"}},
        // Past the 8th and the 16th byte too, a letter beyond ASCII folds
        // (Ä as ä) and a name that is not UTF-8 sorts by its decoded text.
        {"letters beyond ASCII fold wherever they stand",
         {{"abcdefgh\xC3\x84" "b.mid", true}, {"abcdefgh\xC3\xA4" "a.mid", true},
          {"abcdefghijklmnop\xC3\x84" "b.mid", true}, {"abcdefghijklmnop\xC3\xA4" "a.mid", true}},
         {"abcdefghijklmnop\xC3\xA4" "a.mid", "abcdefghijklmnop\xC3\x84" "b.mid", "abcdefgh\xC3\xA4" "a.mid",
          "abcdefgh\xC3\x84" "b.mid"}},
        {"a Shift_JIS name after an ASCII head sorts by its decoded text",
         {{"abcdefghij\x83\x65.mid", true}, {"abcdefghij\xC3\xA9.mid", true}},
         {"abcdefghij\xC3\xA9.mid", "abcdefghij\x83\x65.mid"}},
    };
    for (const auto& c : cases) {
        // EXPECT_EQ lets the loop go on after a failing row, so the trace is what tells which row
        // it was.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rux::playlist::midiFileNames(c.entries), c.listed);
    }
}

// The limit has to be applied after sorting, not while the entries are gathered.
TEST(Listing, HoldsAtMostTheFirst32767NamesOfTheOrder) {
    std::vector<DirEntry> entries;
    // The names run from s139999 down to s100000, the reverse of the order wanted. A list cut
    // before sorting would keep s139999 to s107233 and fail below. Adding 100000 gives every
    // number six digits, so the order of the text is the order of the numbers.
    for (int i = 40000; i-- > 0;) entries.push_back({"s" + std::to_string(100000 + i) + ".mid", true});
    const auto names = rux::playlist::midiFileNames(entries);
    // An ASSERT, because front() and back() are undefined on an empty vector.
    ASSERT_EQ(names.size(), 32767u);
    EXPECT_EQ(names.front(), "s100000.mid");
    // 32767 names counted from s100000 end at 100000 + 32766.
    EXPECT_EQ(names.back(), "s132766.mid");
}

// Every name made here ends in .mid and none starts with a dot, so one that is not listed was
// dropped for its kind and not for its name.
TEST(Listing, TheRealFolderReportsRegularFilesAndLinksToThem) {
    const rux::tests::TempFolder dir;
    const std::string d = dir.str();
    auto touch = [&](const std::string& name) { ::close(::open((d + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644)); };
    touch("real.mid");
    // A Linux file name is bytes, and 0xFF never occurs in UTF-8: the name must survive the
    // listing byte for byte.
    touch("\xff\xfe.mid");
    ::mkdir((d + "/old.mid").c_str(), 0755);
    // The links are asserted because a link that was never made would be absent from the list too,
    // and its absence would prove nothing.
    ASSERT_EQ(::symlink((d + "/real.mid").c_str(), (d + "/link.mid").c_str()), 0);
    ASSERT_EQ(::symlink((d + "/old.mid").c_str(), (d + "/dirlink.mid").c_str()), 0);
    // Nothing named gone is created, so this link has no target to take its kind from.
    ASSERT_EQ(::symlink((d + "/gone").c_str(), (d + "/dangling.mid").c_str()), 0);
    ::mkfifo((d + "/pipe.mid").c_str(), 0644);

    rux::platform::linux_::LinuxFiles files;
    auto entries = files.listFolder(d);
    ASSERT_TRUE(entries.has_value());
    // Reading a directory promises no order, so the order expected here is the work of
    // midiFileNames().
    EXPECT_EQ(rux::playlist::midiFileNames(*entries), (Names{"link.mid", "real.mid", "\xff\xfe.mid"}));
    // A folder that cannot be read gives no value, which a caller can tell from an empty folder.
    EXPECT_FALSE(files.listFolder(d + "/missing").has_value());
}

}  // namespace
