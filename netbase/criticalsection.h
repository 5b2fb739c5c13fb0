// The network base's mutex: re-entrant for its holder, because socket handlers
// that run inside the socket server's hold add and remove sockets, and a
// thread's Clear runs the queue's own clearing inside its hold.
#pragma once

#include <pthread.h>

namespace talk_base {

class CriticalSection {
public:
    CriticalSection()
    {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~CriticalSection() { pthread_mutex_destroy(&mutex_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { pthread_mutex_lock(&mutex_); }
    bool TryEnter() { return pthread_mutex_trylock(&mutex_) == 0; }
    void Leave() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

class CritScope {
public:
    explicit CritScope(CriticalSection* cs) : cs_(cs) { cs_->Enter(); }
    ~CritScope() { cs_->Leave(); }
    CritScope(const CritScope&) = delete;
    CritScope& operator=(const CritScope&) = delete;

private:
    CriticalSection* cs_;
};

}  // namespace talk_base
