// A scripted process-event source for tests: each Wait hands out the next
// step a test queued (a batch of events, an overflow, a lasting failure) and
// blocks while there is none, until Stop().
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/procevents/proc_events.h"

namespace zv::platform {

class FakeProcEventSource : public IProcEventSource {
public:
    struct Step {
        ProcWaitResult result = ProcWaitResult::Events;
        std::vector<ProcEvent> events;
        std::string error;
    };

    // Settings a test makes before handing the source on.
    bool open_ok = true;
    std::string open_error = "scripted failure";

    void Push(std::vector<ProcEvent> events) { PushStep({ProcWaitResult::Events, std::move(events), {}}); }
    void PushOverflow() { PushStep({ProcWaitResult::Overflow, {}, {}}); }
    void PushFailure(std::string error) { PushStep({ProcWaitResult::Failed, {}, std::move(error)}); }
    void PushStep(Step s)
    {
        std::lock_guard<std::mutex> l(mu_);
        steps_.push_back(std::move(s));
        cv_.notify_all();
    }

    // Waits (bounded) until every queued step was taken and the reader is back waiting.
    bool WaitDrained(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, limit, [&] { return stopped_ || (steps_.empty() && waiting_); });
    }

    bool Open(std::string& error) override
    {
        std::lock_guard<std::mutex> l(mu_);
        ++opens_;
        if (!open_ok) error = open_error;
        return open_ok;
    }

    ProcWaitResult Wait(std::vector<ProcEvent>& out, std::string& error) override
    {
        return WaitFor(out, error, std::chrono::milliseconds::max());
    }

    ProcWaitResult WaitFor(std::vector<ProcEvent>& out, std::string& error, std::chrono::milliseconds limit) override
    {
        std::unique_lock<std::mutex> l(mu_);
        waiting_ = true;
        cv_.notify_all();
        auto ready = [&] { return stopped_ || !steps_.empty(); };
        if (limit == std::chrono::milliseconds::max()) {
            cv_.wait(l, ready);
        } else if (!cv_.wait_for(l, limit, ready)) {
            waiting_ = false;
            ++timed_out_;
            return ProcWaitResult::Events;
        }
        waiting_ = false;
        if (stopped_) return ProcWaitResult::Stopped;
        Step s = std::move(steps_.front());
        steps_.pop_front();
        out.insert(out.end(), s.events.begin(), s.events.end());
        error = s.error;
        return s.result;
    }

    void Stop() override
    {
        std::lock_guard<std::mutex> l(mu_);
        stopped_ = true;
        cv_.notify_all();
    }

    const char* Name() const override { return "scripted"; }

    int opens() const
    {
        std::lock_guard<std::mutex> l(mu_);
        return opens_;
    }
    // Bounded waits that ran out with nothing to hand out.
    int timedOut() const
    {
        std::lock_guard<std::mutex> l(mu_);
        return timed_out_;
    }

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Step> steps_;
    bool stopped_ = false;
    bool waiting_ = false;
    int opens_ = 0;
    int timed_out_ = 0;
};

// Event builders for scripts.
inline ProcEvent ForkEvent(int parent, int child, int child_tgid = 0)
{
    ProcEvent e;
    e.kind = ProcEventKind::Fork;
    e.parent_pid = e.parent_tgid = parent;
    e.pid = child;
    e.tgid = child_tgid ? child_tgid : child;
    return e;
}
inline ProcEvent ExecEvent(int pid)
{
    ProcEvent e;
    e.kind = ProcEventKind::Exec;
    e.pid = e.tgid = pid;
    return e;
}
inline ProcEvent ExitEvent(int pid, int tgid = 0, uint32_t code = 0)
{
    ProcEvent e;
    e.kind = ProcEventKind::Exit;
    e.pid = pid;
    e.tgid = tgid ? tgid : pid;
    e.exit_code = code;
    return e;
}

}  // namespace zv::platform
