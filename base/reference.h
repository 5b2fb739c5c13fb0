// Intrusive reference counting: the object model every counted class of the
// daemon's base library stands on (tasks, streams, buffers, allocators, HTTP
// request objects). A counted object starts at 0; its creator takes the first
// reference, normally by storing it in a CRefObj.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

class IReference {
public:
    virtual ~IReference() = default;
    virtual long AddRef() = 0;
    virtual long Release() = 0;
};

// The standard count, embedded in every counted class. `guard` makes the
// deleting step happen once even if a count drops to zero twice by a race
// between a decrement and a resurrecting increment.
class CReference {
public:
    CReference() = default;
    CReference(const CReference&) = delete;
    CReference& operator=(const CReference&) = delete;
    virtual ~CReference() = default;

    long AddRefImpl() { return static_cast<long>(count_.fetch_add(1, std::memory_order_relaxed) + 1); }
    // Returns the new count; deletes the object when it reaches zero.
    long ReleaseImpl()
    {
        int64_t n = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0 && guard_.fetch_sub(1, std::memory_order_acq_rel) - 1 == 0)
            delete this;
        return static_cast<long>(n);
    }
    int64_t RefCount() const { return count_.load(std::memory_order_relaxed); }

private:
    std::atomic<int64_t> count_{0};
    std::atomic<int64_t> guard_{1};
};

// Implements IReference's two slots over an embedded CReference. A counted class
// derives from its interface(s) and from CReference, then adds this macro.
#define ZV_IMPLEMENT_REFERENCE                                   \
    long AddRef() override { return CReference::AddRefImpl(); }  \
    long Release() override { return CReference::ReleaseImpl(); }

// Intrusive smart pointer over any interface with IReference as a (virtual) base.
template <class T>
class CRefObj {
public:
    CRefObj() = default;
    CRefObj(std::nullptr_t) {}
    CRefObj(T* p) : p_(p) { acquire(p_); }
    CRefObj(const CRefObj& o) : p_(o.p_) { acquire(p_); }
    CRefObj(CRefObj&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U>
    CRefObj(const CRefObj<U>& o) : p_(o.get()) { acquire(p_); }
    ~CRefObj() { release(p_); }

    CRefObj& operator=(T* p)
    {
        acquire(p);  // new first, so self-assignment is safe
        T* old = std::exchange(p_, p);
        release(old);
        return *this;
    }
    CRefObj& operator=(const CRefObj& o) { return *this = o.p_; }
    CRefObj& operator=(CRefObj&& o) noexcept
    {
        if (this != &o) {
            T* old = std::exchange(p_, std::exchange(o.p_, nullptr));
            release(old);
        }
        return *this;
    }
    CRefObj& operator=(std::nullptr_t) { reset(); return *this; }

    void reset() { release(std::exchange(p_, nullptr)); }
    // Gives up the pointer without releasing it.
    T* detach() { return std::exchange(p_, nullptr); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    operator T*() const { return p_; }

private:
    static void acquire(T* p) { if (p) static_cast<IReference*>(p)->AddRef(); }
    static void release(T* p) { if (p) static_cast<IReference*>(p)->Release(); }
    T* p_ = nullptr;
};

// The internal half of an aggregated count: the outer object keeps the aggregate
// alive through this interface only (stored in its property list), so there is
// no reference cycle between a stream and its decorator's handler.
class INTERNAL_REF : public IReference {};

// Aggregated count: the base of a stream decorator's handler object. AddRef and
// Release go to the outer object and to the aggregate's own count, so the outer
// stream lives while anyone holds the aggregate, and the aggregate dies when the
// outer object drops its property list.
template <class Base = IReference>
class CAggRef_T : public CReference {
public:
    explicit CAggRef_T(IReference* outer) : outer_(outer) {}

    long AddRef()
    {
        if (outer_) outer_->AddRef();
        return InternalAddRef();
    }
    long Release()
    {
        IReference* outer = outer_;
        long n = InternalRelease();
        if (outer) outer->Release();
        return n;
    }
    long InternalAddRef() { return CReference::AddRefImpl(); }
    long InternalRelease() { return CReference::ReleaseImpl(); }

    // What the outer object stores to keep this aggregate alive.
    INTERNAL_REF* InternalRef() { return &internal_; }
    IReference* Outer() const { return outer_; }
    void SetOuter(IReference* outer) { outer_ = outer; }

private:
    class Internal : public INTERNAL_REF {
    public:
        explicit Internal(CAggRef_T* owner) : owner_(owner) {}
        long AddRef() override { return owner_->InternalAddRef(); }
        long Release() override { return owner_->InternalRelease(); }
    private:
        CAggRef_T* owner_;
    };
    Internal internal_{this};
    IReference* outer_ = nullptr;
};
