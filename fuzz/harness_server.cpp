#include "fuzz/harness_server.h"

#include "compiler/compiler.h"
#include "fuzz/harness.h"
#include "kivo/system.h"
#include "kivo/typechecker/entry_points.h"
#include "model/clock_expression.h"
#include "model/exceptions.h"
#include "server/command_loop.h"
#include "server/model_checker_adapter.h"
#include "server/options.h"
#include "server/server_state.h"
#include "verifier/checkers/model_checker.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using compiler::Compiler;
using model::AndExpr;
using model::ClockConstraint;
using model::ClockExpr;
using model::CompileError;
using model::ExpressionHandle;
using model::ExpressionVisitor;
using model::OrExpr;

using server::EngineChecker;
using server::lookupCommand;
using server::ModelCheckerAdapter;
using server::serve;
using server::ServerOptions;
using server::serverOptions;
using server::serverStateIsReleased;
using server::setEngineCheckerFactory;
using verifier::AbstractJob;
using verifier::CheckerOptions;
using verifier::ModelChecker;
using verifier::StatisticsCollector;
using verifier::Trace;

namespace zalmir_fuzz
{
    const char* const SESSION_MODEL =
        R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
<declaration>const int k = 2;
int[0,2] id;
int[0,3] n;
meta int m;
chan go;
</declaration>
<template><name>P</name><parameter>const int[1,2] pid</parameter>
<declaration>clock x;</declaration>
<location id="a"><name>A</name></location>
<location id="req"><name>req</name><label kind="invariant">x &lt;= k</label></location>
<location id="wait"><name>wait</name></location>
<location id="cs"><name>cs</name></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="req"/><label kind="guard">id == 0</label><label kind="assignment">x = 0</label></transition>
<transition><source ref="req"/><target ref="wait"/><label kind="guard">x &lt;= k</label><label kind="assignment">x = 0, id = pid</label></transition>
<transition><source ref="wait"/><target ref="req"/><label kind="guard">id == 0</label><label kind="assignment">x = 0</label></transition>
<transition><source ref="wait"/><target ref="cs"/><label kind="guard">x &gt; k &amp;&amp; id == pid</label></transition>
<transition><source ref="cs"/><target ref="a"/><label kind="synchronisation">go!</label><label kind="assignment">id = 0, n = (n + 1) % 3</label></transition>
</template>
<template><name>Q</name>
<declaration>clock y;</declaration>
<location id="idle"><name>idle</name><label kind="invariant">y &lt;= 5</label></location>
<location id="got"><name>got</name><committed/></location>
<location id="hot"><name>hot</name><urgent/></location>
<init ref="idle"/>
<transition><source ref="idle"/><target ref="idle"/><label kind="guard">y == 5</label><label kind="assignment">y = 0</label></transition>
<transition><source ref="idle"/><target ref="got"/><label kind="synchronisation">go?</label><label kind="assignment">y = 0, m = m + 1</label></transition>
<transition><source ref="got"/><target ref="hot"/></transition>
<transition><source ref="hot"/><target ref="idle"/></transition>
</template>
<instantiation>P1 = P(1);
P2 = P(2);</instantiation>
<system>system P1, P2, Q;</system>
</nta>
)";
}

namespace
{
    using namespace zalmir_fuzz;

    [[noreturn]] void broken(const char* what, const std::string& output)
    {
        // The end of the session's output says what the loop did last.
        const std::size_t keep = 2000;
        const std::string tail = output.size() > keep ? output.substr(output.size() - keep) : output;
        std::fprintf(stderr, "zalmir server harness: %s\n--- end of the session's output ---\n%s\n---\n",
                     what, tail.c_str());
        std::abort();
    }

    // ---- the budgets

