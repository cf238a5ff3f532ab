// The depth limit of types across a whole model: every place that declares
// a type takes one as deep as the limit through the parser, the builders
// and the type checker, and one level more is the recorded error of the
// builders, nothing else.

#include "kivo/deep_types.h"
#include "kivo/recorded_texts.h"
#include "kivo/system.h"
#include "kivo/typechecker/entry_points.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace KIVO;

using zalmir_test::deepTypesModel;
using zalmir_test::TYPE_PLACES;
using zalmir_test::TYPE_TOO_DEEP;
using zalmir_test::TypePlace;

TEST(TypeDepth, EveryPlaceTakesATypeAsDeepAsTheLimit)
{
    TimedAutomataSystem system;
    EXPECT_TRUE(parseSystemBuffer(deepTypesModel().c_str(), &system, true));
    EXPECT_EQ(zalmir_test::messages(system.getErrors()), std::vector<std::string>());
    EXPECT_EQ(zalmir_test::messages(system.getWarnings()), std::vector<std::string>());
}

// Regression: some 60,000 chained type names in any of these places ended
// the process with a stack overflow while the model was read or checked.
TEST(TypeDepth, OneLevelMoreAnywhereIsTheOneErrorOfTheModel)
{
    for (const TypePlace& place : TYPE_PLACES) {
        for (uint32_t depth : {MAX_TYPE_DEPTH + 1, 5 * MAX_TYPE_DEPTH}) {
            TimedAutomataSystem system;
            EXPECT_FALSE(parseSystemBuffer(deepTypesModel(place.name, depth).c_str(), &system, true));
            EXPECT_EQ(zalmir_test::messages(system.getErrors()), std::vector<std::string>{TYPE_TOO_DEEP})
                << place.name << " " << depth;
        }
    }
}
