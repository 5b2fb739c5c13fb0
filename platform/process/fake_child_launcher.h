// In-memory child launcher for tests: every spawn is recorded and answered
// from a script (started by default), children end when the test ends them
// or when a signal that ends them is sent, and waits return then.
#pragma once

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/process/child_launcher.h"

namespace zv::platform {

// Stands in for real child processes with containers guarded by one mutex. Spawn hands out a
// made-up pid and marks it running; End or a terminating Signal stores an exit status and wakes
// the waiters; Wait collects that status and forgets the child. A child that has ended but was not
// waited for still counts as running, much as a zombie keeps its pid.
class FakeChildLauncher : public IChildLauncher {
public:
    struct Scripted {
        SpawnResult result = SpawnResult::kStarted;
        int error = 0;
    };

    SpawnResult Spawn(const ChildSpec& spec, Child& child, int& error) override
    {
        std::lock_guard<std::mutex> l(mu);
        spawns.push_back(spec);
        Scripted s;
        if (!script.empty()) {
            s = script.front();
            script.pop_front();
        }
        // A refused spawn stays recorded in spawns, but leaves child untouched and uses up no pid.
        error = s.error;
        if (s.result != SpawnResult::kStarted) return s.result;
        child.pid = next_pid++;
        // Just a number, not an open descriptor, so Release has nothing to close.
        child.pidfd = child.pid;
        running[child.pid] = true;
        return SpawnResult::kStarted;
    }
    bool Signal(const Child& child, int sig) override
    {
        std::lock_guard<std::mutex> l(mu);
        signals.push_back({child.pid, sig});
        // SIGTERM stores 128 + 15 = 143, whose low seven bits, where waitpid keeps the signal, are
        // 15.
        if (sig == SIGTERM || sig == SIGKILL) EndLocked(child.pid, 128 + sig);
        return running.count(child.pid) != 0;
    }
    bool Wait(Child& child, int timeout_ms, int& status) override
    {
        std::unique_lock<std::mutex> l(mu);
        auto ended = [&] { return exits.count(child.pid) != 0; };
        // A negative timeout waits without limit, zero only polls. Waiting gives up mu, so another
        // thread can call End meanwhile.
        if (timeout_ms < 0)
            cv.wait(l, ended);
        else if (!cv.wait_for(l, std::chrono::milliseconds(timeout_ms), ended))
            return false;
        status = exits[child.pid];
        exits.erase(child.pid);
        running.erase(child.pid);
        return true;
    }
    void Release(Child& child) override { child = Child{}; }

    // The child ends with waitpid status `status`.
    void End(int pid, int status = 0)
    {
        std::lock_guard<std::mutex> l(mu);
        EndLocked(pid, status);
    }
    size_t SpawnCount()
    {
        std::lock_guard<std::mutex> l(mu);
        return spawns.size();
    }
    int LastPid()
    {
        std::lock_guard<std::mutex> l(mu);
        return next_pid - 1;
    }

    std::mutex mu;
    std::condition_variable cv;
    std::deque<Scripted> script;
    std::vector<ChildSpec> spawns;
    std::vector<std::pair<int, int>> signals;
    std::map<int, bool> running;
    std::map<int, int> exits;
    int next_pid = 4000;

private:
    void EndLocked(int pid, int status)
    {
        // The first ending wins: SIGKILL after End(pid, 0) keeps status 0. An unknown pid is
        // ignored.
        if (running.count(pid) && !exits.count(pid)) exits[pid] = status;
        cv.notify_all();
    }
};

}  // namespace zv::platform
