// Property texts over small loaded models: the kinds the builder records,
// and the refusals it records as errors on the system.

#include "verifier/property_builder.h"

#include "kivo/expression_kinds.h"
#include "kivo/typechecker/entry_points.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace KIVO;
using verifier::containsDeadlock;
using verifier::Property;
using verifier::PROPERTY_AF;
using verifier::PROPERTY_AG;
using verifier::PROPERTY_EF;
using verifier::PROPERTY_EG;
using verifier::PROPERTY_LEADSTO;
using verifier::PropertyBuilder;

namespace
{
    const char* const PLAIN_MODEL = "clock x; int i; chan c;\n"
                                    "process P() { state A { x <= 5 }, B; init A;\n"
                                    "  trans A -> B { guard x >= 1; sync c!; assign i = 1; }; }\n"
                                    "process Q() { state C, D; init C; trans C -> D { sync c?; }; }\n"
                                    "system P, Q;\n";
    const char* const CHANNEL_PRIORITY_MODEL =
        "clock x; int i; chan c, d;\n"
        "chan priority c < d;\n"
        "process P() { state A, B; init A; trans A -> B { sync c!; }; }\n"
        "process Q() { state C; init C; trans C -> C { sync c?; }; }\n"
        "system P, Q;\n";
    const char* const PROCESS_PRIORITY_MODEL = "int i;\n"
                                               "process P() { state A, B; init A; trans A -> B { }; }\n"
                                               "process Q() { state C; init C; }\n"
                                               "system P < Q;\n";

    /// A model loaded through the real entry point, checked to be clean.
    struct LoadedModel
    {
        // Each test asserts that loaded is true before it uses the system, and a fresh LoadedModel
        // per case keeps errors recorded by one parse from reaching the next case.
        explicit LoadedModel(const char* text) { loaded = parseSystemBuffer(text, &system, true); }
        TimedAutomataSystem system;
        bool loaded = false;
    };

    // The messages come out in the order the system returns its errors, so a test can compare the
    // whole list with one EXPECT_EQ and a second, unexpected error fails it.
    std::vector<std::string> errorMessages(const TimedAutomataSystem& system)
    {
        std::vector<std::string> messages;
        for (const KIVO::error_t& error : system.getErrors()) {
            messages.push_back(error.message);
        }
        return messages;
    }

    // One kind per built property, in list order, so a test can check both the number of
    // properties and their order in one comparison.
    std::vector<int32_t> kinds(const PropertyBuilder& builder)
    {
        std::vector<int32_t> result;
        for (const Property& property : builder.getProperties()) {
            result.push_back(property.kind);
        }
        return result;
    }
}

TEST(PropertyBuilder, AcceptedPropertiesGetTheirKinds)
{
    struct Case
    {
        const char* text;
        int32_t kind;
        int expressionKind;
    };
    // On the plain model "E<> deadlock" is accepted, because only E[], A<> and --> refuse the
    // deadlock predicate when the model has no priorities.
    const Case cases[] = {
        {"A[] i >= 0", PROPERTY_AG, Constants::AG},   {"E<> P.B && x > 2", PROPERTY_EF, Constants::EF},
        {"E<> deadlock", PROPERTY_EF, Constants::EF}, {"E[] x <= 3", PROPERTY_EG, Constants::EG},
        {"A<> Q.D", PROPERTY_AF, Constants::AF},      {"P.A --> P.B", PROPERTY_LEADSTO, Constants::LEADSTO},
    };
    for (const Case& c : cases) {
        LoadedModel model(PLAIN_MODEL);
        ASSERT_TRUE(model.loaded) << errorMessages(model.system).front();
        // The builder records its refusals on this system, not through an exception or its return
        // value, which is why the tests read errors from model.system.
        PropertyBuilder builder(model.system);
        EXPECT_EQ(0, builder.parse(c.text)) << c.text;
        EXPECT_TRUE(errorMessages(model.system).empty())
            << c.text << ": " << errorMessages(model.system).front();
        ASSERT_EQ(1u, builder.getProperties().size()) << c.text;
        const Property& property = builder.getProperties().front();
        EXPECT_EQ(c.kind, property.kind) << c.text;
        EXPECT_EQ(0, property.number) << c.text;
        EXPECT_EQ(1, property.line) << c.text;
        EXPECT_EQ(c.expressionKind, property.formula.getKind()) << c.text;
    }
}

