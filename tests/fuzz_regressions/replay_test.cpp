// Replays every saved input of every fuzz target, and the seed corpus,
// through the same harness the fuzzers run. A saved input is one that once
// crashed, leaked or tripped a sanitizer; the harness aborts on a broken
// promise, and this build's sanitizers catch the rest.

#include "fuzz/harness.h"
#include "fuzz/harness_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
    using Harness = void (*)(const uint8_t*, size_t);

    std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder)
    {
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(folder)) {
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    /// Runs every file of the target's saved inputs and seeds; returns how many.
    size_t replay(const std::string& target, Harness harness)
    {
        size_t count = 0;
        for (const char* root : {ZALMIR_FUZZ_INPUTS, ZALMIR_FUZZ_CORPUS}) {
            for (const auto& file : filesIn(std::filesystem::path(root) / target)) {
                SCOPED_TRACE(file.string());
                std::ifstream in(file, std::ios::binary);
                const std::string bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
                harness(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
                ++count;
            }
        }
        return count;
    }
}

TEST(FuzzReplay, everySavedInputRunsClean)
{
    const struct
    {
        const char* target;
        Harness harness;
    } targets[] = {
        {"scanner", zalmir_fuzz::scanBytes},
        {"declarations", zalmir_fuzz::parseDeclarationsAndProperties},
        {"xml_model", zalmir_fuzz::loadXmlModel},
        {"fed_ops", zalmir_fuzz::runFederationOperations},
        {"server", zalmir_fuzz::serveBytes},
        {"server_session", zalmir_fuzz::serveStructuredSession},
    };
    for (const auto& t : targets) {
        // The seed corpus alone guarantees the target was exercised.
        EXPECT_GT(replay(t.target, t.harness), 10u) << t.target;
    }
}
