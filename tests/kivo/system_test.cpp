/*
 * Drives TimedAutomataSystem through its building calls and checks the records and symbols they
 * leave behind. A new system's global frame already holds one clock symbol, so later globals start
 * at index 1. Declaring a duplicate name still adds the record and its symbol, and only then
 * raises TypeException, or returns false in the case of addFunction. Templates, locations, edges,
 * instances and processes are stored so that their addresses stay valid as more are added.
 * Instances bind template parameters to argument expressions, and processes are made from
 * instances. The system owns function bodies and deletes each one once.
 */
#include "kivo/system.h"

#include "kivo/exceptions.h"
#include "kivo/statement.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace KIVO;
using namespace KIVO::Constants;

namespace
{
    // Returns a fresh primitive INT type for each declaration.
    type_t integer()
    {
        return type_t::createPrimitive(INT);
    }

    // Builds a parentless scope of INT symbols in the given order. An empty list gives an empty
    // scope.
    scope_t parameters(const std::vector<std::string>& names)
    {
        scope_t scope = scope_t::createRoot();
        for (const std::string& name : names) {
            scope.addSymbol(name, integer(), nullptr);
        }
        return scope;
    }

    // Runs the action and returns the text of any TypeException it throws, or "no exception" so
    // that a comparison fails with a readable value. Other exception types pass through.
    std::string duplicateMessage(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const TypeException& error) {
            return error.what();
        }
        return "no exception";
    }

    // Logs its destruction, to count how often a function body is deleted.
    struct TrackedBlock : BlockStatement
    {
        // The body gets a null scope. The counter is held by reference, so it must outlive the
        // block.
        explicit TrackedBlock(int& deleted) : BlockStatement(scope_t()), deleted(deleted) {}
        ~TrackedBlock() override { ++deleted; }
        int& deleted;
    };
}

// A fresh system declares only the clock "t(0)", backed by the single global variable record,
// which has no initialiser. It also has no update hooks and no priorities.
TEST(System, NewSystemDeclaresOnlyTheGlobalClock)
{
    TimedAutomataSystem system;
    scope_t globals = system.getGlobals().frame;
    ASSERT_EQ(globals.getSize(), 1);
    EXPECT_EQ(globals[0].getName(), "t(0)");
    EXPECT_EQ(globals[0].getType().getKind(), CLOCK);
    ASSERT_EQ(system.getGlobals().variables.size(), 1u);
    const variable_t& clock = system.getGlobals().variables.front();
    EXPECT_TRUE(clock.initialiser.empty());
    EXPECT_EQ(globals[0].getDataAs<variable_t>(), &clock);
    EXPECT_TRUE(system.getBeforeUpdate().empty());
    EXPECT_TRUE(system.getAfterUpdate().empty());
    EXPECT_FALSE(system.hasPriorityDeclaration());
}

TEST(System, DuplicateVariableIsDeclaredThenReported)
{
    TimedAutomataSystem system;
    declarations_t& globals = system.getGlobals();
    // The returned pointer stays valid and holds the initialiser that was passed.
    variable_t* first = system.addVariable(globals, integer(), "x", expression_t::createConstant(1));
    EXPECT_EQ(first->initialiser.getValue(), 1);

    EXPECT_EQ(duplicateMessage(
                  [&] { system.addVariable(globals, integer(), "x", expression_t::createConstant(2)); }),
              "$Duplicate_definition_of x");

    // The frame holds three symbols: the clock, the first x and the duplicate x. The duplicate's
    // record keeps no initialiser, although the constant 2 was passed.
    ASSERT_EQ(globals.frame.getSize(), 3);
    ASSERT_EQ(globals.variables.size(), 3u);
    const variable_t& second = globals.variables.back();
    EXPECT_TRUE(second.initialiser.empty());
    symbol_t resolved;
    ASSERT_TRUE(globals.frame.resolve("x", resolved));
    // Resolving x finds the later declaration, at index 2.
    EXPECT_EQ(resolved, globals.frame[2]);
    EXPECT_EQ(resolved.getDataAs<variable_t>(), &second);
    // The first record did not move when the second was added.
    EXPECT_EQ(globals.frame[1].getDataAs<variable_t>(), first);
}

