// A model with a type as deep as the builders allow (KIVO::MAX_TYPE_DEPTH)
// in every place that declares one, through every stage after the type
// checker: the compiler's layout and code of deep records, arrays and
// constants, the instantiation of a process set, and searches over them.

#include "checker_fixture.h"

#include "kivo/deep_types.h"
#include "model/tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using model::resetModelTables;

using namespace checker_test;
using verifier::CheckerOptions;
using verifier::JOB_NOT_SATISFIED;
using verifier::JOB_SATISFIED;
using verifier::ModelChecker;

namespace
{
    struct TypeDepthTest : ::testing::Test
    {
        KIVO::TimedAutomataSystem model;
        CheckerOptions options;
        base::Ref<ModelChecker> checker;

        TypeDepthTest() { resetModelTables(); }
        ~TypeDepthTest() override
        {
            checker = base::Ref<ModelChecker>();
            resetModelTables();
        }

        int32_t run(const std::string& text)
        {
            std::string message;
            base::Ref<TestJob> job = makeJob(*checker, text, &message);
            EXPECT_TRUE(job) << text << ": " << message;
            if (!job) {
                return -1;
            }
            checker->run(job.get());
            return job->result;
        }
    };
}

TEST_F(TypeDepthTest, AModelWithEveryTypeAtTheLimitIsSearched)
{
    const std::string text = zalmir_test::deepTypesModel();
    ASSERT_TRUE(parseSystemBuffer(text.c_str(), &model, true))
        << (model.getErrors().empty() ? "" : model.getErrors()[0].message);
    checker = new ModelChecker(&model, &options);
    ASSERT_FALSE(model.hasErrors()) << model.getErrors()[0].message;
    ASSERT_TRUE(checker->getSystem());
    EXPECT_EQ(checker->getSystem()->processes.size(), 4u);  // P1, Q and the two of PS

    // P1 takes its edge (deep records and arrays compared, a deep channel
    // synchronised) and sets i to k + n + e, e of a deep range.
    struct Case
    {
        const char* property;
        int32_t result;
    };
    const std::vector<Case> cases = {
        {"E<> P1.B", JOB_SATISFIED},
        {"E<> i == 2", JOB_SATISFIED},
        {"E<> i == 3", JOB_NOT_SATISFIED},
        {"A[] g1 == g2 && a1 == a2 && h.f == h.f", JOB_SATISFIED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.property), c.result) << c.property;
    }
}
