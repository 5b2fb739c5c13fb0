/*
 * Holds the process-wide current runtime and the two kinds of it. QtRuntime posts main-thread jobs
 * to the Qt event loop and feeds the rest to worker threads; its timer thread sleeps until the
 * earliest delayed job is due and then moves it to the workers' list. ManualRuntime only collects
 * jobs, ready ones in a list and delayed ones sorted by due time, until its driving thread runs
 * them. In both, jobs run with the runtime's lock released, because a job may schedule more work.
 */
#include "app/foundation/runtime/runtime.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

std::mutex g_runtime_mu;
std::shared_ptr<Runtime> g_runtime;

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::shared_ptr<Runtime> Runtime::Current()
{
    // Check and creation share the lock, so threads racing on first use get the same runtime.
    std::lock_guard lock(g_runtime_mu);
    if (!g_runtime)
        g_runtime = std::make_shared<QtRuntime>();
    return g_runtime;
}

std::shared_ptr<Runtime> Runtime::Install(std::shared_ptr<Runtime> runtime)
{
    std::shared_ptr<Runtime> previous;
    {
        std::lock_guard lock(g_runtime_mu);
        // The old runtime is handed to the caller, so if its last reference goes there, its
        // destructor joins its threads with this lock free; their jobs may need the lock for
        // Current.
        previous = std::exchange(g_runtime, std::move(runtime));
    }
    return previous;
}

void Runtime::LocalTime(int64_t unix_seconds, std::tm& out)
{
    time_t t = static_cast<time_t>(unix_seconds);
    localtime_r(&t, &out);
}

// ---- QtRuntime

QtRuntime::QtRuntime(int workers)
{
    // hardware_concurrency may answer 0 when the number is not known. With 0 or 2 cores reported
    // there are 4 workers, with 8 there are 8.
    if (workers <= 0)
        workers = std::max(4, static_cast<int>(std::thread::hardware_concurrency()));
    for (int i = 0; i < workers; ++i)
        workers_.emplace_back([this] { WorkerLoop(); });
    timer_thread_ = std::thread([this] { TimerLoop(); });
}

QtRuntime::~QtRuntime()
{
    {
        std::lock_guard lock(mu_);
        // Set under the lock, so a thread between its check and its sleep cannot miss the wake-up
        // that follows.
        stopping_ = true;
    }
    work_cv_.notify_all();
    timer_cv_.notify_all();
    // The last owner may be a job on one of our own threads: that one ends by itself.
    auto self = std::this_thread::get_id();
    for (auto& t : workers_)
        t.get_id() == self ? t.detach() : t.join();
    timer_thread_.get_id() == self ? timer_thread_.detach() : timer_thread_.join();
    // Jobs still queued are dropped outside the lock: they may hold queues.
    std::deque<Job> work;
    std::multimap<std::chrono::steady_clock::time_point, Job> timers;
    {
        std::lock_guard lock(mu_);
        work.swap(work_);
        timers.swap(timers_);
    }
}

int64_t QtRuntime::NowMs() { return SteadyMs(); }

int64_t QtRuntime::WallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool QtRuntime::IsMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void QtRuntime::Schedule(Job job, bool on_main)
{
    if (on_main) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            fprintf(stderr, "[QtRuntime] the main queue was used before a QCoreApplication exists\n");
            fflush(stderr);
            abort();
        }
        // A queued connection runs the job from the event loop of the application's thread, not
        // inside this call, even when the caller is on that thread.
        QMetaObject::invokeMethod(app, std::move(job), Qt::QueuedConnection);
        return;
    }
    {
        std::lock_guard lock(mu_);
        if (stopping_)
            return;
        work_.push_back(std::move(job));
    }
    work_cv_.notify_one();
}

void QtRuntime::ScheduleAfter(int64_t delay_ms, Job job)
{
    {
        std::lock_guard lock(mu_);
        if (stopping_)
            return;
        timers_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(0, delay_ms)),
                        std::move(job));
    }
    // The new job may be due before the one the timer thread is sleeping for, so that thread has
    // to look again.
    timer_cv_.notify_one();
}

void QtRuntime::WorkerLoop()
{
    std::unique_lock lock(mu_);
    for (;;) {
        work_cv_.wait(lock, [&] { return stopping_ || !work_.empty(); });
        // Stopping wins over queued jobs: what is left in the list is not run, and the destructor
        // discards it.
        if (stopping_)
            return;
        Job job = std::move(work_.front());
        work_.pop_front();
        lock.unlock();
        job();
        // Destroys the job's captures before locking again, since their destructors may schedule
        // work and so need mu_.
        job = nullptr;
        lock.lock();
    }
}

void QtRuntime::TimerLoop()
{
    std::unique_lock lock(mu_);
    for (;;) {
        if (stopping_)
            return;
        if (timers_.empty()) {
            timer_cv_.wait(lock);
            continue;
        }
        auto due = timers_.begin()->first;
        if (due > std::chrono::steady_clock::now()) {
            // A wake-up may come from an earlier job, from stopping or from nothing at all, so the
            // loop starts over and looks at the first entry afresh.
            timer_cv_.wait_until(lock, due);
            continue;
        }
        Job job = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        // The delayed job only posts to its queue; a worker runs the work.
        work_.push_back(std::move(job));
        work_cv_.notify_one();
    }
}

// ---- ManualRuntime

