// Location ids in XML model documents: tools number the locations of every
// template from id0, so templates reuse each other's ids; each template's
// transitions must reach its own locations.

#include "kivo/system.h"
#include "kivo/typechecker/entry_points.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace KIVO;

namespace
{
    using Edges = std::vector<std::pair<std::string, std::string>>;

    // Lists each edge, in edge order, as the names of its source and target locations. A null end
    // becomes "?", so an id that did not resolve shows up in the comparison instead of being
    // dereferenced.
    Edges edgesOf(const template_t& automaton)
    {
        Edges edges;
        for (const edge_t& edge : automaton.edges) {
            edges.emplace_back(edge.source == nullptr ? "?" : edge.source->symbol.getName(),
                               edge.target == nullptr ? "?" : edge.target->symbol.getName());
        }
        return edges;
    }
}

TEST(LocationIds, TemplatesThatReuseEachOthersIdsLoad)
{
    const char* const document =
        "<nta><declaration>chan c; clock x;</declaration>"
        "<template><name>P</name>"
        "<location id=\"id0\"><name>Idle</name></location><location id=\"id1\"><name>Busy</name></location>"
        "<init ref=\"id0\"/>"
        "<transition><source ref=\"id0\"/><target ref=\"id1\"/>"
        "<label kind=\"synchronisation\">c!</label></transition>"
        "<transition><source ref=\"id1\"/><target ref=\"id0\"/></transition></template>"
        "<template><name>Q</name>"
        "<location id=\"id1\"><name>Wait</name></location><location id=\"id0\"><name>Done</name></location>"
        "<location id=\"id2\"/><init ref=\"id1\"/>"
        "<transition><source ref=\"id1\"/><target ref=\"id0\"/>"
        "<label kind=\"synchronisation\">c?</label></transition>"
        "<transition><source ref=\"id0\"/><target ref=\"id2\"/></transition>"
        "<transition><source ref=\"id2\"/><target ref=\"id1\"/></transition></template>"
        "<system>system P, Q;</system></nta>";
    TimedAutomataSystem system;
    ASSERT_EQ(0, parseSystemXmlBuffer(document, &system, true));
    // gtest builds the streamed message only when the expectation fails, so getErrors()[0] is read
    // only when an error exists.
    EXPECT_FALSE(system.hasErrors()) << system.getErrors()[0];
    EXPECT_FALSE(system.hasWarnings()) << system.getWarnings()[0];

    ASSERT_EQ(2u, system.getTemplates().size());
    const template_t& p = system.getTemplates().front();
    const template_t& q = system.getTemplates().back();
    EXPECT_EQ((Edges{{"Idle", "Busy"}, {"Busy", "Idle"}}), edgesOf(p));
    // Q declares id1 before id0, the reverse of P, so each transition must resolve through its own
    // template's ids. The unnamed id2 location appears as _id2.
    EXPECT_EQ((Edges{{"Wait", "Done"}, {"Done", "_id2"}, {"_id2", "Wait"}}), edgesOf(q));
    EXPECT_EQ("Idle", p.init.getName());
    EXPECT_EQ("Wait", q.init.getName());
}

TEST(LocationIds, AnIdRepeatedWithinATemplateIsOnlyAWarning)
{
    // The later location takes the id over; the model still loads.
    const char* const document =
        "<nta><template><name>P</name>"
        "<location id=\"id0\"><name>A</name></location><location id=\"id0\"><name>B</name></location>"
        "<init ref=\"id0\"/><transition><source ref=\"id0\"/><target ref=\"id0\"/></transition>"
        "</template><system>system P;</system></nta>";
    TimedAutomataSystem system;
    ASSERT_EQ(0, parseSystemXmlBuffer(document, &system, true));
    EXPECT_FALSE(system.hasErrors()) << system.getErrors()[0];
    ASSERT_EQ(1u, system.getWarnings().size());
    const KIVO::error_t& warning = system.getWarnings()[0];
    EXPECT_EQ("$Duplicate_location_id", warning.message);
    // The path points at the second location of the first template; its indexes count from 1.
    EXPECT_EQ("/nta/template[1]/location[2]", warning.path());
    const template_t& p = system.getTemplates().front();
    // Both ends of the edge and the init ref resolve to B, the later holder of id0.
    EXPECT_EQ((Edges{{"B", "B"}}), edgesOf(p));
    EXPECT_EQ("B", p.init.getName());
}
