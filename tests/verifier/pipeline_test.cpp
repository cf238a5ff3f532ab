// The push and flow contracts of the stage framework, checked with small
// stages over ints that log what they see.

#include "verifier/items.h"
#include "verifier/pipeline.h"
#include "verifier/search_properties.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace pipeline;
using verifier::basic_successor_t;
using verifier::trace_index_pair_t;

namespace
{
    /// Everything the test stages did, in order.
    using Log = std::vector<std::string>;

    /// A sink that records each item and answers as told.
    class RecordingSink : public Sink<int>
    {
    public:
        // The answer is returned from every put, so a test can make this sink refuse items and
        // then check that the stages before it stop passing the item along.
        RecordingSink(Log& log, std::string name, bool answer = true)
            : log(log), name(std::move(name)), answer(answer)
        {
        }
        bool put(int* item) override
        {
            // The item is logged as received, with no value added, so the log shows what the last
            // stage handed over.
            log.push_back(name + ".put " + std::to_string(*item));
            return answer;
        }

    private:
        // Held by reference, so the log must outlive the sink; each test declares its Log before
        // the stages that write to it.
        Log& log;
        std::string name;
        bool answer;
    };

    /// A filter that logs the lifecycle calls and its deletion, reacts to one
    /// key (verifier::SPACEOPT, copying the int) and adds a constant to items.
    class LoggingFilter : public AbstractFilter<int, int>
    {
    public:
        // With add at 0 the filter passes items unchanged until a SPACEOPT property sets another
        // amount.
        LoggingFilter(Log& log, std::string name, int add = 0) : log(log), name(std::move(name)), add(add) {}
        // Logging the deletion lets tests check which owner deletes a filter and in what order.
        ~LoggingFilter() override { log.push_back(name + ".delete"); }

        void prepare() override { log.push_back(name + ".prepare"); }
        void finish() override { log.push_back(name + ".finish"); }
        void setProperty(const char* key, void* value) override
        {
            // Keys are compared by address, not by text, so a string with the same characters at
            // another address is ignored, as the Keys test checks.
            if (key == verifier::SPACEOPT) {
                // The int is copied during the call, so the caller may change or reuse its
                // variable afterwards; the first compound test changes it to 99 and still expects
                // 5.
                add = *static_cast<int*>(value);
                log.push_back(name + ".set " + std::to_string(add));
            }
        }
        bool put(int* item) override
        {
            // The sum lives in a local whose address goes to next, so it ends when put returns;
            // for example add 10 and item 1 log "b.put 11" and pass 11 on.
            int value = *item + add;
            log.push_back(name + ".put " + std::to_string(value));
            return next->put(&value);
        }

    private:
        Log& log;
        std::string name;

    public:
        // Public so the Keys test can read whether a property took effect.
        int add;
    };

    /// A filter from ints to their text, to build chains that change type.
    class ToText : public AbstractFilter<int, std::string>
    {
    public:
        bool put(int* item) override
        {
            // For example the chain test passes 4 through a filter adding 1, so this stage
            // receives 5 and sends "#5".
            std::string text = "#" + std::to_string(*item);
            return next->put(&text);
        }
    };

    /// A compound of logging members, built as the engine's compounds are.
    class Compound : public CompoundFilter<int, int>
    {
    public:
        Compound(Log& log, int members)
        {
            for (int i = 0; i < members; ++i) {
                // Members are added as raw pointers that the compound then deletes, and broadcasts
                // reach them newest first, so m2 is logged before m0.
                collection.add(new LoggingFilter(log, "m" + std::to_string(i)));
            }
        }
        // Items go straight to next; the members receive only properties and lifecycle calls,
        // never items.
        bool put(int* item) override { return next->put(item); }
        // Exposed so tests can add to the collection and check its size.
        ConnectableCollection& members() { return collection; }
    };

    /// A buffer that is both sink and source.
    class Queue : public Buffer<int, int>
    {
    public:
        bool put(int* item) override
        {
            items.push_back(*item);
            return true;
        }
        // Items come out in the order they were put; on an empty queue get answers false and
        // leaves out unchanged.
        bool get(int* out) override
        {
            if (items.empty()) {
                return false;
            }
            *out = items.front();
            items.erase(items.begin());
            return true;
        }
        int size() override { return static_cast<int>(items.size()); }
        std::vector<int> items;
    };

