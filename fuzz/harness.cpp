#include "fuzz/harness.h"

#include "kivo/exceptions.h"
#include "kivo/parser/expression_builder.h"
#include "kivo/parser/parser.h"
#include "kivo/parser/parser.hpp"
#include "kivo/parser/scanner.h"
#include "kivo/parser/system_builder.h"
#include "kivo/system.h"
#include "kivo/typechecker/entry_points.h"
#include "kivo/typechecker/typechecker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

using namespace KIVO;

namespace
{
    /// A broken promise of the loader: says which, then aborts so that
    /// libFuzzer keeps the input.
    [[noreturn]] void broken(const char* what)
    {
        std::fprintf(stderr, "zalmir fuzz harness: %s\n", what);
        std::abort();
    }

    void expect(bool condition, const char* what)
    {
        if (!condition) {
            broken(what);
        }
    }

    /// A stream that drops what it is given: diagnostics are formatted as the
    /// server formats them, without the cost of keeping the text.
    class NullBuffer : public std::streambuf
    {
    protected:
        int overflow(int c) override { return c; }
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    };

    /// A system numbers its own texts from position 1, whatever the process
    /// read before (a document that gave no XML reader at all has one entry
    /// at 0 for its error).
    void expectOwnNumbering(const TimedAutomataSystem& system)
    {
        expect(system.getPositions().empty() || system.findPosition(0).position <= 1,
               "a new system's texts do not start at position 1");
    }

    void writeDiagnostics(const TimedAutomataSystem& system)
    {
        static NullBuffer buffer;
        static std::ostream out(&buffer);
        for (const KIVO::error_t& error : system.getErrors()) {
            out << error << '\n';
        }
        for (const KIVO::error_t& warning : system.getWarnings()) {
            out << warning << '\n';
        }
    }

    // ---- raw scanner

    /// Accepts whatever the scanner reports; a name ending in "_t" counts as
    /// a type name so that both identifier tokens occur. Position entries
    /// must never go backwards (the position table refuses them). Each scan
    /// numbers its text from 0, as a model of its own does, so a fuzzing
    /// process of any length never runs out of positions.
    class ScanningBuilder : public AbstractBuilder
    {
    public:
        int32_t sourceExtent() override { return extent; }
        void extendSource(int32_t position) override
        {
            expect(position >= extent, "scanner numbering goes backwards");
            extent = position;
        }
        void addSourcePosition(uint32_t position, int32_t, int32_t line, const std::string&) override
        {
            expect(position >= lastPosition, "scanner position entries go backwards");
            expect(line >= 1, "scanner line below 1");
            lastPosition = position;
        }
        void reportError(const std::string& message) override
        {
            expect(!message.empty(), "scanner reported an empty error");
        }
        void reportWarning(const std::string&) override {}
        bool isTypeName(const char* name) override
        {
            size_t length = std::strlen(name);
            return length >= 2 && std::strcmp(name + length - 2, "_t") == 0;
        }

    private:
        uint32_t lastPosition = 0;
        int32_t extent = 0;
    };

    void scanOnce(const uint8_t* data, size_t size, int32_t mask)
    {
        ScanningBuilder builder;
        YY_BUFFER_STATE buffer =
            kivo__scan_bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
        kivo_syntax = mask;
        kivo_builder = &builder;
        ScanPosition::setPath(&builder, "");
        const int64_t begin = ScanPosition::position();
        expect(begin == 1, "a scan on its own does not start at position 1");
        int64_t previousEnd = begin;
        for (int token = kivo_lex(); token != 0; token = kivo_lex()) {
            const int64_t start = kivo_token_range.start;
            const int64_t end = kivo_token_range.end;
            expect(token > 0, "negative token");
            expect(previousEnd <= start && start < end, "token range out of order");
            expect(end - begin <= static_cast<int64_t>(size), "token range past the text");
            expect(end - start == kivo_get_leng(), "token range differs from its text");
            if (token == T_ID || token == T_TYPENAME) {
                const size_t length = std::strlen(kivo_lval.text);
                expect(length <= static_cast<size_t>(MAX_IDENTIFIER_LENGTH),
                       "identifier longer than the limit");
                expect(std::memcmp(kivo_lval.text, data + (start - begin), length) == 0,
                       "identifier differs from its text");
            } else if (token == T_NAT) {
                expect(kivo_lval.number >= 0, "negative number literal");
            }
            previousEnd = end;
        }
        // Every byte is matched by some rule exactly once.
        expect(ScanPosition::position() - begin == static_cast<int64_t>(size),
               "scanner skipped or repeated input");
        kivo_builder = nullptr;
        kivo__delete_buffer(buffer);
        kivo_reset_state();
    }

