// Who runs the queues' work, and the clock their delays and the logger's time
// stamps read. The program installs a QtRuntime after making its
// QApplication: the main queue is the Qt event loop, serial and global queues
// share a pool of threads, delays use the monotonic clock. Tests install a
// ManualRuntime: nothing runs until the test thread drains it
// (RunUntilIdle, Advance), every queue's work runs on that thread, and time is
// a virtual clock that only Advance moves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class Runtime {
public:
    using Job = std::function<void()>;

    virtual ~Runtime() = default;

    // The installed runtime; without one a QtRuntime is made on first use.
    static std::shared_ptr<Runtime> Current();
    // Installs `runtime` (nullptr: none) and returns the previous one.
    static std::shared_ptr<Runtime> Install(std::shared_ptr<Runtime> runtime);

    // Milliseconds on a monotonic clock (virtual for the manual runtime).
    virtual int64_t NowMs() = 0;
    // Milliseconds since the Unix epoch on the wall clock.
    virtual int64_t WallClockMs() = 0;
    // `unix_seconds` as local broken-down time of this runtime's time zone.
    virtual void LocalTime(int64_t unix_seconds, std::tm& out);
    // The thread the main queue runs on.
    virtual bool IsMainThread() = 0;

    // What queues ask of a runtime. `job` runs soon: on the main thread when
    // `on_main`, else on any worker.
    virtual void Schedule(Job job, bool on_main) = 0;
    // `job` runs on any worker (or the main thread) after `delay_ms`.
    virtual void ScheduleAfter(int64_t delay_ms, Job job) = 0;
    // How many tasks a serial queue runs before it lets other queues in.
    virtual int DrainBatch() const { return 64; }
    // The manual runtime runs one ready job on the caller's thread (so that
    // waits on its driving thread make progress); false when none was ready.
    virtual bool PumpOne() { return false; }
};

// The program's runtime: the main queue is the event loop of the
// QCoreApplication that exists when it is made (posting to the main queue with
// none aborts with a message); a pool of worker threads runs the rest.
class QtRuntime final : public Runtime {
public:
    explicit QtRuntime(int workers = 0);  // 0: one per core, at least 4
    ~QtRuntime() override;

    int64_t NowMs() override;
    int64_t WallClockMs() override;
    bool IsMainThread() override;
    void Schedule(Job job, bool on_main) override;
    void ScheduleAfter(int64_t delay_ms, Job job) override;

private:
    void WorkerLoop();
    void TimerLoop();

    std::mutex mu_;
    std::condition_variable work_cv_;
    std::condition_variable timer_cv_;
    std::deque<Job> work_;
    std::multimap<std::chrono::steady_clock::time_point, Job> timers_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    std::thread timer_thread_;
};

// The tests' runtime. The thread that makes it is its main thread and drives
// it; other threads may post to it at any time.
class ManualRuntime final : public Runtime {
public:
    static constexpr int64_t kStartNowMs = 1000000;
    static constexpr int64_t kStartWallClockMs = 1700000000000;  // 2023-11-14 22:13:20 UTC

    ManualRuntime();
    ~ManualRuntime() override;

    int64_t NowMs() override;
    int64_t WallClockMs() override;
    void LocalTime(int64_t unix_seconds, std::tm& out) override;
    bool IsMainThread() override;
    void Schedule(Job job, bool on_main) override;
    void ScheduleAfter(int64_t delay_ms, Job job) override;
    int DrainBatch() const override { return 1; }
    bool PumpOne() override;

    // Runs ready work, the work it queues included, until none is left; time
    // does not move. Returns the number of jobs run. Work that keeps queuing
    // itself is stopped after `max_jobs` with a test failure message on stderr.
    size_t RunUntilIdle(size_t max_jobs = 1000000);
    // Moves the virtual clock forward by `ms`, running every delayed job at
    // its own due time (equal times in the order they were queued) and what
    // it queues; ends at now + ms with the ready work drained.
    void Advance(int64_t ms);
    // Drains, and waits in real time for posts from other threads, until
    // `done` answers true or `real_timeout_ms` have passed; returns `done()`.
    bool RunUntil(const std::function<bool()>& done, int64_t real_timeout_ms = 10000);
    // Sets the wall clock alone; the monotonic clock is untouched.
    void SetWallClockMs(int64_t unix_ms);
    // The zone of LocalTime: a fixed offset east of UTC (UTC until set).
    void SetUtcOffsetSeconds(int32_t offset);
    size_t PendingDelayed();
    size_t PendingReady();

private:
    bool PopReady(Job& job);

    std::mutex mu_;
    std::condition_variable posted_;
    std::deque<Job> ready_;
    std::map<std::pair<int64_t, uint64_t>, Job> delayed_;
    uint64_t delayed_seq_ = 0;
    int64_t now_ms_ = kStartNowMs;
    int64_t wall_offset_ms_ = kStartWallClockMs - kStartNowMs;
    int32_t utc_offset_ = 0;
    std::thread::id main_thread_;
};

// Installs a runtime for one scope (a test) and puts the previous one back.
class ScopedRuntime {
public:
    explicit ScopedRuntime(std::shared_ptr<Runtime> runtime)
        : runtime_(runtime), previous_(Runtime::Install(std::move(runtime)))
    {
    }
    ~ScopedRuntime() { Runtime::Install(std::move(previous_)); }
    ScopedRuntime(const ScopedRuntime&) = delete;
    ScopedRuntime& operator=(const ScopedRuntime&) = delete;
    Runtime& get() const { return *runtime_; }

private:
    std::shared_ptr<Runtime> runtime_;
    std::shared_ptr<Runtime> previous_;
};

// A ManualRuntime installed for one scope: `ScopedManualRuntime rt; ...; rt->Advance(100);`
class ScopedManualRuntime {
public:
    ScopedManualRuntime() : runtime_(std::make_shared<ManualRuntime>()), scope_(runtime_) {}
    ManualRuntime* operator->() const { return runtime_.get(); }
    ManualRuntime& operator*() const { return *runtime_; }

private:
    std::shared_ptr<ManualRuntime> runtime_;
    ScopedRuntime scope_;
};
