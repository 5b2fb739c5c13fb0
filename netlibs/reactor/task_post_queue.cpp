// With optimisation, g++ 12 speculatively devirtualises the release of an
// ITask held here to CUnknownTask2 and then misreads its `delete this` as
// freeing a pointer into the middle of an object.
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"

#include "netlibs/reactor/task_post_queue.h"

#include <chrono>

#include "netlibs/reactor/wakeup_fd.h"

task_post_queue::segment* task_post_queue::get_segment_locked()
{
    if (!pool_) return new segment;
    segment* s = pool_;
    pool_ = s->next;
    --pool_size_;
    s->next = nullptr;
    s->count = 0;
    return s;
}

void task_post_queue::put_segments_locked(segment* first)
{
    while (first) {
        segment* s = first;
        first = s->next;
        if (pool_size_ >= kPoolMax) {
            delete s;
            continue;
        }
        s->next = pool_;
        pool_ = s;
        ++pool_size_;
    }
}

size_t task_post_queue::count_items(const segment* s, size_t from)
{
    size_t n = 0;
    for (; s; s = s->next, from = 0)
        for (size_t i = from; i < s->count; ++i) n += !s->items[i].empty();
    return n;
}

bool task_post_queue::need_wake_locked(Sleep& how)
{
    if (sleep_ == Sleep::awake || woken_) return false;
    woken_ = true;
    how = sleep_;
    return true;
}

void task_post_queue::wake(Sleep how)
{
    if (how == Sleep::idle)
        cv_.notify_one();
    else
        fd_->Signal();
}