    // ---- declarations and properties against a fixed model

    const char* const FIXED_DECLARATIONS = "const int N = 2;\n"
                                           "typedef int[0, N - 1] id_t;\n"
                                           "typedef struct { int a; bool b; } pair_t;\n"
                                           "typedef scalar[2] S;\n"
                                           "int v;\n"
                                           "int[0, 7] w = 3;\n"
                                           "bool flags[N];\n"
                                           "pair_t p;\n"
                                           "clock c;\n"
                                           "chan go[N];\n"
                                           "urgent chan hurry;\n"
                                           "broadcast chan all;\n"
                                           "meta int m;\n"
                                           "int twice(int x) { return 2 * x; }\n";

    const char* const FIXED_TEMPLATES =
        "process T(const id_t i) {\n"
        "  clock y;\n"
        "  state idle, busy { y <= 3 }, done;\n"
        "  commit done;\n"
        "  init idle;\n"
        "  trans idle -> busy { guard v == 0; sync go[i]?; assign y = 0, v = twice(i); },\n"
        "        busy -> done { select k : id_t; guard y >= 1 && k == i; sync go[k]!; },\n"
        "        done -> idle { sync all!; assign flags[i] = !flags[i]; };\n"
        "}\n"
        "process Q(S s) { state a; init a; trans a -> a { sync hurry!; }; }\n"
        "P1 = T(0);\n"
        "P2 = T(1);\n"
        "system P1 < P2, Q;\n";

    /// Builds the fixed model on the system, with `declarations` (if not
    /// null) parsed between its global declarations and its templates, and
    /// type-checks it when parsing recorded no error. True when clean.
    bool buildFixedModel(TimedAutomataSystem& system, const std::string* declarations)
    {
        SystemBuilder builder(system);
        parseSystemText(FIXED_DECLARATIONS, &builder, true, PART_DECLARATION, "/nta/declaration");
        if (declarations != nullptr) {
            parseSystemText(declarations->c_str(), &builder, true, PART_DECLARATION,
                            "/nta/template[1]/declaration");
        }
        parseSystemText(FIXED_TEMPLATES, &builder, true, PART_MODEL, "/nta/system");
        if (!system.hasErrors()) {
            TypeChecker checker(system);
            system.accept(checker);
        }
        return !system.hasErrors();
    }

    /// Parses properties as the verification engine does: names resolve
    /// against the loaded model's globals and processes, and every property
    /// is type-checked as soon as it is complete. Properties that check
    /// without a new error are kept.
    class PropertyBuilder : public ExpressionBuilder
    {
    public:
        explicit PropertyBuilder(TimedAutomataSystem& system)
            : ExpressionBuilder(system), system(system), checker(system)
        {
        }

        bool isPropertyBuilder() override { return true; }

        void property() override
        {
            expression_t formula = expressions.top();
            expressions.pop();
            const size_t errors = system.getErrors().size();
            checker.checkProperty(formula);
            if (system.getErrors().size() == errors) {
                accepted.push_back(formula);
            }
        }

        std::vector<expression_t> accepted;

    private:
        TimedAutomataSystem& system;
        TypeChecker checker;
    };

    // ---- printer and grammar agree

    /// Shapes whose printed text is not model syntax by design, so that it
    /// cannot read back as the same tree:
    /// - a quantifier prints its variable's type in the text form of types
    ///   ("(range (int) ...)"), not as a declaration;
    /// - a list prints as an initialiser, which no expression grammar reads.
    bool printsAsModelText(const expression_t& e)
    {
        if (e.empty()) {
            return true;
        }
        const int kind = e.getKind();
        if (kind == Constants::FORALL || kind == Constants::EXISTS || kind == Constants::LIST) {
            return false;
        }
        for (uint32_t i = 0; i < e.getSize(); ++i) {
            if (!printsAsModelText(e[i])) {
                return false;
            }
        }
        return true;
    }

    [[noreturn]] void readsBackDifferently(const char* what, const std::string& text,
                                           const expression_t& again)
    {
        std::fprintf(stderr, "zalmir fuzz harness: %s\n  printed:   %s\n  read back: %s\n", what,
                     text.c_str(), again.empty() ? "(nothing)" : again.toString().c_str());
        std::abort();
    }

    /// Every property that type-checked prints as text that the property
    /// grammar reads back, without an error, as an equal tree.
    void checkPropertiesReadBack(TimedAutomataSystem& system, const std::vector<expression_t>& properties)
    {
        for (const expression_t& formula : properties) {
            if (!printsAsModelText(formula)) {
                continue;
            }
            const std::string text = formula.toString();
            const size_t errors = system.getErrors().size();
            PropertyBuilder again(system);
            parsePropertyString(text.c_str(), &again);
            const expression_t read = again.accepted.size() == 1 ? again.accepted[0] : expression_t();
            if (system.getErrors().size() != errors || read.empty() || !read.equal(formula)) {
                readsBackDifferently("a printed property reads back differently", text, read);
            }
        }
    }

