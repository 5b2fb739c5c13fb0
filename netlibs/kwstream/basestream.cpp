/*
 * Serves queued reads and writes in order over the byte primitives of a derived class. A request
 * becomes a CItem at the end of its direction's queue, and the caller then enters Rout at once;
 * the reactor enters the same loop when the socket is ready. Rout makes one item current,
 * move_bytes calls the primitives, advance books the bytes, and the done hook follows. m_lock
 * guards the queues and entrance words but is not held during primitives or hooks, so a hook may
 * queue further requests. A failed step closes the stream.
 */
#include "netlibs/kwstream/basestream.h"

#include <cerrno>
#include <cstring>

#include "base/logger/flogger.h"
#include "base/tickcount.h"

static ADD_TO_MONITORING_LIST<CBaseStream> s_monitor_basestream("CBaseStream");

CRefObj<IMemAlloctor> CBaseStream::s_bufAlloc(new CMemAlloctorEx<CMemBuffer>());

CBaseStream::CBaseStream(IBaseStream::StreamType type, bool connected)
    : m_connect_start(gettickcount()), m_alloc(s_bufAlloc), m_connected(connected), m_type(type)
{
}

CBaseStream::~CBaseStream()
{
    // The items are moved out under the lock but released after it, so no buffer is freed while
    // m_lock is held. The buffers go before this stream's reference to their allocator.
    std::list<CItem> reads, writes;
    CItem cur_read, cur_write;
    {
        CAutoLock lock(m_lock);
        reads.swap(m_recv.queue);
        writes.swap(m_send.queue);
        cur_read = std::move(m_recv.cur);
        cur_write = std::move(m_send.cur);
    }
    reads.clear();
    writes.clear();
    cur_read.buf.reset();
    cur_write.buf.reset();
    m_alloc.reset();
    // Decorators die here, while the stream they forward to still exists.
    IPropertyList_Impl::DeleteAll();
}

uint32_t CBaseStream::MapError(int err)
{
    switch (err) {
    case 0:
        return KWSTREAM_ERR_RESET;
    case EAGAIN:
        return KWSTREAM_ERR_NOROOM;
    case ECONNRESET:
        return KWSTREAM_ERR_RESET;
    case ETIMEDOUT:
        return KWSTREAM_ERR_ETIMEDOUT;
    case EHOSTDOWN:
    case EHOSTUNREACH:
        return KWSTREAM_ERR_TIMEOUT;
    default:
        return KWSTREAM_ERR_OTHER;
    }
}

IThreadSafty* CBaseStream::ThreadSaftyImpl()
{
    IThreadSafty* p = m_safety.load();
    return p ? p : static_cast<IThreadSaftyImpl*>(this);
}

// Returns the implementation in force before the call, so the caller can put it back. Null changes
// nothing and only asks.
IThreadSafty* CBaseStream::ChangeThreadSaftyImpl(IThreadSafty* p)
{
    IThreadSafty* old = ThreadSaftyImpl();
    if (p) m_safety = p;
    return old;
}

void* CBaseStream::SetUserData_impl(void* p) { return m_userdata.exchange(p); }

// The connect clock starts again here, not at construction. Requests already queued keep the
// time-out they were queued with, since it is stored in each item.
void CBaseStream::SetConnectTimeout(uint64_t connect_ms, uint64_t second, uint64_t io_ms)
{
    CAutoLock lock(m_lock);
    m_connect_start = gettickcount();
    m_connect_timeout = connect_ms;
    m_second_timeout = second;
    m_io_timeout = io_ms;
}

bool CBaseStream::GetFreeBuffer(IBuffer** out, uint64_t size)
{
    return m_alloc ? m_alloc->GetFreeBuffer(out, size) : false;
}

int64_t CBaseStream::Write(const void* data, uint64_t size, uint64_t timeout)
{
    // The typed null selects the overload taking a _WRITE_BUF array, which queues nothing and just
    // runs the send routine. Non-null data of size 0 does become an item and ends in write_done
    // with a total of 0.
    if (!data && size == 0) return Write_impl(static_cast<_WRITE_BUF*>(nullptr), 0, timeout);
    CRefObj<IBuffer> b = m_alloc ? m_alloc->GetFreeBuffer(size) : CRefObj<IBuffer>();
    if (!b || b->GetBufferSize() < size) return -1;
    // The bytes are copied into a stream buffer, so the caller may reuse its memory as soon as the
    // call returns.
    if (size) std::memcpy(b->GetPointer(), data, size);
    b->SetSize(size);
    return Write_impl(b.get(), size, timeout);
}

