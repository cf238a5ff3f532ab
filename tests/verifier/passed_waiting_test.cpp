/*
 * Tests of the passed/waiting lists and the passed lists, run on states that the fixture builds
 * from a discrete part, two integers and a two-clock box. Each list is given the system, connected
 * to a recording sink and prepared. It is then driven through `put`, `get`, `retrieve`/`release`,
 * `addPassed` and `add`. The tests check four things: what goes on to the sink, what waits, what
 * the store covers, and the order states come out in. They cover bit-state hashing, where answers
 * are only "maybe", and convex-hull stores, which must cover only what went on. Several tests
 * compare the system's pool size before and after, so a state the list drops, covers or holds when
 * an error passes must be returned, never leaked.
 */
#include "verifier/lists/passed_waiting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "model/exceptions.h"
#include "verifier/list_fixture.h"
#include "verifier/lists/sweep_line.h"
#include "verifier/search_properties.h"

using model::Bug;
using model::ConstEdgeArray;
using model::RuntimeError;
using model::setProgressMeasure;
using model::SymbolicState;
using verifier::BitStateHashingPassedWaitingList;
using verifier::BitTable;
using verifier::DefaultStatisticsCollector;
using verifier::DISCIPLINE_PRIORITY;
using verifier::DISCIPLINE_QUEUE;
using verifier::DISCIPLINE_STACK;
using verifier::ListDiscipline;
using verifier::makeSimplePassedWaitingList;
using verifier::newBitStateHashingPassedWaitingList;
using verifier::newBitStatePassedList;
using verifier::newConvexHullPassedList;
using verifier::newStoragePassedList;
using verifier::PassedList;
using verifier::PassedWaitingList;
using verifier::SimplePassedWaitingList;
using verifier::StatisticRecord;
using verifier::successor_t;
using verifier::SymbolicStateReference;

namespace
{
    using list_test::Box;
    using list_test::ListNetwork;
    using list_test::RecordingSink;

    // Fields in the order xl, xh, yl, yh, as the random box in the hull-store test fills them.
    // Covering tests rely on SMALL lying inside MIDDLE and both inside LARGE.
    const Box SMALL{1, 2, 1, 2};
    const Box MIDDLE{0, 3, 0, 3};  // includes SMALL, included in LARGE
    const Box LARGE{0, 5, 0, 5};

    // Serves both as the pruning value and as the priority function. The tests pass the wanted
    // cost as `put`'s last argument `j`, and `take` reads the state's identity from `integers[0]`.
    int32_t integerCost(const SymbolicState* state)
    {
        return state->integers[1];
    }

    // Owns at most one passed/waiting list and one passed list. Tests reset them mid-way, and
    // `TearDown` resets them again.
    class ListTest : public ListNetwork
    {
    protected:
        void SetUp() override
        {
            ListNetwork::SetUp();
            // Kept so a test can check that every state has come back to the pool.
            poolBefore = system->getPoolSize();
        }
        void TearDown() override
        {
            // The lists go first, so any state they still hold is given back before the base
            // fixture is torn down.
            list.reset();
            passedList.reset();
            ListNetwork::TearDown();
        }

        // Every list here is given the system, its sink and then `prepare`, in that order. The
        // bit-state test shows that `prepare` builds the table from the properties set so far.
        template <class L>
        L* configure(L* made)
        {
            made->setProperty(verifier::SYSTEM, system.get());
            made->connect(&sink);
            made->prepare();
            return made;
        }
        void useList(PassedWaitingList* made) { list.reset(configure(made)); }

        // The list owns the state from here on. It returns true when the state went on to the
        // sink, and false when the store already covered it and the state went back to the pool.
        bool put(uint32_t p, int32_t i, Box box, int32_t j = 0)
        {
            successor_t pair{make(p, 0, i, j, box), ConstEdgeArray()};
            return list->put(&pair);
        }
        /// get, retrieve and release(remove); the retrieved state's integer i,
        /// or -1 when nothing waits.
        int32_t take(bool remove)
        {
            SymbolicStateReference* reference = nullptr;
            if (!list->get(&reference)) {
                return -1;
            }
            SymbolicState* state = takeState();
            reference->retrieve(state);
            reference->release(remove);
            int32_t i = state->integers[0];
            state->release();
            return i;
        }

        RecordingSink sink;
        std::unique_ptr<PassedWaitingList> list;
        std::unique_ptr<PassedList> passedList;
    };

    TEST_F(ListTest, PutPassesNewStatesOnAndDropsCoveredOnes)
    {
        useList(makeSimplePassedWaitingList(DISCIPLINE_QUEUE, 0));
        EXPECT_TRUE(put(0, 1, LARGE));
        EXPECT_EQ(list->size(), 1);
        EXPECT_EQ(sink.received.size(), 1u);
        // Making SMALL takes one state from the pool. The list drops it as covered and gives it
        // back, so the size returns to this value.
        uint32_t pool = system->getPoolSize();
        EXPECT_FALSE(put(0, 1, SMALL));  // covered: back in the pool, nothing queued
        EXPECT_EQ(system->getPoolSize(), pool);
        EXPECT_EQ(list->size(), 1);
        EXPECT_EQ(sink.received.size(), 1u);
        EXPECT_EQ(list->passedSize(), 1);
        // Only LARGE was queued. The covered SMALL left no entry.
        EXPECT_EQ(take(false), 1);
        EXPECT_EQ(take(false), -1);
    }

