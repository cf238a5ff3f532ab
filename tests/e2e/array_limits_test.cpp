// Arrays up to what a state holds: a declaration beyond it is refused at
// once where it is written, and a large array below it loads with every
// cell's value.

#include "server_process.h"
#include "session_text.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    /// "newXMLSystem2" with a document of the global declarations given and
    /// one template P with the local declarations given; with a guard, P has
    /// the one edge A -> B with that guard and the assignment given.
    std::string loadDocument(const std::string& globals, const std::string& locals,
                             const std::string& guard = "", const std::string& assignment = "")
    {
        const std::string edge =
            guard.empty()
                ? ""
                : "<transition><source ref=\"a\"/><target ref=\"b\"/><label kind=\"guard\">" + guard
                      + "</label><label kind=\"assignment\">" + assignment + "</label></transition>";
        return "newXMLSystem2\n<nta>\n<declaration>" + globals + "</declaration>\n<template><name>P</name>"
               + "<declaration>" + locals
               + "</declaration>\n<location id=\"a\"><name>A</name></location>"
                 "<location id=\"b\"><name>B</name></location><init ref=\"a\"/>\n"
               + edge + "</template>\n<system>system P;</system>\n</nta>\n.\n";
    }

    const std::string LIMIT = "4194288";
}

// Regression: int a[65536][65536] got no reply for minutes while the
// server's memory grew (its size was cut to 2^31 - 1 and laid out cell by
// cell), and clock c[70000] loaded and then crashed the first search; both
// are refused at once, where the count crosses the limit, and the server
// goes on.
TEST(ArrayLimits, DeclarationsBeyondWhatAStateHoldsAreRefusedAtOnce)
{
    const std::string input = loadDocument("int i;\nint a[65536][65536];", "")
                              + loadDocument("int i;", "int ok[2];\n  int z[4194289];")
                              + loadDocument("clock c[70000];", "")
                              + loadDocument("int i;", "", "i == 0", "i = 1") + VERSION;
    const std::string refusal = "$Too_many_variables.._Limit_is_" + LIMIT + "...";
    const std::string expected =
        lines({"ok", "error", "/nta/declaration.", "2 6 2 13", refusal, ".", "0"})
        + lines({"ok", "error", "/nta/template[1]/declaration.", "2 8 2 17", refusal, ".", "0"})
        + lines({"ok", "error", "/nta/declaration.", "1 8 1 15", "$Too_many_clocks.._Limit_is_32765...", ".",
                 "0"})
        + lines({"ok", ".", "1", "i .", "t(0) .", "P", "P", ".", "."}) + VERSION_REPLY;
    EXPECT_EQ(GREETING + expected, runQuietly(input));
}

// Every cell of a large array gets its default value, an initialiser lands
// cell by cell, and an edge reads and writes cells at both ends.
TEST(ArrayLimits, ALargeArrayHoldsEveryCellsValue)
{
    const int cells = 100000;
    const std::string last = std::to_string(cells - 1);
    const std::string input =
        loadDocument("int[1,5] a[" + std::to_string(cells) + "];\nint[-3,3] b[3] = {-3, 2, 3};", "",
                     "a[" + last + "] == 1 &amp;&amp; b[0] == -3",
                     "a[" + last + "] = a[0] + b[1], b[0] = b[2]")
        + "getInitialState\n" + modelCheck("E<> P.B && a[" + last + "] == 3 && b[0] == 3")
        + modelCheck("A[] forall (k : int[0, 3]) a[" + std::to_string(cells - 2) + " - k] == 1");
    std::string names;
    std::string values;
    for (int i = 0; i < cells; ++i) {
        names += "a[" + std::to_string(i) + "] ";
        values += "1\n";
    }
    const std::string expected =
        lines({"ok", ".", "1", names + "b[0] b[1] b[2] .", "t(0) .", "P", "P", ".", "."})
        + lines({"ok", "0", ".", "."}) + values + lines({"-3", "2", "3", "."}) + lines({"ok", "T", "-1 0 "})
        + lines({"ok", "T", "-1 0 "});
    EXPECT_EQ(GREETING + expected, runQuietly(input));
}
