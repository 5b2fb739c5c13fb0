// Reference-counted byte buffers and the allocators that make them. Every
// block that travels through a stream, a task or a queue is an IBuffer with a
// capacity and a used size; allocation failures give empty results, never throw.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "base/lock.h"
#include "base/object_monitor.h"
#include "base/reference.h"

class IMemAlloctor;

class IBuffer : public virtual IReference {
public:
    virtual char* GetPointer() = 0;
    virtual uint64_t GetSize() = 0;
    // Stores min(n, capacity) as the used size and returns it.
    virtual uint64_t SetSize(uint64_t n) = 0;
    virtual uint64_t GetBufferSize() = 0;
    virtual uint64_t GetActualSize() = 0;
    virtual char* GetActualPointer() = 0;
    virtual CRefObj<IMemAlloctor> GetCurAlloctor() = 0;
    virtual char* Realloc(uint64_t n) = 0;
    // Replaces block and capacity (not the used size); returns the old block.
    virtual char* Reset(char* p, uint64_t capacity) = 0;
    virtual void* SetUserData(void* p)
    {
        void* old = user_data_;
        user_data_ = p;
        return old;
    }
    virtual void* GetUserData() { return user_data_; }

    uint64_t FreeRoom() { return GetBufferSize() - GetSize(); }

private:
    void* user_data_ = nullptr;
};

class IMemAlloctor : public virtual IReference {
public:
    virtual CRefObj<IBuffer> GetFreeBuffer(uint64_t size) = 0;
    virtual bool FreeBuff(IBuffer* b) = 0;
    virtual uint64_t GetMaxBufferSize() = 0;
    virtual char* Realloc(IBuffer* b, uint64_t size) = 0;
    virtual CRefObj<IBuffer> CreateBuffer(uint64_t size) = 0;

    // Hands the caller one reference of a new buffer through *out.
    bool GetFreeBuffer(IBuffer** out, uint64_t size)
    {
        if (!out) return false;
        *out = nullptr;
        CRefObj<IBuffer> b = GetFreeBuffer(size);
        if (!b) return false;
        *out = b.detach();
        return true;
    }
};

class CMemBuffer : public IBuffer, public CReference {
public:
    CMemBuffer(IMemAlloctor* alloc, char* data, uint64_t capacity)
        : alloc_(alloc), data_(data), capacity_(capacity)
    {
        if (alloc_) alloc_->AddRef();
    }
    ~CMemBuffer() override
    {
        if (alloc_) {
            alloc_->FreeBuff(this);
            alloc_->Release();
        }
    }
    ZV_IMPLEMENT_REFERENCE

    char* GetPointer() override { return data_; }
    uint64_t GetSize() override { return size_; }
    uint64_t SetSize(uint64_t n) override { return size_ = n < capacity_ ? n : capacity_; }
    uint64_t GetBufferSize() override { return capacity_; }
    uint64_t GetActualSize() override { return capacity_; }
    char* GetActualPointer() override { return data_; }
    CRefObj<IMemAlloctor> GetCurAlloctor() override { return CRefObj<IMemAlloctor>(alloc_); }
    char* Realloc(uint64_t n) override { return alloc_ ? alloc_->Realloc(this, n) : nullptr; }
    char* Reset(char* p, uint64_t capacity) override
    {
        char* old = data_;
        data_ = p;
        capacity_ = capacity;
        return old;
    }

private:
    OBJECT_MONITOR<CMemBuffer> monitor_;
    IMemAlloctor* alloc_;
    char* data_;
    uint64_t size_ = 0;
    uint64_t capacity_;
};

template <class B = CMemBuffer>
class CMemAlloctorEx : public IMemAlloctor, public CReference {
public:
    explicit CMemAlloctorEx(uint64_t max_size = ~uint64_t{0}) : max_size_(max_size) {}
    ZV_IMPLEMENT_REFERENCE
    using IMemAlloctor::GetFreeBuffer;

    CRefObj<IBuffer> GetFreeBuffer(uint64_t size) override { return CreateBuffer(size); }
    bool FreeBuff(IBuffer* b) override
    {
        if (!b) return false;
        std::free(b->GetActualPointer());
        return true;
    }
    uint64_t GetMaxBufferSize() override { return max_size_; }
    char* Realloc(IBuffer* b, uint64_t size) override
    {
        if (!b) return nullptr;
        void* p = std::realloc(b->GetActualPointer(), size);
        if (!p && size != 0) return nullptr;
        total_.fetch_sub(b->GetBufferSize(), std::memory_order_relaxed);
        b->Reset(static_cast<char*>(p), p ? size : 0);
        total_.fetch_add(b->GetBufferSize(), std::memory_order_relaxed);
        return static_cast<char*>(p);
    }
    CRefObj<IBuffer> CreateBuffer(uint64_t size) override
    {
        if (size > max_size_) size = max_size_;
        char* p = nullptr;
        if (size != 0) {
            p = static_cast<char*>(std::malloc(size));
            if (!p) p = static_cast<char*>(std::malloc(size));
            if (!p) return {};
        }
        B* b = new (std::nothrow) B(this, p, size);
        if (!b) {
            std::free(p);
            return {};
        }
        return CRefObj<IBuffer>(b);
    }
    int64_t ReallocTotal() const { return total_.load(std::memory_order_relaxed); }

private:
    std::atomic<int64_t> total_{0};
    uint64_t max_size_;
};

// The process-wide allocator of general code.
extern CRefObj<IMemAlloctor> g_pMemAlloctor;

// A new buffer holding a copy of len bytes; empty when no buffer could be had.
CRefObj<IBuffer> cpy2buf(IMemAlloctor* alloc, const void* src, uint64_t len);
CRefObj<IBuffer> cpy2buf(const void* src, uint64_t len);

// Keeps malloc'd copies of datagrams until their send completes.
class buffer_manager {
public:
    buffer_manager() = default;
    ~buffer_manager() { clear(); }
    buffer_manager(const buffer_manager&) = delete;
    buffer_manager& operator=(const buffer_manager&) = delete;

    void* alloc(const void* src, size_t len);
    // True only for a block that alloc gave out and that was not released yet.
    bool release(void* p);
    void clear();
    size_t count();

private:
    std::set<void*> blocks_;
    CMutexLock lock_{"buffer_manager"};
};
