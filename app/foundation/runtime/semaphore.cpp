/*
 * Counts units under a lock: Signal adds one and wakes one waiter, and Wait takes one or gives up
 * at its deadline. Between checks Wait offers its thread to the runtime, with the lock released
 * because the job it runs may call Signal.
 */
#include "app/foundation/runtime/semaphore.h"

#include <chrono>

#include "app/foundation/runtime/runtime.h"

void Semaphore::Signal()
{
    {
        std::lock_guard lock(mu_);
        ++value_;
    }
    cv_.notify_one();
}

bool Semaphore::Wait(int64_t timeout_ms)
{
    // A negative timeout counts as 0; a unit that is already there is still taken.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    auto runtime = Runtime::Current();
    for (;;) {
        {
            std::unique_lock lock(mu_);
            if (value_ > 0) {
                --value_;
                return true;
            }
        }
        if (runtime->PumpOne())
            continue;
        std::unique_lock lock(mu_);
        // The 5 ms slice brings the loop back to PumpOne, as newly ready jobs do not signal cv_.
        auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
        cv_.wait_until(lock, slice, [&] { return value_ > 0; });
        if (value_ > 0) {
            --value_;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}