TEST(PropertyBuilder, RefusalsAreRecordedAsErrors)
{
    // These messages are compared verbatim, leading dollar sign and underscores included.
    const std::string DEADLOCK_IN_LIVENESS = "$Cannot_handle_deadlock_predicate_in_E[],_A<>,_and_-->_formula";
    const std::string LIVENESS_WITH_PRIORITIES =
        "$Cannot_handle_A<>,_E[],_and_-->_formula_for_models_with_priorities";
    const std::string DEADLOCK_WITH_PRIORITIES =
        "$Cannot_handle_deadlock_predicate_for_models_with_priorities";
    struct Case
    {
        const char* model;
        const char* text;
        std::string error;  ///< empty: accepted
    };
    // The priority model rejects every formula with deadlock, even A[] and E<>, and rejects A<>,
    // E[] and --> even without deadlock; A[] and E<> without deadlock pass on both priority
    // models.
    const Case cases[] = {
        {PLAIN_MODEL, "A<> deadlock", DEADLOCK_IN_LIVENESS},
        {PLAIN_MODEL, "E[] not deadlock", DEADLOCK_IN_LIVENESS},
        {PLAIN_MODEL, "deadlock --> P.B", DEADLOCK_IN_LIVENESS},
        {PLAIN_MODEL, "A[] not deadlock", ""},
        // The deadlock test comes before the priority test.
        {CHANNEL_PRIORITY_MODEL, "A<> deadlock", DEADLOCK_IN_LIVENESS},
        {CHANNEL_PRIORITY_MODEL, "P.A --> P.B", LIVENESS_WITH_PRIORITIES},
        {CHANNEL_PRIORITY_MODEL, "E[] i == 0", LIVENESS_WITH_PRIORITIES},
        {CHANNEL_PRIORITY_MODEL, "A[] i >= 0", ""},
        {CHANNEL_PRIORITY_MODEL, "A[] not deadlock", DEADLOCK_WITH_PRIORITIES},
        {CHANNEL_PRIORITY_MODEL, "E<> deadlock", DEADLOCK_WITH_PRIORITIES},
        {PROCESS_PRIORITY_MODEL, "A<> P.B", LIVENESS_WITH_PRIORITIES},
        {PROCESS_PRIORITY_MODEL, "E<> P.B", ""},
        {PROCESS_PRIORITY_MODEL, "E<> P.B && deadlock", DEADLOCK_WITH_PRIORITIES},
    };
    for (const Case& c : cases) {
        LoadedModel model(c.model);
        ASSERT_TRUE(model.loaded) << errorMessages(model.system).front();
        PropertyBuilder builder(model.system);
        // The return value is not checked here: the recorded errors and the property list alone
        // decide each case.
        builder.parse(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(errorMessages(model.system).empty()) << c.text;
            EXPECT_EQ(1u, builder.getProperties().size()) << c.text;
        } else {
            // Equality with a one-element vector means a refused text records exactly one error
            // and adds no property.
            EXPECT_EQ(std::vector<std::string>{c.error}, errorMessages(model.system)) << c.text;
            EXPECT_TRUE(builder.getProperties().empty()) << c.text;
        }
    }
}

TEST(PropertyBuilder, PropertiesAreNumberedInOrderWithTheirLines)
{
    LoadedModel model(PLAIN_MODEL);
    ASSERT_TRUE(model.loaded);
    PropertyBuilder builder(model.system);
    EXPECT_EQ(0, builder.parse("E<> P.B\n\nA[] i <= 1\n"));
    ASSERT_EQ((std::vector<int32_t>{PROPERTY_EF, PROPERTY_AG}), kinds(builder));
    EXPECT_EQ(0, builder.getProperties()[0].number);
    EXPECT_EQ(1, builder.getProperties()[1].number);
    EXPECT_EQ(1, builder.getProperties()[0].line);
    EXPECT_EQ(3, builder.getProperties()[1].line);

    // A new parse starts from an empty list.
    EXPECT_EQ(0, builder.parse("A<> Q.D"));
    // The second parse replaces the first list rather than appending to it, so numbering starts
    // again at 0.
    EXPECT_EQ(std::vector<int32_t>{PROPERTY_AF}, kinds(builder));
    EXPECT_EQ(0, builder.getProperties()[0].number);
}

