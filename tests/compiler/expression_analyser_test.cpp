/*
 * Checks the compiler's expression analyser against small models parsed from system text. The
 * Compiled helper parses a model, lays its declarations out into a symbol tree and a variable
 * table, and acts as the constant evaluator that the analyser calls back into. Each test then
 * parses expressions over the same system and compares the analyser's value ranges, possible cell
 * indices, and read and write sets with expected values. Binary ranges are checked by brute force
 * against a reference 32-bit interpreter. The last test sends every expression kind through each
 * analysis to see which are handled and which raise Bug or UndefinedRangeException.
 */
#include "compiler/expression_analyser.h"
#include "kivo/expression_kinds.h"
#include "kivo/system.h"
#include "kivo/typechecker/entry_points.h"
#include "model/exceptions.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using model::Bug;

using compiler::ConstantEvaluator;
using compiler::ConstantVariable;
using compiler::expandPossibleIndices;
using compiler::ExpressionAnalyser;
using compiler::PossibleIndex;
using compiler::PossibleIndexSet;
using compiler::Symbol;
using compiler::UndefinedRangeException;
using compiler::VariableTable;

using namespace KIVO;
using namespace KIVO::Constants;

namespace KIVO
{
    // Lets failing expectations print ranges.
    void PrintTo(const range_t& range, std::ostream* out)
    {
        *out << "[" << range.lower << ", " << range.upper << "]";
    }
}

namespace
{
    // The ends of 32-bit int, used as range bounds wherever results wrap or the full range is
    // expected.
    constexpr int32_t MIN32 = std::numeric_limits<int32_t>::min();
    constexpr int32_t MAX32 = std::numeric_limits<int32_t>::max();

    /// A checked model compiled into a layout tree and a variable table the
    /// way the compiler lays them out: every node gets its absolute offset
    /// and size, arrays their bounds, constants and bound value parameters
    /// a constant cell each, clocks, channels and locations their cells,
    /// everything else a regular cell. It also stands in for the compiler's
    /// constant evaluation: numbers, + - * and unary minus, and identifiers
    /// that resolve to constant cells.
    class Compiled : public ConstantEvaluator
    {
    public:
        // Filled by parseSystemBuffer. parse() later adds expressions over its declarations, and
        // errors collect in getErrors() for the whole life of the model.
        TimedAutomataSystem system;
        // Root of the symbol tree. Its children are the global declarations that addScope creates,
        // and node() walks down from here.
        base::Ref<Symbol> root = new Symbol();
        // Cells are appended in allocation order, so each node's absolute offset is an index into
        // this table.
        base::Ref<VariableTable> table = new VariableTable();
        // Created only after layout, because it reads the table and evaluates constants through
        // this object.
        base::Ref<ExpressionAnalyser> analyser;

        explicit Compiled(const std::string& text)
        {
            // A failed parse is recorded through EXPECT rather than ASSERT. Construction
            // continues, and the test's own checks report what follows.
            const bool clean = parseSystemBuffer(text.c_str(), &system, true);
            EXPECT_TRUE(clean) << text << ": "
                               << (system.getErrors().empty() ? "" : system.getErrors()[0].message);
            root->addScope(system.getGlobals().frame);
            // Outside enter(), constant lookups from the analyser resolve names from the root.
            // allocate() moves scope temporarily and restores it.
            scope = root.get();
            // Top-level declarations are laid out in source order. A constant used in a later
            // bound or initialiser is therefore already in the table when value() looks it up.
            for (Symbol* node = root->firstChild.get(); node != nullptr; node = node->nextSibling.get()) {
                allocate(node);
            }
            // The analyser gets this object as its ConstantEvaluator and shares the same table.
            analyser = new ExpressionAnalyser(this, table.get());
            analyser->setCurrentSymbol(root.get());
        }

        // Evaluates in 64 bits, then keeps the low 32 bits through uint32_t. For example,
        // 2147483647 + 1 yields MIN32 instead of overflowing int32_t.
        int32_t evaluateConstant(const expression_t& expression) override
        {
            const int64_t v = value(expression);
            return static_cast<int32_t>(static_cast<uint32_t>(v));
        }

        /// An expression over the global declarations.
        expression_t parse(const std::string& text)
        {
            // Any parse error, including one left over from earlier, fails the expectation. The
            // expression is returned either way.
            const expression_t e = parseExpressionText(text.c_str(), &system, true);
            EXPECT_FALSE(e.empty()) << text;
            EXPECT_TRUE(system.getErrors().empty())
                << text << ": " << (system.getErrors().empty() ? "" : system.getErrors()[0].message);
            return e;
        }

        /// The node reached from the root by a path of names ("P1.r").
        Symbol* node(const std::string& path) const
        {
            Symbol* at = root.get();
            size_t start = 0;
            // Using <= lets a trailing dot be looked up as an empty name, and that lookup then
            // fails.
            while (start <= path.size()) {
                const size_t dot = path.find('.', start);
                // For the last segment npos is the length, so substr takes the rest of the path.
                // For "P1.r" it takes "P1" first and then "r".
                const std::string name = path.substr(start, dot == std::string::npos ? dot : dot - start);
                Symbol* found = nullptr;
                for (Symbol* c = at->firstChild.get(); c != nullptr; c = c->nextSibling.get()) {
                    if (c->name == name) {
                        found = c;
                        break;
                    }
                }
                // A missing segment is reported and null is returned, without looking further down
                // the path.
                EXPECT_NE(nullptr, found) << path;
                if (found == nullptr) {
                    return nullptr;
                }
                at = found;
                if (dot == std::string::npos) {
                    break;
                }
                start = dot + 1;
            }
            return at;
        }

