/*
 * Tests passed-waiting lists that share one CSS store, each list with its own queue order. The
 * fixture builds lists that are connected to a recording sink and then prepared. put wraps a
 * freshly made state into a successor with no edges, and take gets, retrieves and releases one
 * waiting entry, printing it as "location/integer". The tests check several things: that labels
 * keep lists apart, that covered states are refused and larger ones remove smaller records, and
 * that removed records are freed only once no queue key refers to them. They also cover cost-aware
 * covering, the hull variant, enumeration, statistics and direct store look-ups.
 */
#include "verifier/lists/css.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "model/exceptions.h"
#include "verifier/list_fixture.h"
#include "verifier/lists/css_passed_waiting.h"
#include "verifier/search_properties.h"

using model::Bug;
using model::ConstEdgeArray;
using model::setProgressMeasure;
using model::SymbolicState;
using verifier::CHPassedWaitingList;
using verifier::CSS;
using verifier::CSSPassedWaitingList;
using verifier::DefaultStatisticsCollector;
using verifier::PassedWaitingList;
using verifier::QueueOrder;
using verifier::successor_t;
using verifier::SymbolicStateReference;

namespace
{
    using list_test::Box;
    using list_test::ListNetwork;
    using list_test::RecordingSink;

    // Going by the tests below, a state over SMALL is covered by one over LARGE at the same
    // discrete part, while LEFT and RIGHT overlap without either covering the other.
    const Box SMALL{1, 2, 1, 2};
    const Box LARGE{0, 5, 0, 5};
    const Box LEFT{0, 3, 0, 3};
    const Box RIGHT{2, 5, 2, 5};

    // Progress measure for ACheaperStateIsNotCovered: the first meta variable is read as the cost,
    // which the tests set through put's last argument.
    int32_t metaCost(const SymbolicState* state)
    {
        return state->metas[0];
    }

    class CSSTest : public ListNetwork
    {
    protected:
        void SetUp() override
        {
            ListNetwork::SetUp();
            // A fresh store for each test, so label numbering starts again from 1 (see the first
            // test).
            css = base::Ref<CSS>(new CSS(true));
        }
        void TearDown() override
        {
            // The lists are reset before the store reference is dropped, because each list holds
            // the raw pointer css.get() and the raw pointer to its queue order.
            first.reset();
            second.reset();
            css = base::Ref<CSS>();
            ListNetwork::TearDown();
        }

        /// A list of the kind over the shared store with its own queue.
        template <class List = CSSPassedWaitingList>
        std::unique_ptr<PassedWaitingList> makeList(QueueOrder<const void*>& order)
        {
            std::unique_ptr<PassedWaitingList> list(new List(css.get(), &order));
            // Connect before prepare, so the list has its sink when it gets ready.
            list->connect(&sink);
            list->prepare();
            return list;
        }

        bool put(PassedWaitingList& list, uint32_t p, int32_t i, Box box, int32_t m = 0)
        {
            // The edge array is empty because only the state matters to the list; p becomes the
            // location index and i the first integer, which take prints back as "p/i".
            successor_t pair{make(p, 0, i, 0, box, m), ConstEdgeArray()};
            // Returns false when the list refuses the state, as it does for a covered one.
            return list.put(&pair);
        }

        /// get, retrieve and release(remove): the state's "p/i", or "-".
        std::string take(PassedWaitingList& list, bool remove, SymbolicState** kept = nullptr)
        {
            SymbolicStateReference* reference = nullptr;
            // get returns false once nothing is left to hand out, and take reports that as "-".
            if (!list.get(&reference)) {
                return "-";
            }
            // The stored state is written into a state taken from the pool, and the caller
            // releases it unless kept is given.
            SymbolicState* state = takeState();
            reference->retrieve(state);
            // With remove false the record stays passed; with true it leaves the passed set as
            // well, as the transient case in the second test shows.
            reference->release(remove);
            std::string out =
                std::to_string(state->locations[0]->localIndex) + "/" + std::to_string(state->integers[0]);
            // The caller now owns the state and must release it.
            if (kept != nullptr) {
                *kept = state;
            } else {
                state->release();
            }
            return out;
        }

        base::Ref<CSS> css;
        RecordingSink sink;
        QueueOrder<const void*> firstOrder;
        QueueOrder<const void*> secondOrder;
        // These are declared after css and the orders, so they are destroyed before them even
        // without TearDown.
        std::unique_ptr<PassedWaitingList> first;
        std::unique_ptr<PassedWaitingList> second;
    };