TEST(System, FunctionVariablesAndFunctions)
{
    TimedAutomataSystem system;
    declarations_t& globals = system.getGlobals();
    system.addVariable(globals, integer(), "x", expression_t());

    function_t* f = nullptr;
    type_t fType = type_t::createFunction(type_t::createPrimitive(VOID_TYPE), {}, {});
    // addFunction reports success through its result and the new record through the out-parameter.
    // The record's symbol points back to it.
    EXPECT_TRUE(globals.addFunction(fType, "f", f));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->symbol.getDataAs<function_t>(), f);

    // A local x in the body's scope hides the global one: no duplicate.
    scope_t body = scope_t::createChild(globals.frame);
    // The variable goes into the function's own list and the body scope. The global count stays at
    // two: the clock and x.
    variable_t* local =
        system.addVariableToFunction(*f, body, integer(), "x", expression_t::createConstant(4));
    EXPECT_EQ(local->initialiser.getValue(), 4);
    EXPECT_EQ(f->variables.size(), 1u);
    EXPECT_EQ(globals.variables.size(), 2u);
    EXPECT_EQ(
        duplicateMessage([&] { system.addVariableToFunction(*f, body, integer(), "x", expression_t()); }),
        "$Duplicate_definition_of x");
    // The duplicate local is still added before the exception, giving two.
    EXPECT_EQ(f->variables.size(), 2u);

    // A second f is declared too, but reported by the result.
    function_t* g = nullptr;
    // A duplicate function gets a new record and returns false. Name lookup then finds the newer
    // one.
    EXPECT_FALSE(globals.addFunction(fType, "f", g));
    EXPECT_NE(g, f);
    EXPECT_EQ(globals.functions.size(), 2u);
    symbol_t resolved;
    ASSERT_TRUE(globals.frame.resolve("f", resolved));
    EXPECT_EQ(resolved.getDataAs<function_t>(), g);

    // A progress measure is stored as a guard/measure pair. An empty guard is accepted.
    system.addProgressMeasure(globals, expression_t(), expression_t::createIdentifier(resolved));
    ASSERT_EQ(globals.progress.size(), 1u);
    EXPECT_TRUE(globals.progress.front().guard.empty());
    EXPECT_FALSE(globals.progress.front().measure.empty());
}

// Each body is deleted exactly once. A count of 2 shows that neither body is leaked or deleted
// twice.
TEST(System, DestroyingTheSystemDeletesEveryBodyOnce)
{
    int deleted = 0;
    {
        TimedAutomataSystem system;
        type_t fType = type_t::createFunction(type_t::createPrimitive(VOID_TYPE), {}, {});
        function_t* f = nullptr;
        system.getGlobals().addFunction(fType, "f", f);
        // The raw allocation is handed to the function record, and destroying the system frees it.
        f->body = new TrackedBlock(deleted);
        template_t* t = system.addTemplate("T", parameters({}));
        function_t* g = nullptr;
        t->addFunction(fType, "g", g);
        g->body = new TrackedBlock(deleted);
        system.addProcess(*t);  // the process copy shares no body
    }
    EXPECT_EQ(deleted, 2);
}

TEST(System, TemplateLocationsAndEdges)
{
    TimedAutomataSystem system;
    template_t* t = system.addTemplate("P", parameters({"a", "b"}));

    // The template's symbol follows the clock, at index 1. Its data reads both as template_t and
    // as instance_t, so a template is also an instance record.
    symbol_t symbol = system.getGlobals().frame[1];
    EXPECT_EQ(symbol.getName(), "P");
    EXPECT_EQ(symbol.getDataAs<template_t>(), t);
    EXPECT_EQ(symbol.getDataAs<instance_t>(), t);
    // The template's type is INSTANCE, with one label per parameter name, in order.
    type_t type = symbol.getType();
    EXPECT_EQ(type.getKind(), INSTANCE);
    ASSERT_EQ(type.size(), 2u);
    EXPECT_EQ(type.getLabel(0), "a");
    EXPECT_EQ(type.getLabel(1), "b");
    ASSERT_EQ(t->frame.getSize(), 2);
    EXPECT_EQ(t->frame[0], t->parameters[0]);
    EXPECT_EQ(t->frame[1], t->parameters[1]);
    // The parameters form the template's frame, whose parent is the global frame. All parameters
    // are unbound, no arguments are given, and the origin is the template itself.
    EXPECT_EQ(t->frame.getParent(), system.getGlobals().frame);
    EXPECT_EQ(t->unbound, 2);
    EXPECT_EQ(t->arguments, 0);
    EXPECT_EQ(t->origin, t);

    // Location indices follow insertion order. Each location's symbol has kind LOCATION and points
    // back to its record.
    location_t* l0 = t->addLocation("L0", expression_t());
    location_t* l1 = t->addLocation("L1", expression_t::createConstant(1));
    location_t* l2 = t->addLocation("L2", expression_t());
    EXPECT_EQ(l0->index, 0);
    EXPECT_EQ(l1->index, 1);
    EXPECT_EQ(l2->index, 2);
    EXPECT_EQ(l1->symbol.getType().getKind(), LOCATION);
    EXPECT_EQ(l1->symbol.getDataAs<location_t>(), l1);
    EXPECT_EQ(l1->invariant.getValue(), 1);

    // Edges join location symbols and take the next index in turn. The third argument sets
    // controllable, and select starts null.
    edge_t* e0 = t->addEdge(l0->symbol, l1->symbol, true);
    edge_t* e1 = t->addEdge(l1->symbol, l2->symbol, false);
    edge_t* e2 = t->addEdge(l2->symbol, l0->symbol, true);
    EXPECT_EQ(e0->index, 0);
    EXPECT_EQ(e1->index, 1);
    EXPECT_EQ(e2->index, 2);
    EXPECT_EQ(e1->source, l1);
    EXPECT_EQ(e1->target, l2);
    EXPECT_FALSE(e1->controllable);
    EXPECT_TRUE(e1->select.isNull());

    // Many more records: none of the earlier ones moves.
    for (int i = 0; i < 200; ++i) {
        t->addLocation("M" + std::to_string(i), expression_t());
        t->addEdge(l0->symbol, l0->symbol, true);
    }
    // After 200 more locations and edges, the first records are at the same addresses. The last
    // edge index is 3 + 200 - 1 = 202.
    EXPECT_EQ(e0->source, l0);
    EXPECT_EQ(&t->locations.front(), l0);
    EXPECT_EQ(&t->edges.front(), e0);
    EXPECT_EQ(t->edges.back().index, 202);

    // An edge to a symbol that names no location gets a null end.
    edge_t* loose = t->addEdge(l0->symbol, t->parameters[0], true);
    EXPECT_EQ(loose->target, nullptr);
}

