#ifndef ZALMIR_TESTS_KIVO_TYPECHECKER_CHECKER_SANDBOX_H
#define ZALMIR_TESTS_KIVO_TYPECHECKER_CHECKER_SANDBOX_H

// A system built from declaration and expression texts through the real
// parser and builders, and the messages a check records on it, each as
// "message @ source text of its range".

#include "kivo/parser/expression_builder.h"
#include "kivo/parser/parser.h"
#include "kivo/parser/system_builder.h"
#include "kivo/system.h"
#include "kivo/typechecker/typechecker.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class CheckerSandbox
{
public:
    KIVO::TimedAutomataSystem system;

    /// Parses global declarations (new syntax); fails the test on a parse error.
    void declare(const std::string& text)
    {
        remember(text);
        KIVO::SystemBuilder builder(system);
        KIVO::parseSystemText(text.c_str(), &builder, true, KIVO::PART_DECLARATION, "");
        ASSERT_FALSE(system.hasErrors()) << firstError() << " in " << text;
    }

    /// Parses a whole model (new syntax); fails the test on a parse error.
    void model(const std::string& text)
    {
        remember(text);
        KIVO::SystemBuilder builder(system);
        KIVO::parseModelText(text.c_str(), &builder, true);
        ASSERT_FALSE(system.hasErrors()) << firstError() << " in " << text;
    }

    /// Declares a global variable of cost type (the grammar has no word for it).
    void declareCost(const std::string& name)
    {
        system.addVariable(system.getGlobals(), KIVO::type_t::createPrimitive(KIVO::Constants::COST), name,
                           KIVO::expression_t());
    }

    /// Builds one expression over the globals, untyped.
    KIVO::expression_t parse(const std::string& text)
    {
        remember(text);
        KIVO::ExpressionBuilder builder(system);
        KIVO::parseSystemText(text.c_str(), &builder, true, KIVO::PART_EXPRESSION, "");
        EXPECT_FALSE(system.hasErrors()) << firstError() << " in " << text;
        return builder.getExpressions().empty() ? KIVO::expression_t() : builder.getExpressions().top();
    }

    KIVO::symbol_t global(const std::string& name)
    {
        KIVO::symbol_t symbol;
        EXPECT_TRUE(system.getGlobals().frame.resolve(name, symbol)) << name;
        return symbol;
    }

    KIVO::type_t typeOf(const std::string& name) { return global(name).getType(); }

    KIVO::TypeChecker& checker()
    {
        if (!typeChecker) {
            typeChecker = std::make_unique<KIVO::TypeChecker>(system);
        }
        return *typeChecker;
    }

    /// Runs a full check of the system.
    void checkAll() { system.accept(checker()); }

    static std::vector<std::string> describe(const std::vector<KIVO::error_t>& list,
                                             const std::map<std::string, std::string>& texts)
    {
        std::vector<std::string> result;
        for (const KIVO::error_t& e : list) {
            std::string where;
            auto found = texts.find(e.path() + "#" + std::to_string(e.startLine()));
            if (found != texts.end() && e.startLine() == e.endLine() && e.startColumn() >= 0
                && e.endColumn() >= e.startColumn()
                && static_cast<size_t>(e.endColumn()) <= found->second.size()) {
                where = found->second.substr(static_cast<size_t>(e.startColumn()),
                                             static_cast<size_t>(e.endColumn() - e.startColumn()));
            }
            result.push_back(e.message + " @ " + where);
        }
        return result;
    }

    std::vector<std::string> errors() { return describe(system.getErrors(), lines); }
    std::vector<std::string> warnings() { return describe(system.getWarnings(), lines); }

    std::string firstError() const
    {
        return system.getErrors().empty() ? std::string() : system.getErrors()[0].message;
    }

private:
    /// Keeps each line of a parsed text, keyed by path and line, so that a
    /// message range can be shown as the text it covers. Later texts win.
    void remember(const std::string& text)
    {
        size_t start = 0;
        int line = 1;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            lines["#" + std::to_string(line)] = text.substr(start, end - start);
            start = end + 1;
            ++line;
        }
    }

    std::map<std::string, std::string> lines;
    std::unique_ptr<KIVO::TypeChecker> typeChecker;
};

#endif
