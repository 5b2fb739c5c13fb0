#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "app/foundation/platform/reachability.h"

namespace {

// In a network namespace of its own (a child process, so the test's own
// namespace never changes): each step's answer is one bit of the exit code.
TEST(Reachability, DefaultRouteOnAnUpInterfaceInAFreshNamespace)
{
    if (::geteuid() != 0) GTEST_SKIP() << "making a network namespace needs root";
    if (std::system("command -v ip >/dev/null 2>&1") != 0) GTEST_SKIP() << "the ip tool is missing";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::unshare(CLONE_NEWNET) != 0) ::_exit(100);
        NetlinkReachability r;
        int bits = 0;
        std::system("ip link set lo up");
        if (r.IsReachable()) bits |= 1;  // loopback only: not reachable
        // A dummy link, or a veth pair where the kernel has no dummy driver.
        if (std::system("{ ip link add zvreach0 type dummy 2>/dev/null || "
                        "{ ip link add zvreach0 type veth peer name zvreach1 && ip link set zvreach1 up; }; } && "
                        "ip link set zvreach0 up && "
                        "ip addr add 10.77.0.1/24 dev zvreach0 && ip route add default via 10.77.0.2 dev zvreach0") != 0)
            ::_exit(101);
        if (!r.IsReachable()) bits |= 2;  // a default route on an up link: reachable
        std::system("ip link set zvreach0 down");
        if (r.IsReachable()) bits |= 4;  // the link down: not reachable
        ::_exit(bits);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    if (code == 100) GTEST_SKIP() << "unshare(CLONE_NEWNET) is not allowed here";
    ASSERT_NE(code, 101) << "the dummy link could not be made";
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
