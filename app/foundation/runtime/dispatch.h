// The application's queues: the main queue (the Qt main thread's event loop in
// the program), serial queues by label and the global concurrent queues. Every
// queue is a cheap handle; work is a std::function. Which runtime runs the
// work (Qt-backed in the program, manual with a virtual clock in tests) is
// chosen once by installing it (runtime.h); queues made before that use the
// runtime current at each post.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

using DispatchTask = std::function<void()>;

enum class QualityOfService { kUserInteractive, kUserInitiated, kDefault, kUtility, kBackground };

class QueueCore;

class DispatchQueue {
public:
    DispatchQueue() = default;  // no queue: every call on it is ignored

    // Queues `task` behind everything queued before; returns at once.
    void Async(DispatchTask task) const;
    // Queues `task` and waits until it has run. Called from a task of this
    // same queue (or, for the main queue, on the main thread) it would wait
    // for itself for ever: the process aborts with a message naming the queue.
    void Sync(const DispatchTask& task) const;
    // Queues `task` once `delay_ms` have passed on the runtime's clock
    // (0 or less: as Async).
    void After(int64_t delay_ms, DispatchTask task) const;

    const std::string& Label() const;
    QualityOfService Qos() const;
    // True inside a task of this queue; for the main queue, on the main
    // thread outside any other queue's task.
    bool IsCurrent() const;
    bool IsMain() const;
    bool IsConcurrent() const;

    explicit operator bool() const { return core_ != nullptr; }
    bool operator==(const DispatchQueue& other) const { return core_ == other.core_; }

protected:
    explicit DispatchQueue(std::shared_ptr<QueueCore> core) : core_(std::move(core)) {}
    std::shared_ptr<QueueCore> core_;

    friend class MainQueue;
    friend DispatchQueue GlobalQueue(QualityOfService);
};

// A queue that runs one task at a time, in queue order, on the shared pool.
class SerialQueue : public DispatchQueue {
public:
    explicit SerialQueue(std::string label, QualityOfService qos = QualityOfService::kDefault);
};

// The main queue: the main thread's event loop.
class MainQueue {
public:
    static DispatchQueue Get();
    static void Async(DispatchTask task) { Get().Async(std::move(task)); }
    static void Sync(const DispatchTask& task) { Get().Sync(task); }
    static void After(int64_t delay_ms, DispatchTask task) { Get().After(delay_ms, std::move(task)); }
    static bool IsCurrent() { return Get().IsCurrent(); }
};

// The process-wide concurrent queue of a quality of service: its tasks may run
// at the same time on the pool.
DispatchQueue GlobalQueue(QualityOfService qos = QualityOfService::kDefault);