TEST(System, DuplicateLocationIsAddedThenReported)
{
    TimedAutomataSystem system;
    template_t* t = system.addTemplate("P", parameters({}));
    t->addLocation("L", expression_t());
    // The duplicate location is added at index 1 and keeps its invariant 3, unlike the duplicate
    // variable above. Lookup then finds it.
    EXPECT_EQ(duplicateMessage([&] { t->addLocation("L", expression_t::createConstant(3)); }),
              "$Duplicate_definition_of L");
    ASSERT_EQ(t->locations.size(), 2u);
    EXPECT_EQ(t->locations.back().index, 1);
    EXPECT_EQ(t->locations.back().invariant.getValue(), 3);
    symbol_t resolved;
    ASSERT_TRUE(t->frame.resolve("L", resolved));
    EXPECT_EQ(resolved.getDataAs<location_t>(), &t->locations.back());
}

TEST(System, InstancesAndProcesses)
{
    TimedAutomataSystem system;
    template_t* t = system.addTemplate("P", parameters({"a", "b"}));
    symbol_t a = t->parameters[0];
    symbol_t b = t->parameters[1];

    // Q = P(1): binds a; b stays free.
    scope_t qParameters = scope_t::createRoot();
    // Q gets one argument. Its own parameter scope starts empty, so unbound is 0. The template's a
    // and b are appended to that scope, which is the same scope the caller holds. Only a is
    // mapped, to 1.
    instance_t* q = system.addInstance("Q", *t, qParameters, {expression_t::createConstant(1)});
    EXPECT_EQ(q->arguments, 1);
    EXPECT_EQ(q->unbound, 0);
    EXPECT_EQ(q->origin, t);
    ASSERT_EQ(q->parameters.getSize(), 2);
    EXPECT_EQ(q->parameters, qParameters);  // shared with the caller
    EXPECT_EQ(q->parameters[0], a);
    EXPECT_EQ(q->parameters[1], b);
    ASSERT_EQ(q->mapping.size(), 1u);
    EXPECT_EQ(q->mapping.at(a).getValue(), 1);
    EXPECT_EQ(q->symbol.getType().getKind(), INSTANCE);
    // An instance's type lists only its own new parameters, none here. Its data is an instance_t
    // and not a template_t.
    EXPECT_EQ(q->symbol.getType().size(), 0u);
    EXPECT_EQ(q->symbol.getDataAs<instance_t>(), q);
    EXPECT_EQ(q->symbol.getDataAs<template_t>(), nullptr);

    // R(int c) = P(c, 2): binds both, with c free; S = R(5) then binds c.
    scope_t rParameters = parameters({"c"});
    symbol_t c = rParameters[0];
    // R's own parameter c comes first, then a and b, giving 3 entries and 1 unbound. a maps to the
    // identifier c, and b maps to the constant 2.
    instance_t* r = system.addInstance("R", *t, rParameters,
                                       {expression_t::createIdentifier(c), expression_t::createConstant(2)});
    ASSERT_EQ(r->parameters.getSize(), 3);
    EXPECT_EQ(r->parameters[0], c);
    EXPECT_EQ(r->unbound, 1);
    EXPECT_EQ(r->arguments, 2);
    EXPECT_EQ(r->symbol.getType().size(), 1u);  // lists only the new parameter
    EXPECT_EQ(r->mapping.at(a).getSymbol(), c);
    EXPECT_EQ(r->mapping.at(b).getValue(), 2);

    // Instantiating R gives a record whose origin is still the template. It gets R's two mappings
    // plus c mapped to 5, and a still maps to the symbol c rather than to 5.
    instance_t* rs = system.addInstance("RS", *r, scope_t::createRoot(), {expression_t::createConstant(5)});
    EXPECT_EQ(rs->unbound, 0);
    EXPECT_EQ(rs->origin, t);
    ASSERT_EQ(rs->mapping.size(), 3u);
    EXPECT_EQ(rs->mapping.at(c).getValue(), 5);
    EXPECT_EQ(rs->mapping.at(a).getSymbol(), c);

    // Surplus arguments have no parameter to bind and are ignored.
    instance_t* s = system.addInstance(
        "S", *t, scope_t::createRoot(),
        {expression_t::createConstant(1), expression_t::createConstant(2), expression_t::createConstant(3)});
    // All three arguments are counted, but only the two parameters get mappings.
    EXPECT_EQ(s->arguments, 3);
    EXPECT_EQ(s->mapping.size(), 2u);

    system.addProcess(*q);
    system.addProcess(*r);
    template_t* plain = system.addTemplate("Plain", parameters({}));
    system.addProcess(*plain);

    ASSERT_EQ(system.getProcesses().size(), 3u);
    const instance_t& pq = system.getProcesses().front();
    // The process from Q has kind PROCESS and keeps Q's mapping. Resolving "Q" globally now finds
    // the process symbol.
    EXPECT_EQ(pq.symbol.getType().getKind(), PROCESS);
    EXPECT_EQ(pq.mapping.size(), 1u);
    EXPECT_EQ(pq.symbol.getDataAs<instance_t>(), &pq);
    symbol_t resolved;
    ASSERT_TRUE(system.getGlobals().frame.resolve("Q", resolved));
    EXPECT_EQ(resolved, pq.symbol);

    const instance_t& pr = *std::next(system.getProcesses().begin());
    // R still has one unbound parameter, so its process has kind PROCESSSET.
    EXPECT_EQ(pr.symbol.getType().getKind(), PROCESSSET);

    // A process made from a template is an instance record, not a template.
    const instance_t& pp = system.getProcesses().back();
    EXPECT_EQ(pp.symbol.getType().getKind(), PROCESS);
    EXPECT_EQ(pp.origin, plain);
    EXPECT_EQ(pp.symbol.getDataAs<template_t>(), nullptr);
    EXPECT_EQ(pp.symbol.getDataAs<instance_t>(), &pp);
}

