/*
 * Forks a child with its standard streams tied to files and tracks it until it is reaped. Start
 * and StartFunction both pass through Launch, which opens the files, forks and resets the recorded
 * state. WaitFor then polls waitpid without blocking, by way of WaitUntil, and stores how the
 * child ended. The child counts as running until that reaping, so its pid cannot be reused while
 * Signal or the destructor may still act on it.
 */
#include "testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace zvtest {

ChildProcess::~ChildProcess()
{
    // Also true for a child that exited but was not waited for; the kill then changes nothing and
    // waitpid collects the zombie.
    if (running()) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& out_dir, const std::string& tag,
                         const std::string& stdin_path)
{
    if (argv.empty()) return false;
    // Everything the child needs is made before the fork.
    auto args = std::make_shared<std::vector<char*>>();
    // These pointers refer into the strings of argv, which outlive the fork because Launch forks
    // before Start returns.
    for (const std::string& a : argv) args->push_back(const_cast<char*>(a.c_str()));
    args->push_back(nullptr);
    return Launch(
        [args] {
            ::execv((*args)[0], args->data());
            ::_exit(127);
        },
        out_dir, tag, stdin_path);
}

bool ChildProcess::StartFunction(const std::function<int()>& body, const std::string& out_dir,
                                 const std::string& tag)
{
    // An exit status holds eight bits: a result of 256 ends as 0, and -1 as 255.
    return Launch([&body] { ::_exit(body() & 0xff); }, out_dir, tag, {});
}

bool ChildProcess::Launch(const std::function<void()>& in_child, const std::string& out_dir, const std::string& tag,
                          const std::string& stdin_path)
{
    if (running()) return false;
    out_path_ = out_dir + "/" + tag + ".out";
    err_path_ = out_dir + "/" + tag + ".err";
    std::string in_path = stdin_path.empty() ? std::string("/dev/null") : stdin_path;
    int in = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0 || err < 0) {
        for (int fd : {in, out, err})
            if (fd >= 0) ::close(fd);
        return false;
    }
    // Text still buffered here would be copied by the fork and could come out a second time from
    // the child.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = ::fork();
    if (pid == 0) {
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Ignored signals stay ignored across exec, so a parent's SIG_IGN would otherwise reach
        // the program.
        for (int sig : {SIGPIPE, SIGINT, SIGTERM}) ::signal(sig, SIG_DFL);
        // The copies made by dup2 lack O_CLOEXEC: 0, 1 and 2 survive exec while the original
        // descriptors close.
        if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
        in_child();
        ::_exit(127);
    }
    ::close(in);
    ::close(out);
    ::close(err);
    if (pid < 0) return false;
    pid_ = pid;
    ended_ = false;
    exit_code_ = -1;
    term_signal_ = 0;
    return true;
}

bool ChildProcess::Run(const std::vector<std::string>& argv, const std::string& out_dir,
                       std::chrono::milliseconds limit, const std::string& tag)
{
    return Start(argv, out_dir, tag) && WaitFor(limit);
}

bool ChildProcess::Signal(int sig) const { return running() && ::kill(pid_, sig) == 0; }

bool ChildProcess::WaitFor(std::chrono::milliseconds limit)
{
    if (pid_ <= 0) return false;
    // A reaped pid cannot be waited for twice, so later calls answer from the stored result.
    if (ended_) return true;
    return WaitUntil(
        [this] {
            int status = 0;
            pid_t w = ::waitpid(pid_, &status, WNOHANG);
            if (w != pid_) return false;
            ended_ = true;
            if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) term_signal_ = WTERMSIG(status);
            return true;
        },
        limit);
}

std::string ChildProcess::Stdout() const { return ReadWholeFile(out_path_); }

std::string ChildProcess::Stderr() const { return ReadWholeFile(err_path_); }

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Tested before the deadline, so a limit of zero still gets one check.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t CountOccurrences(const std::string& text, const std::string& what)
{
    if (what.empty()) return 0;
    size_t n = 0;
    // Continues after the whole match, so overlaps are not counted: "aa" occurs once in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace zvtest
