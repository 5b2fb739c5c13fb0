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
    std::list<CItem> reads, writes;
    CItem cur_read, cur_write;
    {
        CAutoLock lock(m_lock);
        reads.swap(m_reads);
        writes.swap(m_writes);
        cur_read = std::move(m_cur_read);
        cur_write = std::move(m_cur_write);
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

IThreadSafty* CBaseStream::ChangeThreadSaftyImpl(IThreadSafty* p)
{
    IThreadSafty* old = ThreadSaftyImpl();
    if (p) m_safety = p;
    return old;
}

void* CBaseStream::SetUserData_impl(void* p) { return m_userdata.exchange(p); }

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
    if (!data && size == 0) return Write_impl(static_cast<_WRITE_BUF*>(nullptr), 0, timeout);
    CRefObj<IBuffer> b = m_alloc ? m_alloc->GetFreeBuffer(size) : CRefObj<IBuffer>();
    if (!b || b->GetBufferSize() < size) return -1;
    if (size) std::memcpy(b->GetPointer(), data, size);
    b->SetSize(size);
    return Write_impl(b.get(), size, timeout);
}

int64_t CBaseStream::queue_writes(_WRITE_BUF* bufs, uint32_t count, uint64_t timeout)
{
    if (!IsConnect_impl()) return -1;
    {
        CAutoLock lock(m_lock);
        uint64_t now = gettickcount();
        for (uint32_t i = 0; i < count; ++i) {
            CItem it;
            it.buf = bufs[i].buf;
            it.remaining = bufs[i].len;
            it.start = now;
            it.timeout = item_timeout(timeout);
            m_writes.push_back(std::move(it));
        }
    }
    return SendRout(false);
}

int64_t CBaseStream::Write_impl(_WRITE_BUF* bufs, uint32_t count, uint64_t timeout)
{
    return queue_writes(bufs, bufs ? count : 0, timeout);
}

int64_t CBaseStream::Write_impl(IBuffer* buf, uint64_t size, uint64_t timeout)
{
    _WRITE_BUF wb{buf, size};
    return queue_writes(&wb, 1, timeout);
}

