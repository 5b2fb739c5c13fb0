// Memory for task objects. A task is typically made on one thread (the one
// posting it) and freed on another (the reactor's worker, after its run), a
// pattern in which the general allocator pays on every task: the freeing
// thread hands each block back to the posting thread's arena under that
// arena's lock, and the posting thread, which never frees, keeps asking the
// arena for more. Here freed blocks gather in the freeing thread's own cache
// and move between threads in batches of kBatch under one short lock, so a
// task costs no allocator call in a steady flow of posts.
//
// Between threads the batches wait in a depot (TaskBlockDepot) that keeps a
// small stock for good and, while a backlog of tasks comes and goes, as much
// as that backlog held, up to a bound; what a whole trim period leaves
// unused beyond the small stock goes back to the allocator. A reactor's
// worker about to sleep calls TaskBlocks::TrimIdle, so a program that falls
// quiet after a burst lets go of the burst's memory.
//
// Under AddressSanitizer and ThreadSanitizer every block comes from and goes
// back to the general allocator, so a task used after its end is still
// reported there.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zv_detail {

class TaskBlocks {
public:
    // Blocks up to this size are recycled; larger ones go to the allocator.
    static constexpr size_t kMaxSize = 256;
    static constexpr size_t kGrain = 32;
    static constexpr size_t kBatch = 64;
    static constexpr size_t kClasses = kMaxSize / kGrain;

    static void* Allocate(size_t size);
    static void Free(void* p, size_t size) noexcept;

    // Any thread, when it has nothing to do: lets go of the depot's blocks
    // that a whole trim period left unused beyond its lasting stock. True
    // while it still holds more than that stock, and the caller should come
    // back within TaskBlockDepot::kTrimPeriodMs. Cheap when there is nothing
    // to trim; always false where blocks go straight to the allocator.
    static bool TrimIdle();

    static constexpr size_t ClassOf(size_t size) { return size == 0 ? 0 : (size - 1) / kGrain; }
    static constexpr size_t ClassSize(size_t cls) { return (cls + 1) * kGrain; }
};

// Whole batches of freed blocks of each size class, shared by all threads.
class TaskBlockDepot {
public:
    // Kept for good, per size class.
    static constexpr size_t kLastingBytes = 1024 * 1024;
    // Kept at most, per size class, while a backlog comes and goes.
    static constexpr size_t kBurstBytes = 8 * 1024 * 1024;
    static constexpr uint64_t kTrimPeriodMs = 1000;

    // A free block. In the depot, the first block of each batch links the
    // next batch.
    struct Node {
        Node* next;
        Node* next_batch;
    };

    static constexpr size_t LastingBatches(size_t cls)
    {
        return kLastingBytes / (TaskBlocks::kBatch * TaskBlocks::ClassSize(cls));
    }
    static constexpr size_t BurstBatches(size_t cls)
    {
        return kBurstBytes / (TaskBlocks::kBatch * TaskBlocks::ClassSize(cls));
    }

    TaskBlockDepot() = default;
    ~TaskBlockDepot();
    TaskBlockDepot(const TaskBlockDepot&) = delete;
    TaskBlockDepot& operator=(const TaskBlockDepot&) = delete;

    // Takes a chain of kBatch blocks of class `cls` (linked by next), or
    // refuses it when it holds its bound: the caller then frees them.
    bool Put(size_t cls, Node* batch);
    // A chain of kBatch blocks, or null: the batch that came first. Its
    // blocks were freed longest ago, so they are the likeliest to have left
    // the freeing core's own caches, from which fetching them costs most.
    Node* Take(size_t cls);
    // Frees the batches beyond the lasting stock that no thread took since
    // the trim before, once a trim period has passed since that one. True
    // while batches beyond the lasting stock remain.
    bool Trim(uint64_t now_ms);
    // Whether it holds more than its lasting stock of some class.
    bool HasExcess() const { return excess_.load(std::memory_order_relaxed); }
    size_t Batches(size_t cls);

    // Frees a chain of blocks linked by next.
    static void FreeChain(Node* n);

private:
    void update_excess_locked();

    std::mutex m_;
    // Per class, first to last.
    Node* batches_[TaskBlocks::kClasses] = {};
    Node* last_[TaskBlocks::kClasses] = {};
    size_t count_[TaskBlocks::kClasses] = {};
    // The fewest batches held since the last trim: those were never needed.
    size_t low_[TaskBlocks::kClasses] = {};
    uint64_t last_trim_ms_ = 0;
    std::atomic<bool> excess_{false};
};

// Brings the cache line at `p` into this core's cache ready to be written:
// a plain prefetch brings it shared, and the first write (a reference
// count's locked decrement, say) asks for it again.
inline void PrefetchForWrite(const void* p)
{
#if defined(__x86_64__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p, 1);
#endif
}

// A base whose class-level new and delete take task objects from TaskBlocks.
// The size given to delete is the deleted object's own (its destructor is
// virtual), so it finds the block's size class again.
struct PooledTask {
    static void* operator new(size_t size) { return TaskBlocks::Allocate(size); }
    static void operator delete(void* p, size_t size) noexcept { TaskBlocks::Free(p, size); }
};

}  // namespace zv_detail
