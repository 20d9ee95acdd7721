// What the reader makes of the shared corpus, of large generated songs and
// of a few thousand mutated copies of them, as digests: every event (time
// to the bit, track, status, data, payload bytes), the header fields, the
// length, the loop, the reason for a refusal and the chase at a few points. The table
// in reader_digests.txt was written by this test from a reader known to be
// right; a change to the reader that keeps what it reads keeps every row.
//
//   RUX_WRITE_DIGESTS=FILE smf_digest_test    writes the table instead of checking it
#include "sequencer/smf.h"

#include "support/corpus.h"
#include "support/smf.h"
#include "support/file_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace smf = rux::sequencer::smf;

namespace {

const fs::path kCorpus = rux::tests::corpusFolder();
const fs::path kTable = fs::path(RUX_SOURCE_DIR) / "tests" / "smf" / "reader_digests.txt";

using rux::tests::slurp;

// FNV-1a, 64 bits.
struct Digest {
    std::uint64_t h = 14695981039346656037ull;
    void add(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    }
    template <class T>
    void value(T v) {
        add(&v, sizeof v);
    }
    void text(std::string_view s) {
        value(s.size());
        add(s.data(), s.size());
    }
};

void addEvent(Digest& d, const smf::Song& song, const smf::Event& e) {
    d.value(e.ms);
    d.value(e.track);
    d.value(e.status);
    d.value(e.data1);
    d.value(e.data2);
    if (e.status >= 0xF0) d.text(std::string_view(song.payload).substr(e.offset, e.length));
}

// The digest of one read: what a player gets from it.
std::uint64_t digestOf(const std::string& bytes) {
    Digest d;
    std::string why;
    const auto song = smf::read(bytes, &why);
    if (!song) {
        d.text("refused");
        d.text(why);
        return d.h;
    }
    d.value(song->format);
    d.value(song->division);
    d.value(song->tracks);
    d.value(song->lengthMs);
    d.value(song->loop.has_value());
    if (song->loop) {
        d.value(song->loop->startTick);
        d.value(song->loop->endTick);
        d.value(song->loop->startMs);
        d.value(song->loop->endMs);
    }
    d.value(song->events.size());
    for (const smf::Event& e : song->events) addEvent(d, *song, e);
    for (double at : {0.0, song->lengthMs / 3, song->lengthMs / 2, song->lengthMs}) {
        const auto chased = smf::chase(*song, at);
        d.value(chased.size());
        for (const smf::Event& e : chased) addEvent(d, *song, e);
    }
    return d.h;
}

// A small deterministic generator (xorshift64*).
struct Random {
    std::uint64_t s;
    explicit Random(std::uint64_t seed) : s(seed * 2654435761u + 0x9E3779B97F4A7C15ull) {}
    std::uint64_t next() {
        s ^= s >> 12, s ^= s << 25, s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
    std::size_t below(std::size_t n) { return n ? std::size_t(next() % n) : 0; }
};

// One to four edits of the kinds that break readers: a byte set to a value
// that matters in a file, a bit flipped, bytes inserted, cut or repeated.
std::string mutate(std::string bytes, Random& r) {
    static const unsigned char kTelling[] = {0x00, 0x01, 0x2F, 0x51, 0x7F, 0x80, 0x81, 0x90,
                                             0xB0, 0xC0, 0xF0, 0xF7, 0xFF, 0xFE, 0xF2, 0x03};
    const int edits = 1 + int(r.below(4));
    for (int k = 0; k < edits; ++k) {
        const std::size_t at = r.below(bytes.size() + 1);
        switch (r.below(6)) {
        case 0:
            if (at < bytes.size()) bytes[at] = char(kTelling[r.below(sizeof kTelling)]);
            break;
        case 1:
            if (at < bytes.size()) bytes[at] = char(bytes[at] ^ (1 << r.below(8)));
            break;
        case 2: {
            std::string ins(1 + r.below(6), '\0');
            for (char& c : ins) c = char(r.below(3) ? kTelling[r.below(sizeof kTelling)] : r.below(256));
            bytes.insert(at, ins);
            break;
        }
        case 3:
            bytes.erase(at, 1 + r.below(8));
            break;
        case 4:
            if (at < bytes.size()) bytes.insert(at, bytes.substr(at, 1 + r.below(16)));
            break;
        default:
            if (at < bytes.size()) bytes.resize(at);  // cut short
            break;
        }
    }
    return bytes;
}

// Generated songs that the corpus lacks: many dense tracks (the reader's
// merge and any work it splits by track), format 2, a song whose ticks pass
// 32 bits, SMPTE time, a RIFF wrapper.
std::string vlq(std::uint32_t v) {
    std::string out(1, char(v & 0x7F));
    while (v >>= 7) out.insert(out.begin(), char(0x80 | (v & 0x7F)));
    return out;
}

std::string denseTrack(int k, std::size_t events, bool tempi) {
    std::string t;
    for (std::size_t i = 0; i < events; ++i) {
        const int key = 36 + int((i * 7 + std::size_t(k) * 5) % 48);
        t += vlq(i % 3 == 0 ? 30 + k : 0) + rux::tests::bytes({0x90 | (k & 15), key, 90});
        t += vlq(20) + rux::tests::bytes({key, 0});  // running status, velocity 0
        if (i % 50 == 0) t += vlq(0) + rux::tests::bytes({0xB0 | (k & 15), 7, int(60 + i % 60)});
        if (i % 333 == 0) t += vlq(1) + rux::tests::bytes({0xF0, 4, 0x41, 0x10, 0x42, 0xF7});
        if (tempi && i % 97 == 0) t += vlq(0) + rux::tests::bytes({0xFF, 0x51, 3, 0x07, int(i % 200), 0x20});
    }
    return t + vlq(0) + rux::tests::bytes({0xFF, 0x2F, 0});
}

std::map<std::string, std::string> generatedSongs() {
    using rux::tests::song;
    std::map<std::string, std::string> out;
    std::vector<std::string> many;
    for (int k = 0; k < 24; ++k) many.push_back(denseTrack(k, 4000 + 300 * k, k % 5 == 0));
    out["gen-dense-24-tracks"] = song(1, 480, many);
    // Large enough for the reader's work on big files (a few MB, 8 tracks
    // striking together), with loop markers and tempo changes in several tracks.
    std::vector<std::string> big;
    for (int k = 0; k < 8; ++k)
        big.push_back(rux::tests::bytes({0, 0xB0 | k, k == 3 ? 111 : 10, 64}) + denseTrack(k, 90000, k % 3 == 0));
    out["gen-big-8-tracks"] = song(1, 96, big);
    // Past 16 MiB of tracks, where the reader gathers on a thread of its own.
    std::vector<std::string> huge;
    for (int k = 0; k < 8; ++k) huge.push_back(denseTrack(k, 300000 + 1000 * k, k % 4 == 1));
    out["gen-huge-8-tracks"] = song(1, 480, huge);
    out["gen-format-2"] = song(2, 96, {denseTrack(0, 3000, true), denseTrack(1, 10, false), denseTrack(2, 2000, true)});
    out["gen-smpte"] = song(1, 0xE728, {denseTrack(0, 2000, true), denseTrack(1, 2000, false)});
    std::string wide;
    for (int i = 0; i < 40; ++i) wide += vlq(0x0FFFFFFF) + rux::tests::bytes({0x90, 60, 100});
    out["gen-wide-ticks"] = song(0, 1, {wide + vlq(0) + rux::tests::bytes({0xFF, 0x2F, 0})});
    const std::string inner = song(1, 480, {denseTrack(3, 500, true), denseTrack(4, 500, false)});
    std::string riff = "RMID" + rux::tests::chunk("data", inner);
    out["gen-riff"] = rux::tests::chunk("RIFF", riff);
    return out;
}

// Each source's row: the digest of the source itself and one over its
// mutants in order.
struct Row {
    std::uint64_t source = 0;
    std::uint64_t mutants = 0;
};

Row rowOf(const std::string& name, const std::string& bytes, int mutants) {
    Row row{digestOf(bytes), 0};
    Digest all;
    Random r(std::hash<std::string>{}(name) ^ bytes.size());
    for (int i = 0; i < mutants; ++i) all.value(digestOf(mutate(bytes, r)));
    row.mutants = all.h;
    return row;
}

std::map<std::string, Row> computeRows() {
    std::map<std::string, Row> rows;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kCorpus))
        if (entry.path().extension() == ".mid") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& path : files) rows[path.filename().string()] = rowOf(path.filename().string(), slurp(path), 50);
    for (const auto& [name, bytes] : generatedSongs())
        rows[name] = rowOf(name, bytes, bytes.size() > (std::size_t{16} << 20) ? 2 : 12);
    return rows;
}