int64_t CBaseStream::queue_writes(_WRITE_BUF* bufs, uint32_t count, uint64_t timeout)
{
    if (!IsConnect_impl()) return -1;
    {
        // All entries go in under one lock, so writes from another thread cannot land between
        // them, and they share one start time.
        CAutoLock lock(m_lock);
        uint64_t now = gettickcount();
        for (uint32_t i = 0; i < count; ++i) {
            CItem it;
            it.buf = bufs[i].buf;
            it.remaining = bufs[i].len;
            it.start = now;
            it.timeout = item_timeout(timeout);
            m_send.queue.push_back(std::move(it));
        }
    }
    // The result counts what this call moved, which may belong to earlier requests. It is 0 when
    // another thread is inside the routine and will serve the new items, so 0 does not mean
    // failure.
    return SendRout(false);
}

int64_t CBaseStream::Write_impl(_WRITE_BUF* bufs, uint32_t count, uint64_t timeout)
{
    return queue_writes(bufs, bufs ? count : 0, timeout);
}

int64_t CBaseStream::Write_impl(IBuffer* buf, uint64_t size, uint64_t timeout)
{
    // The local descriptor may go out of scope afterwards, because queue_writes copies its fields
    // into the item.
    _WRITE_BUF wb{buf, size};
    return queue_writes(&wb, 1, timeout);
}

int64_t CBaseStream::queue_read(IBuffer* buf, uint64_t size, uint64_t timeout, bool peek)
{
    if (!IsConnect_impl()) return -1;
    // An empty read is answered here: nothing is queued and read_done does not run for it.
    if (size == 0) return 0;
    CRefObj<IBuffer> b(buf);
    if (!b) {
        b = m_alloc ? m_alloc->GetFreeBuffer(size) : CRefObj<IBuffer>();
        if (!b) return 0;
    }
    {
        CAutoLock lock(m_lock);
        CItem it;
        it.buf = std::move(b);
        it.remaining = size;
        it.start = gettickcount();
        it.timeout = item_timeout(timeout);
        it.peek = peek;
        m_recv.queue.push_back(std::move(it));
    }
    return RecvRout(false);
}

int64_t CBaseStream::Read_impl(IBuffer* buf, uint64_t size, uint64_t timeout)
{
    return queue_read(buf, size, timeout, false);
}

int64_t CBaseStream::Peek_impl(IBuffer* buf, uint64_t size, uint64_t timeout)
{
    return queue_read(buf, size, timeout, true);
}

bool CBaseStream::Disconnect_impl(uint32_t)
{
    if (m_closed.load()) return false;
    uint32_t expected = 0;
    // Only one thread at a time gets past this word; a rival returns false without waiting. The
    // word is cleared at the end so that a stream opened again by Reopen can be disconnected once
    // more.
    if (!m_disc_word.compare_exchange_strong(expected, 1)) return false;
    bool won = !m_closed.exchange(true);
    m_disc_word = 0;
    return won;
}

void CBaseStream::log_deadline(const char* rout, const char* line)
{
    LOG_INFO("[zovo][erroCode] errorcode=%s(%u), product=%u, type=%u, inner code=%u [%s:%s]",
             "ZOVO_ERROR_KWSTREAM_TIMEOUT", 0xE004u, 0u, 3u, 4u, rout, line);
}

// Reads only atomics, so the reactor can call it without m_lock. A result of 0 means expired,
// which is what timeout() tests for.
uint64_t CBaseStream::timeleft(uint64_t now)
{
    if (m_connected.load()) {
        uint64_t rd = m_recv.deadline.load();
        if (rd != kNoTimeout) {
            if (now < rd) return rd - now;
            LOG_ERROR("[basestream] read data timeout, %lu", static_cast<unsigned long>(now - rd));
            return 0;
        }
        uint64_t wd = m_send.deadline.load();
        if (wd != kNoTimeout) {
            if (now < wd) return wd - now;
            LOG_ERROR("[basestream] write data timeout, %lu", static_cast<unsigned long>(now - wd));
            return 0;
        }
        return kNoTimeout;
    }
    uint64_t ct = m_connect_timeout.load();
    if (ct == kNoTimeout) return kNoTimeout;
    // With a start of 1000 and a time-out of 5000, a call at 4000 gives 2000, and from 6000 on the
    // result is 0.
    uint64_t end = m_connect_start.load() + ct;
    if (now < end) return end - now;
    LOG_ERROR("[basestream] connect server timeout, %lu", static_cast<unsigned long>(ct));
    return 0;
}

