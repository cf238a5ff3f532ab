/*
 * Tests for expression_t, the shared handle to an expression tree, built directly from symbols
 * rather than parsed from text. A fixture fills a root scope with int variables and four call
 * targets whose attached records (or lack of one) decide what a call writes and reads. Small
 * builders turn names and operators into trees, so each case states its tree and the expected
 * answer side by side. The tests cover empty handles, getSymbol per kind, read and write sets,
 * structural equality against identity, what clone and subst copy or share, depth, recursive walks
 * at the depth limit, and nodes outliving the handles that made them.
 */
#include "kivo/expression.h"
#include "kivo/function.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace KIVO;
using namespace KIVO::Constants;

namespace
{
    // Global declarations a, b, c, i, x, y, z, w; f(ref int p, int q) with
    // changes {z} and depends {w}; g(const ref int p) without changes; h, a
    // function symbol without a record; v, a variable whose record is wrongly
    // typed as a function must not be read as one.
    class ExpressionFixture : public ::testing::Test
    {
    protected:
        // The variables go in first because the changes and depends sets of f are filled through
        // sym(), which must resolve "z" and "w" in this scope. Each function symbol gets its own
        // record as user data, and that record is what a call consults.
        ExpressionFixture()
        {
            for (const char* name : {"a", "b", "c", "i", "x", "y", "z", "w"}) {
                scope.addSymbol(name, type_t::createPrimitive(INT), nullptr);
            }
            const type_t intType = type_t::createPrimitive(INT);
            // A void function whose first parameter is a reference and second a value, so f(x, y)
            // may write x and only reads y.
            const type_t fType =
                type_t::createFunction(type_t::createPrimitive(VOID_TYPE),
                                       {type_t::createPrefix(intType, REF), intType}, {"p", "q"});
            // The first parameter is a reference to a constant, so an argument passed there is
            // never counted as written.
            const type_t gType = type_t::createFunction(
                type_t::createPrimitive(VOID_TYPE),
                {type_t::createPrefix(type_t::createPrefix(intType, CONSTANT), REF), intType}, {"p", "q"});
            f.symbol = scope.addSymbol("f", fType, &f);
            f.changes.insert(sym("z"));
            f.depends.insert(sym("w"));
            g.symbol = scope.addSymbol("g", gType, &g);
            // Same type as f but null user data: a call to h has no body's changes or depends,
            // only its arguments.
            scope.addSymbol("h", fType, nullptr);
            // A variable_t record attached to a function-typed symbol, used to check that a call
            // looks at the record's kind before reading it as a function.
            variable.symbol = scope.addSymbol("v", fType, &variable);
        }

        // A name that does not resolve is reported with that name and the test goes on with
        // whatever found holds.
        symbol_t sym(const std::string& name) const
        {
            symbol_t found;
            EXPECT_TRUE(scope.resolve(name, found)) << name;
            return found;
        }
        expression_t id(const std::string& name) const { return expression_t::createIdentifier(sym(name)); }
        static expression_t num(int value) { return expression_t::createConstant(value); }
        static expression_t bin(int kind, expression_t l, expression_t r)
        {
            return expression_t::createBinary(kind, l, r);
        }
        static expression_t un(int kind, expression_t e) { return expression_t::createUnary(kind, e); }
        // The callee's identifier becomes operand 0 of the FUNCALL node, so f(x) has two operands
        // and arguments start at index 1.
        expression_t call(const std::string& name, std::vector<expression_t> args) const
        {
            args.insert(args.begin(), id(name));
            return expression_t::createNary(FUNCALL, args);
        }
        // std::set<symbol_t> is not ordered by name, so the names are sorted again and joined
        // without separators: {z, x} gives "xz", which the cases compare with plain literals.
        static std::string names(const std::set<symbol_t>& symbols)
        {
            std::set<std::string> sorted;
            for (const symbol_t& s : symbols) {
                sorted.insert(s.getName());
            }
            std::string text;
            for (const std::string& name : sorted) {
                text += name;
            }
            return text;
        }

        // Declared before f, g and variable, so it exists when the constructor body adds their
        // symbols.
        scope_t scope = scope_t::createRoot();
        function_t f;
        function_t g;
        variable_t variable;
    };