    TEST_F(ListTest, StaleKeysAreSkippedAndReleaseRemovesTransientStates)
    {
        useList(makeSimplePassedWaitingList(DISCIPLINE_QUEUE, 0));
        EXPECT_TRUE(put(0, 1, SMALL));
        // LARGE is passed on and queued under a new key, while SMALL's key stays in the waiting
        // order. That makes three waiting entries but only two stored states.
        EXPECT_TRUE(put(0, 1, LARGE));  // swallows the waiting state (no key reuse)
        EXPECT_TRUE(put(1, 2, SMALL));
        EXPECT_EQ(list->size(), 3);
        EXPECT_EQ(list->passedSize(), 2);
        // The first key refers to the swallowed SMALL and yields nothing. LARGE comes out, and
        // `release(true)` drops it from the store, so the passed size falls from 2 to 1.
        EXPECT_EQ(take(true), 1);  // the stale key was skipped
        EXPECT_EQ(list->passedSize(), 1);
        EXPECT_EQ(take(false), 2);
        EXPECT_EQ(list->passedSize(), 1);
        EXPECT_EQ(take(false), -1);
        // Since LARGE is no longer stored, SMALL is new again and goes on.
        EXPECT_TRUE(put(0, 1, SMALL));  // the transient state left the store
    }

    TEST_F(ListTest, ReusedKeysKeepTheirPlaceInTheWaitingOrder)
    {
        useList(makeSimplePassedWaitingList(DISCIPLINE_QUEUE, 0));
        bool reuse = true;
        // With reuse, a larger state on the same discrete part replaces the waiting smaller one in
        // place rather than queueing a new key.
        list->setProperty(verifier::REUSE_KEYS, &reuse);
        EXPECT_TRUE(put(0, 1, SMALL));
        EXPECT_TRUE(put(1, 2, SMALL));
        EXPECT_TRUE(put(0, 1, LARGE));  // takes over the first key: passed on, not queued
        EXPECT_EQ(list->size(), 2);
        // All three states went on to the sink, even though only two keys wait.
        EXPECT_EQ(sink.received.size(), 3u);
        SymbolicStateReference* reference = nullptr;
        ASSERT_TRUE(list->get(&reference));
        SymbolicState* state = takeState();
        reference->retrieve(state);
        SymbolicState* large = make(0, 0, 1, 0, LARGE);
        // The first key out is still the first one queued, but it now holds LARGE's zone.
        EXPECT_EQ(state->zone.compare(large->zone), dbm::EQUAL) << describe(*state);
        reference->release(false);
        state->release();
        large->release();
    }

    // A zone of two DBMs is two states: neither DBM is dropped on the way in.
    TEST_F(ListTest, AZoneOfSeveralDbmsIsStoredOneStatePerDbm)
    {
        // Second argument 0; the error test below names this argument hull.
        useList(makeSimplePassedWaitingList(DISCIPLINE_STACK, 0));
        SymbolicState* state = make(0, 0, 1, 0, Box{0, 1, 0, 1});
        addBox(*state, Box{3, 4, 3, 4});
        // `addBox` gives the state a second DBM, disjoint from the first.
        ASSERT_EQ(state->zone.size(), 2u);
        successor_t pair{state, ConstEdgeArray()};
        EXPECT_TRUE(list->put(&pair));
        // Each DBM is stored, queued and passed on as a state of its own, hence the counts of 2.
        EXPECT_EQ(list->passedSize(), 2);
        EXPECT_EQ(list->size(), 2);
        EXPECT_EQ(sink.received.size(), 2u);
        for (Box box : {Box{0, 1, 0, 1}, Box{3, 4, 3, 4}}) {
            // Each box alone is now covered by the DBM stored for it.
            EXPECT_FALSE(put(0, 1, box)) << box.xl;
        }
        EXPECT_EQ(take(false), 1);
        EXPECT_EQ(take(false), 1);

        SymbolicState* passed = make(1, 0, 1, 0, Box{0, 1, 0, 1});
        addBox(*passed, Box{3, 4, 3, 4});
        // Discrete part 1 is new, so both DBMs are stored, taking the passed size from 2 to 4.
        EXPECT_TRUE(list->addPassed(passed));
        EXPECT_EQ(passed->zone.size(), 2u);  // the caller's zone is whole again
        EXPECT_EQ(list->passedSize(), 4);
        passed->release();
    }

