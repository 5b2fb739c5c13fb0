/*
 * Pins down on a single thread what WeakReferenceArray promises: members are counted once and held
 * weakly, and visits are queued for the main queue with the members alive at the time of the call.
 * A manual runtime keeps queued visits waiting until RunUntilIdle, so the tests can look at the
 * state between asking for a visit and its run.
 */
#include "app/foundation/utils/weak_reference_array.h"

#include <gtest/gtest.h>

#include "app/foundation/runtime/runtime.h"

namespace {

// The virtual destructor makes the type polymorphic, which lets a description name the object's
// real class.
struct Observer {
    virtual ~Observer() = default;
    std::vector<std::string> seen;
    // Starts true, so it proves something only together with the check that the visit ran.
    bool onMainThread = true;
};
struct NamedObserver : Observer {};

TEST(WeakReferenceArray, CountFollowsAddsRemovesAndReleases)
{
    ScopedManualRuntime rt;
    WeakReferenceArray<Observer> list;
    auto a = std::make_shared<Observer>();
    auto b = std::make_shared<Observer>();
    struct Step {
        const char* name;
        std::function<void()> act;
        int64_t count;
    };
    // The steps build on one another: each count is the total after that step, on the same list.
    // The lambdas capture by reference, so resetting b drops its last owner.
    const Step steps[] = {
        {"add a: counted at once", [&] { list.addWeakObject(a); }, 1},
        {"add a again: held once", [&] { list.addWeakObject(a); }, 1},
        {"add nothing: ignored", [&] { list.addWeakObject(nullptr); }, 1},
        {"add b", [&] { list.addWeakObject(b); }, 2},
        {"remove a once: out", [&] { list.removeWeakObject(a); }, 1},
        {"release b: out by itself", [&] { b.reset(); }, 0},
        {"add a, remove all", [&] { list.addWeakObject(a); list.removeAllObjects(); }, 0},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(list.count(), step.count) << step.name;
    }
}

TEST(WeakReferenceArray, VisitsRunLaterOnTheMainQueueOncePerLiveMember)
{
    ScopedManualRuntime rt;
    WeakReferenceArray<Observer> list;
    auto a = std::make_shared<Observer>();
    auto b = std::make_shared<Observer>();
    auto gone = std::make_shared<Observer>();
    list.addWeakObject(a);
    list.addWeakObject(b);
    list.addWeakObject(a);
    list.addWeakObject(gone);
    gone.reset();
    int calls = 0;
    list.forInWeakObjectArrayToDo([&](const std::shared_ptr<Observer>& o) {
        ++calls;
        o->seen.push_back("first");
        o->onMainThread = MainQueue::IsCurrent();
    });
    // Changes after the snapshot do not touch this visit.
    auto c = std::make_shared<Observer>();
    list.addWeakObject(c);
    EXPECT_EQ(calls, 0) << "a visit never runs inside the call";
    rt->RunUntilIdle();
    // Four adds give two calls: a was added twice but is held once, and the last member had no
    // owner left when the visit was asked for.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(a->seen, std::vector<std::string>{"first"});
    EXPECT_EQ(b->seen, std::vector<std::string>{"first"});
    EXPECT_TRUE(c->seen.empty());
    EXPECT_TRUE(a->onMainThread && b->onMainThread);
}

TEST(WeakReferenceArray, AVisitHoldsItsMemberUntilItRuns)
{
    ScopedManualRuntime rt;
    WeakReferenceArray<Observer> list;
    auto a = std::make_shared<Observer>();
    // Watches the object without owning it; after the reset below, the queued visit is its only
    // owner.
    std::weak_ptr<Observer> weak = a;
    list.addWeakObject(a);
    bool ran = false;
    list.forInWeakObjectArrayToDo([&](const std::shared_ptr<Observer>& o) { ran = o != nullptr; });
    a.reset();
    EXPECT_FALSE(weak.expired());
    rt->RunUntilIdle();
    EXPECT_TRUE(ran);
    // Once run, the visit must let go of the member, or it would outlive its owners.
    EXPECT_TRUE(weak.expired());
}

TEST(WeakReferenceArray, AVisitOnAnEmptyListQueuesNothing)
{
    ScopedManualRuntime rt;
    WeakReferenceArray<Observer> list;
    auto gone = std::make_shared<Observer>();
    list.addWeakObject(gone);
    gone.reset();
    // The queue is not drained in this test, so FAIL guards against a block run inside the call.
    list.forInWeakObjectArrayToDo([](const std::shared_ptr<Observer>&) { FAIL(); });
    // Nothing may be queued at all, not even a task that would visit nobody.
    EXPECT_EQ(rt->PendingReady(), 0u);
}

TEST(WeakReferenceArray, AVisitMayChangeTheList)
{
    ScopedManualRuntime rt;
    WeakReferenceArray<Observer> list;
    auto a = std::make_shared<Observer>();
    auto b = std::make_shared<Observer>();
    list.addWeakObject(a);
    // The block calls back into the list, so the list must not hold a lock while it runs. By the
    // inner call a is out and b is in, so only b gets the inner visit.
    list.forInWeakObjectArrayToDo([&](const std::shared_ptr<Observer>& o) {
        list.removeWeakObject(o);
        list.addWeakObject(b);
        list.forInWeakObjectArrayToDo([](const std::shared_ptr<Observer>& inner) { inner->seen.push_back("inner"); });
    });
    // One drain must also run the visit that was queued during it.
    rt->RunUntilIdle();
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(b->seen, std::vector<std::string>{"inner"});
}

TEST(WeakReferenceArray, DescriptionNamesCountAndMembers)
{
    ScopedManualRuntime rt;
    WeakReferenceArray<Observer> list;
    EXPECT_EQ(list.description(), "WeakReferenceArray(count: 0, objects: [])");
    auto a = std::make_shared<NamedObserver>();
    list.addWeakObject(a);
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(a.get()));
    // The list is typed for Observer, yet the text must name the object's own class,
    // NamedObserver.
    EXPECT_EQ(list.description(),
              std::string("WeakReferenceArray(count: 1, objects: [<NamedObserver: ") + address + ">])");
}

}  // namespace
