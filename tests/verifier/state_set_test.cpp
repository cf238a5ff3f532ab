/*
 * Tests the verifier's state sets: which states they store, which new states they count as
 * covered, and how keys, locks, key reuse and node counts behave. The parameterised StateSetTest
 * runs each case against the storage, shared and simple kinds. Each case gets a fresh set given
 * the fixture's system and then prepared, and its helpers make a state, call the set and give the
 * state back to the pool. Further tests cover the convex-hull kind, exact round trips through
 * every kind, a node creation that fails inside add, empty zones, a location limit and systems
 * without clocks. Zones are boxes over two clocks, written Box{xl, xh, yl, yh}.
 */
#include "verifier/lists/state_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/hash.h"

#include "model/exceptions.h"
#include "verifier/list_fixture.h"
#include "verifier/search_properties.h"

using model::ClockInfo;
using model::Process;
using model::RuntimeError;
using model::setProgressMeasure;
using model::SymbolicState;
using model::System;
using verifier::AbstractStateSet;
using verifier::ADD_COVERED;
using verifier::ADD_KEY_LOCKED;
using verifier::ADD_NEW;
using verifier::discreteHashOf;
using verifier::Enumerator;
using verifier::newConvexHullStateSet;
using verifier::newSharedStateSet;
using verifier::newSimpleStateSet;
using verifier::newStorageStateSet;
using verifier::StateSet;
using verifier::StorageStateSet;

namespace
{
    using list_test::Box;
    using list_test::ListNetwork;

    // Lower and upper bounds on the two clocks; the inclusions among these boxes drive the
    // coverage cases.
    const Box SMALL{1, 2, 1, 2};
    const Box MIDDLE{0, 3, 0, 3};  // includes SMALL, included in LARGE
    const Box LARGE{0, 5, 0, 5};
    const Box OTHER{0, 5, 3, 4};  // included in LARGE
    const Box LEFT{0, 2, 0, 2};
    const Box RIGHT{1, 4, 1, 4};  // overlaps LEFT; neither includes the other

    // Cost taken from the state's first meta value, which make's last argument sets; installed as
    // the progress measure where costs matter.
    int32_t metaCost(const SymbolicState* state)
    {
        return state->metas[0];
    }

    struct Kind
    {
        // Suffix of the parameterised test names.
        const char* name;
        // Factory for a fresh, unprepared set of this kind.
        std::function<StateSet<const void*>*()> make;
    };

    /// The kinds that share the relation rules with cost values.
    class StateSetTest : public ListNetwork, public ::testing::WithParamInterface<Kind>
    {
    protected:
        void SetUp() override
        {
            // The fixture is set up first, because the set needs the fixture's system.
            ListNetwork::SetUp();
            set.reset(GetParam().make());
            // The system is given before prepare, the order every set in this file follows.
            set->setProperty(verifier::SYSTEM, system.get());
            set->prepare();
        }
        void TearDown() override
        {
            set.reset();
            ListNetwork::TearDown();
        }

        /// add with a fresh state, which goes back to the pool afterwards.
        int add(uint32_t p, int32_t i, Box box, bool lock, const void*& key, int32_t meta = 0,
                bool mark = false)
        {
            // p sets the location and i the first integer, which together make up the discrete
            // part these tests vary.
            SymbolicState* state = make(p, 0, i, 0, box, meta);
            int result = set->add(state, lock, key, mark);
            state->release();
            return result;
        }
        bool contains(uint32_t p, int32_t i, Box box, int32_t meta = 0)
        {
            SymbolicState* state = make(p, 0, i, 0, box, meta);
            bool result = set->contains(state);
            state->release();
            return result;
        }
        // Nodes still held in memory, including removed ones that a lock keeps alive.
        uint32_t allocated() { return static_cast<AbstractStateSet*>(set.get())->allocatedNodes(); }
        /// The zone of key's state.
        dbm::fed_t zoneOf(const void* key)
        {
            // retrieve fills a pool state with the stored state, so only its zone is kept.
            SymbolicState* state = takeState();
            set->retrieve(key, state);
            dbm::fed_t zone = state->zone;
            state->release();
            return zone;
        }
        dbm::fed_t box(Box b)
        {
            // Turns a box into a zone of the same shape as stored ones, for exact comparison.
            SymbolicState* state = takeState();
            setBox(*state, b);
            dbm::fed_t zone = state->zone;
            state->release();
            return zone;
        }

        std::unique_ptr<StateSet<const void*>> set;
    };