int64_t CBaseStream::queue_read(IBuffer* buf, uint64_t size, uint64_t timeout, bool peek)
{
    if (!IsConnect_impl()) return -1;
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
        m_reads.push_back(std::move(it));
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

uint64_t CBaseStream::timeleft(uint64_t now)
{
    if (m_connected.load()) {
        uint64_t rd = m_read_deadline.load();
        if (rd != kNoTimeout) {
            if (now < rd) return rd - now;
            LOG_ERROR("[basestream] read data timeout, %lu", static_cast<unsigned long>(now - rd));
            return 0;
        }
        uint64_t wd = m_write_deadline.load();
        if (wd != kNoTimeout) {
            if (now < wd) return wd - now;
            LOG_ERROR("[basestream] write data timeout, %lu", static_cast<unsigned long>(now - wd));
            return 0;
        }
        return kNoTimeout;
    }
    uint64_t ct = m_connect_timeout.load();
    if (ct == kNoTimeout) return kNoTimeout;
    uint64_t end = m_connect_start.load() + ct;
    if (now < end) return end - now;
    LOG_ERROR("[basestream] connect server timeout, %lu", static_cast<unsigned long>(ct));
    return 0;
}

int64_t CBaseStream::RecvRout(bool from_ready)
{
    if (!IsConnect_impl()) return -1;
    int64_t moved = 0;
    bool entered = false;
    bool blocked = false;
    auto leave = [&] {
        CAutoLock lock(m_lock);
        m_recv_word = 0;
    };
    for (;;) {
        {
            CAutoLock lock(m_lock);
            if (!entered) {
                if (m_recv_word) {
                    // The thread inside reads again before it stops on a would-block.
                    if (from_ready) m_recv_again = 1;
                    return moved;
                }
                m_recv_word = 1;
                entered = true;
            } else if (blocked) {
                if (!m_recv_again) {
                    m_recv_word = 0;
                    return moved;
                }
                m_recv_again = 0;
                blocked = false;
            }
            if (m_cur_read.remaining == 0) {
                if (m_reads.empty()) {
                    m_recv_word = 0;
                    return moved;
                }
                m_cur_read = std::move(m_reads.front());
                m_reads.pop_front();
                m_read_deadline = deadline_of(m_cur_read);
            }
        }
        if (!IsConnect_impl()) {
            leave();
            return moved;
        }

        CItem& it = m_cur_read;
        bool failed = false;
        while (it.remaining > 0) {
            uint64_t deadline = deadline_of(it);
            uint64_t left = kNoTimeout;
            if (deadline != kNoTimeout) {
                uint64_t now = gettickcount();
                if (now >= deadline) {
                    Disconnect(KWSTREAM_ERR_TIMEOUT);
                    log_deadline("RecvRout", "315");
                    failed = true;
                    break;
                }
                left = deadline - now;
            }
            IBuffer* b = it.buf.get();
            if (!b || b->FreeRoom() < it.remaining) {
                Disconnect(KWSTREAM_ERR_NOROOM);
                failed = true;
                break;
            }
            uint64_t got = 0;
            errno = 0;
            char* at = b->GetPointer() + b->GetSize();
            bool ok = it.peek ? peek(at, it.remaining, got, left) : read(at, it.remaining, got, left);
            if (!ok) {
                Disconnect(MapError(errno));
                failed = true;
                break;
            }
            if (got > 0) {
                if (got > it.remaining) got = it.remaining;
                it.remaining -= got;
                it.done += got;
                b->SetSize(b->GetSize() + got);
                moved += static_cast<int64_t>(got);
                if (it.peek)
                    it.remaining = 0;
                else
                    read_step(b, got);
            } else {
                CAutoLock lock(m_lock);
                if (m_recv_again) {
                    m_recv_again = 0;
                    continue;
                }
                blocked = true;
                break;
            }
        }
        if (failed) {
            leave();
            return moved;
        }
        if (blocked) continue;

        it.isdone = true;
        CRefObj<IBuffer> b = std::move(it.buf);
        uint64_t total = it.done;
        bool was_peek = it.peek;
        it = CItem();
        m_read_deadline = kNoTimeout;
        if (was_peek)
            peek_done(b.get(), total);
        else
            read_done(b.get(), total);
    }
}

int64_t CBaseStream::SendRout(bool from_ready)
{
    if (!IsConnect_impl()) return -1;
    int64_t moved = 0;
    bool entered = false;
    bool blocked = false;
    auto leave = [&] {
        CAutoLock lock(m_lock);
        m_send_word = 0;
    };
    for (;;) {
        {
            CAutoLock lock(m_lock);
            if (!entered) {
                if (m_send_word) {
                    if (from_ready) m_send_again = 1;
                    return moved;
                }
                m_send_word = 1;
                entered = true;
            } else if (blocked) {
                if (!m_send_again) {
                    m_send_word = 0;
                    return moved;
                }
                m_send_again = 0;
                blocked = false;
            }
            if (m_cur_write.remaining == 0 && !m_cur_write.buf) {
                if (m_writes.empty()) {
                    m_send_word = 0;
                    return moved;
                }
                m_cur_write = std::move(m_writes.front());
                m_writes.pop_front();
                m_write_deadline = deadline_of(m_cur_write);
            }
        }
        if (!IsConnect_impl()) {
            leave();
            return moved;
        }

        CItem& it = m_cur_write;
        bool failed = false;
        if (!it.buf) {
            Disconnect(KWSTREAM_ERR_NOROOM);
            leave();
            return moved;
        }
        if (it.remaining > it.buf->GetSize() - it.offset) it.remaining = it.buf->GetSize() - it.offset;
        while (it.remaining > 0) {
            uint64_t deadline = deadline_of(it);
            uint64_t left = kNoTimeout;
            if (deadline != kNoTimeout) {
                uint64_t now = gettickcount();
                if (now >= deadline) {
                    Disconnect(KWSTREAM_ERR_TIMEOUT);
                    log_deadline("SendRout", "495");
                    failed = true;
                    break;
                }
                left = deadline - now;
            }
            uint64_t sent = 0;
            errno = 0;
            bool ok = write(it.buf->GetPointer() + it.offset, it.remaining, sent, left);
            if (!ok) {
                Disconnect(MapError(errno));
                failed = true;
                break;
            }
            if (sent > 0) {
                if (sent > it.remaining) sent = it.remaining;
                it.remaining -= sent;
                it.offset += sent;
                it.done += sent;
                moved += static_cast<int64_t>(sent);
                write_step(it.buf.get(), sent);
            } else {
                CAutoLock lock(m_lock);
                if (m_send_again) {
                    m_send_again = 0;
                    continue;
                }
                blocked = true;
                break;
            }
        }
        if (failed) {
            leave();
            return moved;
        }
        if (blocked) continue;

        it.isdone = true;
        CRefObj<IBuffer> b = std::move(it.buf);
        uint64_t total = it.done;
        it = CItem();
        m_write_deadline = kNoTimeout;
        write_done(b.get(), total);
    }
}