int64_t CBaseStream::RecvRout(bool from_ready) { return Rout(m_recv, from_ready, true); }

int64_t CBaseStream::SendRout(bool from_ready) { return Rout(m_send, from_ready, false); }

// One loop for both directions. The thread that sets d.word owns d.cur and d.carry until it clears
// the word; others may only add to the queue or set d.again.
int64_t CBaseStream::Rout(Direction& d, bool from_ready, bool reading)
{
    if (!IsConnect_impl()) return -1;
    int64_t moved = 0;
    bool entered = false;
    bool blocked = false;
    for (;;) {
        {
            CAutoLock lock(m_lock);
            if (!entered) {
                // Also taken when a hook running inside this loop queues a request. Returning is
                // enough, because the thread inside looks at the queue again before it leaves.
                if (d.word) {
                    // The thread inside runs again before it stops on a would-block.
                    if (from_ready) d.again = 1;
                    return moved;
                }
                d.word = 1;
                entered = true;
            } else if (blocked) {
                // Testing d.again and clearing d.word under one lock leaves no gap in which a
                // readiness report could be lost. The unfinished item stays in d.cur, and the next
                // entry goes on with it.
                if (!d.again) {
                    d.word = 0;
                    return moved;
                }
                d.again = 0;
                blocked = false;
            }
            // A write entry without a buffer is still an item (it fails below).
            bool idle = d.cur.remaining == 0 && (reading || !d.cur.buf);
            if (idle) {
                if (d.queue.empty()) {
                    d.word = 0;
                    return moved;
                }
                d.cur = std::move(d.queue.front());
                d.queue.pop_front();
                // The deadline runs from the time of queueing, so waiting behind other items uses
                // it up. Queued at 1000 with a time-out of 500 and taken up at 1400, a request has
                // 100 ms left.
                d.deadline = deadline_of(d.cur);
            }
        }
        // Checked on each round, since a hook or another thread may have closed the stream in the
        // meantime.
        Step step = IsConnect_impl() ? move_bytes(d, reading, moved) : Step::failed;
        if (step == Step::failed) {
            // Bytes moved for queued items of a closed stream are dropped with it.
            d.carry = 0;
            CAutoLock lock(m_lock);
            d.word = 0;
            return moved;
        }
        if (step == Step::blocked) {
            // Does not leave yet: the next pass looks at d.again under the lock, in case a report
            // came after move_bytes returned.
            blocked = true;
            continue;
        }

        CItem& it = d.cur;
        it.isdone = true;
        CRefObj<IBuffer> b = std::move(it.buf);
        uint64_t total = it.done;
        bool was_peek = it.peek;
        // What the hook needs has been taken out first. The emptied item counts as idle, which
        // makes the next pass fetch from the queue, and clearing the deadline stops timeleft from
        // reporting a finished request.
        it = CItem();
        d.deadline = kNoTimeout;
        if (!reading)
            write_done(b.get(), total);
        else if (was_peek)
            peek_done(b.get(), total);
        else
            read_done(b.get(), total);
    }
}

int CBaseStream::gather(Direction& d, bool reading, iovec* iov)
{
    int count = 1;
    // Other threads may append meanwhile, hence the lock. The pieces stay valid after it is
    // released, because only the thread inside the routine takes items off the queue.
    CAutoLock lock(m_lock);
    for (CItem& q : d.queue) {
        if (count == kMaxGather) break;
        IBuffer* b = q.buf.get();
        // The scan stops at the first item that cannot join. Skipping it would hand its bytes to a
        // later request and break the order.
        if (!b || q.remaining == 0) break;
        if (reading) {
            // A peek must not take bytes; a request without room fails on its own turn.
            if (q.peek || b->FreeRoom() < q.remaining) break;
            iov[count++] = {b->GetPointer() + b->GetSize(), static_cast<size_t>(q.remaining)};
        } else {
            // Limits the piece to the bytes the buffer holds, the same cut move_bytes makes once
            // the item is current. A buffer of 10 bytes queued with a count of 50 adds 10, so the
            // carried bytes match what the item will accept.
            uint64_t have = b->GetSize() > q.offset ? b->GetSize() - q.offset : 0;
            uint64_t len = q.remaining < have ? q.remaining : have;
            if (len == 0) break;
            iov[count++] = {b->GetPointer() + q.offset, static_cast<size_t>(len)};
        }
    }
    return count;
}

