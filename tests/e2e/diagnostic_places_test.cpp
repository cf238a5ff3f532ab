// Where the load reply places its diagnostics: a fault the checker or the
// compiler finds in a text is written at that text's path, line and
// columns; a fault of the model as a whole at the document's root, without
// line or column.

#include "server_process.h"
#include "session_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
    /// A model whose global declarations are given and whose one template P
    /// has the parameters and local declarations given; the system line
    /// comes last.
    std::string loadDocument(const std::string& globals, const std::string& parameters,
                             const std::string& locals, const std::string& system)
    {
        return "newXMLSystem2\n<nta>\n<declaration>" + globals + "</declaration>\n<template><name>P</name>"
               + (parameters.empty() ? "" : "<parameter>" + parameters + "</parameter>") + "<declaration>"
               + locals
               + "</declaration>\n<location id=\"a\"><name>A</name></location><init ref=\"a\"/></template>\n"
                 "<system>"
               + system + "</system>\n</nta>\n.\n";
    }

    /// A model with int i, whose template P has one edge guarded by i < 1,
    /// and the system text given.
    std::string guardedEdgeDocument(const std::string& system)
    {
        return "newXMLSystem2\n<nta>\n<declaration>int i;</declaration>\n<template><name>P</name>"
               "<location id=\"a\"><name>A</name></location><init ref=\"a\"/>\n"
               "<transition><source ref=\"a\"/><target ref=\"a\"/>"
               "<label kind=\"guard\">i &lt; 1</label></transition></template>\n<system>"
               + system + "</system>\n</nta>\n.\n";
    }

    /// The refusal of a load with one error.
    std::string refusal(const std::string& path, const std::string& place, const std::string& message)
    {
        return lines({"ok", "error", path + ".", place, doubleDots(message) + ".", ".", "0"});
    }

    /// runQuietly, with the documents read in the old syntax.
    std::string runOldSyntax(const std::string& input)
    {
        const SessionResult result = runSession(input, {{"ZALMIR_OLD_SYNTAX", "1"}});
        EXPECT_EQ(0, result.exitStatus);
        EXPECT_EQ("", result.errors);
        return result.output;
    }
}

// Regression: an array of negative size was refused as a wrong number of
// initialiser elements at "1 0 1 -28": the first text's path, line 1 and a
// negative column, whatever line the declaration was on.
TEST(DiagnosticPlaces, ArraysOverNoIndexAtTheirDimensionAndModelFaultsAtTheRoot)
{
    // On the third line of the globals.
    const std::string global = loadDocument("int i;\nclock x;\n  int a[-1];", "", "", "system P;");
    // In a template, the size given by the instance's argument.
    const std::string local =
        loadDocument("int i;", "const int k", "int ok[2];\nint z[k];", "Q = P(-1);\nsystem Q;");
    // Channel priorities belong to no one text.
    const std::string priorities =
        loadDocument("chan c, d;\nchan priority c &lt; d;\nchan priority d &lt; c;", "", "", "system P;");

    const std::string expected =
        lines({"ok", "error", "/nta/declaration.", "3 8 3 12", "$Invalid_array_size.", ".", "0"})
        + lines({"ok", "error", "/nta/template[1]/declaration.", "2 6 2 9", "$Invalid_array_size.", ".", "0"})
        + lines(
            {"ok", "error", "/nta.", "0 0 0 0", "$Inconsistent_priorities_for_channels 1 $and 1.", ".", "0"})
        + VERSION_REPLY;
    EXPECT_EQ(GREETING + expected, runQuietly(global + local + priorities + VERSION));
}

// Regression: the end of an empty system text was reported on the last token
// of the text read before it, here the guard's "1" (1 5 1 6 of the label).
TEST(DiagnosticPlaces, SyntaxErrorAtTheEndOfAnEmptyTextIsInThatText)
{
    const std::string expected =
        refusal("/nta/system", "1 1 1 1", "syntax error, unexpected $end") + VERSION_REPLY;
    const std::string session = guardedEdgeDocument("") + VERSION;
    EXPECT_EQ(GREETING + expected, runQuietly(session));
    EXPECT_EQ(GREETING + expected, runOldSyntax(session));
}

