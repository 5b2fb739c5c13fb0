/*
 * Arms a timer by giving the runtime a delayed job that posts Fire to the timer's queue. Nothing
 * already scheduled is ever cancelled: each arming, Pause and Invalidate raises a generation
 * number, and a Fire carrying an older number returns without effect. Jobs hold the State weakly,
 * so a pending one does not keep a dropped timer alive.
 */
#include "app/foundation/runtime/timer.h"

#include <algorithm>
#include <mutex>

#include "app/foundation/runtime/runtime.h"

struct Timer::State : std::enable_shared_from_this<Timer::State> {
    DispatchQueue queue;
    int64_t interval_ms = 0;
    bool repeats = false;
    std::function<void()> handler;

    mutable std::mutex mu;
    bool valid = true;
    bool paused = false;
    uint64_t generation = 0;  // each arming supersedes the earlier ones
    int64_t deadline = 0;

    // The caller must hold mu. Replaces an earlier arming and ends a pause.
    void ArmLocked(int64_t at)
    {
        uint64_t gen = ++generation;
        deadline = at;
        paused = false;
        auto runtime = Runtime::Current();
        std::weak_ptr<State> weak = shared_from_this();
        auto fire = [weak, gen] {
            if (auto s = weak.lock())
                s->Fire(gen);
        };
        int64_t delay = at - runtime->NowMs();
        if (delay <= 0) {
            queue.Async(fire);
            return;
        }
        // The delayed job gets its own copy of the queue, so it can post even when the State is
        // gone.
        DispatchQueue q = queue;
        runtime->ScheduleAfter(delay, [q, fire] { q.Async(fire); });
    }

    void Fire(uint64_t gen)
    {
        std::function<void()> h;
        {
            std::lock_guard lock(mu);
            if (!valid || paused || gen != generation)
                return;
            if (repeats) {
                int64_t now = Runtime::Current()->NowMs();
                int64_t next = deadline + std::max<int64_t>(1, interval_ms);
                // A slightly late run keeps the rhythm: due at 1000 with interval 100 and run at
                // 1030, the next is at 1100. Run at 1350 it is re-armed for 1350, so the missed
                // times shrink to one immediate fire and the next is at 1450.
                ArmLocked(std::max(next, now));
            } else {
                // A one-shot timer is spent before its handler runs, so the handler cannot start
                // it again.
                valid = false;
            }
            h = handler;
        }
        // Called without the lock, so the handler may use the timer. The next fire is already
        // armed, and a Pause made here stops it.
        if (h)
            h();
    }
};

Timer::Timer(DispatchQueue queue, int64_t interval_ms, bool repeats, std::function<void()> handler)
    : state_(std::make_shared<State>())
{
    state_->queue = std::move(queue);
    state_->interval_ms = std::max<int64_t>(0, interval_ms);
    state_->repeats = repeats;
    state_->handler = std::move(handler);
}

Timer::~Timer() { Invalidate(); }

void Timer::Start() { FireAfter(state_->interval_ms); }

void Timer::FireAfter(int64_t delay_ms)
{
    std::lock_guard lock(state_->mu);
    if (!state_->valid)
        return;
    state_->ArmLocked(Runtime::Current()->NowMs() + std::max<int64_t>(0, delay_ms));
}

void Timer::Pause()
{
    std::lock_guard lock(state_->mu);
    if (!state_->valid)
        return;
    // Makes a Fire that is already scheduled stale. The timer stays valid, so Start, FireAfter or
    // Wake can arm it again.
    ++state_->generation;
    state_->paused = true;
}

void Timer::Wake()
{
    std::lock_guard lock(state_->mu);
    if (!state_->valid)
        return;
    state_->ArmLocked(Runtime::Current()->NowMs());
}

void Timer::Invalidate()
{
    std::lock_guard lock(state_->mu);
    // Final: no method sets this back to true, and later arming calls return early.
    state_->valid = false;
    ++state_->generation;
}

bool Timer::IsValid() const
{
    std::lock_guard lock(state_->mu);
    return state_->valid;
}

bool Timer::IsPaused() const
{
    std::lock_guard lock(state_->mu);
    return state_->paused;
}

int64_t Timer::Interval() const { return state_->interval_ms; }
