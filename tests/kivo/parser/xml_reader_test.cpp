// The XML model reader: the walk over the document, the callbacks it makes
// itself, the texts it hands to the parser with their element paths, names,
// and the structural faults that end a load.

#include "kivo/exceptions.h"
#include "kivo/parser/trace_builder.h"
#include "kivo/parser/xml_reader.h"
#include "kivo/position_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

using KIVO::ElementPath;
using KIVO::XMLReader;

namespace
{
    using Strings = std::vector<std::string>;

    /// Records every callback like TraceBuilder and keeps its own position
    /// table, so that the reader's callbacks and the parse's label callbacks
    /// can be told apart by the element path of their range.
    class PathRecorder : public zalmir_test::TraceBuilder
    {
    public:
        /// Model callbacks with "@<path>" of their range, and errors as
        /// "error(<message>)@<path>:<line>:<column>".
        Strings steps;
        /// Paths of the texts started, in order.
        Strings texts;
        // Mirrors every position entry the reader registers, so `placed` and `step` can turn the
        // last position set into the element path, line and column of the text it falls in.
        KIVO::PositionTable table;

        // Forwards to `TraceBuilder` first so its own record stays complete, then copies the entry
        // into `table`, which is the only source of paths for `steps`.
        void addSourcePosition(uint32_t position, int32_t offset, int32_t line,
                               const std::string& path) override
        {
            TraceBuilder::addSourcePosition(position, offset, line, path);
            table.add(position, offset, line, path);
            if (line == 1 && offset == 0) {
                texts.push_back(path);
            }
        }
        // Only the start is kept, and it stays until the next call. A callback for which the
        // reader sets no new position is therefore placed at the previous one, as the edge
        // callbacks are in the stage-by-stage test.
        void setPosition(int32_t start, int32_t end) override
        {
            TraceBuilder::setPosition(start, end);
            first = start;
        }
        // Errors and warnings get a full path, line and column through `placed`. The model
        // callbacks below get only a path through `step`.
        void reportError(const std::string& message) override
        {
            TraceBuilder::reportError(message);
            placed("error(" + message + ")");
        }
        void reportWarning(const std::string& message) override
        {
            TraceBuilder::reportWarning(message);
            placed("warning(" + message + ")");
        }

        // Each override calls the base method before `step`, because `step` reads `calls.back()`,
        // the entry the base call has just added. If the base call throws, `step` is never
        // reached: `calls` keeps the call but `steps` has no entry for it.
        void procBegin(const char* name) override
        {
            TraceBuilder::procBegin(name);
            step();
        }
        void procEnd() override
        {
            TraceBuilder::procEnd();
            step();
        }
        void procState(const char* name, bool invariant) override
        {
            TraceBuilder::procState(name, invariant);
            step();
        }
        void procStateCommit(const char* name) override
        {
            TraceBuilder::procStateCommit(name);
            step();
        }
        void procStateUrgent(const char* name) override
        {
            TraceBuilder::procStateUrgent(name);
            step();
        }
        void procStateInit(const char* name) override
        {
            TraceBuilder::procStateInit(name);
            step();
        }
        void procEdgeBegin(const char* source, const char* target, bool control) override
        {
            TraceBuilder::procEdgeBegin(source, target, control);
            step();
        }
        void procEdgeEnd(const char* source, const char* target) override
        {
            TraceBuilder::procEdgeEnd(source, target);
            step();
        }
        void procSelect(const char* name) override
        {
            TraceBuilder::procSelect(name);
            step();
        }
        void procGuard() override
        {
            TraceBuilder::procGuard();
            step();
        }
        void procSync(int32_t direction) override
        {
            TraceBuilder::procSync(direction);
            step();
        }
        void procUpdate() override
        {
            TraceBuilder::procUpdate();
            step();
        }
        void declVar(const char* name, bool init) override
        {
            TraceBuilder::declVar(name, init);
            step();
        }
        void declParameter(const char* name, bool reference) override
        {
            TraceBuilder::declParameter(name, reference);
            step();
        }
        void instantiationEnd(const char* name, int32_t parameters, const char* templ,
                              int32_t arguments) override
        {
            TraceBuilder::instantiationEnd(name, parameters, templ, arguments);
            step();
        }
        void process(const char* name) override
        {
            TraceBuilder::process(name);
            step();
        }
        // `finish` has no position of its own, so it is stored bare, without "@".
        void finish() override
        {
            TraceBuilder::finish();
            steps.push_back("finish");
        }

    private:
        // Start of the last range given to `setPosition`. It is 0 until the first call.
        int32_t first = 0;

        void placed(const std::string& report)
        {
            const KIVO::position_entry_t& entry = table.find(static_cast<uint32_t>(first));
            steps.push_back(report + "@" + entry.path + ":" + std::to_string(entry.line) + ":"
                            + std::to_string(first - static_cast<int32_t>(entry.position)));
        }

        // Before any source position is registered, the path shows as "?".
        void step()
        {
            const std::string where =
                table.empty() ? std::string("?") : table.find(static_cast<uint32_t>(first)).path;
            steps.push_back(calls.back() + "@" + where);
        }
    };