std::map<std::string, Row> loadTable() {
    std::map<std::string, Row> rows;
    std::ifstream in(kTable);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, source, mutants;
        fields >> name >> source >> mutants;
        rows[name] = {std::stoull(source, nullptr, 16), std::stoull(mutants, nullptr, 16)};
    }
    return rows;
}

TEST(SmfDigests, EveryCorpusFileAndMutantReadsAsBefore) {
    RUX_SKIP_WITHOUT_CORPUS();
    const auto rows = computeRows();
    if (const char* out = std::getenv("RUX_WRITE_DIGESTS")) {
        std::ofstream file(out);
        file << "# name, digest of the read, digest of its mutants' reads (smf_digest_test writes it)\n";
        char buf[64];
        for (const auto& [name, row] : rows) {
            std::snprintf(buf, sizeof buf, " %016llx %016llx\n", (unsigned long long)row.source,
                          (unsigned long long)row.mutants);
            file << name << buf;
        }
        GTEST_SKIP() << "table written to " << out;
    }
    const auto table = loadTable();
    ASSERT_GE(table.size(), 70u) << kTable;
    EXPECT_EQ(rows.size(), table.size());
    for (const auto& [name, row] : rows) {
        const auto it = table.find(name);
        ASSERT_NE(it, table.end()) << name << " is not in the table";
        EXPECT_EQ(row.source, it->second.source) << name << ": the read itself differs";
        EXPECT_EQ(row.mutants, it->second.mutants) << name << ": a mutant's read differs";
    }
}

// The mutants are not all refused, nor all read alike: the rows test the
// reader's leniency, not only its refusals.
TEST(SmfDigests, MutantsExerciseBothReadsAndRefusals) {
    RUX_SKIP_WITHOUT_CORPUS();
    int read = 0, refused = 0, changed = 0;
    for (const auto& entry : fs::directory_iterator(kCorpus)) {
        if (entry.path().extension() != ".mid") continue;
        const std::string source = slurp(entry.path());
        const auto original = smf::read(source);
        Random r(source.size());
        for (int i = 0; i < 50; ++i) {
            const auto song = smf::read(mutate(source, r));
            if (!song) {
                ++refused;
                continue;
            }
            ++read;
            if (!original || song->events.size() != original->events.size()) ++changed;
        }
    }
    EXPECT_GT(read, 1000);
    EXPECT_GT(refused, 50);
    EXPECT_GT(changed, 500);
}

}  // namespace