    TEST_F(ListTest, PruningByCostBoundAndOneRescanPerBound)
    {
        useList(makeSimplePassedWaitingList(DISCIPLINE_QUEUE, 0));
        SimplePassedWaitingList* simple = static_cast<SimplePassedWaitingList*>(list.get());
        // The pruning value of a state is its cost `j`, read through `integerCost`.
        list->setProperty(verifier::PRUNING, reinterpret_cast<void*>(&integerCost));
        for (int32_t j = 0; j < 20; ++j) {
            // Twenty states with costs 0 to 19. No bound is set yet, so all go on.
            EXPECT_TRUE(put(0, j, SMALL, j));
        }
        int32_t bound = 10;
        list->setProperty(verifier::MINCOST, &bound);
        // With bound 10, a state of cost 10 is refused and one of cost 9 goes on.
        EXPECT_FALSE(put(1, 0, SMALL, 10));
        EXPECT_TRUE(put(1, 0, SMALL, 9));
        // From here, each `get`, whether it yields a state or not, counts down towards a re-scan
        // of the store.
        EXPECT_EQ(simple->getRescanCountdown(), 1000);
        for (int n = 0; n < 1000; ++n) {
            SymbolicStateReference* reference = nullptr;
            if (list->get(&reference)) {
                reference->release(false);
            }
        }
        // The 20 first states plus the one of cost 9 make 21. Exploring them did not prune the
        // store.
        EXPECT_EQ(list->passedSize(), 21);  // no re-scan yet
        SymbolicStateReference* reference = nullptr;
        // The waiting list was emptied long before; this call runs the re-scan.
        EXPECT_FALSE(list->get(&reference));  // the 1001st get re-scans
        // 11 remain: the ten first states with costs 0 to 9, plus the later one of cost 9. The ten
        // with costs 10 to 19 are pruned.
        EXPECT_EQ(list->passedSize(), 11);
        // Regression: the countdown went on below -1 and would wrap.
        for (int n = 0; n < 5; ++n) {
            EXPECT_FALSE(list->get(&reference));
        }
        // After the re-scan the countdown rests at -1, however many further gets follow.
        EXPECT_EQ(simple->getRescanCountdown(), -1);
    }

    TEST_F(ListTest, EnumerateAndClear)
    {
        // Hull flag 1 here, so enumeration is checked on a hull store as well.
        useList(makeSimplePassedWaitingList(DISCIPLINE_QUEUE, 1));
        EXPECT_TRUE(put(0, 1, SMALL));
        EXPECT_TRUE(put(0, 2, SMALL));
        // The enumerator walks the stored states, not the waiting order. Both distinct states
        // appear exactly once.
        std::unique_ptr<pipeline::Source<SymbolicStateReference*>> states(list->enumerate());
        std::set<int32_t> seen;
        SymbolicStateReference* reference = nullptr;
        while (states->get(&reference)) {
            SymbolicState* state = takeState();
            reference->retrieve(state);
            reference->release(true);  // does nothing
            seen.insert(state->integers[0]);
            state->release();
        }
        EXPECT_EQ(seen, (std::set<int32_t>{1, 2}));
        states.reset();
        list->clear();
        EXPECT_EQ(list->size(), 0);
        EXPECT_EQ(list->passedSize(), 0);
    }

    // Each order kind through the list, against the order the kind promises.
    TEST_F(ListTest, EachOrderKindHandsStatesOutInItsOrder)
    {
        struct Case
        {
            ListDiscipline kind;
            std::vector<int32_t> expected;
        };
        // Costs equal the identities, so priority order is ascending identity. Queue order is as
        // pushed, and stack order is its reverse.
        const std::vector<int32_t> pushed = {4, 1, 3, 0, 2};
        const Case cases[] = {{DISCIPLINE_QUEUE, {4, 1, 3, 0, 2}},
                              {DISCIPLINE_STACK, {2, 0, 3, 1, 4}},
                              {DISCIPLINE_PRIORITY, {0, 1, 2, 3, 4}}};
        for (const Case& c : cases) {
            for (bool bitState : {false, true}) {
                useList(bitState ? newBitStateHashingPassedWaitingList(c.kind)
                                 : makeSimplePassedWaitingList(c.kind, 0));
                // Set on every kind. The expected queue and stack orders show it leaves them as
                // pushed.
                list->setProperty(verifier::PRIORITYFUNCTION, reinterpret_cast<void*>(&integerCost));
                for (int32_t i : pushed) {
                    EXPECT_TRUE(put(0, i, SMALL, i));
                }
                std::vector<int32_t> order;
                for (int32_t i; (i = take(false)) >= 0;) {
                    order.push_back(i);
                }
                EXPECT_EQ(order, c.expected) << "kind " << c.kind << " bit-state " << bitState;
            }
        }
        // A hull flag of 2 and unknown disciplines are rejected with a null list.
        EXPECT_EQ(makeSimplePassedWaitingList(DISCIPLINE_QUEUE, 2), nullptr);
        EXPECT_EQ(makeSimplePassedWaitingList(static_cast<ListDiscipline>(3), 0), nullptr);
        EXPECT_EQ(newBitStateHashingPassedWaitingList(static_cast<ListDiscipline>(5)), nullptr);
    }

