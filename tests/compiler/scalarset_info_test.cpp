#include "compiler/scalarset_info.h"
#include "kivo/system.h"
#include "kivo/typechecker/entry_points.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using compiler::ConstantEvaluator;
using compiler::ScalarsetElement;
using compiler::ScalarsetInfo;
using compiler::ScalarsetRecord;

using namespace KIVO;
using namespace KIVO::Constants;

namespace
{
    /// Stands in for the compiler: evaluates the constant expressions of
    /// scalar-set sizes (constants, identifiers of constants, + - *) and
    /// counts how often it is asked.
    class Evaluator : public ConstantEvaluator
    {
    public:
        int calls = 0;
        bool fail = false;

        int32_t evaluateConstant(const expression_t& expression) override
        {
            ++calls;
            if (fail) {
                throw std::runtime_error("cannot evaluate");
            }
            return value(expression);
        }

    private:
        static int32_t value(const expression_t& e)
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
                const variable_t* variable = e.getSymbol().getDataAs<variable_t>();
                if (variable != nullptr && !variable->initialiser.empty()) {
                    return value(variable->initialiser);
                }
                break;
            }
            default:
                break;
            }
            throw std::runtime_error("not a constant: " + e.toString());
        }
    };

    /// A checked model whose declared types the tests hand to the
    /// scalar-set information.
    struct Model
    {
        TimedAutomataSystem system;

        explicit Model(const std::string& text)
        {
            const bool clean = parseSystemBuffer(text.c_str(), &system, true);
            EXPECT_TRUE(clean) << text << ": "
                               << (system.getErrors().empty() ? "" : system.getErrors()[0].message);
        }

        /// The declared type of a global name.
        type_t global(const std::string& name) const { return typeIn(system.getGlobals().frame, name); }

        /// The declared type of a name declared in the first template.
        type_t local(const std::string& name) const
        {
            return typeIn(system.getTemplates().front().frame, name);
        }

        static type_t typeIn(const scope_t& scope, const std::string& name)
        {
            symbol_t symbol;
            EXPECT_TRUE(scope.resolve(name, symbol)) << name;
            return symbol.isNull() ? type_t() : symbol.getType();
        }
    };

    const char* const DECLARATIONS = "const int N = 4; typedef scalar[3] S; typedef scalar[N] T;"
                                     " S a; S b; meta S m; scalar[3] u; scalar[3] v; T t;"
                                     " int[0,4] r; process P() { state A; init A; } system P;";

    using List = std::vector<int32_t>;

    /// One element's four lists as text, "locations|variables|meta|clocks".
    std::string lists(const ScalarsetElement& element)
    {
        std::string text;
        for (const List* list :
             {&element.locations, &element.variables, &element.metaVariables, &element.clocks}) {
            if (list != &element.locations) {
                text += "|";
            }
            for (size_t i = 0; i < list->size(); ++i) {
                text += (i > 0 ? "," : "") + std::to_string((*list)[i]);
            }
        }
        return text;
    }

    /// Every element of a record as text, one entry per element.
    std::vector<std::string> elements(const ScalarsetRecord& record)
    {
        std::vector<std::string> text;
        for (const ScalarsetElement& element : record.elements) {
            text.push_back(std::to_string(element.index) + ":" + lists(element));
        }
        return text;
    }

    const ScalarsetRecord& recordAt(const ScalarsetInfo& info, size_t i)
    {
        auto it = info.getRecords().begin();
        std::advance(it, static_cast<std::ptrdiff_t>(i));
        return *it;
    }

    /// A scalar set over [lower, upper] under a name of its own.
    type_t scalarRange(int32_t lower, int32_t upper, const std::string& name)
    {
        return type_t::createLabel(type_t::createRange(type_t::createPrimitive(SCALAR),
                                                       expression_t::createConstant(lower),
                                                       expression_t::createConstant(upper)),
                                   name);
    }
}

TEST(ScalarsetInfo, WithoutScalarsetsNothingIsRecorded)
{
    Model model(DECLARATIONS);
    Evaluator evaluator;
    ScalarsetInfo info(&evaluator);
    EXPECT_TRUE(info.isEmpty());
    // An array over an integer range, a clock, a process and an integer.
    info.enter(model.global("r"));
    for (int32_t i = 0; i <= 4; ++i) {
        info.push(i);
        info.addVariable(type_t::createPrimitive(INT), i);
        info.addClock(i);
        info.addLocation(i);
        info.pop();
    }
    info.leave();
    info.addVariable(model.global("r"), 9);
    EXPECT_TRUE(info.isEmpty());
    EXPECT_EQ(0, evaluator.calls);
}

