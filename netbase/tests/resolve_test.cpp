/*
 * Checks the forms of hostname lookup against a fake resolver with fixed answers: the list form,
 * which returns an error code, the one-address forms, which return a bool, and the host entry
 * form. The fixture gives each test its own cache file and resolver. Tests make the resolver fail
 * partway to tell cached answers from fresh ones.
 */
#include <gtest/gtest.h>

#include <vector>

#include "netbase/nethelpers.h"
#include "netbase/resolve/fake_resolver.h"
#include "netbase/resolve/o_dnscache.h"
#include "netbase/tests/temp_dir.h"

using namespace talk_base;
using netbase::FakeResolver;
using netbase::ScopedSystemResolver;

namespace {

class ResolveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dnscache_init(dir_.File("dnscache.json"), 604800, 3600));
        resolver_.Answer("dual.resolve.example", {"192.0.2.10", "::1", "192.0.2.11"});
        resolver_.Answer("v6.resolve.example", {"::1"});
        resolver_.Answer("v4.resolve.example", {"192.0.2.20"});
    }
    void TearDown() override
    {
        // The switch is global and would carry over into later tests. Resetting it here also
        // covers a test that stopped early at a failed assertion.
        g_b_ipv4_only = false;
        // Address lists handed out by the resolver must all have been given back by the end of the
        // test.
        EXPECT_EQ(0, resolver_.outstanding_lists());
    }

    netbase_test::TempDir dir_;
    FakeResolver resolver_;
    // Declared after resolver_ because it holds a pointer to it: members are destroyed in reverse
    // order, so the scope ends before the resolver goes.
    ScopedSystemResolver scope_{&resolver_};
};

// Keeps the order, so comparing the texts also checks the order of the addresses.
std::vector<std::string> Texts(const std::vector<IPAddress>& ips)
{
    std::vector<std::string> out;
    for (const auto& ip : ips) out.push_back(ip.ToString());
    return out;
}

}  // namespace

TEST_F(ResolveTest, AllAddressesInOrderFilteredByFamily)
{
    std::vector<IPAddress> ips;
    ASSERT_EQ(0, ResolveHostname("dual.resolve.example", 0, &ips));
    EXPECT_EQ((std::vector<std::string>{"192.0.2.10", "::1", "192.0.2.11"}), Texts(ips));
    // The list still holds three addresses from the first call; the result must replace them, not
    // add to them.
    ASSERT_EQ(0, ResolveHostname("dual.resolve.example", AF_INET6, &ips));
    EXPECT_EQ((std::vector<std::string>{"::1"}), Texts(ips));
}

TEST_F(ResolveTest, MissingListOrNamesReturnMinusOneWithoutLookup)
{
    EXPECT_EQ(-1, ResolveHostname("dual.resolve.example", 0, nullptr));
    std::vector<IPAddress> ips;
    EXPECT_EQ(-1, ResolveHostname(nullptr, nullptr, 0, &ips));
    // A count of zero shows that the arguments were rejected before the resolver was asked.
    EXPECT_EQ(0, resolver_.getaddrinfo_calls());
}

TEST_F(ResolveTest, FailedLookupReturnsTheErrorAndLeavesTheListEmpty)
{
    resolver_.Fail("gone.resolve.example", EAI_NONAME);
    // Starts with three entries so that the check for an empty list proves it was cleared.
    std::vector<IPAddress> ips(3);
    EXPECT_EQ(EAI_NONAME, ResolveHostname("gone.resolve.example", 0, &ips));
    EXPECT_TRUE(ips.empty());
    EXPECT_NE(0, ResolveHostname(nullptr, "443", 0, &ips));  // the service alone names nothing
}

TEST_F(ResolveTest, OneAddressPrefersAReachableIPv6)
{
    IPAddress ip;
    ASSERT_TRUE(ResolveHostname(std::string("dual.resolve.example"), ip));
    EXPECT_EQ("::1", ip.ToString());
    ASSERT_TRUE(ResolveHostname("dual.resolve.example", nullptr, ip, 0));
    EXPECT_EQ("::1", ip.ToString());
    ASSERT_TRUE(ResolveHostname(std::string("v4.resolve.example"), ip));
    EXPECT_EQ("192.0.2.20", ip.ToString());
}

TEST_F(ResolveTest, IPv4OnlySwitchIsHonouredByBothOneAddressForms)
{
    g_b_ipv4_only = true;
    IPAddress ip;
    ASSERT_TRUE(ResolveHostname(std::string("dual.resolve.example"), ip));
    EXPECT_EQ("192.0.2.10", ip.ToString());
    ASSERT_TRUE(ResolveHostname("dual.resolve.example", nullptr, ip, 0));
    EXPECT_EQ("192.0.2.10", ip.ToString());
    // A name with only IPv6 addresses fails under the switch; it does not fall back to IPv6.
    EXPECT_FALSE(ResolveHostname(std::string("v6.resolve.example"), ip));
    EXPECT_FALSE(ResolveHostname("v6.resolve.example", nullptr, ip, 0));
}

TEST_F(ResolveTest, PerLookupIPv4OnlyLeavesTheSwitchAlone)
{
    IPAddress ip;
    ASSERT_TRUE(ResolveHostname(std::string("dual.resolve.example"), ip, true));
    EXPECT_EQ("192.0.2.10", ip.ToString());
    EXPECT_FALSE(g_b_ipv4_only.load());
    ASSERT_TRUE(ResolveHostname("dual.resolve.example", nullptr, ip, 0, true));
    EXPECT_EQ("192.0.2.10", ip.ToString());
    // The same name without the flag gives IPv6 again, so the earlier IPv4-only lookups did not
    // narrow later results.
    ASSERT_TRUE(ResolveHostname(std::string("dual.resolve.example"), ip));
    EXPECT_EQ("::1", ip.ToString());
}

TEST_F(ResolveTest, NameResolvedOnceResolvesFromTheCacheWhenTheResolverFails)
{
    IPAddress ip;
    ASSERT_TRUE(ResolveHostname(std::string("v4.resolve.example"), ip));
    resolver_.FailAll(EAI_AGAIN);
    // A fresh variable, so the address from the first lookup cannot pass for the second answer.
    IPAddress again;
    ASSERT_TRUE(ResolveHostname(std::string("v4.resolve.example"), again));
    EXPECT_EQ("192.0.2.20", again.ToString());
    // The entry must already be in the file on disk, not just in memory.
    EXPECT_NE(std::string::npos,
              netbase_test::ReadFile(dir_.File("dnscache.json")).find("v4.resolve.example"));
    std::vector<IPAddress> ips;
    // A name that was never resolved has no entry to fall back on, so the resolver's error comes
    // through.
    EXPECT_EQ(EAI_AGAIN, ResolveHostname("never.resolve.example", 0, &ips));
}

TEST_F(ResolveTest, ThreadResolverForwardsToTheCache)
{
    hostent* h = thread_dns_resolver::o_gethostbyname("v4.resolve.example");
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(AF_INET, h->h_addrtype);
    // With the resolver failing, the second lookup can succeed only from the cache entry that the
    // first one left.
    resolver_.FailAll(EAI_AGAIN);
    h = thread_dns_resolver::o_gethostbyname("v4.resolve.example");
    ASSERT_NE(nullptr, h);
    EXPECT_STREQ("v4.resolve.example", h->h_name);
    dnscache_freehost(h);
}