    // Random costs from a seeded source through every list kind and order
    // kind, against a model of the order: first in first out, last in first
    // out, or by cost with the latest first among equal costs.
    TEST_F(ListTest, EachListKindFollowsItsOrderOnSeededRandomStates)
    {
        // Fixed seed, so the costs, and hence the expected orders, are the same on each run. Costs
        // fall in 0 to 8, so many states share one.
        std::mt19937 draw(2024);
        std::vector<int32_t> costs;
        for (int n = 0; n < 300; ++n) {
            costs.push_back(static_cast<int32_t>(draw() % 9));
        }
        for (ListDiscipline kind : {DISCIPLINE_QUEUE, DISCIPLINE_STACK, DISCIPLINE_PRIORITY}) {
            std::vector<int32_t> expected(costs.size());
            for (size_t n = 0; n < costs.size(); ++n) {
                expected[n] = static_cast<int32_t>(n);
            }
            if (kind == DISCIPLINE_STACK) {
                std::reverse(expected.begin(), expected.end());
            } else if (kind == DISCIPLINE_PRIORITY) {
                // The model of the priority order is to reverse, then sort stably by cost, so
                // equal costs keep the latest first. For costs [2,1,2] the identities reversed are
                // [2,1,0], and sorting gives [1,2,0].
                std::reverse(expected.begin(), expected.end());
                std::stable_sort(expected.begin(), expected.end(),
                                 [&costs](int32_t a, int32_t b) { return costs[a] < costs[b]; });
            }
            for (bool bitState : {false, true}) {
                useList(bitState ? newBitStateHashingPassedWaitingList(kind)
                                 : makeSimplePassedWaitingList(kind, 0));
                list->setProperty(verifier::PRIORITYFUNCTION, reinterpret_cast<void*>(&integerCost));
                for (size_t n = 0; n < costs.size(); ++n) {
                    // Distinct identities spread over three discrete parts, so no state covers
                    // another and every `put` goes on.
                    ASSERT_TRUE(put(static_cast<uint32_t>(n % 3), static_cast<int32_t>(n), SMALL, costs[n]));
                }
                std::vector<int32_t> order;
                for (int32_t i; (i = take(false)) >= 0;) {
                    order.push_back(i);
                }
                if (bitState) {
                    // Explored states leave bits: a later state may collide
                    // with one and be skipped, so compare what came out.
                    std::vector<int32_t> kept;
                    std::set<int32_t> got(order.begin(), order.end());
                    for (int32_t i : expected) {
                        if (got.count(i) != 0) {
                            kept.push_back(i);
                        }
                    }
                    EXPECT_EQ(order, kept) << "kind " << kind;
                    // At least 271 of the 300 states must come out. Collisions may skip a few, but
                    // not more.
                    EXPECT_GT(order.size(), costs.size() * 9 / 10);
                } else {
                    EXPECT_EQ(order, expected) << "kind " << kind;
                }
            }
        }
    }

    TEST_F(ListTest, StatisticsRegisterAndAnswerByIdentifier)
    {
        base::Ref<DefaultStatisticsCollector> collector(new DefaultStatisticsCollector());
        useList(makeSimplePassedWaitingList(DISCIPLINE_QUEUE, 0));
        list->setProperty(verifier::STATISTICS, collector.get());
        // The simple list registers two statistics, Load and Size. The bit-state list below
        // registers only Load.
        ASSERT_EQ(collector->size(), 2u);
        const StatisticRecord* load = collector->find("Load");
        ASSERT_NE(load, nullptr);
        EXPECT_EQ(load->group, "Passed/Waiting set");
        EXPECT_EQ(load->unit, "states");
        EXPECT_TRUE(put(0, 1, SMALL));
        EXPECT_EQ(load->provider->getStatistic(load->id), 1);
        EXPECT_EQ(collector->find("Size")->provider->getStatistic(1), 1);
        // Asking a provider for an identifier it did not register throws `Bug`.
        EXPECT_THROW(load->provider->getStatistic(3), Bug);
        list.reset();  // unregisters
        EXPECT_EQ(collector->size(), 0u);

        useList(newBitStateHashingPassedWaitingList(DISCIPLINE_QUEUE));
        list->setProperty(verifier::STATISTICS, collector.get());
        ASSERT_EQ(collector->size(), 1u);
        // Nothing has been put into this list, so its Load reads 0.
        EXPECT_EQ(collector->find("Load")->provider->getStatistic(1), 0);
        EXPECT_THROW(collector->find("Load")->provider->getStatistic(2), Bug);
    }

    // ------------------------------------------------------------------------
    // Bit-state hashing

    TEST_F(ListTest, BitStateListSkipsExploredStatesAndForgetsTransientOnes)
    {
        useList(newBitStateHashingPassedWaitingList(DISCIPLINE_QUEUE));
        // A bit-state list keeps no states, so it offers no enumeration and its passed size is
        // always 0 here.
        EXPECT_EQ(list->enumerate(), nullptr);
        EXPECT_EQ(list->passedSize(), 0);
        EXPECT_TRUE(put(0, 1, SMALL));
        EXPECT_EQ(take(false), 1);      // explored: its bit is set
        // `put` cannot tell the state was explored. The bit is checked only when `get` reaches it.
        EXPECT_TRUE(put(0, 1, SMALL));  // passed on and queued all the same
        EXPECT_EQ(list->size(), 1);
        EXPECT_EQ(take(false), -1);  // but skipped

        EXPECT_TRUE(put(0, 2, SMALL));
        // A state released with `remove` true leaves no bit, so the same state can go on and be
        // explored again.
        EXPECT_EQ(take(true), 2);  // transient: no bit left behind
        EXPECT_TRUE(put(0, 2, SMALL));
        EXPECT_EQ(take(true), 2);
        SymbolicState* explored = make(0, 0, 1, 0, SMALL);
        // The bit of identity 1 is set, so `addPassed` answers "maybe explored", which is false.
        EXPECT_FALSE(list->addPassed(explored));
        explored->release();
    }