TEST(ScalarsetInfo, RecordsAreSharedExactlyBetweenUsesOfOneScalarset)
{
    Model model(DECLARATIONS);
    Evaluator evaluator;
    ScalarsetInfo info(&evaluator);
    // Global variables outside any level land only in their record's data.
    info.addVariable(model.global("a"), 1);
    info.addVariable(model.global("u"), 2);
    info.addVariable(model.global("b"), 3);
    info.addMetaVariable(model.global("m"), 0);
    info.addVariable(model.global("v"), 4);
    info.addVariable(model.global("t"), 5);

    ASSERT_EQ(4u, info.getRecords().size());
    const ScalarsetRecord& s = recordAt(info, 0);
    EXPECT_EQ(3, s.size);
    EXPECT_EQ((List{1, 3}), s.data);
    EXPECT_EQ((List{0}), s.metadata);
    EXPECT_EQ((std::vector<std::string>{"0:|||", "1:|||", "2:|||"}), elements(s));
    // Two declarations scalar[3] are two scalar sets.
    EXPECT_EQ((List{2}), recordAt(info, 1).data);
    EXPECT_EQ((List{4}), recordAt(info, 2).data);
    // The size comes from the compiler's evaluation of the range bounds.
    EXPECT_EQ(4, recordAt(info, 3).size);
    EXPECT_EQ(4u, recordAt(info, 3).elements.size());
    // Each new record asks for its two bounds once; known ones ask nothing.
    EXPECT_EQ(8, evaluator.calls);
}

TEST(ScalarsetInfo, ScalarsetsOfOneTemplateStayApart)
{
    // Both carry the template's name outermost; they are still two scalar
    // sets of different sizes and must not share one record.
    Model model("process P() { scalar[2] s; scalar[4] w; state A; init A; } system P;");
    Evaluator evaluator;
    ScalarsetInfo info(&evaluator);
    info.addVariable(model.local("s"), 0);
    info.addVariable(model.local("w"), 1);
    ASSERT_EQ(2u, info.getRecords().size());
    EXPECT_EQ(2, recordAt(info, 0).size);
    EXPECT_EQ(4, recordAt(info, 1).size);
    // Filing values 0..3 of w never reaches past the elements of s.
    info.enter(model.local("w"));
    for (int32_t i = 0; i < 4; ++i) {
        info.push(i);
        info.addClock(10 + i);
        info.pop();
    }
    info.leave();
    EXPECT_EQ((std::vector<std::string>{"0:|||", "1:|||"}), elements(recordAt(info, 0)));
    EXPECT_EQ((std::vector<std::string>{"0:|||10", "1:|||11", "2:|||12", "3:|||13"}),
              elements(recordAt(info, 1)));
}

TEST(ScalarsetInfo, ArrayOverAScalarsetFilesEachElement)
{
    Model model(DECLARATIONS);
    Evaluator evaluator;
    ScalarsetInfo info(&evaluator);
    // S a2[S] with a clock, a variable of S and a meta variable per element.
    info.enter(model.global("a"));
    for (int32_t i = 0; i < 3; ++i) {
        info.push(i);
        info.addClock(20 + i);
        info.addVariable(model.global("a"), 10 + i);
        info.addMetaVariable(type_t::createPrimitive(INT), 30 + i);
        info.pop();
    }
    info.leave();
    ASSERT_EQ(1u, info.getRecords().size());
    const ScalarsetRecord& s = recordAt(info, 0);
    EXPECT_EQ((List{10, 11, 12}), s.data);
    EXPECT_EQ((std::vector<std::string>{"0:|10|30|20", "1:|11|31|21", "2:|12|32|22"}), elements(s));
}

TEST(ScalarsetInfo, InactiveLevelsDropOnlyTheirOwnFiling)
{
    Model model(DECLARATIONS);
    Evaluator evaluator;
    ScalarsetInfo info(&evaluator);
    // int x[S][0..4]: everything inside the integer level still reaches S.
    info.enter(model.global("a"));
    for (int32_t i = 0; i < 3; ++i) {
        info.push(i);
        info.enter(model.global("r"));
        for (int32_t j = 0; j <= 1; ++j) {
            info.push(j);
            info.addVariable(type_t::createPrimitive(INT), 2 * i + j);
            info.pop();
        }
        info.leave();
        info.pop();
    }
    info.leave();
    EXPECT_EQ((std::vector<std::string>{"0:|0,1||", "1:|2,3||", "2:|4,5||"}), elements(recordAt(info, 0)));
}

