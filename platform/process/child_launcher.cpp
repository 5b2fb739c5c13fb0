// Everything between fork and exec is async-signal-safe: the argument and
// environment vectors are made before the fork, and the child reports a
// failure to start the program through a close-on-exec pipe.
#include "platform/process/child_launcher.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/process_runner.h"

namespace zv::platform {

namespace {

// Sends the raw int that Spawn reads back with the same size; so small a pipe write arrives whole
// or not at all.
void WriteErrno(int fd, int err)
{
    ssize_t r;
    do {
        r = ::write(fd, &err, sizeof err);
    } while (r < 0 && errno == EINTR);
}

class LinuxChildLauncher final : public IChildLauncher {
public:
    // Tells a started program from a failed one by the report pipe: a successful exec closes the
    // child's write end and the parent reads end of file, while a failure before or in the exec
    // sends an errno first. The call therefore blocks until the child has got that far.
    SpawnResult Spawn(const ChildSpec& spec, Child& child, int& error) override
    {
        error = 0;
        if (spec.argv.empty() || spec.argv[0].empty()) {
            error = EINVAL;
            return SpawnResult::kExecFailed;
        }
        std::vector<char*> args, envp;
        // The vectors borrow the strings of `spec`, which must stay unchanged until the fork has
        // given the child its own copy.
        for (const std::string& a : spec.argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : spec.env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const char* dir = spec.workdir.empty() ? "/" : spec.workdir.c_str();
        const int output_fd = spec.output_fd;

        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            error = errno;
            return SpawnResult::kForkFailed;
        }
        const pid_t pid = ::fork();
        if (pid < 0) {
            error = errno;
            ::close(report[0]);
            ::close(report[1]);
            return SpawnResult::kForkFailed;
        }
        if (pid == 0) {
            ::close(report[0]);
            ::setpgid(0, 0);
            const int null_fd = ::open("/dev/null", O_RDWR);
            if (null_fd < 0) {
                WriteErrno(report[1], errno);
                ::_exit(127);
            }
            // /dev/null goes on all three first, so standard input keeps it when the output
            // descriptor then replaces 1 and 2. dup2 leaves close-on-exec off on the copies, so
            // they reach the program even if the original is marked.
            for (int fd = 0; fd < 3; ++fd) ::dup2(null_fd, fd);
            if (output_fd >= 0) {
                ::dup2(output_fd, 1);
                ::dup2(output_fd, 2);
            }
            // Nothing of the daemon's survives the exec, the report pipe included.
            ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
            // Ignored signals and the blocked mask would otherwise carry over through the exec.
            reset_signals_for_exec();
            if (::chdir(dir) != 0) {
                WriteErrno(report[1], errno);
                ::_exit(127);
            }
            ::execve(args[0], args.data(), envp.data());
            WriteErrno(report[1], errno);
            ::_exit(127);
        }
        ::close(report[1]);
        // The parent's write end had to be closed first, or the read below would never see end of
        // file.
        int child_errno = 0;
        ssize_t n;
        do {
            n = ::read(report[0], &child_errno, sizeof child_errno);
        } while (n < 0 && errno == EINTR);
        ::close(report[0]);
        if (n == static_cast<ssize_t>(sizeof child_errno)) {
            int status = 0;
            // The failed child is reaped here, so the caller gets no zombie and `child` stays
            // untouched.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            error = child_errno;
            return SpawnResult::kExecFailed;
        }
        // The child is ours and not yet reaped: the pid cannot name another.
        child.pid = pid;
        // Without a pidfd the start still counts as a success, but Signal then refuses rather than
        // fall back to the pid.
        child.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        return SpawnResult::kStarted;
    }

    bool Signal(const Child& child, int sig) override
    {
        if (child.pidfd < 0) return false;
        return ::syscall(SYS_pidfd_send_signal, child.pidfd, sig, nullptr, 0) == 0;
    }

    bool Wait(Child& child, int timeout_ms, int& status) override
    {
        // Turns away both a forgotten child (pid 0) and one already reaped (negative pid).
        if (child.pid <= 0) return false;
        if (child.pidfd >= 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
            for (;;) {
                int wait = -1;
                if (timeout_ms >= 0) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline - std::chrono::steady_clock::now())
                                          .count();
                    // Only a negative rest gives up, so a timeout of 0 still gets a poll that
                    // doesn't block. After an interrupted poll the rest is worked out anew, so
                    // signals don't lengthen the wait.
                    if (left < 0) return false;
                    wait = static_cast<int>(left);
                }
                pollfd p{child.pidfd, POLLIN, 0};
                const int r = ::poll(&p, 1, wait);
                if (r > 0) break;
                if (r == 0) return false;
                if (errno != EINTR) break;
            }
        }
        pid_t w;
        do {
            w = ::waitpid(child.pid, &status, timeout_ms < 0 || child.pidfd < 0 ? 0 : WNOHANG);
        } while (w < 0 && errno == EINTR);
        // The child is still running, which can happen when the poll broke off on an error; its
        // pid stays valid for another Wait.
        if (w == 0) return false;
        // Pid 4242 becomes -4242, so a signal to the whole group, which needs the original pid,
        // has to be sent before this call, as the bounded runner does.
        child.pid = -child.pid;  // reaped: never waited for again
        return true;
    }

    void Release(Child& child) override
    {
        // Resetting to pid 0 and pidfd -1 makes a second Release do nothing instead of closing a
        // descriptor number since reused.
        if (child.pidfd >= 0) ::close(child.pidfd);
        child = Child{};
    }
};

}  // namespace

IChildLauncher& SystemChildLauncher()
{
    static LinuxChildLauncher launcher;
    return launcher;
}

// Tests run from the path to the file's mode and stop at the first that fails, which alone sets
// `reason`; on success `reason` keeps its old content.
bool CheckTrustedProgram(const std::string& path, int64_t owner, std::string& reason)
{
    struct stat st {};
    if (path.empty() || path[0] != '/') {
        reason = "not an absolute path";
        return false;
    }
    // stat follows symbolic links, so the type, owner and mode checked are those of the target.
    if (::stat(path.c_str(), &st) != 0) {
        reason = "missing";
        return false;
    }
    if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) {
        reason = "not an executable file";
        return false;
    }
    if (static_cast<int64_t>(st.st_uid) != owner) {
        reason = "owned by user " + std::to_string(st.st_uid);
        return false;
    }
    // Mode 0755 passes, while 0775 fails on the group's write bit.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        reason = "writable by its group or by others";
        return false;
    }
    return true;
}

}  // namespace zv::platform
