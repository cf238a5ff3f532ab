/*
 * Exercises type_t, a tree of type nodes built by static factories. A null handle must answer like
 * UNKNOWN, and a fixed set of kinds counts as prefixes. Five predicates form a ladder from
 * integral down to formula. Other tests fix which wrappers the stripping, record and array queries
 * look through, and how getElement and getSub rebuild the outer prefixes over the chosen child.
 * The rest check that rename matches labels exactly, that children shared between handles outlive
 * their parents, how getDepth counts levels, and that every recursive walk handles a type exactly
 * MAX_TYPE_DEPTH deep.
 */
#include "kivo/type.h"

#include <gtest/gtest.h>

#include <functional>

using namespace KIVO;
using namespace KIVO::Constants;

namespace
{
    type_t prim(int kind)
    {
        return type_t::createPrimitive(kind);
    }
    // The arguments are swapped relative to createPrefix so that nested calls read from the
    // outside in, as in prefix(CONSTANT, prim(INT)).
    type_t prefix(int kind, type_t t)
    {
        return type_t::createPrefix(t, kind);
    }
    // The node this produces has three children, the int and one node per bound, which the record
    // and depth tests below rely on.
    type_t intRange(int lower, int upper)
    {
        return type_t::createRange(prim(INT), expression_t::createConstant(lower),
                                   expression_t::createConstant(upper));
    }

    TEST(Type, NullTypeActsAsUnknown)
    {
        // A default-constructed handle holds no node; every query must answer as for UNKNOWN, with
        // empty, zero or -1 results.
        type_t null;
        EXPECT_EQ(null.getKind(), UNKNOWN);
        EXPECT_TRUE(null.isUnknown());
        EXPECT_FALSE(null.isPrefix());
        EXPECT_TRUE(null.is(UNKNOWN));
        EXPECT_FALSE(null.is(INT));
        EXPECT_FALSE(null.isFormula());
        EXPECT_EQ(null.strip(), null);
        EXPECT_EQ(null.stripArray(), null);
        EXPECT_EQ(null.findIndexOf("x"), -1);
        EXPECT_EQ(null.getRecordSize(), 0u);
        EXPECT_TRUE(null.getRange().first.empty());
        // Indexing is the only query here that throws on a null handle.
        EXPECT_THROW(null[0], std::out_of_range);
        EXPECT_TRUE(prim(UNKNOWN).isUnknown());
    }

    TEST(Type, PrefixKinds)
    {
        // Each kind in this list must report isPrefix; the failure message streams the kind so
        // that the offending value is shown.
        for (int kind :
             std::initializer_list<int>{CONSTANT, URGENT, COMMITTED, BROADCAST, META, 615, 653, 0}) {
            EXPECT_TRUE(prim(kind).isPrefix()) << kind;
        }
        // prim makes a bare node, so this tests how a kind is classified, not how it is built; REF
        // is used with createPrefix elsewhere in these tests, yet it is not a prefix kind.
        for (int kind :
             std::initializer_list<int>{RATE, ARRAY, UNKNOWN, INT, INVARIANT_WR, FORMULA, RANGE, LABEL,
                                        RECORD, REF, TYPEDEF, PROCESS, PROCESSSET, INSTANCE, FUNCTION}) {
            EXPECT_FALSE(prim(kind).isPrefix()) << kind;
        }
    }

