#include "platform/process/bounded_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/process/child_launcher.h"

namespace zv::platform {

namespace {

constexpr int kDefaultLimitMs = 5000;
constexpr size_t kReadChunk = 4096;
// How long a killed child may take to be reaped before it is left to a
// thread of its own.
constexpr int kReapGraceMs = 2000;

class LinuxBoundedRunner final : public IBoundedRunner {
public:
    BoundedResult Run(const BoundedRun& run) override
    {
        BoundedResult result;
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
            result.status = errno;
            return result;
        }
        ChildSpec spec{run.argv, run.env, "/", pipe_fds[1]};
        Child child;
        int error = 0;
        IChildLauncher& launcher = SystemChildLauncher();
        const SpawnResult spawned = launcher.Spawn(spec, child, error);
        ::close(pipe_fds[1]);
        if (spawned != SpawnResult::kStarted) {
            ::close(pipe_fds[0]);
            result.status = error;
            return result;
        }
        const int limit = run.limit_ms > 0 ? run.limit_ms : kDefaultLimitMs;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
        int out_fd = pipe_fds[0];
        bool exited = false;
        bool timed_out = false;
        char buffer[kReadChunk];
        while (out_fd >= 0 || !exited) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) {
                timed_out = true;
                break;
            }
            pollfd p[2] = {{out_fd, POLLIN, 0}, {exited ? -1 : child.pidfd, POLLIN, 0}};
            const int r = ::poll(p, 2, static_cast<int>(left));
            if (r < 0 && errno != EINTR) break;
            if (r <= 0) continue;
            if (p[0].revents) {
                const ssize_t n = ::read(out_fd, buffer, sizeof buffer);
                if (n > 0) {
                    const size_t room = run.max_output - std::min(run.max_output, result.output.size());
                    result.output.append(buffer, std::min(room, static_cast<size_t>(n)));
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    ::close(out_fd);
                    out_fd = -1;
                }
            }
            if (p[1].revents) exited = true;
        }
        // Past the limit nobody reads the child any more, and it is told at
        // once: a child we may not kill (a set-uid program past its switch to
        // root) sees its output closed and can stop before its next step.
        if (timed_out && out_fd >= 0) {
            ::close(out_fd);
            out_fd = -1;
        }
        // The leader is not reaped yet, so the group id still names our group
        // alone: whatever the child started in it goes with it.
        ::kill(-child.pid, SIGKILL);
        int status = 0;
        if (!launcher.Wait(child, kReapGraceMs, status)) {
            // Not ours to kill (a set-uid program past its switch to root):
            // it is reaped when it ends, without holding the caller.
            std::thread([child]() mutable {
                int s = 0;
                SystemChildLauncher().Wait(child, -1, s);
                SystemChildLauncher().Release(child);
            }).detach();
            if (out_fd >= 0) ::close(out_fd);
            result.outcome = BoundedResult::Outcome::kTimedOut;
            return result;
        }
        if (timed_out) {
            result.outcome = BoundedResult::Outcome::kTimedOut;
        } else if (WIFEXITED(status)) {
            result.outcome = BoundedResult::Outcome::kExited;
            result.status = WEXITSTATUS(status);
        } else {
            result.outcome = BoundedResult::Outcome::kSignalled;
            result.status = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
        launcher.Release(child);
        if (out_fd >= 0) ::close(out_fd);
        return result;
    }
};

}  // namespace

IBoundedRunner& SystemBoundedRunner()
{
    static LinuxBoundedRunner runner;
    return runner;
}

}  // namespace zv::platform
