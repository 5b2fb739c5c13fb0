// The advertising manager from several threads: made once, and its cache
// read and cleared concurrently without a race.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "app/messaging/advert/zovo_advertising_mgr.h"

// Eight threads ask for the default manager at about the same moment, then mix lookups, clears and
// counts on its cache. The assertions cover the single instance and the emptied cache; a data race
// in between would show as a crash or under a thread checker.
TEST(AdvertCacheThreads, OneManagerAndASafeCache)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 500;
    std::vector<ZovoMessagingAdvertisingMgr*> seen(kThreads, nullptr);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen, &ready] {
            // Start gate: a thread counts itself in and spins until the count reaches eight, so
            // the first calls to defaultManager overlap as far as possible.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            auto m = ZovoMessagingAdvertisingMgr::defaultManager();
            // Each thread writes its own slot and the vector keeps its size, so no lock is needed;
            // the slots are read after the joins.
            seen[t] = m.get();
            // Eight threads share three names, for example threads 0, 3 and 6 all use "user0", so
            // they work on the same user's entries.
            const std::string user = "user" + std::to_string(t % 3);
            for (int i = 0; i < kRounds; ++i) {
                switch (i % 5) {
                case 0: (void)m->hasCachedAdvertisingDataForKeyType(i % 10, user); break;
                case 1: m->clearCacheForKeyType(i % 10, user); break;
                case 2: m->clearAllCacheForUser(user); break;
                case 3: (void)m->getCachedAdvertisingForKeyType(8, user, true); break;
                default: (void)m->cacheCount(); break;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    const std::set<ZovoMessagingAdvertisingMgr*> distinct(seen.begin(), seen.end());
    EXPECT_EQ(distinct.size(), 1u);
    EXPECT_EQ(*distinct.begin(), ZovoMessagingAdvertisingMgr::defaultManager().get());
    // The default manager is shared by the whole process, so it is left empty for whatever runs
    // next.
    ZovoMessagingAdvertisingMgr::defaultManager()->clearAllCache();
    EXPECT_EQ(ZovoMessagingAdvertisingMgr::defaultManager()->cacheCount(), 0u);
}
