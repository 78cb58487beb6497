// The notifier: listener set, event queue and delivery thread.
// test-labels: tsan
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log/ZRLog.h"
#include "monitors/ZR_EventsSubscribersNotifier.h"
#include "rig/TestSupport.h"
#include "rig/ThreadProbe.h"

namespace {

using testsupport::waitUntil;

class Listener {
public:
    virtual ~Listener() = default;
    virtual void onValue(int value) = 0;
    virtual void onText(const std::string &text) = 0;
    virtual void onObject(std::weak_ptr<int> object) = 0;
};

// Writes down "<name>:<value>" for every call, in arrival order, into a log
// shared by all listeners of a test.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::thread::id> threads;

    void add(const std::string &line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    std::size_t count(const std::string &line)
    {
        auto l = get();
        return static_cast<std::size_t>(std::count(l.begin(), l.end(), line));
    }
    bool has(const std::string &line) { return count(line) > 0; }
};

class Recorder : public Listener {
public:
    Recorder(std::string name, Journal &journal) : name(std::move(name)), journal(journal) {}
    void onValue(int value) override
    {
        journal.add(name + ":" + std::to_string(value));
        if (onValueHook)
            onValueHook(value);
    }
    void onText(const std::string &text) override { journal.add(name + ":" + text); }
    void onObject(std::weak_ptr<int> object) override
    {
        auto o = object.lock();
        journal.add(name + ":object " + (o ? std::to_string(*o) : std::string("gone")));
    }

    std::function<void(int)> onValueHook;

private:
    std::string name;
    Journal &journal;
};

using Notifier = ZR_EventsSubscribersNotifier<Listener>;

// A gate a listener waits at until the test opens it.
struct Gate {
    std::promise<void> opened;
    std::shared_future<void> wait = opened.get_future().share();
    std::atomic<pid_t> waiter{0};
    void block()
    {
        waiter = testsupport::currentTid();
        wait.wait();
    }
    void open() { opened.set_value(); }
    bool someoneWaits() { return waiter != 0 && testsupport::blockedInFutex(waiter); }
};

// Notifier threads of this process (other threads, such as a sanitizer's,
// come and go on their own).
std::size_t threadCount()
{
    const auto names = testsupport::threadNames();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), zr::detail::kNotifierThreadName));
}

} // namespace

