/*
 * Checks the default behaviour of AbstractBuilder through MinimalBuilder, which overrides just the
 * three callbacks shown and records every reported message in two vectors. A table pairs each
 * callback that MinimalBuilder leaves at its default with the exact text its NotSupportedException
 * must carry. One test runs every row against a fresh builder, and another checks that such an
 * exception is not caught as a TypeException. The remaining tests cover the accepting defaults
 * (position, name queries, finish) and the printf-style reportErrorf and reportWarningf helpers,
 * whose output reaches the overridden reportError and reportWarning after formatting and cutting
 * to 255 characters.
 */
#include "kivo/parser/builder.h"

#include "kivo/exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace KIVO;

namespace
{
    // Implements only what every builder must; everything else refuses.
    class MinimalBuilder : public AbstractBuilder
    {
    public:
        // Every reportError call lands here in call order, so a test can check both that a message
        // arrived and that a refusal added none.
        std::vector<std::string> errors;
        std::vector<std::string> warnings;

        // Positions are dropped here; setPosition and getPosition still work without this hook, as
        // the defaults test shows.
        void addSourcePosition(uint32_t, int32_t, int32_t, const std::string&) override {}
        void reportError(const std::string& message) override { errors.push_back(message); }
        void reportWarning(const std::string& message) override { warnings.push_back(message); }
    };

    // One row of the refusal table: a call with arguments chosen only to fit the signature, and
    // the exact what() text the thrown NotSupportedException must carry.
    struct Refusal
    {
        std::function<void(AbstractBuilder&)> call;
        const char* text;
    };