    // A default handle has no node: it is equal only to another empty handle, and against a
    // constant neither is less than the other.
    TEST(Expression, EmptyAndSizes)
    {
        expression_t empty;
        EXPECT_TRUE(empty.empty());
        EXPECT_EQ(empty.getSize(), 0u);
        EXPECT_TRUE(empty.equal(expression_t()));
        EXPECT_TRUE(empty.sameAs(expression_t()));
        EXPECT_FALSE(empty.equal(expression_t::createConstant(0)));
        EXPECT_FALSE(expression_t::createConstant(0).equal(empty));
        EXPECT_FALSE(empty < expression_t::createConstant(0));
        EXPECT_FALSE(expression_t::createConstant(0) < empty);

        const expression_t one = expression_t::createConstant(1, position_t(2, 3));
        EXPECT_EQ(one.getKind(), CONSTANT);
        EXPECT_EQ(one.getValue(), 1);
        EXPECT_EQ(one.getPosition(), position_t(2, 3));
        EXPECT_EQ(one.getType().getKind(), INT);
        EXPECT_EQ(expression_t::createDeadlock().getType().getKind(), CONSTRAINT);
        EXPECT_TRUE(expression_t::createSync(one, SYNC_BANG).getType().isNull());
        EXPECT_EQ(expression_t::createSync(one, SYNC_BANG).getSync(), 1);

        // LIST and FUNCALL both report every operand they hold; for FUNCALL that includes the
        // callee in slot 0.
        EXPECT_EQ(expression_t::createNary(LIST, {one, one, one}).getSize(), 3u);
        EXPECT_EQ(expression_t::createNary(FUNCALL, {one, one, one}).getSize(), 3u);
        EXPECT_EQ(expression_t::createTernary(INLINEIF, one, one, one).getSize(), 3u);
        // An unused kind has no operands, whatever the factory was given.
        EXPECT_EQ(expression_t::createUnary(524, one).getSize(), 0u);
    }

    TEST_F(ExpressionFixture, GetSymbol)
    {
        // A member access on an array element; getSymbol follows the dot and the subscript down to
        // the array a.
        const expression_t aiDotF = expression_t::createDot(bin(ARRAY, id("a"), id("i")), 0);
        struct Case
        {
            const char* what;
            expression_t e;
            const char* expected;  // "" for the null symbol
        } cases[] = {
            {"a[i].f", aiDotF, "a"},
            {"x++", un(POSTINCREMENT, id("x")), ""},
            {"x--", un(POSTDECREMENT, id("x")), ""},
            {"++x", un(PREINCREMENT, id("x")), "x"},
            {"c ? a : b", expression_t::createTernary(INLINEIF, id("c"), id("a"), id("b")), "a"},
            {"a, b", bin(COMMA, id("a"), id("b")), "b"},
            {"f(x)", call("f", {id("x")}), "f"},
            {"x = 1", bin(ASSIGN, id("x"), num(1)), "x"},
            {"c!", expression_t::createSync(id("c"), SYNC_BANG), "c"},
            {"x + y", bin(PLUS, id("x"), id("y")), ""},
            {"1", num(1), ""},
        };
        // A null symbol is shown as the empty string so it can be compared with the expected "".
        for (const Case& c : cases) {
            const symbol_t s = c.e.getSymbol();
            EXPECT_EQ(s.isNull() ? std::string() : s.getName(), c.expected) << c.what;
        }
    }

