/*
 * Puts WeakReferenceArray under load from six threads that add, remove, release, visit and
 * describe at once. The visits they ask for are queued to a manually driven main queue, which the
 * test thread drains after joining them. Any visit that runs on another thread is counted.
 */
#include "app/foundation/utils/weak_reference_array.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/foundation/runtime/runtime.h"

namespace {

struct Member {
    std::atomic<int> visits{0};
};

// Observers come and go on several threads while visits are asked for; the
// list stays whole and every visit runs on the main thread.
TEST(WeakReferenceArrayThreads, ChangesAndVisitsFromManyThreads)
{
    ScopedManualRuntime rt;
    WeakReferenceArray<Member> list;
    std::atomic<int> off_main{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::shared_ptr<Member>> mine;
            for (int i = 0; i < 100; ++i) {
                auto m = std::make_shared<Member>();
                list.addWeakObject(m);
                mine.push_back(m);
                // Never out of range, as a member was just pushed; in round 0 it removes the one
                // just added.
                if (i % 3 == 0) list.removeWeakObject(mine[mine.size() / 2]);
                // Releases the oldest member without removing it, so the list also meets expired
                // entries. The thread number shifts the rounds, and at most eight members stay
                // held.
                if (i % 5 == t % 5 || mine.size() > 8) mine.erase(mine.begin());
                list.forInWeakObjectArrayToDo([&](const std::shared_ptr<Member>& member) {
                    member->visits++;
                    if (!MainQueue::IsCurrent()) off_main++;
                });
                (void)list.count();
                (void)list.description();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    rt->RunUntilIdle();
    EXPECT_EQ(off_main.load(), 0);
    EXPECT_GE(list.count(), 0);
}

}  // namespace