    // A function-local static, so the table is built once on the first call and then shared by
    // every iteration of the test loop; the lambdas capture nothing, so the table holds no state
    // of its own.
    const std::vector<Refusal>& refusals()
    {
        static const std::vector<Refusal> table = {
            {[](AbstractBuilder& b) { b.typeDuplicate(); }, "typeDuplicate is not supported"},
            {[](AbstractBuilder& b) { b.typePop(); }, "typePop is not supported"},
            {[](AbstractBuilder& b) { b.typeBool(0); }, "typeBool is not supported"},
            {[](AbstractBuilder& b) { b.typeInt(1); }, "typeInt is not supported"},
            {[](AbstractBuilder& b) { b.typeBoundedInt(0); }, "typeBoundedInt is not supported"},
            {[](AbstractBuilder& b) { b.typeChannel(4); }, "typeChannel is not supported"},
            {[](AbstractBuilder& b) { b.typeClock(); }, "typeClock is not supported"},
            {[](AbstractBuilder& b) { b.typeVoid(); }, "typeVoid is not supported"},
            {[](AbstractBuilder& b) { b.typeArrayOfSize(0); }, "typeArrayOfSize is not supported"},
            {[](AbstractBuilder& b) { b.typeArrayOfType(1); }, "typeArrayOfType is not supported"},
            {[](AbstractBuilder& b) { b.typeScalar(0); }, "typeScalar is not supported"},
            {[](AbstractBuilder& b) { b.typeName(0, "T"); }, "typeName is not supported"},
            {[](AbstractBuilder& b) { b.typeStruct(0, 2); }, "typeStruct is not supported"},
            {[](AbstractBuilder& b) { b.structField("f"); }, "structField is not supported"},
            {[](AbstractBuilder& b) { b.declTypeDef("T"); }, "declTypeDef is not supported"},
            {[](AbstractBuilder& b) { b.declVar("x", true); }, "declVar is not supported"},
            {[](AbstractBuilder& b) { b.declInitialieserList(2); }, "declInitialieserList is not supported"},
            {[](AbstractBuilder& b) { b.declFieldInit(""); }, "declFieldInit is not supported"},
            {[](AbstractBuilder& b) { b.declProgress(false); }, "declProgress is not supported"},
            {[](AbstractBuilder& b) { b.declParameter("p", true); }, "declParameter is not supported"},
            {[](AbstractBuilder& b) { b.declFuncBegin("f"); }, "declFuncBegin is not supported"},
            {[](AbstractBuilder& b) { b.declFuncEnd(); }, "declFuncEnd is not supported"},
            {[](AbstractBuilder& b) { b.procBegin("P"); }, "procBegin is not supported"},
            {[](AbstractBuilder& b) { b.procEnd(); }, "procEnd is not supported"},
            {[](AbstractBuilder& b) { b.procState("L", false); }, "procState is not supported"},
            {[](AbstractBuilder& b) { b.procStateCommit("L"); }, "procStateCommit is not supported"},
            {[](AbstractBuilder& b) { b.procStateUrgent("L"); }, "procStateUrgent is not supported"},
            {[](AbstractBuilder& b) { b.procStateInit("L"); }, "procStateInit is not supported"},
            {[](AbstractBuilder& b) { b.procEdgeBegin("A", "B", true); }, "procEdgeBegin is not supported"},
            {[](AbstractBuilder& b) { b.procEdgeEnd("A", "B"); }, "procEdgeEnd is not supported"},
            {[](AbstractBuilder& b) { b.procSelect("i"); }, "procSelect is not supported"},
            {[](AbstractBuilder& b) { b.procGuard(); }, "procGuard is not supported"},
            {[](AbstractBuilder& b) { b.procSync(1); }, "procSync is not supported"},
            {[](AbstractBuilder& b) { b.procUpdate(); }, "procUpdate is not supported"},
            // Blocks refuse with the texts of templates.
            {[](AbstractBuilder& b) { b.blockBegin(); }, "procBegin is not supported"},
            {[](AbstractBuilder& b) { b.blockEnd(); }, "procEnd is not supported"},
            {[](AbstractBuilder& b) { b.emptyStatement(); }, "emptyStatement is not supported"},
            {[](AbstractBuilder& b) { b.forBegin(); }, "forBegin is not supported"},
            {[](AbstractBuilder& b) { b.forEnd(); }, "forEnd is not supported"},
            {[](AbstractBuilder& b) { b.iterationBegin("i"); }, "iterationBegin is not supported"},
            {[](AbstractBuilder& b) { b.iterationEnd("i"); }, "iterationEnd is not supported"},
            {[](AbstractBuilder& b) { b.whileBegin(); }, "whileBegin is not supported"},
            {[](AbstractBuilder& b) { b.whileEnd(); }, "whileEnd is not supported"},
            {[](AbstractBuilder& b) { b.doWhileBegin(); }, "doWhileBegin is not supported"},
            {[](AbstractBuilder& b) { b.doWhileEnd(); }, "doWhileEnd is not supported"},
            {[](AbstractBuilder& b) { b.ifBegin(); }, "ifBegin is not supported"},
            {[](AbstractBuilder& b) { b.ifElse(); }, "ifElse is not supported"},
            {[](AbstractBuilder& b) { b.ifEnd(true); }, "ifEnd is not supported"},
            {[](AbstractBuilder& b) { b.breakStatement(); }, "breakStatement is not supported"},
            {[](AbstractBuilder& b) { b.continueStatement(); }, "continueStatement is not supported"},
            {[](AbstractBuilder& b) { b.switchStatement(); }, "switchStatement is not supported"},
            {[](AbstractBuilder& b) { b.switchEnd(); }, "switchEnd is not supported"},
            {[](AbstractBuilder& b) { b.caseBegin(); }, "caseBegin is not supported"},
            {[](AbstractBuilder& b) { b.caseEnd(); }, "caseEnd is not supported"},
            {[](AbstractBuilder& b) { b.defaultBegin(); }, "defaultBegin is not supported"},
            {[](AbstractBuilder& b) { b.defaultEnd(); }, "defaultEnd is not supported"},
            {[](AbstractBuilder& b) { b.exprStatement(); }, "exprStatement is not supported"},
            {[](AbstractBuilder& b) { b.returnStatement(false); }, "returnStatement is not supported"},
            {[](AbstractBuilder& b) { b.exprFalse(); }, "exprFalse is not supported"},
            {[](AbstractBuilder& b) { b.exprTrue(); }, "exprTrue is not supported"},
            {[](AbstractBuilder& b) { b.exprId("x"); }, "exprId is not supported"},
            {[](AbstractBuilder& b) { b.exprNar(5); }, "exprNar is not supported"},
            {[](AbstractBuilder& b) { b.exprCallBegin(); }, "exprCallBegin is not supported"},
            {[](AbstractBuilder& b) { b.exprCallEnd(0); }, "exprCallEnd is not supported"},
            {[](AbstractBuilder& b) { b.exprArray(); }, "exprArray is not supported"},
            {[](AbstractBuilder& b) { b.exprPostIncrement(); }, "exprPostIncrement is not supported"},
            {[](AbstractBuilder& b) { b.exprPreIncrement(); }, "exprPreIncrement is not supported"},
            {[](AbstractBuilder& b) { b.exprPostDecrement(); }, "exprPostDecrement is not supported"},
            {[](AbstractBuilder& b) { b.exprPreDecrement(); }, "exprPreDecrement is not supported"},
            {[](AbstractBuilder& b) { b.exprAssignment(40); }, "exprAssignment is not supported"},
            {[](AbstractBuilder& b) { b.exprUnary(1); }, "exprUnary is not supported"},
            {[](AbstractBuilder& b) { b.exprBinary(0); }, "exprBinary is not supported"},
            {[](AbstractBuilder& b) { b.exprInlineIf(); }, "exprInlineIf is not supported"},
            {[](AbstractBuilder& b) { b.exprComma(); }, "exprComma is not supported"},
            {[](AbstractBuilder& b) { b.exprDot("f"); }, "exprDot is not supported"},
            {[](AbstractBuilder& b) { b.exprDeadlock(); }, "exprDeadlock is not supported"},
            {[](AbstractBuilder& b) { b.exprForAllBegin("i"); }, "exprForAllBegin is not supported"},
            {[](AbstractBuilder& b) { b.exprForAllEnd("i"); }, "exprForAllEnd is not supported"},
            {[](AbstractBuilder& b) { b.exprExistsBegin("i"); }, "exprExistsBegin is not supported"},
            {[](AbstractBuilder& b) { b.exprExistsEnd("i"); }, "exprExistsEnd is not supported"},
            {[](AbstractBuilder& b) { b.instantiationBegin("I", 0, "P"); },
             "instantiationBegin is not supported"},
            {[](AbstractBuilder& b) { b.instantiationEnd("I", 0, "P", 1); },
             "instantiationEnd is not supported"},
            {[](AbstractBuilder& b) { b.process("P"); }, "process is not supported"},
            // System-level callbacks refuse with their bare names.
            {[](AbstractBuilder& b) { b.property(); }, "property"},
            {[](AbstractBuilder& b) { b.beforeUpdate(); }, "beforeUpdate"},
            {[](AbstractBuilder& b) { b.afterUpdate(); }, "afterUpdate"},
            {[](AbstractBuilder& b) { b.beginChanPriority(); }, "beginChanPriority"},
            {[](AbstractBuilder& b) { b.addChanPriority('<'); }, "addChanPriority"},
            {[](AbstractBuilder& b) { b.defaultChanPriority(); }, "defaultChanPriority"},
            {[](AbstractBuilder& b) { b.incProcPriority(); }, "incProcPriority"},
            {[](AbstractBuilder& b) { b.procPriority("P"); }, "procPriority"},
        };
        return table;
    }
}

