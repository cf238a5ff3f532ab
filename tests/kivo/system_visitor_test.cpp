/*
 * Checks the order in which TimedAutomataSystem::accept calls the hooks of a SystemVisitor.
 * RecordingVisitor logs each hook as a line of text and can refuse one template by name. Model
 * builds a small system by hand through the same calls the system builder uses. Each test compares
 * the recorded log with an exact expected sequence. The tests also expect a refused template to
 * produce no further calls, a visitor to be able to change the records it is handed, and variables
 * added during a walk to be visited in that same walk.
 */
#include "kivo/system_visitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace KIVO;
using namespace KIVO::Constants;

namespace
{
    // Shorthand for the primitive int type, used for every integer declaration and parameter in
    // the model.
    type_t integer()
    {
        return type_t::createPrimitive(INT);
    }

    // Logs every call as "operation name"; refuses the templates named in skip.
    struct RecordingVisitor : SystemVisitor
    {
        // Every hook appends one entry here in call order, and the tests compare the whole vector,
        // so any extra, missing or reordered call fails them.
        std::vector<std::string> calls;
        // Name of the template whose start hook refuses it; RefusedTemplateIsSkippedEntirely sets
        // it to "A".
        std::string skip;

        void visitSystemStart(TimedAutomataSystem&) override { calls.push_back("start"); }
        void visitSystemEnd(TimedAutomataSystem&) override { calls.push_back("end"); }
        void visitVariable(variable_t& v) override { calls.push_back("variable " + v.symbol.getName()); }
        bool visitTemplateStart(template_t& t) override
        {
            calls.push_back("template " + t.symbol.getName());
            // Returning false refuses the template, and the expected logs then show none of its
            // variables, states, edges or end hook.
            return t.symbol.getName() != skip;
        }
        void visitTemplateEnd(template_t& t) override
        {
            calls.push_back("template-end " + t.symbol.getName());
        }
        void visitState(location_t& l) override { calls.push_back("state " + l.symbol.getName()); }
        void visitEdge(edge_t& e) override
        {
            // Logging source and target by name makes the direction visible, so the two edges of A
            // appear as L0->L1 and L1->L0.
            calls.push_back("edge " + e.source->symbol.getName() + "->" + e.target->symbol.getName());
        }
        void visitInstance(instance_t& i) override { calls.push_back("instance " + i.symbol.getName()); }
        void visitProcess(instance_t& p) override { calls.push_back("process " + p.symbol.getName()); }
        void visitFunction(function_t& f) override { calls.push_back("function " + f.symbol.getName()); }
        // A type name arrives as a bare symbol rather than a record, so only its name can be
        // logged.
        void visitTypeDef(symbol_t s) override { calls.push_back("typedef " + s.getName()); }
        void visitProgressMeasure(progress_t&) override { calls.push_back("progress"); }
    };

    // Two templates A(int a) and B(), an instance I = A(5), the processes I
    // and B, and priorities, built the way the system builder does.
    struct Model
    {
        TimedAutomataSystem system;

        // The declarations are added in the order the expected log lists them, and the logs depend
        // on it; for example, the type name U added between L0 and L1 is what shows that
        // declarations and locations interleave within a template.
        Model()
        {
            declarations_t& globals = system.getGlobals();
            system.addVariable(globals, integer(), "g", expression_t::createConstant(1));
            // A type name entered straight into the frame with no data attached; the walk reports
            // it through visitTypeDef.
            globals.frame.addSymbol("T", type_t::createTypeName("T", integer()), nullptr);
            type_t voidFunction = type_t::createFunction(type_t::createPrimitive(VOID_TYPE), {}, {});
            function_t* f = nullptr;
            globals.addFunction(voidFunction, "f", f);
            // An array of records is a variable; a channel array too.
            type_t record = type_t::createRecord({integer()}, {"field"});
            type_t size = type_t::createRange(integer(), expression_t::createConstant(0),
                                              expression_t::createConstant(1));
            system.addVariable(globals, type_t::createArray(record, size), "records", expression_t());
            system.addVariable(globals, type_t::createArray(type_t::createPrimitive(CHANNEL), size), "chans",
                               expression_t());
            // A global whose element kind names no variable is not visited.
            system.addVariable(globals, type_t::createPrimitive(COST), "cost", expression_t());
            // The expected logs contain no "progress" entry, so this measure must not reach
            // visitProgressMeasure.
            system.addProgressMeasure(globals, expression_t(), expression_t::createConstant(1));

            scope_t aParameters = scope_t::createRoot();
            symbol_t a = aParameters.addSymbol("a", integer(), nullptr);
            // The parameter a lives only in aParameters, so it produces no variable call of its
            // own, while v, initialised from a, does.
            template_t* A = system.addTemplate("A", aParameters);
            system.addVariable(*A, integer(), "v", expression_t::createIdentifier(a));
            location_t* l0 = A->addLocation("L0", expression_t());
            A->frame.addSymbol("U", type_t::createTypeName("U", integer()), nullptr);
            location_t* l1 = A->addLocation("L1", expression_t());
            function_t* h = nullptr;
            A->addFunction(voidFunction, "h", h);
            A->init = l0->symbol;
            A->addEdge(l0->symbol, l1->symbol, true);
            A->addEdge(l1->symbol, l0->symbol, true);

            template_t* B = system.addTemplate("B", scope_t::createRoot());
            location_t* m = B->addLocation("M", expression_t());
            // A self-loop on M, logged as "edge M->M".
            B->addEdge(m->symbol, m->symbol, true);

            instance_t* I =
                system.addInstance("I", *A, scope_t::createRoot(), {expression_t::createConstant(5)});
            system.addProcess(*I);
            system.addProcess(*B);
            // The priorities produce no calls; they only give the walk a system that has them set.
            system.setProcPriority("I", 1);
            system.beginChanPriority(expression_t());
        }
    };
}