    TEST_F(CSSTest, ListsOnOneStoreKeepToTheirOwnLabels)
    {
        first = makeList(firstOrder);
        second = makeList(secondOrder);
        auto* a = static_cast<CSSPassedWaitingList*>(first.get());
        auto* b = static_cast<CSSPassedWaitingList*>(second.get());
        // The first list takes passed label 1 and waiting label 2, so the second list's passed
        // label continues at 3.
        EXPECT_EQ(1, a->getPassedLabel());
        EXPECT_EQ(2, a->getWaitingLabel());
        EXPECT_EQ(3, b->getPassedLabel());
        EXPECT_EQ(-1, css->count(0));

        EXPECT_TRUE(put(*first, 0, 1, SMALL));
        EXPECT_TRUE(put(*second, 0, 1, SMALL));  // the other list's record does not cover it
        EXPECT_TRUE(put(*second, 1, 1, SMALL));
        // take with false leaves the state passed, so the second list then has two passed states
        // and one still waiting.
        EXPECT_EQ("0/1", take(*second, false));
        EXPECT_EQ(2, second->passedSize());
        EXPECT_EQ(1, second->size());
        // There are three records in all: one from the first list and two from the second.
        EXPECT_EQ(3u, css->size());

        // clear drops only the first list's record, so the store shrinks from 3 to 2 while the
        // second list's counts stay as they were.
        first->clear();
        EXPECT_EQ(0, first->passedSize());
        EXPECT_EQ(2, second->passedSize());  // still stored and counted
        EXPECT_EQ(2u, css->size());
        EXPECT_EQ("1/1", take(*second, false));
        EXPECT_EQ("-", take(*second, false));
        EXPECT_EQ(-1, css->count(0));
    }

    TEST_F(CSSTest, CoveredStatesAreRefusedAndLargerOnesSwallowWaitingRecords)
    {
        first = makeList(firstOrder);
        EXPECT_TRUE(put(*first, 0, 1, LARGE));
        successor_t covered{make(0, 0, 1, 0, SMALL), ConstEdgeArray()};
        // The pool size is taken after make, so the growth by one after the refused put shows the
        // covered state went back to the pool.
        const uint32_t afterMake = system->getPoolSize();
        EXPECT_FALSE(first->put(&covered));
        EXPECT_EQ(afterMake + 1, system->getPoolSize());
        EXPECT_EQ(1, first->passedSize());
        EXPECT_EQ(1, first->size());

        EXPECT_TRUE(put(*first, 1, 2, SMALL));
        EXPECT_TRUE(put(*first, 1, 2, LARGE));  // the waiting SMALL record goes
        EXPECT_EQ(2, first->passedSize());
        // LARGE at 0/1, LARGE at 1/2, and the removed SMALL at 1/2, which stays allocated until
        // its queue key comes up.
        EXPECT_EQ(3u, css->allocatedRecords());  // the removed one waits for its key
        EXPECT_EQ("0/1", take(*first, false));
        EXPECT_EQ("1/2", take(*first, false));  // the stale key was skipped and freed
        // Skipping the stale key freed the removed record, leaving only the two LARGE records.
        EXPECT_EQ(2u, css->allocatedRecords());
        EXPECT_EQ("-", take(*first, false));
        EXPECT_EQ(2, first->passedSize());
        EXPECT_EQ(0, first->size());

        EXPECT_TRUE(put(*first, 2, 3, SMALL));
        EXPECT_EQ("2/3", take(*first, true));  // transient: removed at release
        EXPECT_EQ(2, first->passedSize());
        EXPECT_EQ(2u, css->allocatedRecords());
    }

    TEST_F(CSSTest, ACheaperStateIsNotCovered)
    {
        setProgressMeasure(&metaCost);
        first = makeList(firstOrder);
        EXPECT_TRUE(put(*first, 0, 1, LARGE, 5));
        // At equal cost 5, SMALL lies inside LARGE and is refused.
        EXPECT_FALSE(put(*first, 0, 1, SMALL, 5));
        EXPECT_TRUE(put(*first, 0, 1, SMALL, 4));  // cheaper: kept beside the larger one
        EXPECT_EQ(2, first->passedSize());
        EXPECT_TRUE(put(*first, 0, 1, LARGE, 3));  // equal zone at a lower cost replaces, includes the other
        EXPECT_EQ(1, first->passedSize());
    }

