// The child gets only async-signal-safe calls between fork and exec: every
// allocation (the argument vector) happens before the fork, because the
// daemon forks from busy multi-threaded processes.
#include "base/process_runner.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

void close_quietly(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Marks every descriptor from 3 up close-on-exec, so exec drops them all while
// the exec-status pipe stays usable until the exec succeeds.
void child_mark_descriptors_cloexec()
{
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    rlimit rl{};
    long limit = (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
                     ? static_cast<long>(rl.rlim_cur)
                     : 65536;
    for (long fd = 3; fd < limit; ++fd)
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// The daemon blocks the signals its wait loop reads and ignores SIGPIPE; a
// script must start with the ordinary mask and dispositions, or it could not
// be stopped by SIGTERM and would die silently on a closed pipe. (Caught
// signals fall back to the default at exec by themselves; ignored ones do not.)
}  // namespace

void reset_signals_for_exec()
{
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        ::sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);  // refused for the C library's own signals: harmless
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

namespace {

[[noreturn]] void child_fail(int status_fd)
{
    int e = errno;
    ssize_t ignored = ::write(status_fd, &e, sizeof e);
    (void)ignored;
    ::_exit(kProcessorExecFailedStatus);
}

[[noreturn]] void child_run(const char* path, char* const* argv, char* const* envp, int out_fd, int status_fd)
{
    if (out_fd != STDOUT_FILENO) {
        if (::dup2(out_fd, STDOUT_FILENO) < 0) child_fail(status_fd);
    } else if (::fcntl(out_fd, F_SETFD, 0) < 0) {
        child_fail(status_fd);
    }
    if (::dup2(STDOUT_FILENO, STDERR_FILENO) < 0) child_fail(status_fd);
    child_mark_descriptors_cloexec();
    reset_signals_for_exec();
    if (envp)
        ::execve(path, argv, envp);
    else
        ::execv(path, argv);
    child_fail(status_fd);
}

// Collects the child's output: the first `keep` bytes go to `out`, the rest is
// read and dropped. Stops at end of file; also stops once the child itself has
// ended and the pipe is drained, so a background grandchild that inherited the
// pipe cannot hold the caller. Returns the number of bytes kept; `wrote` says
// whether the child wrote anything at all.
size_t read_output(int fd, pid_t pid, char* out, size_t keep, bool& reaped, int& wstatus, bool& wrote)
{
    size_t kept = 0;
    char scratch[4096];
    bool child_gone = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, child_gone ? 0 : 200);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (r == 0) {
            if (child_gone) break;
            pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
            if (w == pid) {
                reaped = true;
                child_gone = true;
            } else if (w < 0 && errno != EINTR) {
                break;
            }
            continue;
        }
        ssize_t n = ::read(fd, scratch, sizeof scratch);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        if (n == 0) break;
        wrote = true;
        size_t take = kept < keep ? std::min(keep - kept, static_cast<size_t>(n)) : 0;
        if (take) {
            std::memcpy(out + kept, scratch, take);
            kept += take;
        }
    }
    return kept;
}

int run_exec(const char* path, const std::vector<std::string>& args, const std::vector<std::string>* env,
             int* exit_code, char* out, int out_size)
{
    if (!path || !*path || args.empty()) return PROCESSOR_CREATE_FAILED;
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (env) {
        for (const std::string& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }

    int out_pipe[2] = {-1, -1};
    int status_pipe[2] = {-1, -1};
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return PROCESSOR_INTERNAL_ERROR;
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
        close_quietly(out_pipe[0]);
        close_quietly(out_pipe[1]);
        return PROCESSOR_INTERNAL_ERROR;
    }

    pid_t pid = ::fork();
    if (pid < 0) {
        for (int* fd : {&out_pipe[0], &out_pipe[1], &status_pipe[0], &status_pipe[1]}) close_quietly(*fd);
        return PROCESSOR_CREATE_FAILED;
    }
    if (pid == 0) child_run(path, argv.data(), env ? envp.data() : nullptr, out_pipe[1], status_pipe[1]);

    close_quietly(out_pipe[1]);
    close_quietly(status_pipe[1]);

    char* keep_buf = (out && out_size > 0) ? out : nullptr;
    size_t keep = keep_buf ? static_cast<size_t>(out_size) - 1 : 0;
    bool reaped = false;
    bool wrote = false;
    int wstatus = 0;
    size_t kept = read_output(out_pipe[0], pid, keep_buf, keep, reaped, wstatus, wrote);
    close_quietly(out_pipe[0]);

    int exec_errno = 0;
    ssize_t n;
    do {
        n = ::read(status_pipe[0], &exec_errno, sizeof exec_errno);
    } while (n < 0 && errno == EINTR);
    close_quietly(status_pipe[0]);
    bool exec_failed = (n == static_cast<ssize_t>(sizeof exec_errno));

    int result = PROCESSOR_OK;
    if (!reaped) {
        pid_t w;
        do {
            w = ::waitpid(pid, &wstatus, 0);
        } while (w < 0 && errno == EINTR);
        if (w != pid) result = PROCESSOR_INTERRUPTED;
    }

    if (keep_buf && wrote) {
        if (kept > 0 && keep_buf[kept - 1] == '\n') --kept;
        keep_buf[kept] = '\0';
    }

    if (result != PROCESSOR_OK) return result;
    if (exec_failed) {
        if (exit_code) *exit_code = kProcessorExecFailedStatus;
        return PROCESSOR_CANNOT_EXECUTE;
    }
    if (WIFSIGNALED(wstatus)) return PROCESSOR_INTERNAL_ERROR;
    if (!WIFEXITED(wstatus)) return PROCESSOR_INTERNAL_ERROR;
    if (exit_code) *exit_code = WEXITSTATUS(wstatus);
    return PROCESSOR_OK;
}

}  // namespace

int run_process_argv_ex(const std::vector<std::string>& argv, int* exit_code, char* out, int out_size)
{
    if (argv.empty()) return PROCESSOR_CREATE_FAILED;
    return run_exec(argv[0].c_str(), argv, nullptr, exit_code, out, out_size);
}

int run_process_argv_env(const std::vector<std::string>& argv, const std::vector<std::string>& env, int* exit_code,
                         char* out, int out_size)
{
    if (argv.empty()) return PROCESSOR_CREATE_FAILED;
    return run_exec(argv[0].c_str(), argv, &env, exit_code, out, out_size);
}

int create_processor_run_script_async_ex(const char* command, int* exit_code, char* out, int out_size)
{
    if (!command) return PROCESSOR_CREATE_FAILED;
    return run_exec("/bin/sh", {"sh", "-c", command}, nullptr, exit_code, out, out_size);
}

int create_processor_run_script_async(const char* command)
{
    int status = 0;
    return create_processor_run_script_async_ex(command, &status, nullptr, 0);
}

const char* get_processor_error_string(int code)
{
    switch (code) {
    case PROCESSOR_OK: return "成功";
    case PROCESSOR_TIMEOUT: return "超时";
    case PROCESSOR_CREATE_FAILED: return "创建失败";
    case PROCESSOR_CANNOT_EXECUTE: return "无法执行";
    case PROCESSOR_INTERRUPTED: return "进程被中断";
    case PROCESSOR_INTERNAL_ERROR: return "内部错误";
    default: return "未知错误";
    }
}
