// The leads-to checker ("p --> q") over the reachability search, driven as
// the model checker drives it, on compiled models with verdicts derived by
// hand and on the model files.

#include "liveness_search.h"

#include "model/exceptions.h"
#include "verifier/checkers/leads_to_checker.h"
#include "verifier/checkers/reachability_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using model::Bug;
using model::ExpressionHandle;
using model::SymbolicState;

using namespace liveness_test;
using verifier::LeadsToChecker;
using verifier::newBitStatePassedList;
using verifier::newLeadsToChecker;
using verifier::newReachabilityFilter;
using verifier::newStoragePassedList;
using verifier::PassedList;
using verifier::PassedListFactory;
using verifier::Property;
using verifier::PROPERTY_LEADSTO;
using verifier::ReachabilityFilter;
using verifier::successor_t;

namespace
{
    /// A storage passed list that counts the states it lets through (the
    /// states a liveness search explores) and the states stored in it.
    struct CountingPassedList : PassedList
    {
        static int passed;
        static int added;
        std::unique_ptr<PassedList> inner{newStoragePassedList()};

        void prepare() override { inner->prepare(); }
        void finish() override { inner->finish(); }
        void setProperty(const char* key, void* value) override { inner->setProperty(key, value); }
        void connect(pipeline::Sink<successor_t>* sink) override { inner->connect(sink); }
        bool put(successor_t* pair) override
        {
            const bool fresh = inner->put(pair);
            passed += fresh ? 1 : 0;
            return fresh;
        }
        void clear() override { inner->clear(); }
        void add(SymbolicState* state) override
        {
            ++added;
            inner->add(state);
        }
    };
    int CountingPassedList::passed = 0;
    int CountingPassedList::added = 0;

    PassedList* newCountingPassedList()
    {
        return new CountingPassedList;
    }

    struct LeadsToSearch : LivenessSearch
    {
        /// A leads-to property through a new leads-to checker over a new
        /// reachability search, configured first as the model checker's setup does.
        Outcome checkLeadsTo(const std::string& text)
        {
            const Property p = property(text);
            EXPECT_EQ(PROPERTY_LEADSTO, p.kind) << text;
            const ExpressionHandle expression = query(p);
            std::unique_ptr<ReachabilityFilter> search(newReachabilityFilter(filters.get()));
            configure(*search, expression);
            std::unique_ptr<LeadsToChecker> checker(newLeadsToChecker(search.get(), filters.get()));
            WitnessSink sink;
            Outcome outcome = run(*checker, expression, sink);
            EXPECT_TRUE(checker->getLivenessChecker()->getDFSStack().isEmpty());
            checker.reset();
            search.reset();
            EXPECT_EQ(POOL, system->getPoolSize()) << text << ": states lost or released twice";
            if (outcome.found && store) {
                EXPECT_NO_THROW(store->createTrace(outcome.first)) << text;
            }
            return outcome;
        }
    };

    struct ModelQuery
    {
        const char* model;  ///< a file name ending in ".xml", or model text
        const char* property;
        bool satisfied;
    };

    const char* const TWO_STEP_CYCLE =
        "clock x; process P() { state A { x <= 2 }, B { x <= 4 }; init A;"
        " trans A -> B { guard x >= 1; }, B -> A { guard x >= 3; assign x = 0; };"
        " } system P;";
    const char* const CHAIN = "clock x; process P() { state A { x <= 1 }, B { x <= 1 }, C; init A;"
                              " trans A -> B { }, B -> C { }; } system P;";