        /// The variable-table index of a global name's first cell.
        int32_t at(const std::string& path) const { return node(path)->getAbsoluteOffset(); }

        /// Makes node the scope of the analysis and of constant evaluation.
        void enter(Symbol* node)
        {
            // Scope and analyser are switched together, so constant evaluation and the analyser's
            // name resolution use the same node.
            scope = node;
            analyser->setCurrentSymbol(node);
        }

    private:
        // Names in value() resolve from this node. allocate() points it at the parent of the node
        // being laid out.
        Symbol* scope = nullptr;
        // Filled by flatten from one declaration's initialiser. Constant leaves consume it front
        // first, so CA[3] = { 1, 5, 9 } gives its three element cells 1, 5 and 9 in order.
        std::deque<int32_t> pending;  ///< values of the constant being laid out
        // Clock and regular cells are numbered separately, in allocation order.
        int32_t clocks = 0;
        int32_t integers = 0;
        // Channel cells become constants 1, 2, 3 and so on, in declaration order.
        int32_t channels = 1;

        // Handles only literals, + - * and unary minus, and identifiers of constant cells.
        // Anything else throws runtime_error with the expression's text.
        int64_t value(const expression_t& e)
        {
            switch (e.getKind()) {
            case CONSTANT:
                return e.getValue();
            case PLUS:
                return value(e[0]) + value(e[1]);
            case MINUS:
                return value(e[0]) - value(e[1]);
            case MULT:
                return value(e[0]) * value(e[1]);
            case UNARY_MINUS:
                return -value(e[0]);
            case IDENTIFIER: {
                const Symbol* found = scope->find(e.getSymbol());
                // The symbol counts only if its cell is already allocated and is a
                // ConstantVariable. A regular variable, or a constant laid out later, falls
                // through to the throw.
                if (found != nullptr && static_cast<uint32_t>(found->getAbsoluteOffset()) < table->size()) {
                    if (auto* c = dynamic_cast<ConstantVariable*>(table->at(found->getAbsoluteOffset()))) {
                        return c->getValue();
                    }
                }
                break;
            }
            default:
                break;
            }
            throw std::runtime_error("not a constant: " + e.toString());
        }

        // Nested LIST initialisers are flattened depth-first into pending in source order. Each
        // leaf is evaluated to 32 bits at this point.
        void flatten(const expression_t& e)
        {
            if (e.getKind() == LIST) {
                for (uint32_t i = 0; i < e.getSize(); ++i) {
                    flatten(e[i]);
                }
            } else {
                pending.push_back(evaluateConstant(e));
            }
        }

        // Appends the cells of n and of its subtree, then sets n's absolute offset and size.
        void allocate(Symbol* n)
        {
            Symbol* outer = scope;
            // Bounds and initialisers are evaluated in the enclosing scope, where a process's
            // value parameter such as k in int[0,k] can be found.
            scope = n->parent;
            // Declared constants and value parameters (parameters that are not references) are
            // laid out as constant cells.
            const bool constant = n->type.is(CONSTANT) || (n->isParameter && !n->isReference);
            // Element nodes carry the whole array's initialiser again.
            const bool element = n->parent != nullptr && n->parent->type.is(ARRAY);
            // pending is reloaded only at the declaration, not for element nodes. Elements
            // therefore take successive values of the one initialiser.
            if (!element && !n->isReference && n->hasExpression && !n->expression.empty()) {
                pending.clear();
                flatten(n->expression);
            }
            // A node's offset is the table size before its own cells are added.
            n->setAbsoluteOffset(static_cast<int32_t>(table->size()));
            if (n->isReference) {
                table->addConstant(0);  // the analysis follows the bound argument instead
            } else if (n->type.is(FUNCTION)) {
                // Code, not data.
            } else if (n->type.is(ARRAY)) {
                // The bounds are evaluated to fix the number of elements. The single element node
                // is then laid out once per index, each time at the next free offset.
                const auto bounds = n->type.getArraySize().getRange();
                n->arrayLower = evaluateConstant(bounds.first);
                n->arrayUpper = evaluateConstant(bounds.second);
                Symbol* element = n->firstChild.get();
                for (int32_t k = n->arrayLower; k <= n->arrayUpper; ++k) {
                    allocate(element);
                }
                // After the loop the shared element node carries the last element's absolute
                // offset, and its offset field is set to 0.
                element->offset = 0;
            } else if (n->firstChild) {
                // Records and processes place their children one after another, so field g of
                // struct { int f; int g; } r lands at r + 1.
                for (Symbol* c = n->firstChild.get(); c != nullptr; c = c->nextSibling.get()) {
                    allocate(c);
                }
            } else if (n->type.is(CLOCK)) {
                table->addClock(clocks++);
            } else if (constant) {
                // Takes the next initialiser value, or 0 when none is pending.
                table->addConstant(pending.empty() ? 0 : pending.front());
                if (!pending.empty()) {
                    pending.pop_front();
                }
            } else if (n->type.is(CHANNEL)) {
                table->addConstant(channels++);
            } else if (n->type.is(LOCATION)) {
                // A location gets a cell of its own, initialised with 0 and no location object.
                table->addLocation(0, nullptr);
            } else {
                table->addRegular(integers++);
            }
            // Size counts the cells just added. It is 4 for int a[4] and also 4 for two records of
            // two fields each.
            n->size = static_cast<int32_t>(table->size()) - n->getAbsoluteOffset();
            scope = outer;
        }
    };