TEST(System, Priorities)
{
    TimedAutomataSystem system;
    // A priority of 0 does not count as a declaration. Any nonzero priority sets the flag.
    system.setProcPriority("P", 0);
    EXPECT_FALSE(system.hasPriorityDeclaration());
    EXPECT_EQ(system.getProcPriority("P"), 0);
    system.setProcPriority("Q", 2);
    EXPECT_TRUE(system.hasPriorityDeclaration());
    system.setProcPriority("Q", 5);
    EXPECT_EQ(system.getProcPriority("Q"), 5);
    system.setProcPriority("Q", 0);
    EXPECT_TRUE(system.hasPriorityDeclaration());  // never returns to false
    // A name with no priority set reads as 0.
    EXPECT_EQ(system.getProcPriority("unknown"), 0);

    TimedAutomataSystem channels;
    // Adding to a channel priority before one is begun throws std::logic_error.
    EXPECT_THROW(channels.addChanPriority(',', expression_t()), std::logic_error);
    expression_t a = expression_t::createConstant(1);
    expression_t b = expression_t::createConstant(2);
    expression_t c = expression_t::createConstant(3);
    channels.beginChanPriority(a);
    EXPECT_TRUE(channels.hasPriorityDeclaration());
    // Each later entry is appended to the current declaration as a separator/expression pair, so
    // one declaration holds a head and two tail entries.
    channels.addChanPriority(',', b);
    channels.addChanPriority('<', c);
    ASSERT_EQ(channels.getChanPriorities().size(), 1u);
    const chan_priority_t& declaration = channels.getChanPriorities().front();
    EXPECT_TRUE(declaration.head.sameAs(a));
    ASSERT_EQ(declaration.tail.size(), 2u);
    EXPECT_EQ(declaration.tail.front().first, ',');
    EXPECT_TRUE(declaration.tail.front().second.sameAs(b));
    EXPECT_EQ(declaration.tail.back().first, '<');
    EXPECT_TRUE(declaration.tail.back().second.sameAs(c));
}