    // Regression: a queued state whose bit was already set, swallowed while it
    // waited, left its bit on the waiting entry, and the larger states behind
    // the key were skipped as explored.
    TEST_F(ListTest, BitStateExploresAStateThatTookOverAKeyUnderItsOwnBit)
    {
        useList(newBitStateHashingPassedWaitingList(DISCIPLINE_QUEUE));
        bool reuse = true;
        list->setProperty(verifier::REUSE_KEYS, &reuse);
        EXPECT_TRUE(put(0, 1, SMALL));
        EXPECT_EQ(take(false), 1);
        EXPECT_TRUE(put(0, 1, SMALL));  // queued with the bit just set
        // MIDDLE and then LARGE take over the waiting SMALL's key, so one entry waits. It must not
        // be skipped because of SMALL's bit.
        EXPECT_TRUE(put(0, 1, MIDDLE));
        EXPECT_TRUE(put(0, 1, LARGE));
        EXPECT_EQ(list->size(), 1);
        SymbolicStateReference* reference = nullptr;
        ASSERT_TRUE(list->get(&reference));
        SymbolicState* state = takeState();
        reference->retrieve(state);
        // The bit set is LARGE's own, so a later LARGE is skipped as explored.
        reference->release(false);  // sets the bit of the state explored
        SymbolicState* large = make(0, 0, 1, 0, LARGE);
        EXPECT_EQ(state->zone.compare(large->zone), dbm::EQUAL) << describe(*state);
        state->release();
        large->release();
        EXPECT_EQ(take(false), -1);
        EXPECT_TRUE(put(0, 1, LARGE));
        EXPECT_EQ(take(false), -1);  // explored: skipped
    }

    // With 32 bits, 40 distinct states must share bits: a new state whose bit
    // another state set is answered "maybe explored" (false) although new.
    TEST_F(ListTest, BitStateAnswersAreMaybeOnCollisions)
    {
        useList(newBitStateHashingPassedWaitingList(DISCIPLINE_STACK));
        int32_t exponent = 3;
        // Asks for a table of 2 to the power 3 bits.
        list->setProperty(verifier::PASSEDSIZE, &exponent);
        BitStateHashingPassedWaitingList* bitList =
            static_cast<BitStateHashingPassedWaitingList*>(list.get());
        // Exponent 3 is raised to 5, the smallest the table allows. The BitTable test shows 0
        // raised to 5 as well.
        EXPECT_EQ(bitList->getBits().getExponent(), 5u);
        EXPECT_FALSE(bitList->getBits().exists());  // made again at the next prepare
        list->prepare();
        // 2 to the power 5 bits is 32 bits, which is 4 bytes.
        EXPECT_EQ(bitList->getBits().byteSize(), 4u);
        int refused = 0;
        std::set<uint32_t> bits;
        for (int32_t i = 0; i < 40; ++i) {
            SymbolicState* state = make(0, 0, i, 0, SMALL);
            uint32_t bit = bitList->bitOf(*state);
            EXPECT_LT(bit, 32u);
            bool fresh = bits.insert(bit).second;
            // `addPassed` is true exactly when no earlier state set this state's bit.
            EXPECT_EQ(list->addPassed(state), fresh) << i;
            refused += fresh ? 0 : 1;
            state->release();
        }
        // 40 states over 32 bits: at least 8 must land on a bit already set.
        EXPECT_GE(refused, 8);
        // A queued state whose bit another state set is skipped by get.
        for (int32_t i = 0; i < 40; ++i) {
            // The same 40 identities go on, but `addPassed` above already set every bit they map
            // to.
            EXPECT_TRUE(put(0, i, SMALL));
        }
        EXPECT_EQ(take(false), -1);

        exponent = 5;
        list->setProperty(verifier::PASSEDSIZE, &exponent);
        EXPECT_TRUE(bitList->getBits().exists());  // the same exponent changes nothing
    }

    TEST_F(ListTest, BitTableSizesUpToTwoToThe32)
    {
        BitTable table;
        // By default the table has 2 to the power 27 bits, which is 2 to the power 24 bytes.
        EXPECT_EQ(table.getExponent(), 27u);
        EXPECT_EQ(table.byteSize(), uint64_t(1) << 24);
        table.setExponent(32);
        EXPECT_EQ(table.byteSize(), uint64_t(1) << 29);
        // At exponent 32 the index is the whole 32-bit hash.
        EXPECT_EQ(table.indexOf(0xdeadbeefu), 0xdeadbeefu);
        table.setExponent(40);  // beyond a 32-bit hash: capped
        EXPECT_EQ(table.getExponent(), 32u);
        table.setExponent(0);
        EXPECT_EQ(table.getExponent(), 5u);
        // At exponent 5 the index is the top five bits of the hash: 0xf8000000 shifted right by 27
        // is 31.
        EXPECT_EQ(table.indexOf(0xf8000000u), 31u);
    }

    // ------------------------------------------------------------------------
    // Passed lists

    TEST_F(ListTest, PassedListsDropWhatTheyHoldAndStoreOnlyWhenTold)
    {
        for (int kind = 0; kind < 3; ++kind) {
            // Covers all three passed-list kinds: storage, convex hull and bit-state.
            PassedList* made = kind == 0   ? newStoragePassedList()
                               : kind == 1 ? newConvexHullPassedList()
                                           : newBitStatePassedList();
            passedList.reset(configure(made));
            sink.received.clear();
            successor_t pair{make(0, 0, 1, 0, SMALL), ConstEdgeArray()};
            EXPECT_TRUE(passedList->put(&pair)) << kind;  // not stored by put
            SymbolicState* state = make(0, 0, 1, 0, SMALL);
            // Only `add` stores a state, so the clone below is covered and refused.
            passedList->add(state);
            successor_t again{state->clone(), ConstEdgeArray()};
            EXPECT_FALSE(passedList->put(&again)) << kind;
            passedList->clear();
            successor_t cleared{state, ConstEdgeArray()};
            // After `clear` the same state goes on again. The sink has seen the first and the last
            // state, two in all.
            EXPECT_TRUE(passedList->put(&cleared)) << kind;
            EXPECT_EQ(sink.received.size(), 2u);
        }
    }

