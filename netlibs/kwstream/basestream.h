// The buffered asynchronous stream under the socket and TLS streams: queued
// reads and writes with their deadlines, served in order through three byte
// primitives of the derived class, and the reason codes a stream closes with.
// The two routines may be entered from the caller's thread and the reactor's
// at once; one thread moves the bytes while the other leaves a note.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <string>

#include "base/lock.h"
#include "base/membuffer.h"
#include "base/object_monitor.h"
#include "base/thread_safety.h"
#include "netlibs/kwstream/ibasestream.h"

// Reason codes of a disconnect (the number of the disconnected notification).
enum : uint32_t {
    KWSTREAM_ERR_NOROOM = 0xC000,  // read room too small, EAGAIN, write without buffer
    KWSTREAM_ERR_DESTROYED = 0xC001,
    KWSTREAM_ERR_TIMEOUT = 0xE004,  // a deadline passed, EHOSTDOWN, EHOSTUNREACH
    KWSTREAM_ERR_SOCKET = 0xE005,   // error reported on the socket, connect failed
    KWSTREAM_ERR_ETIMEDOUT = 0xE007,
    KWSTREAM_ERR_BADADDR = 0xE009,
    KWSTREAM_ERR_CONNECT = 0xE032,
    KWSTREAM_ERR_CERT = 0xE033,
    KWSTREAM_ERR_FRAME = 0xE034,
    KWSTREAM_ERR_RESET = 0xE068,  // ECONNRESET, and an orderly close by the peer
    KWSTREAM_ERR_OTHER = 0xE3E7,
};

