// A counting semaphore whose waits are bounded. On the driving thread of a
// manual runtime a wait keeps running the runtime's ready work, so a wait for
// work of another queue ends in a test as it does in the program.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class Semaphore {
public:
    explicit Semaphore(int64_t value = 0) : value_(value) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void Signal();
    // Takes one unit; false when none came within `timeout_ms` (real time).
    bool Wait(int64_t timeout_ms);

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int64_t value_;
};