    TEST(Type, PredicatesAndLadder)
    {
        struct Case
        {
            const char* what;
            type_t type;
            // Each row gives the five expected answers in ladder order. An integral type passes
            // all five, and each step down admits fewer kinds: GUARD is a guard, constraint and
            // formula but not an invariant, and a type name or an array passes none.
            bool integral, invariant, guard, constraint, formula;
        } cases[] = {
            {"int", prim(INT), true, true, true, true, true},
            {"bool", prim(BOOL), true, true, true, true, true},
            {"const int", prefix(CONSTANT, prim(INT)), true, true, true, true, true},
            {"int[0,3]", intRange(0, 3), true, true, true, true, true},
            {"ref int", prefix(REF, prim(INT)), true, true, true, true, true},
            {"label int", type_t::createLabel(prim(INT), "T"), true, true, true, true, true},
            {"typedef int", type_t::createTypeName("T", prim(INT)), false, false, false, false, false},
            {"invariant", prim(INVARIANT), false, true, true, true, true},
            {"guard", prim(GUARD), false, false, true, true, true},
            {"constraint", prim(CONSTRAINT), false, false, false, true, true},
            {"formula", prim(FORMULA), false, false, false, false, true},
            {"rate constraint", prim(INVARIANT_WR), false, false, false, false, false},
            {"diff", prim(DIFF), false, false, false, false, false},
            {"clock", prim(CLOCK), false, false, false, false, false},
            {"int array", type_t::createArray(prim(INT), intRange(0, 4)), false, false, false, false, false},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(c.type.isIntegral(), c.integral) << c.what;
            EXPECT_EQ(c.type.isInvariant(), c.invariant) << c.what;
            EXPECT_EQ(c.type.isGuard(), c.guard) << c.what;
            EXPECT_EQ(c.type.isConstraint(), c.constraint) << c.what;
            EXPECT_EQ(c.type.isFormula(), c.formula) << c.what;
        }
        EXPECT_TRUE(prefix(CONSTANT, prim(INT)).is(CONSTANT));
        EXPECT_TRUE(intRange(0, 3).is(RANGE));
        // is() accepts a node's own kind, as CONSTANT and RANGE show, but does not count a rate
        // constraint or a difference as INVARIANT, and does not see through an array to its
        // element.
        EXPECT_FALSE(prim(INVARIANT_WR).is(INVARIANT));
        EXPECT_FALSE(prim(DIFF).is(INVARIANT));
        EXPECT_FALSE(type_t::createArray(prim(INT), intRange(0, 4)).is(INT));
    }

    TEST(Type, LookingThroughWrappers)
    {
        const type_t channel = prim(CHANNEL);
        const type_t urgentBroadcast = prefix(URGENT, prefix(BROADCAST, channel));
        // strip removes each prefix layer, first URGENT and then BROADCAST, and returns the very
        // channel node.
        EXPECT_EQ(urgentBroadcast.strip(), channel);

        const type_t record = type_t::createRecord({prim(INT), prim(CLOCK)}, {"x", "y"});
        const type_t constRef = prefix(REF, prefix(CONSTANT, record));
        // Record queries look through REF and CONSTANT down to the record. A label index past the
        // end, 2 for two fields, gives an empty string rather than throwing.
        EXPECT_EQ(constRef.getRecordSize(), 2u);
        EXPECT_EQ(constRef.getRecordLabel(1), "y");
        EXPECT_EQ(constRef.getRecordLabel(2), "");
        EXPECT_EQ(constRef.findIndexOf("y"), 1);
        EXPECT_EQ(constRef.findIndexOf("z"), -1);
        EXPECT_EQ(constRef.findIndexOf("x"), 0);

        // The record operations stop at a range: they see its three children.
        const type_t constRange = prefix(CONSTANT, intRange(1, 2));
        // The size 3 counts the int and the two bound nodes, and none of these children has a
        // label.
        EXPECT_EQ(constRange.getRecordSize(), 3u);
        EXPECT_EQ(constRange.getRecordLabel(0), "");
        auto bounds = constRange.getRange();
        ASSERT_FALSE(bounds.first.empty());
        EXPECT_EQ(bounds.first.getValue(), 1);
        EXPECT_EQ(bounds.second.getValue(), 2);
        // A plain int has no bounds, so getRange returns an empty first expression.
        EXPECT_TRUE(prim(INT).getRange().first.empty());

        const type_t size = intRange(0, 4);
        const type_t matrix = type_t::createArray(type_t::createArray(prim(INT), size), size);
        const type_t named = type_t::createLabel(prefix(CONSTANT, matrix), "M");
        // getArraySize looks through the label and CONSTANT to the outer array and returns its
        // size, while stripArray removes both array levels and so reaches int.
        EXPECT_EQ(named.getArraySize(), size);
        EXPECT_EQ(named.stripArray().getKind(), INT);
        EXPECT_TRUE(prim(INT).getArraySize().isNull());

        // A type name is not looked through.
        const type_t typeName = type_t::createTypeName("T", prim(INT));
        const type_t arrayOfName = type_t::createArray(typeName, size);
        EXPECT_EQ(arrayOfName.stripArray(), typeName);
        EXPECT_EQ(typeName.strip(), typeName);
    }

