#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "app/foundation/platform/reachability.h"
#include "app/foundation/tests/fresh_netns.h"

namespace {

// In a network namespace of its own: each step's answer is one bit of the
// exit code.
TEST(Reachability, DefaultRouteOnAnUpInterfaceInAFreshNamespace)
{
    if (::geteuid() != 0) GTEST_SKIP() << "making a network namespace needs root";
    if (std::system("command -v ip >/dev/null 2>&1") != 0) GTEST_SKIP() << "the ip tool is missing";
    const int code = fresh_netns::Run([] {
        NetlinkReachability r;
        int bits = 0;
        std::system("ip link set lo up");
        if (r.IsReachable()) bits |= 1;  // loopback only: not reachable
        if (!fresh_netns::AddLinkWithDefaultRoute()) return fresh_netns::kNoLink;
        if (!r.IsReachable()) bits |= 2;  // a default route on an up link: reachable
        std::system("ip link set zvreach0 down");
        if (r.IsReachable()) bits |= 4;  // the link down: not reachable
        return bits;
    });
    if (code == fresh_netns::kNoNamespace) GTEST_SKIP() << "unshare(CLONE_NEWNET) is not allowed here";
    ASSERT_GE(code, 0);
    ASSERT_NE(code, fresh_netns::kNoLink) << "the dummy link could not be made";
    EXPECT_EQ(code & 1, 0) << "loopback alone counted as reachable";
    EXPECT_EQ(code & 2, 0) << "a default route on an up link counted as unreachable";
    EXPECT_EQ(code & 4, 0) << "a link that is down counted as reachable";
}

TEST(Reachability, FakeAnswersAsSetAndCountsCalls)
{
    FakeReachability f(false);
    EXPECT_FALSE(f.IsReachable());
    f.Set(true);
    EXPECT_TRUE(f.IsReachable());
    EXPECT_EQ(f.Calls(), 2);
}

}  // namespace
