#include "app/foundation/runtime/dispatch.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/foundation/runtime/queue_core.h"
#include "app/foundation/runtime/runtime.h"

namespace {

// The queues whose tasks are running on this thread, innermost first: a
// manual runtime's Sync runs a queue inside another queue's task.
struct RunningFrame {
    const QueueCore* queue;
    RunningFrame* outer;
};
thread_local RunningFrame* t_running = nullptr;

class RunningScope {
public:
    explicit RunningScope(const QueueCore* q) : frame_{q, t_running} { t_running = &frame_; }
    ~RunningScope() { t_running = frame_.outer; }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

private:
    RunningFrame frame_;
};

}  // namespace

// A queued drain that never ran (its runtime went away first) frees the queue
// for the next runtime, so a process-wide queue outlives a test's runtime.
struct DrainTicket {
    explicit DrainTicket(std::shared_ptr<QueueCore> q) : core(std::move(q)) {}
    ~DrainTicket()
    {
        if (!ran) {
            std::lock_guard lock(core->mu_);
            core->scheduled_ = false;
        }
    }
    DrainTicket(const DrainTicket&) = delete;
    DrainTicket& operator=(const DrainTicket&) = delete;
    std::shared_ptr<QueueCore> core;
    bool ran = false;
};

void QueueCore::RunTask(const DispatchTask& task)
{
    RunningScope scope(this);
    try {
        task();
    } catch (const std::exception& e) {
        fprintf(stderr, "[DispatchQueue] uncaught exception in a task of %s: %s\n", label_.c_str(), e.what());
    } catch (...) {
        fprintf(stderr, "[DispatchQueue] uncaught exception in a task of %s\n", label_.c_str());
    }
}

void QueueCore::ScheduleDrainLocked()
{
    scheduled_ = true;
    auto ticket = std::make_shared<DrainTicket>(shared_from_this());
    Runtime::Current()->Schedule(
        [ticket] {
            ticket->ran = true;
            ticket->core->Drain();
        },
        kind_ == Kind::kMain);
}

void QueueCore::Async(DispatchTask task)
{
    if (!task)
        return;
    if (kind_ == Kind::kConcurrent) {
        auto self = shared_from_this();
        Runtime::Current()->Schedule([self, t = std::move(task)] { self->RunTask(t); }, false);
        return;
    }
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
    if (!scheduled_)
        ScheduleDrainLocked();
}

void QueueCore::Drain()
{
    int batch = Runtime::Current()->DrainBatch();
    for (int i = 0; i < batch; ++i) {
        DispatchTask task;
        {
            std::lock_guard lock(mu_);
            if (tasks_.empty() || running_)
                break;
            task = std::move(tasks_.front());
            tasks_.pop_front();
            running_ = true;
        }
        RunTask(task);
        std::lock_guard lock(mu_);
        running_ = false;
    }
    // A task still running here is a manual runtime's Sync, which schedules
    // what is left when its task ends.
    std::lock_guard lock(mu_);
    if (tasks_.empty() || running_)
        scheduled_ = false;
    else
        ScheduleDrainLocked();
}

bool QueueCore::RunOneHere()
{
    DispatchTask task;
    {
        std::lock_guard lock(mu_);
        if (tasks_.empty() || running_)
            return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
        running_ = true;
    }
    RunTask(task);
    std::lock_guard lock(mu_);
    running_ = false;
    if (!tasks_.empty() && !scheduled_)
        ScheduleDrainLocked();
    return true;
}

bool QueueCore::OnStack() const
{
    for (RunningFrame* f = t_running; f; f = f->outer)
        if (f->queue == this)
            return true;
    return false;
}

bool QueueCore::IsCurrent() const
{
    if (kind_ == Kind::kMain)
        return Runtime::Current()->IsMainThread() && (t_running == nullptr || t_running->queue == this);
    return t_running != nullptr && t_running->queue == this;
}

void QueueCore::AbortSelfSync() const
{
    fprintf(stderr, "[DispatchQueue] Sync on queue \"%s\" from its own task would wait for itself for ever\n",
            label_.c_str());
    fflush(stderr);
    abort();
}

