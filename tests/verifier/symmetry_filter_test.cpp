/*
 * Tests the symmetry stage, which rewrites a symbolic state into one canonical form by reordering
 * the elements of a scalar set along with everything each element owns: its process's location,
 * variable, meta value and clock. The fixture compiles a model text, finalises the system, hands
 * the system and the compiler's scalar set information to the filter, and only then calls prepare.
 * elementsState builds states of the three-process ELEMENTS model, and canonical turns a state
 * into comparable text and releases it. The tests cover sort order, tie-breaking, globals that
 * name elements, idempotence, invariance under every permutation, a filter with no set
 * information, a misordered location table, and full searches of two protocols. A final test
 * builds the set information by hand for a range whose lower bound is not zero.
 */
#include "verifier/stages/symmetry_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compiler_fixture.h"
#include "dbm/bound.h"
#include "model/exceptions.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/stages/extrapolation_filter.h"
#include "verifier/lists/passed_waiting.h"
#include "verifier/search_properties.h"
#include "verifier/stages/successor_filters.h"
#include "verifier/list_fixture.h"
#include "verifier/search_fixture.h"
#include "verifier/stages/transition_filter.h"

using model::Bug;
using model::Process;
using model::SymbolicState;
using model::System;

using compiler::ConstantEvaluator;
using compiler::ScalarsetInfo;
using verifier::DISCIPLINE_QUEUE;
using verifier::makeSimplePassedWaitingList;
using verifier::SymmetryFilter;

namespace
{
    /// Three processes of one template over a scalar set, each with a
    /// clock and a variable of its own, and a global variable of the set.
    const char* const ELEMENTS = "typedef scalar[3] S; S g; meta S h;"
                                 " process P(const S i) { clock x; int[0,3] w; meta int[0,3] m;"
                                 " state A, B, C; init A; trans A -> B {}, B -> C {}; }"
                                 " system P;";

    /// Fischer's protocol over process identities of a scalar set.
    const char* const FISCHER = "typedef scalar[3] S; const int k = 2; bool taken; S id;"
                                " process P(const S pid) { clock x;"
                                " state A, req { x <= k }, wait, cs; init A;"
                                " trans A -> req { guard !taken; assign x = 0; },"
                                " req -> wait { guard x <= k; assign x = 0, id = pid, taken = true; },"
                                " wait -> req { guard !taken; assign x = 0; },"
                                " wait -> cs { guard x > k && id == pid; },"
                                " cs -> A { assign taken = false; }; }"
                                " system P;";

    /// A token handed to any process, chosen by the holder.
    const char* const TOKEN_RING = "typedef scalar[3] S; S holder;"
                                   " process P(const S i) { clock x;"
                                   " state idle, busy { x <= 2 }; init idle;"
                                   " trans idle -> busy { guard holder == i; assign x = 0; },"
                                   " busy -> idle { select j : S; guard x >= 1; assign holder = j; }; }"
                                   " system P;";

    // Holds a compiled system and a symmetry filter prepared for it; compile must run before any
    // state is built or canonicalised.
    struct SymmetryTest : compiler_test::CompilerTest
    {
        base::Ref<System> system;
        SymmetryFilter filter;

        // The order matters: the system is finalised before it is handed to the filter, and
        // prepare runs only after both properties are set.
        void compile(const char* text)
        {
            load(text);
            system = compiler->compile();
            system->finalise();
            filter.setProperty(verifier::SYSTEM, system.get());
            filter.setProperty(verifier::SCALARSET_INFO, compiler->getScalarsetInfo());
            filter.prepare();
        }

        // Releases the system before the filter member is destroyed; otherwise members go in
        // reverse order of declaration, so the filter would go first.
        ~SymmetryTest() override { system = base::Ref<System>(); }

        // Appends every meta value as " m<value>", so comparing these strings also compares the
        // metas.
        static std::string text(const SymbolicState& state)
        {
            std::ostringstream out;
            state.writeProtocol(out, 0);
            for (uint32_t k = 0; k < state.metas.getCount(); ++k) {
                out << " m" << state.metas[k];
            }
            return out.str();
        }