TEST(Notifier, DeliversOnItsOwnThreadInQueueOrder)
{
    Journal journal;
    Notifier notifier;
    auto a = std::make_shared<Recorder>("a", journal);
    notifier.subscribe(a);
    for (int i = 0; i < 50; ++i)
        notifier.addEvent(&Listener::onValue, i);
    notifier.addEvent(&Listener::onText, std::string("end"));
    ASSERT_TRUE(waitUntil([&] { return journal.has("a:end"); }));
    auto lines = journal.get();
    ASSERT_EQ(lines.size(), 51u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(lines[static_cast<std::size_t>(i)], "a:" + std::to_string(i));
    for (auto id : journal.threads) {
        EXPECT_EQ(id, notifier.threadId());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(Notifier, EventQueuedFromAnEventRunsAfterItHasReachedEveryListener)
{
    Journal journal;
    Notifier notifier;
    auto a = std::make_shared<Recorder>("a", journal);
    auto b = std::make_shared<Recorder>("b", journal);
    a->onValueHook = [&](int v) {
        if (v == 1)
            notifier.addEvent(&Listener::onValue, 2);
    };
    b->onValueHook = a->onValueHook; // whichever comes first queues one more
    notifier.subscribe(a);
    notifier.subscribe(b);
    notifier.addEvent(&Listener::onValue, 1);
    ASSERT_TRUE(waitUntil([&] { return journal.count("a:2") == 2 && journal.count("b:2") == 2; }));
    auto lines = journal.get();
    ASSERT_EQ(lines.size(), 6u);
    // Both listeners get event 1 before anyone gets a 2.
    std::vector<std::string> first(lines.begin(), lines.begin() + 2);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<std::string>{"a:1", "b:1"}));
}

TEST(Notifier, ListenerSubscribedTwiceIsCalledOnce)
{
    Journal journal;
    Notifier notifier;
    auto a = std::make_shared<Recorder>("a", journal);
    notifier.subscribe(a);
    notifier.subscribe(a);
    std::weak_ptr<Listener> alias(a);
    notifier.subscribe(alias);
    notifier.addEvent(&Listener::onValue, 7);
    notifier.addEvent(&Listener::onText, std::string("end"));
    ASSERT_TRUE(waitUntil([&] { return journal.has("a:end"); }));
    EXPECT_EQ(journal.get(), (std::vector<std::string>{"a:7", "a:end"}));
}

TEST(Notifier, UnsubscribedAndExpiredListenersAreNotCalled)
{
    Journal journal;
    Notifier notifier;
    auto a = std::make_shared<Recorder>("a", journal);
    auto b = std::make_shared<Recorder>("b", journal);
    auto c = std::make_shared<Recorder>("c", journal);
    notifier.subscribe(a);
    notifier.subscribe(b);
    notifier.subscribe(c);
    notifier.subscribe(std::weak_ptr<Listener>()); // empty: dropped quietly
    std::weak_ptr<Listener> weakB = b;
    b.reset(); // expired
    notifier.unsubscribe(c); // removed
    notifier.unsubscribe(weakB); // removing an expired one works too
    auto never = std::make_shared<Recorder>("never", journal);
    notifier.unsubscribe(never); // never subscribed: nothing happens
    notifier.addEvent(&Listener::onValue, 1);
    notifier.addEvent(&Listener::onText, std::string("end"));
    ASSERT_TRUE(waitUntil([&] { return journal.has("a:end"); }));
    EXPECT_EQ(journal.get(), (std::vector<std::string>{"a:1", "a:end"}));
}

TEST(Notifier, ExpiredListenerIsDroppedAndReleasedAtTheNextDelivery)
{
    Journal journal;
    Notifier notifier;
    auto a = std::make_shared<Recorder>("a", journal);
    auto gone = std::make_shared<Recorder>("gone", journal);
    std::weak_ptr<Listener> watch = gone;
    notifier.subscribe(a);
    notifier.subscribe(gone);
    gone.reset();
    // The notifier's entry is the only weak reference besides ours.
    EXPECT_EQ(watch.expired(), true);
    notifier.addEvent(&Listener::onValue, 1);
    ASSERT_TRUE(waitUntil([&] { return journal.has("a:1"); }));
    EXPECT_EQ(journal.get(), (std::vector<std::string>{"a:1"}));
}

TEST(Notifier, ListenerSetIsReadWhenTheEventIsDelivered)
{
    Journal journal;
    Notifier notifier;
    Gate gate;
    auto a = std::make_shared<Recorder>("a", journal);
    a->onValueHook = [&](int v) {
        if (v == 0)
            gate.block();
    };
    auto late = std::make_shared<Recorder>("late", journal);
    notifier.subscribe(a);
    notifier.addEvent(&Listener::onValue, 0);
    ASSERT_TRUE(waitUntil([&] { return gate.someoneWaits(); }));
    notifier.addEvent(&Listener::onValue, 1); // queued before "late" subscribes
    notifier.subscribe(late);
    // And "a" leaves before it runs: its unsubscribe takes it off the set at
    // once and then waits for a's running call.
    std::atomic<pid_t> leaver{0};
    testsupport::JoinedThread leave([&] {
        leaver = testsupport::currentTid();
        notifier.unsubscribe(a);
    }, [&] { gate.open(); });
    ASSERT_TRUE(waitUntil([&] { return leaver != 0 && testsupport::blockedInFutex(leaver); }));
    gate.open();
    leave.join();
    ASSERT_TRUE(waitUntil([&] { return journal.has("late:1"); }));
    EXPECT_EQ(journal.get(), (std::vector<std::string>{"a:0", "late:1"}));
}

TEST(Notifier, SharedPointerArgumentStaysAliveUntilDelivered)
{
    Journal journal;
    Notifier notifier;
    Gate gate;
    auto a = std::make_shared<Recorder>("a", journal);
    a->onValueHook = [&](int) { gate.block(); };
    notifier.subscribe(a);
    notifier.addEvent(&Listener::onValue, 0);
    ASSERT_TRUE(waitUntil([&] { return gate.someoneWaits(); }));
    auto object = std::make_shared<int>(42);
    std::weak_ptr<int> watch = object;
    notifier.addEvent(&Listener::onObject, object);
    object.reset();
    EXPECT_FALSE(watch.expired()); // the queued event holds it
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return journal.has("a:object 42"); }));
}

