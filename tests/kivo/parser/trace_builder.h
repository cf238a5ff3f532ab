/*
 * Records every parser callback as a short text word so a test can compare the grammar's calls
 * with an expected sequence. Each override formats its arguments and passes them through one of
 * the private `call` overloads into `add`. `add` appends the word to `calls` and, with the last
 * range given to `setPosition`, to `rangedCalls`, and only then throws if the callback's name was
 * chosen to fail. A range therefore applies to the calls made after `setPosition` and stays until
 * it is set again. `trace` joins the recorded words for a single comparison.
 */
#ifndef ZALMIR_TESTS_KIVO_PARSER_TRACE_BUILDER_H
#define ZALMIR_TESTS_KIVO_PARSER_TRACE_BUILDER_H

// A builder that accepts every callback and writes it down, so a test can
// compare the calls the grammar makes with the calls a text must cause.
// Each call becomes one word such as "typeInt(0)", "declVar(a,1)" or
// "addChanPriority(<)"; reported errors become "error(<message>)".

#include "kivo/exceptions.h"
#include "kivo/parser/builder.h"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace zalmir_test
{
    // Every override records its call, so a test sees the full sequence, including calls made
    // after an error was reported.
    class TraceBuilder : public KIVO::ParserBuilder
    {
    public:
        // Holds one word per recorded callback, in call order, including the "error(...)" and
        // "warning(...)" words.
        std::vector<std::string> calls;
        /// The same calls, each followed by "@start-end", the range last set
        /// before it, relative to `origin`.
        std::vector<std::string> rangedCalls;
        // Holds the bare message of each `reportError`, without the "error(...)" wrapping that
        // `calls` gets.
        std::vector<std::string> errors;
        // Subtracted from both ends of the range in `rangedCalls`; for example, with first 10,
        // last 14 and origin 10 the suffix is "@0-4".
        int32_t origin = 0;
        /// Names answered as type names; declTypeDef adds its name, as a
        /// real builder would, so that the scanner's feedback can be seen.
        std::set<std::string> typeNames;
        /// A callback of this name throws TypeException(typeErrorText) after
        /// being recorded.
        std::string failWithTypeError;
        // Text carried by the thrown TypeException when `failWithTypeError` names a callback.
        std::string typeErrorText = "$Type_error";
        /// A callback of this name throws NotSupportedException after being
        /// recorded.
        std::string refuse;
        /// addSourcePosition throws std::runtime_error when set.
        bool failOnNewText = false;

        // Puts one space between words and none at either end, so no recorded calls give an empty
        // string and ["typeInt(0)", "declVar(a,1)"] gives "typeInt(0) declVar(a,1)".
        std::string trace() const
        {
            std::string text;
            for (const std::string& call : calls) {
                if (!text.empty()) {
                    text += ' ';
                }
                text += call;
            }
            return text;
        }

        // Recorded in neither `calls` nor `rangedCalls`; its only effect is the optional throw.
        void addSourcePosition(uint32_t, int32_t, int32_t, const std::string&) override
        {
            if (failOnNewText) {
                throw std::runtime_error("no new text");
            }
        }
        // Records nothing by itself; the range is kept only for the words that `add` writes after
        // it.
        void setPosition(int32_t start, int32_t end) override
        {
            first = start;
            last = end;
        }
        // The message is stored in `errors` before `add` runs, so it is kept even when "error" is
        // the name set to throw.
        void reportError(const std::string& message) override
        {
            errors.push_back(message);
            add("error(" + message + ")", "error");
        }
        // Warnings go only into `calls` and `rangedCalls`, not into `errors`.
        void reportWarning(const std::string& message) override
        {
            add("warning(" + message + ")", "warning");
        }
        // Answers from `typeNames` without recording, so type-name checks never show up in the
        // trace.
        bool isTypeName(const char* name) override { return typeNames.count(name) != 0; }

        void typeDuplicate() override { call("typeDuplicate"); }
        void typePop() override { call("typePop"); }
        void typeBool(int32_t prefix) override { call("typeBool", prefix); }
        void typeInt(int32_t prefix) override { call("typeInt", prefix); }
        void typeBoundedInt(int32_t prefix) override { call("typeBoundedInt", prefix); }
        void typeChannel(int32_t prefix) override { call("typeChannel", prefix); }
        void typeClock() override { call("typeClock"); }
        void typeVoid() override { call("typeVoid"); }
        void typeArrayOfSize(int32_t count) override { call("typeArrayOfSize", count); }
        void typeArrayOfType(int32_t count) override { call("typeArrayOfType", count); }
        void typeScalar(int32_t prefix) override { call("typeScalar", prefix); }
        // The prefix comes first, so a prefix of 3 and the name "T" give "typeName(3,T)".
        void typeName(int32_t prefix, const char* name) override
        {
            call("typeName", std::to_string(prefix) + "," + name);
        }
        void typeStruct(int32_t prefix, int32_t count) override
        {
            call("typeStruct", std::to_string(prefix) + "," + std::to_string(count));
        }
        void structField(const char* name) override { call("structField", name); }

        // The name is inserted before the call is recorded, so it stays a type name even if the
        // recording throws.
        void declTypeDef(const char* name) override
        {
            typeNames.insert(name);
            call("declTypeDef", name);
        }
        // Uses the (name, flag) overload, so declaring "a" with an initialiser gives
        // "declVar(a,1)".
        void declVar(const char* name, bool init) override { call("declVar", name, init); }
        void declInitialieserList(int32_t count) override { call("declInitialieserList", count); }
        void declFieldInit(const char* name) override { call("declFieldInit", name); }
        void declProgress(bool guard) override { call("declProgress", guard); }
        void declParameter(const char* name, bool ref) override { call("declParameter", name, ref); }
        void declFuncBegin(const char* name) override { call("declFuncBegin", name); }
        void declFuncEnd() override { call("declFuncEnd"); }

        void procBegin(const char* name) override { call("procBegin", name); }
        void procEnd() override { call("procEnd"); }
        void procState(const char* name, bool inv) override { call("procState", name, inv); }
        void procStateCommit(const char* name) override { call("procStateCommit", name); }
        void procStateUrgent(const char* name) override { call("procStateUrgent", name); }
        void procStateInit(const char* name) override { call("procStateInit", name); }
        // The control flag is written as "1" or "0" after the two state names, for example
        // "procEdgeBegin(s,t,0)".
        void procEdgeBegin(const char* from, const char* to, bool control) override
        {
            call("procEdgeBegin", std::string(from) + "," + to + "," + (control ? "1" : "0"));
        }
        void procEdgeEnd(const char* from, const char* to) override
        {
            call("procEdgeEnd", std::string(from) + "," + to);
        }
        void procSelect(const char* name) override { call("procSelect", name); }
        void procGuard() override { call("procGuard"); }
        void procSync(int32_t direction) override { call("procSync", direction); }
        void procUpdate() override { call("procUpdate"); }

        void blockBegin() override { call("blockBegin"); }
        void blockEnd() override { call("blockEnd"); }
        void emptyStatement() override { call("emptyStatement"); }
        void forBegin() override { call("forBegin"); }
        void forEnd() override { call("forEnd"); }
        void iterationBegin(const char* name) override { call("iterationBegin", name); }
        void iterationEnd(const char* name) override { call("iterationEnd", name); }
        void whileBegin() override { call("whileBegin"); }
        void whileEnd() override { call("whileEnd"); }
        void doWhileBegin() override { call("doWhileBegin"); }
        void doWhileEnd() override { call("doWhileEnd"); }
        void ifBegin() override { call("ifBegin"); }
        void ifElse() override { call("ifElse"); }
        // The bool overload writes "ifEnd(1)" when there is an else branch and "ifEnd(0)" when
        // there is not.
        void ifEnd(bool hasElse) override { call("ifEnd", hasElse); }
        void breakStatement() override { call("breakStatement"); }
        void continueStatement() override { call("continueStatement"); }
        void switchStatement() override { call("switchStatement"); }
        void switchEnd() override { call("switchEnd"); }
        void caseBegin() override { call("caseBegin"); }
        void caseEnd() override { call("caseEnd"); }
        void defaultBegin() override { call("defaultBegin"); }
        void defaultEnd() override { call("defaultEnd"); }
        void exprStatement() override { call("exprStatement"); }
        void returnStatement(bool value) override { call("returnStatement", value); }

        void exprFalse() override { call("exprFalse"); }
        void exprTrue() override { call("exprTrue"); }
        void exprId(const char* name) override { call("exprId", name); }
        void exprNar(int32_t value) override { call("exprNar", value); }
        void exprCallBegin() override { call("exprCallBegin"); }
        void exprCallEnd(int32_t count) override { call("exprCallEnd", count); }
        void exprArray() override { call("exprArray"); }
        void exprPostIncrement() override { call("exprPostIncrement"); }
        void exprPreIncrement() override { call("exprPreIncrement"); }
        void exprPostDecrement() override { call("exprPostDecrement"); }
        void exprPreDecrement() override { call("exprPreDecrement"); }
        void exprAssignment(int32_t kind) override { call("exprAssignment", kind); }
        void exprUnary(int32_t kind) override { call("exprUnary", kind); }
        void exprBinary(int32_t kind) override { call("exprBinary", kind); }
        void exprInlineIf() override { call("exprInlineIf"); }
        void exprComma() override { call("exprComma"); }
        void exprDot(const char* name) override { call("exprDot", name); }
        void exprDeadlock() override { call("exprDeadlock"); }
        void exprForAllBegin(const char* name) override { call("exprForAllBegin", name); }
        void exprForAllEnd(const char* name) override { call("exprForAllEnd", name); }
        void exprExistsBegin(const char* name) override { call("exprExistsBegin", name); }
        void exprExistsEnd(const char* name) override { call("exprExistsEnd", name); }

        // Formats as name, parameter count, template, for example "instantiationBegin(P,2,T)".
        void instantiationBegin(const char* name, int32_t parameters, const char* templ) override
        {
            call("instantiationBegin", std::string(name) + "," + std::to_string(parameters) + "," + templ);
        }
        // Adds the argument count after the three fields that `instantiationBegin` writes.
        void instantiationEnd(const char* name, int32_t parameters, const char* templ,
                              int32_t arguments) override
        {
            call("instantiationEnd", std::string(name) + "," + std::to_string(parameters) + "," + templ + ","
                                         + std::to_string(arguments));
        }
        void process(const char* name) override { call("process", name); }
        void finish() override { call("finish"); }
        void property() override { call("property"); }
        void beforeUpdate() override { call("beforeUpdate"); }
        void afterUpdate() override { call("afterUpdate"); }
        void beginChanPriority() override { call("beginChanPriority"); }
        // The separator is written as a one-character string, so '<' gives "addChanPriority(<)".
        void addChanPriority(char separator) override { call("addChanPriority", std::string(1, separator)); }
        void defaultChanPriority() override { call("defaultChanPriority"); }
        void incProcPriority() override { call("incProcPriority"); }
        void procPriority(const char* name) override { call("procPriority", name); }

    private:
        // Together with `last`, this is the range from the most recent `setPosition`, used for the
        // "@start-end" suffix.
        int32_t first = 0;
        // Before any `setPosition` with origin 0, words get the suffix "@0--1".
        int32_t last = -1;

        // The text is recorded before any throw, so a refused or failing callback still appears in
        // `calls` and `rangedCalls`. `name` is the bare callback name, so matching ignores the
        // arguments.
        void add(const std::string& text, const std::string& name)
        {
            calls.push_back(text);
            rangedCalls.push_back(text + "@" + std::to_string(first - origin) + "-"
                                  + std::to_string(last - origin));
            // `refuse` is checked first, so if both settings hold the same name,
            // NotSupportedException is the one thrown.
            if (name == refuse) {
                throw KIVO::NotSupportedException((name + " is not supported").c_str());
            }
            if (name == failWithTypeError) {
                throw KIVO::TypeException(typeErrorText);
            }
        }
        // With no arguments the word is the bare name, for example "typePop".
        void call(const std::string& name) { add(name, name); }
        void call(const std::string& name, const std::string& argument)
        {
            add(name + "(" + argument + ")", name);
        }
        // Without this overload, a `const char*` would convert to bool before std::string and be
        // recorded as "1".
        void call(const std::string& name, const char* argument) { call(name, std::string(argument)); }
        // Counts, prefixes and kinds are written in decimal, for example "exprCallEnd(2)".
        void call(const std::string& name, int32_t argument) { call(name, std::to_string(argument)); }
        // Writes "1" or "0" rather than "true" or "false".
        void call(const std::string& name, bool argument) { call(name, std::string(argument ? "1" : "0")); }
        // Joins the text and the flag with a comma, for example "declParameter(x,1)".
        void call(const std::string& name, const char* argument, bool flag)
        {
            call(name, std::string(argument) + "," + (flag ? "1" : "0"));
        }
    };
}

#endif