    /// The callbacks of the reader itself, without paths.
    Strings structure(const PathRecorder& recorder)
    {
        // Keeps only the callbacks that the reader makes itself, plus errors, warnings and
        // `finish`. The label callbacks made by the expression parse and `process` from the system
        // text are dropped, so the tests can compare the model's skeleton alone.
        Strings result;
        for (const std::string& call : recorder.calls) {
            // A prefix test with `rfind` at position 0. "process" also starts with "proc", which
            // is why the next condition has to exclude it by name.
            if (call.rfind("proc", 0) == 0 || call.rfind("error", 0) == 0 || call.rfind("warning", 0) == 0
                || call == "finish") {
                // Select, guard, sync and update come from parsing a transition's labels, not from
                // the reader's walk, so they are removed along with `process`.
                if (call.rfind("procGuard", 0) != 0 && call.rfind("procSync", 0) != 0
                    && call.rfind("procUpdate", 0) != 0 && call.rfind("procSelect", 0) != 0
                    && call.rfind("process", 0) != 0) {
                    result.push_back(call);
                }
            }
        }
        return result;
    }

    // Wraps template elements in an `nta` root and appends a system element. Without a second
    // argument the system line is "system P;", which instantiates the template that `templateWith`
    // names P.
    std::string document(const std::string& templates, const std::string& system = "system P;")
    {
        return "<nta>" + templates + "<system>" + system + "</system></nta>";
    }

    std::string templateWith(const std::string& body)
    {
        return "<template><name>P</name>" + body + "</template>";
    }

    // The last argument `true` selects the new syntax; the syntax-flag test passes `false` to get
    // the old one. The result is 0 for a loaded document and -1 when there is no document at all.
    int32_t readDocument(const std::string& text, PathRecorder& recorder)
    {
        return KIVO::readXMLModelFromMemory(text.c_str(), &recorder, true);
    }