    // In each case the read set also holds every symbol of the written place, and
    // changesAnyVariable must agree with the write set being non-empty.
    TEST_F(ExpressionFixture, ReadAndWriteSets)
    {
        struct Case
        {
            const char* what;
            expression_t e;
            const char* writes;  // sorted names
            const char* reads;
        } cases[] = {
            {"a[i] = b", bin(ASSIGN, bin(ARRAY, id("a"), id("i")), id("b")), "a", "abi"},
            {"x++ + y", bin(PLUS, un(POSTINCREMENT, id("x")), id("y")), "x", "xy"},
            {"(c ? a : b) = 1",
             bin(ASSIGN, expression_t::createTernary(INLINEIF, id("c"), id("a"), id("b")), num(1)), "ab",
             "abc"},
            {"x += (y = 2)", bin(ASSPLUS, id("x"), bin(ASSIGN, id("y"), num(2))), "xy", "xy"},
            {"(a, b) = 1", bin(ASSIGN, bin(COMMA, id("a"), id("b")), num(1)), "b", "ab"},
            {"--a[i]", un(PREDECREMENT, bin(ARRAY, id("a"), id("i"))), "a", "ai"},
            // Reference parameter p and the body's changes; q is by value.
            {"f(x, y)", call("f", {id("x"), id("y")}), "xz", "fwxy"},
            {"f(a[i], b)", call("f", {bin(ARRAY, id("a"), id("i")), id("b")}), "az", "abfiw"},
            // An argument that is no variable designates nothing.
            {"f(x + 1, y)", call("f", {bin(PLUS, id("x"), num(1)), id("y")}), "z", "fwxy"},
            // A constant reference contributes nothing; g changes nothing.
            {"g(x, y)", call("g", {id("x"), id("y")}), "", "gxy"},
            // A function symbol without a record: only its arguments count.
            {"h(x, y++)", call("h", {id("x"), un(POSTINCREMENT, id("y"))}), "y", "hxy"},
            // User data of another record kind is not read as a function.
            {"v(x, y)", call("v", {id("x"), id("y")}), "", "vxy"},
            // Missing arguments are not read past the call.
            {"f()", call("f", {}), "z", "fw"},
            {"deadlock", expression_t::createDeadlock(), "", ""},
        };
        // Fresh sets per case, so nothing read or written by one case leaks into the next one's
        // expected names.
        for (const Case& c : cases) {
            std::set<symbol_t> writes;
            std::set<symbol_t> reads;
            c.e.collectPossibleWrites(writes);
            c.e.collectPossibleReads(reads);
            EXPECT_EQ(names(writes), c.writes) << c.what;
            EXPECT_EQ(names(reads), c.reads) << c.what;
            EXPECT_EQ(c.e.changesAnyVariable(), !writes.empty()) << c.what;
        }
    }

    // changesVariable and dependsOn answer for a given set; isReferenceTo holds only when the
    // expression designates one of the symbols, which a sum never does.
    TEST_F(ExpressionFixture, SetQueries)
    {
        const expression_t update = bin(ASSIGN, bin(ARRAY, id("a"), id("i")), id("b"));
        EXPECT_TRUE(update.changesVariable({sym("a")}));
        EXPECT_FALSE(update.changesVariable({sym("i"), sym("b")}));
        EXPECT_TRUE(update.dependsOn({sym("i")}));
        EXPECT_FALSE(update.dependsOn({sym("x")}));
        EXPECT_TRUE(update.isReferenceTo({sym("a")}));
        EXPECT_FALSE(update.isReferenceTo({sym("b")}));
        EXPECT_FALSE(bin(PLUS, id("x"), id("y")).isReferenceTo({sym("x")}));
        EXPECT_TRUE(call("f", {}).changesVariable({sym("z")}));
        EXPECT_FALSE(bin(PLUS, id("x"), id("y")).changesAnyVariable());
    }

    // equal compares kinds, operands, values and symbols while ignoring positions and the given
    // type; sameAs is node identity.
    TEST_F(ExpressionFixture, StructuralEquality)
    {
        const expression_t xPlus1 = bin(PLUS, id("x"), num(1));
        const expression_t other =
            expression_t::createBinary(PLUS, expression_t::createIdentifier(sym("x"), position_t(10, 11)),
                                       expression_t::createConstant(1, position_t(14, 15)),
                                       position_t(10, 15), type_t::createPrimitive(INT));
        // other carries explicit positions and a type yet is still equal, while sameAs fails
        // because it is a different node.
        EXPECT_TRUE(xPlus1.equal(other));
        EXPECT_FALSE(xPlus1.sameAs(other));
        EXPECT_FALSE(xPlus1.equal(bin(PLUS, num(1), id("x"))));
        EXPECT_FALSE(xPlus1.equal(bin(MINUS, id("x"), num(1))));
        EXPECT_FALSE(xPlus1.equal(bin(PLUS, id("x"), num(2))));

        // Two symbols of one name are different symbols.
        scope_t inner = scope_t::createChild(scope);
        // A symbol of the same name in a child scope is a distinct symbol, so the two identifiers
        // are not equal.
        const expression_t shadow =
            expression_t::createIdentifier(inner.addSymbol("x", type_t::createPrimitive(INT), nullptr));
        EXPECT_FALSE(id("x").equal(shadow));
        EXPECT_TRUE(id("x").equal(id("x")));
        EXPECT_FALSE(expression_t::createNary(LIST, {num(1), num(2)})
                         .equal(expression_t::createNary(LIST, {num(1), num(2), num(3)})));
    }

