// Inside of a queue handle; only the runtime's own files include it.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "app/foundation/runtime/dispatch.h"

class QueueCore : public std::enable_shared_from_this<QueueCore> {
public:
    enum class Kind { kMain, kSerial, kConcurrent };

    QueueCore(std::string label, Kind kind, QualityOfService qos)
        : label_(std::move(label)), kind_(kind), qos_(qos)
    {
    }

    void Async(DispatchTask task);
    void Sync(const DispatchTask& task);
    void After(int64_t delay_ms, DispatchTask task);
    bool IsCurrent() const;
    // Anywhere in this thread's stack of running queue tasks.
    bool OnStack() const;

    const std::string& label() const { return label_; }
    Kind kind() const { return kind_; }
    QualityOfService qos() const { return qos_; }

    // Runs up to the runtime's batch of tasks; called by a scheduled drain job.
    void Drain();

private:
    void ScheduleDrainLocked();
    // Runs the oldest task on the caller's thread (manual runtime's Sync).
    bool RunOneHere();
    void RunTask(const DispatchTask& task);
    [[noreturn]] void AbortSelfSync() const;

    const std::string label_;
    const Kind kind_;
    const QualityOfService qos_;
    std::mutex mu_;
    std::deque<DispatchTask> tasks_;
    bool scheduled_ = false;  // a drain job is queued or running
    bool running_ = false;    // a task of this queue is running

    friend struct DrainTicket;
};