    // Takes ownership of each state it is given: it keeps the zone and returns the state to the
    // pool.
    struct ZoneSink : pipeline::Sink<successor_t>
    {
        std::vector<dbm::fed_t> zones;
        bool put(successor_t* pair) override
        {
            zones.push_back(pair->state->zone);
            pair->state->release();
            return true;
        }
    };

    // The liveness search compares the states it is passed on a stack: a
    // zone of several DBMs goes on as one state, without the DBMs the list
    // covers, and is stored DBM by DBM.
    TEST_F(ListTest, PassedListPassesAZoneOfSeveralDbmsOnWhole)
    {
        ZoneSink zones;
        passedList.reset(newStoragePassedList());
        passedList->connect(&zones);
        passedList->prepare();
        const Box boxes[] = {Box{0, 2, 0, 2}, Box{1, 3, 1, 3}, Box{4, 5, 4, 5}};  // two overlap
        // Builds one state whose zone holds the listed boxes as separate DBMs, in the listed
        // order.
        auto whole = [&](std::initializer_list<int> indices) {
            SymbolicState* state = make(0, 0, 1, 0, boxes[*indices.begin()]);
            for (auto k = indices.begin() + 1; k != indices.end(); ++k) {
                addBox(*state, boxes[*k]);
            }
            return state;
        };
        // The zone of such a state as a value, to compare against.
        auto zoneOf = [&](std::initializer_list<int> indices) {
            SymbolicState* state = whole(indices);
            dbm::fed_t zone = state->zone;
            state->release();
            return zone;
        };

        successor_t first{whole({0, 1, 2}), ConstEdgeArray()};
        EXPECT_TRUE(passedList->put(&first));
        ASSERT_EQ(zones.zones.size(), 1u);
        // Nothing is stored yet, so the whole three-DBM zone goes on as one state.
        EXPECT_EQ(zones.zones[0].relation_exact(zoneOf({0, 1, 2})), dbm::EQUAL);

        SymbolicState* stored = whole({0, 2});
        passedList->add(stored);
        EXPECT_EQ(stored->zone.size(), 2u);  // the caller's zone is whole again
        stored->release();
        successor_t second{whole({0, 1, 2}), ConstEdgeArray()};
        EXPECT_TRUE(passedList->put(&second));
        ASSERT_EQ(zones.zones.size(), 2u);
        // Boxes 0 and 2 are stored, so only box 1 goes on, whole, even though it overlaps box 0.
        EXPECT_EQ(zones.zones[1].relation_exact(zoneOf({1})), dbm::EQUAL);

        successor_t covered{whole({2, 0}), ConstEdgeArray()};
        const uint32_t pool = system->getPoolSize();
        EXPECT_FALSE(passedList->put(&covered));
        EXPECT_EQ(zones.zones.size(), 2u);
        // The pool size was read after the state was made, so the covered state given back adds
        // one.
        EXPECT_EQ(system->getPoolSize(), pool + 1);  // back in the pool

        // Two DBMs, one covered: whichever comes first, the other goes on.
        passedList->clear();
        SymbolicState* left = whole({0});
        passedList->add(left);
        left->release();
        for (auto indices : {std::initializer_list<int>{0, 2}, std::initializer_list<int>{2, 0}}) {
            successor_t half{whole(indices), ConstEdgeArray()};
            EXPECT_TRUE(passedList->put(&half));
            // With box 0 stored, box 2 goes on alone whether it comes first or last in the zone.
            EXPECT_EQ(zones.zones.back().relation_exact(zoneOf({2})), dbm::EQUAL);
        }
        EXPECT_EQ(zones.zones.size(), 4u);
    }

    TEST_F(ListTest, ConvexHullPassedListPassesTheHullOn)
    {
        ZoneSink zones;
        passedList.reset(newConvexHullPassedList());
        passedList->connect(&zones);
        passedList->prepare();
        SymbolicState* left = make(0, 0, 1, 0, Box{0, 2, 0, 2});
        passedList->add(left);
        successor_t pair{make(0, 0, 1, 0, Box{1, 4, 1, 4}), ConstEdgeArray()};
        // The expected zone is built by hand: the 3-by-3 matrix, for the reference clock and two
        // clocks, of the stored box, widened by the hull with the new box.
        std::vector<raw_t> hull(left->zone.getList()->dbm.getEntries(),
                                left->zone.getList()->dbm.getEntries() + 9);
        dbm_convex_hull(hull.data(), pair.state->zone.getList()->dbm.getEntries(), 3);
        left->release();
        EXPECT_TRUE(passedList->put(&pair));
        ASSERT_EQ(zones.zones.size(), 1u);
        // What goes on is the hull of the stored zone and the new one, not the new zone alone.
        EXPECT_EQ(zones.zones[0].compare(dbm::fed_t(hull.data(), 3)), dbm::EQUAL);
    }