TEST(AbstractBuilder, RefusesEveryUnknownCallbackWithItsText)
{
    // Each row runs against a fresh MinimalBuilder, so a message recorded by one call cannot show
    // up under another row's text.
    for (const Refusal& refusal : refusals()) {
        MinimalBuilder builder;
        try {
            refusal.call(builder);
            // Reached only if the call returned normally; ADD_FAILURE keeps the loop going, so one
            // callback that fails to refuse does not hide the rest.
            ADD_FAILURE() << "no refusal, expected \"" << refusal.text << "\"";
        } catch (const NotSupportedException& e) {
            // Compared in full: the system-level rows expect the bare name with no suffix, so this
            // check tells the two text styles apart.
            EXPECT_STREQ(refusal.text, e.what());
        }
        // A refusal records nothing: the parse ends instead.
        EXPECT_TRUE(builder.errors.empty()) << refusal.text;
    }
}

TEST(AbstractBuilder, RefusalIsNotATypeException)
{
    // The grammar catches TypeException around callbacks; a refusal must pass it.
    MinimalBuilder builder;
    // Set only by the TypeException handler, so the flag shows which of the two handlers took the
    // exception.
    bool caughtAsTypeException = false;
    try {
        // typeInt is left at its default in MinimalBuilder, and the table expects that default to
        // refuse.
        builder.typeInt(0);
    } catch (const TypeException&) {
        caughtAsTypeException = true;
    } catch (const NotSupportedException&) {
    }
    // Handlers are tried in order: if NotSupportedException derived from TypeException, the first
    // handler would take it and the flag would be true.
    EXPECT_FALSE(caughtAsTypeException);
}

