#ifndef ZALMIR_TESTS_VERIFIER_LIST_FIXTURE_H
#define ZALMIR_TESTS_VERIFIER_LIST_FIXTURE_H

// A network of two processes (three locations each), two clocks, two
// integer variables and one meta variable, with states made to order.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "dbm/bound.h"
#include "dbm/fed.h"
#include "model/network_fixture.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "model/tables.h"
#include "verifier/items.h"
#include "verifier/pipeline.h"

namespace list_test
{
    /// A zone x in [xl, xh], y in [yl, yh] (closed bounds).
    struct Box
    {
        int32_t xl, xh, yl, yh;
    };

    struct ListNetwork : model_test::Network
    {
        void SetUp() override
        {
            Network::SetUp();
            model::ClockInfo::add("x");
            model::ClockInfo::add("y");
            model::VariableInfo::integers().add("i", -100, 100, 0);
            model::VariableInfo::integers().add("j", -100, 100, 0);
            model::VariableInfo::metas().add("m", -100, 100, 0);
            addProcess("P", 3);
            addProcess("Q", 3);
            poolBefore = 0;
        }

        void TearDown() override
        {
            model::setProgressMeasure(nullptr);
            Network::TearDown();
        }

        /// A pooled state at locations (p, q) with values (i, j), meta m and the box zone.
        model::SymbolicState* make(uint32_t p, uint32_t q, int32_t i, int32_t j, Box box, int32_t m = 0)
        {
            model::SymbolicState* state = takeState();
            state->locations[0] = system->processes[0]->locations[p];
            state->locations[1] = system->processes[1]->locations[q];
            state->integers[0] = i;
            state->integers[1] = j;
            state->metas[0] = m;
            setBox(*state, box);
            return state;
        }

        static void setBox(model::SymbolicState& state, Box box)
        {
            state.zone.make_unbounded();
            dbm::difference_constraint_t c[4] = {{1, 0, dbm_bound_le(box.xh)},
                                                 {0, 1, dbm_bound_le(-box.xl)},
                                                 {2, 0, dbm_bound_le(box.yh)},
                                                 {0, 2, dbm_bound_le(-box.yl)}};
            EXPECT_TRUE(state.constrain(c, 4));
        }

        /// Adds the DBM of another box to the state's zone.
        static void addBox(model::SymbolicState& state, Box box)
        {
            model::SymbolicState* other = state.clone();
            setBox(*other, box);
            state.zone.unite(other->zone);
            other->release();
        }

        /// Locations, values, meta values and the zone as text, for failures
        /// that show the state.
        static std::string describe(const model::SymbolicState& state)
        {
            std::ostringstream out;
            state.writeProtocol(out, 0);
            out << "meta " << state.metas[0] << " trace " << state.traceIndex << " persistent "
                << state.persistent << " dbms " << state.zone.size();
            return out.str();
        }

        /// Same locations, values, meta values, trace index, persistent flag and zone.
        static bool sameState(const model::SymbolicState& a, const model::SymbolicState& b)
        {
            return a.equalsDiscrete(b) && a.metas == b.metas && a.traceIndex == b.traceIndex
                   && a.persistent == b.persistent && a.zone.getDimension() == b.zone.getDimension()
                   && a.zone.compare(b.zone) == dbm::EQUAL && a.zone.size() == b.zone.size();
        }

        uint32_t poolBefore;
    };

    /// Records every pair it receives and gives the state back to the pool.
    struct RecordingSink : pipeline::Sink<verifier::successor_t>
    {
        std::vector<std::string> received;
        bool put(verifier::successor_t* pair) override
        {
            received.push_back(ListNetwork::describe(*pair->state));
            pair->state->release();
            return true;
        }
    };
}

#endif
