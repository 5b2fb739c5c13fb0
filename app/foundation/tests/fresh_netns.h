// A child process in a network namespace of its own, so the test's own
// namespace never changes: the body's result is the child's exit code.
#pragma once

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace fresh_netns {

inline constexpr int kNoNamespace = 100;  // unshare(CLONE_NEWNET) refused
inline constexpr int kNoLink = 101;       // the dummy link could not be made

// Loopback up, and a dummy link (a veth pair where the kernel has no dummy
// driver) that is up with 10.77.0.1/24 and the default route through it.
inline bool AddLinkWithDefaultRoute()
{
    return std::system("ip link set lo up && { ip link add zvreach0 type dummy 2>/dev/null || "
                       "{ ip link add zvreach0 type veth peer name zvreach1 && ip link set zvreach1 up; }; } && "
                       "ip link set zvreach0 up && ip addr add 10.77.0.1/24 dev zvreach0 && "
                       "ip route add default via 10.77.0.2 dev zvreach0") == 0;
}

// The child's exit code (bits 0..7), or -1 when it did not exit.
inline int Run(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::unshare(CLONE_NEWNET) != 0) ::_exit(kNoNamespace);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace fresh_netns
