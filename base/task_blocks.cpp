#include "base/task_blocks.h"

#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZV_TASK_BLOCKS_DIRECT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZV_TASK_BLOCKS_DIRECT 1
#endif
#endif

namespace zv_detail {
#ifndef ZV_TASK_BLOCKS_DIRECT
namespace {

constexpr size_t kClasses = TaskBlocks::kMaxSize / TaskBlocks::kGrain;
// Bytes kept between threads per size class, beyond which freed blocks go
// back to the allocator: a backlog of tens of thousands of small tasks is
// served again without the allocator, a longer one lets go of the rest.
constexpr size_t kDepotBytes = 1024 * 1024;

size_t block_class_of(size_t size) { return size == 0 ? 0 : (size - 1) / TaskBlocks::kGrain; }
size_t block_class_size(size_t cls) { return (cls + 1) * TaskBlocks::kGrain; }
size_t block_depot_max(size_t cls) { return kDepotBytes / (TaskBlocks::kBatch * block_class_size(cls)); }

struct BlockNode {
    BlockNode* next;
    // In the depot: the next batch.
    BlockNode* next_batch;
};

// Whole batches of kBatch blocks, shared by all threads.
struct BlockDepot {
    std::mutex m;
    BlockNode* batches[kClasses] = {};
    size_t count[kClasses] = {};

    // Takes a chain of kBatch blocks, or refuses it when full.
    bool Put(size_t cls, BlockNode* batch)
    {
        std::lock_guard<std::mutex> lock(m);
        if (count[cls] >= block_depot_max(cls)) return false;
        batch->next_batch = batches[cls];
        batches[cls] = batch;
        ++count[cls];
        return true;
    }
    BlockNode* Take(size_t cls)
    {
        std::lock_guard<std::mutex> lock(m);
        BlockNode* b = batches[cls];
        if (b) {
            batches[cls] = b->next_batch;
            --count[cls];
        }
        return b;
    }
};

// Never destroyed: threads may free tasks while the program's statics end.
BlockDepot& block_depot()
{
    static BlockDepot* d = new BlockDepot;
    return *d;
}

void free_block_chain(BlockNode* n)
{
    while (n) {
        BlockNode* next = n->next;
        ::operator delete(n);
        n = next;
    }
}

// The calling thread's blocks. Once the thread's storage ends (a task freed
// by a later thread-exit destructor), blocks go straight to the allocator.
struct LocalBlocks {
    BlockNode* head[kClasses] = {};
    size_t count[kClasses] = {};
    bool ended = false;

    ~LocalBlocks()
    {
        ended = true;
        for (size_t c = 0; c < kClasses; ++c) {
            free_block_chain(head[c]);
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
        const size_t cls = block_class_of(size);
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
                return n;
            }
        }
        return ::operator new(block_class_size(cls));
    }
#endif
    return ::operator new(size);
}

void TaskBlocks::Free(void* p, size_t size) noexcept
{
    if (!p) return;
#ifndef ZV_TASK_BLOCKS_DIRECT
    if (size <= kMaxSize) {
        const size_t cls = block_class_of(size);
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
            if (!block_depot().Put(cls, batch)) free_block_chain(batch);
        }
        return;
    }
#else
    (void)size;
#endif
    ::operator delete(p);
}

}  // namespace zv_detail
