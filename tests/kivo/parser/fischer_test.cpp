// Reading a whole XML model into a system: Fischer's mutual exclusion
// protocol with four processes, once as written and once with three
// mistakes, each of which must be recorded at its element, line and column.

#include "kivo/parser/system_builder.h"
#include "kivo/parser/xml_reader.h"
#include "kivo/system.h"
#include "kivo/system_visitor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace KIVO;

namespace
{
    using Strings = std::vector<std::string>;

    /// The model with its texts as parameters, so that a mistake can be put
    /// into any of them.
    struct Fischer
    {
        std::string declaration = "// Fischer's protocol for N processes\n"
                                  "const int N = 4;\n"
                                  "typedef int[1,N] id_t;\n"
                                  "const int k = 2;\n"
                                  "int[0,N] id;";
        std::string waitName = "wait";
        std::string reqToWait = "x = 0,\n  id = pid";
        // Text of the system element; its four names become the four processes that the first test
        // counts.
        std::string system = "system P1, P2, P3, P4;";

        // Splices the four fields into a fixed document with four locations, id0 to id3, and five
        // transitions; the tests index locations and transitions by this order. Comparison
        // operators are escaped as &lt; or wrapped in CDATA so the XML stays well formed while the
        // parser still receives x <= k and x > k && id == pid.
        std::string text() const
        {
            return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                   "<!DOCTYPE nta PUBLIC \"-//Zalmir//DTD Model//EN\" \"http://example.invalid/nta.dtd\">\n"
                   "<nta>\n"
                   "  <declaration>"
                   + declaration
                   + "</declaration>\n"
                     "  <template>\n"
                     "    <name x=\"5\" y=\"5\">P</name>\n"
                     "    <parameter>const id_t pid</parameter>\n"
                     "    <declaration>clock x;</declaration>\n"
                     "    <location id=\"id0\" x=\"0\" y=\"0\"><name>A</name></location>\n"
                     "    <location id=\"id1\" x=\"0\" y=\"100\"><name>req</name>\n"
                     "      <label kind=\"invariant\" x=\"10\" y=\"110\">x &lt;= k</label>\n"
                     "    </location>\n"
                     "    <location id=\"id2\" x=\"100\" y=\"100\"><name>"
                   + waitName
                   + "</name></location>\n"
                     "    <location id=\"id3\" x=\"100\" y=\"0\"><name>cs</name></location>\n"
                     "    <init ref=\"id0\"/>\n"
                     "    <transition><source ref=\"id0\"/><target ref=\"id1\"/>\n"
                     "      <label kind=\"guard\">id == 0</label>\n"
                     "      <label kind=\"assignment\">x = 0</label></transition>\n"
                     "    <transition><source ref=\"id1\"/><target ref=\"id2\"/>\n"
                     "      <label kind=\"guard\">x &lt;= k</label>\n"
                     "      <label kind=\"assignment\">"
                   + reqToWait
                   + "</label></transition>\n"
                     "    <transition><source ref=\"id2\"/><target ref=\"id1\"/>\n"
                     "      <label kind=\"guard\">id == 0</label>\n"
                     "      <label kind=\"assignment\">x = 0</label>\n"
                     "      <nail x=\"50\" y=\"150\"/></transition>\n"
                     "    <transition><source ref=\"id2\"/><target ref=\"id3\"/>\n"
                     "      <label kind=\"guard\"><![CDATA[x > k && id == pid]]></label></transition>\n"
                     "    <transition><source ref=\"id3\"/><target ref=\"id0\"/>\n"
                     "      <label kind=\"assignment\">id = 0</label></transition>\n"
                     "  </template>\n"
                     "  <instantiation>P1 = P(1);\nP2 = P(2);\nP3 = P(3);\nP4 = P(4);</instantiation>\n"
                     "  <system>"
                   + system
                   + "</system>\n"
                     "</nta>\n";
        }
    };

    /// Writes down what the traversal shows, one line per record.
    class Listing : public SystemVisitor
    {
    public:
        // One entry per callback, in the order the traversal makes them; the first test compares
        // the whole vector, so that order is part of what it checks.
        Strings lines;