    TEST(Type, SubAndElementKeepQualifiers)
    {
        const type_t intType = prim(INT);
        const type_t constArray =
            prefix(CONSTANT, type_t::createArray(intType, intRange(0, 4), position_t(3, 9)));
        // getElement keeps the CONSTANT above the array by wrapping the element in a new CONSTANT
        // node. That node carries a default position rather than the array's (3,9), so it differs
        // from the original prefix.
        const type_t element = constArray.getElement();
        EXPECT_EQ(element.getKind(), CONSTANT);
        EXPECT_EQ(element.getPosition(), position_t());
        EXPECT_NE(element, constArray);
        EXPECT_EQ(element[0], intType);  // the very int node, wrapped anew

        const type_t record = type_t::createRecord({prim(INT), prim(BOOL)}, {"a", "b"});
        // getSub(1) drops the label and REF but rebuilds URGENT and CONSTANT over field b, so the
        // result's kind is URGENT, not REF.
        const type_t field =
            type_t::createLabel(prefix(REF, prefix(URGENT, prefix(CONSTANT, record))), "R").getSub(1);
        EXPECT_EQ(field.getKind(), URGENT);
        EXPECT_EQ(field[0].getKind(), CONSTANT);
        EXPECT_EQ(field[0][0], record[1]);
        EXPECT_EQ(record.getSub(0), record[0]);
        // An int has no fields, so asking it for one throws.
        EXPECT_THROW(prim(INT).getSub(0), std::out_of_range);
    }

    TEST(Type, FactoriesFillChildren)
    {
        // A function's children are the return type followed by each parameter, so the labels
        // shift by one: index 0 has an empty label and index 2 is y.
        const type_t function =
            type_t::createFunction(prim(VOID_TYPE), {prim(INT), prim(BOOL)}, {"x", "y"}, position_t(4, 8));
        ASSERT_EQ(function.size(), 3u);
        EXPECT_EQ(function.getLabel(0), "");
        EXPECT_EQ(function.getLabel(2), "y");
        EXPECT_EQ(function[1].getKind(), INT);
        EXPECT_EQ(function.getPosition(), position_t(4, 8));

        const type_t range = type_t::createRange(prim(INT), expression_t::createConstant(0),
                                                 expression_t::createConstant(7), position_t(1, 2));
        // Each bound is held in a child node of kind UNKNOWN that carries the range's position;
        // range[2] holds the upper bound 7.
        EXPECT_EQ(range[1].getKind(), UNKNOWN);
        EXPECT_EQ(range[1].getPosition(), position_t(1, 2));
        EXPECT_EQ(range[2].getExpression().getValue(), 7);

        scope_t scope = scope_t::createRoot();
        scope.addSymbol("p", prim(INT), nullptr);
        scope.addSymbol("q", prim(CLOCK), nullptr);
        // Process, instance and process-set types each get one child per scope symbol, labelled
        // with its name, and the set takes its children from the instance type.
        const type_t process = type_t::createProcess(scope);
        const type_t instance = type_t::createInstance(scope);
        const type_t set = type_t::createProcessSet(instance);
        for (const type_t& t : {process, instance, set}) {
            ASSERT_EQ(t.size(), 2u);
            EXPECT_EQ(t.getLabel(1), "q");
            EXPECT_EQ(t[1], scope[1].getType());
        }
        EXPECT_EQ(process.getKind(), PROCESS);
        EXPECT_EQ(instance.getKind(), INSTANCE);
        EXPECT_EQ(set.getKind(), PROCESSSET);
    }

    TEST(Type, RenameChangesExactLabelsOnly)
    {
        const type_t inner = type_t::createLabel(prim(INT), "T");
        const type_t other = type_t::createLabel(prim(INT), "Tx");
        const type_t record = type_t::createRecord({inner, other}, {"T", "b"});
        // rename changes only labels equal to the old name. The inner label T becomes U, while the
        // field name T and the label Tx stay, and the source type keeps its text.
        const type_t renamed = prefix(CONSTANT, record).rename("T", "U");
        EXPECT_EQ(renamed.toString(), "(const (struct T:(label U:(int)) b:(label Tx:(int))))");
        EXPECT_EQ(prefix(CONSTANT, record).toString(),
                  "(const (struct T:(label T:(int)) b:(label Tx:(int))))");
    }

    TEST(Type, SharedChildrenSurviveTheirParent)
    {
        type_t element = prim(INT);
        type_t size = intRange(0, 9);
        {
            // The array and its copy share the element and size nodes with the outer handles;
            // releasing both array handles must leave those nodes alive.
            type_t array = type_t::createArray(element, size);
            type_t copy = array;
            array = type_t();
            EXPECT_EQ(copy[0], element);
        }
        // Run under the sanitizers: the shared children are still alive.
        EXPECT_EQ(size.getRange().second.getValue(), 9);
        EXPECT_EQ(element.getKind(), INT);
    }

