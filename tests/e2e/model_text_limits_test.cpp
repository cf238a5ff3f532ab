// The limits a model's texts and queries meet, through the real server:
// the parser's stack, the length of a name, the size of one text of the
// document. Each is pinned at the last size that is read and the first
// that is not, as the README states them.

#include "server_process.h"
#include "session_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
    std::string repeated(const std::string& part, int count)
    {
        std::string text;
        for (int k = 0; k < count; ++k) {
            text += part;
        }
        return text;
    }

    struct Replacement
    {
        std::string text;
        std::string by;
    };

    /// The request that loads the model of the README's first session, with
    /// the first occurrence of each text replaced.
    std::string readmeModel(const std::vector<Replacement>& replacements = {})
    {
        const std::string session = sourceFile("examples/session.txt");
        std::string load = session.substr(0, session.find("setOptions"));
        for (const Replacement& r : replacements) {
            load.replace(load.find(r.text), r.text.size(), r.by);
        }
        return load;
    }
    const std::string README_MODEL_LOADED = lines({"ok", ".", "1", "i .", "t(0) x .", "P", "P", ".", "."});
    const std::string SATISFIED = lines({"ok", "T", "-1 0 "});

    /// The reply to a model refused for the one error "memory exhausted".
    std::string exhausted(const std::string& path, const std::string& range)
    {
        return lines({"ok", "error", path + ".", range, "memory exhausted.", ".", "0"});
    }

    /// An else-if chain of the given number of branches: if, else if, ..., else.
    std::string elseIfChain(int branches)
    {
        std::string chain = "void pick() { if (i == 0) i = 0; ";
        for (int k = 1; k < branches - 1; ++k) {
            chain += "else if (i == " + std::to_string(k) + ") i = " + std::to_string(k) + "; ";
        }
        return chain + "else i = 9; }";
    }
}