    TEST_P(StateSetTest, EmptySetAndFirstAdds)
    {
        EXPECT_EQ(set->size(), 0);
        EXPECT_FALSE(contains(0, 0, SMALL));
        base::Ref<Enumerator<const void*>> keys(set->enumerate());
        const void* key = nullptr;
        EXPECT_FALSE(keys->next(key));

        // Locking writes the node's key and adds ADD_KEY_LOCKED to the result.
        EXPECT_EQ(add(0, 0, SMALL, true, key), ADD_NEW | ADD_KEY_LOCKED);
        EXPECT_NE(key, nullptr);
        const void* untouched = nullptr;
        // An unlocked add leaves the key argument as it was.
        EXPECT_EQ(add(1, 0, SMALL, false, untouched), ADD_NEW);
        EXPECT_EQ(untouched, nullptr);
        EXPECT_EQ(set->size(), 2);
        EXPECT_TRUE(contains(0, 0, SMALL));
        EXPECT_FALSE(contains(0, 1, SMALL));  // another integer value
        EXPECT_FALSE(contains(2, 0, SMALL));  // another location
        set->unlock(key);
        EXPECT_TRUE(set->isStored(key));  // unlocking a stored key keeps it stored
    }

    // Rows: a stored state (zone, meta cost) and a new one; the result of add,
    // the set's size afterwards and whether the first node is still stored.
    TEST_P(StateSetTest, CoverageFollowsZonesAndCostValues)
    {
        struct Case
        {
            const char* what;
            Box stored;
            int32_t storedCost;
            Box added;
            int32_t addedCost;
            int result;
            int size;
            bool firstStored;
        };
        // Coverage rule checked row by row: the new state is covered when its zone is included and
        // its cost is not lower; a stored state goes when the new zone includes it and the new
        // cost is not higher. Example: SMALL at cost 3 against SMALL at cost 4 is not covered,
        // includes the stored zone at a lower cost, and so replaces it, leaving size 1.
        const Case cases[] = {
            {"equal, same cost: covered", SMALL, 4, SMALL, 4, ADD_COVERED, 1, true},
            {"equal, higher cost: covered", SMALL, 4, SMALL, 6, ADD_COVERED, 1, true},
            {"equal, lower cost: replaces", SMALL, 4, SMALL, 3, ADD_NEW, 1, false},
            {"included, same cost: covered", LARGE, 4, SMALL, 4, ADD_COVERED, 1, true},
            {"included, lower cost: both kept", LARGE, 4, SMALL, 3, ADD_NEW, 2, true},
            {"includes, same cost: replaces", SMALL, 4, LARGE, 4, ADD_NEW, 1, false},
            {"includes, higher cost: both kept", SMALL, 4, LARGE, 5, ADD_NEW, 2, true},
            {"overlap: both kept", LEFT, 4, RIGHT, 4, ADD_NEW, 2, true},
        };
        // Costs come from the meta value for every set made here.
        setProgressMeasure(metaCost);
        for (const Case& c : cases) {
            // Each row starts from an empty set so rows cannot cover one another.
            set.reset(GetParam().make());
            set->setProperty(verifier::SYSTEM, system.get());
            set->prepare();
            const void* first = nullptr;
            // An unlocked add writes no key, so the first node's key is read from the enumeration.
            ASSERT_EQ(add(0, 0, c.stored, false, first, c.storedCost), ADD_NEW) << c.what;
            base::Ref<Enumerator<const void*>> keys(set->enumerate());
            ASSERT_TRUE(keys->next(first));
            const void* key = nullptr;
            EXPECT_EQ(add(0, 0, c.added, false, key, c.addedCost), c.result) << c.what;
            EXPECT_EQ(set->size(), c.size) << c.what;
            if (c.firstStored) {
                EXPECT_TRUE(set->isStored(first)) << c.what;
            }
            // A removed unlocked node is gone at once.
            EXPECT_EQ(allocated(), static_cast<uint32_t>(c.size)) << c.what;
        }
    }

