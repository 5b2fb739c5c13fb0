// Locks of the base library: an error-checking (non-recursive) mutex with a
// scoped guard, and a non-blocking single-entrance flag.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

class ILockItem {
public:
    virtual bool Lock() = 0;
    virtual bool Unlock() = 0;
    virtual ~ILockItem() = default;
};

class CMutexLock : public ILockItem {
public:
    explicit CMutexLock(const char* name = nullptr);
    ~CMutexLock() override;
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;
    bool Lock() override;
    bool Unlock() override;
    pthread_mutex_t* native() { return &m_; }

private:
    pthread_mutex_t m_;
};

// Scoped lock for any ILockItem; specialised below for CSingleEntrance.
template <class L>
class CAutoLockEx {
public:
    explicit CAutoLockEx(L& l) : l_(l) { l_.Lock(); }
    explicit CAutoLockEx(L* l) : CAutoLockEx(*l) {}
    ~CAutoLockEx() { l_.Unlock(); }
    CAutoLockEx(const CAutoLockEx&) = delete;
    CAutoLockEx& operator=(const CAutoLockEx&) = delete;

private:
    L& l_;
};

// Says that some thread is inside a routine. Never waits: a second thread that
// arrives while the flag is set goes on without `entered`, and the caller decides.
class CSingleEntrance {
public:
    std::atomic<uint32_t>& word() { return flag_; }
    bool busy() const { return flag_.load(std::memory_order_acquire) != 0; }

private:
    std::atomic<uint32_t> flag_{0};
};

template <>
class CAutoLockEx<CSingleEntrance> {
public:
    explicit CAutoLockEx(CSingleEntrance& s) : s_(s)
    {
        uint32_t prev = s_.word().load(std::memory_order_relaxed);
        while (!s_.word().compare_exchange_weak(prev, 1, std::memory_order_acq_rel)) {
        }
        entered = (prev == 0);
    }
    explicit CAutoLockEx(CSingleEntrance* s) : CAutoLockEx(*s) {}
    ~CAutoLockEx()
    {
        if (!entered) return;
        uint32_t prev = s_.word().load(std::memory_order_relaxed);
        while (!s_.word().compare_exchange_weak(prev, 0, std::memory_order_acq_rel)) {
        }
    }
    CAutoLockEx(const CAutoLockEx&) = delete;
    CAutoLockEx& operator=(const CAutoLockEx&) = delete;

    bool entered = false;

private:
    CSingleEntrance& s_;
};

using CAutoLock = CAutoLockEx<CMutexLock>;
