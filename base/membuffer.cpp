/*
 * Sets up the process-wide allocator, registers CMemBuffer with the live-object report, and
 * implements the copying helpers and the datagram block registry, whose set of live pointers is
 * guarded by one lock.
 */
#include "base/membuffer.h"

static ADD_TO_MONITORING_LIST<CMemBuffer> s_monitor_membuffer("CMemBuffer");

CRefObj<IMemAlloctor> g_pMemAlloctor(new CMemAlloctorEx<CMemBuffer>());

CRefObj<IBuffer> cpy2buf(IMemAlloctor* alloc, const void* src, uint64_t len)
{
    if (!alloc) return {};
    CRefObj<IBuffer> b = alloc->GetFreeBuffer(len);
    // The allocator cuts a request above its maximum down to that maximum, so a short buffer is
    // refused here instead of being overrun by the copy.
    if (!b || b->GetBufferSize() < len) return {};
    if (len) std::memcpy(b->GetPointer(), src, len);
    b->SetSize(len);
    return b;
}

CRefObj<IBuffer> cpy2buf(const void* src, uint64_t len) { return cpy2buf(g_pMemAlloctor.get(), src, len); }

void* buffer_manager::alloc(const void* src, size_t len)
{
    // malloc(0) may return null, which would look like a failure; one byte gives even an empty
    // datagram its own pointer.
    void* p = std::malloc(len ? len : 1);
    if (!p) return nullptr;
    CAutoLock lock(lock_);
    if (len) std::memcpy(p, src, len);
    blocks_.insert(p);
    return p;
}

bool buffer_manager::release(void* p)
{
    CAutoLock lock(lock_);
    auto it = blocks_.find(p);
    if (it == blocks_.end()) return false;
    std::free(p);
    blocks_.erase(it);
    return true;
}

void buffer_manager::clear()
{
    CAutoLock lock(lock_);
    for (void* p : blocks_) std::free(p);
    blocks_.clear();
}

size_t buffer_manager::count()
{
    CAutoLock lock(lock_);
    return blocks_.size();
}