    // Counts the start and flush calls so tests can see which hooks an ObservableFilter ran for
    // one item.
    class CountingObserver : public ObservableFilter<int>::Observer
    {
    public:
        explicit CountingObserver(bool accept, bool flipResult = false)
            : accept(accept), flipResult(flipResult)
        {
        }
        // The answer decides whether the item goes on; with false, next never sees it and flush is
        // not called.
        bool start(int*) override
        {
            ++started;
            return accept;
        }
        bool flush(bool result) override
        {
            ++flushed;
            // Flipping next's answer shows that the result of flush, not next's answer, becomes
            // the result of put.
            return flipResult ? !result : result;
        }
        bool accept;
        bool flipResult;
        int started = 0;
        int flushed = 0;
    };
}

TEST(Compound, BroadcastReachesNewestMemberFirstAndNotNext)
{
    Log log;
    Compound compound(log, 3);
    LoggingFilter next(log, "next");
    RecordingSink sink(log, "sink");
    next.connect(&sink);
    compound.connect(&next);

    int value = 5;
    compound.setProperty(verifier::SPACEOPT, &value);
    // Changing the int after the call must not reach the members, which copied it.
    value = 99;  // the members copied the number during the call
    compound.prepare();
    compound.finish();
    EXPECT_EQ((Log{"m2.set 5", "m1.set 5", "m0.set 5", "m2.prepare", "m1.prepare", "m0.prepare", "m2.finish",
                   "m1.finish", "m0.finish"}),
              log);
}

TEST(Compound, EmptyCollectionPassesNothingAndDoesNotFail)
{
    Log log;
    Compound compound(log, 0);
    int value = 1;
    compound.setProperty(verifier::SPACEOPT, &value);
    compound.prepare();
    compound.finish();
    // Zero members gives an empty collection and no log lines at all.
    EXPECT_TRUE(compound.members().empty());
    EXPECT_TRUE(log.empty());
}

TEST(Compound, DestroyingDeletesEveryMemberOnceButNotItsNext)
{
    Log log;
    LoggingFilter next(log, "next");
    {
        Compound compound(log, 3);
        // A null pointer is not stored, so the size stays at three and destruction has nothing
        // extra to delete.
        compound.members().add(nullptr);  // a stage the registry could not make is left out
        EXPECT_EQ(3u, compound.members().size());
        compound.connect(&next);
    }
    // "next" is absent because the compound only points to it; its own destructor runs later, at
    // the end of the test.
    EXPECT_EQ((Log{"m2.delete", "m1.delete", "m0.delete"}), log);
}

TEST(Compound, MemberAddedDuringBroadcastIsOwnedAndMissesThatBroadcast)
{
    // A compound that makes a member when it sees a key, as the reachability
    // filter makes its passed/waiting list.
    class Growing : public CompoundFilter<int, int>
    {
    public:
        explicit Growing(Log& log) : log(log) { collection.add(new LoggingFilter(log, "old")); }
        bool put(int* item) override { return next->put(item); }
        void setProperty(const char* key, void* value) override
        {
            // made keeps a repeated key from adding a second member.
            if (key == verifier::PWLISTFACTORY && !made) {
                made = true;
                collection.add(new LoggingFilter(log, "new"));
            }
            // The base broadcast runs after the new member is added, so later broadcasts reach it
            // first, as "new.set 2" before "old.set 2" shows.
            CompoundFilter::setProperty(key, value);
        }
        Log& log;
        bool made = false;
    };
    Log log;
    {
        Growing compound(log);
        compound.setProperty(verifier::PWLISTFACTORY, nullptr);
        int value = 2;
        compound.setProperty(verifier::SPACEOPT, &value);
    }
    EXPECT_EQ((Log{"new.set 2", "old.set 2", "new.delete", "old.delete"}), log);
}

TEST(Keys, SameTextAtAnotherAddressIsNotRecognised)
{
    Log log;
    LoggingFilter filter(log, "f", 0);
    // Same characters, another address, so the pointer comparison in LoggingFilter fails.
    std::string copy = verifier::SPACEOPT;  // "verifier:SPACEOPT", another object
    ASSERT_STREQ(verifier::SPACEOPT, copy.c_str());
    int value = 7;
    filter.setProperty(copy.c_str(), &value);
    // STOP is a different key, which LoggingFilter ignores.
    filter.setProperty(verifier::STOP, &value);
    EXPECT_EQ(0, filter.add);
    EXPECT_TRUE(log.empty());
    filter.setProperty(verifier::SPACEOPT, &value);
    EXPECT_EQ(7, filter.add);
}

