// The depth limit of expressions across a whole model: every place that
// holds an expression takes one as deep as the limit through the parser,
// the builders and the type checker, and one level more is the recorded
// error of the builders, nothing else.

#include "kivo/system.h"
#include "kivo/typechecker/entry_points.h"
#include "kivo/deep_expressions.h"
#include "kivo/recorded_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace KIVO;

using zalmir_test::DEEP_PLACES;
using zalmir_test::deepModel;
using zalmir_test::DeepPlace;
using zalmir_test::TOO_DEEP;

TEST(ExpressionDepth, EveryPlaceTakesAnExpressionAsDeepAsTheLimit)
{
    TimedAutomataSystem system;
    EXPECT_TRUE(parseSystemBuffer(deepModel().c_str(), &system, true));
    EXPECT_EQ(zalmir_test::messages(system.getErrors()), std::vector<std::string>());
    EXPECT_EQ(zalmir_test::messages(system.getWarnings()), std::vector<std::string>());
}

// Regression: a chain of some 17,000 terms in any of these places ended the
// process with a stack overflow while the model was read or checked.
TEST(ExpressionDepth, OneLevelMoreAnywhereIsTheOneErrorOfTheModel)
{
    for (const DeepPlace& place : DEEP_PLACES) {
        for (uint32_t depth : {MAX_EXPRESSION_DEPTH + 1, 5 * MAX_EXPRESSION_DEPTH}) {
            TimedAutomataSystem system;
            EXPECT_FALSE(parseSystemBuffer(deepModel(place.name, depth).c_str(), &system, true));
            EXPECT_EQ(zalmir_test::messages(system.getErrors()), std::vector<std::string>{TOO_DEEP})
                << place.name << " " << depth;
        }
    }
}

// The checks reach the bottom of a tree at the limit: the one faulty
// operand sits at its deepest leaf.
TEST(ExpressionDepth, ChecksReachTheDeepestOperand)
{
    struct Case
    {
        const char* place;
        const char* first;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"GUARD", "i++", "$Guard_must_be_side-effect_free"},
        {"INVARIANT", "i++", "$Invariant_must_be_side-effect_free"},
        {"CONST", "i", "$Must_be_computable_at_compile_time"},
        {"LOCAL", "undeclared", "$Unknown_identifier: undeclared"},
    };
    for (const Case& c : cases) {
        std::vector<DeepPlace> places = DEEP_PLACES;
        for (DeepPlace& place : places) {
            if (place.name == std::string(c.place)) {
                place.first = c.first;
            }
        }
        const std::string text = deepModel("", 0, places);
        TimedAutomataSystem system;
        EXPECT_FALSE(parseSystemBuffer(text.c_str(), &system, true));
        EXPECT_EQ(zalmir_test::messages(system.getErrors()), std::vector<std::string>{c.message}) << c.place;
    }
}