    /// Every initialiser of a global variable of a clean model prints as
    /// text that the expression grammar reads back, against the same globals
    /// and without an error, as an equal tree. The text is parsed but not
    /// type-checked: the initialiser was checked in its declaration, whose
    /// rules are not those of a free expression.
    void checkInitialisersReadBack(TimedAutomataSystem& system)
    {
        for (const variable_t& variable : system.getGlobals().variables) {
            const expression_t& initialiser = variable.initialiser;
            if (initialiser.empty() || !printsAsModelText(initialiser)) {
                continue;
            }
            const std::string text = initialiser.toString();
            const size_t errors = system.getErrors().size();
            ExpressionBuilder builder(system);
            parseSystemText(text.c_str(), &builder, true, PART_EXPRESSION, std::string());
            ExpressionStack& expressions = builder.getExpressions();
            const expression_t read = expressions.size() == 1 ? expressions.top() : expression_t();
            if (system.getErrors().size() != errors || read.empty() || !read.equal(initialiser)) {
                readsBackDifferently("a printed initialiser reads back differently", text, read);
            }
        }
    }

    void checkProperties(TimedAutomataSystem& system, const std::string& properties)
    {
        PropertyBuilder builder(system);
        parsePropertyString(properties.c_str(), &builder);
        const std::vector<expression_t> accepted = builder.accepted;
        checkPropertiesReadBack(system, accepted);
    }
}

namespace zalmir_fuzz
{
    void checkParserAtRest()
    {
        expect(kivo_builder == nullptr, "a parse left its builder behind");
        expect(kivo_start_token == 0, "a parse left its start token behind");
        const int32_t syntax = kivo_syntax;
        YY_BUFFER_STATE buffer = kivo__scan_string("a");
        kivo_syntax = SYNTAX_NEW | SYNTAX_MODEL;
        const int first = kivo_lex();
        const int second = kivo_lex();
        kivo__delete_buffer(buffer);
        kivo_syntax = syntax;
        expect(first == T_ID && second == 0, "a parse left the scanner in a start condition");
    }

    void scanBytes(const uint8_t* data, size_t size)
    {
        scanOnce(data, size, SYNTAX_NEW | SYNTAX_MODEL);
        scanOnce(data, size, SYNTAX_OLD | SYNTAX_MODEL);
        scanOnce(data, size, SYNTAX_PROPERTY);
        checkParserAtRest();
    }

    void parseDeclarationsAndProperties(const uint8_t* data, size_t size)
    {
        const char* text = reinterpret_cast<const char*>(data);
        const char* split = size == 0 ? nullptr : static_cast<const char*>(std::memchr(text, '\0', size));
        const std::string declarations(text, split == nullptr ? size : split - text);
        std::string properties;
        if (split != nullptr) {
            const char* rest = split + 1;
            const size_t restSize = size - (rest - text);
            const char* stop =
                restSize == 0 ? nullptr : static_cast<const char*>(std::memchr(rest, '\0', restSize));
            properties.assign(rest, stop == nullptr ? restSize : stop - rest);
        }

        // Properties are checked only against a model that loaded cleanly,
        // as the engine does; an input with no declarations checks them
        // against the fixed model alone.
        TimedAutomataSystem system;
        if (buildFixedModel(system, declarations.empty() ? nullptr : &declarations)) {
            checkInitialisersReadBack(system);
            checkProperties(system, properties);
        } else {
            expect(!declarations.empty(), "the fixed model no longer loads cleanly");
        }
        expectOwnNumbering(system);
        writeDiagnostics(system);
        checkParserAtRest();
    }

    void loadXmlModel(const uint8_t* data, size_t size)
    {
        const std::string document(reinterpret_cast<const char*>(data), size);
        // The server reads the old syntax when asked to; both grammars see
        // every document, each on a fresh system.
        for (bool newSyntax : {true, false}) {
            TimedAutomataSystem system;
            bool loaded = false;
            try {
                loaded = parseSystemXmlBuffer(document.c_str(), &system, newSyntax) == 0;
            } catch (const std::runtime_error&) {
                // Structural faults of the document end the load by design.
            }
            expectOwnNumbering(system);
            // Only a model that loaded and checked cleanly is read back.
            if (newSyntax && loaded && !system.hasErrors()) {
                checkInitialisersReadBack(system);
            }
            writeDiagnostics(system);
            checkParserAtRest();
        }
    }
}