class CBaseStream : public IBaseStream,
                    public CReference,
                    public IPropertyList_Impl,
                    public IBaseStream::IUserDataImpl,
                    public IBaseStream::IHandlerImpl,
                    public IBaseStream::IIOOperatorImpl,
                    public IBaseStream::IStatusImpl,
                    public IThreadSaftyImpl {
public:
    struct CItem {
        uint64_t done = 0;
        uint64_t remaining = 0;
        uint64_t offset = 0;
        uint64_t timeout = kNoTimeout;
        uint64_t start = 0;
        bool isdone = false;
        bool peek = false;
        CRefObj<IBuffer> buf;
    };

    // The allocator of every stream's buffers.
    static CRefObj<IMemAlloctor> s_bufAlloc;

    CBaseStream(IBaseStream::StreamType type, bool connected);
    ~CBaseStream() override;
    ZV_IMPLEMENT_REFERENCE

    // Maps the system error of a failed primitive to a reason code. 0 means
    // the peer closed the connection in order.
    static uint32_t MapError(int err);

    IBaseStream::IUserDataImpl* UserDataImpl() override { return this; }
    IBaseStream::IHandlerImpl* HandlerImpl() override { return this; }
    IPropertyList* PropertyListImpl() override { return static_cast<IPropertyList_Impl*>(this); }
    IBaseStream::IIOOperatorImpl* IOOperatorImpl() override { return this; }
    IBaseStream::IStatusImpl* StatusImpl() override { return this; }
    IThreadSafty* ThreadSaftyImpl() override;
    IThreadSafty* ChangeThreadSaftyImpl(IThreadSafty* p) override;

    using IBaseStream::AddProperty;
    using IBaseStream::DelProperty;
    using IBaseStream::DeleteAll;
    using IBaseStream::Write;

    // I/O time-out other than -1 replaces the time-out of every later request.
    void SetConnectTimeout(uint64_t connect_ms, uint64_t second, uint64_t io_ms);
    // Null data with size 0 only pushes the queued writes on.
    virtual int64_t Write(const void* data, uint64_t size, uint64_t timeout);
    int64_t Write(std::nullptr_t, uint64_t size, uint64_t timeout)
    {
        return Write(static_cast<const void*>(nullptr), size, timeout);
    }

    int64_t Write_impl(_WRITE_BUF* bufs, uint32_t count, uint64_t timeout) override;
    int64_t Read_impl(IBuffer* buf, uint64_t size, uint64_t timeout) override;
    int64_t Peek_impl(IBuffer* buf, uint64_t size, uint64_t timeout) override;
    int64_t Write_impl(IBuffer* buf, uint64_t size, uint64_t timeout) override;
    // The first disconnect wins and returns true; the code is not kept here.
    bool Disconnect_impl(uint32_t code) override;

    void* SetUserData_impl(void* p) override;
    void* GetUserData_impl() override { return m_userdata.load(); }
    IBaseStream::IBaseHandler* Handler_impl() override { return m_handler.load(); }
    IBaseStream::IBaseHandler* Handler_impl(IBaseStream::IBaseHandler* h) override { return m_handler.exchange(h); }

    bool IsConnect_impl() override { return m_connected.load() && !m_closed.load(); }
    bool IsClosed_impl() override { return m_closed.load(); }
    bool HadConnected_impl() override { return m_connected.load(); }
    IBaseStream::StreamType GetStreamType_impl() override { return m_type; }
    std::string GetStreamName_impl() override { return std::string(); }
    std::string GetPeerName_impl() override { return std::string(); }

    virtual bool GetFreeBuffer(IBuffer** out, uint64_t size);
    // Whether a connect, read or write deadline has passed at `now`.
    virtual bool timeout(uint64_t now) { return timeleft(now) == 0; }
    // Milliseconds to the nearest running deadline; kNoTimeout without one.
    virtual uint64_t timeleft(uint64_t now);

    // from_ready: the reactor reported the socket ready. Return the bytes
    // moved by this call, -1 when not connected.
    virtual int64_t RecvRout(bool from_ready);
    virtual int64_t SendRout(bool from_ready);

protected:
    // Byte primitives. true with got/sent > 0: bytes moved; true with 0: the
    // operation is pending (the routine runs again when ready); false: failed,
    // with errno telling why (0 for an orderly close by the peer). time_left
    // is in ms, kNoTimeout without a deadline.
    virtual bool read(char* buf, uint64_t size, uint64_t& got, uint64_t time_left) = 0;
    virtual bool peek(char* buf, uint64_t size, uint64_t& got, uint64_t time_left) = 0;
    virtual bool write(const char* data, uint64_t size, uint64_t& sent, uint64_t time_left) = 0;
    // Vectored forms: one call over the current request and the ones queued
    // behind it (iov[0] is the current one), with the same results as above;
    // bytes fill the pieces in order. The defaults move iov[0] only.
    virtual bool readv(const iovec* iov, int count, uint64_t& got, uint64_t time_left)
    {
        (void)count;
        return read(static_cast<char*>(iov[0].iov_base), iov[0].iov_len, got, time_left);
    }
    virtual bool writev(const iovec* iov, int count, uint64_t& sent, uint64_t time_left)
    {
        (void)count;
        return write(static_cast<const char*>(iov[0].iov_base), iov[0].iov_len, sent, time_left);
    }
    virtual bool read_done(IBuffer* buf, uint64_t total) = 0;
    virtual bool write_done(IBuffer* buf, uint64_t total) = 0;
    virtual bool read_step(IBuffer*, uint64_t) { return true; }
    virtual bool peek_done(IBuffer*, uint64_t) { return true; }
    virtual bool write_step(IBuffer*, uint64_t) { return true; }

    // Set by the derived class when its socket connects or is accepted.
    void SetConnected(bool connected) { m_connected = connected; }
    // A derived class that gives the stream a new connection opens it again.
    void Reopen() { m_closed = false; }

private:
    // One direction's queue, its current item and its single-entrance words.
    struct Direction {
        std::list<CItem> queue;
        // Owned by the thread inside the routine.
        CItem cur;
        // Entrance and run-again words; changed only under m_lock.
        uint32_t word = 0;
        uint32_t again = 0;
        // The current item's deadline, for the reactor's checks from its thread.
        std::atomic<uint64_t> deadline{kNoTimeout};
        // Owned like `cur`: bytes a vectored call already moved for the items
        // at the front of the queue, handed to them as they become current.
        uint64_t carry = 0;
    };
    // Requests served by one vectored call at most.
    static constexpr int kMaxGather = 64;
    enum class Step { done, blocked, failed };

    int64_t Rout(Direction& d, bool from_ready, bool reading);
    Step move_bytes(Direction& d, bool reading, int64_t& moved);
    // Fills iov[1...] with the queued requests that can share the current
    // one's call; returns the count including iov[0].
    int gather(Direction& d, bool reading, iovec* iov);
    // Books n bytes moved for the current item and notifies the step.
    void advance(CItem& it, bool reading, uint64_t n, int64_t& moved);
    int64_t queue_writes(_WRITE_BUF* bufs, uint32_t count, uint64_t timeout);
    int64_t queue_read(IBuffer* buf, uint64_t size, uint64_t timeout, bool peek);
    uint64_t item_timeout(uint64_t given) const { return m_io_timeout != kNoTimeout ? m_io_timeout : given; }
    static uint64_t deadline_of(const CItem& it)
    {
        return it.timeout == kNoTimeout ? kNoTimeout : it.start + it.timeout;
    }
    void log_deadline(const char* rout, const char* line);

    OBJECT_MONITOR<CBaseStream> m_monitor;
    std::atomic<IThreadSafty*> m_safety{nullptr};
    std::atomic<IBaseStream::IBaseHandler*> m_handler{nullptr};
    std::atomic<uint64_t> m_connect_start;
    std::atomic<uint64_t> m_connect_timeout{kNoTimeout};
    CRefObj<IMemAlloctor> m_alloc;
    std::atomic<void*> m_userdata{nullptr};
    std::atomic<uint32_t> m_disc_word{0};
    CMutexLock m_lock{"basestream"};
    Direction m_recv;
    Direction m_send;
    std::atomic<bool> m_connected;
    std::atomic<bool> m_closed{false};
    IBaseStream::StreamType m_type;
    uint64_t m_second_timeout = kNoTimeout;
    uint64_t m_io_timeout = kNoTimeout;
};