    /// What the searches of one session may explore in all: a state costs a
    /// unit, and more with a heavy query (below). A session may ask for a
    /// search whose zone graph is infinite (no extrapolation on a clock no
    /// invariant bounds) or finite but vast (a property constant of a
    /// million); without a bound such an input would run for ever. The
    /// session model's whole state space has 224 states: one search of it
    /// runs to its end. A liveness search costs time quadratic in its depth
    /// (each new state is compared with the nodes of its discrete part on
    /// the path), so the budget stays small.
    constexpr int64_t SESSION_STATE_BUDGET = 300;
    int64_t sessionStates = 0;

    /// Checks one session may make. Each compiles the model anew (the
    /// server starts with reuse off) and makes its state stores: a few
    /// milliseconds under the sanitizers, also for a search the state budget
    /// stops at its first state.
    constexpr int64_t SESSION_CHECKS = 16;
    int64_t sessionChecks = 0;

    /// The largest bit-state table the harness's checkers get (below).
    constexpr int32_t MAX_HASHSIZE = 16;

    /// The most copies one expression of a session may unroll into (the
    /// compiler's own limit is 65536). A copy takes tens of microseconds to
    /// compile under the sanitizers: at the compiler's limit one query took
    /// seconds. Beyond this limit the compiler refuses the expression with
    /// the same error as beyond its own, so that path stays reached.
    constexpr int64_t SESSION_UNROLLED_COPIES = 1024;

    /// What a compiled query costs beyond its compilation: every clock
    /// constraint and join is evaluated on every state, and every bound a
    /// clock difference may take becomes a difference constraint that the
    /// extrapolation keeps (a bound over a meta integer: 65536 of them,
    /// inserted, copied for every location and applied to every state).
    /// The bounds are counted as the extrapolation collects them: once each,
    /// however many constraints repeat them.
    class QueryWeight : public ExpressionVisitor
    {
    public:
        void visitClockExpr(ClockExpr& e) override
        {
            for (const ClockConstraint& constraint : e.constraints) {
                ++joinsAndConstraints;
                addDifferenceBounds(constraint);
            }
        }
        void visitAndExpr(AndExpr&) override { ++joinsAndConstraints; }
        void visitOrExpr(OrExpr&) override { ++joinsAndConstraints; }

        int64_t weight() const
        {
            int64_t bounds = 0;
            for (const auto& entry : differenceBounds) {
                std::vector<std::pair<int64_t, int64_t>> ranges = entry.second;
                std::sort(ranges.begin(), ranges.end());
                int64_t covered = LEAST_BOUND - 1;
                for (const auto& range : ranges) {
                    const int64_t first = std::max(range.first, covered + 1);
                    bounds += std::max<int64_t>(range.second - first + 1, 0);
                    covered = std::max(covered, range.second);
                }
            }
            return joinsAndConstraints + bounds;
        }

    private:
        // The range of bounds the extrapolation keeps apart.
        static constexpr int64_t LEAST_BOUND = -1073741822;
        static constexpr int64_t GREATEST_BOUND = 1073741822;

        /// For each pair of distinct clocks, the bounds in the constraint's
        /// range, in each direction the range's sign allows, by strictness.
        void addDifferenceBounds(const ClockConstraint& constraint)
        {
            const int64_t lower = std::min(constraint.lower, constraint.upper);
            const int64_t upper = std::max(constraint.lower, constraint.upper);
            const int64_t first = std::max<int64_t>(constraint.lower, LEAST_BOUND);
            const int64_t last = std::min<int64_t>(constraint.upper, GREATEST_BOUND);
            if (first > last) {
                return;
            }
            for (const int32_t a : *constraint.xClocks) {
                for (const int32_t b : *constraint.yClocks) {
                    if (a == b) {
                        continue;
                    }
                    const int32_t strict = constraint.strict ? 0 : 1;
                    if (upper >= 0) {
                        differenceBounds[{a, b, strict}].emplace_back(first, last);
                    }
                    if (lower <= 0) {
                        differenceBounds[{b, a, 2 + strict}].emplace_back(first, last);
                    }
                }
            }
        }

        int64_t joinsAndConstraints = 0;
        std::map<std::array<int32_t, 3>, std::vector<std::pair<int64_t, int64_t>>> differenceBounds;
    };

