/*
 * Hands out session ids as indexes into a fixed vector of references, with one lock guarding the
 * slots and the search cursor. `init` must size the table before `alloc` can succeed, and refuses
 * a second sizing until `reset` empties it.
 */
#include "minivpn/p2p/session_mgr.h"

#include "base/logger/flogger.h"

bool session_mgr::init(uint32_t n)
{
    CAutoLockEx<CMutexLock> g(lock_);
    if (n == 0 || capacity_ != 0) return false;
    if (n > kMaxCapacity) {
        LOG_ERROR("[session_manage] max alloc session count must < %u", kMaxCapacity);
        return false;
    }
    LOG_INFO("[session_manage] max session count = %u", n);
    // Slot 0 exists but is never handed out, so a table of n holds at most n - 1 sessions.
    slots_.assign(n, session_ptr());
    capacity_ = n;
    next_ = 1;
    return true;
}

bool session_mgr::alloc(const session_ptr& s, uint32_t& id)
{
    if (!s) return false;
    CAutoLockEx<CMutexLock> g(lock_);
    if (capacity_ < 2) return false;
    auto take = [&](uint32_t i) {
        slots_[i] = s;
        s->set_id(static_cast<int>(i));
        id = i;
        // The cursor moves past the id just taken, which delays reuse of freed ids. With capacity
        // 4 it goes 1, 2, 3, then back to 1.
        next_ = i + 1 == capacity_ ? 1 : i + 1;
        return true;
    };
    for (uint32_t i = next_; i < capacity_; ++i)
        if (!slots_[i]) return take(i);
    // Wraps round to the ids below the cursor; failure means every usable slot is taken.
    for (uint32_t i = 1; i < next_ && i < capacity_; ++i)
        if (!slots_[i]) return take(i);
    return false;
}

session_ptr session_mgr::find(uint32_t id)
{
    CAutoLockEx<CMutexLock> g(lock_);
    if (id == 0 || id >= capacity_) return {};
    return slots_[id];
}

session_ptr session_mgr::del(uint32_t id)
{
    CAutoLockEx<CMutexLock> g(lock_);
    if (id == 0 || id >= capacity_) return {};
    session_ptr s = std::move(slots_[id]);
    slots_[id] = nullptr;
    return s;
}

void session_mgr::reset()
{
    // Declared outside the locked block so the table's references are dropped after the lock is
    // released.
    std::vector<session_ptr> gone;
    {
        CAutoLockEx<CMutexLock> g(lock_);
        gone.swap(slots_);
        capacity_ = 0;
        next_ = 1;
    }
}

uint32_t session_mgr::capacity()
{
    CAutoLockEx<CMutexLock> g(lock_);
    return capacity_;
}

uint32_t session_mgr::used()
{
    CAutoLockEx<CMutexLock> g(lock_);
    uint32_t n = 0;
    for (const auto& s : slots_)
        if (s) ++n;
    return n;
}
