/*
 * Backs the lock interface with a pthread mutex, ending the process if it cannot be initialised.
 */
#include "base/lock.h"

#include <cstdlib>

CMutexLock::CMutexLock(const char*)
{
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
    if (pthread_mutex_init(&m_, &a) != 0) std::abort();
    // Destroying the attributes does not affect a mutex already initialised from them.
    pthread_mutexattr_destroy(&a);
}

CMutexLock::~CMutexLock() { pthread_mutex_destroy(&m_); }

bool CMutexLock::Lock()
{
    pthread_mutex_lock(&m_);
    return true;
}

bool CMutexLock::Unlock()
{
    pthread_mutex_unlock(&m_);
    return true;
}
