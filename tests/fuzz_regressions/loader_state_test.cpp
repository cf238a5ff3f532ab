// A document that fails to load, in whatever way, must leave nothing behind
// that changes how the next document loads: the parser and scanner keep their
// state in globals, and an exception or an unclosed comment can leave them
// half-way.

#include "fuzz/harness.h"

#include "kivo/system.h"
#include "kivo/typechecker/entry_points.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
    const char* const CLEAN_MODEL =
        "<nta><declaration>int v; chan go;</declaration>"
        "<template><name>P</name><declaration>clock x;</declaration>"
        "<location id=\"a\"><name>A</name><label kind=\"invariant\">x &lt;= 2</label></location>"
        "<location id=\"b\"><name>B</name></location><init ref=\"a\"/>"
        "<transition><source ref=\"a\"/><target ref=\"b\"/>"
        "<label kind=\"guard\">x &gt;= 1</label><label kind=\"synchronisation\">go!</label>"
        "<label kind=\"assignment\">v = v + 1</label></transition></template>"
        "<template><name>Q</name><location id=\"c\"/><init ref=\"c\"/>"
        "<transition><source ref=\"c\"/><target ref=\"c\"/>"
        "<label kind=\"synchronisation\">go?</label></transition></template>"
        "<system>system P, Q;</system></nta>";

    /// One error on line 2 of the guard; its place must not depend on what came before.
    const char* const FAULTY_MODEL =
        "<nta><declaration>int v;</declaration>"
        "<template><name>P</name><location id=\"a\"/><init ref=\"a\"/>"
        "<transition><source ref=\"a\"/><target ref=\"a\"/>"
        "<label kind=\"guard\">v &gt; 0 &amp;&amp;\n   w == 1</label></transition></template>"
        "<system>system P;</system></nta>";

    std::vector<std::string> load(const char* document)
    {
        KIVO::TimedAutomataSystem system;
        EXPECT_EQ(0, parseSystemXmlBuffer(document, &system, true));
        std::vector<std::string> diagnostics;
        for (const KIVO::error_t& error : system.getErrors()) {
            std::ostringstream text;
            text << "error: " << error;
            diagnostics.push_back(text.str());
        }
        for (const KIVO::error_t& warning : system.getWarnings()) {
            std::ostringstream text;
            text << "warning: " << warning;
            diagnostics.push_back(text.str());
        }
        return diagnostics;
    }

    /// Loads a document that breaks off; thrown structure errors are expected.
    void loadBroken(const std::string& document)
    {
        KIVO::TimedAutomataSystem system;
        try {
            parseSystemXmlBuffer(document.c_str(), &system, true);
        } catch (const std::runtime_error&) {
        }
    }
}

TEST(LoaderState, aFailedDocumentDoesNotChangeTheNextLoad)
{
    ASSERT_EQ(std::vector<std::string>(), load(CLEAN_MODEL));
    const std::vector<std::string> faulty = load(FAULTY_MODEL);
    ASSERT_EQ(1u, faulty.size());
    EXPECT_NE(std::string::npos, faulty[0].find("at line 2 column 3")) << faulty[0];

    const std::string broken[] = {
        // Text parses that stop half-way: an unclosed comment, a syntax error
        // deep inside a function, an unfinished property-like text.
        "<nta><declaration>int x; /* never closed</declaration><system>system P;</system></nta>",
        "<nta><declaration>void f() { if (x { while (</declaration><system>system P;</system></nta>",
        "<nta><declaration>int a[(((((((1</declaration><system>system P;</system></nta>",
        // Structure errors thrown from the middle of the document.
        "<nta><template><name>P</name><location id=\"a\"/><init ref=\"a\"/>"
        "<transition><target ref=\"a\"/></transition></template><system>system P;</system></nta>",
        "<nta><declaration>int x;</declaration><template><name>P</name></nta>",
        "<nta><declaration>int x;</declaration><unknown/></nta>",
        // Not XML at all, and nothing at all.
        "int x; system P;",
        "",
    };
    for (const std::string& document : broken) {
        SCOPED_TRACE(document);
        loadBroken(document);
        zalmir_fuzz::checkParserAtRest();
        EXPECT_EQ(std::vector<std::string>(), load(CLEAN_MODEL));
        EXPECT_EQ(faulty, load(FAULTY_MODEL));
    }
}