void QueueCore::Sync(const DispatchTask& task)
{
    if (!task)
        return;
    if (kind_ == Kind::kConcurrent) {
        RunTask(task);
        return;
    }
    auto runtime = Runtime::Current();
    bool main_thread = runtime->IsMainThread();
    if (OnStack() || (kind_ == Kind::kMain && main_thread && t_running == nullptr))
        AbortSelfSync();

    std::mutex done_mu;
    std::condition_variable done_cv;
    bool done = false;
    Async([&] {
        task();
        std::lock_guard lock(done_mu);
        done = true;
        done_cv.notify_all();
    });
    // A manual runtime's work runs on its driving thread: run the queue here.
    if (main_thread && runtime->DrainBatch() == 1) {
        for (;;) {
            {
                std::lock_guard lock(done_mu);
                if (done)
                    return;
            }
            if (!RunOneHere() && !runtime->PumpOne()) {
                std::unique_lock lock(done_mu);
                done_cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return done; });
            }
        }
    }
    std::unique_lock lock(done_mu);
    done_cv.wait(lock, [&] { return done; });
}

void QueueCore::After(int64_t delay_ms, DispatchTask task)
{
    if (!task)
        return;
    if (delay_ms <= 0) {
        Async(std::move(task));
        return;
    }
    auto self = shared_from_this();
    Runtime::Current()->ScheduleAfter(delay_ms, [self, t = std::move(task)]() mutable { self->Async(std::move(t)); });
}

void DispatchQueue::Async(DispatchTask task) const
{
    if (core_)
        core_->Async(std::move(task));
}

void DispatchQueue::Sync(const DispatchTask& task) const
{
    if (core_)
        core_->Sync(task);
}

void DispatchQueue::After(int64_t delay_ms, DispatchTask task) const
{
    if (core_)
        core_->After(delay_ms, std::move(task));
}

const std::string& DispatchQueue::Label() const
{
    static const std::string none;
    return core_ ? core_->label() : none;
}

QualityOfService DispatchQueue::Qos() const { return core_ ? core_->qos() : QualityOfService::kDefault; }
bool DispatchQueue::IsCurrent() const { return core_ && core_->IsCurrent(); }
bool DispatchQueue::IsMain() const { return core_ && core_->kind() == QueueCore::Kind::kMain; }
bool DispatchQueue::IsConcurrent() const { return core_ && core_->kind() == QueueCore::Kind::kConcurrent; }

SerialQueue::SerialQueue(std::string label, QualityOfService qos)
    : DispatchQueue(std::make_shared<QueueCore>(std::move(label), QueueCore::Kind::kSerial, qos))
{
}

DispatchQueue MainQueue::Get()
{
    static const DispatchQueue main(
        std::make_shared<QueueCore>("com.apple.main-thread", QueueCore::Kind::kMain, QualityOfService::kUserInteractive));
    return main;
}

DispatchQueue GlobalQueue(QualityOfService qos)
{
    static const char* const kLabels[] = {"com.apple.root.user-interactive-qos", "com.apple.root.user-initiated-qos",
                                          "com.apple.root.default-qos", "com.apple.root.utility-qos",
                                          "com.apple.root.background-qos"};
    static const DispatchQueue queues[] = {
        DispatchQueue(std::make_shared<QueueCore>(kLabels[0], QueueCore::Kind::kConcurrent, QualityOfService::kUserInteractive)),
        DispatchQueue(std::make_shared<QueueCore>(kLabels[1], QueueCore::Kind::kConcurrent, QualityOfService::kUserInitiated)),
        DispatchQueue(std::make_shared<QueueCore>(kLabels[2], QueueCore::Kind::kConcurrent, QualityOfService::kDefault)),
        DispatchQueue(std::make_shared<QueueCore>(kLabels[3], QueueCore::Kind::kConcurrent, QualityOfService::kUtility)),
        DispatchQueue(std::make_shared<QueueCore>(kLabels[4], QueueCore::Kind::kConcurrent, QualityOfService::kBackground)),
    };
    return queues[static_cast<int>(qos)];
}