        // Writes the template name and its initial location, or "-" when init equals a
        // default-constructed symbol_t. It returns true; the expected listing shows the template's
        // variables, locations and edges following this record.
        bool visitTemplateStart(template_t& t) override
        {
            lines.push_back("template " + t.symbol.getName() + " init "
                            + (t.init == symbol_t() ? std::string("-") : t.init.getName()));
            return true;
        }
        void visitVariable(variable_t& v) override { lines.push_back("variable " + v.symbol.getName()); }
        // The invariant is appended in braces only when it is not empty, so req lists as "location
        // req { x <= k }" and the other three locations by name alone.
        void visitState(location_t& l) override
        {
            lines.push_back("location " + l.symbol.getName()
                            + (l.invariant.empty() ? "" : " { " + l.invariant.toString() + " }"));
        }
        // Guard, sync and assign are each appended only when non-empty. No label in this model has
        // a sync, so no expected line contains one. The guard 1 and assign 1 in the listing are
        // non-empty expressions, not skipped parts.
        void visitEdge(edge_t& e) override
        {
            std::string line = "edge " + name(e.source) + " -> " + name(e.target);
            if (!e.guard.empty()) {
                line += " guard " + e.guard.toString();
            }
            if (!e.sync.empty()) {
                line += " sync " + e.sync.toString();
            }
            if (!e.assign.empty()) {
                line += " assign " + e.assign.toString();
            }
            lines.push_back(line);
        }
        void visitTemplateEnd(template_t&) override { lines.push_back("end"); }
        // Writes the instance, then the name of the template it came from, or "-" when origin is
        // null, then its argument count. The listing shows P itself with 0 arguments and P1 to P4
        // with 1 each, from P(1) to P(4).
        void visitInstance(instance_t& i) override
        {
            lines.push_back("instance " + i.symbol.getName() + " of "
                            + (i.origin == nullptr ? std::string("-") : i.origin->symbol.getName())
                            + " arguments " + std::to_string(i.arguments));
        }
        // One record per name on the system line, in the order written there.
        void visitProcess(instance_t& p) override { lines.push_back("process " + p.symbol.getName()); }
        void visitTypeDef(symbol_t s) override { lines.push_back("typedef " + s.getName()); }

    private:
        // Prints "?" for a null location pointer, so an edge whose end was not resolved shows up
        // in the listing instead of being dereferenced.
        static std::string name(const location_t* l)
        {
            return l == nullptr ? std::string("?") : l->symbol.getName();
        }
    };

    // Formats each recorded error as path:line:column message, for example "/nta/declaration:5:6
    // $Unknown_identifier: M", so a whole list of errors can be compared in one expectation.
    Strings errorsOf(const TimedAutomataSystem& system)
    {
        Strings result;
        for (const KIVO::error_t& e : system.getErrors()) {
            result.push_back(e.path() + ":" + std::to_string(e.startLine()) + ":"
                             + std::to_string(e.startColumn()) + " " + e.message);
        }
        return result;
    }
}

TEST(FischerModel, LoadsIntoASystem)
{
    TimedAutomataSystem system;
    {
        // The builder lives only in this block, so it is destroyed before the system is checked
        // and visited.
        SystemBuilder builder(system);
        // A result of 0 only means the reading went through. Mistakes in the model's texts are
        // recorded in the system, as the second test shows, so they are checked separately below.
        ASSERT_EQ(0, readXMLModelFromMemory(Fischer().text().c_str(), &builder, true));
    }
    EXPECT_EQ(Strings(), errorsOf(system));
    Listing listing;
    // Drives the Listing callbacks over the whole system. The first record, variable t(0), is not
    // declared anywhere in the model's text.
    system.accept(listing);
    // An edge without a guard or an update gets the constant 1 for it.
    const Strings expected = {
        "variable t(0)",
        "variable N",
        "typedef id_t",
        "variable k",
        "variable id",
        "template P init A",
        "variable x",
        "location A",
        "location req { x <= k }",
        "location wait",
        "location cs",
        "edge A -> req guard id == 0 assign x = 0",
        "edge req -> wait guard x <= k assign x = 0, id = pid",
        "edge wait -> req guard id == 0 assign x = 0",
        "edge wait -> cs guard x > k && id == pid assign 1",
        "edge cs -> A guard 1 assign id = 0",
        "end",
        "instance P of P arguments 0",
        "instance P1 of P arguments 1",
        "instance P2 of P arguments 1",
        "instance P3 of P arguments 1",
        "instance P4 of P arguments 1",
        "process P1",
        "process P2",
        "process P3",
        "process P4",
    };
    EXPECT_EQ(expected, listing.lines);
    // Four processes, one for each name on the system line.
    EXPECT_EQ(4u, system.getProcesses().size());
}