void task_post_queue::lock_posting()
{
    // The lock is held for a few stores: a producer that finds it taken gets
    // it sooner by retrying a little than by sleeping in the kernel.
    for (int i = 0; i < 64; ++i) {
        if (m_.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    m_.lock();
}

void task_post_queue::Post(const post_item& item)
{
    Sleep how = Sleep::awake;
    bool wake_now = false;
    segment* spare = nullptr;
    for (bool queued = false; !queued;) {
        {
            lock_posting();
            std::lock_guard<std::mutex> lock(m_, std::adopt_lock);
            if (!in_.tail || in_.tail->count == kSegmentItems) {
                segment* s = spare ? spare : (pool_ ? get_segment_locked() : nullptr);
                if (s) {
                    spare = nullptr;
                    if (in_.tail)
                        in_.tail->next = s;
                    else
                        in_.head = s;
                    in_.tail = s;
                }
            }
            if (in_.tail && in_.tail->count < kSegmentItems) {
                in_.tail->items[in_.tail->count++] = item;
                if (!attention_.load(std::memory_order_relaxed)) attention_.store(true, std::memory_order_relaxed);
                wake_now = need_wake_locked(how);
                queued = true;
                if (spare) put_segments_locked(spare);
                spare = nullptr;
            }
        }
        // A new segment is allocated outside the lock, so the other producers
        // do not wait for the allocator meanwhile.
        if (!queued) spare = new segment;
    }
    if (wake_now) wake(how);
}

void task_post_queue::Notify()
{
    Sleep how = Sleep::awake;
    bool wake_now;
    {
        std::lock_guard<std::mutex> lock(m_);
        news_ = true;
        attention_.store(true, std::memory_order_relaxed);
        wake_now = need_wake_locked(how);
    }
    if (wake_now) wake(how);
}

void task_post_queue::Cancel(ITask* task)
{
    if (!task) return;
    size_t dropped = 0;
    auto scan = [&](segment* s, size_t from) {
        for (; s; s = s->next, from = 0)
            for (size_t i = from; i < s->count; ++i)
                if (s->items[i].task() == task) {
                    s->items[i] = post_item();
                    ++dropped;
                }
    };
    {
        std::lock_guard<std::mutex> batch(batch_m_);
        scan(batch_, next_);
        std::lock_guard<std::mutex> lock(m_);
        scan(in_.head, 0);
    }
    // Outside the locks: the last reference may go here, and the task's
    // destructor may post. The object is not touched after the last one.
    for (size_t i = 0; i < dropped; ++i) task->Release();
}

void task_post_queue::drop_chain(segment* first, size_t from)
{
    for (segment* s = first; s; s = s->next, from = 0)
        for (size_t i = from; i < s->count; ++i) s->items[i].release();
    std::lock_guard<std::mutex> lock(m_);
    put_segments_locked(first);
}

void task_post_queue::Clear()
{
    segment* batch;
    size_t from;
    chain queued;
    {
        std::lock_guard<std::mutex> b(batch_m_);
        batch = batch_;
        from = next_;
        batch_ = nullptr;
        next_ = 0;
        std::lock_guard<std::mutex> lock(m_);
        queued = in_;
        in_ = chain();
    }
    drop_chain(batch, from);
    drop_chain(queued.head, 0);
}

task_post_queue::~task_post_queue()
{
    Clear();
    std::lock_guard<std::mutex> lock(m_);
    while (pool_) {
        segment* s = pool_;
        pool_ = s->next;
        delete s;
    }
    pool_size_ = 0;
}

size_t task_post_queue::Size()
{
    std::lock_guard<std::mutex> b(batch_m_);
    size_t n = count_items(batch_, next_);
    std::lock_guard<std::mutex> lock(m_);
    return n + count_items(in_.head, 0);
}

post_item task_post_queue::Take()
{
    std::lock_guard<std::mutex> b(batch_m_);
    for (;;) {
        while (batch_) {
            while (next_ < batch_->count) {
                const post_item& p = batch_->items[next_++];
                if (p.empty()) continue;  // cancelled
                if (ITask* t = p.task(); t && running_) running_->store(t, std::memory_order_relaxed);
                // The task objects ahead were written on their producers'
                // cores, and their runs end in locked decrements of their
                // counts: fetching them for writing a few posts before their
                // turn overlaps those transfers with the runs in between.
                if (next_ + kPrefetchAhead <= batch_->count)
                    if (ITask* n = batch_->items[next_ + kPrefetchAhead - 1].task()) {
                        zv_detail::PrefetchForWrite(n);
                        zv_detail::PrefetchForWrite(reinterpret_cast<const char*>(n) + 64);
                    }
                return p;
            }
            segment* done = batch_;
            batch_ = done->next;
            next_ = 0;
            done->next = nullptr;
            std::lock_guard<std::mutex> lock(m_);
            put_segments_locked(done);
        }
        {
            std::lock_guard<std::mutex> lock(m_);
            batch_ = in_.head;
            in_ = chain();
            if (!news_) attention_.store(false, std::memory_order_relaxed);
        }
        if (!batch_) return post_item();
    }
}

bool task_post_queue::SpinBriefly()
{
    constexpr auto kSpin = std::chrono::microseconds(3);
    auto end = std::chrono::steady_clock::now() + kSpin;
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            if (attention_.load(std::memory_order_relaxed)) return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= end) return false;
    }
}

void task_post_queue::WaitIdle(long ms)
{
    std::unique_lock<std::mutex> lock(m_);
    auto news = [this] { return in_.head || news_; };
    if (!news()) {
        sleep_ = Sleep::idle;
        woken_ = false;
        if (ms < 0)
            cv_.wait(lock, news);
        else
            cv_.wait_for(lock, std::chrono::milliseconds(ms), news);
        sleep_ = Sleep::awake;
    }
    // What came before this point is seen by the pass that follows.
    news_ = false;
    if (!in_.head) attention_.store(false, std::memory_order_relaxed);
}

bool task_post_queue::EnterPoll()
{
    std::lock_guard<std::mutex> lock(m_);
    if (in_.head || news_) {
        news_ = false;
        if (!in_.head) attention_.store(false, std::memory_order_relaxed);
        return false;
    }
    sleep_ = Sleep::polling;
    woken_ = false;
    return true;
}

void task_post_queue::LeavePoll()
{
    std::lock_guard<std::mutex> lock(m_);
    sleep_ = Sleep::awake;
    news_ = false;
    if (!in_.head) attention_.store(false, std::memory_order_relaxed);
}
