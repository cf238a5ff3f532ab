// The one owner of a pooled state: the state goes back to its pool once,
// when the last holder goes (also on the way of an exception), and never
// once it was handed over. Giving a state back allocates nothing, so a
// holder may go in any destructor and while memory has run out.

#include "model/pooled_state.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "dbm/failing_new.h"
#include "network_fixture.h"

using model::PooledState;
using model::SymbolicState;

using namespace model_test;

static_assert(!std::is_copy_constructible_v<PooledState> && !std::is_copy_assignable_v<PooledState>);
static_assert(
    std::is_nothrow_move_constructible_v<
        PooledState> && std::is_nothrow_move_assignable_v<PooledState> && std::is_nothrow_destructible_v<PooledState>);

namespace
{
    struct Pooled : Network
    {
        void SetUp() override
        {
            Network::SetUp();
            addProcess("P", 1);
        }
    };

    TEST_F(Pooled, TheLastHolderGivesTheStateBackUnlessItWasHandedOver)
    {
        SymbolicState* handedOver = nullptr;
        SymbolicState* dropped = nullptr;
        try {
            PooledState held(system->allocateState());
            dropped = held.get();
            PooledState passed(system->allocateState());
            handedOver = passed.handOver();
            EXPECT_EQ(nullptr, passed.get());
            throw std::runtime_error("a stage failed");
        } catch (const std::runtime_error&) {
        }
        ASSERT_EQ(1u, system->getPoolSize());
        EXPECT_EQ(dropped, system->allocateState());  // back in the pool, and only once
        dropped->release();

        {
            PooledState first(handedOver);
            PooledState second(std::move(first));
            EXPECT_EQ(nullptr, first.get());
            PooledState third(system->allocateState());
            SymbolicState* replaced = third.get();
            third = std::move(second);  // gives back what third held
            EXPECT_EQ(handedOver, third.get());
            EXPECT_EQ(1u, system->getPoolSize());
            EXPECT_EQ(replaced, system->allocateState());
            replaced->release();
        }
        EXPECT_EQ(2u, system->getPoolSize());
        PooledState empty;
        EXPECT_EQ(nullptr, empty.handOver());
    }

    TEST_F(Pooled, GivingStatesBackAllocatesNothing)
    {
        // Every state is a new one: the pool has to make room for each.
        constexpr uint32_t COUNT = 1000;
        std::vector<PooledState> held;
        held.reserve(COUNT);
        for (uint32_t k = 0; k < COUNT; ++k) {
            held.emplace_back(system->allocateState());
        }
        ASSERT_EQ(0u, system->getPoolSize());
        failAllocations = true;
        held.clear();
        failAllocations = false;
        EXPECT_EQ(COUNT, system->getPoolSize());
    }
}