// A new system already holds one global variable named t(0), so even an empty model yields three
// calls.
TEST(SystemVisitor, FreshSystemShowsOnlyTheGlobalClock)
{
    TimedAutomataSystem system;
    RecordingVisitor visitor;
    system.accept(visitor);
    EXPECT_EQ(visitor.calls, (std::vector<std::string>{"start", "variable t(0)", "end"}));

    // Instantiating the base class directly requires it to be concrete, and accept must run to the
    // end with only its default hooks.
    SystemVisitor defaults;  // does nothing, and walks everything
    system.accept(defaults);
}

TEST(SystemVisitor, WalksInTheFixedOrder)
{
    Model model;
    RecordingVisitor visitor;
    model.system.accept(visitor);
    // After the templates, the log lists A and B once more as instance entries before I, and then
    // the two processes in the order they were added.
    const std::vector<std::string> expected = {
        "start",
        "variable t(0)",
        "variable g",
        "typedef T",
        "function f",
        "variable records",
        "variable chans",
        // "cost" has no variable kind; the progress measure is never visited.
        "template A",
        // parameter a has no record; declarations and locations interleave
        "variable v",
        "state L0",
        "typedef U",
        "state L1",
        "function h",
        "edge L0->L1",
        "edge L1->L0",
        "template-end A",
        "template B",
        "state M",
        "edge M->M",
        "template-end B",
        // templates, instances and processes in the order of their symbols
        "instance A",
        "instance B",
        "instance I",
        "process I",
        "process B",
        "end",
    };
    EXPECT_EQ(visitor.calls, expected);
}

TEST(SystemVisitor, RefusedTemplateIsSkippedEntirely)
{
    Model model;
    RecordingVisitor visitor;
    // Refusing A must drop A's whole body while leaving B and every instance and process entry in
    // place.
    visitor.skip = "A";
    model.system.accept(visitor);
    const std::vector<std::string> expected = {
        "start",          "variable t(0)",
        "variable g",     "typedef T",
        "function f",     "variable records",
        "variable chans",
        "template A",  // refused: nothing of A follows, not even its end
        "template B",     "state M",
        "edge M->M",      "template-end B",
        "instance A",     "instance B",
        "instance I",     "process I",
        "process B",      "end",
    };
    EXPECT_EQ(visitor.calls, expected);
}

TEST(SystemVisitor, VisitorMayChangeTheRecords)
{
    Model model;
    struct Rewriter : SystemVisitor
    {
        // Each location's rate is set to its own index, so L1, at index 1 of A, ends with rate 1.
        void visitState(location_t& l) override { l.rate = expression_t::createConstant(l.index); }
    } rewriter;
    model.system.accept(rewriter);
    // front() is A because A was the first template added.
    const template_t& A = model.system.getTemplates().front();
    EXPECT_EQ(A.locations[1].rate.getValue(), 1);
}

TEST(SystemVisitor, SymbolsAddedDuringTheWalkAreVisited)
{
    TimedAutomataSystem system;
    struct Adder : RecordingVisitor
    {
        TimedAutomataSystem* system = nullptr;
        void visitVariable(variable_t& v) override
        {
            RecordingVisitor::visitVariable(v);
            if (v.symbol.getName() == "t(0)") {
                // A global is added from inside the hook for t(0), and the expected log visits it
                // in the same walk right after, so the walk must cope with the list growing while
                // it is being walked.
                system->addVariable(system->getGlobals(), integer(), "late", expression_t());
            }
        }
    } adder;
    // The hook dereferences this pointer without a check, so it must be set before accept.
    adder.system = &system;
    system.accept(adder);
    EXPECT_EQ(adder.calls, (std::vector<std::string>{"start", "variable t(0)", "variable late", "end"}));
}
