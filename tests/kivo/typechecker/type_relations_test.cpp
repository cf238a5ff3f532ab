/*
 * Checks the type checker's predicates and relations against types taken from one fixed
 * declaration text. Each test builds a Declared sandbox and looks types up by name. It then runs a
 * table of cases under SCOPED_TRACE, so a failing row names itself. Tests on expressions parse
 * text in the same sandbox and must pass checkExpression first, because the predicates read the
 * types that call assigns. The last test reads the system's error list, whose order follows the
 * order of the check calls.
 */
#include "checker_sandbox.h"

using namespace KIVO;
using namespace KIVO::Constants;

namespace
{
    // The names come in pairs that differ in one way. r3a and r3b share a range while r4 differs.
    // s2 matches s1 field for field, s3 changes one field type and s4 swaps the field names. sa
    // and sb share the typedef S, while t1 and t2 each declare their own scalar[3].
    const char* const DECLARATIONS =
        "int i; const int N = 3; int[0,3] r3a, r3b; int[0,4] r4; bool b; clock x, y;\n"
        "clock xs[3], ys[3]; clock x4[4]; int a3[3]; bool b3[3]; chan c, cs[2]; urgent chan u;\n"
        "broadcast chan bc, bd; struct { int p; bool q; } s1, s2; struct { int p; int q; } s3;\n"
        "struct { int q; bool p; } s4;\n"
        "typedef scalar[3] S; S sa, sb; scalar[3] t1; scalar[3] t2; const int ci = 1;\n"
        "meta int m;\n";

    /// A sandbox with the declarations above; the cost variable is z.
    struct Declared
    {
        CheckerSandbox sandbox;
        // The plain declarations go in before the cost, so every name used below, z included,
        // resolves in one sandbox per test.
        Declared()
        {
            sandbox.declare(DECLARATIONS);
            sandbox.declareCost("z");
        }
        // Each call looks the name up in the sandbox anew and returns its declared type.
        type_t operator()(const std::string& name) { return sandbox.typeOf(name); }
    };
}

TEST(TypePredicates, ConstantModifiableAssignableAndReturnTypes)
{
    Declared t;
    // A record with no fields is the only row below expected to be constant and modifiable at
    // once.
    const type_t emptyRecord = type_t::createRecord({}, {});
    // The grammar refuses const fields; the checker must still judge such types.
    const type_t mixed = type_t::createRecord(
        {type_t::createPrefix(type_t::createPrimitive(INT), CONSTANT), type_t::createPrimitive(INT)},
        {"k", "m"});
    // The table expects a channel field to make the whole record neither assignable nor a valid
    // return type, though it stays modifiable.
    const type_t withChannel =
        type_t::createRecord({type_t::createPrimitive(INT), type_t::createPrimitive(CHANNEL)}, {"p", "h"});
    struct Case
    {
        type_t type;
        const char* name;
        bool constant, modifiable, assignable, validReturn;
    };
    // Columns are constant, modifiable, assignable and valid return type. Only int, bool, the
    // int/bool record, the scalar set and the empty record are valid returns. const int, meta int,
    // the clocks, the cost and the record with a const field are assignable but not returnable.
    const std::vector<Case> cases = {
        {t("i"), "int", false, true, true, true},
        {t("N"), "const int", true, false, true, false},
        {t("m"), "meta int", false, true, true, false},
        {t("b"), "bool", false, true, true, true},
        {t("x"), "clock", false, true, true, false},
        {t("xs"), "clock array", false, true, true, false},
        {t("s1"), "record of int and bool", false, true, true, true},
        {mixed, "record with a const field", false, false, true, false},
        {withChannel, "record with a channel", false, true, false, false},
        {t("c"), "chan", false, true, false, false},
        {t("u"), "urgent chan", false, true, false, false},
        {t("sa"), "scalar set", false, true, true, true},
        {t("z"), "cost", false, true, true, false},
        {type_t::createPrimitive(VOID_TYPE), "void", false, true, false, false},
        {emptyRecord, "empty record", true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.constant, isConstantType(c.type));
        EXPECT_EQ(c.modifiable, isModifiableType(c.type));
        EXPECT_EQ(c.assignable, isAssignableType(c.type));
        EXPECT_EQ(c.validReturn, isValidReturnType(c.type));
    }
    // The expected capability per channel kind: urgent 0, broadcast 1, plain 2.
    EXPECT_EQ(0, getChannelCapability(t("u")));
    EXPECT_EQ(1, getChannelCapability(t("bc")));
    EXPECT_EQ(2, getChannelCapability(t("c")));
}

