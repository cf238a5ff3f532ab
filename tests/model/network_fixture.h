/*
 * Shared fixture for model tests. Helpers build constant, clock-constraint and action expressions.
 * The Network fixture resets the global model tables, registers the reference clock and creates a
 * System sized for 64 locations. Tests add processes and edges through addProcess and addEdge and
 * call finalise on the system themselves; takeState gives a pooled state set to the initial
 * locations and zero values. TearDown releases the system before resetting the tables again.
 */
#ifndef ZALMIR_TESTS_MODEL_NETWORK_FIXTURE_H
#define ZALMIR_TESTS_MODEL_NETWORK_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dbm/bound.h"
#include "model/edge.h"
#include "model/expression.h"
#include "model/location.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "model/tables.h"
#include "test_state.h"

namespace model_test
{
    /// A clock constraint part: adds its constraints to the state's zone and
    /// answers whether the zone is still non-empty.
    struct Constraints : model::Expression
    {
        // The difference constraints that are applied together to the zone on every evaluation.
        std::vector<dbm::difference_constraint_t> constraints;
        explicit Constraints(std::vector<dbm::difference_constraint_t> constraints)
            : model::Expression(false, true), constraints(std::move(constraints))
        {
        }
        void accept(model::ExpressionVisitor&) override {}
        // Negation returns the expression itself, so a negated constraint part applies the same
        // constraints as the original.
        model::ExpressionHandle negate() override { return model::ExpressionHandle(this); }
        int32_t evaluate(model::PublicState& state) override
        {
            // Evaluation narrows the state's zone as a side effect. It returns 1 when constrain
            // reports success and 0 otherwise.
            return state.constrain(constraints.data(), static_cast<uint32_t>(constraints.size())) ? 1 : 0;
        }
        void normalise(model::ClauseList& clauses) override
        {
            // Appends a new clause holding only this expression and leaves earlier clauses
            // untouched.
            clauses.push_back(model::Clause{model::ExpressionHandle(this)});
        }
    };

    inline model::ExpressionHandle constant(int32_t value)
    {
        return model::ExpressionHandle(new model::Constant(value));
    }

    inline model::ExpressionHandle constraints(std::vector<dbm::difference_constraint_t> list)
    {
        return model::ExpressionHandle(new Constraints(std::move(list)));
    }

    inline model::ExpressionHandle action(std::function<int32_t(model::PublicState&)> f)
    {
        return model::ExpressionHandle(new Action(std::move(f)));
    }

    /// Empty tables with the reference clock and the given clocks; a system
    /// with room for 64 locations, built process by process.
    struct Network : ::testing::Test
    {
        // Held by reference. TearDown replaces it with an empty reference so the system is
        // released before the tables are cleared.
        base::Ref<model::System> system;

        void SetUp() override
        {
            model::resetModelTables();
            model::setProgressMeasure(nullptr);
            // The reference clock is registered straight after the reset, before any test adds
            // clocks of its own.
            model::ClockInfo::add("t(0)");
            system = base::Ref<model::System>(new model::System(64));
        }
        void TearDown() override
        {
            system = base::Ref<model::System>();
            model::setProgressMeasure(nullptr);
            model::resetModelTables();
        }

        /// A process with n locations "<name>.<i>"; flags[i] = {committed, urgent}.
        model::Process* addProcess(const std::string& name, uint32_t n,
                                   std::vector<std::pair<bool, bool>> flags = {})
        {
            // The process joins the system before its locations are created. Each location comes
            // from the system's shared table, keyed by the process index and the local number i.
            base::Ref<model::Process> process(new model::Process(n, name));
            system->addProcess(process);
            for (uint32_t i = 0; i < n; ++i) {
                // Missing flags default to neither committed nor urgent, so flags may be shorter
                // than n or empty.
                bool committed = i < flags.size() && flags[i].first;
                bool urgent = i < flags.size() && flags[i].second;
                model::Location* location =
                    system->locationTable.add(process->index, static_cast<int32_t>(i),
                                              name + "." + std::to_string(i), committed, urgent);
                process->setLocation(i, location);
            }
            // Location 0 is always the process's initial location.
            process->initialLocation = process->locations[0];
            return process.get();
        }

        /// An edge from -> to with guard and clock guard true and no synchronisation.
        model::Edge* addEdge(model::Process& process, uint32_t from, uint32_t to, int32_t sync = 0)
        {
            base::Ref<model::Edge> edge(new model::Edge);
            edge->source = process.locations[from];
            edge->target = process.locations[to];
            // The edge's index is its position in the process's edge list at the moment it is
            // added.
            edge->index = static_cast<int32_t>(process.edges.size());
            edge->setGuard(constant(1), constant(1), "");
            std::set<int32_t> channels;
            if (sync != 0) {
                channels.insert(sync);
            }
            // Sync 0 gives an empty channel set and the label tau. Any other value goes into both
            // the sync expression and the channel set.
            edge->setSync(constant(sync), channels, sync == 0 ? "tau" : "sync");
            process.edges.push_back(edge);
            return edge.get();
        }

        /// A state taken from the pool with every process at its initial
        /// location, every clock 0 and every value 0.
        model::SymbolicState* takeState()
        {
            // Every location, the zone and each integer and meta are set here, rather than relying
            // on what allocateState hands back.
            model::SymbolicState* state = system->allocateState();
            for (uint32_t i = 0; i < state->processCount; ++i) {
                state->locations[i] = system->processes[i]->initialLocation;
            }
            state->zone.make_zero();
            for (uint32_t i = 0; i < state->integers.getCount(); ++i) {
                state->integers[i] = 0;
            }
            for (uint32_t i = 0; i < state->metas.getCount(); ++i) {
                state->metas[i] = 0;
            }
            return state;
        }

        // Renders a state through writeProtocol in the given zone format, so it can be compared as
        // text.
        static std::string text(const model::SymbolicState& state, int32_t zoneFormat)
        {
            std::ostringstream out;
            state.writeProtocol(out, zoneFormat);
            return out.str();
        }
    };

    /// The closed matrix of one DBM as a federation.
    inline dbm::fed_t zoneOf(std::vector<raw_t> matrix, uint32_t dim)
    {
        // Builds a federation from a raw matrix of dim by dim bounds; the vector must hold exactly
        // dim * dim entries.
        return dbm::fed_t(matrix.data(), dim);
    }
}

#endif