TEST(AbstractBuilder, AcceptingDefaults)
{
    MinimalBuilder builder;
    // A builder never given a position reports position_t(0, -1); after setPosition(7, 12) it
    // returns exactly those two values.
    EXPECT_EQ(position_t(0, -1), builder.getPosition());
    builder.setPosition(7, 12);
    EXPECT_EQ(position_t(7, 12), builder.getPosition());
    // The default name queries answer false even for "int", so a builder that does not override
    // them knows no type or location names.
    EXPECT_FALSE(builder.isTypeName("int"));
    EXPECT_FALSE(builder.isLocationName("L"));
    // finish is an accepting default: it neither throws nor reports anything.
    EXPECT_NO_THROW(builder.finish());
    EXPECT_TRUE(builder.errors.empty());
}

TEST(ParserBuilder, FormattedReportsAreCutAt255Characters)
{
    MinimalBuilder builder;
    const std::string longText(300, 'x');
    // The format "$Bad %s" expands to 305 characters here, well past the 255-character cut.
    builder.reportErrorf("$Bad %s", longText.c_str());
    builder.reportWarningf("%s", longText.c_str());
    ASSERT_EQ(1u, builder.errors.size());
    ASSERT_EQ(1u, builder.warnings.size());
    // "$Bad " takes 5 of the 255 characters, so only 250 of the 300 x survive; the warning has no
    // prefix and keeps all 255 characters of the cut.
    EXPECT_EQ("$Bad " + std::string(250, 'x'), builder.errors[0]);
    EXPECT_EQ(std::string(255, 'x'), builder.warnings[0]);
}

TEST(ParserBuilder, FormattedReportsFillPlaceholders)
{
    MinimalBuilder builder;
    // Text such as "$is_not_a_structure" passes through untouched; only the % directives are
    // filled.
    builder.reportErrorf("%s $is_not_a_structure", "s");
    builder.reportWarningf("$Too_many %d", 3);
    // Model text filling a "%s" stays literal, placeholders included.
    builder.reportErrorf("%s", "100%s%n");
    // The argument "100%s%n" is inserted once and not formatted again, so its % sequences are
    // neither read nor written.
    EXPECT_EQ((std::vector<std::string>{"s $is_not_a_structure", "100%s%n"}), builder.errors);
    EXPECT_EQ(std::vector<std::string>{"$Too_many 3"}, builder.warnings);
}
