#ifndef ZALMIR_TESTS_VERIFIER_SEARCH_NETWORK_H
#define ZALMIR_TESTS_VERIFIER_SEARCH_NETWORK_H

// Hand-built networks for the search compounds: a registry without
// extrapolation, a progress stage that writes down every explored state,
// a query over the locations and a sink that may stop the search. The
// state pool is checked for balance as in stage_network.h.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "model/location.h"
#include "stage_network.h"
#include "verifier/lists/passed_waiting.h"
#include "verifier/search_properties.h"
#include "verifier/stages/expansion_filter.h"
#include "verifier/stages/filter_configuration.h"

namespace search_test
{
    /// "P.1 Q.0": the location of every process.
    inline std::string locationsOf(const model::SymbolicState& state)
    {
        std::string text;
        for (uint32_t i = 0; i < state.processCount; ++i) {
            text += (i == 0 ? "" : " ") + state.locations[i]->name;
        }
        return text;
    }

    inline std::string joined(const std::vector<std::string>& items)
    {
        std::string text;
        for (const std::string& item : items) {
            text += (text.empty() ? "" : ", ") + item;
        }
        return text;
    }

    /// The states the progress stage saw, in order; the registry's factory
    /// takes no arguments, so the log is shared.
    inline std::vector<std::string>& explored()
    {
        static std::vector<std::string> log;
        return log;
    }

    /// Registered as "progress-filter": writes down every explored state.
    struct ProgressLog : pipeline::AbstractFilter<model::SymbolicState, model::SymbolicState>
    {
        bool put(model::SymbolicState* state) override
        {
            explored().push_back(locationsOf(*state));
            return next->put(state);
        }
    };

    inline pipeline::Connectable* newProgressLog()
    {
        return new ProgressLog();
    }

    /// Receives the satisfying states (not owned); with a target, asks it to
    /// stop at the first one.
    struct GoalSink : pipeline::Sink<model::SymbolicState>
    {
        std::vector<std::string> goals;
        std::vector<int32_t> traceIndices;
        pipeline::Connectable* target = nullptr;

        bool put(model::SymbolicState* state) override
        {
            goals.push_back(locationsOf(*state));
            traceIndices.push_back(state->traceIndex);
            if (target != nullptr) {
                bool stop = true;
                target->setProperty(verifier::STOP, &stop);
            }
            return true;
        }
    };

    inline verifier::PassedWaitingList* newBreadthFirstList()
    {
        return verifier::makeSimplePassedWaitingList(verifier::DISCIPLINE_QUEUE, 0);
    }
    inline verifier::PassedWaitingList* newDepthFirstList()
    {
        return verifier::makeSimplePassedWaitingList(verifier::DISCIPLINE_STACK, 0);
    }
    inline void* factoryValue(verifier::PassedWaitingListFactory factory)
    {
        return reinterpret_cast<void*>(factory);
    }

    struct SearchNetwork : stage_test::StageNetwork
    {
        verifier::FilterConfiguration filters;
        GoalSink sink;

        void SetUp() override
        {
            StageNetwork::SetUp();
            model::ClockInfo::add("x");
            filters.remove(verifier::EXTRAPOLATION_FILTER);
            filters.registerFactory(verifier::PROGRESS_FILTER, newProgressLog);
            explored().clear();
        }

        /// Finalises the system and primes the pool, the first time only.
        void finishOnce()
        {
            if (!finished) {
                finish();
                finished = true;
            }
        }
        bool finished = false;

        /// True in the states where process 0 is at one of the local indices.
        static model::ExpressionHandle at(std::set<int32_t> indices)
        {
            return stage_test::action([indices](model::PublicState& state) -> int32_t {
                return indices.count(state.getLocation(0)->localIndex) != 0 ? 1 : 0;
            });
        }

        /// A process "P" with n locations in a row, 0 -> 1 -> ... -> n - 1.
        model::Process* chain(uint32_t n, std::vector<std::pair<bool, bool>> flags = {})
        {
            model::Process* p = addProcess("P", n, std::move(flags));
            for (uint32_t i = 0; i + 1 < n; ++i) {
                addEdge(*p, i, i + 1);
            }
            return p;
        }

        /// The keys the model checker gives a search, in its order.
        void configure(pipeline::Connectable& search, int32_t reduction, bool silent = false,
                       verifier::PassedWaitingListFactory factory = newBreadthFirstList)
        {
            bool reuseKeys = factory == newBreadthFirstList;
            search.setProperty(verifier::PWLISTFACTORY, factoryValue(factory));
            search.setProperty(verifier::SYSTEM, system.get());
            search.setProperty(verifier::TRACESTORE, nullptr);
            search.setProperty(verifier::SILENT, &silent);
            search.setProperty(verifier::REUSE_KEYS, &reuseKeys);
            search.setProperty(verifier::SPACEOPT, &reduction);
        }
    };
}

#endif
