// Every model file under models/ (the hand-written verdict models and, in
// models/generated/, the benchmark models at the sizes the tests use) loads
// without errors or warnings, and every property of its .queries file
// parses and type-checks as exactly one property over it. The verdicts
// themselves wait for the search engine.

#include "verifier/property_builder.h"

#include "kivo/typechecker/entry_points.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using verifier::PropertyBuilder;

namespace fs = std::filesystem;

namespace
{
    std::vector<fs::path> modelFiles()
    {
        std::vector<fs::path> files;
        for (const char* folder : {ZALMIR_MODELS_DIR, ZALMIR_MODELS_DIR "/generated"}) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                if (entry.path().extension() == ".xml") {
                    files.push_back(entry.path());
                }
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    std::string diagnostics(const KIVO::TimedAutomataSystem& system)
    {
        std::string text;
        for (const KIVO::error_t& e : system.getErrors()) {
            text += "error " + e.path() + ": " + e.message + "\n";
        }
        for (const KIVO::error_t& e : system.getWarnings()) {
            text += "warning " + e.path() + ": " + e.message + "\n";
        }
        return text;
    }

    struct Query
    {
        std::string text;
        std::string verdict;
    };

    const std::string STATES_COMMENT = "# discrete states: ";

    /// The queries of a .queries file; lines starting with "#" are comments.
    /// A comment giving the number of discrete states must give a positive one.
    std::vector<Query> readQueries(const fs::path& file)
    {
        std::vector<Query> queries;
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            if (line.compare(0, STATES_COMMENT.size(), STATES_COMMENT) == 0) {
                EXPECT_GT(std::atol(line.c_str() + STATES_COMMENT.size()), 0) << line;
            }
            if (line.empty() || line[0] == '#') {
                continue;
            }
            const size_t tab = line.find('\t');
            queries.push_back(tab == std::string::npos ? Query{line, ""}
                                                       : Query{line.substr(0, tab), line.substr(tab + 1)});
        }
        return queries;
    }
}

TEST(ModelFiles, LoadCleanAndTheirPropertiesCheck)
{
    const std::vector<fs::path> files = modelFiles();
    ASSERT_GE(files.size(), 12u);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        KIVO::TimedAutomataSystem system;
        ASSERT_EQ(0, parseSystemXmlFile(file.c_str(), &system, true));
        ASSERT_EQ("", diagnostics(system));

        fs::path queryFile = file;
        queryFile.replace_extension(".queries");
        ASSERT_TRUE(fs::exists(queryFile));
        const std::vector<Query> queries = readQueries(queryFile);
        EXPECT_FALSE(queries.empty());
        for (const Query& query : queries) {
            SCOPED_TRACE(query.text);
            EXPECT_TRUE(query.verdict == "satisfied" || query.verdict == "not satisfied") << query.verdict;
            PropertyBuilder builder(system);
            EXPECT_EQ(0, builder.parse(query.text.c_str()));
            EXPECT_EQ(1u, builder.getProperties().size());
            EXPECT_EQ("", diagnostics(system));
            system.clearErrors();
            system.clearWarnings();
        }
    }
}