    // Two discrete parts with one discrete hash share a chain: each state is
    // told from the other's by its values, whichever node a look-up meets
    // first, and is covered only by states of its own discrete part.
    TEST_P(StateSetTest, DiscretePartsWithOneHashStayApart)
    {
        // A probe state gives the location ids, whose hash seeds the hash over the integers.
        SymbolicState* probe = make(0, 0, 0, 0, SMALL);
        std::vector<uint32_t> ids(probe->processCount);
        probe->getLocationIds(ids.data());
        uint32_t seed = hash_words(ids.data(), probe->processCount, 0);
        probe->release();
        // A collision of the hash over the integer pair, found by the birthday bound.
        std::unordered_map<uint32_t, int32_t> seen;
        int32_t a = -1;
        int32_t b = -1;
        for (int32_t k = 0; a < 0; ++k) {
            // Stops the search after 2^22 tries if no collision turns up.
            ASSERT_LT(k, 1 << 22);
            // Two integers per state: k % 4096 and k / 4096.
            int32_t values[2] = {k % 4096, k / 4096};
            uint32_t h = hash_words(reinterpret_cast<const uint32_t*>(values), 2, seed);
            auto found = seen.emplace(h, k);
            if (!found.second) {
                a = found.first->second;
                b = k;
            }
        }
        // The state of k carries the same integer pair that was hashed.
        auto stateOf = [&](int32_t k, Box box) { return make(0, 0, k % 4096, k / 4096, box); };
        auto hashOf = [&](int32_t k) {
            SymbolicState* state = stateOf(k, SMALL);
            uint32_t h = discreteHashOf(*state, ids);
            state->release();
            return h;
        };
        // The set's own discrete hash agrees, so a and b really land in one chain.
        ASSERT_EQ(hashOf(a), hashOf(b));

        auto addState = [&](int32_t k, Box box) {
            SymbolicState* state = stateOf(k, box);
            const void* key = nullptr;
            int result = set->add(state, false, key, false);
            state->release();
            return result;
        };
        auto containsState = [&](int32_t k, Box box) {
            SymbolicState* state = stateOf(k, box);
            bool result = set->contains(state);
            state->release();
            return result;
        };
        // LEFT and RIGHT overlap without inclusion, so each part keeps both zones.
        EXPECT_EQ(addState(a, LEFT), 1);
        EXPECT_EQ(addState(b, RIGHT), 1);
        EXPECT_EQ(addState(a, RIGHT), 1) << "not covered by the other part's zone";
        EXPECT_EQ(addState(b, LEFT), 1);
        // SMALL lies inside LEFT of its own part and so is covered there.
        EXPECT_EQ(addState(a, SMALL), 0);
        EXPECT_EQ(addState(b, SMALL), 0);
        EXPECT_EQ(set->size(), 4);
        for (int32_t k : {a, b}) {
            EXPECT_TRUE(containsState(k, LEFT));
            EXPECT_TRUE(containsState(k, RIGHT));
            // LARGE lies in neither stored zone of a part, so it is not contained.
            EXPECT_FALSE(containsState(k, LARGE));
        }
    }

    TEST_P(StateSetTest, ALargerStateSwallowsEveryStateItIncludes)
    {
        const void* key = nullptr;
        EXPECT_EQ(add(0, 0, SMALL, false, key), ADD_NEW);
        EXPECT_EQ(add(0, 0, OTHER, false, key), ADD_NEW);
        // i = 1 is another discrete part, so LARGE at i = 0 cannot swallow it.
        EXPECT_EQ(add(0, 1, SMALL, false, key), ADD_NEW);  // another discrete part stays
        EXPECT_EQ(add(0, 0, LARGE, false, key), ADD_NEW);
        // LARGE swallowed SMALL and OTHER at i = 0, leaving LARGE and the i = 1 state.
        EXPECT_EQ(set->size(), 2);
        EXPECT_TRUE(contains(0, 0, OTHER));
        EXPECT_TRUE(contains(0, 0, SMALL, 7));  // meta values are not compared
    }

    TEST_P(StateSetTest, ReusedKeyLeadsToTheSwallowingStateAndIsHandedOut)
    {
        bool reuse = true;
        // With reuse, a locked key whose state is swallowed is handed to the swallowing state.
        set->setProperty(verifier::REUSE_KEYS, &reuse);
        const void* waiting = nullptr;
        ASSERT_EQ(add(0, 0, SMALL, true, waiting), ADD_NEW | ADD_KEY_LOCKED);
        // Each state swallows the one before. Regressions: the forwarded key
        // was written out as null; and the second swallow handed back the node
        // that the key led to, which no holder knows, so the sweep-line list
        // never found it among its explored keys.
        for (Box larger : {MIDDLE, LARGE}) {
            const void* out = nullptr;
            // The result carries no ADD_KEY_LOCKED: no new key is handed out, only the waiting
            // one.
            EXPECT_EQ(add(0, 0, larger, true, out), ADD_NEW);
            // The waiting key comes back instead of a new one.
            EXPECT_EQ(out, waiting);
            EXPECT_TRUE(set->isStored(waiting));
            // The key now leads to the larger zone.
            EXPECT_EQ(zoneOf(waiting).compare(box(larger)), dbm::EQUAL);
            EXPECT_EQ(set->size(), 1);
            EXPECT_EQ(allocated(), 2u);  // the key's own node and the newest, none between
        }
        set->remove(waiting);  // the new node is locked: it stays until unlocked
        EXPECT_FALSE(set->isStored(waiting));
        EXPECT_EQ(set->size(), 0);
        set->unlock(waiting);
        // Unlocking frees both nodes: the removed newest one and the key's own.
        EXPECT_EQ(allocated(), 0u);
    }

