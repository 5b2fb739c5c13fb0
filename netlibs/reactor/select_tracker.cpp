// With optimisation, g++ 12 speculatively devirtualises the release of an
// ITask held here to CUnknownTask2 and then misreads its `delete this` as
// freeing a pointer into the middle of an object.
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"

#include "netlibs/reactor/select_tracker.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "base/logger/flogger.h"

namespace {

bool _is_valid_socket_fd(int fd)
{
    if (fd < 0) return false;
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// The task's socket was closed through CloseWatchedSocket after the task was
// added: the number may belong to another connection by now.
bool is_stale(const CTCPTask& e)
{
    return e.socket() >= 0 && e->m_generation.load(std::memory_order_relaxed) != SocketGeneration(e.socket());
}

// The worker is about to sleep up to `wait` ms: the task blocks may give
// back what a burst of tasks left, and while they hold more than they keep
// for good the sleep ends in time for the next look.
uint64_t idle_bound(uint64_t wait)
{
    if (zv_detail::TaskBlocks::TrimIdle() && wait > zv_detail::TaskBlockDepot::kTrimPeriodMs)
        return zv_detail::TaskBlockDepot::kTrimPeriodMs;
    return wait;
}

constexpr short kReadable = POLLIN | POLLHUP | POLLERR;
constexpr short kWritable = POLLOUT | POLLHUP | POLLERR;

}  // namespace

// The tracker whose worker the calling thread is, if any.
thread_local const void* t_worker_of = nullptr;

select_tracker<CTCPTask>::select_tracker()
{
    m_timers.SetRunningSlot(&m_running);
    m_posts.SetRunningSlot(&m_running);
}

select_tracker<CTCPTask>::~select_tracker()
{
    Stop();
    m_wakeup.Destroy();
}

bool select_tracker<CTCPTask>::Start()
{
    if (!m_stopped.load()) {
        LOG_ERROR("[select_tracker] is already started when call Start");
        return false;
    }
    if (!m_pending.open()) {
        LOG_ERROR("[select_tracker] open uncompleted queue failed");
        return false;
    }
    if (!m_completed.open()) {
        LOG_ERROR("[select_tracker] open completed queue failed");
        m_pending.close();
        return false;
    }
    m_timers.Clean();
    m_posts.Clear();
    // Made here, while the process has descriptors to spare, and kept: the
    // worker then needs no new descriptor to go on working. One that cannot
    // be made now is made by the worker later.
    m_wakeup_lost = false;
    if (!m_wakeup.CreateIfNot()) lose_wakeup();
    IClock* clock = m_clock_choice.load(std::memory_order_acquire);
    if (!clock) clock = &GetProcessClock();
    m_clock.store(clock, std::memory_order_release);
    m_stopped = false;
    clock->Attach(this);
    LOG_DEBUG("[select_tracker] run ok");
    return true;
}

bool select_tracker<CTCPTask>::Stop()
{
    bool was_stopped = m_stopped.exchange(true);
    if (!was_stopped) {
        m_posts.Notify();
        // Before the timers are dropped: a clock stepping this tracker may have
        // queued work here, and dropping it is what releases that clock's wait.
        if (IClock* clock = m_clock.exchange(nullptr)) clock->Detach(this);
    }
    // Closed even when already marked stopped, so the next Start can open them.
    m_pending.close();
    m_completed.close();
    m_timers.Clean();
    m_posts.Clear();
    return !was_stopped;
}

bool select_tracker<CTCPTask>::SetTimer(ITask* task, uint64_t ms, bool once)
{
    CRefObj<ITask> hold(task);
    if (!task) return false;
    if (once && ms == 0) {
        m_posts.Post(post_item::adopt(hold.detach()));
        return true;
    }
    m_timers.Push(hold, ms, once, GetClock().TickMs());
    // The worker may sleep until a later deadline.
    m_posts.Notify();
    return true;
}

bool select_tracker<CTCPTask>::CancelTimer(ITask* task)
{
    if (!task) return true;
    // Held across both, so the address cannot be reused by a new task meanwhile.
    CRefObj<ITask> hold(task);
    // A cancelled timer needs no wake-up: a worker woken for it finds nothing due.
    m_timers.Erase(hold);
    m_posts.Cancel(task);
    return true;
}

bool select_tracker<CTCPTask>::KillTimer(ITask* task)
{
    if (!task) return true;
    CRefObj<ITask> hold(task);
    CancelTimer(task);
    // A run handed out before the cancel may be under way; nothing of the task
    // can start after it. The worker never waits for itself.
    if (t_worker_of != this && m_running.load() == task) wait_run_end(task);
    return true;
}

void select_tracker<CTCPTask>::wait_run_end(ITask* task)
{
    m_kill_waiters.fetch_add(1);
    {
        std::unique_lock<std::mutex> lock(m_run_m);
        m_run_cv.wait(lock, [&] { return m_running.load() != task; });
    }
    m_kill_waiters.fetch_sub(1);
}

void select_tracker<CTCPTask>::end_run()
{
    // Paired with wait_run_end: either the waiter sees the slot cleared or
    // this sees the waiter (both orders are sequentially consistent).
    m_running.store(nullptr);
    if (m_kill_waiters.load() != 0) {
        { std::lock_guard<std::mutex> lock(m_run_m); }
        m_run_cv.notify_all();
    }
}

uint64_t select_tracker<CTCPTask>::NextDeadline()
{
    uint64_t now = GetClock().TickMs();
    if (m_posts.Size() != 0) return now;
    uint64_t wait = m_timers.NextPopTime(now);
    return wait == task_timed_queue::kNone ? IClock::kNoDeadline : now + wait;
}

bool select_tracker<CTCPTask>::PostAfterDue(ITask* task)
{
    CRefObj<ITask> hold(task);
    if (m_stopped.load()) return false;
    return SetTimer(task, 0, true);
}

uint64_t select_tracker<CTCPTask>::real_wait(uint64_t clock_ms)
{
    if (clock_ms == 0 || clock_ms == task_timed_queue::kNone) return clock_ms;
    uint64_t real = GetClock().RealWaitMs(clock_ms);
    return real >= task_timed_queue::kNone ? task_timed_queue::kNone : real;
}

bool select_tracker<CTCPTask>::AddEntry(CTCPTask& entry)
{
    if (m_stopped.load() || !entry) return false;
    entry->m_generation.store(SocketGeneration(entry.socket()), std::memory_order_relaxed);
    if (!m_pending.push(entry)) return false;
    // A worker that arms a watch (a read re-armed after its handler) is not
    // inside the poll and looks at the pending watches on its next pass
    // anyway: news from it would only turn that pass's poll into a
    // non-blocking one and cost a second poll per message. Other threads
    // wake the worker so that its poll takes the new watch in.
    if (t_worker_of != this) m_posts.Notify();
    return true;
}

void select_tracker<CTCPTask>::RemoveEntries(int socket)
{
    if (socket < 0) return;
    m_pending.remove_if([socket](const CTCPTask& e) { return e.socket() == socket; });
    // A watch of it may be inside the worker's poll, which keeps the closed
    // socket open in the kernel (the peer sees no close) and its task alive
    // until the poll returns: the wake-up ends that poll, and the next pass
    // drops the watch as stale.
    m_posts.Notify();
}

bool select_tracker<CTCPTask>::take_completed(CTCPTask& out)
{
    // Readiness seen on a number that changed hands during the poll belongs
    // to the newcomer; the old owner closed its socket and expects nothing.
    while (m_completed.peek(out))
        if (!is_stale(out)) return true;
    out.reset();
    return false;
}

void select_tracker<CTCPTask>::finish_pass(std::vector<CTCPTask>& done, CTCPTask& out)
{
    for (CTCPTask& e : done) m_completed.push(std::move(e));
    done.clear();
    take_completed(out);
}

void select_tracker<CTCPTask>::lose_wakeup()
{
    if (!m_wakeup_lost.exchange(true)) LOG_ERROR("[select_tracker] udp loopback create failed");
}

bool select_tracker<CTCPTask>::renew_wakeup()
{
    if (!m_wakeup_lost.load()) return true;
    if (!m_wakeup.CreateIfNot()) return false;
    m_wakeup_lost = false;
    LOG_INFO("[select_tracker] wake-up descriptor made again");
    return true;
}

bool select_tracker<CTCPTask>::GetComeleted(CTCPTask& out)
{
    t_worker_of = this;
    if (m_stopped.load()) return false;
    if (take_completed(out)) return true;

    // Timers due at the start of the pass run in place, a bounded number of
    // them, so a flood of timers never keeps the sockets waiting.
    uint64_t now = GetClock().TickMs();
    for (int i = 0; i < kMaxTimersPerPass; ++i) {
        CRefObj<ITask> t;
        if (!m_timers.Pop(t, now)) break;
        m_run_count.fetch_add(1, std::memory_order_relaxed);
        t->Done();
        t.reset();
        end_run();
        if (m_stopped.load()) return false;
    }

    // Then the posts, in posting order: those taken at this pass, a bounded
    // number, so a flood of posts never keeps the sockets waiting either.
    bool more_posts = false;
    for (int i = 0;; ++i) {
        if (i == kMaxPostsPerPass) {
            more_posts = true;
            break;
        }
        post_item p = m_posts.Take();
        if (p.empty()) break;
        // Only this worker writes it: no locked increment per post.
        m_run_count.store(m_run_count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        const bool counted = p.task() != nullptr;
        p.run_and_release();
        if (counted) end_run();
        if (m_stopped.load()) return false;
    }

    std::vector<CTCPTask> reads, writes, done;
    for (size_t i = 0; i < kMaxSocketsPerPass; ++i) {
        CTCPTask e;
        if (!m_pending.peek(e)) break;
        if (!e || is_stale(e)) continue;
        if (e->timeout()) {
            done.push_back(std::move(e));
        } else if (e.type() != ITCPTask::type_read && e.type() != ITCPTask::type_write) {
            // Nothing could ever complete it.
        } else if (e.socket() < 0) {
            // Completed as an error so its owner learns of it rather than waiting.
            e.set_selectop(SelectOp_Error);
            done.push_back(std::move(e));
        } else if (e.type() == ITCPTask::type_read) {
            reads.push_back(std::move(e));
        } else {
            writes.push_back(std::move(e));
        }
    }

    // Every pass while it is lost, so the worker never stays without one
    // for good; meanwhile no sleep lasts longer than kPollWithoutWakeupMs.
    const bool have_wakeup = renew_wakeup();

    if (reads.empty() && writes.empty()) {
        if (done.empty() && !more_posts) {
            uint64_t wait = real_wait(m_timers.NextPopTime(GetClock().TickMs()));
            if (wait != 0) {
                if (!m_posts.SpinBriefly()) wait = idle_bound(wait);
                // So the next try to make it comes without waiting for work.
                if (!have_wakeup && wait > kPollWithoutWakeupMs) wait = kPollWithoutWakeupMs;
                m_posts.WaitIdle(wait == task_timed_queue::kNone ? -1 : static_cast<long>(wait));
            }
        }
        if (m_stopped.load()) return false;
        finish_pass(done, out);
        return true;
    }

    // Without one poll skips the entry (-1) and nothing can end it early.
    const int wake = have_wakeup ? m_wakeup.Descriptor() : -1;

    // The poll blocks only when nothing is left to do now. The decision to
    // block is taken under the post queue's lock: a post or news that came
    // before it is seen there, and one that comes after it signals the
    // descriptor, or is seen at the end of the short poll made without one.
    int timeout_ms = 0;
    bool blocking = false;
    if (done.empty() && !more_posts) {
        uint64_t wait = real_wait(m_timers.NextPopTime(GetClock().TickMs()));
        if (wait == task_timed_queue::kNone) wait = ITCPTask::kNoTimeLeft;
        for (auto* list : {&reads, &writes})
            for (CTCPTask& e : *list) {
                uint64_t left = e->timeleft();
                if (left < wait) wait = left;
            }
        if (wait != 0 && !m_posts.SpinBriefly()) wait = idle_bound(wait);
        if (wait != 0 && m_posts.EnterPoll()) {
            blocking = true;
            timeout_ms = wait == ITCPTask::kNoTimeLeft ? -1 : static_cast<int>(wait > INT_MAX ? INT_MAX : wait);
            if (wake < 0 && (timeout_ms < 0 || timeout_ms > kPollWithoutWakeupMs)) timeout_ms = kPollWithoutWakeupMs;
        }
    }

    std::vector<pollfd> fds;
    fds.reserve(1 + reads.size() + writes.size());
    fds.push_back({wake, POLLIN, 0});
    for (CTCPTask& e : reads) fds.push_back({e.socket(), POLLIN | POLLPRI, 0});
    for (CTCPTask& e : writes) fds.push_back({e.socket(), POLLOUT | POLLPRI, 0});

    int r = ::poll(fds.data(), fds.size(), timeout_ms);
    if (blocking) m_posts.LeavePoll();
    if (r < 0) {
        LOG_DEBUG("[select_tracker] select return %d, cause %u", r, static_cast<unsigned>(errno));
        for (auto* list : {&reads, &writes})
            for (CTCPTask& e : *list) {
                if (_is_valid_socket_fd(e.socket())) {
                    m_pending.push(std::move(e));
                } else {
                    e.set_selectop(SelectOp_Error);
                    done.push_back(std::move(e));
                }
            }
        finish_pass(done, out);
        return true;
    }
    if (m_stopped.load()) {
        if (fds[0].revents & POLLIN) LOG_INFO("[select_tracker] control event : Stop");
        return false;
    }

    short wr = fds[0].revents;
    if (wr & (POLLERR | POLLHUP | POLLNVAL)) {
        LOG_INFO("[select_tracker] control event socket be closed");
        // A descriptor reported invalid is no longer ours to close.
        if (wr & POLLNVAL) m_wakeup.Abandon();
        // The sockets' results below stand either way; the next passes try
        // again while none can be made.
        if (!m_wakeup.Create()) lose_wakeup();
    } else if (wr & POLLIN) {
        // It only woke the loop; a stop is seen by the stopped flag above.
        m_wakeup.Clear();
    }

    size_t k = 1;
    for (CTCPTask& e : reads) {
        short re = fds[k++].revents;
        if (re & (POLLNVAL | POLLPRI)) {
            e.set_selectop(SelectOp_Error);
            done.push_back(std::move(e));
        } else if (re & kReadable) {
            done.push_back(std::move(e));
        } else {
            m_pending.push(std::move(e));
        }
    }
    for (CTCPTask& e : writes) {
        short re = fds[k++].revents;
        if (re & (POLLNVAL | POLLPRI)) {
            e.set_selectop(SelectOp_Error);
            done.push_back(std::move(e));
        } else if (re & kWritable) {
            if (e.selectop() == SelectOp_Connect) {
                int err = 0;
                socklen_t len = sizeof err;
                if (::getsockopt(e.socket(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
                    e.set_selectop(SelectOp_Error);
            }
            done.push_back(std::move(e));
        } else {
            m_pending.push(std::move(e));
        }
    }
    finish_pass(done, out);
    return true;
}