    // clone copies the top node only: the copy is a new node, while its operands are the very
    // nodes of the original.
    TEST_F(ExpressionFixture, CloneSharesOperandsAndLeafFields)
    {
        const expression_t x = id("x");
        const expression_t sum = bin(PLUS, x, num(1));
        const expression_t copy = sum.clone();
        EXPECT_FALSE(copy.sameAs(sum));
        EXPECT_TRUE(copy[0].sameAs(x));
        EXPECT_TRUE(copy.equal(sum));

        const expression_t leaf = x.clone();
        EXPECT_FALSE(leaf.sameAs(x));
        EXPECT_EQ(leaf.getSize(), 0u);
        EXPECT_EQ(leaf.getSymbol(), x.getSymbol());
        EXPECT_EQ(leaf.getType(), x.getType());

        // Replacing an operand of the clone leaves the original alone.
        expression_t changed = sum.clone();
        // Assigning an operand slot of the clone changes only the clone's node, as the original's
        // slot 1 still reads 1.
        changed[1] = num(2);
        EXPECT_EQ(sum[1].getValue(), 1);
        EXPECT_EQ(changed[1].getValue(), 2);
    }

    // subst rebuilds every inner node on the path it walks, even where nothing matched, but reuses
    // leaves and puts the replacement itself in place of each match.
    TEST_F(ExpressionFixture, SubstCopiesInnerNodesAndSharesLeaves)
    {
        const expression_t y = id("y");
        const expression_t one = num(1);
        const expression_t replacement = bin(MULT, id("a"), id("b"));
        const type_t sumType = type_t::createPrimitive(INT);
        const expression_t tree = expression_t::createBinary(
            PLUS, id("x"), expression_t::createBinary(MINUS, y, one), position_t(), sumType);

        const expression_t result = tree.subst(sym("x"), replacement);
        EXPECT_FALSE(result.sameAs(tree));
        EXPECT_EQ(result.getKind(), PLUS);
        EXPECT_EQ(result.getType(), sumType);
        EXPECT_TRUE(result[0].sameAs(replacement));
        EXPECT_FALSE(result[1].sameAs(tree[1]));  // copied although unchanged
        EXPECT_TRUE(result[1][0].sameAs(y));
        EXPECT_TRUE(result[1][1].sameAs(one));
        EXPECT_EQ(tree[0].getSymbol(), sym("x"));  // the original is untouched

        // A leaf that is not the symbol is returned as the same node, and an empty handle stays
        // empty.
        EXPECT_TRUE(y.subst(sym("x"), replacement).sameAs(y));
        EXPECT_TRUE(expression_t().subst(sym("x"), replacement).empty());

        // In a type, only the bound expressions change.
        const type_t range = type_t::createRange(type_t::createPrimitive(INT), num(0), id("x"));
        const type_t substituted = range.subst(sym("x"), num(7));
        EXPECT_NE(substituted, range);
        EXPECT_EQ(substituted.getKind(), RANGE);
        EXPECT_EQ(substituted.getRange().second.getValue(), 7);
        EXPECT_TRUE(substituted.getRange().first.sameAs(range.getRange().first));
        EXPECT_EQ(range.getRange().second.getKind(), IDENTIFIER);
    }

    // Depth is 1 plus the deepest operand. The worked cases: x + 1 is 2, !(x + 1) is 3, and their
    // product is 4. Adding 0 to that product gives 5. f(x, 1, product) is 1 + max(1, 1, 1, 4) = 5,
    // counting the callee.
    TEST_F(ExpressionFixture, DepthIsTheLongestPathDownToALeaf)
    {
        const expression_t x = id("x");
        const expression_t sum = bin(PLUS, x, num(1));             // 2
        const expression_t nested = bin(MULT, sum, un(NOT, sum));  // 4 on the right
        struct Case
        {
            const char* what;
            expression_t e;
            uint32_t depth;
        } cases[] = {
            {"empty", expression_t(), 0},
            {"leaf", x, 1},
            {"deadlock", expression_t::createDeadlock(), 1},
            {"x + 1", sum, 2},
            {"(x + 1) * !(x + 1)", nested, 4},
            {"the deeper operand counts, left or right", bin(PLUS, num(0), nested), 5},
            {"a missing operand counts 0", bin(PLUS, expression_t(), expression_t()), 1},
            {"c!", expression_t::createSync(id("c"), SYNC_BANG), 2},
            {"f(x, 1, (x + 1) * !(x + 1))", call("f", {x, num(1), nested}), 5},
            {"c ? x : x + 1", expression_t::createTernary(INLINEIF, id("c"), x, sum), 3},
            {"clone", nested.clone(), 4},
            {"subst of a leaf by a deeper tree", sum.subst(sym("x"), nested), 5},
            {"subst of a deep leaf by a leaf", nested.subst(sym("x"), num(3)), 4},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(c.e.getDepth(), c.depth) << c.what;
        }
    }

