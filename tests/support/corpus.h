#pragma once
// The held corpus of test MIDI files. RUX_CORPUS in the environment names
// its folder; otherwise the build's default (CMake's RUX_CORPUS, by default
// shared/corpus/test-midi-files beside the checkout). Tests that need it
// skip, saying so, when it is absent.

#include <cstdlib>
#include <filesystem>

namespace rux::tests {

inline std::filesystem::path corpusFolder() {
    if (const char* dir = std::getenv("RUX_CORPUS"); dir && *dir) return dir;
    return RUX_CORPUS_DEFAULT;
}

}  // namespace rux::tests

// Skips the running test when the corpus folder is absent.
#define RUX_SKIP_WITHOUT_CORPUS()                                                                       \
    do {                                                                                                \
        if (!std::filesystem::is_directory(::rux::tests::corpusFolder()))                              \
            GTEST_SKIP() << "no test corpus at " << ::rux::tests::corpusFolder()                        \
                         << ": set RUX_CORPUS to its folder to run this test";                          \
    } while (0)
