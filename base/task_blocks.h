// Memory for task objects. A task is typically made on one thread (the one
// posting it) and freed on another (the reactor's worker, after its run), a
// pattern in which the general allocator pays on every task: the freeing
// thread hands each block back to the posting thread's arena under that
// arena's lock, and the posting thread, which never frees, keeps asking the
// arena for more. Here freed blocks gather in the freeing thread's own cache
// and move between threads in batches of kBatch under one short lock, so a
// task costs no allocator call in a steady flow of posts.
//
// Under AddressSanitizer and ThreadSanitizer every block comes from and goes
// back to the general allocator, so a task used after its end is still
// reported there.
#pragma once

#include <cstddef>

namespace zv_detail {

class TaskBlocks {
public:
    // Blocks up to this size are recycled; larger ones go to the allocator.
    static constexpr size_t kMaxSize = 256;
    static constexpr size_t kGrain = 32;
    static constexpr size_t kBatch = 64;

    static void* Allocate(size_t size);
    static void Free(void* p, size_t size) noexcept;
};

// A base whose class-level new and delete take task objects from TaskBlocks.
// The size given to delete is the deleted object's own (its destructor is
// virtual), so it finds the block's size class again.
struct PooledTask {
    static void* operator new(size_t size) { return TaskBlocks::Allocate(size); }
    static void operator delete(void* p, size_t size) noexcept { TaskBlocks::Free(p, size); }
};

}  // namespace zv_detail