    /// The weight of a query; 0 for none.
    int64_t queryWeight(const ExpressionHandle& query)
    {
        QueryWeight weight;
        if (query) {
            query->accept(weight);
        }
        return weight.weight();
    }

    /// The heaviest query a check runs; a heavier one is refused as soon as it
    /// is compiled, before its bounds are collected and its search prepared.
    /// Near this weight a check takes some 30 milliseconds under the sanitizers.
    constexpr int64_t QUERY_WEIGHT_LIMIT = 2048;

    /// The weight of the queries one session may compile in all (a check
    /// compiles its query twice, and a trace once more) before a check
    /// refuses to compile more.
    constexpr int64_t SESSION_QUERY_BUDGET = 8192;
    int64_t sessionQueryWeight = 0;

    /// A state costs the state budget one unit, and one more per this much
    /// of its query's weight.
    constexpr int64_t WEIGHT_PER_UNIT = 8;

    /// Words of a query's byte code that weigh as much as one clock constraint.
    constexpr int64_t CODE_WORDS_PER_WEIGHT = 8;

    /// The engine's checker, weighing each query and each search's states.
    class WeighingChecker : public ModelChecker
    {
    public:
        using ModelChecker::ModelChecker;
        /// Inside a check (which reports the error as for any query that does
        /// not compile) a query is refused: before it is compiled when the
        /// session has made all its checks or spent its query budget; once
        /// compiled when it weighs more than the limit.
        ExpressionHandle makeQuery(AbstractJob* job) override
        {
            const KIVO::position_t position = job->getFormula().getPosition();
            if (checking && sessionChecks > SESSION_CHECKS) {
                throw CompileError("The session has made all its checks", position.start, position.end);
            }
            if (checking && sessionQueryWeight > SESSION_QUERY_BUDGET) {
                throw CompileError("The session's query budget is spent", position.start, position.end);
            }
            // Byte code is opaque to expression visitors: its length stands for
            // what it costs to compile and to evaluate.
            const base::Ref<Compiler> compiler = getCompiler();
            const int64_t codeBefore = compiler ? compiler->getProgram()->size() : 0;
            ExpressionHandle query = ModelChecker::makeQuery(job);
            const int64_t code = compiler ? compiler->getProgram()->size() - codeBefore : 0;
            const int64_t weight = queryWeight(query) + std::max<int64_t>(code, 0) / CODE_WORDS_PER_WEIGHT;
            if (checking && weight > QUERY_WEIGHT_LIMIT) {
                throw CompileError("The query is too heavy for a fuzz session", position.start, position.end);
            }
            sessionQueryWeight += weight;
            stateCost = 1 + weight / WEIGHT_PER_UNIT;
            return query;
        }
        /// What a state of the last query compiled costs the state budget.
        int64_t stateCost = 1;
        bool checking = false;
    };

    /// Passes everything on to the server's job and counts the states the
    /// search explores; once the session's budget is spent, every report asks
    /// the checker to stop (a leads-to search starts a new liveness search
    /// for each state it hands over, and each needs its own stop).
    class BudgetedJob : public AbstractJob
    {
    public:
        BudgetedJob(AbstractJob& job, ModelChecker& checker) : job(job), checker(checker) {}
        void setTrace(const base::Ref<Trace>& stem, const base::Ref<Trace>& loop) override
        {
            job.setTrace(stem, loop);
        }
        void setResult(int32_t result) override { job.setResult(result); }
        int32_t getKind() const override { return job.getKind(); }
        KIVO::expression_t getFormula() const override { return job.getFormula(); }
        StatisticsCollector* getStatistics() override { return job.getStatistics(); }
        void progress() override
        {
            job.progress();
            sessionStates += static_cast<WeighingChecker&>(checker).stateCost;
            if (sessionStates > SESSION_STATE_BUDGET) {
                checker.stop();
            }
        }
        void error(const std::string& message) override { job.error(message); }

