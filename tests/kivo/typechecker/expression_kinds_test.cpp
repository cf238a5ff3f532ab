// Walks every code from the first expression kind to the last and checks
// that each stage which dispatches on kinds covers it: the table (arity,
// precedence, classes), the grammar and builder (a text that makes a node of
// the kind), the printer (its text in both syntaxes) and the type checker (a
// rule that types a good operand and refuses a bad one). A kind added to the
// list without a sample here, or that some stage misses, fails the walk.

#include "checker_sandbox.h"

#include "kivo/expression_kinds.h"

#include <map>
#include <string>

using namespace KIVO;
using namespace KIVO::Constants;

namespace
{
    const char* const DECLARATIONS = "clock x; int i, j; bool b; int a[4]; chan c;\n"
                                     "int f(int k) { return k; }\n"
                                     "struct { int p; bool q; } r;\n";

    using Build = expression_t (*)(CheckerSandbox&, const char*);

    expression_t parsed(CheckerSandbox& sandbox, const char* text)
    {
        return sandbox.parse(text);
    }

    // Kinds that no expression text makes on its own: lists are
    // initialisers, comma expressions updates, synchronisations edge labels,
    // deadlock and control objectives words of property lines.
    expression_t listOf(CheckerSandbox& sandbox, const char* text)
    {
        return expression_t::createNary(LIST, {sandbox.parse("1"), sandbox.parse(text)});
    }
    expression_t commaOf(CheckerSandbox& sandbox, const char* text)
    {
        return expression_t::createBinary(COMMA, sandbox.parse("i = 1"), sandbox.parse(text));
    }
    expression_t syncOf(CheckerSandbox& sandbox, const char* text)
    {
        return expression_t::createSync(sandbox.parse(text), SYNC_BANG);
    }
    expression_t deadlockOf(CheckerSandbox&, const char*)
    {
        return expression_t::createDeadlock();
    }
    expression_t controlOf(CheckerSandbox& sandbox, const char* text)
    {
        return expression_t::createUnary(CONTROL, sandbox.parse(text));
    }

    struct Sample
    {
        int kind;
        const char* good;     ///< makes a well-typed node of the kind
        const char* printed;  ///< its text in the new syntax
        int type;             ///< a kind its type has after checking (UNKNOWN: no type)
        const char* bad;      ///< makes a node the type checker refuses; nullptr for builder-typed kinds
        Build build = parsed;
        const char* printedOld = nullptr;  ///< its text in the old syntax, when it differs
    };