    // Many keys at once, each forwarded up to twice in random turns while
    // others are let go: every key still waiting leads to its newest state,
    // and letting go of all of them leaves exactly the stored nodes.
    TEST_P(StateSetTest, EveryForwardedKeyLeadsToItsNewestStateAmongMany)
    {
        bool reuse = true;
        set->setProperty(verifier::REUSE_KEYS, &reuse);
        // i runs from -100 to 99, one discrete part per key.
        constexpr int32_t PARTS = 200;  // discrete parts: the values of i
        const Box boxes[] = {SMALL, MIDDLE, LARGE};
        std::vector<const void*> keys(PARTS);
        std::vector<int> grown(PARTS, 0);
        std::vector<int32_t> waiting;
        for (int32_t k = 0; k < PARTS; ++k) {
            ASSERT_EQ(add(0, k - 100, SMALL, true, keys[k]), ADD_NEW | ADD_KEY_LOCKED);
            waiting.push_back(k);
        }
        std::mt19937 draw(11);
        // Stops once three quarters of the keys have been let go.
        while (waiting.size() > PARTS / 4) {
            const size_t at = draw() % waiting.size();
            const int32_t k = waiting[at];
            // A key still below LARGE grows with chance 2/3; otherwise it is unlocked and let go.
            if (grown[k] < 2 && draw() % 3 != 0) {
                const void* out = nullptr;
                // The next larger box swallows the current one, so the waiting key must be handed
                // back.
                ASSERT_EQ(add(0, k - 100, boxes[++grown[k]], true, out), ADD_NEW);
                ASSERT_EQ(out, keys[k]) << k;
            } else {
                set->unlock(keys[k]);
                waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(at));
            }
        }
        for (int32_t k : waiting) {
            // Each waiting key leads to the last box it grew to.
            EXPECT_EQ(zoneOf(keys[k]).compare(box(boxes[grown[k]])), dbm::EQUAL) << k;
            set->unlock(keys[k]);
        }
        // Every part ends with exactly one stored state.
        EXPECT_EQ(set->size(), PARTS);
        // Nothing lingers after all unlocks: one node per stored state.
        EXPECT_EQ(allocated(), static_cast<uint32_t>(PARTS));
    }

    TEST_P(StateSetTest, WithoutReuseASwallowedWaitingKeyGoesAtUnlock)
    {
        const void* waiting = nullptr;
        ASSERT_EQ(add(0, 0, SMALL, true, waiting), ADD_NEW | ADD_KEY_LOCKED);
        const void* out = nullptr;
        // Without reuse, the larger state gets a new locked key of its own.
        EXPECT_EQ(add(0, 0, LARGE, true, out), ADD_NEW | ADD_KEY_LOCKED);
        EXPECT_NE(out, waiting);
        EXPECT_FALSE(set->isStored(waiting));
        // The swallowed node is no longer stored but its lock keeps it allocated.
        EXPECT_EQ(allocated(), 2u);
        set->unlock(waiting);
        EXPECT_EQ(allocated(), 1u);
        // The new node is the one that stays.
        EXPECT_TRUE(set->isStored(out));
    }

    TEST_P(StateSetTest, RemoveKeepsALockedNodeUntilUnlock)
    {
        const void* locked = nullptr;
        const void* unlocked = nullptr;
        ASSERT_EQ(add(0, 0, SMALL, true, locked), ADD_NEW | ADD_KEY_LOCKED);
        ASSERT_EQ(add(1, 0, SMALL, false, unlocked), ADD_NEW);
        base::Ref<Enumerator<const void*>> keys(set->enumerate());
        std::vector<const void*> all;
        const void* key;
        while (keys->next(key)) {
            all.push_back(key);
        }
        ASSERT_EQ(all.size(), 2u);
        // The unlocked add wrote no key, so its key is the enumerated one that is not the locked
        // key.
        for (const void* k : all) {
            if (k != locked) {
                unlocked = k;
            }
        }
        set->remove(locked);
        EXPECT_FALSE(set->isStored(locked));
        // The removed locked node stays allocated until unlock.
        EXPECT_EQ(allocated(), 2u);
        set->unlock(locked);
        EXPECT_EQ(allocated(), 1u);
        // An unlocked node is freed at once on removal.
        set->remove(unlocked);
        EXPECT_EQ(allocated(), 0u);
        EXPECT_EQ(set->size(), 0);
    }

    TEST_P(StateSetTest, PurgeKeepsLockedAndMarkedNodes)
    {
        const void* key = nullptr;
        const void* locked = nullptr;
        // Nodes: (0, 0) plain, (0, 1) marked, (0, 2) locked, and location 1 plain.
        add(0, 0, SMALL, false, key);
        add(0, 1, SMALL, false, key, 0, true);  // marked
        ASSERT_EQ(add(0, 2, SMALL, true, locked), ADD_NEW | ADD_KEY_LOCKED);
        add(1, 0, SMALL, false, key);
        // Adding the marked state again is covered by its stored node.
        EXPECT_EQ(add(0, 1, SMALL, false, key), ADD_COVERED);
        set->purge();
        // Purge kept the marked and the locked node and dropped the two plain ones.
        EXPECT_EQ(set->size(), 2);
        EXPECT_TRUE(contains(0, 1, SMALL));
        EXPECT_TRUE(contains(0, 2, SMALL));
        EXPECT_FALSE(contains(0, 0, SMALL));
        set->unlock(locked);
        set->purge();
        // Once unlocked, the former locked node goes at the next purge; only the marked one is
        // left.
        EXPECT_EQ(set->size(), 1);
        EXPECT_TRUE(set->isMarked(locked) == false);
    }

    TEST_P(StateSetTest, EnumerationSurvivesRemovingTheKeyJustReturned)
    {
        const void* key = nullptr;
        for (int32_t i = 0; i < 5000; ++i) {  // beyond twice 4096 buckets: the table grows
            add(static_cast<uint32_t>(i % 3), i, SMALL, false, key);
        }
        EXPECT_EQ(set->size(), 5000);
        base::Ref<Enumerator<const void*>> keys(set->enumerate());
        int seen = 0;
        while (keys->next(key)) {
            ++seen;
            // Removing the key just returned must not disturb the rest of the enumeration.
            set->remove(key);
        }
        EXPECT_EQ(seen, 5000);
        EXPECT_EQ(set->size(), 0);
        // Every removed unlocked node was freed.
        EXPECT_EQ(allocated(), 0u);
    }

    TEST_P(StateSetTest, ANegativeTraceIndexOtherThanMinusOneIsStoredAsNone)
    {
        SymbolicState* state = make(0, 0, 0, 0, SMALL);
        // A trace index below -1 is written, together with a persistent flag, to see what survives
        // storage.
        state->traceIndex = -5;
        state->persistent = 1;
        const void* key = nullptr;
        ASSERT_EQ(set->add(state, true, key, false), ADD_NEW | ADD_KEY_LOCKED);
        SymbolicState* back = takeState();
        set->retrieve(key, back);
        // Negative values other than -1 come back as -1, while the persistent flag is kept.
        EXPECT_EQ(back->traceIndex, -1);
        EXPECT_EQ(back->persistent, 1);
        back->release();
        state->release();
        set->unlock(key);
    }

    TEST_P(StateSetTest, ReduceAfterNodesExistIsIgnored)
    {
        const void* key = nullptr;
        ASSERT_EQ(add(0, 0, SMALL, true, key), ADD_NEW | ADD_KEY_LOCKED);
        bool reduce = false;
        // Reduction is switched off and prepare is run again while a node exists.
        set->setProperty(verifier::REDUCE, &reduce);
        set->prepare();
        // The stored zone still comes back unchanged, and coverage still finds it.
        EXPECT_EQ(zoneOf(key).compare(box(SMALL)), dbm::EQUAL);
        const void* other = nullptr;
        EXPECT_EQ(add(0, 0, SMALL, false, other), ADD_COVERED);
        set->unlock(key);
    }

    TEST_P(StateSetTest, CloneEmptyKeepsTheKindAndSettings)
    {
        const void* key = nullptr;
        add(0, 0, SMALL, false, key);
        // The clone starts empty but keeps the kind and the system.
        std::unique_ptr<StateSet<const void*>> clone(set->cloneEmpty());
        // A clone needs its own prepare before use.
        clone->prepare();
        EXPECT_EQ(clone->size(), 0);
        SymbolicState* state = make(0, 0, 0, 0, SMALL);
        EXPECT_EQ(clone->add(state, false, key, false), ADD_NEW);
        EXPECT_TRUE(clone->contains(state));
        state->release();
    }

    // Independent truth for coverage: a stored state is removed only by a
    // state that covers it, so every state added so far stays covered by
    // some stored state (zone included, cost not below) whatever the order;
    // keys locked meanwhile and forwarded by reuse all go at unlock.
    TEST_P(StateSetTest, EveryAddedStateStaysCoveredOnRandomSequences)
    {
        setProgressMeasure(metaCost);
        bool reuse = true;
        set->setProperty(verifier::REUSE_KEYS, &reuse);
        struct Added
        {
            uint32_t p;
            int32_t i;
            Box box;
            int32_t cost;
        };
        std::mt19937 draw(7);
        std::vector<Added> added;
        std::vector<const void*> locked;
        for (int step = 0; step < 300; ++step) {
            // Bounds 0 to 3, so boxes may be points or lines and often overlap or nest.
            auto bound = [&draw]() { return static_cast<int32_t>(draw() % 4); };
            int32_t a = bound(), b = bound(), c = bound(), d = bound();
            // Two locations, two integer values and costs 0 to 2 keep collisions frequent.
            Added next{static_cast<uint32_t>(draw() % 2), static_cast<int32_t>(draw() % 2),
                       Box{std::min(a, b), std::max(a, b), std::min(c, d), std::max(c, d)},
                       static_cast<int32_t>(draw() % 3)};
            const void* key = nullptr;
            // About half the adds lock their key; with reuse, only results carrying ADD_KEY_LOCKED
            // hand out a key to unlock.
            int result = add(next.p, next.i, next.box, draw() % 2 == 0, key, next.cost);
            if ((result & ADD_KEY_LOCKED) != 0) {
                locked.push_back(key);
            }
            added.push_back(next);
            // Every state added so far is checked after each step.
            for (const Added& old : added) {
                ASSERT_TRUE(contains(old.p, old.i, old.box, old.cost))
                    << "step " << step << ": lost (" << old.p << ", " << old.i << ") [" << old.box.xl << ","
                    << old.box.xh << "]x[" << old.box.yl << "," << old.box.yh << "] cost " << old.cost;
            }
        }
        std::vector<const void*> keys;
        base::Ref<Enumerator<const void*>> enumerator(set->enumerate());
        const void* key = nullptr;
        while (enumerator->next(key)) {
            keys.push_back(key);
        }
        // The enumeration yields exactly one key per stored state.
        EXPECT_EQ(keys.size(), static_cast<size_t>(set->size()));
        for (const void* k : locked) {
            set->unlock(k);
        }
        // After every unlock, no node is left beyond the stored ones.
        EXPECT_EQ(allocated(), static_cast<uint32_t>(set->size()));
    }

    INSTANTIATE_TEST_SUITE_P(Kinds, StateSetTest,
                             ::testing::Values(Kind{"Storage", newStorageStateSet},
                                               Kind{"Shared", newSharedStateSet},
                                               Kind{"Simple", newSimpleStateSet}),
                             [](const ::testing::TestParamInfo<Kind>& info) {
                                 // The kind's name becomes the test-name suffix.
                                 return std::string(info.param.name);
                             });

    // ------------------------------------------------------------------------

    using StateSetKinds = ListNetwork;

    // Every kind, with and without reduction, gives back exactly the state
    // it stored (one DBM), whatever the zone's dimension-specific encoding.
    TEST_F(StateSetKinds, RetrievedStatesEqualTheStoredOnesInEveryKind)
    {
        const std::function<StateSet<const void*>*()> kinds[] = {newStorageStateSet, newConvexHullStateSet,
                                                                 newSharedStateSet, newSimpleStateSet};
        // Boxes include a single point and wide bounds, to exercise the encoding of small and
        // large bounds.
        const Box boxes[] = {SMALL, LARGE, OTHER, Box{0, 0, 0, 0}, Box{3, 1000, 0, 30000}};
        for (bool reduce : {true, false}) {
            // All four kinds, including the convex-hull kind.
            for (size_t k = 0; k < 4; ++k) {
                std::unique_ptr<StateSet<const void*>> set(kinds[k]());
                set->setProperty(verifier::SYSTEM, system.get());
                set->setProperty(verifier::REDUCE, &reduce);
                set->prepare();
                for (size_t b = 0; b < 5; ++b) {
                    SymbolicState* state = make(static_cast<uint32_t>(b % 3), 2, static_cast<int32_t>(b), -7,
                                                boxes[b], 40 + static_cast<int32_t>(b));
                    // The trace index and persistent flag are set so the round trip covers them as
                    // well.
                    state->traceIndex = static_cast<int32_t>(b) * 10;
                    state->persistent = static_cast<int32_t>(b % 2);
                    const void* key = nullptr;
                    ASSERT_EQ(set->add(state, true, key, false), ADD_NEW | ADD_KEY_LOCKED);
                    SymbolicState* back = takeState();
                    set->retrieve(key, back);
                    // sameState compares the whole state, so locations, integers, metas and flags
                    // must all survive.
                    EXPECT_TRUE(sameState(*state, *back))
                        << "kind " << k << " reduce " << reduce << "\nstored   " << describe(*state)
                        << "\nretrieved " << describe(*back);
                    back->release();
                    state->release();
                    set->unlock(key);
                }
            }
        }
    }

    TEST_F(StateSetKinds, ConvexHullSetMergesOverlappingZones)
    {
        for (bool waiting : {true, false}) {
            std::unique_ptr<StateSet<const void*>> set(newConvexHullStateSet());
            set->setProperty(verifier::SYSTEM, system.get());
            set->prepare();
            SymbolicState* first = make(0, 0, 0, 0, LEFT);
            const void* key = nullptr;
            // One run locks the first key; the other leaves it unlocked and reads its key from the
            // enumeration.
            ASSERT_EQ(set->add(first, waiting, key, false), waiting ? ADD_NEW | ADD_KEY_LOCKED : ADD_NEW);
            first->release();
            if (!waiting) {
                base::Ref<Enumerator<const void*>> keys(set->enumerate());
                ASSERT_TRUE(keys->next(key));
            }
            SymbolicState* second = make(0, 0, 0, 0, RIGHT);
            const void* out = nullptr;
            // With a waiting key, the merge hands back that key without a new lock; otherwise the
            // merged node is locked now and its key handed out.
            EXPECT_EQ(set->add(second, true, out, false), waiting ? ADD_NEW : ADD_NEW | ADD_KEY_LOCKED);
            // Both runs merge into the first node, so its key comes back.
            EXPECT_EQ(out, key);
            // Both zones are now the hull of the two boxes, computed by the DBM library.
            SymbolicState* hull = make(0, 0, 0, 0, LEFT);
            SymbolicState* right = make(0, 0, 0, 0, RIGHT);
            // Copies LEFT's 3 × 3 matrix, the reference clock plus two clocks, to hold the hull.
            std::vector<raw_t> matrix(hull->zone.getList()->dbm.getEntries(),
                                      hull->zone.getList()->dbm.getEntries() + 9);
            dbm_convex_hull(matrix.data(), right->zone.getList()->dbm.getEntries(), 3);
            hull->zone.assign_matrix(matrix.data());
            right->release();
            // The added state's own zone is rewritten to the hull.
            EXPECT_EQ(second->zone.compare(hull->zone), dbm::EQUAL) << describe(*second);
            SymbolicState* back = takeState();
            set->retrieve(key, back);
            EXPECT_EQ(back->zone.compare(hull->zone), dbm::EQUAL) << describe(*back);
            EXPECT_EQ(set->size(), 1);
            SymbolicState* inside = make(0, 0, 0, 0, SMALL);
            // SMALL lies inside the hull and is covered without a lock.
            EXPECT_EQ(set->add(inside, true, out, false), ADD_COVERED);
            EXPECT_TRUE(set->contains(inside));
            for (SymbolicState* s : {second, hull, back, inside}) {
                s->release();
            }
            // In both runs the first node holds a lock at this point, which is released here.
            set->unlock(key);
        }
    }

    // An explored zone is stored unless the stored one covers it, replaces a
    // stored zone it includes, and leaves alone one it neither includes nor
    // is included in: their hull would hold valuations nobody explored.
    TEST_F(StateSetKinds, ConvexHullSetStoresAnExploredZoneWithoutAHull)
    {
        struct Case
        {
            const char* why;
            Box stored, explored;
            bool changed;
            Box after;
        };
        // The result of addExplored and the zone stored afterwards, one row per relation between
        // the two zones.
        const Case cases[] = {
            {"covered", MIDDLE, SMALL, false, MIDDLE},
            {"equal", MIDDLE, MIDDLE, false, MIDDLE},
            {"includes the stored zone", SMALL, LARGE, true, LARGE},
            {"overlapping: no hull", LEFT, RIGHT, false, LEFT},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.why);
            std::unique_ptr<StateSet<const void*>> made(newConvexHullStateSet());
            auto* set = static_cast<verifier::ConvexHullStateSet*>(made.get());
            set->setProperty(verifier::SYSTEM, system.get());
            set->prepare();
            SymbolicState* first = make(0, 0, 0, 0, c.stored);
            EXPECT_TRUE(set->addExplored(first));  // new
            SymbolicState* second = make(0, 0, 0, 0, c.explored);
            EXPECT_EQ(c.changed, set->addExplored(second));
            // Every case leaves exactly one node.
            EXPECT_EQ(1, set->size());
            base::Ref<Enumerator<const void*>> keys(set->enumerate());
            const void* key = nullptr;
            ASSERT_TRUE(keys->next(key));
            SymbolicState* back = takeState();
            set->retrieve(key, back);
            SymbolicState* after = make(0, 0, 0, 0, c.after);
            EXPECT_EQ(dbm::EQUAL, back->zone.relation_exact(after->zone)) << describe(*back);
            for (SymbolicState* s : {first, second, back, after}) {
                s->release();
            }
        }
    }

    // A set whose node creation can be made to fail, to reach the end of an
    // add that found a pending key but made no node.
    struct FailingStorageSet : StorageStateSet
    {
        // One-shot switch: the next node creation throws, then creation works again.
        bool failNext = false;
        // Exposes the set's pendingKey so the test can see it cleared.
        Node* pending() const { return pendingKey; }
        Node* createNode(SymbolicState* state) override
        {
            if (failNext) {
                failNext = false;
                throw std::bad_alloc();
            }
            return StorageStateSet::createNode(state);
        }
    };

    TEST_F(StateSetKinds, APendingKeyNeverOutlivesItsAdd)
    {
        FailingStorageSet set;
        bool reuse = true;
        set.setProperty(verifier::REUSE_KEYS, &reuse);
        set.setProperty(verifier::SYSTEM, system.get());
        set.prepare();
        SymbolicState* small = make(0, 0, 0, 0, SMALL);
        SymbolicState* large = make(0, 0, 0, 0, LARGE);
        const void* waiting = nullptr;
        ASSERT_EQ(set.add(small, true, waiting, false), ADD_NEW | ADD_KEY_LOCKED);
        set.failNext = true;
        const void* out = nullptr;
        // LARGE would swallow the waiting node, but no node gets made for it.
        EXPECT_THROW(set.add(large, true, out, false), std::bad_alloc);
        // Regression: the swallowed node stayed pending, so after unlock
        // freed it the next add forwarded freed memory to its new node.
        EXPECT_EQ(set.pending(), nullptr);
        set.unlock(waiting);
        // The waiting node, removed when it was swallowed, is freed at unlock.
        EXPECT_EQ(set.allocatedNodes(), 0u);
        // A fresh add gets its own new locked key, with nothing left to hand over.
        EXPECT_EQ(set.add(large, true, out, false), ADD_NEW | ADD_KEY_LOCKED);
        EXPECT_TRUE(set.isStored(out));
        set.unlock(out);
        small->release();
        large->release();
    }

    TEST_F(StateSetKinds, EmptyZonesAreIncludedInEveryZone)
    {
        for (auto kind : {newStorageStateSet, newSharedStateSet, newSimpleStateSet}) {
            std::unique_ptr<StateSet<const void*>> set(kind());
            set->setProperty(verifier::SYSTEM, system.get());
            set->prepare();
            SymbolicState* empty = make(0, 0, 0, 0, SMALL);
            // The zone is emptied after make, so the empty zone gets stored.
            empty->zone.make_empty();
            const void* key = nullptr;
            ASSERT_EQ(set->add(empty, true, key, false), ADD_NEW | ADD_KEY_LOCKED);
            SymbolicState* back = takeState();
            set->retrieve(key, back);
            // The empty zone survives the round trip.
            EXPECT_TRUE(back->zone.isEmpty());
            SymbolicState* full = make(0, 0, 0, 0, SMALL);
            const void* out = nullptr;
            EXPECT_EQ(set->add(full, false, out, false), ADD_NEW);  // includes the empty zone
            // Still contained: the full zone includes the empty one.
            EXPECT_TRUE(set->contains(empty));
            for (SymbolicState* s : {empty, back, full}) {
                s->release();
            }
            set->unlock(key);
        }
    }

    TEST_F(StateSetKinds, SimpleSetRefusesMoreThan65535Locations)
    {
        // One process with 65536 locations, one above the limit named by the test.
        base::Ref<System> big(new System(70000));
        base::Ref<Process> process(new Process(65536, "Big"));
        big->addProcess(process);
        for (uint32_t i = 0; i < 65536; ++i) {
            process->setLocation(i, big->locationTable.add(0, static_cast<int32_t>(i), "l", false, false));
        }
        std::unique_ptr<StateSet<const void*>> set(newSimpleStateSet());
        // The simple set refuses the system when it is given, before prepare.
        EXPECT_THROW(set->setProperty(verifier::SYSTEM, big.get()), RuntimeError);
    }
}