    /// The first identifier named name in the expression, or the empty expression.
    expression_t identifierIn(const expression_t& e, const std::string& name)
    {
        // Searches depth-first, left to right, and returns the first match. Tests use it to take
        // identifiers from a parsed edge update so that they keep that template's symbols.
        if (e.empty()) {
            return e;
        }
        if (e.getKind() == IDENTIFIER && e.getSymbol().getName() == name) {
            return e;
        }
        for (uint32_t i = 0; i < e.getSize(); ++i) {
            const expression_t found = identifierIn(e[i], name);
            if (!found.empty()) {
                return found;
            }
        }
        return expression_t();
    }

    // std::set iterates in ascending order, so equal sets give equal strings such as "{3,5}". A
    // failed comparison then prints readably.
    std::string text(const std::set<int32_t>& indices)
    {
        std::string result = "{";
        for (int32_t i : indices) {
            result += (result.size() > 1 ? "," : "") + std::to_string(i);
        }
        return result + "}";
    }

    std::string rangeText(const range_t& range)
    {
        return "[" + std::to_string(range.lower) + "," + std::to_string(range.upper) + "]";
    }

    /// What the byte code computes for x op y: 32-bit wrapping arithmetic,
    /// shift counts by their low five bits; false when the operation
    /// faults (a zero divisor, a negative shift count).
    bool interpret(int op, int32_t x, int32_t y, int32_t& result)
    {
        // Addition, subtraction and multiplication are done on unsigned values, so the wrap-around
        // is defined behaviour. Casting back to int32_t gives the 32-bit result.
        const uint32_t ux = static_cast<uint32_t>(x);
        const uint32_t uy = static_cast<uint32_t>(y);
        switch (op) {
        case PLUS:
            result = static_cast<int32_t>(ux + uy);
            return true;
        case MINUS:
            result = static_cast<int32_t>(ux - uy);
            return true;
        case MULT:
            result = static_cast<int32_t>(ux * uy);
            return true;
        case DIV:
        case MOD:
            if (y == 0) {
                return false;
            }
            // In C++ this quotient overflows, so the reference fixes it at MIN32 for division and
            // 0 for modulo.
            if (x == MIN32 && y == -1) {
                result = op == DIV ? MIN32 : 0;
            } else {
                result = op == DIV ? x / y : x % y;
            }
            return true;
        case BIT_AND:
            result = x & y;
            return true;
        case BIT_OR:
            result = x | y;
            return true;
        case BIT_XOR:
            result = x ^ y;
            return true;
        case BIT_LSHIFT:
        case BIT_RSHIFT:
            if (y < 0) {
                return false;
            }
            // A shift count of 33 acts as 1, so 1 << 33 gives 2. A left shift is done unsigned,
            // and a right shift of a negative value keeps its sign.
            result = op == BIT_LSHIFT ? static_cast<int32_t>(ux << (y & 31)) : x >> (y & 31);
            return true;
        case AND:
            // Logical operators and comparisons yield only 0 or 1.
            result = x != 0 && y != 0;
            return true;
        case OR:
            result = x != 0 || y != 0;
            return true;
        case MIN:
            result = std::min(x, y);
            return true;
        case MAX:
            result = std::max(x, y);
            return true;
        case LT:
            result = x < y;
            return true;
        case LE:
            result = x <= y;
            return true;
        case EQ:
            result = x == y;
            return true;
        case NEQ:
            result = x != y;
            return true;
        case GE:
            result = x >= y;
            return true;
        case GT:
            result = x > y;
            return true;
        default:
            // An operator the reference lacks fails the test. It returns false so that no result
            // is compared.
            ADD_FAILURE() << "no operator " << op;
            return false;
        }
    }

    template <class F>
    void expectBug(const std::string& message, F&& call)
    {
        // Passes only when a Bug with exactly this message is thrown. Any other exception escapes,
        // and gtest reports it as a failure.
        try {
            call();
            ADD_FAILURE() << "no Bug, expected " << message;
        } catch (const Bug& bug) {
            EXPECT_EQ(message, bug.what());
        }
    }

    template <class F>
    void expectUndefined(const std::string& message, F&& call)
    {
        // Passes only when an UndefinedRangeException with exactly this message is thrown.
        try {
            call();
            ADD_FAILURE() << "no UndefinedRangeException, expected " << message;
        } catch (const UndefinedRangeException& e) {
            EXPECT_EQ(message, e.what());
        }
    }

    // Closes a process body with a single initial location, completing "process P() {".
    const char* const PROCESS_TAIL = " state A; init A; }";
}

// ---- ranges

