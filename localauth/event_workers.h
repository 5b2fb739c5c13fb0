// The one bounded pool that runs the service's event work: the events the
// service raises and (with the exported interface) the events the daemon
// posts. A fixed set of threads and a bounded queue, so a flood of events
// costs queued tasks, never a thread each; a full queue refuses the task.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace localauth {

class EventWorkers {
public:
    static constexpr size_t kThreads = 4;
    // Queued tasks at most; a burst past this is refused rather than grown into.
    static constexpr size_t kQueueLimit = 1024;

    explicit EventWorkers(size_t threads = kThreads, size_t queue_limit = kQueueLimit);
    ~EventWorkers();
    EventWorkers(const EventWorkers&) = delete;
    EventWorkers& operator=(const EventWorkers&) = delete;

    // The process-wide pool; its threads start with the first task.
    static EventWorkers& Shared();

    // Queues `task` for a pool thread; false when the queue is full or the
    // pool is stopping. Never runs the task on the calling thread.
    bool Submit(std::function<void()> task);
    // Waits until every queued and running task has finished.
    void Drain();
    // As Drain, but on one of the pool's threads the task making the call is
    // not waited for (it would wait for itself).
    void DrainOthers();
    // True on one of this pool's threads.
    bool OnWorkerThread() const;
    size_t thread_count() const;

private:
    void Run();

    const size_t threads_wanted_;
    const size_t queue_limit_;
    mutable std::mutex mu_;
    std::condition_variable work_cv_;
    std::condition_variable idle_cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    size_t running_ = 0;
    bool stopping_ = false;
};

}  // namespace localauth