namespace
{
    using NoClockSets = list_test::ListNetwork;

    // Without clocks every zone is the one DBM of dimension 1, which the zone
    // stores never store: states differ by their discrete part alone.
    TEST_F(NoClockSets, StatesWithoutClocksAreStoredAndFound)
    {
        // Only the reference clock is left, so takeState gives dimension 1.
        ClockInfo::clear();
        ClockInfo::add("t(0)");
        for (auto kind : {newStorageStateSet, newConvexHullStateSet, newSharedStateSet, newSimpleStateSet}) {
            std::unique_ptr<StateSet<const void*>> set(kind());
            set->setProperty(verifier::SYSTEM, system.get());
            set->prepare();
            SymbolicState* state = takeState();
            ASSERT_EQ(state->zone.getDimension(), 1u);
            state->integers[0] = 3;
            const void* key = nullptr;
            ASSERT_EQ(set->add(state, true, key, false), ADD_NEW | ADD_KEY_LOCKED);
            // The same discrete part again is covered.
            EXPECT_EQ(set->add(state, true, key, false), ADD_COVERED);
            SymbolicState* back = takeState();
            set->retrieve(key, back);
            EXPECT_TRUE(sameState(*state, *back)) << describe(*back);
            // Another integer value makes a different discrete part, which is not found.
            state->integers[0] = 4;
            EXPECT_FALSE(set->contains(state));
            back->release();
            state->release();
            set->unlock(key);
        }
    }
}