// Regression: a textual process cut off by a syntax error stayed open, and
// the next template was refused as nested in it ("$Templates_cannot_be_nested"
// at /nta/template[1]), as was the next process of the same text.
TEST(DiagnosticPlaces, SyntaxErrorInATextualProcessIsReportedAlone)
{
    const std::string inDeclarations = loadDocument(
        "int i; process Q() { state s; init s; trans s -&gt; s { assign i = 0 }; }", "", "", "system P;");
    const std::string declarationsRefused =
        refusal("/nta/declaration", "1 67 1 68", "syntax error, unexpected '}', expecting ';' or ','");
    const std::string inSystem = loadDocument("", "", "",
                                              "process Q() { int x int y; state s; init s; } int a; int b; "
                                              "process R() { state t; init t; } system Q, R;");
    const std::string systemRefused =
        refusal("/nta/system", "1 21 1 24", "syntax error, unexpected T_INT, expecting ';' or ','");

    const std::string session = inDeclarations + inSystem + VERSION;
    const std::string expected = GREETING + declarationsRefused + systemRefused + VERSION_REPLY;
    EXPECT_EQ(expected, runQuietly(session));
    EXPECT_EQ(expected, runOldSyntax(session));
}

// Every form of an old process declaration that a syntax error cuts off is
// closed there as well: the syntax errors are the refusal's only ones, and
// the template after the declarations is not nested in the process.
TEST(DiagnosticPlaces, SyntaxErrorInAnOldProcessOfAnyFormIsReportedAlone)
{
    const std::string body = " { state s; init s; trans s -&gt; s { assign i = 0 }; }";
    const std::string cutOff = "syntax error, unexpected '}', expecting ';' or ','";
    struct Case
    {
        std::string header;
        std::vector<std::pair<std::string, std::string>> errors;  ///< place and message each
    };
    const Case cases[] = {
        {"process Q(int a)", {{"1 72 1 73", cutOff}}},
        {"process Q(int a b)",
         {{"1 24 1 25", "syntax error, unexpected T_ID, expecting ')' or ';'"}, {"1 74 1 75", cutOff}}},
        {"process Q() x",
         {{"1 20 1 21", "syntax error, unexpected T_ID, expecting '{'"}, {"1 69 1 70", cutOff}}},
        {"process Q x",
         {{"1 18 1 19", "syntax error, unexpected T_ID, expecting '(' or '{'"}, {"1 67 1 68", cutOff}}},
        {"process 1", {{"1 16 1 17", "syntax error, unexpected T_NAT"}, {"1 65 1 66", cutOff}}},
        {"process Q", {{"1 65 1 66", cutOff}}},
    };
    for (const Case& c : cases) {
        std::string expected = GREETING + "ok\n";
        for (const auto& error : c.errors) {
            expected += lines({"error", "/nta/declaration.", error.first, doubleDots(error.second) + "."});
        }
        expected += lines({".", "0"});
        EXPECT_EQ(expected, runOldSyntax(loadDocument("int i; " + c.header + body, "", "", "system P;")))
            << c.header;
    }
}

// Regression: a progress measure was never examined: one that wrote i made
// A[] i == 0 fail though no edge writes i, and a clock or a channel loaded
// as a measure that meant nothing.
TEST(DiagnosticPlaces, ProgressMeasuresAreRefusedAtTheMeasure)
{
    const std::string globals = "int i; clock x; chan c;";
    const std::string session = loadDocument(globals, "", "", "system P; progress { i++; }")
                                + loadDocument(globals, "", "", "system P; progress { i++ &gt; 5 : 1; }")
                                + loadDocument(globals, "", "", "system P;\nprogress { x; }")
                                + loadDocument(globals, "", "", "system P;\nprogress { c : i; }") + VERSION;
    const std::string expected =
        refusal("/nta/system", "1 22 1 25", "$Progress_measure_must_be_side-effect_free")
        + refusal("/nta/system", "1 22 1 29", "$Guard_must_be_side-effect_free")
        + refusal("/nta/system", "2 12 2 13", "$Integer_expected")
        + refusal("/nta/system", "2 12 2 13", "$Boolean_expected") + VERSION_REPLY;
    EXPECT_EQ(GREETING + expected, runQuietly(session));
}

// Regression: of two parameters of the same name only the last was seen:
// f(1, 2) == 2, and P(r, s) with int &a, int &a wrote s on a = 5.
TEST(DiagnosticPlaces, DuplicateParametersAreRefusedAtTheSecond)
{
    const std::string function = loadDocument("int f(int a, int a) { return a; }", "", "", "system P;");
    const std::string references =
        loadDocument("int r, s;", "int &amp;a, int &amp;a", "", "Q = P(r, s); system Q;");
    EXPECT_EQ(GREETING + refusal("/nta/declaration", "1 14 1 19", "$Duplicate_definition_of a")
                  + refusal("/nta/template[1]/parameter", "1 9 1 15", "$Duplicate_definition_of a"),
              runQuietly(function + references));

    const std::string oldReferences = loadDocument("int r, s;", "int a; int a", "", "Q = P(r, s); system Q;");
    EXPECT_EQ(GREETING + refusal("/nta/template[1]/parameter", "1 8 1 13", "$Duplicate_definition_of a"),
              runOldSyntax(oldReferences));
}