    private:
        AbstractJob& job;
        ModelChecker& checker;
    };

    /// The engine's checker with every query run under the session's budget.
    class BudgetedChecker : public ModelCheckerAdapter
    {
    public:
        using ModelCheckerAdapter::ModelCheckerAdapter;
        void run(AbstractJob& job) override
        {
            base::Ref<BudgetedJob> budgeted(new BudgetedJob(job, getModelChecker()));
            auto& checker = static_cast<WeighingChecker&>(getModelChecker());
            struct Checking
            {
                bool& flag;
                ~Checking() { flag = false; }
            } checking{checker.checking};
            checker.checking = true;
            ++sessionChecks;
            ModelCheckerAdapter::run(*budgeted);
        }
    };

    /// The executable's factory, but the checker reports every explored
    /// state (the server itself never asks for progress) to the budget.
    base::Ref<EngineChecker> buildBudgetedChecker(KIVO::TimedAutomataSystem& system,
                                                  const CheckerOptions& options)
    {
        CheckerOptions reporting = options;
        reporting.verbose = true;
        // The bit-state table has 2^hashsize bits, zeroed when made and at
        // every search: 512 MB at 32. Beyond 16 bits (8 kB) only the size
        // differs, and the time would go into zeroing.
        reporting.hashsize = std::min(reporting.hashsize, MAX_HASHSIZE);
        base::Ref<ModelChecker> checker(new WeighingChecker(&system, &reporting));
        return base::Ref<EngineChecker>(new BudgetedChecker(checker));
    }

    /// The loading request every session begins with.
    std::string loadRequest(const char* model)
    {
        return std::string("newXMLSystem2\n") + model + ".\n";
    }

    /// A model that stops loading cleanly would turn every session into a
    /// string of refusals: the harness checks it once.
    void checkSessionModel()
    {
        static const bool checked = [] {
            // The engine commands answer only once a checker factory is
            // installed, as the executable's entry point does; this one
            // bounds the searches (above).
            setEngineCheckerFactory(buildBudgetedChecker);
            KIVO::TimedAutomataSystem system;
            parseSystemXmlBuffer(SESSION_MODEL, &system, true);
            if (system.hasErrors() || !system.getWarnings().empty()) {
                broken("the session model no longer loads cleanly", "");
            }
            checkParserAtRest();
            return true;
        }();
        (void)checked;
    }

    // ---- the structured sessions

    /// Reads choices from the input; once it is used up every choice is 0
    /// and the session ends.
    class Choices
    {
    public:
        Choices(const uint8_t* data, size_t size) : data(data), size(size) {}
        bool exhausted() const { return next >= size; }
        uint32_t byte() { return next < size ? data[next++] : 0; }
        /// A choice below count (count > 0).
        uint32_t below(uint32_t count) { return byte() % count; }
        template <typename T, size_t N>
        const T& pick(const T (&items)[N])
        {
            return items[below(static_cast<uint32_t>(N))];
        }
        /// Up to limit of the input's own bytes.
        std::string chunk(size_t limit)
        {
            const size_t length = std::min<size_t>(below(static_cast<uint32_t>(limit) + 1), size - next);
            std::string text(reinterpret_cast<const char*>(data + next), length);
            next += length;
            return text;
        }

    private:
        const uint8_t* data;
        size_t size;
        size_t next = 0;
    };

    // Values where readers have limits: the 32-bit range and beyond, the
    // engine's infinity and bounds, the option ranges, texts that are no
    // number, a line longer than a request line may be.
    const std::string ODD_VALUES[] = {
        "-1",
        "0",
        "1",
        "2",
        "3",
        "4",
        "5",
        "7",
        "25",
        "27",
        "32",
        "33",
        "100",
        "-2147483648",
        "2147483647",
        "2147483648",
        "-2147483649",
        "99999999999999999999",
        "",
        " ",
        ".",
        "..",
        "T",
        "F",
        "t",
        "x",
        " 1",
        "+1",
        "-0",
        "1 2",
        "1x",
        "0x1f",
        "\t2",
        "1073741823",
        "-1073741823",
        "2147483646",
        "2147483645",
        "-2147483647",
        "65536",
        "-65537",
        std::string(120, '9'),
        "." + std::string(200, 'x'),
    };