    const std::vector<Sample>& samples()
    {
        static const std::vector<Sample> table = {
            {PLUS, "i + j", "i + j", INT, "x + b"},
            {MINUS, "i - j", "i - j", INT, "1 - x"},
            {MULT, "i * j", "i * j", INT, "x * 2"},
            {DIV, "i / j", "i / j", INT, "x / 2"},
            {MOD, "i % j", "i % j", INT, "x % 2"},
            {BIT_AND, "i & j", "i & j", INT, "x & 2"},
            {BIT_OR, "i | j", "i | j", INT, "x | 2"},
            {BIT_XOR, "i ^ j", "i ^ j", INT, "x ^ 2"},
            {BIT_LSHIFT, "i << j", "i << j", INT, "x << 2"},
            {BIT_RSHIFT, "i >> j", "i >> j", INT, "x >> 2"},
            {AND, "b && i", "b && i", BOOL, "c && b"},
            {OR, "b || i", "b || i", BOOL, "c || b"},
            {MIN, "i <? j", "i <? j", INT, "x <? 2"},
            {MAX, "i >? j", "i >? j", INT, "x >? 2"},
            {RATE, "z'", "z'", RATE, "i'"},
            {LT, "i < j", "i < j", BOOL, "x < b"},
            {LE, "x <= 3", "x <= 3", INVARIANT, "x <= b"},
            {EQ, "i == j", "i == j", BOOL, "c == 1"},
            {NEQ, "x != 3", "x != 3", CONSTRAINT, "c != 1"},
            {GE, "x >= 3", "x >= 3", GUARD, "x >= b"},
            {GT, "i > j", "i > j", BOOL, "x > b"},
            {NOT, "!b", "!b", BOOL, "!c"},
            {FORALL, "forall (k : int[0,3]) a[k] > 0",
             "forall (k:(const (range (int) \"0\" \"3\"))) a[k] > 0", BOOL, "forall (k : int[0,3]) c"},
            {EXISTS, "exists (k : int[0,3]) a[k] > 0",
             "exists (k:(const (range (int) \"0\" \"3\"))) a[k] > 0", BOOL, "exists (k : int[0,3]) c"},
            {ASSIGN, "i = j", "i = j", INT, "x = c", parsed, "i := j"},
            {ASSPLUS, "i += j", "i += j", INT, "x += 1"},
            {ASSMINUS, "i -= j", "i -= j", INT, "x -= 1"},
            {ASSDIV, "i /= j", "i /= j", INT, "x /= 1"},
            {ASSMOD, "i %= j", "i %= j", INT, "x %= 1"},
            {ASSMULT, "i *= j", "i *= j", INT, "x *= 1"},
            {ASSAND, "i &= j", "i &= j", INT, "x &= 1"},
            {ASSOR, "i |= j", "i |= j", INT, "x |= 1"},
            {ASSXOR, "i ^= j", "i ^= j", INT, "x ^= 1"},
            {ASSLSHIFT, "i <<= j", "i <<= j", INT, "x <<= 1"},
            {ASSRSHIFT, "i >>= j", "i >>= j", INT, "x >>= 1"},
            {EF, "E<> b", "E<> b", FORMULA, "E<> c"},
            {EG, "E[] b", "E[] b", FORMULA, "E[] c"},
            {AF, "A<> b", "A<> b", FORMULA, "A<> c"},
            {AG, "A[] b", "A[] b", FORMULA, "A[] c"},
            {LEADSTO, "b --> x > 1", "b --> x > 1", FORMULA, "c --> b"},
            {A_UNTIL, "A[b U x > 1]", "A[b U x > 1] ", FORMULA, "A[c U b]"},
            {A_WEAKUNTIL, "A[b W x > 1]", "A[b W x > 1] ", FORMULA, "A[c W b]"},
            {CONTROL, "E<> b", "control (E<> b) ", FORMULA, "c", controlOf},
            {IDENTIFIER, "i", "i", INT, nullptr},
            {CONSTANT, "7", "7", INT, nullptr},
            {ARRAY, "a[i]", "a[i]", INT, "x[1]"},
            {POSTINCREMENT, "i++", "i++", INT, "x++"},
            {PREINCREMENT, "++i", "++i", INT, "++x"},
            {POSTDECREMENT, "i--", "i--", INT, "x--"},
            {PREDECREMENT, "--i", "--i", INT, "--x"},
            {UNARY_MINUS, "-i", "-i", INT, "-x"},
            {LIST, "2", "{ 1, 2 }", UNKNOWN, nullptr, listOf},
            {DOT, "r.p", "r.p", INT, nullptr},
            {INLINEIF, "b ? i : j", "b ? i : j", INT, "x ? i : j"},
            {COMMA, "j = 2", "i = 1, j = 2", INT, "c", commaOf, "i := 1, j := 2"},
            {SYNC, "c", "c!", UNKNOWN, nullptr, syncOf},
            {DEADLOCK, "", "deadlock", CONSTRAINT, nullptr, deadlockOf},
            {FUNCALL, "f(i)", "f(i)", INT, "f(c)"},
        };
        return table;
    }

    bool within(int code, int first, int last)
    {
        return code >= first && code <= last;
    }
}

