// Process-wide singletons, created on first use under the class's own mutex.
#pragma once

#include <atomic>

#include "base/lock.h"

// Gives each T one instance: later calls take the pointer with an acquire load and no lock, while
// a first caller locks, checks again in case another thread got there before it, and publishes
// with release.
template <class T>
class CSingleton_T {
public:
    static T* Instance()
    {
        T* p = m_pInstance.load(std::memory_order_acquire);
        if (p) return p;
        CAutoLock lock(m_instanceMutex);
        p = m_pInstance.load(std::memory_order_relaxed);
        if (!p) {
            static T instance;
            p = &instance;
            m_pInstance.store(p, std::memory_order_release);
        }
        return p;
    }

private:
    static inline std::atomic<T*> m_pInstance{nullptr};
    static inline CMutexLock m_instanceMutex{"singleton"};
};