TEST(FischerModel, ThreeMistakesAreRecordedWhereTheyAre)
{
    Fischer model;
    // Replaces the eight characters "int[0,N]" with "int[0,M]", so the bound names a constant that
    // is never declared.
    model.declaration.replace(model.declaration.find("int[0,N]"), 8, "int[0,M]");
    // The space makes the name no identifier; the expectations below show that the location is
    // kept and renamed from its id.
    model.waitName = "wa it";
    model.reqToWait = "x = 0,\n  id = pidd";
    TimedAutomataSystem system;
    {
        SystemBuilder builder(system);
        // Still 0: all three mistakes are recorded in the system and the load goes on past each of
        // them.
        ASSERT_EQ(0, readXMLModelFromMemory(model.text().c_str(), &builder, true));
    }
    // Element paths count siblings from 1: location[3] is id2, transition[2] is the one from id1
    // to id2, and label[2] is its assignment label. Each position is relative to the start of that
    // element's text.
    EXPECT_EQ((Strings{"/nta/declaration:5:6 $Unknown_identifier: M",
                       "/nta/template[1]/location[3]/name:1:0 Invalid identifier",
                       "/nta/template[1]/transition[2]/label[2]:2:7 $Unknown_identifier: pidd"}),
              errorsOf(system));
    // The misnamed location is still there under its id, and the edges reach it.
    const template_t& p = system.getTemplates().front();
    ASSERT_EQ(4u, p.locations.size());
    // The invalid name is replaced by an underscore followed by the location's id.
    EXPECT_EQ("_id2", p.locations[2].symbol.getName());
    ASSERT_EQ(5u, p.edges.size());
    // The second transition targets id2, and its edge must point at the stored location by
    // address, so the rename left the reference intact.
    EXPECT_EQ(&p.locations[2], p.edges[1].target);
}

TEST(FischerModel, BrokenDocumentsEndTheLoadWithoutLeaks)
{
    // Each of these ends the load half way through a template; the builder
    // and the reader must still release everything (the sanitiser checks).
    const std::string text = Fischer().text();
    std::string unknownTarget = text;
    // Changes the first <target ref="id3"/>, which belongs to the fourth transition, into a
    // reference to id9. The 19 is the length of that tag, and no location has the id id9.
    unknownTarget.replace(unknownTarget.find("<target ref=\"id3\"/>"), 19, "<target ref=\"id9\"/>");
    struct Case
    {
        std::string text;
        const char* message;
    };
    // The first case keeps the text up to 20 characters past the start of the fourth transition:
    // the 12 of "<transition>", the 7 of "<source" and one space. The document therefore stops
    // inside an open tag.
    const Case cases[] = {
        {text.substr(0, text.find("<transition><source ref=\"id2\"/><target ref=\"id3\"/>") + 20),
         "Unexpected end of XML document"},
        {unknownTarget, "Missing reference"},
    };
    // Each case gets its own system and builder, so a half-built template from one case cannot
    // reach the next.
    for (const Case& c : cases) {
        TimedAutomataSystem system;
        SystemBuilder builder(system);
        try {
            // Both cases must throw; if the call returns, the test records a failure instead.
            readXMLModelFromMemory(c.text.c_str(), &builder, true);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            // The message must match exactly, which is what tells the two causes apart.
            EXPECT_STREQ(c.message, error.what());
        }
    }
}