TEST(ExpressionKinds, EveryStageCoversEveryKind)
{
    std::map<int, const Sample*> byKind;
    for (const Sample& sample : samples()) {
        EXPECT_TRUE(byKind.emplace(sample.kind, &sample).second) << "two samples of kind " << sample.kind;
    }

    int kinds = 0;
    for (int code = kind_table::FIRST_CODE; code <= kind_table::LAST_CODE; ++code) {
        const expression_kind_t& row = kindInfo(code);
        SCOPED_TRACE(std::to_string(code) + " " + row.name);

        // The ranges and groups as the language defines them, apart from
        // the table that now answers for them.
        EXPECT_EQ(within(code, ASSIGN, ASSRSHIFT), isAssignment(code));
        EXPECT_EQ(within(code, ASSPLUS, ASSRSHIFT), isCompoundAssignment(code));
        EXPECT_EQ(within(code, POSTINCREMENT, PREDECREMENT), isIncrement(code));
        EXPECT_EQ(within(code, LT, GT), isComparison(code));
        EXPECT_EQ(within(code, EF, A_WEAKUNTIL) || code == CONTROL, isTemporal(code));
        EXPECT_EQ(code == FORALL || code == EXISTS, isQuantifier(code));

        const auto found = byKind.find(code);
        if (!isExpressionKind(code)) {
            EXPECT_EQ(found, byKind.end()) << "a sample of a code that is no kind";
            const expression_t stray = expression_t::createUnary(code, expression_t::createConstant(1));
            EXPECT_EQ(0u, stray.getSize());
            EXPECT_THROW(stray.getPrecedence(), std::runtime_error);
            continue;
        }
        ++kinds;
        EXPECT_EQ(code, row.kind);
        ASSERT_NE(found, byKind.end()) << "no sample of this kind";
        const Sample& sample = *found->second;

        CheckerSandbox sandbox;
        sandbox.declare(DECLARATIONS);
        sandbox.declareCost("z");
        expression_t node = sample.build(sandbox, sample.good);
        ASSERT_FALSE(node.empty());
        ASSERT_EQ(code, node.getKind()) << "the sample makes a node of another kind";

        // Arity: the node holds as many operands as the table says.
        const uint32_t arity = row.arity == ARITY_BY_VALUE ? static_cast<uint32_t>(node.getValue())
                                                           : static_cast<uint32_t>(row.arity);
        EXPECT_EQ(arity, node.getSize());
        for (uint32_t i = 0; i < node.getSize(); ++i) {
            EXPECT_FALSE(node[i].empty()) << "operand " << i;
        }

        // Typing: the good node is accepted with its type; the bad one is
        // refused, so the kind did not slip through a silent default.
        EXPECT_TRUE(sandbox.checker().checkExpression(node));
        EXPECT_EQ(std::vector<std::string>(), sandbox.errors());
        EXPECT_TRUE(node.getType().is(sample.type)) << node.getType().toString();
        if (isTypedWhenBuilt(code)) {
            EXPECT_EQ(nullptr, sample.bad);
        } else {
            ASSERT_NE(nullptr, sample.bad) << "no refused sample for a kind the checker types";
            CheckerSandbox refusing;
            refusing.declare(DECLARATIONS);
            refusing.declareCost("z");
            expression_t bad = sample.build(refusing, sample.bad);
            ASSERT_EQ(code, bad.getKind());
            refusing.checker().checkExpression(bad);
            EXPECT_FALSE(refusing.errors().empty()) << "accepted: " << sample.bad;
        }

        // Printing, in both syntaxes, after typing (a member access prints
        // its field name only then).
        EXPECT_EQ(sample.printed, node.toString());
        EXPECT_EQ(sample.printedOld != nullptr ? sample.printedOld : sample.printed, node.toString(true));
        if (code == CONTROL) {
            EXPECT_THROW(node.getPrecedence(), std::runtime_error);
        } else {
            EXPECT_EQ(row.precedence, node.getPrecedence());
        }
    }
    EXPECT_EQ(static_cast<int>(samples().size()), kinds);
    EXPECT_EQ(static_cast<int>(kind_table::ROW_COUNT), kinds);
}

TEST(ExpressionKinds, CodesOutsideTheTableHaveNoRow)
{
    for (int code : {-1, 15, 19, 26, 33, 51, 67, 71, 511, 524, 528, 600, 614, 663}) {
        SCOPED_TRACE(code);
        const expression_kind_t& row = kindInfo(code);
        EXPECT_FALSE(row.isExpressionKind());
        EXPECT_EQ(NO_PRECEDENCE, row.precedence);
        EXPECT_EQ(nullptr, row.operatorText(false));
        EXPECT_EQ(0u, expression_t::sizeOf(code, 2));
        EXPECT_THROW(expression_t::createUnary(code, expression_t::createConstant(1)).toString(),
                     std::runtime_error);
    }
}
