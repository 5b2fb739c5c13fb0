// Socket operations for reactor tests: a task that records how it completed,
// with an optional deadline.
#pragma once

#include <atomic>
#include <functional>

#include "base/tickcount.h"
#include "netlibs/reactor/select_tracker.h"

class RecordingTcpTask : public ITCPTask {
public:
    RecordingTcpTask(int32_t type, int32_t socket, int32_t op, uint64_t deadline_ms = kNoTimeLeft)
        : ITCPTask(type, socket, op), start_(gettickcount()), deadline_(deadline_ms)
    {
    }
    bool Done() override
    {
        completed_op = m_selectop;
        timed_out_at_done = timed_out_.load();
        // The callback runs before the count moves, so a test that waits for
        // the count also sees what the callback recorded.
        if (on_done) on_done(m_selectop);
        done_count.fetch_add(1);
        return true;
    }
    bool timeout() override
    {
        if (deadline_ != kNoTimeLeft && gettickcount() >= start_ + deadline_) timed_out_ = true;
        return timed_out_;
    }
    uint64_t timeleft() override
    {
        if (deadline_ == kNoTimeLeft) return kNoTimeLeft;
        uint64_t now = gettickcount();
        return now >= start_ + deadline_ ? 0 : start_ + deadline_ - now;
    }

    std::atomic<int> done_count{0};
    std::atomic<int> completed_op{-1};
    std::atomic<bool> timed_out_at_done{false};
    std::function<void(int)> on_done;

private:
    uint64_t start_;
    uint64_t deadline_;
    std::atomic<bool> timed_out_{false};
};