    TEST(Type, DepthIsTheLongestPathDownToALeaf)
    {
        scope_t scope = scope_t::createRoot();
        scope.addSymbol("p", intRange(0, 1), nullptr);
        scope.addSymbol("q", prim(CLOCK), nullptr);
        const type_t record = type_t::createRecord({prim(BOOL), intRange(0, 3)}, {"a", "b"});
        // Depth counts nodes on the longest path down: a null is 0, int is 1, and a range is 2,
        // one above its children. Each wrapper adds one, so a record holding a range field is 3
        // and a label over it is 4.
        struct Case
        {
            const char* what;
            type_t type;
            uint32_t depth;
        } cases[] = {
            {"null", type_t(), 0},
            {"int", prim(INT), 1},
            {"a range: its bounds are no levels", intRange(0, 9), 2},
            {"const over a range", prefix(CONSTANT, intRange(0, 9)), 3},
            {"the deeper field counts", record, 3},
            {"an array over a deeper size", type_t::createArray(prim(BOOL), intRange(0, 1)), 3},
            {"a label", type_t::createLabel(record, "R"), 4},
            {"a type name", type_t::createTypeName("R", record), 4},
            {"a function", type_t::createFunction(prim(VOID_TYPE), {record}, {"r"}), 4},
            {"a process", type_t::createProcess(scope), 3},
            {"an instance", type_t::createInstance(scope), 3},
            {"a process set", type_t::createProcessSet(type_t::createInstance(scope)), 3},
            {"rename", type_t::createLabel(record, "R").rename("R", "S"), 4},
            {"subst", record.subst(symbol_t(), expression_t()), 3},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(c.type.getDepth(), c.depth) << c.what;
        }
    }

    // Every recursive walk of this class must take a type as deep as the
    // builders allow (a chain of names, constants and records) within the
    // stack of an ordinary thread, under the sanitizers as well.
    TEST(Type, WalksTakeATypeAsDeepAsTheLimit)
    {
        // The upper bound is an identifier, not a constant, so that subst has something to replace
        // at the very bottom of the tree.
        const symbol_t n = scope_t::createRoot().addSymbol("n", prim(INT), nullptr);
        type_t deep = type_t::createRange(prim(INT), expression_t::createConstant(0),
                                          expression_t::createIdentifier(n, position_t()));
        // Names first, so that records of three levels each meet the limit.
        while ((MAX_TYPE_DEPTH - deep.getDepth()) % 3 != 0) {
            deep = type_t::createLabel(deep, "U");
        }
        // Each pass wraps deep in a label, a CONSTANT and a record, adding three levels. For
        // instance, a gap of 7 to the limit becomes 6 after one label, and two passes then close
        // it exactly.
        while (deep.getDepth() < MAX_TYPE_DEPTH) {
            const type_t named = type_t::createLabel(deep, "T");
            // The bool field has depth 1, so the record sits one level above CONSTANT over the
            // label.
            deep = type_t::createRecord({prefix(CONSTANT, named), prim(BOOL)}, {"x", "b"});
        }
        ASSERT_EQ(deep.getDepth(), MAX_TYPE_DEPTH);

        // rename and toString must walk the whole tree; the search then checks that no label T
        // remains anywhere.
        const type_t renamed = deep.rename("T", "V");
        EXPECT_EQ(renamed.getDepth(), MAX_TYPE_DEPTH);
        EXPECT_EQ(renamed.toString().find("label T:"), std::string::npos);
        // subst replaces n in the innermost range, so the upper bound becomes 7 while the depth
        // stays the same.
        const type_t bound = deep.subst(n, expression_t::createConstant(7));
        EXPECT_EQ(bound.getDepth(), MAX_TYPE_DEPTH);
        EXPECT_EQ(bound.getRange().second.getValue(), 7);
        // Following child 0 from the top always passes through field x, the label and CONSTANT, so
        // it reaches the single range at the bottom.
        type_t bottom = bound;
        while (bottom.getKind() != RANGE) {
            bottom = bottom[0];
        }
        EXPECT_EQ(bottom.getRange().second.getValue(), 7);
        // Only a CONSTANT at the top makes the whole type constant; the CONSTANTs nested inside
        // fields do not.
        EXPECT_FALSE(isConstantType(deep));
        EXPECT_TRUE(isConstantType(prefix(CONSTANT, deep)));
        // toString writes the outermost record first, beginning with its field x.
        EXPECT_EQ(deep.toString().substr(0, 20), "(struct x:(const (la");
        // Dropping the last handle of each tree releases it node by node.
    }
}