TEST(TypePredicates, ExpressionTestsFollowTheLadder)
{
    struct Case
    {
        int kind;
        bool integer, integral, invariant, invariantWR, guard, constraint, formula;
    };
    // Each row passes the tests from its own rung upward. int passes all seven, bool all but
    // isInteger, INVARIANT from isInvariant on, GUARD from isGuard on, and so on. INVARIANT_WR
    // passes isInvariantWR alone, and CLOCK passes none of the seven, only isClock.
    const std::vector<Case> cases = {
        {INT, true, true, true, true, true, true, true},
        {BOOL, false, true, true, true, true, true, true},
        {INVARIANT, false, false, true, true, true, true, true},
        {INVARIANT_WR, false, false, false, true, false, false, false},
        {GUARD, false, false, false, false, true, true, true},
        {CONSTRAINT, false, false, false, false, false, true, true},
        {FORMULA, false, false, false, false, false, false, true},
        {CLOCK, false, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The value 0 plays no part: setType overwrites the constant's type, so only the kind
        // decides each predicate.
        expression_t e = expression_t::createConstant(0);
        e.setType(type_t::createPrimitive(c.kind));
        EXPECT_EQ(c.integer, isInteger(e));
        EXPECT_EQ(c.integral, isIntegral(e));
        EXPECT_EQ(c.invariant, isInvariant(e));
        EXPECT_EQ(c.invariantWR, isInvariantWR(e));
        EXPECT_EQ(c.guard, isGuard(e));
        EXPECT_EQ(c.constraint, isConstraint(e));
        EXPECT_EQ(c.formula, isFormula(e));
        EXPECT_EQ(c.kind == CLOCK, isClock(e));
    }
    // An untyped expression passes none of them.
    expression_t untyped =
        expression_t::createBinary(PLUS, expression_t::createConstant(1), expression_t::createConstant(2));
    EXPECT_FALSE(isIntegral(untyped));
    EXPECT_FALSE(isFormula(untyped));
}

TEST(TypeRelations, FourRelationsOverDeclaredTypes)
{
    Declared t;
    struct Case
    {
        const char* a;
        const char* b;
        bool equivalent, assignable, identical, inlineIf;
    };
    // Each row is (a, b) in that order, because the relations are not all symmetric: (x, i) is
    // assignment compatible while (i, x) is not. Columns are equivalent, assignment compatible,
    // identical and inline-if compatible. Clocks and clock arrays are identical yet not
    // equivalent. A plain or broadcast channel is inline-if compatible only with its own kind,
    // channel arrays with nothing, and the cost relates to nothing, not even itself.
    const std::vector<Case> cases = {
        {"i", "b", true, true, false, true},      {"r3a", "b", true, true, false, true},
        {"r3a", "r3b", true, true, true, true},   {"r3a", "r4", true, true, false, true},
        {"i", "i", true, true, true, true},   // the default range of int
        {"N", "N", true, true, false, true},  // const int has no range
        {"b", "b", true, true, true, true},       {"x", "y", false, false, true, true},
        {"x", "i", false, true, false, false},    {"i", "x", false, false, false, false},
        {"xs", "ys", false, false, true, false},  // clock elements are not equivalent
        {"xs", "x4", false, false, false, false}, {"a3", "b3", true, true, false, true},
        {"s1", "s2", true, true, true, true},     {"s1", "s3", true, true, false, true},
        {"s1", "s4", false, false, false, false}, {"c", "c", false, false, false, true},
        {"u", "c", false, false, false, false},   {"bc", "bd", false, false, false, true},
        {"cs", "cs", false, false, false, false}, {"sa", "sb", true, true, true, true},
        {"sa", "t1", false, false, false, false}, {"t1", "t2", false, false, false, false},
        {"z", "z", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(c.equivalent, TypeChecker::areEquivalent(t(c.a), t(c.b)));
        EXPECT_EQ(c.assignable, TypeChecker::areAssignmentCompatible(t(c.a), t(c.b)));
        EXPECT_EQ(c.identical, TypeChecker::areIdenticalTypes(t(c.a), t(c.b)));
        EXPECT_EQ(c.inlineIf, TypeChecker::areInlineIfCompatible(t(c.a), t(c.b)));
    }
}

TEST(TypeRelations, ScalarSetsAreTheirOwnTypes)
{
    Declared t;
    // Two variables of the same typedef S share one scalar set, and const or ref prefixes on
    // either side do not change that. The two separately declared scalar[3] types differ from each
    // other.
    EXPECT_TRUE(isSameScalarType(t("sa"), t("sb")));
    EXPECT_TRUE(isSameScalarType(t("sa"), type_t::createPrefix(t("sa"), CONSTANT)));
    EXPECT_TRUE(isSameScalarType(type_t::createPrefix(t("sa"), REF), t("sa")));
    EXPECT_FALSE(isSameScalarType(t("t1"), t("t2")));
    EXPECT_FALSE(isSameScalarType(t("sa"), t("i")));
    const type_t scalar = type_t::createPrimitive(SCALAR);
    // Bare SCALAR primitives compare equal to each other but not to a declared set.
    EXPECT_TRUE(isSameScalarType(scalar, type_t::createPrimitive(SCALAR)));
    EXPECT_FALSE(isSameScalarType(scalar, t("sa")));
}

TEST(TypeRelations, LeftValuesAndUniqueReferences)
{
    Declared t;
    CheckerSandbox& s = t.sandbox;
    struct Case
    {
        const char* text;
        bool leftValue, uniqueReference;
    };
    // Columns are left value and unique reference. ++i and i = 2 yield left values, while i++ does
    // not. A choice between two variables of one range is a left value but not unique. A choice
    // between two ranges is neither. A constant index such as N or ci + 1 keeps the element
    // unique.
    const std::vector<Case> cases = {
        {"i", true, true},
        {"N", false, false},
        {"a3[i]", true, false},  // the index reads a persistent variable
        {"a3[N]", true, true},
        {"a3[ci + 1]", true, true},
        {"s1.p", true, true},
        {"++i", true, true},
        {"i++", false, false},
        {"i = 2", true, true},
        {"b ? r3a : r3b", true, false},
        {"b ? r3a : r4", false, false},
        {"i + 1", false, false},
        {"3", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expression_t e = s.parse(c.text);
        // ASSERT stops a row whose check fails, since both predicates work on the types
        // checkExpression assigns.
        ASSERT_TRUE(s.checker().checkExpression(e));
        EXPECT_EQ(c.leftValue, s.checker().isLeftValue(e));
        EXPECT_EQ(c.uniqueReference, s.checker().isUniqueReference(e));
    }
}

TEST(TypeRelations, SplitInvariantSeparatesRates)
{
    Declared t;
    CheckerSandbox& s = t.sandbox;
    struct Case
    {
        const char* text;
        const char* invariant;
        std::vector<std::string> rates;  ///< "variable:rate"
    };
    // Rates are written as "variable:rate" in the order splitInvariant emits them, which follows
    // the source. z' terms are taken out wherever they stand in the conjunction and on either side
    // of ==. An invariant made only of rates leaves no invariant text.
    const std::vector<Case> cases = {
        {"x <= 5", "x <= 5", {}},
        {"x <= 5 && z' == 2 && y <= 3", "x <= 5 && y <= 3", {"z:2"}},
        {"2 == z'", "", {"z:2"}},
        {"z' == 1 && x <= 4 && z' == i", "x <= 4", {"z:1", "z:i"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expression_t e = s.parse(c.text);
        ASSERT_TRUE(s.checker().checkExpression(e));
        InvariantParts parts;
        splitInvariant(parts, e);
        EXPECT_EQ(c.invariant, parts.invariant.toString());
        std::vector<std::string> rates;
        for (const auto& rate : parts.rates) {
            rates.push_back(rate.first.toString() + ":" + rate.second.toString());
        }
        EXPECT_EQ(c.rates, rates);
        // Only a rebuilt conjunction is checked here; a single remaining constraint or an empty
        // invariant is not.
        if (!parts.invariant.empty() && parts.invariant.getKind() == AND) {
            // Built here: no source position and no type.
            EXPECT_FALSE(parts.invariant.getPosition().isSet());
            EXPECT_TRUE(parts.invariant.getType().isNull());
        }
    }
}

TEST(TypeRelations, ConditionAndAssignmentChecks)
{
    Declared t;
    CheckerSandbox& s = t.sandbox;
    std::vector<expression_t> expressions;
    // The five texts cover a clock comparison, an integer assignment, a channel, a boolean and a
    // clock reset.
    for (const char* text : {"x < 5", "i = 1", "c", "b", "x = 0"}) {
        expressions.push_back(s.parse(text));
    }
    for (expression_t& e : expressions) {
        ASSERT_TRUE(s.checker().checkExpression(e));
        // Both checks run on every expression. Failures land in the system's error list, which is
        // read once after all calls.
        s.checker().checkCondition(e);
        s.checker().checkAssignmentExpression(e);
    }
    std::vector<std::string> messages;
    // Messages keep the call order, condition before assignment for each expression, so the
    // expected vector is matched position by position.
    for (const KIVO::error_t& e : s.system.getErrors()) {
        messages.push_back(e.message);
    }
    // x < 5 and c fail both; i = 1 and b pass both; the clock reset x = 0
    // is assignable but no condition.
    EXPECT_EQ(
        std::vector<std::string>({"$Boolean_expected", "$Invalid_assignment_expression", "$Boolean_expected",
                                  "$Invalid_assignment_expression", "$Boolean_expected"}),
        messages);
}
