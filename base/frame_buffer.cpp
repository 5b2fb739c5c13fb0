#include "base/frame_buffer.h"

#include <cstddef>
#include <new>

static ADD_TO_MONITORING_LIST<CFrameBuffer> s_monitor_framebuffer("CFrameBuffer");

namespace {
// An allocation is [prefix][object][block]: the prefix names the pool the
// memory goes back to (it outlives the object, so operator delete can read
// it); the block starts right after the object, aligned for any header
// written into it.
struct Prefix {
    CFrameAlloctor* pool;
};
constexpr size_t kAlign = alignof(std::max_align_t);
constexpr size_t rounded(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }
constexpr size_t prefix_room() { return rounded(sizeof(Prefix)); }
constexpr size_t object_room() { return rounded(sizeof(CFrameBuffer)); }
Prefix* PrefixOf(void* object) { return reinterpret_cast<Prefix*>(static_cast<char*>(object) - prefix_room()); }
}  // namespace

size_t CFrameBuffer::AllocationSize(uint32_t block) { return prefix_room() + object_room() + block; }

CRefObj<CFrameBuffer> CFrameBuffer::Place(void* mem, IMemAlloctor* alloc, CFrameAlloctor* pool, uint32_t block,
                                          uint32_t headroom)
{
    auto* pre = static_cast<Prefix*>(mem);
    pre->pool = pool;
    char* object = static_cast<char*>(mem) + prefix_room();
    char* data = object + object_room();
    return CRefObj<CFrameBuffer>(new (object) CFrameBuffer(alloc, data, block, headroom));
}

CRefObj<CFrameBuffer> CFrameBuffer::Create(IMemAlloctor* alloc, uint32_t headroom, uint32_t capacity)
{
    const uint64_t block = uint64_t{headroom} + capacity;
    if (block > UINT32_MAX) return {};
    void* mem = ::operator new(AllocationSize(static_cast<uint32_t>(block)), std::nothrow);
    if (!mem) return {};
    return Place(mem, alloc, nullptr, static_cast<uint32_t>(block), headroom);
}

void CFrameBuffer::operator delete(void* p)
{
    if (!p) return;
    Prefix* pre = PrefixOf(p);
    CFrameAlloctor* pool = pre->pool;
    if (!pool) {
        ::operator delete(static_cast<void*>(pre));
        return;
    }
    // The buffer's reference on its pool was kept for this moment: the pool
    // cannot go before it took the memory back.
    pool->Recycle(pre);
    pool->Release();
}

CFrameBuffer::CFrameBuffer(IMemAlloctor* alloc, char* block, uint32_t block_size, uint32_t headroom)
    : alloc_(alloc), block_(block), block_size_(block_size), offset_(headroom)
{
    if (alloc_) alloc_->AddRef();
}

CFrameBuffer::~CFrameBuffer()
{
    // A pooled buffer's reference is dropped by operator delete, after the
    // memory went back to the pool.
    if (alloc_ && !PrefixOf(this)->pool) alloc_->Release();
}

CFrameAlloctor::~CFrameAlloctor()
{
    for (void* mem : free_) ::operator delete(mem);
    for (void* mem : taking_) ::operator delete(mem);
}

size_t CFrameAlloctor::free_blocks()
{
    std::lock_guard<std::mutex> t(take_mu_);
    std::lock_guard<std::mutex> l(free_mu_);
    return taking_.size() + free_.size();
}

void CFrameAlloctor::Recycle(void* mem)
{
    {
        std::lock_guard<std::mutex> l(free_mu_);
        if (free_.size() + taking_told_.load(std::memory_order_relaxed) < kMaxFreeBlocks) {
            free_.push_back(mem);
            return;
        }
    }
    ::operator delete(mem);
}

void* CFrameAlloctor::Take()
{
    std::lock_guard<std::mutex> t(take_mu_);
    if (taking_.empty()) {
        {
            std::lock_guard<std::mutex> l(free_mu_);
            taking_.swap(free_);
            // Told under the freeing side's lock, so it never counts a block
            // in both lists at once.
            taking_told_.store(taking_.size(), std::memory_order_relaxed);
        }
        if (taking_.empty()) return nullptr;
    }
    void* mem = taking_.back();
    taking_.pop_back();
    if (taking_.size() % kTellEvery == 0) taking_told_.store(taking_.size(), std::memory_order_relaxed);
    if (!taking_.empty()) {
        // The next block was last written on the thread that freed it: its
        // head (prefix and object) comes over to this core meanwhile, not
        // when the next buffer is built in it and the reference counts'
        // locked adds wait for those stores.
        char* next = static_cast<char*>(taking_.back());
        __builtin_prefetch(next, 1);
        __builtin_prefetch(next + 64, 1);
    }
    return mem;
}

CRefObj<IBuffer> CFrameAlloctor::CreateBuffer(uint64_t size)
{
    if (size > UINT32_MAX) return {};
    const uint32_t room = size > capacity_ ? static_cast<uint32_t>(size) : capacity_;
    const uint64_t block = uint64_t{headroom_} + room;
    if (room != capacity_ || capacity_ == 0 || block > UINT32_MAX)
        return CRefObj<IBuffer>(CFrameBuffer::Create(this, headroom_, room).get());
    void* mem = Take();
    if (!mem) mem = ::operator new(CFrameBuffer::AllocationSize(static_cast<uint32_t>(block)), std::nothrow);
    if (!mem) return {};
    return CRefObj<IBuffer>(CFrameBuffer::Place(mem, this, this, static_cast<uint32_t>(block), headroom_).get());
}

CBufferView* CBufferView::Reuse(CRefObj<CBufferView>& slot, IBuffer* parent, char* data, uint64_t size)
{
    // The count taken and given back orders this thread after the last
    // release of whoever held the view before.
    if (slot) {
        slot->AddRefImpl();
        if (slot->ReleaseImpl() > 1) slot = nullptr;
    }
    if (!slot) slot = CRefObj<CBufferView>(new CBufferView());
    CBufferView* v = slot.get();
    if (v->parent_.get() != parent) v->parent_ = CRefObj<IBuffer>(parent);
    v->data_ = data;
    v->size_ = size;
    return v;
}
