// The reader over the shared corpus of test files, with lengths checked
// against an independent reader (mido), and the fixture files kept from
// fuzzing replayed.
#include "sequencer/smf.h"
#include "support/command.h"
#include "support/corpus.h"
#include "support/file_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
namespace smf = rux::sequencer::smf;

namespace {

const char* const kPython = "/usr/bin/python3";

using rux::tests::slurp;

std::string run(const std::string& command, int* status) {
    auto r = rux::tests::runCommand(command);
    *status = r.status;
    return std::move(r.out);
}

// mido's lengths by file name; nothing in the map where mido gives none.
std::map<std::string, double> midoLengths(const fs::path& folder) {
    int status = 0;
    const std::string script = std::string(RUX_SOURCE_DIR) + "/tests/smf/mido_lengths.py";
    const std::string out = run(std::string(kPython) + " '" + script + "' '" + folder.string() + "'", &status);
    EXPECT_EQ(status, 0) << out;
    std::map<std::string, double> lengths;
    std::istringstream lines(out);
    std::string name, length;
    while (std::getline(lines, name, '\t') && std::getline(lines, length))
        if (length != "-") lengths[name] = std::stod(length);
    return lengths;
}

bool haveMido() {
    int status = 0;
    run(std::string(kPython) + " -c 'import mido' 2>/dev/null", &status);
    return status == 0;
}

TEST(SmfCorpus, EveryFileReadsOrIsRefusedAndLengthsAgreeWithMido) {
    RUX_SKIP_WITHOUT_CORPUS();
    const fs::path kCorpus = rux::tests::corpusFolder();
    if (!haveMido()) GTEST_SKIP() << kPython << " has no mido";

    // The only files that hold nothing to play.
    const std::set<std::string> refused = {"test-empty-file.mid", "test-not-a-midi-file.mid"};
    // Files mido cannot time (format 2, or damage it does not get past) but
    // whose music is plain from their text: what they should last.
    const std::map<std::string, double> withoutMido = {
        {"test-2-tracks-type-2.mid", 9000},          {"test-corrupt-file-missing-byte.mid", 4000},
        {"test-illegal-message-all.mid", 4000},      {"test-illegal-message-f4.mid", 4000},
        {"test-illegal-message-f5.mid", 4000},       {"test-illegal-message-f9.mid", 4000},
        {"test-illegal-message-fd.mid", 4000},       {"test-non-midi-track.mid", 4000},
        {"test-running-status-sysex.mid", 4000},
    };
    const auto mido = midoLengths(kCorpus);
    for (const auto& entry : fs::directory_iterator(kCorpus)) {
        if (entry.path().extension() != ".mid") continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        std::string why;
        const auto song = smf::read(slurp(entry.path()), &why);
        if (refused.count(name)) {
            EXPECT_FALSE(song.has_value());
            continue;
        }
        ASSERT_TRUE(song.has_value()) << why;
        if (const auto it = mido.find(name); it != mido.end()) {
            EXPECT_NEAR(song->lengthMs, it->second, 1.0);
        } else {
            ASSERT_TRUE(withoutMido.count(name)) << "mido gave no length";
            EXPECT_NEAR(song->lengthMs, withoutMido.at(name), 1.0);
        }
    }
}

// Inputs that once broke the reader, kept in tests/fixtures: each must read
// or be refused, and a read song must hold its promises.
TEST(SmfFixtures, FormerFaultsReadCleanly) {
    const fs::path folder = fs::path(RUX_SOURCE_DIR) / "tests" / "fixtures";
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("smf-", 0) != 0) continue;
        SCOPED_TRACE(name);
        const auto song = smf::read(slurp(entry.path()));
        if (!song) continue;
        for (std::size_t i = 1; i < song->events.size(); ++i) ASSERT_LE(song->events[i - 1].ms, song->events[i].ms);
        for (double at : {0.0, song->lengthMs / 2, song->lengthMs + 1})
            for (const auto& e : smf::chase(*song, at)) {
                EXPECT_LT(e.ms, at);
                EXPECT_NE(e.status & 0xE0, 0x80);
                EXPECT_LE(std::size_t(e.offset) + e.length, song->payload.size());
            }
    }
}

}  // namespace
