// The reactor's wake-up descriptor: an event counter that any thread makes
// readable, so the worker's poll returns. It is made when the reactor starts
// and kept for its life: a worker that gave it back while idle could find no
// descriptor left to make it again once the process runs out of them.
#pragma once

#include <atomic>
#include <mutex>

class CWakeupFd {
public:
    CWakeupFd() = default;
    ~CWakeupFd() { Destroy(); }
    CWakeupFd(const CWakeupFd&) = delete;
    CWakeupFd& operator=(const CWakeupFd&) = delete;

    // Closes any previous descriptor and makes a new one.
    bool Create();
    bool CreateIfNot();
    void Destroy();
    // Forgets a descriptor that is no longer ours without closing it.
    void Abandon();
    // Makes the descriptor readable; nothing when there is none.
    void Signal();
    // Makes it unreadable again.
    void Clear();
    // -1 when there is none.
    int Descriptor();

    // Tests: every creation fails as when the process has no descriptor left.
    // Lowering the descriptor limit instead would also starve the sanitizers,
    // whose type checks open a pipe.
    static void FailCreationsForTest(bool fail) { s_fail_for_test.store(fail); }

private:
    bool create_locked();
    void destroy_locked();

    static inline std::atomic<bool> s_fail_for_test{false};

    int fd_ = -1;
    // A failed creation is logged once until one succeeds: the worker tries
    // again at every pass while the process has no descriptor to spare.
    bool failing_ = false;
    // Signal runs under it: a descriptor closed by the worker may be reused
    // at once by another file, which must never receive our count.
    std::mutex lock_;
};
