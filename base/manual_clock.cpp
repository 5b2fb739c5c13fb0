#include "base/manual_clock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "base/logger/flogger.h"
#include "base/task.h"

namespace {

// A bound worker that has not run its due work after this long is stuck; the
// bound only turns a hang into a failed Advance.
constexpr auto kSettleLimit = std::chrono::seconds(20);
// Rounds of "run what is due" at one tick before work that keeps posting
// itself at the same tick is reported instead of followed for ever.
constexpr int kMaxSettleRounds = 10000;

// What one store's barrier saw when it ran on the store's worker.
struct Sample {
    uint64_t run_count = 0;
    bool due_left = false;
};

struct BarrierState {
    std::mutex m;
    std::condition_variable cv;
    size_t remaining = 0;
    std::map<IClockTimers*, Sample> ran;  // stores whose barrier ran (not dropped)
};

// Queued behind the due work of one store. Run on its worker, where nothing
// else of that store runs, it samples the store exactly; dropped unrun (the
// store stopped) it only counts down, so the waiting step never hangs.
class CBarrierTask final : public CUnknownTask2 {
public:
    CBarrierTask(std::shared_ptr<BarrierState> state, IClockTimers* store, uint64_t now)
        : state_(std::move(state)), store_(store), now_(now)
    {
    }
    ~CBarrierTask() override { Signal(nullptr); }
    void Done() override
    {
        Sample s{store_->RunCount(), store_->NextDeadline() <= now_};
        Signal(&s);
    }

private:
    void Signal(const Sample* s)
    {
        if (signalled_.exchange(true)) return;
        std::lock_guard<std::mutex> lock(state_->m);
        if (s) state_->ran[store_] = *s;
        if (--state_->remaining == 0) state_->cv.notify_all();
    }

    std::shared_ptr<BarrierState> state_;
    IClockTimers* store_;
    uint64_t now_;
    std::atomic<bool> signalled_{false};
};

}  // namespace

ManualClock::ManualClock(uint64_t start_tick, int64_t start_unix_seconds)
    : tick_(start_tick), wall_ms_(start_unix_seconds * 1000)
{
}

ManualClock::~ManualClock()
{
    std::lock_guard<std::mutex> lock(attach_mu_);
    if (!timers_.empty()) {
        // The stores would go on reading a destroyed clock.
        std::fprintf(stderr, "ManualClock destroyed while %zu reactor(s) still run on it\n", timers_.size());
        std::abort();
    }
}

void ManualClock::Attach(IClockTimers* timers)
{
    if (!timers) return;
    std::lock_guard<std::mutex> lock(attach_mu_);
    if (std::find(timers_.begin(), timers_.end(), timers) == timers_.end()) timers_.push_back(timers);
}

void ManualClock::Detach(IClockTimers* timers)
{
    std::lock_guard<std::mutex> lock(attach_mu_);
    timers_.erase(std::remove(timers_.begin(), timers_.end(), timers), timers_.end());
}

size_t ManualClock::BoundTimerStores()
{
    std::lock_guard<std::mutex> lock(attach_mu_);
    return timers_.size();
}

uint64_t ManualClock::EarliestDeadline()
{
    std::lock_guard<std::mutex> lock(attach_mu_);
    uint64_t earliest = kNoDeadline;
    for (IClockTimers* t : timers_) earliest = std::min(earliest, t->NextDeadline());
    return earliest;
}

// Rounds of one barrier per store. The work due at this tick is done when, in
// one round, every store's barrier was the only task its worker took since the
// previous round's barrier and found nothing due: then no task of any bound
// reactor ran in between, so none can have posted anything still to come.
bool ManualClock::RunDueWork()
{
    const uint64_t now = TickMs();
    std::map<IClockTimers*, Sample> previous;
    for (int round = 0; round < kMaxSettleRounds; ++round) {
        auto state = std::make_shared<BarrierState>();
        {
            std::lock_guard<std::mutex> lock(attach_mu_);
            state->remaining = timers_.size();
            for (IClockTimers* t : timers_) {
                t->OnClockAdvanced();
                t->PostAfterDue(new CBarrierTask(state, t, now));
            }
        }
        std::unique_lock<std::mutex> lock(state->m);
        if (!state->cv.wait_for(lock, kSettleLimit, [&] { return state->remaining == 0; })) {
            LOG_ERROR("[ManualClock] a reactor did not run its due timers at tick %llu",
                      static_cast<unsigned long long>(now));
            return false;
        }
        bool quiet = round > 0;
        for (const auto& [store, sample] : state->ran) {
            auto before = previous.find(store);
            if (sample.due_left || before == previous.end() || sample.run_count != before->second.run_count + 1)
                quiet = false;
        }
        if (quiet) return true;
        previous = std::move(state->ran);
    }
    LOG_ERROR("[ManualClock] work due at tick %llu keeps coming back", static_cast<unsigned long long>(now));
    return false;
}

bool ManualClock::Advance(uint64_t ms)
{
    std::lock_guard<std::mutex> lock(advance_mu_);
    const uint64_t start = TickMs();
    const uint64_t target = ms > kNoDeadline - start ? kNoDeadline - 1 : start + ms;
    for (;;) {
        const uint64_t cur = TickMs();
        const uint64_t due = EarliestDeadline();
        const uint64_t step = due <= target ? std::max(due, cur) : target;
        wall_ms_.fetch_add(static_cast<int64_t>(step - cur), std::memory_order_acq_rel);
        tick_.store(step, std::memory_order_release);
        if (!RunDueWork()) {
            wall_ms_.fetch_add(static_cast<int64_t>(target - step), std::memory_order_acq_rel);
            tick_.store(target, std::memory_order_release);
            return false;
        }
        if (step == target) return true;
    }
}

void ManualClock::LocalTime(int64_t unix_seconds, std::tm& out)
{
    const int32_t offset = utc_offset_.load(std::memory_order_acquire);
    const time_t t = static_cast<time_t>(unix_seconds + offset);
    if (!gmtime_r(&t, &out)) {
        out = std::tm{};
        return;
    }
    out.tm_gmtoff = offset;
    out.tm_isdst = 0;
}