ManualRuntime::ManualRuntime() : main_thread_(std::this_thread::get_id()) {}

ManualRuntime::~ManualRuntime()
{
    std::deque<Job> ready;
    std::map<std::pair<int64_t, uint64_t>, Job> delayed;
    {
        std::lock_guard lock(mu_);
        ready.swap(ready_);
        delayed.swap(delayed_);
    }
}

int64_t ManualRuntime::NowMs()
{
    std::lock_guard lock(mu_);
    return now_ms_;
}

int64_t ManualRuntime::WallClockMs()
{
    std::lock_guard lock(mu_);
    return now_ms_ + wall_offset_ms_;
}

void ManualRuntime::LocalTime(int64_t unix_seconds, std::tm& out)
{
    int32_t offset;
    {
        std::lock_guard lock(mu_);
        offset = utc_offset_;
    }
    // The offset is added first and the sum is broken down as UTC: with an offset of 3600, second
    // 0 reads as 01:00. gmtime_r reports a zone offset of 0, so tm_gmtoff is set afterwards.
    time_t t = static_cast<time_t>(unix_seconds + offset);
    gmtime_r(&t, &out);
    out.tm_gmtoff = offset;
}

bool ManualRuntime::IsMainThread() { return std::this_thread::get_id() == main_thread_; }

void ManualRuntime::Schedule(Job job, bool)
{
    {
        std::lock_guard lock(mu_);
        // Main and worker jobs share this one list and start in the order posted; the flag that
        // tells them apart is ignored.
        ready_.push_back(std::move(job));
    }
    posted_.notify_all();
}

void ManualRuntime::ScheduleAfter(int64_t delay_ms, Job job)
{
    std::lock_guard lock(mu_);
    // The sequence number keeps jobs with the same due time in order. It also makes each key
    // unique; without it the map would refuse the second of two such jobs and lose it.
    delayed_.emplace(std::make_pair(now_ms_ + std::max<int64_t>(0, delay_ms), delayed_seq_++), std::move(job));
}

bool ManualRuntime::PopReady(Job& job)
{
    std::lock_guard lock(mu_);
    if (ready_.empty())
        return false;
    job = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

bool ManualRuntime::PumpOne()
{
    // Other threads get false and must wait, so that jobs stay on the driving thread.
    if (!IsMainThread())
        return false;
    Job job;
    if (!PopReady(job))
        return false;
    job();
    return true;
}

size_t ManualRuntime::RunUntilIdle(size_t max_jobs)
{
    size_t ran = 0;
    Job job;
    while (PopReady(job)) {
        job();
        job = nullptr;
        if (++ran >= max_jobs) {
            fprintf(stderr, "[ManualRuntime] still busy after %zu jobs: work keeps queuing itself\n", ran);
            break;
        }
    }
    return ran;
}

// Steps the clock from one due time to the next instead of jumping. From 1000000 with jobs due at
// 1000010 and 1000030, Advance(20) runs the first with the clock at 1000010, leaves the second
// waiting and ends at 1000020. A negative step counts as 0.
void ManualRuntime::Advance(int64_t ms)
{
    int64_t target;
    {
        std::lock_guard lock(mu_);
        target = now_ms_ + std::max<int64_t>(0, ms);
    }
    // Ready work runs at the old time first, so the delays it sets count from there and may still
    // fall due within this step.
    RunUntilIdle();
    for (;;) {
        Job job;
        {
            std::lock_guard lock(mu_);
            if (delayed_.empty() || delayed_.begin()->first.first > target)
                break;
            now_ms_ = std::max(now_ms_, delayed_.begin()->first.first);
            job = std::move(delayed_.begin()->second);
            delayed_.erase(delayed_.begin());
        }
        job();
        job = nullptr;
        // Drained before the clock moves on, so that follow-up work sees the due time of the job
        // that queued it.
        RunUntilIdle();
    }
    {
        std::lock_guard lock(mu_);
        now_ms_ = target;
    }
    RunUntilIdle();
}

bool ManualRuntime::RunUntil(const std::function<bool()>& done, int64_t real_timeout_ms)
{
    // The limit is real time, because the virtual clock stands still here and would never reach
    // it.
    int64_t deadline = SteadyMs() + real_timeout_ms;
    for (;;) {
        RunUntilIdle();
        if (done())
            return true;
        if (SteadyMs() >= deadline)
            return done();
        std::unique_lock lock(mu_);
        // A post ends the sleep early. The 10 ms cap is for conditions that another thread makes
        // true without posting.
        posted_.wait_for(lock, std::chrono::milliseconds(10), [&] { return !ready_.empty(); });
    }
}

void ManualRuntime::SetWallClockMs(int64_t unix_ms)
{
    std::lock_guard lock(mu_);
    // Kept as a distance from the virtual clock, so wall time moves along with Advance: set to
    // 1700000005000, it reads 1700000005100 after Advance(100).
    wall_offset_ms_ = unix_ms - now_ms_;
}

void ManualRuntime::SetUtcOffsetSeconds(int32_t offset)
{
    std::lock_guard lock(mu_);
    utc_offset_ = offset;
}

size_t ManualRuntime::PendingDelayed()
{
    std::lock_guard lock(mu_);
    return delayed_.size();
}

size_t ManualRuntime::PendingReady()
{
    std::lock_guard lock(mu_);
    return ready_.size();
}