    const char* const OPTION_NAMES[] = {
        "order",      "reduction", "representation", "reuse",  "trace", "extrapolation",
        "zoneFormat", "hashsize",  "Order",          "orders", "",      "zone",
    };

    // Values each option accepts, indexed like the first eight names.
    const char* const GOOD_VALUES[][3] = {
        {"0", "1", "2"}, {"0", "1", "2"}, {"0", "1", "3"}, {"T", "F", "0"},
        {"0", "1", "3"}, {"0", "2", "4"}, {"0", "1", "1"}, {"5", "27", "10"},
    };

    std::string optionLine(Choices& choices)
    {
        const uint32_t option = choices.below(sizeof OPTION_NAMES / sizeof OPTION_NAMES[0]);
        static const char* const SEPARATORS[] = {" ", " ", "  ", "\t", ""};
        std::string value = option < 8 && choices.byte() % 2 == 0 ? GOOD_VALUES[option][choices.below(3)]
                                                                  : choices.pick(ODD_VALUES);
        return std::string(OPTION_NAMES[option]) + choices.pick(SEPARATORS) + value + "\n";
    }

    std::string setOptionsRequest(Choices& choices)
    {
        std::string request = "setOptions\n";
        for (uint32_t lines = 1 + choices.below(3); lines > 0; --lines) {
            request += optionLine(choices);
        }
        return request + ".\n";
    }

    const char* const PROPERTIES[] = {
        "E<> P1.cs",
        "A[] not (P1.cs && P2.cs)",
        "E<> Q.got && m > 0",
        "A[] not deadlock",
        "E<> deadlock",
        "P1.req --> P1.cs",
        "A<> Q.idle",
        "E[] P1.A",
        "E<> n == 5 && P2.x > 3",
        "A[] P1.req imply P1.x <= k",
        "E<> Q.y - P1.x > 2",
        "A[] id >= 0 and id <= 2",
        "E<> forall (i : int[0,1]) id != i",
        "E<> P2.wait && P1.x >= 1000000",
    };

    const char* const NAMES[] = {
        "P1", "P2", "Q", "P", "A",  "req", "wait", "cs",       "idle", "got", "hot",  "x",      "y",
        "id", "n",  "m", "k", "go", "pid", "t",    "deadlock", "P3",   "Q.y", "P1.x", "P2.req",
    };

    const char* const TOKENS[] = {
        "<",   "<=",  "==", "!=", ">",  ">=", "&&", "||", "imply", "not", "-->",    "E<>",    "A[]",
        "E[]", "A<>", "U",  "W",  "(",  ")",  ".",  ",",  ":",     "?",   "[",      "]",      "'",
        "+",   "/",   "%",  "=",  "++", "->", "\n", "\\", "/*",    "//",  "forall", "exists", "sum",
    };

    /// Replaces the text from start of length count by replacement.
    void replaceAt(std::string& text, size_t start, size_t count, const std::string& replacement)
    {
        start = std::min(start, text.size());
        text.replace(start, std::min(count, text.size() - start), replacement);
    }

