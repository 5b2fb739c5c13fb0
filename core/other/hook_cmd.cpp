/*
 * Starts external commands and logs them before and after the run. The RunCmdEx overloads pack
 * their strings into an argument vector for run_hook, which logs the line, runs it through
 * run_argv and logs the result code. run_argv prefers the runner set by SetHookRunner and
 * otherwise uses the process runner. _runCmd takes a separate path with a whole command line and
 * does not consult the replaceable runner.
 */
#include "core/other/hook_cmd.h"

#include <unistd.h>

#include <mutex>
#include <utility>

#include "base/logger/flogger.h"
#include "base/process_runner.h"

namespace {

std::mutex g_runner_mutex;
HookRunner g_runner;

int run_argv(const std::vector<std::string>& argv)
{
    // The runner is copied under the lock but called after its release. A long script therefore
    // does not hold up SetHookRunner, and a runner may call SetHookRunner itself without
    // deadlocking.
    HookRunner runner;
    {
        std::lock_guard<std::mutex> lock(g_runner_mutex);
        runner = g_runner;
    }
    if (runner) return runner(argv);
    int status = 0;
    return run_process_argv_ex(argv, &status, nullptr, 0);
}

void log_outcome(const std::string& line, int code)
{
    if (code != 0)
        LOG_ERROR("[VPN] run cmd %s error, code=%d desc=%s", line.c_str(), code, get_processor_error_string(code));
    else
        LOG_INFO("[VPN] run cmd %s ok", line.c_str());
}

void run_hook(std::vector<std::string> argv)
{
    if (argv.empty() || argv[0].empty()) return;
    std::string line = HookCommandLine(argv);
    LOG_INFO("[VPN] run cmd <%s>, thread id = %d", line.c_str(), static_cast<int>(::gettid()));
    log_outcome(line, run_argv(argv));
}

}  // namespace

std::string HookCommandLine(const std::vector<std::string>& argv)
{
    std::string line;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i == 0) {
            line = argv[0];
            continue;
        }
        // Quoting keeps empty arguments and spaces visible in the log: {"up.sh", "a b", ""} gives
        // up.sh "a b" "".
        line += " \"";
        line += argv[i];
        line += '"';
    }
    return line;
}

void _runCmd(const std::string& command_line)
{
    LOG_INFO("[VPN] run cmd <%s>, thread id = %d", command_line.c_str(), static_cast<int>(::gettid()));
    log_outcome(command_line, create_processor_run_script_async(command_line.c_str()));
}

void RunCmdEx(const std::string& script, const std::string& a1, const std::string& a2)
{
    run_hook({script, a1, a2});
}

void RunCmdEx(const std::string& script, const std::string& a1, const std::string& a2, const std::string& a3)
{
    run_hook({script, a1, a2, a3});
}

void RunCmdEx(const std::string& script, const std::string& a1, const std::string& a2, const std::string& a3,
              const std::string& a4)
{
    run_hook({script, a1, a2, a3, a4});
}

void SetHookRunner(HookRunner runner)
{
    std::lock_guard<std::mutex> lock(g_runner_mutex);
    g_runner = std::move(runner);
}
