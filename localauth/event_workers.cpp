/*
 * Runs submitted tasks on a small set of threads that grows on demand. Submit queues a task and
 * may start a thread; Run, the loop of each thread, takes tasks in order and counts those running.
 * Drain and DrainOthers wait on that count and on the queue, all of it guarded by mu_.
 */
#include "localauth/event_workers.h"

#include <algorithm>

namespace localauth {

namespace {
thread_local const EventWorkers* t_pool = nullptr;
}

EventWorkers::EventWorkers(size_t threads, size_t queue_limit)
    : threads_wanted_(std::max<size_t>(threads, 1)), queue_limit_(std::max<size_t>(queue_limit, 1))
{
}

EventWorkers::~EventWorkers()
{
    {
        std::lock_guard<std::mutex> g(mu_);
        stopping_ = true;
    }
    work_cv_.notify_all();
    // Workers empty the queue before they leave, so the joins wait for queued tasks too. Submit
    // adds no thread once stopping_ is set, so threads_ no longer changes here.
    for (auto& t : threads_) t.join();
}

EventWorkers& EventWorkers::Shared()
{
    static EventWorkers pool;
    return pool;
}

bool EventWorkers::Submit(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> g(mu_);
        if (stopping_ || queue_.size() >= queue_limit_) return false;
        // The first task finds 0 >= 0 and starts a thread. A second starts another while the first
        // is queued or running (1 >= 1), but reuses an idle worker (0 >= 1 fails).
        if (threads_.size() < threads_wanted_ && running_ + queue_.size() >= threads_.size())
            threads_.emplace_back([this] { Run(); });
        queue_.push_back(std::move(task));
    }
    work_cv_.notify_one();
    return true;
}

void EventWorkers::Drain()
{
    std::unique_lock<std::mutex> g(mu_);
    idle_cv_.wait(g, [this] { return queue_.empty() && running_ == 0; });
}

void EventWorkers::DrainOthers()
{
    const size_t own = OnWorkerThread() ? 1 : 0;
    std::unique_lock<std::mutex> g(mu_);
    idle_cv_.wait(g, [this, own] { return queue_.empty() && running_ <= own; });
}

bool EventWorkers::OnWorkerThread() const { return t_pool == this; }

size_t EventWorkers::thread_count() const
{
    std::lock_guard<std::mutex> g(mu_);
    return threads_.size();
}

void EventWorkers::Run()
{
    t_pool = this;
    std::unique_lock<std::mutex> g(mu_);
    for (;;) {
        work_cv_.wait(g, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping with nothing left
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        g.unlock();
        try {
            task();
        } catch (...) {
            // A task's failure stays its own; the worker carries on.
        }
        // Destroys what the task captured outside the lock, and before the task stops counting as
        // running, so Drain returns only after that.
        task = nullptr;
        g.lock();
        --running_;
        // Wakes waiters with one task still running, because that one may be the caller of
        // DrainOthers; Drain tests its stricter condition again.
        if (queue_.empty() && running_ <= 1) idle_cv_.notify_all();
    }
}

}  // namespace localauth