TEST(ObservableFilter, RefusalInStartStopsTheItem)
{
    Log log;
    RecordingSink sink(log, "sink");
    CountingObserver observer(false);
    // The filter takes the observer by pointer; the observer is declared first, so it outlives the
    // filter.
    ObservableFilter<int> filter(&observer);
    filter.connect(&sink);
    int item = 1;
    EXPECT_FALSE(filter.put(&item));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(1, observer.started);
    EXPECT_EQ(0, observer.flushed);
}

TEST(ObservableFilter, DefaultObserverAnswersLikeNextAndFlushDecides)
{
    for (bool answer : {true, false}) {
        Log log;
        RecordingSink sink(log, "sink", answer);
        // The default Observer lets the item through and keeps next's answer, for both a sink that
        // accepts and one that refuses.
        ObservableFilter<int>::Observer plain;
        ObservableFilter<int> filter(&plain);
        filter.connect(&sink);
        int item = 3;
        EXPECT_EQ(answer, filter.put(&item));
        EXPECT_EQ(Log{"sink.put 3"}, log);

        CountingObserver flipping(true, true);
        ObservableFilter<int> flipped(&flipping);
        flipped.connect(&sink);
        EXPECT_EQ(!answer, flipped.put(&item));
        EXPECT_EQ(1, flipping.flushed);
    }
}

TEST(While, FanOutStopsAtTheFirstRefusal)
{
    struct Case
    {
        std::vector<bool> answers;
        bool expected;
        Log seen;
    };
    // A fan-out with no sinks answers true; otherwise the sinks are called in connection order up
    // to and including the first that refuses.
    const Case cases[] = {
        {{}, true, {}},
        {{true, true, true}, true, {"s0.put 4", "s1.put 4", "s2.put 4"}},
        {{true, false, true}, false, {"s0.put 4", "s1.put 4"}},
        {{false, true}, false, {"s0.put 4"}},
    };
    for (const Case& c : cases) {
        Log log;
        // The sinks are owned by these unique_ptrs, so the fan-out only points to them.
        std::vector<std::unique_ptr<RecordingSink>> sinks;
        While<int> fanOut;
        for (size_t i = 0; i < c.answers.size(); ++i) {
            sinks.push_back(std::make_unique<RecordingSink>(log, "s" + std::to_string(i), c.answers[i]));
            fanOut.connect(sinks.back().get());
        }
        int item = 4;
        // The number of answers is printed to identify the failing case.
        EXPECT_EQ(c.expected, fanOut.put(&item)) << c.answers.size();
        EXPECT_EQ(c.seen, log);
    }
}

TEST(While, ConnectingTwiceDeliversTwice)
{
    Log log;
    RecordingSink sink(log, "s");
    While<int> fanOut;
    // Connecting through the Generator side adds outputs just as connecting the While directly
    // does.
    Generator<int>& output = fanOut;  // connected through its output side alone
    output.connect(&sink);
    // The same sink connected twice is kept twice, so one put reaches it twice.
    output.connect(&sink);
    int item = 1;
    EXPECT_TRUE(fanOut.put(&item));
    EXPECT_EQ((Log{"s.put 1", "s.put 1"}), log);
}

TEST(FunctionToSinkAdapter, AnswersWhatTheFunctionAnswers)
{
    std::vector<int> seen;
    // Even numbers are accepted, odd ones refused, so 2 gives true and 3 false, and both are seen.
    auto* adapter = makeSinkAdapter<int>([&seen](int* item) {
        seen.push_back(*item);
        return *item % 2 == 0;
    });
    int even = 2, odd = 3;
    EXPECT_TRUE(adapter->put(&even));
    EXPECT_FALSE(adapter->put(&odd));
    EXPECT_EQ((std::vector<int>{2, 3}), seen);
    // The adapter is deleted through its Connectable base.
    delete static_cast<Connectable*>(adapter);
}

TEST(Buffer, SinkAndSourceShareOneConnectable)
{
    Queue queue;
    Sink<int>& in = queue;
    Source<int>& out = queue;
    // Both interfaces lead to the same Connectable object, so the buffer is one stage seen from
    // two sides.
    EXPECT_EQ(static_cast<Connectable*>(&in), static_cast<Connectable*>(&out));
    int a = 1, b = 2, got = 0;
    in.put(&a);
    in.put(&b);
    EXPECT_EQ(2, queue.size());
    EXPECT_TRUE(out.get(&got));
    EXPECT_EQ(1, got);
    EXPECT_TRUE(out.get(&got));
    EXPECT_FALSE(out.get(&got));
    // The failed get left got at its last value, 2.
    EXPECT_EQ(2, got);
}

