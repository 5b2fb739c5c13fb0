// Work posted to a reactor from any thread, and the sleep of its worker.
// A post is appended under a short lock to a chain of fixed-size segments;
// the worker takes the whole chain in one swap and runs it in posting order.
// The worker is woken only while it sleeps, and only once per sleep however
// many posts or other news arrive meanwhile. Run segments go back to a pool,
// so posting allocates nothing once the queue has its working size (and a
// backlog never copies what is queued); a small callable that is plain data
// (pointers, numbers) is kept in its slot and needs no task object either.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

#include "base/task.h"

class CWakeupFd;

// One post: a counted task, or a callable stored in place.
class post_item {
public:
    // Three pointers: half a cache line per post with the call pointer.
    static constexpr size_t kInlineSize = 3 * sizeof(void*);
    template <class F>
    static constexpr bool fits_inline = std::is_trivially_copyable_v<std::decay_t<F>> &&
                                        sizeof(std::decay_t<F>) <= kInlineSize &&
                                        alignof(std::decay_t<F>) <= alignof(void*);

    post_item() = default;
    // Takes over one counted reference of the task.
    static post_item adopt(ITask* task)
    {
        post_item p;
        std::memcpy(p.store_, &task, sizeof task);
        return p;
    }
    template <class F>
    static post_item of(F&& f)
    {
        static_assert(fits_inline<F>);
        using Fn = std::decay_t<F>;
        post_item p;
        ::new (static_cast<void*>(p.store_)) Fn(std::forward<F>(f));
        p.call_ = [](unsigned char* s) { (*std::launder(reinterpret_cast<Fn*>(s)))(); };
        return p;
    }

    bool empty() const { return !call_ && !task(); }
    // The counted task, or null for a callable kept in place.
    ITask* task() const
    {
        if (call_) return nullptr;
        ITask* t;
        std::memcpy(&t, store_, sizeof t);
        return t;
    }
    // Runs it once and lets go of the task.
    void run_and_release()
    {
        if (call_) {
            call_(store_);
            return;
        }
        struct Drop {
            ITask* t;
            ~Drop() { t->Release(); }
        } drop{task()};
        drop.t->Done();
    }
    void release()
    {
        if (ITask* t = task()) t->Release();
        *this = post_item();
    }

private:
    void (*call_)(unsigned char*) = nullptr;
    alignas(void*) unsigned char store_[kInlineSize] = {};
};
static_assert(std::is_trivially_copyable_v<post_item>);

class task_post_queue {
public:
    // `descriptor` wakes the worker while it polls; it outlives the queue.
    explicit task_post_queue(CWakeupFd* descriptor) : fd_(descriptor) {}
    ~task_post_queue();
    task_post_queue(const task_post_queue&) = delete;
    task_post_queue& operator=(const task_post_queue&) = delete;

    // Any thread.
    void Post(const post_item& item);
    // Any thread: news for the worker other than a post (a timer armed, a
    // socket operation added, a stop), so it does not sleep past it.
    void Notify();
    // Any thread: drops every post of the task that has not started yet.
    void Cancel(ITask* task);
    // Drops every post. References are released outside the locks, so a
    // task's destructor may post again.
    void Clear();
    // Posts not yet started.
    size_t Size();

    // Worker: the next post in posting order (empty when there is none). When
    // the taken ones are done it takes everything queued in one swap.
    post_item Take();
    // A slot that Take sets to the task it hands out (null for a callable),
    // under the lock Cancel takes, so that a Cancel that follows a Take sees
    // the run it let through.
    void SetRunningSlot(std::atomic<ITask*>* slot) { running_ = slot; }
    // Worker, before it sleeps: waits a few microseconds in case a post or
    // news comes at once (a producer in full flow), which saves both sides
    // the sleep and the wake-up. True when something came.
    bool SpinBriefly();
    // Worker: waits up to `ms` milliseconds (-1: without limit) unless a post
    // or news is already there or arrives.
    void WaitIdle(long ms);
    // Worker, before it blocks in poll with the wake-up descriptor: false
    // when a post or news is already there (poll then must not block).
    bool EnterPoll();
    void LeavePoll();

private:
    enum class Sleep : unsigned char { awake, idle, polling };
    // Under m_: whether the caller must wake the worker, and how.
    bool need_wake_locked(Sleep& how);
    void wake(Sleep how);
    // Takes m_ for a post.
    void lock_posting();

    // How many posts before its run the worker fetches a task object.
    static constexpr size_t kPrefetchAhead = 4;
    // About 4 KiB each.
    static constexpr size_t kSegmentItems = 127;
    // Segments kept for reuse beyond the ones in use (about 1 MiB).
    static constexpr size_t kPoolMax = 256;
    struct segment {
        segment* next = nullptr;
        size_t count = 0;
        post_item items[kSegmentItems];
    };
    // A chain of segments, first to last.
    struct chain {
        segment* head = nullptr;
        segment* tail = nullptr;
    };
    // Under m_.
    segment* get_segment_locked();
    void put_segments_locked(segment* first);
    static size_t count_items(const segment* s, size_t from);
    // Releases the posts of a chain taken out of the queue (from item `from`
    // of its first segment) and gives its segments back.
    void drop_chain(segment* first, size_t from);

    CWakeupFd* fd_;

    // Guards in_, pool_, news_, sleep_, woken_.
    alignas(64) std::mutex m_;
    std::condition_variable cv_;
    chain in_;
    segment* pool_ = nullptr;
    size_t pool_size_ = 0;
    bool news_ = false;
    Sleep sleep_ = Sleep::awake;
    // A wake-up has been sent for the current sleep.
    bool woken_ = false;
    // A hint, read without the lock: set with a post or news, cleared when
    // the worker takes them.
    std::atomic<bool> attention_{false};

    // Guards the batch being run (taken before m_ when both are held). On a
    // line of its own: the worker writes it for every post it takes.
    alignas(64) std::mutex batch_m_;
    segment* batch_ = nullptr;
    size_t next_ = 0;
    std::atomic<ITask*>* running_ = nullptr;
};
