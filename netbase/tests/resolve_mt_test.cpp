/*
 * Runs lookups from two threads at once and checks that neither changes what the other gets, first
 * for the IPv4-only choice and then for cached host entries. A fake resolver supplies fixed
 * answers, so each thread knows its one right result. The threads only count mismatches in an
 * atomic, which the main thread checks after joining both.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "netbase/nethelpers.h"
#include "netbase/resolve/fake_resolver.h"
#include "netbase/resolve/o_dnscache.h"
#include "netbase/tests/temp_dir.h"

using namespace talk_base;

TEST(ResolveConcurrency, IPv4OnlyLookupDoesNotDisturbAnotherThread)
{
    netbase_test::TempDir dir;
    ASSERT_TRUE(dnscache_init(dir.File("dnscache.json"), 604800, 3600));
    netbase::FakeResolver resolver;
    netbase::ScopedSystemResolver scope(&resolver);
    // One name with both families: the right answer depends only on the flag that the calling
    // thread passes.
    resolver.Answer("both.mt.example", {"192.0.2.30", "::1"});

    std::atomic<int> wrong{0};
    auto run = [&](bool ipv4_only, const char* want) {
        for (int i = 0; i < 100; ++i) {
            IPAddress ip;
            bool ok = ipv4_only ? ResolveHostname(std::string("both.mt.example"), ip, true)
                                : ResolveHostname(std::string("both.mt.example"), ip);
            if (!ok || ip.ToString() != want) ++wrong;
        }
    };
    std::thread a(run, true, "192.0.2.30");
    std::thread b(run, false, "::1");
    a.join();
    b.join();
    EXPECT_EQ(0, wrong.load());
    // The per-lookup flag must not work by flipping the process-wide switch, which the other
    // thread would see.
    EXPECT_FALSE(g_b_ipv4_only.load());
}

TEST(ResolveConcurrency, HostEntriesOfTwoThreadsAreSeparate)
{
    netbase_test::TempDir dir;
    ASSERT_TRUE(dnscache_init(dir.File("dnscache.json"), 604800, 3600));
    netbase::FakeResolver resolver;
    netbase::ScopedSystemResolver scope(&resolver);
    resolver.Answer("one.mt.example", {"192.0.2.41"});
    resolver.Answer("two.mt.example", {"192.0.2.42"});
    IPAddress tmp;
    // Both names must be looked up while the resolver still answers, to fill the cache.
    ASSERT_TRUE(ResolveHostname(std::string("one.mt.example"), tmp));
    ASSERT_TRUE(ResolveHostname(std::string("two.mt.example"), tmp));
    resolver.FailAll(EAI_AGAIN);  // every answer now comes from the cache's per-thread buffers

    std::atomic<int> wrong{0};
    auto run = [&](const char* name, uint8_t last) {
        for (int i = 0; i < 200; ++i) {
            hostent* h = dnscache_gethostbyname(name);
            // The address bytes are in network order, so index 3 is the last part: 41 for
            // 192.0.2.41.
            if (!h || static_cast<uint8_t>(h->h_addr_list[0][3]) != last) ++wrong;
            // Frees on every third pass only, so lookups run both after a free and without one.
            if (i % 3 == 0) dnscache_freehost(h);
        }
    };
    std::thread a(run, "one.mt.example", 41);
    std::thread b(run, "two.mt.example", 42);
    a.join();
    b.join();
    EXPECT_EQ(0, wrong.load());
}
