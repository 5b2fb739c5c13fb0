#include "base/task_blocks.h"

#include <chrono>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZV_TASK_BLOCKS_DIRECT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZV_TASK_BLOCKS_DIRECT 1
#endif
#endif

namespace zv_detail {

void TaskBlockDepot::FreeChain(Node* n)
{
    while (n) {
        Node* next = n->next;
        ::operator delete(n);
        n = next;
    }
}

TaskBlockDepot::~TaskBlockDepot()
{
    for (size_t c = 0; c < TaskBlocks::kClasses; ++c)
        while (Node* b = batches_[c]) {
            batches_[c] = b->next_batch;
            FreeChain(b);
        }
}

void TaskBlockDepot::update_excess_locked()
{
    bool excess = false;
    for (size_t c = 0; c < TaskBlocks::kClasses; ++c) excess = excess || count_[c] > LastingBatches(c);
    excess_.store(excess, std::memory_order_relaxed);
}

bool TaskBlockDepot::Put(size_t cls, Node* batch)
{
    std::lock_guard<std::mutex> lock(m_);
    if (count_[cls] >= BurstBatches(cls)) return false;
    batch->next_batch = nullptr;
    if (last_[cls])
        last_[cls]->next_batch = batch;
    else
        batches_[cls] = batch;
    last_[cls] = batch;
    if (++count_[cls] > LastingBatches(cls) && !excess_.load(std::memory_order_relaxed))
        excess_.store(true, std::memory_order_relaxed);
    return true;
}

TaskBlockDepot::Node* TaskBlockDepot::Take(size_t cls)
{
    std::lock_guard<std::mutex> lock(m_);
    Node* b = batches_[cls];
    if (b) {
        batches_[cls] = b->next_batch;
        if (!batches_[cls]) last_[cls] = nullptr;
        if (--count_[cls] < low_[cls]) low_[cls] = count_[cls];
    }
    return b;
}

bool TaskBlockDepot::Trim(uint64_t now_ms)
{
    // The batches let go of, linked by next_batch; freed outside the lock.
    Node* release = nullptr;
    bool excess;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (now_ms - last_trim_ms_ < kTrimPeriodMs) return excess_.load(std::memory_order_relaxed);
        last_trim_ms_ = now_ms;
        for (size_t c = 0; c < TaskBlocks::kClasses; ++c) {
            const size_t unused = low_[c] < count_[c] ? low_[c] : count_[c];
            if (unused > LastingBatches(c)) {
                // The oldest go, those next in turn to be taken.
                for (size_t k = unused - LastingBatches(c); k > 0; --k) {
                    Node* b = batches_[c];
                    batches_[c] = b->next_batch;
                    b->next_batch = release;
                    release = b;
                }
                if (!batches_[c]) last_[c] = nullptr;
                count_[c] -= unused - LastingBatches(c);
            }
            low_[c] = count_[c];
        }
        update_excess_locked();
        excess = excess_.load(std::memory_order_relaxed);
    }
    while (release) {
        Node* next = release->next_batch;
        FreeChain(release);
        release = next;
    }
    return excess;
}

size_t TaskBlockDepot::Batches(size_t cls)
{
    std::lock_guard<std::mutex> lock(m_);
    return count_[cls];
}

#ifndef ZV_TASK_BLOCKS_DIRECT
namespace {

using BlockNode = TaskBlockDepot::Node;

// Never destroyed: threads may free tasks while the program's statics end.
TaskBlockDepot& block_depot()
{
    static TaskBlockDepot* d = new TaskBlockDepot;
    return *d;
}

// The calling thread's blocks. Once the thread's storage ends (a task freed
// by a later thread-exit destructor), blocks go straight to the allocator.
struct LocalBlocks {
    BlockNode* head[TaskBlocks::kClasses] = {};
    size_t count[TaskBlocks::kClasses] = {};
    bool ended = false;

    ~LocalBlocks()
    {
        ended = true;
        for (size_t c = 0; c < TaskBlocks::kClasses; ++c) {
            TaskBlockDepot::FreeChain(head[c]);
            head[c] = nullptr;
            count[c] = 0;
        }
    }
};
thread_local LocalBlocks t_local;

}  // namespace
#endif

void* TaskBlocks::Allocate(size_t size)
{
#ifndef ZV_TASK_BLOCKS_DIRECT
    if (size <= kMaxSize) {
        const size_t cls = ClassOf(size);
        LocalBlocks& l = t_local;
        if (!l.ended) {
            if (!l.head[cls]) {
                if (BlockNode* b = block_depot().Take(cls)) {
                    l.head[cls] = b;
                    l.count[cls] = kBatch;
                }
            }
            if (BlockNode* n = l.head[cls]) {
                l.head[cls] = n->next;
                --l.count[cls];
                // The next block was most likely freed on another core:
                // fetching it for writing now overlaps that transfer with
                // the making and posting of this block's task.
                if (BlockNode* next = n->next) {
                    PrefetchForWrite(next);
                    PrefetchForWrite(reinterpret_cast<const char*>(next) + 64);
                }
                return n;
            }
        }
        return ::operator new(ClassSize(cls));
    }
#endif
    return ::operator new(size);
}

void TaskBlocks::Free(void* p, size_t size) noexcept
{
    if (!p) return;
#ifndef ZV_TASK_BLOCKS_DIRECT
    if (size <= kMaxSize) {
        const size_t cls = ClassOf(size);
        LocalBlocks& l = t_local;
        if (l.ended) {
            ::operator delete(p);
            return;
        }
        BlockNode* n = static_cast<BlockNode*>(p);
        n->next = l.head[cls];
        l.head[cls] = n;
        // Two batches' worth here: the older one moves to the depot, so a
        // thread that only frees keeps a batch and one that alternates does
        // not go to the depot at every block.
        if (++l.count[cls] == 2 * kBatch) {
            BlockNode* last = n;
            for (size_t i = 1; i < kBatch; ++i) last = last->next;
            BlockNode* batch = last->next;
            last->next = nullptr;
            l.count[cls] = kBatch;
            if (!block_depot().Put(cls, batch)) TaskBlockDepot::FreeChain(batch);
        }
        return;
    }
#else
    (void)size;
#endif
    ::operator delete(p);
}

bool TaskBlocks::TrimIdle()
{
#ifndef ZV_TASK_BLOCKS_DIRECT
    TaskBlockDepot& d = block_depot();
    if (!d.HasExcess()) return false;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return d.Trim(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
#else
    return false;
#endif
}

}  // namespace zv_detail