        /// Process e at local index location[e], its variable w (integer
        /// 1 + e) = values[e], its meta m = metas[e], its clock = clocks[e]
        /// exactly; g holds element global and h element meta.
        SymbolicState* elementsState(std::vector<int32_t> location, std::vector<int32_t> values,
                                     std::vector<int32_t> clocks, int32_t global, int32_t meta,
                                     std::vector<int32_t> metas = {0, 0, 0})
        {
            // Index 0 of integers and metas is the global g or h; process e's own w and m sit at 1
            // + e.
            SymbolicState* state = system->getInitialState();
            for (uint32_t e = 0; e < 3; ++e) {
                state->locations[e] = system->processes[e]->locations[location[e]];
                state->integers[1 + e] = values[e];
                state->metas[1 + e] = metas[e];
            }
            state->integers[0] = global;
            state->metas[0] = meta;
            // Each clock gets two constraints against the reference clock 0: x - 0 <= c and 0 - x
            // <= -c, which together pin the clock to exactly c.
            std::vector<dbm::difference_constraint_t> exact;
            for (int32_t e = 0; e < 3; ++e) {
                exact.push_back({1 + e, 0, dbm_bound_le(clocks[e])});
                exact.push_back({0, 1 + e, dbm_bound_le(-clocks[e])});
            }
            // Widens the zone first, so the exact values are not intersected with the initial
            // zone's constraints; constrain returning true means the zone stayed non-empty.
            state->zone.make_unbounded();
            EXPECT_TRUE(state->constrain(exact.data(), static_cast<uint32_t>(exact.size())));
            return state;
        }

        std::string canonical(SymbolicState* state)
        {
            filter.canonicalise(*state);
            EXPECT_TRUE(filter.permutationsAreIdentities());
            std::string out = text(*state);
            // The state is released here, so callers must not use the pointer after this call.
            state->release();
            return out;
        }
    };

    TEST_F(SymmetryTest, ElementsAreSortedAndEverythingTheyHoldFollows)
    {
        compile(ELEMENTS);
        // ELEMENTS declares a single scalar set, S, so exactly one record is expected.
        ASSERT_EQ(1u, filter.getRecords().size());
        // P(0) at C with w 3, P(1) at B with w 2, P(2) at A with w 1; g names
        // element 0 and h element 1.
        SymbolicState* state = elementsState({2, 1, 0}, {3, 2, 1}, {5, 3, 1}, 0, 1, {3, 2, 1});
        // Sorting by location puts old element 2 (at A) first, keeps 1 second and moves 0 (at C)
        // last, so g, which named 0, now names 2, h still names 1, and values, metas and clocks
        // move with their elements.
        SymbolicState* expected = elementsState({0, 1, 2}, {1, 2, 3}, {1, 3, 5}, 2, 1, {1, 2, 3});
        const std::string wanted = text(*expected);
        // A state that is already canonical must come out unchanged.
        EXPECT_EQ(wanted, canonical(expected));
        EXPECT_EQ(wanted, canonical(state));
    }