    const ModelQuery QUERIES[] = {
        // The Zeno loop in A keeps B away for ever.
        {"zeno.xml", "P.A --> P.B", false},
        // A process in wait whose id was overwritten may stay there.
        {"fischer_two.xml", "P1.req --> P1.cs", false},
        {"train_gate_two.xml", "T0.Appr --> T0.Cross", true},
        // The benchmark generator's leads-to properties and verdicts.
        {"generated/critical_region_2.xml", "P(0).Req --> P(0).CS", false},
        {"generated/critical_region_4.xml", "P(0).Req --> P(0).CS", false},
        {"generated/train_gate_2.xml", "Train(0).Appr --> Train(0).Cross", true},
        {"generated/train_gate_4.xml", "Train(0).Appr --> Train(0).Cross", true},
        {"generated/csma_cd_2.xml", "Station(0).Retry --> Station(0).Transm", false},
        {"generated/csma_cd_4.xml", "Station(0).Retry --> Station(0).Transm", false},
        {"generated/csma_cd_binary_2.xml", "Station(0).Retry --> Station(0).Transm", false},
        {"generated/fddi_2.xml", "Station(0).Idle_B --> Station(0).Sync_B", true},
        {"generated/fddi_4.xml", "Station(0).Idle_B --> Station(0).Sync_B", true},
        {"delayed_goal.xml", "P.A --> P.A2", true},
        {"delayed_goal.xml", "P.A2 --> P.B", false},
        {"delayed_goal.xml", "P.B --> P.A", true},  // B is left at x = 8 at the latest
        {"deadlock.xml", "P.A --> P.B", false},
        {"deadlock.xml", "i == 2 --> P.B", false},
        {"deadlock.xml", "P.B --> i == 2", true},
        {TWO_STEP_CYCLE, "P.A --> P.B", true},
        // The conclusion's negation x != 0 is no convex zone; B -> A resets x.
        {TWO_STEP_CYCLE, "P.B --> x == 0", true},
        {TWO_STEP_CYCLE, "P.B --> x == 0 && P.B", false},
        {CHAIN, "P.A --> P.C", true},
        // p never holds: nothing to search from.
        {CHAIN, "P.A && x > 1 --> false", true},
        {CHAIN, "P.A --> false", false},  // C has no edges: a deadlock
    };
}

TEST_F(LeadsToSearch, KnownVerdicts)
{
    struct Configuration
    {
        const char* name;
        PassedListFactory factory;
        bool traces;
    };
    const Configuration configurations[] = {
        {"storage", newStoragePassedList, true},
        {"storage without traces", newStoragePassedList, false},
        {"bit state", newBitStatePassedList, true},
    };
    for (const Configuration& configuration : configurations) {
        passedListFactory = configuration.factory;
        traces = configuration.traces;
        for (const ModelQuery& q : QUERIES) {
            SCOPED_TRACE(std::string(configuration.name) + ": " + q.model + "  " + q.property);
            reset();
            const std::string model = q.model;
            if (model.size() > 4 && model.compare(model.size() - 4, 4, ".xml") == 0) {
                loadFile(model);
            } else {
                load(model);
            }
            EXPECT_EQ(q.satisfied, satisfied(PROPERTY_LEADSTO, checkLeadsTo(q.property).found));
        }
    }
}

TEST_F(LeadsToSearch, PartsExploredInAnEarlierSearchAreNotExploredAgain)
{
    // The reachability search finds p in A and then in B; the search from A
    // explores A and B, and the one from B finds B in the passed list.
    passedListFactory = newCountingPassedList;
    CountingPassedList::passed = 0;
    CountingPassedList::added = 0;
    load(CHAIN);
    EXPECT_FALSE(checkLeadsTo("P.A || P.B --> P.C").found);
    EXPECT_EQ(2, CountingPassedList::passed);
    EXPECT_EQ(2, CountingPassedList::added);
}

TEST_F(LeadsToSearch, ExpressionMustBeTheDisjunctionOfPremiseAndConclusion)
{
    load(CHAIN);
    std::unique_ptr<ReachabilityFilter> search(newReachabilityFilter(filters.get()));
    std::unique_ptr<LeadsToChecker> checker(newLeadsToChecker(search.get(), filters.get()));
    const ExpressionHandle notDisjunction = query(property("E[] P.A"));
    EXPECT_THROW(checker->setProperty(verifier::EXPRESSION, notDisjunction.get()), Bug);
    EXPECT_THROW(checker->setProperty(verifier::EXPRESSION, nullptr), Bug);
    EXPECT_THROW(newLeadsToChecker(nullptr, filters.get()), Bug);
}