void CBaseStream::advance(CItem& it, bool reading, uint64_t n, int64_t& moved)
{
    IBuffer* b = it.buf.get();
    it.remaining -= n;
    it.done += n;
    moved += static_cast<int64_t>(n);
    if (!reading) {
        it.offset += n;
        write_step(b, n);
    } else {
        // Growing the size moves the position where the next read into this buffer continues.
        b->SetSize(b->GetSize() + n);
        // A peek ends with the first bytes that arrive: asked for 100 and given 5, it is done with
        // a total of 5. It skips read_step.
        if (it.peek)
            it.remaining = 0;
        else
            read_step(b, n);
    }
}

CBaseStream::Step CBaseStream::move_bytes(Direction& d, bool reading, int64_t& moved)
{
    CItem& it = d.cur;
    IBuffer* b = it.buf.get();
    if (!reading) {
        if (!b) {
            Disconnect(KWSTREAM_ERR_NOROOM);
            return Step::failed;
        }
        // Never send past the bytes the buffer holds, whatever count was asked.
        if (it.remaining > b->GetSize() - it.offset) it.remaining = b->GetSize() - it.offset;
    }
    while (it.remaining > 0) {
        uint64_t deadline = deadline_of(it);
        uint64_t left = kNoTimeout;
        if (deadline != kNoTimeout) {
            uint64_t now = gettickcount();
            if (now >= deadline) {
                Disconnect(KWSTREAM_ERR_TIMEOUT);
                log_deadline(reading ? "RecvRout" : "SendRout", reading ? "315" : "495");
                return Step::failed;
            }
            left = deadline - now;
        }
        // The whole remaining request must fit, not just what happens to arrive, so a primitive is
        // never given more room than the buffer has.
        if (reading && (!b || b->FreeRoom() < it.remaining)) {
            Disconnect(KWSTREAM_ERR_NOROOM);
            return Step::failed;
        }
        if (d.carry > 0) {
            // Moved already, by the call that served the request before this one.
            uint64_t n = d.carry < it.remaining ? d.carry : it.remaining;
            d.carry -= n;
            advance(it, reading, n, moved);
            continue;
        }
        iovec iov[kMaxGather];
        int count = 1;
        // A peek goes alone, and gather stops in front of a queued one, so carried bytes can never
        // fall to a peek.
        if (!it.peek) {
            iov[0].iov_base = reading ? b->GetPointer() + b->GetSize() : b->GetPointer() + it.offset;
            iov[0].iov_len = static_cast<size_t>(it.remaining);
            count = gather(d, reading, iov);
        }
        uint64_t n = 0;
        // A primitive reports an orderly close by failing with errno 0. A value left from an
        // earlier call would be mapped to the wrong reason code.
        errno = 0;
        bool ok;
        if (!reading)
            ok = count > 1 ? writev(iov, count, n, left) : write(b->GetPointer() + it.offset, it.remaining, n, left);
        else if (it.peek)
            ok = peek(b->GetPointer() + b->GetSize(), it.remaining, n, left);
        else
            ok = count > 1 ? readv(iov, count, n, left) : read(b->GetPointer() + b->GetSize(), it.remaining, n, left);
        if (!ok) {
            Disconnect(MapError(errno));
            return Step::failed;
        }
        if (n == 0) {
            // Pending with the reactor, unless a readiness report came meanwhile.
            CAutoLock lock(m_lock);
            if (d.again) {
                d.again = 0;
                continue;
            }
            return Step::blocked;
        }
        uint64_t asked = it.remaining;
        if (count > 1) {
            asked = 0;
            for (int i = 0; i < count; ++i) asked += iov[i].iov_len;
        }
        // Keeps a count larger than asked from wrapping the unsigned remainder in advance.
        if (n > asked) n = asked;
        uint64_t mine = n < it.remaining ? n : it.remaining;
        // If the current request wants 10, the next 20, and one call moved 25, then 10 are booked
        // here and 15 carried. The next item takes those 15 first and asks the primitive for the
        // last 5.
        d.carry = n - mine;
        advance(it, reading, mine, moved);
    }
    return Step::done;
}