    // Regression: a record added as passed kept its referenced bit although
    // no order held its key, so when a larger state removed it, it was never freed.
    TEST_F(CSSTest, ARemovedPassedRecordIsFreed)
    {
        first = makeList(firstOrder);
        SymbolicState* passed = make(0, 0, 1, 0, SMALL);
        // A second addPassed of the same state returns false.
        EXPECT_TRUE(first->addPassed(passed));
        EXPECT_FALSE(first->addPassed(passed));
        passed->release();
        EXPECT_EQ(1, first->passedSize());
        EXPECT_EQ(0, first->size());
        // LARGE covers the passed SMALL, so the SMALL record is removed and LARGE takes its place;
        // passedSize stays 1.
        EXPECT_TRUE(put(*first, 0, 1, LARGE));
        EXPECT_EQ(1, first->passedSize());
        // Only LARGE's record is left allocated, because the SMALL record had no queue key to wait
        // for.
        EXPECT_EQ(1u, css->allocatedRecords());
    }

    TEST_F(CSSTest, TheHullListMergesOverlappingZones)
    {
        first = makeList<CHPassedWaitingList>(firstOrder);
        EXPECT_TRUE(put(*first, 0, 1, LEFT));
        EXPECT_TRUE(put(*first, 0, 1, RIGHT));  // overlaps: stored as the hull, the old record goes
        EXPECT_EQ(1, first->passedSize());
        // Two keys remain in the order: LEFT's, now stale, and the hull's.
        EXPECT_EQ(2, firstOrder.size());
        EXPECT_FALSE(put(*first, 0, 1, SMALL));  // inside the hull
        SymbolicState* state = nullptr;
        EXPECT_EQ("0/1", take(*first, false, &state));  // the stale key is skipped
        ASSERT_NE(state, nullptr);
        for (Box box : {LEFT, RIGHT}) {
            SymbolicState* part = make(0, 0, 1, 0, box);
            // The state handed out must be a superset of both LEFT and RIGHT, so it is the hull
            // and not either part.
            EXPECT_NE(0, state->zone.compare(part->zone) & dbm::SUPERSET) << describe(*state);
            part->release();
        }
        state->release();
        EXPECT_EQ("-", take(*first, false));
        // The hull stays as the single passed record.
        EXPECT_EQ(1u, css->allocatedRecords());
    }

    TEST_F(CSSTest, EnumerationStatisticsAndStoreLookUps)
    {
        first = makeList(firstOrder);
        second = makeList(secondOrder);
        EXPECT_TRUE(put(*first, 0, 1, SMALL));
        EXPECT_TRUE(put(*first, 1, 2, SMALL));
        EXPECT_TRUE(put(*second, 2, 3, SMALL));
        // Enumeration walks the first list's passed states only, so integers 1 and 2 appear but
        // not the second list's 3.
        std::unique_ptr<pipeline::Source<SymbolicStateReference*>> states(first->enumerate());
        std::set<int32_t> seen;
        SymbolicStateReference* reference = nullptr;
        while (states->get(&reference)) {
            SymbolicState* state = takeState();
            reference->retrieve(state);
            reference->release(true);  // does nothing for an enumeration
            seen.insert(state->integers[0]);
            state->release();
        }
        EXPECT_EQ((std::set<int32_t>{1, 2}), seen);
        EXPECT_EQ(2, first->passedSize());

        SymbolicState* probe = make(1, 0, 2, 0, LARGE);
        const uint32_t hash = css->hashOf(*probe);
        // With an empty label set the look-up finds the record stored for location 1 and integer
        // 2, whose zone is SMALL.
        CSS::Record* record = css->findSameDiscrete(*probe, hash, CSS::LabelSet());
        ASSERT_NE(record, nullptr);
        EXPECT_TRUE(css->containsKey(*probe, hash, CSS::keyOf(record)));
        EXPECT_EQ(1, css->zoneRelation(*probe, CSS::keyOf(record)));
        // No other record shares that discrete part.
        EXPECT_EQ(nullptr, css->nextSameDiscrete(record, CSS::LabelSet()));
        probe->release();

        DefaultStatisticsCollector collector;
        // The test holds its own reference to the collector, since the collector lives on the
        // stack.
        collector.incRef();
        first->setProperty(verifier::STATISTICS, &collector);
        auto* list = static_cast<CSSPassedWaitingList*>(first.get());
        // Statistic IDs 1 and 2 both read 2 here, and any other ID throws a Bug.
        EXPECT_EQ(2, list->getStatistic(1));
        EXPECT_EQ(2, list->getStatistic(2));
        try {
            list->getStatistic(3);
            ADD_FAILURE() << "no exception";
        } catch (const Bug& bug) {
            EXPECT_STREQ("Unknown statistics ID", bug.what());
        }
        // Destroying the first list leaves the collector empty and the store with only the second
        // list's record.
        first.reset();
        EXPECT_EQ(0u, collector.size());
        EXPECT_EQ(1u, css->size());
    }
}
