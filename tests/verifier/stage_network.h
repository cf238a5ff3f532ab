#ifndef ZALMIR_TESTS_VERIFIER_STAGE_NETWORK_H
#define ZALMIR_TESTS_VERIFIER_STAGE_NETWORK_H

// Hand-built networks for the successor stages, with a state pool that is
// checked for balance: the pool is primed with a fixed number of states once
// the processes exist, and every test ends with exactly that many states in
// it (one more means a double release, one less a lost state).

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dbm/bound.h"
#include "dbm/fed.h"
#include "model/edge.h"
#include "model/exceptions.h"
#include "model/network_fixture.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "verifier/items.h"
#include "verifier/pipeline.h"

namespace stage_test
{
    using model_test::action;
    using model_test::constant;
    using model_test::constraints;

    /// "P:1": the edge's process and its index within the process.
    inline std::string edgeName(const model::Edge* edge)
    {
        return edge->process->name + ":" + std::to_string(edge->index);
    }

    /// "S:0+R:1"; "end" for a transition without edges.
    inline std::string transitionText(model::ConstEdgeArray transition)
    {
        if (transition.isNull() || transition.isEmpty()) {
            return "end";
        }
        std::string text;
        for (uint32_t i = 0; transition[i] != nullptr; ++i) {
            text += (i == 0 ? "" : "+") + edgeName(transition[i]);
        }
        return text;
    }

    /// The DBMs of a zone over one clock x, in list order: "[1,4]", "[3,inf)",
    /// "(0,2)"; "empty" for no DBM.
    inline std::string zoneText(const dbm::fed_t& zone)
    {
        if (zone.size() == 0) {
            return "empty";
        }
        std::vector<const raw_t*> dbms(zone.size());
        zone.entry_pointers(dbms.data());
        std::string text;
        for (const raw_t* m : dbms) {
            raw_t lower = m[1];  // x0 - x <= -lower
            raw_t upper = m[2];  // x - x0 <= upper
            text += text.empty() ? "" : " ";
            text += dbm_raw_is_strict(lower) ? "(" : "[";
            text += std::to_string(-dbm_raw_constant(lower)) + ",";
            if (upper == BOUND_INF) {
                text += "inf)";
            } else {
                text += std::to_string(dbm_raw_constant(upper)) + (dbm_raw_is_strict(upper) ? ")" : "]");
            }
        }
        return text;
    }

    /// x - x0 <= bound (an upper bound) and x0 - x <= -bound (a lower bound).
    inline dbm::difference_constraint_t atMost(int32_t bound)
    {
        return {1, 0, dbm_bound_le(bound)};
    }
    inline dbm::difference_constraint_t atLeast(int32_t bound)
    {
        return {0, 1, dbm_bound_le(-bound)};
    }

    /// An expression that throws CannotEvaluateExpression when evaluated.
    inline model::ExpressionHandle failing()
    {
        return action([](model::PublicState&) -> int32_t {
            throw model::CannotEvaluateExpression("Division by zero", 3, 7);
        });
    }

    /// A sink of successor pairs that writes down what it receives. Pairs
    /// with edges are the transition filter's (it keeps nothing of them);
    /// the end marker hands it the state, which it releases.
    struct TransitionLog : pipeline::Sink<verifier::successor_t>
    {
        std::vector<std::string> seen;
        std::vector<model::SymbolicState*> states;
        std::vector<model::Edge* const*> arrays;
        bool answer = true;     ///< for the pairs with edges
        bool endAnswer = true;  ///< for the end marker

        bool put(verifier::successor_t* pair) override
        {
            seen.push_back(transitionText(pair->transition));
            states.push_back(pair->state);
            arrays.push_back(pair->transition.get());
            if (transitionText(pair->transition) == "end") {
                pair->state->release();
                return endAnswer;
            }
            return answer;
        }
        std::string text() const
        {
            std::string all;
            for (const std::string& one : seen) {
                all += (all.empty() ? "" : "; ") + one;
            }
            return all;
        }
    };

    /// A sink that owns what it receives: writes down each state (its
    /// locations, zone and persistent flag) and releases it.
    struct StateLog : pipeline::Sink<verifier::successor_t>
    {
        struct Entry
        {
            model::SymbolicState* state;
            std::string transition;
            std::string locations;
            std::string zone;
            int32_t persistent;
        };
        std::vector<Entry> entries;
        bool answer = true;

        bool put(verifier::successor_t* pair) override
        {
            model::SymbolicState* s = pair->state;
            std::string locations;
            for (uint32_t i = 0; i < s->processCount; ++i) {
                locations += (i == 0 ? "" : " ") + s->locations[i]->name;
            }
            std::string zone = s->zone.getDimension() == 2 ? zoneText(s->zone) : "-";
            entries.push_back({s, transitionText(pair->transition), locations, zone, s->persistent});
            s->release();
            return answer;
        }
    };

    /// Network with a balanced state pool.
    struct StageNetwork : model_test::Network
    {
        static constexpr uint32_t POOL = 16;

        /// Finalises the system and primes the pool; call once every
        /// process, clock and variable is in place.
        void finish()
        {
            system->finalise();
            std::vector<model::SymbolicState*> states;
            for (uint32_t i = 0; i < POOL; ++i) {
                states.push_back(system->allocateState());
            }
            for (model::SymbolicState* s : states) {
                s->release();
            }
            ASSERT_EQ(POOL, system->getPoolSize());
        }

        void expectBalanced() { EXPECT_EQ(POOL, system->getPoolSize()) << "states lost or released twice"; }

        /// An edge with a discrete guard, a clock guard and a synchronisation
        /// whose static channel set is given (empty for none).
        model::Edge* addEdgeWith(model::Process& process, uint32_t from, uint32_t to,
                                 const model::ExpressionHandle& sync, std::set<int32_t> channels)
        {
            model::Edge* edge = addEdge(process, from, to);
            edge->setSync(sync, channels, "sync");
            return edge;
        }
    };
}

#endif
