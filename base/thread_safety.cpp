#include "base/thread_safety.h"

#include <mutex>

namespace {
// One process-wide spin lock, as cheap as the marker is meant to be.
std::atomic_flag g_spin = ATOMIC_FLAG_INIT;
struct Spin {
    Spin() { while (g_spin.test_and_set(std::memory_order_acquire)) {} }
    ~Spin() { g_spin.clear(std::memory_order_release); }
};
}  // namespace

bool IThreadSaftyImpl::Monopolize(uint64_t key)
{
    Spin s;
    uint64_t c = count_.load(std::memory_order_relaxed);
    if (c == 0) {
        count_.store(1, std::memory_order_relaxed);
        key_.store(key, std::memory_order_release);
        return true;
    }
    if (key_.load(std::memory_order_relaxed) == key) {
        count_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    return false;
}
