// Where the load reply places its diagnostics: a fault the checker or the
// compiler finds in a text is written at that text's path, line and
// columns; a fault of the model as a whole at the document's root, without
// line or column.

#include "server_process.h"
#include "session_text.h"

#include <gtest/gtest.h>

#include <string>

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