TEST(ParserStack, EachNestingIsReadUpToItsDepthAndOneMoreIsMemoryExhausted)
{
    struct Case
    {
        const char* what;
        std::string text;                        // of the README model, replaced by
        std::function<std::string(int)> nested;  // this text nested n deep
        int deepest;                             // read; one more is not
        std::string path;                        // of the error one level deeper
        std::string range;                       // the token where the stack ran out
    };
    const std::string guard = "/nta/template[1]/transition[1]/label[1]";
    const std::string declaration = "/nta/declaration";
    const auto inFunction = [](const std::string& body) { return "clock x; void f() { " + body + " }"; };
    const std::vector<Case> cases = {
        {"parentheses around a guard", "x &gt;= 2",
         [](int n) { return repeated("(", n) + "x &gt;= 2" + repeated(")", n); }, 194, guard, "1 201 1 202"},
        {"parentheses around an initialiser", "clock x;",
         [](int n) { return "clock x; const int J = " + repeated("(", n) + "1" + repeated(")", n) + ";"; },
         189, declaration, "1 222 1 223"},
        {"parentheses in a function", "clock x;",
         [&](int n) { return inFunction("i = " + repeated("(", n) + "1" + repeated(")", n) + ";"); }, 185,
         declaration, "1 219 1 220"},
        {"blocks", "clock x;",
         [&](int n) { return inFunction(repeated("{ ", n) + "i = 1; " + repeated("} ", n)); }, 46,
         declaration, "1 124 1 125"},
        {"if statements", "clock x;",
         [&](int n) { return inFunction(repeated("if (i == 0) ", n) + "i = 1;"); }, 37, declaration,
         "1 478 1 480"},
        {"while loops", "clock x;",
         [&](int n) { return inFunction(repeated("while (i &lt; 0) ", n) + "i = 1;"); }, 37, declaration,
         "1 555 1 556"},
        {"for loops", "clock x;",
         [&](int n) { return inFunction(repeated("for (i = 0; i &lt; 1; i++) ", n) + "i = 1;"); }, 20,
         declaration, "1 532 1 533"},
        {"for loops over a range", "clock x;",
         [&](int n) {
             std::string loops;
             for (int k = 0; k < n; ++k) {
                 loops += "for (k" + std::to_string(k) + " : int[0,1]) ";
             }
             return inFunction(loops + "i = 1;");
         },
         26, declaration, "1 580 1 581"},
        {"branches of an else-if chain", "clock x;", [](int n) { return "clock x; " + elseIfChain(n); }, 24,
         declaration, "1 618 1 620"},
        {"conditions of a conditional chain", "clock x;",
         [](int n) {
             std::string chain;
             for (int k = 0; k < n; ++k) {
                 chain += "v == " + std::to_string(k) + " ? " + std::to_string(k) + " : ";
             }
             return "clock x; int pick(int v) { return " + chain + "0; }";
         },
         46, declaration, "1 727 1 728"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(runQuietly(readmeModel({{c.text, c.nested(c.deepest)}}) + VERSION),
                  GREETING + README_MODEL_LOADED + VERSION_REPLY);
        EXPECT_EQ(runQuietly(readmeModel({{c.text, c.nested(c.deepest + 1)}}) + VERSION),
                  GREETING + exhausted(c.path, c.range) + VERSION_REPLY);
    }
}

TEST(ParserStack, StatementsOneAfterAnotherDoNotFillIt)
{
    EXPECT_EQ(runQuietly(readmeModel(
                  {{"clock x;", "clock x; void f() { " + repeated("if (i == 0) i = 1; ", 1000) + "}"}})),
              GREETING + README_MODEL_LOADED);
}

TEST(ParserStack, AQueryTooDeepIsAFrameAndTheNextIsAnswered)
{
    const auto query = [](int n) { return "E<> " + repeated("(", n) + "P.Done" + repeated(")", n); };
    EXPECT_EQ(
        runQuietly(readmeModel() + modelCheck(query(192)) + modelCheck(query(193)) + modelCheck(query(1))),
        GREETING + README_MODEL_LOADED + SATISFIED + errorFrame("memory exhausted") + SATISFIED);
}

// The rest of a text is not read once the stack runs out: the declarations
// after the failing spot are missing where they are used, and the function
// cut off is still the one being defined, so calling it reads as recursion.
TEST(ParserStack, TheRestOfTheTextIsLostWithItsDeclarations)
{
    const auto unknownX = [](const std::string& path) {
        return lines({"error", path + ".", "1 1 1 2", "$Unknown_identifier: x."});
    };
    EXPECT_EQ(runQuietly(readmeModel({{"int i; clock x;", "int i; " + elseIfChain(25) + " clock x;"},
                                      {"i = i + 1", "i = i + 1, pick()"}})),
              GREETING + lines({"ok", "error", "/nta/declaration.", "1 609 1 611", "memory exhausted."})
                  + unknownX("/nta/template[1]/location[2]/label[1]")
                  + unknownX("/nta/template[1]/transition[1]/label[1]")
                  + unknownX("/nta/template[1]/transition[1]/label[2]")
                  + lines({"error", "/nta/template[1]/transition[1]/label[2].", "1 19 1 24",
                           "$Recursion_is_not_allowed."})
                  + unknownX("/nta/template[1]/transition[2]/label[1]") + lines({".", "0"}));
}

TEST(Identifiers, NamesOfAtMost4000Characters)
{
    const std::string name(4000, 'n');
    const std::string longer = name + "n";
    const auto withVariable = [](const std::string& variable) {
        return readmeModel(
            {{"int i;", "int i; int " + variable + ";"}, {"i = i + 1", "i = i + 1, " + variable + " = 1"}});
    };
    const std::string tooLong = "$Identifier_is_too_long._Limit_length_is_4000.";
    // A longer name is an error over its whole length, once where it is
    // declared and once where it is used; the model read before stays.
    const std::string refused = lines(
        {"ok", "error", "/nta/declaration.", "1 12 1 4013", doubleDots(tooLong) + ".", "error",
         "/nta/template[1]/transition[1]/label[2].", "1 19 1 4020", doubleDots(tooLong) + ".", ".", "0"});
    EXPECT_EQ(runQuietly(withVariable(name) + modelCheck("E<> " + name + " == 1")
                         + modelCheck("E<> " + longer + " == 1") + withVariable(longer)
                         + modelCheck("E<> " + name + " == 1")),
              GREETING + lines({"ok", ".", "1", "i " + name + " .", "t(0) x .", "P", "P", ".", "."})
                  + SATISFIED + errorFrame(tooLong) + refused + SATISFIED);
}

// libxml2 refuses a text node beyond 10,000,000 bytes; the document may be
// larger. libxml2 says why on standard error.
TEST(XmlDocument, OneTextOfAtMost10MB)
{
    const std::string declarations = "int i; clock x;";
    const auto padded = [&](std::size_t bytes) {
        return readmeModel({{declarations, declarations + std::string(bytes - declarations.size(), ' ')}});
    };
    const SessionResult result = runSession(padded(10000000) + padded(10000001) + modelCheck("E<> P.Done"));
    EXPECT_EQ(GREETING + README_MODEL_LOADED + errorFrame("Unexpected end of XML document") + SATISFIED,
              result.output);
    EXPECT_EQ(0, result.exitStatus);
    EXPECT_NE(std::string::npos, result.errors.find("huge text node")) << result.errors;
}

// A quantifier unrolls into at most 65,536 copies of its body, nested ones
// multiplied: beyond that a model's guard is refused at the quantifier, and a
// query, whose compile errors are not sent, answers E.
TEST(Quantifiers, AtMost65536CopiesOfTheBody)
{
    const auto model = [](const std::string& guard) {
        return xmlSystem("int v; process P() { state A, B; init A; trans A -> B { guard " + guard
                         + "; }; } system P;");
    };
    const std::string loaded = lines({"ok", ".", "1", "v .", "t(0) .", "P", "P", ".", "."});
    // 257 times 256 copies: the error stands on the inner quantifier (columns 87 to 117).
    const std::string refused =
        lines({"ok", "error", "/nta/system.", "1 87 1 117", "Quantifier range too large.", ".", "0"});
    EXPECT_EQ(GREETING + loaded + SATISFIED + lines({"ok", "E", "-1 0 "}) + refused,
              runQuietly(model("forall (i : int[0,255]) forall (j : int[0,255]) v == 0")
                         + modelCheck("E<> P.B && forall (i : int[0,65535]) v == 0")
                         + modelCheck("E<> forall (i : int[0,65536]) v == 4")
                         + model("forall (i : int[0,256]) forall (j : int[0,255]) v == 0")));
}

// Regression: an edge was expanded into one edge per select value however
// many there were (select i : int[0,100000000] grew past gigabytes and never
// answered). At most 65,536 edges, the ranges of several select variables
// multiplied, whatever the type says the range is; beyond that the model is
// refused at the select label before an edge is made, and the server goes on.
TEST(Selects, AtMost65536EdgesForOneEdge)
{
    const auto model = [](const std::string& declarations, const std::string& select,
                          const std::string& labels) {
        return "newXMLSystem2\n<nta><declaration>int v; " + declarations
               + "</declaration><template><name>P</name>"
                 "<location id=\"id0\"><name>A</name></location><location "
                 "id=\"id1\"><name>B</name></location>"
                 "<init ref=\"id0\"/><transition><source ref=\"id0\"/><target ref=\"id1\"/>"
                 "<label kind=\"select\">"
               + select + "</label>" + labels
               + "</transition></template><system>system P;</system></nta>\n.\n";
    };
    const auto refused = [](const std::string& path, const std::string& range) {
        return lines({"ok", "error", path + ".", range, "Select range too large.", ".", "0"});
    };
    const std::string select = "/nta/template[1]/transition[1]/label[1]";
    const std::string assignment = "<label kind=\"assignment\">v = i % 7</label>";
    EXPECT_EQ(
        GREETING + refused(select, "1 5 1 17") + refused(select, "1 5 1 31") + refused(select, "1 5 1 8")
            + refused(select, "1 5 1 9") + refused("/nta/system", "1 68 1 84")
            + lines({"ok", ".", "1", "v .", "t(0) .", "P", "P", ".", "."}) + lines({"ok", "T", "-1 0 "}),
        runQuietly(model("", "i : int[0,65536]", assignment) + model("", "i : int[0,255], j : int[0,256]", "")
                   + model("typedef scalar[65537] s_t;", "i : s_t", "")
                   + model("typedef int[0,65536] id_t; chan c[id_t];", "i : id_t",
                           "<label kind=\"synchronisation\">c[i]!</label>")
                   + xmlSystem("int v; process P() { state A, B; init A; trans A -> B"
                               " { select i : int[0,100000000]; assign v = i % 7; }; } system P;")
                   + model("", "i : int[0,65535]", assignment) + modelCheck("E<> P.B && v == 6")));
}
