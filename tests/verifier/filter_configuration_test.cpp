// The filter registry: lookup by text, aliases that copy, removal, and
// stages left out for names without a factory.

#include "verifier/pipeline.h"
#include "verifier/search_properties.h"
#include "verifier/stages/filter_configuration.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using model::Bug;

using namespace pipeline;
using verifier::FilterConfiguration;

namespace
{
    using IntFilter = Filter<int, int>;

    /// Stand-in stages; each class says which factory made it.
    class StageA : public AbstractFilter<int, int>
    {
    public:
        // Forwards each item unchanged to the connected next stage and returns that stage's
        // answer, so a chain of StageA and StageB passes an item through untouched.
        bool put(int* item) override { return next->put(item); }
    };
    class StageB : public AbstractFilter<int, int>
    {
    public:
        bool put(int* item) override { return next->put(item); }
    };
    class TextStage : public AbstractFilter<int, std::string>
    {
    public:
        // Accepts every item and forwards nothing; its only role is an output type other than int,
        // which createAs<IntFilter> must refuse.
        bool put(int*) override { return true; }
    };

    // Each factory hands a new stage to the caller, who owns it; made wraps it in a unique_ptr.
    Connectable* newStageA()
    {
        return new StageA;
    }
    Connectable* newStageB()
    {
        return new StageB;
    }
    Connectable* newTextStage()
    {
        return new TextStage;
    }

    /// What create made for name: "A", "B", "text", "null" or "other".
    std::string made(const FilterConfiguration& registry, const char* name)
    {
        // The null check has to come first: a dynamic_cast of a null pointer is null, so without
        // it a missing stage would read as "other".
        std::unique_ptr<Connectable> stage(registry.create(name));
        if (stage == nullptr) {
            return "null";
        }
        if (dynamic_cast<StageA*>(stage.get()) != nullptr) {
            return "A";
        }
        if (dynamic_cast<StageB*>(stage.get()) != nullptr) {
            return "B";
        }
        if (dynamic_cast<TextStage*>(stage.get()) != nullptr) {
            return "text";
        }
        return "other";
    }
}

TEST(FilterConfiguration, NamesWithoutFactoryMakeNothing)
{
    FilterConfiguration registry;
    // The model checker registers these per search; "expansion-filter" never.
    for (const char* name : {verifier::EXPANSION_FILTER, verifier::PROGRESS_FILTER, verifier::SORTING_FILTER,
                             verifier::SYMMETRY_FILTER, "no-such-filter", ""}) {
        EXPECT_EQ("null", made(registry, name)) << name;
        // A fresh registry holds none of these names, so both contains and create say no.
        EXPECT_FALSE(registry.contains(name)) << name;
    }
    // A name with a null factory counts as present, yet create still gives null: contains and
    // create can disagree.
    registry.registerFactory(verifier::SORTING_FILTER, nullptr);
    EXPECT_TRUE(registry.contains(verifier::SORTING_FILTER));
    EXPECT_EQ("null", made(registry, verifier::SORTING_FILTER));
    // A null name makes create give null, while registerFactory with a null name throws Bug.
    EXPECT_EQ(nullptr, registry.create(nullptr));
    EXPECT_THROW(registry.registerFactory(nullptr, newStageA), Bug);
}

TEST(FilterConfiguration, LookupIsByTextAndNamesAreCopied)
{
    FilterConfiguration registry;
    {
        std::string name = "copy-filter";  // a temporary buffer of the caller
        registry.registerFactory(name.c_str(), newStageA);
        // Overwriting the caller's buffer after registration must not change the entry, which
        // shows the registry keeps its own copy of the name.
        name.assign("xxxxxxxxxxx");
    }
    EXPECT_EQ("A", made(registry, verifier::COPY_FILTER));
    // A separately built string with the same text finds the entry, so names are compared by
    // content, not by pointer; the shorter "copy-filte" does not match.
    EXPECT_EQ("A", made(registry, std::string("copy-filter").c_str()));
    EXPECT_EQ("null", made(registry, "copy-filte"));
    EXPECT_EQ("null", made(registry, "xxxxxxxxxxx"));
}

TEST(FilterConfiguration, RegisteringTwiceKeepsTheSecondFactory)
{
    FilterConfiguration registry;
    registry.registerFactory(verifier::PRIORITY_FILTER, newStageA);
    registry.registerFactory(verifier::PRIORITY_FILTER, newStageB);
    EXPECT_EQ("B", made(registry, verifier::PRIORITY_FILTER));
    // getFactory gives back the function pointer stored by the last registration.
    EXPECT_EQ(newStageB, registry.getFactory(verifier::PRIORITY_FILTER));
}

TEST(FilterConfiguration, AliasCopiesTheFactoryAtCallTime)
{
    FilterConfiguration registry;
    registry.registerFactory(verifier::COPY_FILTER, newStageA);
    registry.registerFactory(verifier::PRIORITY_FILTER, newStageB);
    // The first argument is the alias and the second the target: copy-filter now makes what
    // priority-filter makes (B), and its own factory A is dropped.
    registry.alias(verifier::COPY_FILTER, verifier::PRIORITY_FILTER);
    EXPECT_EQ("B", made(registry, verifier::COPY_FILTER));

    // A later change of the target leaves the alias on the old factory.
    registry.registerFactory(verifier::PRIORITY_FILTER, newTextStage);
    EXPECT_EQ("B", made(registry, verifier::COPY_FILTER));
    registry.remove(verifier::PRIORITY_FILTER);
    EXPECT_EQ("B", made(registry, verifier::COPY_FILTER));
    EXPECT_EQ("null", made(registry, verifier::PRIORITY_FILTER));
}