TEST(Notifier, DestructionDuringABlockedEventWaitsForItAndDropsTheRest)
{
    Journal journal;
    auto notifier = std::make_unique<Notifier>();
    Gate gate;
    auto a = std::make_shared<Recorder>("a", journal);
    a->onValueHook = [&](int v) {
        if (v == 0)
            gate.block();
    };
    notifier->subscribe(a);
    notifier->addEvent(&Listener::onValue, 0);
    ASSERT_TRUE(waitUntil([&] { return gate.someoneWaits(); }));
    for (int i = 1; i <= 10; ++i)
        notifier->addEvent(&Listener::onValue, i);

    std::atomic<bool> destroyed{false};
    std::atomic<pid_t> destroyer{0};
    testsupport::JoinedThread t([&] {
        destroyer = testsupport::currentTid();
        notifier.reset();
        destroyed = true;
    }, [&] { gate.open(); });
    // The destructor waits for the running event (it joins the thread).
    ASSERT_TRUE(waitUntil([&] { return destroyer != 0 && testsupport::blockedInFutex(destroyer); }));
    EXPECT_FALSE(destroyed.load());
    gate.open();
    t.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(journal.get(), (std::vector<std::string>{"a:0"}));
}

TEST(Notifier, ThrowingListenerIsLoggedAndDeliveryGoesOn)
{
    static std::mutex recordsMutex;
    static std::vector<std::string> records;
    ZRLog::init(false, nullptr, [](const char *line) {
        std::lock_guard<std::mutex> lock(recordsMutex);
        records.emplace_back(line);
    });

    Journal journal;
    Notifier notifier;
    auto thrower = std::make_shared<Recorder>("thrower", journal);
    thrower->onValueHook = [](int v) {
        if (v == 1)
            throw std::runtime_error("boom");
        if (v == 2)
            throw 5;
    };
    auto other = std::make_shared<Recorder>("other", journal);
    notifier.subscribe(thrower);
    notifier.subscribe(other);
    notifier.addEvent(&Listener::onValue, 1);
    notifier.addEvent(&Listener::onValue, 2);
    notifier.addEvent(&Listener::onValue, 3);
    ASSERT_TRUE(waitUntil([&] { return journal.count("thrower:3") == 1 && journal.count("other:3") == 1; }));
    for (const char *line : {"thrower:1", "other:1", "thrower:2", "other:2"})
        EXPECT_TRUE(journal.has(line)) << line;

    ZRLog::init(false, nullptr, nullptr);
    std::lock_guard<std::mutex> lock(recordsMutex);
    auto has = [&](const std::string &text) {
        return std::any_of(records.begin(), records.end(),
                           [&](const std::string &r) { return r.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("a listener threw an exception: boom"));
    EXPECT_TRUE(has("a listener threw an unknown exception"));
}

namespace {

// An owner of a notifier, as a monitor or a manager is.
struct Owner {
    Notifier notifier;
};

} // namespace

TEST(Notifier, OwnerDestroyedOnItsOwnNotifierThreadDoesNotJoinItself)
{
    const std::size_t threadsBefore = threadCount();
    Journal journal;
    auto owner = std::make_shared<Owner>();
    std::shared_ptr<Owner> *holder = new std::shared_ptr<Owner>(owner);
    auto a = std::make_shared<Recorder>("a", journal);
    auto b = std::make_shared<Recorder>("b", journal);
    std::atomic<bool> released{false};
    std::atomic<bool> testLetGo{false};
    auto releaseOnce = [&](int v) {
        // The last reference to the owner goes inside the event: once the
        // test has queued the later events and let go of its own.
        if (v == 1 && !released.exchange(true)) {
            waitUntil([&] { return testLetGo.load(); });
            delete holder;
        }
    };
    a->onValueHook = releaseOnce;
    b->onValueHook = releaseOnce;
    owner->notifier.subscribe(a);
    owner->notifier.subscribe(b);
    owner->notifier.addEvent(&Listener::onValue, 1);
    for (int i = 2; i <= 5; ++i)
        owner->notifier.addEvent(&Listener::onValue, i);
    owner.reset();
    testLetGo = true;
    // The running event reaches every listener; the queued ones are dropped;
    // the thread ends by itself.
    ASSERT_TRUE(waitUntil([&] { return journal.count("a:1") == 1 && journal.count("b:1") == 1; }));
    ASSERT_TRUE(waitUntil([&] { return threadCount() == threadsBefore; }));
    for (int i = 2; i <= 5; ++i) {
        EXPECT_FALSE(journal.has("a:" + std::to_string(i)));
        EXPECT_FALSE(journal.has("b:" + std::to_string(i)));
    }
}

TEST(Notifier, IdleNotifierIsDestroyedPromptlyAndLeavesNoThread)
{
    const std::size_t threadsBefore = threadCount();
    {
        Notifier notifiers[8];
        // Each thread names itself once it runs.
        EXPECT_TRUE(waitUntil([&] { return threadCount() == threadsBefore + 8; }));
    }
    EXPECT_EQ(threadCount(), threadsBefore);
}

TEST(Notifier, ConcurrentProducersAndSubscribersKeepEachProducersOrder)
{
    Journal journal;
    Notifier notifier;
    auto a = std::make_shared<Recorder>("a", journal);
    notifier.subscribe(a);
    constexpr int kPerProducer = 200;
    std::vector<std::thread> threads;
    for (int p = 0; p < 3; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i)
                notifier.addEvent(&Listener::onValue, p * 1000 + i);
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            auto temp = std::make_shared<Recorder>("t", journal);
            notifier.subscribe(temp);
            notifier.unsubscribe(temp);
        }
    });
    for (auto &t : threads)
        t.join();
    notifier.addEvent(&Listener::onText, std::string("end"));
    ASSERT_TRUE(waitUntil([&] { return journal.has("a:end"); }));
    int last[3] = {-1, -1, -1};
    int seen = 0;
    for (const auto &line : journal.get()) {
        if (line.rfind("a:", 0) != 0 || line == "a:end")
            continue;
        const int v = std::stoi(line.substr(2));
        EXPECT_GT(v % 1000, last[v / 1000]);
        last[v / 1000] = v % 1000;
        ++seen;
    }
    EXPECT_EQ(seen, 3 * kPerProducer);
}