    // Returns the message of a `std::runtime_error` thrown by the load, or "no exception" if the
    // load returns. Exceptions of other types are not caught here and reach the test.
    std::string failureOf(const std::string& text)
    {
        PathRecorder recorder;
        try {
            readDocument(text, recorder);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "no exception";
    }
}

// Checks that the tag lookup maps exactly the seventeen element names to their tag values and
// rejects near misses: prefixes, extensions, case changes and one-letter changes.
TEST(XmlReaderTags, EveryElementNameAndNothingElse)
{
    // The order is the tag numbering: `names[tag]` must be the name whose tag value is `tag`.
    // Reordering this list breaks the loop below even if the lookup is right.
    const char* const names[] = {"nta",        "imports", "declaration", "template", "instantiation",
                                 "system",     "name",    "parameter",   "location", "init",
                                 "transition", "urgent",  "committed",   "source",   "target",
                                 "label",      "nail"};
    // The loop indexes `names` up to `TAG_COUNT` minus 1, so it relies on `TAG_COUNT` not
    // exceeding the seventeen names listed.
    for (int32_t tag = 0; tag < KIVO::TAG_COUNT; ++tag) {
        EXPECT_EQ(tag, XMLReader::lookupTag(names[tag], std::string(names[tag]).size())) << names[tag];
    }
    // The empty name, a seventeen-letter stranger and names one letter short or long of a real tag
    // must all give -1.
    const char* const strangers[] = {"",
                                     "nt",
                                     "Nta",
                                     "ntaa",
                                     "nai",
                                     "nails",
                                     "labels",
                                     "labe",
                                     "Template",
                                     "transitions",
                                     "instantiations",
                                     "urgenT",
                                     "systen",
                                     "committee",
                                     "declaratio",
                                     "xxxxxxxxxxxxxxxxx"};
    for (const char* name : strangers) {
        EXPECT_EQ(-1, XMLReader::lookupTag(name, std::string(name).size())) << name;
    }
    // The length decides, not a terminating zero.
    EXPECT_EQ(KIVO::TAG_NAME, XMLReader::lookupTag("names", 4));
}

// Sibling indices count repeated pushes of the same tag under the same parent. Pushing `template`
// a second time after popping the first makes `template[2]`.
TEST(XmlReaderPath, IndicesCountSameNamedSiblings)
{
    ElementPath path;
    // An empty path prints as an empty string, not as "/".
    EXPECT_EQ("", path.toString(KIVO::TAG_NONE));
    path.push(KIVO::TAG_NTA);
    path.push(KIVO::TAG_DECLARATION);
    EXPECT_EQ("/nta/declaration", path.toString(KIVO::TAG_NONE));
    EXPECT_EQ(KIVO::TAG_DECLARATION, path.pop());
    path.push(KIVO::TAG_TEMPLATE);
    EXPECT_EQ(KIVO::TAG_TEMPLATE, path.pop());
    path.push(KIVO::TAG_TEMPLATE);
    path.push(KIVO::TAG_NAME);
    EXPECT_EQ(KIVO::TAG_NAME, path.pop());
    // The first transition under `template[2]` gets index 1. The source pushed and popped under it
    // does not disturb the label count that follows.
    path.push(KIVO::TAG_TRANSITION);
    path.push(KIVO::TAG_SOURCE);
    path.pop();
    path.push(KIVO::TAG_LABEL);
    path.pop();
    path.push(KIVO::TAG_LABEL);
    // In these expected strings, template, transition, label and location show an index even when
    // it is 1, while nta and declaration show none.
    EXPECT_EQ("/nta/template[2]/transition[1]/label[2]", path.toString(KIVO::TAG_NONE));
    // Given a tag, `toString` stops at the innermost element of that tag and drops everything
    // below it.
    EXPECT_EQ("/nta/template[2]", path.toString(KIVO::TAG_TEMPLATE));
    EXPECT_EQ("/nta", path.toString(KIVO::TAG_NTA));
    path.pop();
    path.pop();
    // Popping the label and the transition, then pushing a new transition, makes `transition[2]`,
    // and its labels start again from 1.
    path.push(KIVO::TAG_TRANSITION);
    path.push(KIVO::TAG_LABEL);
    // A new transition counts its labels afresh.
    EXPECT_EQ("/nta/template[2]/transition[2]/label[1]", path.toString(KIVO::TAG_NONE));
    // After `clear`, `pop` reports `TAG_NONE` rather than failing.
    path.clear();
    EXPECT_EQ(KIVO::TAG_NONE, path.pop());
    // 17 is one past the last tag value, and `push` rejects it with a `logic_error`.
    EXPECT_THROW(path.push(17), std::logic_error);
}

// The smallest document that loads: one template with one named location and its initial
// reference.
TEST(XmlReader, MinimalDocument)
{
    PathRecorder recorder;
    ASSERT_EQ(0, readDocument(document(templateWith(
                                  "<location id=\"id0\"><name>A</name></location><init ref=\"id0\"/>")),
                              recorder));
    // The initial-location callback is placed at the template, not at the location, and `process`
    // comes from the system text at /nta/system.
    EXPECT_EQ((Strings{"procBegin(P)@/nta/template[1]", "procState(A,0)@/nta/template[1]/location[1]",
                       "procStateInit(A)@/nta/template[1]", "procEnd@/nta/template[1]",
                       "process(P)@/nta/system", "finish"}),
              recorder.steps);
    EXPECT_TRUE(recorder.errors.empty());
}

// Walks a document that uses every element kind and checks the order of the reader's callbacks,
// the path each is placed at, and the path of each text handed to the parser.
TEST(XmlReader, StageByStageCallbacksAndPaths)
{
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<nta>\n"
        "  <declaration>int g;</declaration>\n"
        "  <template>\n"
        "    <name x=\"1\">P</name>\n"
        "    <parameter>int a</parameter>\n"
        "    <declaration>clock x;</declaration>\n"
        "    <location id=\"id0\" x=\"0\"><name>A</name>\n"
        "      <label kind=\"invariant\">x &lt;= 3</label></location>\n"
        "    <location id=\"id1\"><name>B</name><urgent/></location>\n"
        "    <location id=\"id2\"><name>C</name><committed/></location>\n"
        "    <init ref=\"id0\"/>\n"
        "    <transition><source ref=\"id0\"/><target ref=\"id1\"/>\n"
        "      <label kind=\"comments\">ignored</label></transition>\n"
        "    <transition controllable=\"false\"><source ref=\"id1\"/><target ref=\"id2\"/>\n"
        "      <label kind=\"select\">i : int[0,1]</label>\n"
        "      <label kind=\"guard\">x &gt; 1</label>\n"
        "      <label kind=\"synchronisation\">c!</label>\n"
        "      <label kind=\"assignment\"><![CDATA[x = 0]]></label>\n"
        "      <nail x=\"1\" y=\"2\"/><nail x=\"3\" y=\"4\"></nail></transition>\n"
        "  </template>\n"
        "  <instantiation>Q = P(1);</instantiation>\n"
        "  <system>system Q;</system>\n"
        "  <unknown-after-the-system/>\n"
        "</nta>\n";
    PathRecorder recorder;
    ASSERT_EQ(0, readDocument(text, recorder));
    const std::string t = "/nta/template[1]";
    // `declParameter` comes before `procBegin`, so parameters are parsed before the template
    // starts. `procState`'s second number is 1 only for the location with an invariant.
    // `procEdgeBegin`'s last number is 0 only for the transition marked `controllable="false"`.
    // The comments label, the nails and the unknown element after the system produce no callbacks.
    EXPECT_EQ(
        (Strings{"declVar(g,0)@/nta/declaration", "declParameter(a,0)@" + t + "/parameter",
                 "procBegin(P)@" + t, "declVar(x,0)@" + t + "/declaration",
                 "procState(A,1)@" + t + "/location[1]", "procState(B,0)@" + t + "/location[2]",
                 "procStateUrgent(B)@" + t + "/location[2]", "procState(C,0)@" + t + "/location[3]",
                 "procStateCommit(C)@" + t + "/location[3]", "procStateInit(A)@" + t,
                 // The reader places no position for edges: they keep the last one.
                 "procEdgeBegin(A,B,1)@" + t, "procEdgeEnd(A,B)@" + t, "procEdgeBegin(B,C,0)@" + t,
                 "procSelect(i)@" + t + "/transition[2]/label[1]",
                 "procGuard@" + t + "/transition[2]/label[2]", "procSync(1)@" + t + "/transition[2]/label[3]",
                 "procUpdate@" + t + "/transition[2]/label[4]",
                 "procEdgeEnd(B,C)@" + t + "/transition[2]/label[4]", "procEnd@" + t,
                 "instantiationEnd(Q,0,P,1)@/nta/instantiation", "process(Q)@/nta/system", "finish"}),
        recorder.steps);
    // The template path itself appears three times: before its declaration, after its locations
    // and after its transitions, for the callbacks made at template level. Location names are
    // texts too, but `transition[1]` has none because its only label is a comment.
    EXPECT_EQ((Strings{"/nta/declaration",
                       t + "/name",
                       t + "/parameter",
                       t,
                       t + "/declaration",
                       t + "/location[1]/name",
                       t + "/location[1]/label[1]",
                       t + "/location[1]",
                       t + "/location[2]/name",
                       t + "/location[2]",
                       t + "/location[3]/name",
                       t + "/location[3]",
                       t,
                       t + "/transition[2]/label[1]",
                       t + "/transition[2]/label[2]",
                       t + "/transition[2]/label[3]",
                       t + "/transition[2]/label[4]",
                       t,
                       "/nta/instantiation",
                       "/nta/system"}),
              recorder.texts);
}

// Empty labels and labels of other kinds still take an index, so the third label of the second
// transition is `label[3]` even though only it is parsed.
TEST(XmlReader, LabelIndexCountsEmptyAndOtherLabels)
{
    PathRecorder recorder;
    ASSERT_EQ(0, readDocument(
                     document(templateWith("<location id=\"a\"/><init ref=\"a\"/>"
                                           "<transition><source ref=\"a\"/><target ref=\"a\"/></transition>"
                                           "<transition><source ref=\"a\"/><target ref=\"a\"/>"
                                           "<label kind=\"guard\"/><label kind=\"comments\">x</label>"
                                           "<label kind=\"guard\">x &gt;</label></transition>")),
                     recorder));
    ASSERT_EQ(1u, recorder.errors.size());
    // `steps` holds `procBegin`, `procState`, `procStateInit`, the first edge's begin and end,
    // then the second edge's begin, which makes index 6 the syntax error.
    const std::string& error = recorder.steps.at(6);
    EXPECT_EQ(0u, error.rfind("error(syntax error", 0)) << error;
    // The line must be 1; the column is left unchecked.
    EXPECT_NE(std::string::npos, error.find(")@/nta/template[1]/transition[2]/label[3]:1:")) << error;
}

// An error on the second line of a multi-line label is placed by line and column within the label
// text.
TEST(XmlReader, SyntaxErrorInALabelHasItsPathLineAndColumn)
{
    PathRecorder recorder;
    ASSERT_EQ(0, readDocument(document(templateWith(
                                  "<location id=\"a\"><name>A</name></location><init ref=\"a\"/>"
                                  "<transition><source ref=\"a\"/><target ref=\"a\"/></transition>"
                                  "<transition><source ref=\"a\"/><target ref=\"a\"/>"
                                  "<label kind=\"assignment\">x = 1,\n  y = ;</label></transition>")),
                              recorder));
    ASSERT_EQ(1u, recorder.errors.size());
    Strings errors;
    for (const std::string& step : recorder.steps) {
        if (step.rfind("error", 0) == 0) {
            // Cuts off "error(...)@" and keeps "path:line:column".
            errors.push_back(step.substr(step.find(")@") + 2));
        }
    }
    EXPECT_EQ(Strings{"/nta/template[1]/transition[2]/label[1]:2:6"}, errors);
    // The edge is still closed after the failed label.
    EXPECT_EQ("procEdgeEnd(A,A)", structure(recorder).at(7));
}

// Location names are trimmed of spaces, tabs, carriage returns and newlines, and CDATA is
// accepted. A missing, empty or rejected name falls back to "_" followed by the id, here "_id7".
TEST(XmlReader, LocationNames)
{
    struct Case
    {
        const char* location;  ///< the inside of <location id="id7">
        const char* name;      ///< the name the location gets
        const char* error;     ///< the error recorded, "" for none
    };
    // "$" and "#" are accepted inside a name. A space, a leading digit, a hyphen or non-ASCII
    // bytes give "Invalid identifier". The keywords "state" and "control" are refused, while
    // "select" is accepted as a name.
    const Case cases[] = {
        {"<name>A</name>", "A", ""},
        {"<name> \n\tA_b$c#1 \r\n</name>", "A_b$c#1", ""},
        {"<name><![CDATA[ cdata ]]></name>", "cdata", ""},
        {"", "_id7", ""},
        {"<name>   </name>", "_id7", ""},
        {"<name/>", "_id7", ""},
        {"<name>two words</name>", "_id7", "Invalid identifier"},
        {"<name>1st</name>", "_id7", "Invalid identifier"},
        {"<name>a-b</name>", "_id7", "Invalid identifier"},
        {"<name>\xc3\xa9t\xc3\xa9</name>", "_id7", "Invalid identifier"},
        {"<name>state</name>", "_id7", "$Keywords_are_not_allowed_here"},
        {"<name>control</name>", "_id7", "$Keywords_are_not_allowed_here"},
        {"<name>select</name>", "select", ""},
    };
    for (const Case& c : cases) {
        PathRecorder recorder;
        ASSERT_EQ(0, readDocument(document(templateWith(std::string("<location id=\"id7\">") + c.location
                                                        + "</location><init ref=\"id7\"/>")),
                                  recorder))
            << c.location;
        const std::string name = c.name;
        Strings expected = {"procBegin(P)", "procState(" + name + ",0)", "procStateInit(" + name + ")",
                            "procEnd", "finish"};
        // An empty message means no error is expected.
        if (*c.error != '\0') {
            // The error comes right after `procBegin` and before the location's `procState`, which
            // then uses the fallback name.
            expected.insert(expected.begin() + 1, std::string("error(") + c.error + ")");
            // The message covers the name's text.
            EXPECT_EQ(std::string("error(") + c.error + ")@/nta/template[1]/location[1]/name:1:0",
                      recorder.steps.at(1))
                << c.location;
        }
        EXPECT_EQ(expected, structure(recorder)) << c.location;
    }
}

// A rejected template name is reported before `procBegin`, and the template still begins, with an
// empty name.
TEST(XmlReader, TemplateNameIsCheckedToo)
{
    PathRecorder recorder;
    ASSERT_EQ(0, readDocument("<nta><template><name>A B</name><location id=\"a\"/>"
                              "<init ref=\"a\"/></template><system>system P;</system></nta>",
                              recorder));
    // The location has neither name nor a problem with its id, so it is called "_" followed by its
    // id "a".
    EXPECT_EQ((Strings{"error(Invalid identifier)", "procBegin()", "procState(_a,0)", "procStateInit(_a)",
                       "procEnd", "finish"}),
              structure(recorder));
    EXPECT_EQ("error(Invalid identifier)@/nta/template[1]/name:1:0", recorder.steps.at(0));
}

// Only a missing attribute or exactly "true" keeps a transition controllable. "TRUE" and an empty
// value both count as false.
TEST(XmlReader, ControllableAttribute)
{
    struct Case
    {
        const char* attribute;
        const char* expected;
    };
    const Case cases[] = {{"", "1"},
                          {" controllable=\"true\"", "1"},
                          {" controllable=\"false\"", "0"},
                          {" controllable=\"TRUE\"", "0"},
                          {" controllable=\"\"", "0"}};
    for (const Case& c : cases) {
        PathRecorder recorder;
        ASSERT_EQ(0,
                  readDocument(document(templateWith(
                                   std::string("<location id=\"a\"/><init ref=\"a\"/><transition")
                                   + c.attribute + "><source ref=\"a\"/><target ref=\"a\"/></transition>")),
                               recorder));
        // Index 3 follows `procBegin`, `procState` and `procStateInit`.
        EXPECT_EQ(std::string("procEdgeBegin(_a,_a,") + c.expected + ")", structure(recorder).at(3))
            << c.attribute;
    }
}

// Each location's syntax errors come before its `procState`, so its labels are parsed before the
// state callback, and the flag reflects what was accepted.
TEST(XmlReader, InvariantLabels)
{
    PathRecorder recorder;
    ASSERT_EQ(0, readDocument(
                     document(templateWith("<location id=\"a\"><label kind=\"invariant\">x &lt; 1</label>"
                                           "<label kind=\"invariant\">y &lt; 2</label></location>"
                                           "<location id=\"b\"><label kind=\"invariant\">x &lt;</label>"
                                           "<label kind=\"comments\">x</label><label kind=\"invariant\"/>"
                                           "<label>x &lt; 1</label></location>"
                                           "<location id=\"c\"><label kind=\"invariant\">;</label></location>"
                                           "<init ref=\"a\"/>")),
                     recorder));
    // Two accepted invariants make one; a parse that gave up does not count,
    // nor do labels of other or no kind.
    EXPECT_EQ((Strings{"procBegin(P)", "procState(_a,1)", "error(syntax error, unexpected $end)",
                       "procState(_b,0)", "error(syntax error, unexpected ';')", "procState(_c,0)",
                       "procStateInit(_a)", "procEnd", "finish"}),
              structure(recorder));
}

// Once `committed` has been read, the `urgent` element ends the reading of the location, and of
// the rest of the template and the document. The init reference and the system element are never
// reached and are reported as missing instead.
TEST(XmlReader, CommittedBeforeUrgentLeavesTheRestUnread)
{
    PathRecorder recorder;
    ASSERT_EQ(0, readDocument(document(templateWith("<location id=\"a\"><name>A</name>"
                                                    "<committed/><urgent/></location>"
                                                    "<init ref=\"a\"/>")),
                              recorder));
    EXPECT_EQ(
        (Strings{"procBegin(P)", "procState(A,0)", "procStateCommit(A)", "error($Missing_initial_location)",
                 "procEnd", "error($Missing_system_tag)", "finish"}),
        structure(recorder));
    EXPECT_EQ("error($Missing_initial_location)@/nta/template[1]:1:0", recorder.steps.at(3));
    EXPECT_EQ("error($Missing_system_tag)@/nta:1:0", recorder.steps.at(5));
}

// Empty declaration, template, transition, label and instantiation elements produce no callbacks
// and no errors, though the empty template still takes an index.
TEST(XmlReader, EmptyElementsArePassedOver)
{
    PathRecorder recorder;
    const std::string text = "<nta><declaration/><template/>"
                             + templateWith("<location id=\"a\"/><init ref=\"a\"/><transition/>"
                                            "<transition><source ref=\"a\"/><target ref=\"a\"/>"
                                            "<label kind=\"guard\"/></transition>")
                             + "<instantiation/><system>system P;</system></nta>";
    ASSERT_EQ(0, readDocument(text, recorder));
    EXPECT_EQ((Strings{"procBegin(P)", "procState(_a,0)", "procStateInit(_a)", "procEdgeBegin(_a,_a,1)",
                       "procEdgeEnd(_a,_a)", "procEnd", "finish"}),
              structure(recorder));
    // The second template element is the first one read: index 2.
    EXPECT_EQ("procBegin(P)@/nta/template[2]", recorder.steps.at(0));
    EXPECT_TRUE(recorder.errors.empty());
}

// A transition in Q may target the id of a location read in template P, and it resolves to that
// location's name X.
TEST(XmlReader, ReferencesReachLocationsOfEarlierTemplates)
{
    PathRecorder recorder;
    ASSERT_EQ(0, readDocument(document("<template><name>P</name><location id=\"p\"><name>X</name>"
                                       "</location><init ref=\"p\"/></template>"
                                       "<template><name>Q</name><location id=\"q\"/><init ref=\"q\"/>"
                                       "<transition><source ref=\"q\"/><target ref=\"p\"/>"
                                       "</transition></template>"),
                              recorder));
    // Index 7 follows P's four callbacks and Q's `procBegin`, `procState` and `procStateInit`.
    EXPECT_EQ("procEdgeBegin(_q,X,1)", structure(recorder).at(7));
}

// Locations without an id are named after their name, or "_" with an empty id when they have
// neither.
TEST(XmlReader, LocationIdProblemsAreRecorded)
{
    // Without an id the location is still declared but cannot be referred to;
    // a second location of the same id in one template takes the id over,
    // with a warning only: the model still loads.
    PathRecorder recorder;
    ASSERT_EQ(0, readDocument(document(templateWith(
                                  "<location><name>A</name></location><location/>"
                                  "<location id=\"b\"><name>B</name></location>"
                                  "<location id=\"b\"><name>C</name></location><init ref=\"b\"/>"
                                  "<transition><source ref=\"b\"/><target ref=\"b\"/></transition>")),
                              recorder));
    EXPECT_EQ((Strings{"procBegin(P)", "error($Missing_location_id)", "procState(A,0)",
                       "error($Missing_location_id)", "procState(_,0)", "procState(B,0)",
                       "warning($Duplicate_location_id)", "procState(C,0)", "procStateInit(C)",
                       "procEdgeBegin(C,C,1)", "procEdgeEnd(C,C)", "procEnd", "finish"}),
              structure(recorder));
    EXPECT_EQ("error($Missing_location_id)@/nta/template[1]/location[1]:1:0", recorder.steps.at(1));
    // The duplicate is reported at the second location that carries the id, and later references
    // to "b" reach that location, C.
    EXPECT_EQ("warning($Duplicate_location_id)@/nta/template[1]/location[4]:1:0", recorder.steps.at(6));
    // The warning is not counted among `errors`; only the two missing ids are.
    EXPECT_EQ(2u, recorder.errors.size());
}

// Within Q, the ids resolve to Q's own locations even though P declared the same ids first, and
// reusing an id across templates raises no warning.
TEST(XmlReader, TemplatesMayReuseEachOthersLocationIds)
{
    // Tools number the locations of every template from id0: each template's
    // transitions reach its own locations, and nothing is reported.
    PathRecorder recorder;
    ASSERT_EQ(0,
              readDocument(document("<template><name>P</name>"
                                    "<location id=\"id0\"><name>A</name></location>"
                                    "<location id=\"id1\"><name>B</name></location><init ref=\"id0\"/>"
                                    "<transition><source ref=\"id0\"/><target ref=\"id1\"/></transition>"
                                    "</template>"
                                    "<template><name>Q</name><location id=\"id1\"><name>C</name></location>"
                                    "<location id=\"id0\"/><init ref=\"id1\"/>"
                                    "<transition><source ref=\"id1\"/><target ref=\"id0\"/></transition>"
                                    "<transition><source ref=\"id0\"/><target ref=\"id1\"/></transition>"
                                    "</template>",
                                    "system P, Q;"),
                           recorder));
    EXPECT_EQ(
        (Strings{"procBegin(P)", "procState(A,0)", "procState(B,0)", "procStateInit(A)",
                 "procEdgeBegin(A,B,1)", "procEdgeEnd(A,B)", "procEnd", "procBegin(Q)", "procState(C,0)",
                 "procState(_id0,0)", "procStateInit(C)", "procEdgeBegin(C,_id0,1)", "procEdgeEnd(C,_id0)",
                 "procEdgeBegin(_id0,C,1)", "procEdgeEnd(_id0,C)", "procEnd", "finish"}),
        structure(recorder));
}

// `failWithTypeError` names a callback whose calls fail, and `refuse` one whose calls raise
// `NotSupportedException`. How far the failure reaches depends on the element whose callback
// failed.
TEST(XmlReader, TypeExceptionsAbandonTheirElement)
{
    const std::string locations = "<location id=\"a\"><name>A</name></location>"
                                  "<location id=\"b\"><name>B</name></location><init ref=\"a\"/>";
    {
        // A location's callback: that location ends, the next one is read.
        PathRecorder recorder;
        // Both `procState` calls fail. The failed call stays in `calls`, so `structure` shows it
        // before its error.
        recorder.failWithTypeError = "procState";
        ASSERT_EQ(0, readDocument(document(templateWith(locations)), recorder));
        EXPECT_EQ((Strings{"procBegin(P)", "procState(A,0)", "error($Type_error)", "procState(B,0)",
                           "error($Type_error)", "procStateInit(A)", "procEnd", "finish"}),
                  structure(recorder));
    }
    {
        // The initial location's callback: reported, the template goes on.
        PathRecorder recorder;
        recorder.failWithTypeError = "procStateInit";
        ASSERT_EQ(0, readDocument(document(templateWith(locations)), recorder));
        EXPECT_EQ((Strings{"procBegin(P)", "procState(A,0)", "procState(B,0)", "procStateInit(A)",
                           "error($Type_error)", "procEnd", "finish"}),
                  structure(recorder));
        // `steps` lacks the failed `procStateInit`, because `step` is never reached after the base
        // call throws, so the error sits at index 3.
        EXPECT_EQ("error($Type_error)@/nta/template[1]:1:0", recorder.steps.at(3));
    }
    {
        // The template's: the rest of it is left unread, no procEnd, and the
        // walk then misses the system element.
        PathRecorder recorder;
        // After a failed `procBegin` the template is abandoned and, as with an unexpected element,
        // the walk stops before the system element.
        recorder.failWithTypeError = "procBegin";
        ASSERT_EQ(0, readDocument(document(templateWith(locations)), recorder));
        EXPECT_EQ((Strings{"procBegin(P)", "error($Type_error)", "error($Missing_system_tag)", "finish"}),
                  structure(recorder));
    }
    {
        // A refusing builder ends the load.
        PathRecorder recorder;
        // Unlike a type error, `NotSupportedException` is not turned into a report and escapes
        // `readDocument`.
        recorder.refuse = "procEdgeBegin";
        EXPECT_THROW(readDocument(document(templateWith(locations
                                                        + "<transition><source ref=\"a\"/><target ref=\"b\"/>"
                                                          "</transition>")),
                                  recorder),
                     KIVO::NotSupportedException);
    }
}

// Each document here makes the load throw a `runtime_error` with the given message, instead of
// recording an error and going on.
TEST(XmlReader, StructuralFaultsEndTheLoad)
{
    struct Case
    {
        std::string text;
        const char* message;
    };
    const std::string location = "<location id=\"a\"/><init ref=\"a\"/>";
    // An unknown element inside `nta` before the system throws here, while one after the system is
    // ignored in the stage-by-stage test. A missing or unknown reference throws, while an init
    // without `ref` is only recorded, as the last test shows.
    const Case cases[] = {
        {"<system>system P;</system>", "Missing nta element"},
        {"<model/>", "Unknown tag in XML file"},
        {"<nta/>", "Unexpected end of XML document"},
        {"   ", "Unexpected end of XML document"},
        {"<nta><declaration>int x;</declaration>", "Unexpected end of XML document"},
        {"<nta><template><name>P</name></nta></template>", "Unexpected end of XML document"},
        {"<nta><template><name>P</name></template><system>system P;</nta>", "Unexpected end of XML document"},
        {"<nta><declaration>int x;</declaration><foo/><system>system P;</system></nta>",
         "Unknown tag in XML file"},
        {document(templateWith(location + "<transition><target ref=\"a\"/></transition>")),
         "Missing source element"},
        {document(templateWith(location + "<transition><source ref=\"a\"/></transition>")),
         "Missing target element"},
        {document(
             templateWith(location + "<transition><source ref=\"a\"/><target ref=\"zz\"/></transition>")),
         "Missing reference"},
        {document(templateWith(location + "<transition><source/><target ref=\"a\"/></transition>")),
         "Missing reference"},
        {document(templateWith("<location id=\"a\"/><init ref=\"b\"/>")), "Missing reference"},
        // The reference must name a location read before it.
        {document(templateWith("<init ref=\"a\"/><location id=\"a\"/>")), "Missing reference"},
    };
    for (const Case& c : cases) {
        // A document that loads gives "no exception", which matches none of the messages.
        EXPECT_EQ(c.message, failureOf(c.text)) << c.text;
    }
}

// With no document to read, the entry points return -1 and make no callback at all, not even
// `finish`.
TEST(XmlReader, EntryPointsWithoutADocument)
{
    PathRecorder recorder;
    EXPECT_EQ(-1, KIVO::readXMLModelFromMemory("", &recorder, true));
    EXPECT_EQ(-1, KIVO::readXMLModelFromFile("/nonexistent/zalmir/model.xml", &recorder, true));
    // No callbacks and no registered texts, for either entry point.
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_TRUE(recorder.texts.empty());
}

// Reading the same text from a file and from memory must produce the same calls, including across
// the newlines inside the template.
TEST(XmlReader, FileEntryPointReadsTheSameModel)
{
    const std::string text = document(
        templateWith("\n  <location id=\"a\">\n    <name>A</name>\n  </location>\n  <init ref=\"a\"/>\n"));
    // `TempDir` is used as a prefix directly, so the file name is joined to it without adding a
    // separator.
    const std::string name = testing::TempDir() + "zalmir_xml_reader_test.xml";
    {
        std::ofstream file(name);
        file << text;
    }
    PathRecorder fromFile;
    PathRecorder fromMemory;
    EXPECT_EQ(0, KIVO::readXMLModelFromFile(name.c_str(), &fromFile, true));
    EXPECT_EQ(0, readDocument(text, fromMemory));
    // The file is removed before the comparisons, so a failing expectation does not leave it
    // behind.
    std::remove(name.c_str());
    // The whole call list is compared, not just the skeleton.
    EXPECT_EQ(fromMemory.calls, fromFile.calls);
    EXPECT_EQ((Strings{"procBegin(P)", "procState(A,0)", "procStateInit(A)", "procEnd", "finish"}),
              structure(fromFile));
}

// The document may be refused or accepted; either way, the file's text must not reach any
// callback.
TEST(XmlReaderSafety, NoEntitiesNoExternalFiles)
{
    // An external entity must not bring a file's text into the model.
    const std::string secret = testing::TempDir() + "zalmir_xml_reader_secret.txt";
    {
        std::ofstream file(secret);
        file << "int leaked;";
    }
    PathRecorder recorder;
    const std::string text = "<?xml version=\"1.0\"?>\n"
                             "<!DOCTYPE nta [<!ENTITY ext SYSTEM \"file://"
                             + secret
                             + "\">]>\n"
                               "<nta><declaration>&ext;</declaration><system>system P;</system></nta>";
    // Only a `runtime_error` is caught; an exception of any other type fails the test.
    try {
        readDocument(text, recorder);
    } catch (const std::runtime_error&) {
        // Refusing the document is as good as ignoring the entity.
    }
    std::remove(secret.c_str());
    // The marker word from the file must not appear in any recorded call, not only in
    // declarations.
    for (const std::string& call : recorder.calls) {
        EXPECT_EQ(std::string::npos, call.find("leaked")) << call;
    }

    // Nested internal entities are not multiplied out.
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE nta [<!ENTITY a \"aaaaaaaaaa\">";
    // Nine levels, 'b' to 'j', each made of ten references to the level before it. Expanding `&j;`
    // fully would give ten times ten to the ninth characters, about 10^10.
    for (char level = 'b'; level <= 'j'; ++level) {
        // `level - 1` is the previous letter, so 'b' refers to 'a' and 'j' refers to 'i'.
        const std::string inner = std::string("&") + static_cast<char>(level - 1) + ";";
        laughs += std::string("<!ENTITY ") + level + " \"";
        for (int i = 0; i < 10; ++i) {
            laughs += inner;
        }
        laughs += "\">";
    }
    // The declaration holds the top-level entity, and the system element follows so that a loaded
    // document is complete.
    laughs += "]>\n<nta><declaration>&j;</declaration><system>system P;</system></nta>";
    PathRecorder laughing;
    try {
        readDocument(laughs, laughing);
    } catch (const std::runtime_error&) {
    }
    // A refused document makes few calls; an accepted one must not carry the expansion into any
    // call.
    for (const std::string& call : laughing.calls) {
        EXPECT_LT(call.size(), 1000u);
    }
}

// An `imports` element is a known tag, so it raises no exception, but its text is not read as a
// location to fetch.
TEST(XmlReader, ImportsAreNotFollowed)
{
    PathRecorder recorder;
    ASSERT_EQ(0, readDocument("<nta><imports>http://example.invalid/x.xml</imports>"
                              "<system>system P;</system></nta>",
                              recorder));
    // The imports element stops the walk before the system element, as any
    // unexpected element does.
    EXPECT_EQ((Strings{"error($Missing_system_tag)", "finish"}), structure(recorder));
}

// The flag passed to the entry point must reach the parse of labels too, not only the
// declarations.
TEST(XmlReader, SyntaxFlagReachesEveryText)
{
    // In the old syntax a comma in a guard is a conjunction.
    const std::string text = document(
        templateWith("<location id=\"a\"/><init ref=\"a\"/><transition><source ref=\"a\"/><target ref=\"a\"/>"
                     "<label kind=\"guard\">x &gt; 1, y &lt; 2</label></transition>"));
    PathRecorder old;
    // `false` selects the old syntax; `readDocument` always passes `true`.
    ASSERT_EQ(0, KIVO::readXMLModelFromMemory(text.c_str(), &old, false));
    EXPECT_TRUE(old.errors.empty());
    const std::string oldTrace = old.trace();
    // In the old syntax the comma yields an `exprBinary(10)` immediately before `procGuard`.
    EXPECT_NE(std::string::npos, oldTrace.find("exprBinary(10) procGuard")) << oldTrace;

    PathRecorder fresh;
    ASSERT_EQ(0, readDocument(text, fresh));
    // Only the absence of that sequence is checked under the new syntax, not whether errors were
    // reported.
    EXPECT_EQ(std::string::npos, fresh.trace().find("exprBinary(10) procGuard")) << fresh.trace();
}

// An init element without `ref` is recorded as a missing initial location, and the transitions
// after it are still read, whereas an init whose `ref` matches no location ends the load.
TEST(XmlReader, InitWithoutReference)
{
    PathRecorder recorder;
    ASSERT_EQ(0, readDocument(document(templateWith("<location id=\"a\"/><init/>"
                                                    "<transition><source ref=\"a\"/>"
                                                    "<target ref=\"a\"/></transition>")),
                              recorder));
    // The error comes where the init is read, between the location and the edge.
    EXPECT_EQ((Strings{"procBegin(P)", "procState(_a,0)", "error($Missing_initial_location)",
                       "procEdgeBegin(_a,_a,1)", "procEdgeEnd(_a,_a)", "procEnd", "finish"}),
              structure(recorder));
    EXPECT_EQ("error($Missing_initial_location)@/nta/template[1]:1:0", recorder.steps.at(2));
}