TEST(FilterConfiguration, AliasOfAnAbsentTargetInsertsBothWithoutFactory)
{
    FilterConfiguration registry;
    registry.registerFactory(verifier::EXTRAPOLATION_FILTER, newStageA);
    // The target is absent, so the alias loses its factory A, and both names end up present with
    // no factory.
    registry.alias(verifier::EXTRAPOLATION_FILTER, "unregistered-extrapolation");
    EXPECT_TRUE(registry.contains("unregistered-extrapolation"));
    EXPECT_EQ("null", made(registry, verifier::EXTRAPOLATION_FILTER));
    EXPECT_EQ("null", made(registry, "unregistered-extrapolation"));
    // Registering the target afterwards does not reach the alias.
    registry.registerFactory("unregistered-extrapolation", newStageB);
    EXPECT_EQ("null", made(registry, verifier::EXTRAPOLATION_FILTER));
}

TEST(FilterConfiguration, RemoveMakesCreateGiveNull)
{
    FilterConfiguration registry;
    registry.registerFactory(verifier::EXTRAPOLATION_FILTER, newStageA);
    registry.remove(verifier::EXTRAPOLATION_FILTER);
    registry.remove("never-registered");
    // Removing a name that was never registered, or a null name, is accepted without an error.
    registry.remove(nullptr);
    EXPECT_FALSE(registry.contains(verifier::EXTRAPOLATION_FILTER));
    EXPECT_EQ("null", made(registry, verifier::EXTRAPOLATION_FILTER));
}

TEST(FilterConfiguration, AssigningAFreshRegistryRestoresTheDefaults)
{
    FilterConfiguration registry;
    registry.incRef();
    registry.registerFactory(verifier::SORTING_FILTER, newStageA);
    // Assignment replaces the registrations but not the reference count taken by incRef.
    registry = FilterConfiguration();
    EXPECT_EQ("null", made(registry, verifier::SORTING_FILTER));
    EXPECT_EQ(1, registry.getRefCount());  // the holders keep their count
}

TEST(FilterConfiguration, CreateAsConvertsOrLeavesOut)
{
    FilterConfiguration registry;
    registry.registerFactory(verifier::COPY_FILTER, newStageA);
    registry.registerFactory(verifier::TRANSITION_FILTER, newTextStage);
    // Removing delay-filter leaves it with no factory, whatever the registry held before.
    registry.remove(verifier::DELAY_FILTER);

    std::unique_ptr<IntFilter> copy(registry.createAs<IntFilter>(verifier::COPY_FILTER));
    EXPECT_NE(nullptr, dynamic_cast<StageA*>(copy.get()));
    // A missing factory gives null instead of throwing, which lets a compound leave that stage
    // out.
    EXPECT_EQ(nullptr, registry.createAs<IntFilter>(verifier::DELAY_FILTER));
    // A factory that makes a stage of another type is our bug; the stage is
    // deleted (the sanitizer would report the leak).
    EXPECT_THROW(registry.createAs<IntFilter>(verifier::TRANSITION_FILTER), Bug);
}

TEST(FilterConfiguration, MissingStagesAreLeftOutOfACompound)
{
    // A compound that makes its members by name, as the engine's compounds do.
    class Compound : public CompoundFilter<int, int>
    {
    public:
        explicit Compound(const FilterConfiguration& registry)
            : copy(registry.createAs<IntFilter>(verifier::COPY_FILTER)),
              delay(registry.createAs<IntFilter>(verifier::DELAY_FILTER)),
              query(registry.createAs<IntFilter>(verifier::QUERY_FILTER))
        {
            // The member count of 2 shows that the null delay stage is not added to the
            // collection.
            collection.add(copy);
            collection.add(delay);
            collection.add(query);
        }
        void prepare() override
        {
            // The null delay is skipped when the chain is built, so copy leads straight to query
            // and query to the compound's sink; next must be set by connect before prepare runs.
            head = Chain<int>().then(copy).then(delay).then(query).end(next);
            CompoundFilter::prepare();
        }
        bool put(int* item) override { return head->put(item); }
        // Counts only the stages that were actually made.
        uint32_t memberCount() { return collection.size(); }

        Filter<int, int>* copy;
        Filter<int, int>* delay;
        Filter<int, int>* query;
        Sink<int>* head = nullptr;
    };

    FilterConfiguration registry;
    registry.registerFactory(verifier::COPY_FILTER, newStageA);
    registry.registerFactory(verifier::QUERY_FILTER, newStageB);
    registry.remove(verifier::DELAY_FILTER);
    Compound compound(registry);
    EXPECT_EQ(2u, compound.memberCount());
    int seen = 0;
    auto* sink = makeSinkAdapter<int>([&seen](int* item) {
        seen = *item;
        return true;
    });
    // connect has to come before prepare, because prepare reads next when it closes the chain.
    compound.connect(sink);
    compound.prepare();
    int item = 42;
    // 42 passes through StageA and StageB unchanged and reaches the adapter, which stores it in
    // seen.
    EXPECT_TRUE(compound.put(&item));
    EXPECT_EQ(42, seen);
    EXPECT_EQ(compound.copy, compound.head);
    // The test owns the adapter and deletes it through its Connectable base.
    delete static_cast<Connectable*>(sink);
}