TEST(Notifier, UnsubscribeWaitsForTheRunningCallAndNoCallFollows)
{
    Journal journal;
    Notifier notifier;
    Gate gate;
    auto a = std::make_shared<Recorder>("a", journal);
    a->onValueHook = [&](int v) {
        if (v == 0)
            gate.block();
    };
    auto sentinel = std::make_shared<Recorder>("sentinel", journal);
    notifier.subscribe(a);
    notifier.addEvent(&Listener::onValue, 0);
    ASSERT_TRUE(waitUntil([&] { return gate.someoneWaits(); }));

    std::atomic<bool> unsubscribed{false};
    std::atomic<pid_t> caller{0};
    testsupport::JoinedThread t([&] {
        caller = testsupport::currentTid();
        notifier.unsubscribe(a);
        unsubscribed = true;
    }, [&] { gate.open(); });
    // Either it returned at once (the fault) or it waits for a's call.
    ASSERT_TRUE(waitUntil([&] { return unsubscribed || (caller != 0 && testsupport::blockedInFutex(caller)); }));
    EXPECT_FALSE(unsubscribed.load()) << "unsubscribe returned while the listener was still running";
    gate.open();
    t.join();
    // What the caller frees now is never used again by the notifier.
    notifier.subscribe(sentinel);
    notifier.addEvent(&Listener::onValue, 1);
    ASSERT_TRUE(waitUntil([&] { return journal.has("sentinel:1"); }));
    EXPECT_EQ(journal.get(), (std::vector<std::string>{"a:0", "sentinel:1"}));
}

TEST(Notifier, ListenerUnsubscribedByAnEarlierOneOfTheSameEventIsNotCalled)
{
    // Each unsubscribes the other: whichever runs first, the other is skipped.
    Journal journal;
    Notifier notifier;
    auto a = std::make_shared<Recorder>("a", journal);
    auto b = std::make_shared<Recorder>("b", journal);
    a->onValueHook = [&](int) { notifier.unsubscribe(b); };
    b->onValueHook = [&](int) { notifier.unsubscribe(a); };
    auto sentinel = std::make_shared<Recorder>("sentinel", journal);
    notifier.subscribe(a);
    notifier.subscribe(b);
    notifier.addEvent(&Listener::onValue, 1);
    notifier.subscribe(sentinel);
    notifier.addEvent(&Listener::onText, std::string("end"));
    ASSERT_TRUE(waitUntil([&] { return journal.has("sentinel:end"); }));
    EXPECT_EQ(journal.count("a:1") + journal.count("b:1"), 1u);
}

TEST(Notifier, ListenerUnsubscribingItselfFromItsOwnCallReturnsAtOnce)
{
    Journal journal;
    Notifier notifier;
    auto a = std::make_shared<Recorder>("a", journal);
    std::weak_ptr<Listener> self = a;
    a->onValueHook = [&](int) { notifier.unsubscribe(self); };
    notifier.subscribe(a);
    notifier.addEvent(&Listener::onValue, 1);
    notifier.addEvent(&Listener::onValue, 2);
    auto sentinel = std::make_shared<Recorder>("sentinel", journal);
    notifier.subscribe(sentinel);
    notifier.addEvent(&Listener::onText, std::string("end"));
    ASSERT_TRUE(waitUntil([&] { return journal.has("sentinel:end"); }));
    EXPECT_EQ(journal.count("a:1"), 1u);
    EXPECT_EQ(journal.count("a:2"), 0u);
}