    // Every walk of this class is recursive: each must take a tree as deep
    // as the builders allow (the shape of a long flat chain) within the
    // stack of an ordinary thread, under the sanitizers as well.
    TEST_F(ExpressionFixture, WalksTakeATreeAsDeepAsTheLimit)
    {
        // The chain starts at depth 1 and each of the MAX_EXPRESSION_DEPTH - 3 additions adds one
        // level, ending at MAX_EXPRESSION_DEPTH - 2. The subscript and the assignment then bring
        // the whole update to exactly the limit.
        const expression_t a = id("a");
        expression_t chain = a;
        for (uint32_t depth = 1; depth < MAX_EXPRESSION_DEPTH - 2; ++depth) {
            chain = bin(PLUS, chain, id("i"));
        }
        const expression_t update = bin(ASSIGN, bin(ARRAY, id("x"), chain), call("f", {id("y"), num(1)}));
        ASSERT_EQ(update.getDepth(), MAX_EXPRESSION_DEPTH);

        std::set<symbol_t> writes;
        std::set<symbol_t> reads;
        update.collectPossibleWrites(writes);
        update.collectPossibleReads(reads);
        // Writes: x as the assigned array, y through f's reference parameter, z from f's changes.
        // Reads: a and i from the chain, the callee f, its depends w, x and y.
        EXPECT_EQ(names(writes), "xyz");
        EXPECT_EQ(names(reads), "afiwxy");
        EXPECT_TRUE(update.changesAnyVariable());
        EXPECT_TRUE(update.changesVariable({sym("z")}));
        EXPECT_TRUE(update.dependsOn({sym("i")}));
        EXPECT_TRUE(update.isReferenceTo({sym("x")}));
        EXPECT_EQ(update.getSymbol(), sym("x"));

        // Each " + i" adds 4 characters, MAX_EXPRESSION_DEPTH - 3 of them, on top of "x[a] = f(y,
        // 1)"; the length shows the printer visited every level.
        const std::string text = update.toString();
        EXPECT_EQ(text.size(), 4 * (MAX_EXPRESSION_DEPTH - 3) + std::string("x[a] = f(y, 1)").size());
        EXPECT_EQ(text.substr(0, 10), "x[a + i + ");
        // The old syntax prints the assignment as ":=", seen at the tail just after the chain's
        // last "i]".
        const std::string oldSyntax = update.toString(true);
        EXPECT_EQ(oldSyntax.substr(oldSyntax.size() - 13), "i] := f(y, 1)");

        // Substituting the one leaf a keeps the depth, and substituting back gives a tree equal to
        // the first but built of new inner nodes.
        const expression_t copy = update.subst(sym("a"), id("b"));
        EXPECT_EQ(copy.getDepth(), MAX_EXPRESSION_DEPTH);
        EXPECT_FALSE(copy.equal(update));
        EXPECT_TRUE(copy.subst(sym("b"), a).equal(update));
        EXPECT_TRUE(update.clone().equal(update));
        // Dropping the last handle of each tree releases it node by node.
    }

    // dropped and the handle shared go away inside the block, yet kept still holds the array node.
    // The symbol of the temporary scope must also stay readable through the identifier in kept
    // after that scope ends.
    TEST_F(ExpressionFixture, DroppingOneTreeKeepsSharedSubtrees)
    {
        expression_t shared = bin(ARRAY, id("a"), id("i"));
        expression_t kept = bin(ASSIGN, shared, num(1));
        symbol_t lone;
        {
            expression_t dropped = bin(PLUS, shared, num(2));
            scope_t temporary = scope_t::createRoot();
            lone = temporary.addSymbol("t", type_t::createPrimitive(BOOL), nullptr);
            kept = bin(COMMA, kept, expression_t::createIdentifier(lone));
            shared = expression_t();
        }
        // Run under the sanitizers: every node reached here is still alive.
        EXPECT_EQ(kept.toString(), "a[i] = 1, t");
        EXPECT_EQ(kept[1].getSymbol().getName(), "t");
        EXPECT_EQ(kept[1].getType().getKind(), BOOL);
        expression_t& alias = kept;
        // Assigning a handle to itself through an alias must not release the node before taking it
        // back.
        kept = alias;  // self-assignment keeps the node
        EXPECT_EQ(kept.getKind(), COMMA);
    }
}