TEST(RangeAnalysis, BinaryRangesEncloseEveryValueTheByteCodeComputes)
{
    // Small ranges of both signs, ranges that straddle 0, shift counts
    // beyond 31 and ranges at the ends of 32 bits, where results wrap.
    const std::vector<range_t> ranges = {
        {0, 0},
        {1, 1},
        {7, 7},
        {-7, -7},
        {-1, -1},
        {0, 3},
        {1, 5},
        {5, 7},
        {-3, -1},
        {-7, -6},
        {-4, 4},
        {-1, 5},
        {-8, 7},
        {-2, 3},
        {0, 31},
        {30, 33},
        {65535, 65537},
        {-65537, -65535},
        {MAX32 - 2, MAX32},
        {MIN32, MIN32 + 2},
        {MIN32, MIN32},
        {-16, 15},
        {-33, -30},
        {-50, 50},
        {-100, 20},
    };
    // Twenty operators, each combined with every ordered pair of the ranges above.
    const std::vector<int> operators = {PLUS,    MINUS,      MULT,       DIV, MOD, BIT_AND, BIT_OR,
                                        BIT_XOR, BIT_LSHIFT, BIT_RSHIFT, AND, OR,  MIN,     MAX,
                                        LT,      LE,         EQ,         NEQ, GE,  GT};
    int64_t evaluated = 0;
    for (int op : operators) {
        for (const range_t& a : ranges) {
            for (const range_t& b : ranges) {
                const range_t r = ExpressionAnalyser::combine(op, a, b);
                bool enclosed = true;
                // Loop counters are int64_t so that a bound of MAX32 can be passed and the loop
                // still ends. A pair stops at its first value outside the range.
                for (int64_t x = a.lower; x <= a.upper && enclosed; ++x) {
                    for (int64_t y = b.lower; y <= b.upper && enclosed; ++y) {
                        int32_t result = 0;
                        ++evaluated;
                        // Operand pairs that fault, such as a zero divisor or a negative shift
                        // count, are skipped. The range does not need to cover them.
                        if (interpret(op, static_cast<int32_t>(x), static_cast<int32_t>(y), result)
                            && !r.contains(result)) {
                            enclosed = false;
                            ADD_FAILURE() << kindInfo(op).name << " " << rangeText(a) << " " << rangeText(b)
                                          << " gives " << rangeText(r) << " but " << x << kindInfo(op).text
                                          << y << " = " << result;
                        }
                    }
                }
            }
        }
    }
    // With every pair enclosed, the 25 ranges hold 367 values. That makes 20 × 367² = 2,693,780
    // evaluations, well above the threshold.
    EXPECT_LT(1000000, evaluated);  // the enumeration really ran
}