    std::string mutateProperty(Choices& choices, std::string property)
    {
        const size_t at = property.empty() ? 0 : choices.below(static_cast<uint32_t>(property.size()));
        switch (choices.below(8)) {
        case 0:
            break;
        case 1: {  // a number changed
            const size_t digit = property.find_first_of("0123456789", at);
            if (digit != std::string::npos) {
                replaceAt(property, digit, property.find_first_not_of("0123456789", digit) - digit,
                          choices.pick(ODD_VALUES));
            } else {
                property += " && n < " + choices.pick(ODD_VALUES);
            }
            break;
        }
        case 2: {  // a name changed
            const size_t letter = property.find_first_of("abcdefghijklmnopqrstuvwxyzAPQ", at);
            const size_t end =
                letter == std::string::npos
                    ? letter
                    : property.find_first_not_of("abcdefghijklmnopqrstuvwxyzAPQ0123456789", letter);
            replaceAt(property, letter == std::string::npos ? property.size() : letter,
                      end == std::string::npos ? std::string::npos : end - letter, choices.pick(NAMES));
            break;
        }
        case 3:
            replaceAt(property, at, 0, std::string(1, static_cast<char>(choices.byte())));
            break;
        case 4:
            property.resize(at);
            break;
        case 5:
            property += "\n" + std::string(choices.pick(PROPERTIES));
            break;
        case 6:
            replaceAt(property, at, choices.below(3), choices.pick(TOKENS));
            break;
        default:
            replaceAt(property, at, 0, std::string(" ") + choices.pick(TOKENS) + " " + choices.pick(NAMES));
            break;
        }
        return property;
    }

    std::string modelCheckRequest(Choices& choices)
    {
        std::string property = mutateProperty(choices, choices.pick(PROPERTIES));
        if (choices.below(4) == 0) {
            property = mutateProperty(choices, property);
        }
        return "modelCheck\n" + property + "\n.\n";
    }

    /// A state of SESSION_MODEL in the state text format, as lines: the
    /// locations of P1, P2 (four each) and Q (three), constraints over the
    /// reference clock and the three clocks, the values of id, n and m.
    std::vector<std::string> stateLines(Choices& choices)
    {
        std::vector<std::string> lines;
        for (const uint32_t locations : {4u, 4u, 3u}) {
            lines.push_back(std::to_string(choices.below(locations)));
        }
        lines.push_back(".");
        for (uint32_t constraints = choices.below(5); constraints > 0; --constraints) {
            const uint32_t i = choices.below(4);
            const uint32_t j = (i + 1 + choices.below(3)) % 4;
            lines.push_back(std::to_string(i));
            lines.push_back(std::to_string(j));
            lines.push_back(std::to_string(static_cast<int32_t>(choices.below(41)) - 20));
            lines.push_back(".");
        }
        lines.push_back(".");
        lines.push_back(std::to_string(choices.below(3)));
        lines.push_back(std::to_string(choices.below(5)));
        lines.push_back(std::to_string(choices.byte()));
        lines.push_back(".");
        return lines;
    }

    std::string getTransitionsRequest(Choices& choices)
    {
        std::vector<std::string> lines = stateLines(choices);
        for (uint32_t mutations = choices.below(3); mutations > 0; --mutations) {
            const size_t at = choices.below(static_cast<uint32_t>(lines.size()));
            switch (choices.below(4)) {
            case 0:
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            case 1:
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), choices.pick(ODD_VALUES));
                break;
            default:
                lines[at] = choices.pick(ODD_VALUES);
                break;
            }
            if (lines.empty()) {
                break;
            }
        }
        std::string request = "getTransitions\n";
        for (const std::string& line : lines) {
            request += line + "\n";
        }
        return request;
    }

    /// A load request: the session model, a refused one, one whose initial
    /// state is undefined, one with a byte changed, or one cut off (the
    /// requests after it become part of its body).
    std::string newModelRequest(Choices& choices)
    {
        std::string model = SESSION_MODEL;
        switch (choices.below(6)) {
        case 0:
        case 1:
            break;
        case 2:
            replaceAt(model, model.find("int[0,3] n;"), 11, "int[0,3] n; int n;");
            break;
        case 3:
            replaceAt(model, model.find("y &lt;= 5"), 9, "y &gt;= 1");
            break;
        case 4: {
            const size_t at = choices.below(static_cast<uint32_t>(model.size()));
            model[at] = static_cast<char>(choices.byte());
            break;
        }
        default:
            model.resize(choices.below(static_cast<uint32_t>(model.size())));
            return "newXMLSystem2\n" + model;
        }
        return loadRequest(model.c_str());
    }

    /// Load requests a structured session makes after its first.
    constexpr uint32_t MAX_MODEL_REQUESTS = 3;

    std::string oddCommandLine(Choices& choices)
    {
        static const char* const LINES[] = {
            "",
            "quit ",
            "Quit",
            "getTransition",
            "newXMLSystem2 ",
            ".",
            "modelcheck",
            "getInitialStateX",
            "version\r",
            "setOptions\n.",
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
        };
        return std::string(choices.pick(LINES)) + "\n";
    }
}

