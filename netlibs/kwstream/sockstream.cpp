/*
 * Moves bytes between a socket and the stream's owner without blocking the reactor. Reads and
 * writes try the system call first; if it would block, they queue a CTCPStreamTask on the tracker,
 * or poll in the calling thread when there is none. The finished task calls do_op, which clears
 * that direction's pending flag and resumes the transfer, while notify carries progress to the
 * handler. The pending flags keep a second watch from being queued for a direction already
 * waiting. When a transfer returns false, errno holds the reason.
 */
#include "netlibs/kwstream/sockstream.h"

#include <errno.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "base/logger/flogger.h"
#include "base/tickcount.h"
#include "netbase/socketaddress.h"
#include "netlibs/reactor/socket_generation.h"

namespace {

ADD_TO_MONITORING_LIST<CSockStream> g_monitor_sockstream("CSockStream");
ADD_TO_MONITORING_LIST<CTCPStreamTask> g_monitor_streamtask("CTCPStreamTask");


// Waits for `events` on `fd` for up to `ms` (all ones = without limit).
int wait_fd(int fd, short events, uint64_t ms)
{
    // Positive means ready, 0 that the time ran out, negative that poll failed. Errors and
    // hang-ups count as ready, so that the caller's next recv or send picks up the actual error.
    pollfd p{fd, events, 0};
    int timeout = ms == IBaseStream::kNoTimeout ? -1 : (ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms));
    for (;;) {
        int r = ::poll(&p, 1, timeout);
        if (r < 0 && errno == EINTR) continue;
        if (r > 0 && !(p.revents & (events | POLLERR | POLLHUP))) return 0;
        return r;
    }
}

std::string addr_text(const sockaddr_storage& ss)
{
    talk_base::SocketAddress a;
    if (!talk_base::SocketAddressFromSockAddrStorage(ss, &a)) return std::string();
    return a.ToString();
}

}  // namespace

std::atomic<int64_t> CSockStream::s_socket_stream_count{0};

CSockStream::CSockStream(IBaseStream::StreamType type) : CBaseStream(type, false)
{
    s_socket_stream_count.fetch_add(1, std::memory_order_relaxed);
}

CSockStream::~CSockStream()
{
    // No watch holds the stream any more (each holds a reference), and the
    // tracker may be the reactor being destroyed that released the last one.
    close_socket(false);
    // Runs after close_socket has set m_Socket to -1, so it cannot shut down a descriptor number
    // that another socket may have taken by now.
    CSockStream::Disconnect_impl(0xC001);
    s_socket_stream_count.fetch_sub(1, std::memory_order_relaxed);
}

void CSockStream::close_socket(bool remove_watches)
{
    if (m_Socket != -1) {
        // Watches first: the number is free for another socket the moment it
        // is closed, and a watch left behind would hand that socket's
        // readiness to this stream. Retired before the queued watches are
        // removed, so a watch the worker holds meanwhile is seen as stale.
        RetireSocketGeneration(m_Socket);
        if (remove_watches && m_pTracker) m_pTracker->RemoveTasks(m_Socket);
        ::close(m_Socket);
        m_Socket = -1;
        // A removed watch never reaches do_op, which normally clears these flags. Left set, they
        // would make each transfer on the next socket return at once as if still waiting.
        m_bReadPending.store(false, std::memory_order_release);
        m_bWritePending.store(false, std::memory_order_release);
    }
}

void CSockStream::read_names()
{
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t len = sizeof local;
    // A failed call leaves a zeroed record rather than a half-filled one. That is normal for the
    // peer while a connect is under way, so do_op reads the names again once it completes.
    if (m_Socket != -1 && ::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&local), &len) != 0) local = {};
    len = sizeof peer;
    if (m_Socket != -1 && ::getpeername(m_Socket, reinterpret_cast<sockaddr*>(&peer), &len) != 0) peer = {};
    std::string local_text = addr_text(local);
    std::string peer_text = addr_text(peer);
    // The texts are built beforehand, so the lock covers only the two moves.
    std::lock_guard<std::mutex> l(m_nameMutex);
    m_strLocal = std::move(local_text);
    m_strPeer = std::move(peer_text);
}