TEST(ScalarsetInfo, ProcessOfTwoScalarParametersLandsUnderBoth)
{
    Model model(DECLARATIONS);
    Evaluator evaluator;
    ScalarsetInfo info(&evaluator);
    // Q(S i, T j): process i * 4 + j with one local clock each.
    info.enter(model.global("a"));
    for (int32_t i = 0; i < 3; ++i) {
        info.push(i);
        info.enter(model.global("t"));
        for (int32_t j = 0; j < 4; ++j) {
            info.push(j);
            info.addClock(100 + i * 4 + j);
            info.addLocation(i * 4 + j);
            info.pop();
        }
        info.leave();
        info.pop();
    }
    info.leave();
    ASSERT_EQ(2u, info.getRecords().size());
    EXPECT_EQ((std::vector<std::string>{"0:0,1,2,3|||100,101,102,103", "1:4,5,6,7|||104,105,106,107",
                                        "2:8,9,10,11|||108,109,110,111"}),
              elements(recordAt(info, 0)));
    EXPECT_EQ((std::vector<std::string>{"0:0,4,8|||100,104,108", "1:1,5,9|||101,105,109",
                                        "2:2,6,10|||102,106,110", "3:3,7,11|||103,107,111"}),
              elements(recordAt(info, 1)));
}

TEST(ScalarsetInfo, ElementsCountFromTheLowerBound)
{
    // Regression: a value was taken as the element number itself, so a
    // range not starting at 0 indexed past the element list.
    Evaluator evaluator;
    ScalarsetInfo info(&evaluator);
    const type_t z = scalarRange(5, 7, "Z");
    info.enter(z);
    for (int32_t v : {5, 6, 7, 8, -1}) {
        info.push(v);
        info.addVariable(type_t::createPrimitive(INT), v);
        info.pop();
    }
    info.leave();
    const ScalarsetRecord& record = recordAt(info, 0);
    EXPECT_EQ(3, record.size);
    // Values outside the range have no element and are dropped.
    EXPECT_EQ((std::vector<std::string>{"0:|5||", "1:|6||", "2:|7||"}), elements(record));
}

TEST(ScalarsetInfo, EmptyRangesAndFailingEvaluations)
{
    Evaluator evaluator;
    ScalarsetInfo info(&evaluator);
    // A range whose upper bound lies below the lower one has no elements.
    info.enter(scalarRange(0, -3, "E"));
    info.push(0);
    info.addClock(1);
    info.pop();
    info.leave();
    ASSERT_EQ(1u, info.getRecords().size());
    EXPECT_EQ(0, recordAt(info, 0).size);
    EXPECT_TRUE(recordAt(info, 0).elements.empty());

    // An evaluation error passes to the caller and leaves nothing behind.
    evaluator.fail = true;
    EXPECT_THROW(info.enter(scalarRange(0, 2, "F")), std::runtime_error);
    EXPECT_THROW(info.addVariable(scalarRange(0, 2, "F"), 3), std::runtime_error);
    EXPECT_EQ(1u, info.getRecords().size());
    EXPECT_THROW(info.leave(), std::logic_error);  // no level was opened
    evaluator.fail = false;
    info.enter(scalarRange(0, 2, "F"));
    info.leave();
    EXPECT_EQ(2u, info.getRecords().size());
}

TEST(ScalarsetInfo, UnbalancedCallsAreRefused)
{
    Evaluator evaluator;
    ScalarsetInfo info(&evaluator);
    EXPECT_THROW(info.pop(), std::logic_error);
    EXPECT_THROW(info.leave(), std::logic_error);
    info.enter(type_t::createPrimitive(INT));
    // A level without a current value has nothing to file under.
    EXPECT_THROW(info.addClock(0), std::logic_error);
    EXPECT_THROW(info.addLocation(0), std::logic_error);
    EXPECT_THROW(info.addVariable(scalarRange(0, 1, "G"), 0), std::logic_error);
    EXPECT_TRUE(info.isEmpty());
    info.push(0);
    info.addClock(0);
    info.pop();
    info.leave();
}

TEST(ScalarsetInfo, DumpListsEveryRecordAndElement)
{
    Evaluator evaluator;
    ScalarsetInfo info(&evaluator);
    const type_t z = scalarRange(0, 1, "Z");
    info.addVariable(z, 3);
    info.addVariable(z, 4);
    info.enter(z);
    info.push(1);
    info.addLocation(2);
    info.addClock(5);
    info.pop();
    info.leave();
    std::ostringstream out;
    info.print(out);
    EXPECT_EQ("*** Compiled Scalarset Info ***\n"
              "Number of scalarsets = 1\n"
              "Scalarset 0: size = 2, type = "
                  + z.toString()
                  + "\n"
                    "  data: {3,4}\n"
                    "  metadata: {}\n"
                    "  Element 0: locations: {} variables: {} meta vars: {} clocks: {}\n"
                    "  Element 1: locations: {2} variables: {} meta vars: {} clocks: {5}\n",
              out.str());
}