TEST(RangeAnalysis, RangesOfExpressions)
{
    // Declarations cover small unsigned and signed ranges, a boolean, ranges at 32-bit limits,
    // constants, a constant array and two functions.
    Compiled model("int[0,10] x, y; int[0,3] d; int[-2,3] e; int[-10,10] w; int[0,5] p, q; int[0,4] f;"
                   "int[5,9] t5; int[2,9] u; bool b; int[1,5] g; int[-7,-6] n; int[0,40] s;"
                   "int[0,100000] big; int[-2147483647 - 1, 2147483647] any; int[2147483640, 2147483647] top;"
                   "const int C = 5; const int CA[3] = { 1, 5, 9 }; int[0,3] h() { return 1; }"
                   "int fi(int k) { return k; }"
                   "process P() {"
                   + std::string(PROCESS_TAIL) + " system P;");
    struct Case
    {
        const char* expression;
        range_t expected;
    };
    // Worked case: x * e with x in [0,10] and e in [-2,3] has corner products 0, -20 and 30,
    // giving [-20,30]. "x = 20" expects a lower bound above the upper bound, which is the empty
    // range. "x / 0" keeps the range of x.
    const std::vector<Case> cases = {
        {"7", {7, 7}},
        {"x + 1", {1, 11}},
        {"x - y", {-10, 10}},
        {"x * e", {-20, 30}},
        {"x = 20", {20, 10}},  // empty: the assignment always faults
        {"x += 5", {5, 10}},
        {"++x", {1, 10}},
        {"--x", {0, 9}},
        {"x++", {0, 10}},
        {"-x", {-10, 0}},
        {"x / d", {0, 10}},
        {"x / e", {-10, 10}},
        {"x / 0", {-10, 10}},
        {"w % 4", {-4, 4}},
        {"7 % 3", {1, 1}},
        {"-7 % 3", {-1, -1}},
        {"p & q", {0, 7}},
        {"f & 0", {0, 7}},
        {"p | q", {0, 7}},
        {"x << 2", {0, 40}},
        {"x >> 1", {0, 5}},
        {"d < t5", {1, 1}},
        {"d < u", {0, 1}},
        {"3 == 3", {1, 1}},
        {"x != t5 + 11", {1, 1}},
        {"!b", {0, 1}},
        {"!0", {1, 1}},
        {"!g", {0, 0}},
        {"g && b", {0, 1}},
        {"g || b", {1, 1}},
        {"x <? y - 5", {-5, 5}},
        {"x >? 3", {3, 10}},
        {"g ? x : 20", {0, 10}},
        {"x > 20 ? x : 20", {20, 20}},
        {"b ? x : 20", {0, 20}},
        {"h()", {0, 3}},
        {"fi(3)", {-32767, 32767}},  // a plain int result
        {"C", {5, 5}},               // the compiled value, not the declared int
        {"CA[d]", {1, 9}},           // the constants that the index can select
        {"CA[1]", {5, 5}},
        // Bounds beyond 32 bits wrap at run time: the full range.
        {"big * big", {MIN32, MAX32}},
        {"any + 1", {MIN32, MAX32}},
        {"top + top", {MIN32, MAX32}},
        {"-any", {MIN32, MAX32}},
        {"any / -1", {MIN32, MAX32}},
        {"++any", {MIN32, MAX32}},
        {"--any", {MIN32, MAX32}},
        {"1 << 31", {MIN32, MAX32}},
        {"x << s", {MIN32, MAX32}},  // counts past 31 use their low five bits
        {"any == any", {0, 1}},      // the full range holds more than one value
        {"any != any", {0, 1}},
        // Operands that may be negative.
        {"n & n", {-8, 7}},
        {"n | x", {-16, 15}},
        {"e ^ e", {-4, 3}},
        {"e & x", {0, 15}},
        {"n << 1", {-14, -12}},
        {"n >> 1", {-4, -3}},
        {"e >> 1", {-1, 1}},
        {"7 % 0", {MIN32, MAX32}},  // faults at run time; nothing is divided here
        {"(-2147483647 - 1) % -1", {MIN32, MAX32}},
        // Quantifiers are truth values, even over an empty range.
        {"forall (i : int[0,3]) x > i", {0, 1}},
        {"exists (i : int[0,3]) x == i", {0, 1}},
        {"forall (i : int[1,0]) x > i", {0, 1}},
        {"1 + exists (i : int[0,1]) b", {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        const expression_t e = model.parse(c.expression);
        // Compared as range_t values; the PrintTo above shows both sides when they differ.
        EXPECT_EQ(c.expected, model.analyser->getRange(e));
    }
}

TEST(RangeAnalysis, RangesOfTypes)
{
    // Type ranges are checked through a typedef bound by a constant, a meta variable, a bool, a
    // scalar typedef, a plain int array element type and a location.
    Compiled model("const int N = 4; typedef int[1,N] T; T v; meta int[0,2] m; bool b; clock c; chan ch;"
                   "typedef scalar[3] S; S sc; int a[2]; struct { int f; } r;"
                   "process P() {"
                   + std::string(PROCESS_TAIL) + " system P;");
    EXPECT_EQ(range_t(1, 4), model.analyser->getRange(model.node("v")->type));
    EXPECT_EQ(range_t(0, 2), model.analyser->getRange(model.node("m")->type));
    EXPECT_EQ(range_t(0, 1), model.analyser->getRange(model.node("b")->type));
    // S names scalar[3]; going through the name yields values 0 to 2.
    EXPECT_EQ(range_t(0, 2), model.analyser->getRange(model.node("sc")->type));  // through the name
    EXPECT_EQ(range_t(-32767, 32767), model.analyser->getRange(model.node("a")->type));
    EXPECT_EQ(range_t(0, 1), model.analyser->getRange(type_t::createPrimitive(LOCATION)));

    // Clock, channel, record, bare scalar, bare int and the empty type have no value range. Each
    // must raise UndefinedRangeException with a message that names the type.
    for (const type_t& type : {model.node("c")->type, model.node("ch")->type, model.node("r")->type,
                               type_t::createPrimitive(SCALAR), type_t::createPrimitive(INT), type_t()}) {
        expectUndefined("ExpressionAnalyser::getRange(type_t): " + type.toString(),
                        [&] { model.analyser->getRange(type); });
    }
}

TEST(RangeAnalysis, ExpressionsWithoutRangeThrow)
{
    Compiled model("int[0,10] x; clock c; chan ch; process P() {" + std::string(PROCESS_TAIL) + " system P;");
    ExpressionAnalyser& analyser = *model.analyser;
    const expression_t x = model.parse("x");
    // Messages name the method and the expression's text. The empty expression gives an empty text
    // after the colon.
    expectUndefined("getRange: deadlock", [&] { analyser.getRange(expression_t::createDeadlock()); });
    expectUndefined("getRange: ch!",
                    [&] { analyser.getRange(expression_t::createSync(model.parse("ch"), SYNC_BANG)); });
    expectUndefined("getRange: E<> x", [&] { analyser.getRange(expression_t::createUnary(EF, x)); });
    expectUndefined("getRange: ", [&] { analyser.getRange(expression_t()); });
    // A clock has a declared type but no values.
    expectUndefined("ExpressionAnalyser::getRange(type_t): " + model.node("c")->type.toString(),
                    [&] { analyser.getRange(model.parse("c")); });
    // Operands first, then the operator.
    expectUndefined("rangeOfBinary: x x", [&] { analyser.rangeOfBinary(x, RATE, x); });
    // An operator code given as a bare number is refused with the same message as RATE.
    expectUndefined("rangeOfBinary: x x", [&] { analyser.rangeOfBinary(x, 26, x); });
    // An operand without a range is refused before the operator is looked at.
    expectUndefined("getRange: deadlock",
                    [&] { analyser.rangeOfBinary(expression_t::createDeadlock(), RATE, x); });
}

TEST(RangeAnalysis, DeclaredRangesOfProcessParametersAndLocals)
{
    // P1 binds r to g, k to 3, el to arr[1] and cr to K. Q has one unbound value parameter.
    Compiled model(
        "int[0,10] g; int[2,7] arr[3]; const int K = 4;"
        "process P(int[0,10] &r, const int k, int[2,7] &el, const int &cr) { int[0,k] v; const int L = k + 1;"
        " state A; init A; trans A -> A { assign r = k, el = v, v = L + cr; }; }"
        "process Q(int[0,1] free) {"
        + std::string(PROCESS_TAIL) + " P1 = P(g, 3, arr[1], K); system P1, Q;");
    // The only edge update of the first template. Its identifiers resolve once P1 is the current
    // node.
    const expression_t update = model.system.getTemplates().front().edges.front().assign;
    // Names in P's body resolve only inside the instance P1.
    model.enter(model.node("P1"));
    struct Case
    {
        const char* name;
        range_t expected;
    };
    const std::vector<Case> cases = {
        {"r", {0, 10}},  // the declared range of the referenced g
        {"k", {3, 3}},   // the bound argument
        {"el", {2, 7}},  // the element type of arr
        {"cr", {4, 4}},  // the value of the constant K (a const int declares no range)
        {"v", {0, 3}},   // the bound evaluated with k bound
        {"L", {4, 4}},   // the compiled constant
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each name is taken from the update so that it carries the template's symbol.
        const expression_t e = identifierIn(update, c.name);
        ASSERT_FALSE(e.empty());
        // For a bare identifier the declared range and the computed range are expected to match.
        EXPECT_EQ(c.expected, model.analyser->getDeclaredRange(e));
        EXPECT_EQ(c.expected, model.analyser->getRange(e));
    }

    // A parameter that no argument binds holds any value of its type.
    Symbol* free = model.node("Q.Q.free");
    ASSERT_TRUE(free->isParameter);
    // The parameter resolves only from its own process node.
    model.enter(free->parent);
    EXPECT_EQ(range_t(0, 1), model.analyser->getRange(expression_t::createIdentifier(free->symbol)));
}

TEST(RangeAnalysis, ConstantOverANonConstantCellIsABug)
{
    Compiled model("const int C = 5; int z; process P() {" + std::string(PROCESS_TAIL) + " system P;");
    // Parsed first, while C still names its constant cell.
    const expression_t c = model.parse("C");
    // C's offset is pointed at the regular cell of z, so the lookup finds no constant there.
    model.node("C")->setAbsoluteOffset(model.at("z"));
    expectBug("Problem in getDeclaredRange(). Please report this.", [&] { model.analyser->getRange(c); });
}

// ---- locations, reads and writes

TEST(ReadWriteSets, PossibleIndices)
{
    Compiled model("int x; int a[4]; int[0,2] i; int[2,9] j; int[-5,-1] neg;"
                   "struct { int f; int g; } r; struct { int f; int g; } rs[2]; bool c;"
                   "process P() {"
                   + std::string(PROCESS_TAIL) + " system P;");
    // Absolute offsets of each variable's first cell, used to spell out the expected index sets.
    const int32_t x = model.at("x");
    const int32_t a = model.at("a");
    const int32_t r = model.at("r");
    const int32_t rs = model.at("rs");
    ASSERT_EQ(4, model.node("a")->size);
    // Two records of two int fields take 4 cells.
    ASSERT_EQ(4, model.node("rs")->size);
    struct Case
    {
        const char* expression;
        std::set<int32_t> indices;  ///< of the possible indices
        std::set<int32_t> cells;    ///< their expansion
    };
    // Worked cases: a[i] with i in [0,2] gives a, a+1, a+2. a[j] with j in [2,9] is clipped to a+2
    // and a+3. rs[i].g adds field offset 1 to each element, giving rs+1 and rs+3. A whole array is
    // one index that expands to all its cells.
    const std::vector<Case> cases = {
        {"x", {x}, {x}},
        {"a[i]", {a, a + 1, a + 2}, {a, a + 1, a + 2}},
        {"a[j]", {a + 2, a + 3}, {a + 2, a + 3}},  // clipped to the array's bounds
        {"a[neg]", {}, {}},
        {"a", {a}, {a, a + 1, a + 2, a + 3}},
        {"r.g", {r + 1}, {r + 1}},
        {"rs[1]", {rs + 2}, {rs + 2, rs + 3}},
        {"rs[i].g", {rs + 1, rs + 3}, {rs + 1, rs + 3}},
        {"x = 1", {x}, {x}},
        {"++x", {x}, {x}},
        {"x++", {}, {}},
        {"c ? x : a[3]", {x, a + 3}, {x, a + 3}},
        {"x + 1", {}, {}},
        {"-x", {}, {}},
        {"x < 1", {}, {}},
        {"3", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        PossibleIndexSet possible;
        // Gathers the locations the expression may denote. Arithmetic, comparisons and x++ denote
        // none.
        model.analyser->collectPossibleIndex(model.parse(c.expression), possible);
        std::set<int32_t> indices;
        for (const PossibleIndex& p : possible) {
            indices.insert(p.index);
        }
        EXPECT_EQ(text(c.indices), text(indices));
        std::set<int32_t> cells;
        // Each pair expands to the cells that its node covers.
        expandPossibleIndices(possible, cells);
        EXPECT_EQ(text(c.cells), text(cells));
    }

    // The pairs name the node of the location.
    PossibleIndexSet field;
    model.analyser->collectPossibleIndex(model.parse("r.g"), field);
    // Each pair holds the node of the location and its absolute index.
    EXPECT_EQ((PossibleIndexSet{{model.node("r.g"), r + 1}}), field);
    EXPECT_EQ((PossibleIndex{model.node("x"), x}), model.analyser->uniqueIndex(model.parse("x")));
    // uniqueIndex returns the default pair when an expression may denote several locations or
    // none.
    EXPECT_EQ(PossibleIndex(), model.analyser->uniqueIndex(model.parse("a[i]")));
    EXPECT_EQ(PossibleIndex(), model.analyser->uniqueIndex(model.parse("x + 1")));

    // Without a current node no identifier resolves.
    model.enter(nullptr);
    PossibleIndexSet none;
    model.analyser->collectPossibleIndex(model.parse("x"), none);
    EXPECT_TRUE(none.empty());
}

TEST(ReadWriteSets, ReadsAndWrites)
{
    Compiled model("int x; int y; int a[4]; int[0,2] i; struct { int f; int g; } r; bool b, c; chan ch[3];"
                   "int fn(int v) { return v; }"
                   "process P() {"
                   + std::string(PROCESS_TAIL) + " system P;");
    const int32_t x = model.at("x");
    const int32_t y = model.at("y");
    const int32_t a = model.at("a");
    const int32_t i = model.at("i");
    const int32_t b = model.at("b");
    const int32_t c = model.at("c");
    struct Case
    {
        std::string expression;
        std::set<int32_t> reads;
        std::set<int32_t> writes;
    };
    // A bare identifier reads nothing by itself. A cell is written only when the target is surely
    // that one cell, so a[i] = 0 with i in [0,2] writes nothing. Index expressions are still read.
    const std::vector<Case> cases = {
        {"x", {}, {}},
        {"x + 1", {x}, {}},
        {"x = y + 1", {y}, {x}},
        {"x += y", {y}, {x}},       // not its target, although the new value depends on it
        {"a[i] *= x", {i, x}, {}},  // but what its index reads
        {"a[i] = 0", {i}, {}},      // several elements: none surely written
        {"a[1] = 0", {}, {a + 1}},
        {"a[i] < a[1]", {i, a, a + 1, a + 2}, {}},
        {"r.g = x", {x}, {model.at("r") + 1}},
        {"x++", {x}, {x}},
        {"--x", {x}, {x}},
        {"-x", {x}, {}},
        {"!b", {b}, {}},
        // The right operand may not run: it writes nothing. Its value (that
        // of x after the assignment) is read all the same.
        {"b && (x = 1)", {b, x}, {}},
        {"(x = 1) && b", {b, x}, {x}},
        {"c ? (x = 1) : (x = 2)", {c}, {x}},
        {"c ? (x = 1) : (y = 2)", {c}, {}},
        {"fn(x)", {}, {}},
        {"forall (q : int[0,3]) a[q] > x", {a, a + 1, a + 2, a + 3, x}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.expression);
        const expression_t e = model.parse(k.expression);
        std::set<int32_t> reads;
        std::set<int32_t> writes;
        model.analyser->collectReads(e, reads);
        model.analyser->collectWrites(e, writes);
        EXPECT_EQ(text(k.reads), text(reads));
        EXPECT_EQ(text(k.writes), text(writes));
    }

    // The sets only grow; the empty expression adds nothing.
    std::set<int32_t> kept = {-1};
    model.analyser->collectReads(expression_t(), kept);
    model.analyser->collectWrites(model.parse("x = 1"), kept);
    EXPECT_EQ(text({-1, x}), text(kept));

    // A synchronisation reads its index but not the channel.
    const expression_t sync = expression_t::createSync(model.parse("ch[i]"), SYNC_BANG);
    std::set<int32_t> reads;
    model.analyser->collectReads(sync, reads);
    EXPECT_EQ(text({i}), text(reads));
    PossibleIndexSet channels;
    model.analyser->collectPossibleIndex(sync[0], channels);
    // ch[3] indexed by i in [0,2] may be any of the three channels.
    EXPECT_EQ(3u, channels.size());
}

TEST(ReadWriteSets, UnsupportedExpressionsAreBugs)
{
    Compiled model("int x; int fn(int &q) { return q; } process P() {" + std::string(PROCESS_TAIL)
                   + " system P;");
    ExpressionAnalyser& analyser = *model.analyser;
    std::set<int32_t> indices;
    PossibleIndexSet possible;
    const expression_t x = model.parse("x");
    // Each message carries the numeric code of the refused expression kind.
    expectBug("Expression not supported (526)",
              [&] { analyser.collectReads(expression_t::createDeadlock(), indices); });
    expectBug("Expression not supported (526)",
              [&] { analyser.collectWrites(expression_t::createDeadlock(), indices); });
    expectBug("Expression not supported (60)",
              [&] { analyser.collectReads(expression_t::createUnary(EF, x), indices); });
    expectBug("Expression not supported (64)",
              [&] { analyser.collectWrites(expression_t::createBinary(LEADSTO, x, x), indices); });
    expectBug("Expression not supported (65)",
              [&] { analyser.collectPossibleIndex(expression_t::createBinary(A_UNTIL, x, x), possible); });
    // Inside an operand too.
    expectBug("Expression not supported (520)", [&] {
        analyser.collectReads(expression_t::createBinary(PLUS, x, expression_t::createNary(LIST, {x})),
                              indices);
    });

    // A reference that no process binds: a function's reference parameter.
    Symbol* q = model.node("fn.q");
    ASSERT_TRUE(q->isReference);
    model.enter(model.node("fn"));
    expectBug("Not Implemented: collectPossibleIndex",
              [&] { analyser.collectPossibleIndex(expression_t::createIdentifier(q->symbol), possible); });
}

TEST(ReadWriteSets, BoundReferenceParametersDenoteTheirArguments)
{
    // P1 binds r to g, el to arr[2] and ea to the whole array arr.
    Compiled model("int g; int arr[3]; int[0,1] i;"
                   "process P(int &r, int &el, int &ea[3]) { state A; init A;"
                   " trans A -> A { assign r = 1, el = 2, ea[i] = 3; }; }"
                   " P1 = P(g, arr[2], arr); system P1;");
    const expression_t update = model.system.getTemplates().front().edges.front().assign;
    model.enter(model.node("P1"));
    std::set<int32_t> writes;
    std::set<int32_t> reads;
    // r = 1 writes g and el = 2 writes arr+2. ea[i] = 3 with i in [0,1] surely writes no cell, so
    // it adds only i to the reads.
    model.analyser->collectWrites(update, writes);
    model.analyser->collectReads(update, reads);
    EXPECT_EQ(text({model.at("g"), model.at("arr") + 2}), text(writes));
    EXPECT_EQ(text({model.at("i")}), text(reads));

    PossibleIndexSet possible;
    model.analyser->collectPossibleIndex(identifierIn(update, "ea"), possible);
    // A reference bound to a whole array denotes arr's node at its first cell.
    EXPECT_EQ((PossibleIndexSet{{model.node("arr"), model.at("arr")}}), possible);
}

// Every expression kind meets each analysis: the kinds the analyses have no
// rule for are refused with the documented exception, all others are
// handled.
TEST(ExpressionAnalyserKinds, EveryKindIsHandledOrRefused)
{
    // One bounded variable is enough, because only whether a call throws is checked, not its
    // result.
    Compiled model("int[0,3] x; process P() {" + std::string(PROCESS_TAIL) + " system P;");
    const expression_t x = model.parse("x");
    const type_t type = model.node("x")->type;
    // Kinds expected to have no range, kinds expected to refuse read and write collection, and
    // kinds expected to refuse location collection.
    const std::set<int> noRange = {RATE,    EF,          AF,      AG,   EG,   LEADSTO,
                                   A_UNTIL, A_WEAKUNTIL, CONTROL, LIST, SYNC, DEADLOCK};
    const std::set<int> noReadsOrWrites = {EF,      EG,          AF,      AG,   LEADSTO,
                                           A_UNTIL, A_WEAKUNTIL, CONTROL, LIST, DEADLOCK};
    const std::set<int> noLocations = {A_UNTIL, A_WEAKUNTIL, CONTROL};

    // Walks every code in the kind table and skips rows that are not expression kinds.
    for (int code = kind_table::FIRST_CODE; code <= kind_table::LAST_CODE; ++code) {
        const expression_kind_t& row = kindInfo(code);
        if (!row.isExpressionKind()) {
            continue;
        }
        SCOPED_TRACE(std::to_string(code) + " " + row.name);
        expression_t e;
        // A kind whose arity comes from its value is built with two operands.
        const uint32_t arity = row.arity == ARITY_BY_VALUE ? 2 : static_cast<uint32_t>(row.arity);
        if (code == CONSTANT) {
            e = expression_t::createConstant(2);
        } else if (code == IDENTIFIER) {
            e = x;
        } else if (code == DEADLOCK) {
            e = expression_t::createDeadlock();
        } else if (code == DOT) {
            // A field access on x, taking field 0.
            e = expression_t::createDot(x, 0, position_t(), type);
        } else if (row.arity == ARITY_BY_VALUE) {
            e = expression_t::createNary(code, {x, x}, position_t(), type);
        } else if (arity == 1) {
            e = expression_t::createUnary(code, x, position_t(), type);
        } else if (arity == 2) {
            e = expression_t::createBinary(code, x, x, position_t(), type);
        } else {
            ASSERT_EQ(3u, arity);
            e = expression_t::createTernary(code, x, x, x, position_t(), type);
        }

        // The message that the analyses give for a refused kind, built from its code.
        const std::string bug = "Expression not supported (" + std::to_string(code) + ")";
        std::set<int32_t> indices;
        PossibleIndexSet possible;
        if (noRange.count(code) != 0) {
            // The call's result is discarded; only whether it throws is checked.
            EXPECT_THROW(model.analyser->getRange(e), UndefinedRangeException);
        } else {
            EXPECT_NO_THROW(model.analyser->getRange(e));
        }
        if (noReadsOrWrites.count(code) != 0) {
            expectBug(bug, [&] { model.analyser->collectReads(e, indices); });
            expectBug(bug, [&] { model.analyser->collectWrites(e, indices); });
        } else {
            EXPECT_NO_THROW(model.analyser->collectReads(e, indices));
            EXPECT_NO_THROW(model.analyser->collectWrites(e, indices));
        }
        if (noLocations.count(code) != 0) {
            expectBug(bug, [&] { model.analyser->collectPossibleIndex(e, possible); });
        } else {
            EXPECT_NO_THROW(model.analyser->collectPossibleIndex(e, possible));
        }
    }
}