    // Regression: the hull set stored the hull of the pieces of a zone, or of
    // zones explored apart on one path, so the search dropped a state in the
    // gap between them that nothing had explored.
    TEST_F(ListTest, ConvexHullPassedListStoresOnlyWhatWentOn)
    {
        ZoneSink zones;
        passedList.reset(newConvexHullPassedList());
        passedList->connect(&zones);
        passedList->prepare();
        auto state = [&](Box box) { return make(0, 0, 1, 0, box); };
        auto goesOn = [&](Box box) {
            successor_t pair{state(box), ConstEdgeArray()};
            return passedList->put(&pair);
        };
        const Box low{0, 1, 0, 1};
        const Box high{3, 5, 3, 5};
        const Box gap{2, 2, 2, 2};

        // A zone of two DBMs goes on as their hull, which is then stored whole.
        SymbolicState* pieces = state(low);
        addBox(*pieces, high);
        SymbolicState* hull = pieces->clone();
        std::vector<raw_t> matrix(hull->zone.getList()->dbm.getEntries(),
                                  hull->zone.getList()->dbm.getEntries() + 9);
        // The hull of the two DBMs becomes the expected zone. It contains `gap`, which neither
        // piece does.
        dbm_convex_hull(matrix.data(), hull->zone.getList()->next->dbm.getEntries(), 3);
        hull->zone.assign_matrix(matrix.data());
        successor_t pair{pieces, ConstEdgeArray()};
        EXPECT_TRUE(passedList->put(&pair));
        ASSERT_EQ(zones.zones.size(), 1u);
        EXPECT_EQ(zones.zones[0].size(), 1u);
        EXPECT_EQ(zones.zones[0].relation_exact(hull->zone), dbm::EQUAL);
        passedList->add(hull);
        hull->release();
        // Once the hull that went on is stored, `gap` inside it is covered.
        EXPECT_FALSE(goesOn(gap));

        // Explored apart, the later add keeps the stored zone as it is.
        passedList->clear();
        // High is added first and low second. The second `add` does not widen the stored zone to
        // their hull.
        for (Box box : {high, low}) {
            SymbolicState* explored = state(box);
            passedList->add(explored);
            explored->release();
        }
        // `gap` lies between the two boxes and is not covered.
        EXPECT_TRUE(goesOn(gap));
        EXPECT_FALSE(goesOn(high));
        // Low itself was not kept in the store, so it goes on again.
        EXPECT_TRUE(goesOn(low));  // the stored zone is high
    }