namespace zalmir_fuzz
{
    std::string runServerSession(const std::string& input)
    {
        checkSessionModel();
        // The random search order draws from the C library's generator: a
        // session replays the same way every time.
        std::srand(0);
        struct UnrollingLimit
        {
            UnrollingLimit() { Compiler::setUnrolledCopiesLimit(SESSION_UNROLLED_COPIES); }
            ~UnrollingLimit() { Compiler::setUnrolledCopiesLimit(Compiler::MAX_UNROLLED_COPIES); }
        } unrollingLimit;
        sessionStates = 0;
        sessionQueryWeight = 0;
        sessionChecks = 0;
        std::istringstream in(input);
        std::ostringstream out;
        const int status = serve(in, out);
        const std::string output = out.str();
        if (status != 0) {
            broken("the session ended the server (an internal fault)", output);
        }
        if (output.compare(0, 5, "ok\n.\n") != 0) {
            broken("the session did not begin with the greeting", output);
        }
        if (output.back() != '\n') {
            broken("a reply does not end with a newline", output);
        }
        if (!serverStateIsReleased()) {
            broken("a model checker or a system is still held after the session", output);
        }
        checkParserAtRest();
        serverOptions() = ServerOptions();
        return output;
    }

    void serveBytes(const uint8_t* data, size_t size)
    {
        const std::string output = runServerSession(loadRequest(SESSION_MODEL)
                                                    + std::string(reinterpret_cast<const char*>(data), size));
        // Once the engine's commands are registered, the session model must
        // load: otherwise nothing after it reaches the engine.
        static const char LOAD[] = "newXMLSystem2";
        if (lookupCommand(LOAD, sizeof LOAD - 1) != nullptr && output.compare(5, 7, "ok\n.\n1\n") != 0) {
            broken("the session model was not loaded", output);
        }
    }

    std::string buildStructuredSession(const uint8_t* data, size_t size)
    {
        Choices choices(data, size);
        std::string session = loadRequest(SESSION_MODEL);
        uint32_t modelRequests = 0;
        while (!choices.exhausted()) {
            switch (choices.below(13)) {
            case 0:
            case 1:
                session += setOptionsRequest(choices);
                break;
            case 2:
            case 3:
                session += modelCheckRequest(choices);
                break;
            case 4:
            case 5:
                session += getTransitionsRequest(choices);
                break;
            case 6:
                session += "getInitialState\n";
                break;
            case 7:
                // A load costs milliseconds (parsing, checking and compiling);
                // past a few, a session only repeats what it did.
                if (modelRequests < MAX_MODEL_REQUESTS) {
                    ++modelRequests;
                    session += newModelRequest(choices);
                } else {
                    session += "getInitialState\n";
                }
                break;
            case 8:
                session += choices.below(2) == 0 ? "version\n" : "getOptionsInfo\n";
                break;
            case 9:
                session += oddCommandLine(choices);
                break;
            case 10:
                session += choices.chunk(16);
                break;
            case 11:
                session += choices.below(8) == 0 ? "quit\n" : "getInitialState\n";
                break;
            default:
                // A request cut off by the end of the input.
                session += choices.below(2) == 0 ? "modelCheck\nE<> P1.cs" : "getTransitions\n0\n1\n";
                return session;
            }
        }
        return session;
    }

    void serveStructuredSession(const uint8_t* data, size_t size)
    {
        runServerSession(buildStructuredSession(data, size));
    }
}