TEST(Generator, OwnedSinkIsDeletedWithTheGeneratorAndWhenReplaced)
{
    class Owning : public AbstractFilter<int, int>
    {
    public:
        bool put(int* item) override { return next->put(item); }
        void install(Sink<int>* sink) { setOwnedSink(sink); }
    };
    Log log;
    {
        Owning owner;
        owner.install(new LoggingFilter(log, "first"));
        // Installing a second owned sink deletes the first at once, before the test continues.
        owner.install(new LoggingFilter(log, "second"));
        EXPECT_EQ(Log{"first.delete"}, log);
        LoggingFilter next(log, "next");
        // connect sets next without releasing the owned sink; at scope end "next" is destroyed
        // first, being declared later, then the owner deletes "second".
        owner.connect(&next);  // connect does not touch the owned slot
        log.push_back("end of scope");
    }
    EXPECT_EQ((Log{"first.delete", "end of scope", "next.delete", "second.delete"}), log);
}

TEST(Pipeline, ExceptionTravelsBackThroughEveryPut)
{
    class Throwing : public Sink<int>
    {
    public:
        bool put(int*) override { throw std::runtime_error("stage failed"); }
    };
    Log log;
    LoggingFilter first(log, "a", 1);
    LoggingFilter second(log, "b", 10);
    Throwing thrower;
    first.connect(&second);
    second.connect(&thrower);
    int item = 0;
    // The exception passes back through both puts; both stages logged their item before it was
    // thrown.
    EXPECT_THROW(first.put(&item), std::runtime_error);
    EXPECT_EQ((Log{"a.put 1", "b.put 11"}), log);
}

TEST(Chain, ClosesOverAbsentStagesOfOneType)
{
    Log log;
    LoggingFilter a(log, "a", 1), b(log, "b", 10), c(log, "c", 100);
    RecordingSink sink(log, "sink");
    LoggingFilter* absent = nullptr;

    // Null stages are skipped, so the item goes 0, then 1, 11 and 111 through a, b and c to the
    // sink.
    Sink<int>* head =
        Chain<int>().then(absent).then(&a).then(absent).then(&b).then(absent).then(&c).end(&sink);
    // The head is the first stage that is not null.
    ASSERT_EQ(&a, head);
    int item = 0;
    EXPECT_TRUE(head->put(&item));
    EXPECT_EQ((Log{"a.put 1", "b.put 11", "c.put 111", "sink.put 111"}), log);

    // Every stage absent: the sink itself is the head.
    EXPECT_EQ(&sink, Chain<int>().then(absent).then(absent).end(&sink));
}

TEST(Chain, ChangesTypeAndBreaksAtAnAbsentTypeChange)
{
    Log log;
    LoggingFilter a(log, "a", 1);
    ToText text;
    std::vector<std::string> texts;
    auto* collect = makeSinkAdapter<std::string>([&texts](std::string* item) {
        texts.push_back(*item);
        return true;
    });

    Sink<int>* head = Chain<int>().then(&a).then(&text).end(collect);
    ASSERT_EQ(&a, head);
    int item = 4;
    EXPECT_TRUE(head->put(&item));
    EXPECT_EQ(std::vector<std::string>{"#5"}, texts);

    ToText* noText = nullptr;
    // A null stage that changes type cannot be skipped, so end gives nullptr; a null end does the
    // same.
    EXPECT_EQ(nullptr, Chain<int>().then(&a).then(noText).end(collect));
    EXPECT_EQ(nullptr, Chain<int>().then(&a).end(nullptr));
    delete static_cast<Connectable*>(collect);
}

TEST(Items, SuccessorPairHoldsAStateAndATransitionHandle)
{
    // The framework needs nothing of the transition's definition; any
    // one-word handle instantiates the pair.
    struct Handle
    {
        const void* const* edges;
    };
    static const void* const empty[] = {nullptr};
    // The pair is built from a null state and a handle wrapping one pointer, which shows the pair
    // places no demands on the transition type.
    basic_successor_t<Handle> pair{nullptr, Handle{empty}};
    Sink<basic_successor_t<Handle>>* none = nullptr;
    EXPECT_EQ(nullptr, pair.state);
    EXPECT_EQ(empty, pair.transition.edges);
    EXPECT_EQ(nullptr, none);
    // The pair of trace indices has public first and second members that may hold equal values.
    trace_index_pair_t indices{3, 3};
    EXPECT_EQ(indices.first, indices.second);
}