    // A hull store may cover only what went on to the search: only there does
    // an over-approximating search look for witnesses, and what the store
    // covers it never explores again. Random zones of one or two DBMs in two
    // discrete parts, with each search's way of exploring: the liveness search
    // stores a state after the states found below it (a stack), the
    // reachability lists hand states out of their waiting orders.
    TEST_F(ListTest, AHullStoreCoversOnlyWhatWentOn)
    {
        struct WentOn : pipeline::Sink<successor_t>
        {
            explicit WentOn(bool keep) : keep(keep) {}
            bool put(successor_t* pair) override
            {
                // The union is kept apart for each of the two discrete parts the states are made
                // in, told apart by the first location's local index.
                const size_t p = pair->state->locations[0]->localIndex;
                zones[p].unite(pair->state->zone);
                // A liveness-like search keeps what went on and stores it later, so kind 0 holds
                // states on a stack. The waiting lists own their states, so the others release
                // them.
                if (keep) {
                    stack.push_back(pair->state);
                } else {
                    pair->state->release();
                }
                return true;
            }
            bool keep;
            dbm::fed_t zones[2] = {dbm::fed_t(3), dbm::fed_t(3)};
            std::vector<SymbolicState*> stack;
        };
        const std::vector<std::pair<model::ExpressionHandle, model::ExpressionHandle>> noMeasure;
        // Kind 0 is the hull passed list. Kind 1 is the simple list as a stack with hull flag 1.
        // Kind 2 is the shared sweep-line list as a queue with hull flag 1 and no progress
        // measure.
        for (int kind = 0; kind < 3; ++kind) {
            for (uint32_t seed = 1; seed <= 20; ++seed) {
                SCOPED_TRACE("kind " + std::to_string(kind) + " seed " + std::to_string(seed));
                std::mt19937 rng(seed);
                auto pick = [&](int n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); };
                // Lower bounds 0 to 5 and widths 0 to 2, so boxes often overlap or touch.
                auto box = [&] {
                    Box b{pick(6), 0, pick(6), 0};
                    b.xh = b.xl + pick(3);
                    b.yh = b.yl + pick(3);
                    return b;
                };
                WentOn sink(kind == 0);
                verifier::StateSet<const void*>* set = nullptr;
                if (kind == 0) {
                    passedList.reset(newConvexHullPassedList());
                    passedList->connect(&sink);
                    passedList->prepare();
                    set = static_cast<verifier::SimplePassedList*>(passedList.get())->getSet();
                } else {
                    list.reset(kind == 1 ? makeSimplePassedWaitingList(DISCIPLINE_STACK, 1)
                                         : verifier::newSharedSweepLinePassedWaitingList(DISCIPLINE_QUEUE, 1,
                                                                                         noMeasure));
                    list->setProperty(verifier::SYSTEM, system.get());
                    list->connect(&sink);
                    list->prepare();
                    set =
                        kind == 1
                            ? static_cast<SimplePassedWaitingList*>(list.get())->getPassed()
                            : static_cast<verifier::SharedSweepLinePassedWaitingList*>(list.get())->getSet();
                }
                for (int step = 0; step < 60; ++step) {
                    if (pick(3) == 0) {
                        // About a third of the steps finish a state: kind 0 stores the top of its
                        // stack, and the others take one from their waiting order.
                        if (kind == 0 && !sink.stack.empty()) {
                            passedList->add(sink.stack.back());
                            sink.stack.back()->release();
                            sink.stack.pop_back();
                        } else if (kind != 0) {
                            (void)take(false);
                        }
                    } else {
                        SymbolicState* state = make(static_cast<uint32_t>(pick(2)), 0, 0, 0, box());
                        // Half of the states get a second DBM, so both single and multi-DBM zones
                        // reach the store.
                        if (pick(2) == 0) {
                            addBox(*state, box());
                        }
                        successor_t pair{state, ConstEdgeArray()};
                        (void)(kind == 0 ? passedList->put(&pair) : list->put(&pair));
                    }
                    // After each step, every stored zone must lie inside what went on for its
                    // discrete part so far.
                    base::Ref<verifier::Enumerator<const void*>> keys(set->enumerate());
                    const void* key;
                    while (keys->next(key)) {
                        SymbolicState* stored = takeState();
                        set->retrieve(key, stored);
                        const size_t p = stored->locations[0]->localIndex;
                        EXPECT_TRUE(stored->zone.is_included_in(sink.zones[p]))
                            << "stored at step " << step << ": " << describe(*stored);
                        stored->release();
                    }
                }
                for (SymbolicState* state : sink.stack) {
                    state->release();
                }
                passedList.reset();
                list.reset();
            }
        }
    }

    TEST_F(ListTest, EveryStateReturnsToThePool)
    {
        // Taking and giving back 80 states fills the pool first, so the states made below are
        // drawn from it and the final size can be compared.
        std::vector<SymbolicState*> warm;
        for (int n = 0; n < 80; ++n) {
            warm.push_back(takeState());
        }
        for (SymbolicState* state : warm) {
            state->release();
        }
        uint32_t before = system->getPoolSize();
        useList(makeSimplePassedWaitingList(DISCIPLINE_STACK, 0));
        for (int32_t i = 0; i < 50; ++i) {
            // Ten identities: 0 to 9 go on as SMALL, and 10 to 19 go on as LARGE, swallowing them.
            // From 20 on, SMALL and repeated LARGE are covered, so exactly the first 20 puts
            // return true.
            EXPECT_EQ(put(0, i % 10, i % 20 < 10 ? SMALL : LARGE), i < 20);
        }
        bool remove = false;
        // Alternating `remove` returns states both through exploring and through dropping as
        // transient.
        while (take(remove) >= 0) {
            remove = !remove;
        }
        list.reset();
        // Destroying the list gives back everything it still held, stored or waiting.
        EXPECT_EQ(system->getPoolSize(), before);
    }

    int32_t failingCost(const SymbolicState* state)
    {
        // Only the state made with identity 7 fails.
        if (state->integers[0] == 7) {
            throw RuntimeError("cost cannot be computed");
        }
        return 0;
    }

    // The list owns a state from put until it passes it on; an error while
    // it still holds it (a cost value or a pruning value that cannot be
    // computed) must return it to the pool, for one DBM or several.
    TEST_F(ListTest, AStateHeldWhenAnErrorPassesReturnsToThePool)
    {
        std::vector<SymbolicState*> warm;
        for (int n = 0; n < 20; ++n) {
            warm.push_back(takeState());
        }
        for (SymbolicState* state : warm) {
            state->release();
        }
        for (int32_t hull : {0, 1}) {
            uint32_t before = system->getPoolSize();
            useList(makeSimplePassedWaitingList(DISCIPLINE_QUEUE, hull));
            // Set through a free function rather than on the list, it is cleared again right after
            // the throwing puts.
            setProgressMeasure(failingCost);
            EXPECT_THROW(put(0, 7, SMALL), RuntimeError);
            // A state of two DBMs must also go back whole when the error passes.
            SymbolicState* split = make(0, 0, 7, 0, SMALL);
            addBox(*split, Box{3, 4, 3, 4});
            successor_t pair{split, ConstEdgeArray()};
            EXPECT_THROW(list->put(&pair), RuntimeError);
            setProgressMeasure(nullptr);

            int32_t bound = 5;
            list->setProperty(verifier::MINCOST, &bound);
            list->setProperty(verifier::PRUNING, reinterpret_cast<void*>(failingCost));
            // The pruning value throws in the same way. The state held at that moment must return
            // to the pool.
            EXPECT_THROW(put(0, 7, SMALL), RuntimeError);
            // Identity 1 has cost 0, below the bound of 5, so it goes on.
            EXPECT_TRUE(put(0, 1, SMALL));
            list.reset();
            // Holds for both hull flags: no state was kept by a `put` that threw.
            EXPECT_EQ(system->getPoolSize(), before) << "hull " << hull;
        }
        uint32_t before = system->getPoolSize();
        passedList.reset(configure(newStoragePassedList()));
        setProgressMeasure(failingCost);
        successor_t pair{make(0, 0, 7, 0, SMALL), ConstEdgeArray()};
        // The storage passed list must give the state back on the same error.
        EXPECT_THROW(passedList->put(&pair), RuntimeError);
        setProgressMeasure(nullptr);
        passedList.reset();
        EXPECT_EQ(system->getPoolSize(), before);
    }
}