TEST(PropertyBuilder, NothingIsAddedWhileAnErrorIsRecorded)
{
    LoadedModel model(PLAIN_MODEL);
    ASSERT_TRUE(model.loaded);
    PropertyBuilder builder(model.system);
    // The first line records an error; while any error is recorded, nothing is added, not even the
    // valid second line.
    builder.parse("E<> i = 1\nA[] i >= 0\n");
    EXPECT_FALSE(errorMessages(model.system).empty());
    EXPECT_TRUE(builder.getProperties().empty());

    // The caller clears the errors between requests.
    model.system.clearErrors();
    // After clearErrors the same builder accepts a text again.
    EXPECT_EQ(0, builder.parse("A[] i >= 0"));
    EXPECT_EQ(std::vector<int32_t>{PROPERTY_AG}, kinds(builder));
}

TEST(PropertyBuilder, SyntaxAndNameErrorsAreRecordedNotThrown)
{
    // An unclosed parenthesis, an unknown variable, an unknown location, a bare leads-to and a
    // formula without a quantifier must each be recorded as an error without an exception
    // escaping.
    for (const char* text : {"E<> (", "A[] nosuchvariable > 1", "E<> P.Nowhere", "-->", "i >= 0"}) {
        LoadedModel model(PLAIN_MODEL);
        ASSERT_TRUE(model.loaded);
        PropertyBuilder builder(model.system);
        EXPECT_NO_THROW(builder.parse(text)) << text;
        EXPECT_TRUE(model.system.hasErrors()) << text;
        EXPECT_TRUE(builder.getProperties().empty()) << text;
    }
}

TEST(PropertyBuilder, ParsesFromAnOpenFile)
{
    LoadedModel model(PLAIN_MODEL);
    ASSERT_TRUE(model.loaded);
    FILE* file = std::tmpfile();
    ASSERT_NE(nullptr, file);
    // fputs leaves the file position at the end, so rewind is needed for parse to read the two
    // formulas from the start.
    std::fputs("P.A --> P.B\nE<> deadlock\n", file);
    std::rewind(file);
    PropertyBuilder builder(model.system);
    // Both lines are accepted on the plain model: leads-to without deadlock, and E<> deadlock,
    // which is a reachability query.
    EXPECT_EQ(0, builder.parse(file));
    std::fclose(file);
    EXPECT_EQ((std::vector<int32_t>{PROPERTY_LEADSTO, PROPERTY_EF}), kinds(builder));
    EXPECT_TRUE(builder.isPropertyBuilder());
}

TEST(PropertyBuilder, IsCountedLikeEveryObject)
{
    LoadedModel model(PLAIN_MODEL);
    // The Ref takes the new builder and releases it at the end of the scope; a count of 1 shows
    // that construction itself leaves no extra reference.
    base::Ref<PropertyBuilder> builder(new PropertyBuilder(model.system));
    EXPECT_EQ(1, builder->getRefCount());
    EXPECT_EQ(0, builder->parse("A[] true"));
    // Released by the Ref; the sanitizer reports a leak or a double free.
}

TEST(ContainsDeadlock, FindsThePredicateAtAnyDepth)
{
    struct Case
    {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"E<> deadlock", true},
        {"A[] not (i >= 0 && deadlock)", true},
        {"A[] i >= 0 || (x > 1 && not deadlock)", true},
        {"A[] i >= 0 && x > 1", false},
        {"P.A --> P.B", false},
    };
    for (const Case& c : cases) {
        LoadedModel model(PLAIN_MODEL);
        PropertyBuilder builder(model.system);
        builder.parse(c.text);
        ASSERT_EQ(1u, builder.getProperties().size()) << c.text;
        // containsDeadlock is checked on the parsed formula, so each text must first be accepted
        // as one property; the cases put deadlock under not, &&, || and nested parentheses.
        EXPECT_EQ(c.expected, containsDeadlock(builder.getProperties()[0].formula)) << c.text;
    }
    // A default-constructed expression yields false rather than failing.
    EXPECT_FALSE(containsDeadlock(expression_t()));
}

TEST(PropertyBuilder, FormulasNoSearchDecidesAreRefused)
{
    // Until and weak until pass the type checker; the verifier has no search for them.
    for (const char* text : {"A[ i >= 0 U P.B ]", "A[ i >= 0 W P.B ]"}) {
        LoadedModel model(PLAIN_MODEL);
        PropertyBuilder builder(model.system);
        builder.parse(text);
        // Each form records exactly the one general refusal message and adds no property.
        EXPECT_EQ(std::vector<std::string>{"$Cannot_handle_this_kind_of_formula"},
                  errorMessages(model.system))
            << text;
        EXPECT_TRUE(builder.getProperties().empty()) << text;
    }
}