    TEST_F(SymmetryTest, TiesAreBrokenByValuesThenMetaValuesThenClocks)
    {
        compile(ELEMENTS);
        // All processes at one location; g and h name the element that
        // comes first anyway (they would decide before the element's own values).
        struct Case
        {
            const char* what;
            std::vector<int32_t> values, metas, clocks;
            std::vector<int32_t> values2, metas2, clocks2;
        };
        // Each case gives an input and the canonical state it must reach. In "values before
        // clocks", values {2, 1, 0} reverse the elements, so the clocks become {3, 2, 1} even
        // though the clocks alone would order them the other way.
        const Case cases[] = {
            {"values", {2, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 1, 2}, {0, 0, 0}, {0, 0, 0}},
            {"metas", {1, 1, 1}, {3, 2, 1}, {0, 0, 0}, {1, 1, 1}, {1, 2, 3}, {0, 0, 0}},
            {"clocks", {1, 1, 1}, {0, 0, 0}, {4, 6, 2}, {1, 1, 1}, {0, 0, 0}, {2, 4, 6}},
            {"values before clocks", {2, 1, 0}, {0, 0, 0}, {1, 2, 3}, {0, 1, 2}, {0, 0, 0}, {3, 2, 1}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Here g and h name element 0, which is where the element named by 2 in the input ends
            // up once the elements are sorted.
            SymbolicState* expected = elementsState({1, 1, 1}, c.values2, c.clocks2, 0, 0, c.metas2);
            const std::string wanted = text(*expected);
            EXPECT_EQ(wanted, canonical(expected));  // already canonical
            EXPECT_EQ(wanted, canonical(elementsState({1, 1, 1}, c.values, c.clocks, 2, 2, c.metas)));
        }
    }

    // A global of the scalar set names an element by value: it follows the
    // element it names, and a name decides before the element's own values.
    TEST_F(SymmetryTest, AGlobalNamingAnElementFollowsIt)
    {
        compile(ELEMENTS);
        // Element 1 is named by g: it goes first; 0 and 2 by their values.
        SymbolicState* state = elementsState({1, 1, 1}, {2, 3, 0}, {0, 0, 0}, 1, 1);
        // Element 1 goes first because g names it. Elements 2 (value 0) and 0 (value 2) follow in
        // that order, giving values {3, 0, 2}, and g and h now name element 0.
        SymbolicState* expected = elementsState({1, 1, 1}, {3, 0, 2}, {0, 0, 0}, 0, 0);
        const std::string wanted = text(*expected);
        // Only the text is needed, so the expected state is released at once.
        expected->release();
        EXPECT_EQ(wanted, canonical(state));
    }

    TEST_F(SymmetryTest, CanonicalStatesAreLeftAloneAndEqualClocksDecideNothing)
    {
        compile(ELEMENTS);
        SymbolicState* state = elementsState({0, 1, 2}, {1, 2, 3}, {1, 3, 5}, 2, 0);
        const std::string before = text(*state);
        EXPECT_EQ(before, canonical(state));
        // All alike but the global: equal clocks keep the relative order.
        state = elementsState({1, 1, 1}, {1, 1, 1}, {2, 2, 2}, 1, 2);
        std::string once = canonical(state);
        state = elementsState({1, 1, 1}, {1, 1, 1}, {2, 2, 2}, 1, 2);
        EXPECT_EQ(once, canonical(state));
    }

    // The defining property: two states that differ by a permutation of the
    // elements become equal.
    TEST_F(SymmetryTest, PermutedStatesHaveOneCanonicalForm)
    {
        compile(ELEMENTS);
        // A fixed seed keeps the rounds reproducible. The small ranges below make ties between
        // elements common, so the tie-breaking rules are exercised.
        std::mt19937 random(31);
        std::vector<int32_t> order = {0, 1, 2};
        for (int round = 0; round < 40; ++round) {
            std::vector<int32_t> location(3), values(3), clocks(3), metas(3);
            for (int e = 0; e < 3; ++e) {
                location[e] = static_cast<int32_t>(random() % 3);
                values[e] = static_cast<int32_t>(random() % 2);
                clocks[e] = static_cast<int32_t>(random() % 3);
                metas[e] = static_cast<int32_t>(random() % 2);
            }
            const int32_t global = static_cast<int32_t>(random() % 3);
            const int32_t meta = static_cast<int32_t>(random() % 3);
            std::string first;
            // Starting from the sorted order lets next_permutation visit all 3! = 6 orders before
            // it returns false.
            std::sort(order.begin(), order.end());
            do {
                // Element e of the permuted state holds what element order[e] held.
                std::vector<int32_t> l(3), v(3), c(3), m(3);
                int32_t g = 0, h = 0;
                for (int e = 0; e < 3; ++e) {
                    l[e] = location[order[e]];
                    v[e] = values[order[e]];
                    c[e] = clocks[order[e]];
                    m[e] = metas[order[e]];
                    // g and h are moved to the new index of the element they named, so every state
                    // in the do-loop is a true permutation of the same state.
                    if (order[e] == global) {
                        g = e;
                    }
                    if (order[e] == meta) {
                        h = e;
                    }
                }
                SymbolicState* state = elementsState(l, v, c, g, h, m);
                const std::string form = canonical(state);
                // The identity order comes first, and its form is the reference for the other
                // five.
                if (first.empty()) {
                    first = form;
                }
                EXPECT_EQ(first, form) << "round " << round;
            } while (std::next_permutation(order.begin(), order.end()));
        }
    }

    TEST_F(SymmetryTest, WithoutScalarsetInformationStatesPassUnchanged)
    {
        compile(ELEMENTS);
        // With no SCALARSET_INFO set, prepare finds no sets, and canonicalise must leave the state
        // exactly as it was.
        SymmetryFilter bare;
        bare.setProperty(verifier::SYSTEM, system.get());
        bare.prepare();
        EXPECT_TRUE(bare.getRecords().empty());
        SymbolicState* state = elementsState({2, 1, 0}, {3, 2, 1}, {5, 3, 1}, 0, 1);
        const std::string before = text(*state);
        bare.canonicalise(*state);
        EXPECT_EQ(before, text(*state));
        state->release();
    }

    TEST_F(SymmetryTest, ALocationTableOutOfOrderIsABug)
    {
        base::Ref<System> broken(new System(8));
        base::Ref<Process> process(new Process(2, "P"));
        broken->addProcess(process);
        // The locations enter the table as local index 1 and then 0. The SYSTEM property alone
        // must raise the Bug, before prepare is ever called.
        process->setLocation(1, broken->locationTable.add(0, 1, "P.B", false, false));
        process->setLocation(0, broken->locationTable.add(0, 0, "P.A", false, false));
        SymmetryFilter stage;
        try {
            stage.setProperty(verifier::SYSTEM, broken.get());
            ADD_FAILURE() << "no exception";
        } catch (const Bug& bug) {
            EXPECT_STREQ("Location index mismatch in SymmetryFilter", bug.what());
        }
    }

    /// The reachable states, with or without the symmetry stage.
    search_test::Exploration explore(System& system, ScalarsetInfo* info, bool symmetry,
                                     std::function<bool(const SymbolicState&)> bad)
    {
        // A single stage object serves both cases. Passing nullptr runs the same queue-ordered
        // search with no reduction at all.
        SymmetryFilter reduction;
        reduction.setProperty(verifier::SCALARSET_INFO, info);
        return search_test::explore(system, makeSimplePassedWaitingList(DISCIPLINE_QUEUE, 0),
                                    symmetry ? &reduction : nullptr, std::move(bad));
    }

    /// Two processes at once in the location named name.
    std::function<bool(const SymbolicState&)> twoIn(const std::string& name)
    {
        // Matches by substring, so "req" counts every location whose name contains it; the
        // predicate holds once two processes match.
        return [name](const SymbolicState& state) {
            int count = 0;
            for (uint32_t p = 0; p < state.processCount; ++p) {
                if (state.locations[p]->name.find(name) != std::string::npos) {
                    ++count;
                }
            }
            return count >= 2;
        };
    }

    /// Same verdicts with and without the reduction, and fewer states with it.
    void checkVerdictsAndSize(SymmetryTest& test, const char* text, const char* exclusive,
                              const char* reachable)
    {
        test.compile(text);
        System& system = *test.system;
        ScalarsetInfo* info = test.compiler->getScalarsetInfo();
        // Both runs look for the same bad state, so any difference in verdict would come from the
        // reduction.
        search_test::Exploration plain = explore(system, info, false, twoIn(exclusive));
        search_test::Exploration reduced = explore(system, info, true, twoIn(exclusive));
        EXPECT_FALSE(plain.found);  // mutual exclusion holds
        EXPECT_FALSE(reduced.found);
        // A reachable pair shows the reduced search still finds states the plain search finds.
        EXPECT_TRUE(explore(system, info, false, twoIn(reachable)).found);
        EXPECT_TRUE(explore(system, info, true, twoIn(reachable)).found);
        // The reduction must store strictly fewer states, yet never none.
        EXPECT_LT(reduced.stored, plain.stored);
        EXPECT_GT(reduced.stored, 0);
    }

    TEST_F(SymmetryTest, FischerOverScalarsetIdentities)
    {
        // In Fischer's protocol no two processes are in cs together, while two can wait in req at
        // the same time.
        checkVerdictsAndSize(*this, FISCHER, "cs", "req");
    }

    TEST_F(SymmetryTest, TokenRingOverScalarsetIdentities)
    {
        // Only the process named by holder can enter busy, so busy is exclusive, while two
        // processes can be idle at once.
        checkVerdictsAndSize(*this, TOKEN_RING, "busy", "idle");
    }

    /// Reads constant bounds only.
    struct ConstantBounds : ConstantEvaluator
    {
        // Returns the literal of a constant expression, which is enough for the createConstant
        // bounds used below.
        int32_t evaluateConstant(const KIVO::expression_t& expression) override
        {
            return expression.getValue();
        }
    };

    // Reuses the list fixture's system and its make and describe helpers.
    struct OffsetScalarsetTest : list_test::ListNetwork
    {
    };

    // Regression: element-valued variables were compared with the element's
    // number instead of its value, which is offset by the range's lower bound.
    TEST_F(OffsetScalarsetTest, ElementValuesAreOffsetByTheLowerBound)
    {
        ConstantBounds evaluator;
        ScalarsetInfo info(&evaluator);
        using namespace KIVO::Constants;
        const KIVO::type_t set =
            KIVO::type_t::createLabel(KIVO::type_t::createRange(KIVO::type_t::createPrimitive(SCALAR),
                                                                KIVO::expression_t::createConstant(5),
                                                                KIVO::expression_t::createConstant(6)),
                                      "S");
        // Variable 0 is of type S, so it holds an element value (5 or 6), not an element number (0
        // or 1).
        info.addVariable(set, 0);  // i holds 5 or 6
        info.enter(set);
        // For each element, location value - 5 and clock value - 4 are recorded, so clock 0 stays
        // the reference clock.
        for (int32_t value : {5, 6}) {
            info.push(value);
            info.addLocation(value - 5);  // P for 5, Q for 6
            info.addClock(value - 4);     // x for 5, y for 6
            info.pop();
        }
        info.leave();
        SymmetryFilter filter;
        filter.setProperty(verifier::SYSTEM, system.get());
        filter.setProperty(verifier::SCALARSET_INFO, &info);
        filter.prepare();
        ASSERT_EQ(1u, filter.getRecords().size());

        struct Case
        {
            int32_t named, expected;
        };
        // Because the two elements swap places, a variable naming 5 must end up naming 6, and one
        // naming 6 must end up naming 5.
        for (Case c : {Case{5, 6}, Case{6, 5}}) {
            // P (element 5) at location 2, Q (element 6) at 1: they change places.
            SymbolicState* state = make(2, 1, c.named, 0, list_test::Box{3, 3, 1, 1});
            filter.canonicalise(*state);
            // After canonicalisation the locations are in ascending order, 1 then 2.
            EXPECT_EQ(1, state->locations[0]->localIndex);
            EXPECT_EQ(2, state->locations[1]->localIndex);
            EXPECT_EQ(c.expected, state->integers[0]) << c.named;
            // The clocks must move with their elements, so the zone must equal the one built with
            // the locations swapped from the start.
            SymbolicState* swapped = make(1, 2, c.expected, 0, list_test::Box{1, 1, 3, 3});
            EXPECT_EQ(dbm::EQUAL, state->zone.compare(swapped->zone)) << describe(*state);
            swapped->release();
            state->release();
        }
    }
}
