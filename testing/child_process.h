// A program run by a test as a child process: standard output and error go
// to files the test reads, signals can be sent, and the end is waited for
// with a bound. A child still running when the object goes is killed and
// reaped, so a failing test leaves no process behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zvtest {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] with `argv`; its output goes to "<out_dir>/<tag>.out" and
    // "<out_dir>/<tag>.err"; standard input comes from `stdin_path` (/dev/null
    // when empty). The child starts with no blocked signals.
    bool Start(const std::vector<std::string>& argv, const std::string& out_dir, const std::string& tag = "child",
               const std::string& stdin_path = {});
    // Forks and runs `body` in the child, which ends with its result; output
    // as for Start. For tests that run a piece of this process as a child.
    bool StartFunction(const std::function<int()>& body, const std::string& out_dir, const std::string& tag = "child");
    // Runs to the end (at most `limit`), for one-shot commands.
    bool Run(const std::vector<std::string>& argv, const std::string& out_dir, std::chrono::milliseconds limit,
             const std::string& tag = "child");

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !ended_; }
    bool Signal(int sig) const;
    // True when the child ended within `limit`.
    bool WaitFor(std::chrono::milliseconds limit);
    // Exit status, or -1 while running or when a signal ended it.
    int exit_code() const { return exit_code_; }
    // The signal that ended it, or 0.
    int term_signal() const { return term_signal_; }

    std::string Stdout() const;
    std::string Stderr() const;

private:
    bool Launch(const std::function<void()>& in_child, const std::string& out_dir, const std::string& tag,
                const std::string& stdin_path);

    pid_t pid_ = -1;
    bool ended_ = false;
    int exit_code_ = -1;
    int term_signal_ = 0;
    std::string out_path_;
    std::string err_path_;
};

// Polls `done` every few milliseconds until it holds or `limit` passes.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

std::string ReadWholeFile(const std::string& path);
size_t CountOccurrences(const std::string& text, const std::string& what);

}  // namespace zvtest