bool CSockStream::SetSocket(int socket, bool connected)
{
    if (m_Socket != -1) {
        LOG_WARN("[CSockStream] m_Socket member has been set when SetSocket be called, now close it first");
        close_socket(true);
    }
    m_Socket = socket;
    // The option lives in the socket, not the stream, so an earlier SetNoDelay is applied again to
    // each new socket. A negative value means no choice was made and leaves the socket's setting
    // alone.
    if (m_noDelay >= 0) apply_nodelay();
    Reopen();
    SetConnected(connected);
    read_names();
    return true;
}

bool CSockStream::apply_nodelay()
{
    // Without a socket the choice is merely remembered; SetSocket applies it.
    if (m_Socket == -1) return true;
    int on = m_noDelay > 0 ? 1 : 0;
    if (::setsockopt(m_Socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0) return true;
    LOG_ERROR("[CSockStream] setsockopt nodelay failed with %d, line:%d", errno, __LINE__);
    return false;
}

bool CSockStream::SetNoDelay(bool on)
{
    m_noDelay = on ? 1 : 0;
    return apply_nodelay();
}

ITCPTaskTracker* CSockStream::SetTracker(ITCPTaskTracker* tracker)
{
    ITCPTaskTracker* old = m_pTracker;
    // Watches already queued stay with the old tracker. When replacing a socket, call SetSocket
    // first, so that the old socket's watches are removed through the tracker that holds them.
    m_pTracker = tracker;
    return old;
}

bool CSockStream::read(char* buf, uint64_t size, uint64_t& got, uint64_t timeleft)
{
    return readbyflag(buf, size, got, timeleft, 0);
}

bool CSockStream::peek(char* buf, uint64_t size, uint64_t& got, uint64_t timeleft)
{
    return readbyflag(buf, size, got, timeleft, MSG_PEEK);
}

bool CSockStream::readv(const iovec* iov, int count, uint64_t& got, uint64_t timeleft)
{
    return recv_some(iov, count, got, timeleft, 0);
}

bool CSockStream::writev(const iovec* iov, int count, uint64_t& sent, uint64_t timeleft)
{
    return send_some(iov, count, sent, timeleft);
}

bool CSockStream::readbyflag(char* buf, uint64_t size, uint64_t& got, uint64_t timeleft, int flags)
{
    iovec one{buf, static_cast<size_t>(size)};
    return recv_some(&one, 1, got, timeleft, flags);
}

// True means that bytes arrived or that a watch is waiting for them; false means the peer closed
// (errno 0) or the read failed. The buffers need room for at least one byte, since recv also
// answers 0 for an empty buffer and that would be taken for a close.
bool CSockStream::recv_some(const iovec* iov, int count, uint64_t& got, uint64_t timeleft, int flags)
{
    if (m_bReadPending.load(std::memory_order_acquire)) return true;
    got = 0;
    uint64_t size = 0;
    for (int i = 0; i < count; ++i) size += iov[i].iov_len;
    // After a read that came back short the queue was empty: a read now
    // would only answer EAGAIN, a system call spent per message. The watch
    // is armed at once instead; bytes that came meanwhile make the
    // level-triggered poll return without waiting. Only where a watch is
    // armed: a caller that reads without waiting asks the socket itself.
    const bool drained = m_bDrained && flags == 0 && timeleft != 0 && m_pTracker;
    // Good for one skipped call only: the read that follows the watch must reach the socket, or it
    // would arm watch after watch without taking a byte.
    m_bDrained = false;
    ssize_t n;
    if (drained) {
        n = -1;
        errno = EAGAIN;
    } else if (count == 1) {
        n = ::recv(m_Socket, iov[0].iov_base, iov[0].iov_len, flags);
    } else {
        msghdr m{};
        m.msg_iov = const_cast<iovec*>(iov);
        m.msg_iovlen = static_cast<size_t>(count);
        n = ::recvmsg(m_Socket, &m, flags);
    }
    if (n > 0) {
        m_bReadPending.store(false, std::memory_order_release);
        got = static_cast<uint64_t>(n);
        // With two buffers of 4096 bytes, 100 bytes received is short of 8192 and marks the queue
        // empty; a full 8192 may have left more behind, so the next read asks the socket. A peek
        // removes nothing and never sets the mark.
        m_bDrained = flags == 0 && got < size;
        return true;
    }
    if (n == 0) {
        errno = 0;  // an orderly close, not a failure of the call
        return false;
    }
    // Saved because logging may change errno, which the caller reads after a false result.
    int err = errno;
    if (err != EAGAIN && err != EWOULDBLOCK) {
        LOG_DEBUG("[CSockstream] read failed @2 ( local: %s -> peer: %s ). iReturn: %d, buflen: %ld, flag: %d, "
                  "errno: %d",
                  GetStreamName_impl().c_str(), GetPeerName_impl().c_str(), -1, static_cast<long>(size), flags, err);
        errno = err;
        return false;
    }
    if (timeleft == 0) {
        LOG_DEBUG("[CSockstream] read failed %d @3 %d", err, 440);
        errno = err;
        return false;
    }
    if (m_pTracker) {
        // Set before AddTask, because the reactor may run do_op before that call returns. Setting
        // it afterwards could undo do_op's clearing and stop all later reads.
        m_bReadPending.store(true, std::memory_order_release);
        CTCPTask task(static_cast<ITCPTask*>(new CTCPStreamTask(m_Socket, SelectOp_Read, this)));
        if (!m_pTracker->AddTask(task)) {
            // The reactor is stopping: nothing will complete this read.
            m_bReadPending.store(false, std::memory_order_release);
            errno = ECANCELED;
            return false;
        }
        return true;
    }
    int r = wait_fd(m_Socket, POLLIN, timeleft);
    // The retry passes a time of 0, so it cannot wait again; if the data is gone by then, the
    // caller gets EAGAIN.
    if (r > 0) return recv_some(iov, count, got, 0, flags);
    LOG_DEBUG("[CSockstream] read failed %d, select %d @4 %d", err, r, 473);
    errno = err;
    return false;
}

bool CSockStream::write(const char* buf, uint64_t size, uint64_t& sent, uint64_t timeleft)
{
    iovec one{const_cast<char*>(buf), static_cast<size_t>(size)};
    return send_some(&one, 1, sent, timeleft);
}

// On success sent may be less than the total, and the caller has to offer the rest again; 0 means
// a watch is waiting for room. An empty write must not come here, as a send result of 0 is treated
// as a closed socket.
bool CSockStream::send_some(const iovec* iov, int count, uint64_t& sent, uint64_t timeleft)
{
    sent = 0;
    if (m_bWritePending.load(std::memory_order_acquire)) return true;
    // MSG_NOSIGNAL: a peer that has gone must fail the send, not end the process.
    ssize_t n;
    if (count == 1) {
        n = ::send(m_Socket, iov[0].iov_base, iov[0].iov_len, MSG_NOSIGNAL);
    } else {
        msghdr m{};
        m.msg_iov = const_cast<iovec*>(iov);
        m.msg_iovlen = static_cast<size_t>(count);
        n = ::sendmsg(m_Socket, &m, MSG_NOSIGNAL);
    }
    if (n > 0) {
        sent = static_cast<uint64_t>(n);
        return true;
    }
    if (n == 0) {
        std::printf("send while socket closed @ %d\n", 503);
        errno = 0;
        return false;
    }
    int err = errno;
    if (err != EAGAIN && err != EWOULDBLOCK) {
        LOG_DEBUG("[CSockStream] send failed with %d", err);
        errno = err;
        return false;
    }
    if (timeleft == 0) {
        std::printf("send failed timeout @ %d\n", 522);
        LOG_DEBUG("[CSockStream] send failed timeout @ %d", 523);
        errno = err;
        return false;
    }
    if (m_pTracker) {
        // Set before the task is queued for the same reason as in recv_some, and taken back if the
        // tracker refuses it, since no do_op would follow to clear it.
        m_bWritePending.store(true, std::memory_order_release);
        CTCPTask task(static_cast<ITCPTask*>(new CTCPStreamTask(m_Socket, SelectOp_Write, this)));
        if (!m_pTracker->AddTask(task)) {
            m_bWritePending.store(false, std::memory_order_release);
            errno = ECANCELED;
            return false;
        }
        return true;
    }
    int r = wait_fd(m_Socket, POLLOUT, timeleft);
    if (r > 0) return send_some(iov, count, sent, 0);
    std::printf("send failed isel <= 0 || !FD_ISSET(m_Socket,&setsock) ,%d\n", err);
    LOG_DEBUG("[CSockStream] send failed isel <= 0 || !FD_ISSET(m_Socket,&setsock) ,%d", err);
    errno = err;
    return false;
}

bool CSockStream::notify(IBaseStream::NotifyType type, IBuffer* buf, uint64_t n)
{
    IBaseStream::IBaseHandler* h = Handler_impl();
    // Having no handler counts as consent, so the transfer carries on.
    if (!h) return true;
    return h->Handle(this, type, buf, static_cast<unsigned long>(n));
}

bool CSockStream::read_done(IBuffer* buf, uint64_t total) { return notify(IBaseStream::NotifyType_ReadDone, buf, total); }
bool CSockStream::write_done(IBuffer* buf, uint64_t total) { return notify(IBaseStream::NotifyType_WriteDone, buf, total); }
bool CSockStream::read_step(IBuffer* buf, uint64_t count) { return notify(IBaseStream::NotifyType_ReadStep, buf, count); }
bool CSockStream::write_step(IBuffer* buf, uint64_t count) { return notify(IBaseStream::NotifyType_WriteStep, buf, count); }
bool CSockStream::peek_done(IBuffer* buf, uint64_t count) { return notify(IBaseStream::NotifyType_PeekDone, buf, count); }

bool CSockStream::Disconnect_impl(uint32_t code)
{
    bool closed = CBaseStream::Disconnect_impl(code);
    if (closed) {
        // Shut down but not closed: the number stays reserved until close_socket, so a watch or
        // call still using it cannot hit another socket, and a pending wait wakes up. The handler
        // receives the reason code in the length argument.
        if (m_Socket != -1) ::shutdown(m_Socket, SHUT_RDWR);
        notify(IBaseStream::NotifyType_Disconnected, nullptr, code);
    }
    return closed;
}

void CSockStream::do_op(SelectOp op)
{
    switch (op) {
    case SelectOp_Read:
        // Cleared before resuming, because recv_some returns without touching the socket while the
        // flag is set. The write case follows the same order.
        m_bReadPending.store(false, std::memory_order_release);
        RecvRout(true);
        break;
    case SelectOp_Write:
        m_bWritePending.store(false, std::memory_order_release);
        SendRout(true);
        break;
    case SelectOp_Connect:
        read_names();
        // Marked connected before the notice, so a handler that starts a transfer from it finds
        // the stream ready.
        SetConnected(true);
        notify(IBaseStream::NotifyType_Connected, nullptr, 0);
        break;
    default:
        break;
    }
}

// A connect is filed as a write because a non-blocking connect signals its completion by the
// socket becoming writable.
CTCPStreamTask::CTCPStreamTask(int socket, SelectOp op, CSockStream* stream)
    : ITCPTask(op == SelectOp_Read ? type_read : type_write, socket, op), m_stream(stream)
{
}

CTCPStreamTask::~CTCPStreamTask() = default;

bool CTCPStreamTask::timeout()
{
    // The verdict sticks: once timed out, the task stays so even if the stream's deadline moves,
    // and Done then disconnects instead of resuming the transfer.
    if (m_bTimedOut) return true;
    if (!m_stream) return false;
    if (m_stream->timeout(gettickcount())) {
        m_bTimedOut = true;
        LOG_ERROR("[CTCPStreamTask::timeout] read/write timeout");
    }
    return m_bTimedOut;
}

uint64_t CTCPStreamTask::timeleft()
{
    if (m_bTimedOut) return 0;
    if (!m_stream) return IBaseStream::kNoTimeout;
    return m_stream->timeleft(gettickcount());
}

bool CTCPStreamTask::Done()
{
    if (!m_stream) return true;
    // The timeout is tested first, so it decides the reason code even when the socket also
    // reported an error.
    if (m_bTimedOut)
        m_stream->Disconnect(0xE004);
    else if (m_selectop == SelectOp_Error)
        m_stream->Disconnect(0xE005);
    else
        m_stream->do_op(static_cast<SelectOp>(m_selectop));
    return true;
}
