// Packet buffers with headroom: the block reserves bytes in front of the data,
// so a header (the virtual interface's address family, an Ethernet header, a
// message header) is written in front of a packet without copying it. One
// allocation holds the buffer object and its block.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/membuffer.h"

class CFrameAlloctor;

class CFrameBuffer : public IBuffer, public CReference {
public:
    // A buffer with `headroom` bytes before the data and room for `capacity`
    // bytes of data; null when memory is short.
    static CRefObj<CFrameBuffer> Create(IMemAlloctor* alloc, uint32_t headroom, uint32_t capacity);
    ~CFrameBuffer() override;
    ZV_IMPLEMENT_REFERENCE

    // The object and its block came from one allocation: it goes back to the
    // allocator's free list when one made it, else it is freed.
    static void operator delete(void* p);

    char* GetPointer() override { return block_ + offset_; }
    uint64_t GetSize() override { return size_; }
    uint64_t SetSize(uint64_t n) override { return size_ = n < GetBufferSize() ? n : GetBufferSize(); }
    uint64_t GetBufferSize() override { return block_size_ - offset_; }
    // The whole block, headroom included.
    uint64_t GetActualSize() override { return block_size_; }
    char* GetActualPointer() override { return block_; }
    CRefObj<IMemAlloctor> GetCurAlloctor() override { return CRefObj<IMemAlloctor>(alloc_); }
    // The block cannot move: the object lives in front of it.
    char* Realloc(uint64_t) override { return nullptr; }
    char* Reset(char*, uint64_t) override { return nullptr; }

    uint32_t Headroom() const { return offset_; }
    // Moves the start of the data `n` bytes into the headroom (the size grows
    // by n); false, changing nothing, when the headroom is shorter.
    bool Prepend(uint32_t n)
    {
        if (n > offset_) return false;
        offset_ -= n;
        size_ += n;
        return true;
    }

private:
    friend class CFrameAlloctor;
    CFrameBuffer(IMemAlloctor* alloc, char* block, uint32_t block_size, uint32_t headroom);
    // Builds the buffer in `mem` (a whole allocation of AllocationSize(block)
    // bytes); a pool takes the memory back when the buffer goes.
    static CRefObj<CFrameBuffer> Place(void* mem, IMemAlloctor* alloc, CFrameAlloctor* pool, uint32_t block,
                                       uint32_t headroom);
    static size_t AllocationSize(uint32_t block);

    OBJECT_MONITOR<CFrameBuffer> monitor_;
    IMemAlloctor* alloc_;
    char* block_;
    uint32_t block_size_;
    uint32_t offset_;
    uint64_t size_ = 0;
};

// Hands out CFrameBuffers with a fixed headroom and at least a fixed capacity.
// Buffers of exactly the fixed capacity (the frames of a device read) come
// from a free list the released ones go back to, from any thread: the frame
// path allocates on the reader thread and releases on the relay writer's, a
// pattern under which every plain allocation ends up growing or trimming the
// heap. Larger requests are allocated and freed plainly.
class CFrameAlloctor : public IMemAlloctor, public CReference {
public:
    // Blocks kept for reuse at most (beyond it they are freed): as many as
    // the deepest queue of frames a driver holds (4,096) and a read batch on
    // either side of it, so a backlog that drains hands its blocks back to
    // the reader instead of the general allocator, which the reader would
    // only ask again.
    static constexpr size_t kMaxFreeBlocks = 4096 + 2 * 64;

    CFrameAlloctor(uint32_t headroom, uint32_t capacity) : headroom_(headroom), capacity_(capacity) {}
    ~CFrameAlloctor() override;
    ZV_IMPLEMENT_REFERENCE
    using IMemAlloctor::GetFreeBuffer;

    // Room for max(size, the fixed capacity) bytes after the headroom.
    CRefObj<IBuffer> GetFreeBuffer(uint64_t size) override { return CreateBuffer(size); }
    CRefObj<IBuffer> CreateBuffer(uint64_t size) override;
    // The block goes with its object; nothing to give back separately.
    bool FreeBuff(IBuffer* b) override { return b != nullptr; }
    uint64_t GetMaxBufferSize() override { return UINT32_MAX; }
    char* Realloc(IBuffer*, uint64_t) override { return nullptr; }

    uint32_t headroom() const { return headroom_; }
    uint32_t capacity() const { return capacity_; }
    // Blocks waiting on the free list now.
    size_t free_blocks();

private:
    friend class CFrameBuffer;
    // Takes back the whole allocation of a released buffer of the fixed capacity.
    void Recycle(void* mem);
    void* Take();

    const uint32_t headroom_;
    const uint32_t capacity_;
    // Freed blocks gather in free_; the allocating side takes them all at
    // once into taking_ and then serves itself from there, so the threads
    // that free and the one that allocates meet on a lock only once a batch.
    // Each side's fields have cache lines of their own, written by that
    // side alone between batches.
    alignas(64) std::mutex free_mu_;
    std::vector<void*> free_;
    alignas(64) std::mutex take_mu_;
    std::vector<void*> taking_;
    // taking_.size() as the allocating side last told it (after each swap,
    // when the list runs empty and every kTellEvery blocks between), for
    // the bound on the freeing side: at most kTellEvery too high, never low.
    // On a line of its own, which the freeing side reads and the allocating
    // side seldom writes.
    static constexpr size_t kTellEvery = 64;
    alignas(64) std::atomic<size_t> taking_told_{0};
};

// A window of bytes inside another counted buffer, which it keeps alive: a
// message cut out of a large receive block, or the payload of that message,
// handed on as a buffer of its own without a copy. Its bytes are the
// parent's; it cannot grow. One view is re-pointed for message after message
// as long as its owner is the only one holding it (Reuse).
class CBufferView : public IBuffer, public CReference {
public:
    CBufferView() = default;
    ZV_IMPLEMENT_REFERENCE

    // The view in `slot` when no one else holds it, else a new one (kept in
    // the slot), pointed at the `size` bytes at `data` inside `parent`.
    static CBufferView* Reuse(CRefObj<CBufferView>& slot, IBuffer* parent, char* data, uint64_t size);
    // Lets go of the parent.
    void Detach()
    {
        parent_.reset();
        data_ = nullptr;
        size_ = 0;
    }
    IBuffer* Parent() const { return parent_.get(); }

    char* GetPointer() override { return data_; }
    uint64_t GetSize() override { return size_; }
    uint64_t SetSize(uint64_t n) override { return size_ = n < size_ ? n : size_; }
    uint64_t GetBufferSize() override { return size_; }
    uint64_t GetActualSize() override { return size_; }
    char* GetActualPointer() override { return data_; }
    CRefObj<IMemAlloctor> GetCurAlloctor() override { return {}; }
    char* Realloc(uint64_t) override { return nullptr; }
    char* Reset(char*, uint64_t) override { return nullptr; }

private:
    CRefObj<IBuffer> parent_;
    char* data_ = nullptr;
    uint64_t size_ = 0;
};
