/*
 * Runs sockets from one poll loop and reports their readiness through signals. Dispatchers
 * register through Add; Wait collects the events they ask for, polls without the lock, then calls
 * OnPreEvent and OnEvent on the ready ones while holding it. Socket events are one-shot: OnEvent
 * clears a bit before signalling, and a later Recv, Accept or blocked Send sets it again, so a
 * handler that makes no such call is not signalled again for that event. WakeUp writes to a pipe
 * that is itself a registered dispatcher, whose event clears the flag that keeps Wait looping.
 */
#include "netbase/physicalsocketserver.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "base/tickcount.h"

#ifndef UDP_GRO
#define UDP_GRO 104
#endif

namespace talk_base {

namespace {

bool IsBlockingError(int e)
{
    return e == EWOULDBLOCK || e == EAGAIN || e == EINPROGRESS;
}

// On false the outputs are left unset, so callers must return before using them; GetOption and
// SetOption do, and leave the last error as it was.
bool TranslateOption(Socket::Option opt, int* level, int* name)
{
    switch (opt) {
    case Socket::OPT_DONTFRAGMENT:
        *level = IPPROTO_IP;
        *name = 10;  // IP_MTU_DISCOVER
        return true;
    case Socket::OPT_RCVBUF:
        *level = SOL_SOCKET;
        *name = SO_RCVBUF;
        return true;
    case Socket::OPT_SNDBUF:
        *level = SOL_SOCKET;
        *name = SO_SNDBUF;
        return true;
    case Socket::OPT_NODELAY:
        *level = IPPROTO_TCP;
        *name = TCP_NODELAY;
        return true;
    case Socket::OPT_REUSEADDR:
        *level = SOL_SOCKET;
        *name = SO_REUSEADDR;
        return true;
    case Socket::OPT_COALESCED_READS:
        *level = SOL_UDP;
        *name = UDP_GRO;
        return true;
    default:
        return false;
    }
}

bool IsDatagram(int s)
{
    int type = 0;
    socklen_t len = sizeof(type);
    return s >= 0 && ::getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM;
}

}  // namespace

// --- PhysicalSocket ---------------------------------------------------------

PhysicalSocket::PhysicalSocket(PhysicalSocketServer* ss, int s)
    : ss_(ss), s_(s), enabled_events_(0), udp_(false), error_(0), state_(s == -1 ? CS_CLOSED : CS_CONNECTED)
{
    // A descriptor handed in is taken as already connected, so it asks for reads and writes at
    // once.
    if (s_ != -1) {
        enabled_events_ = DE_READ | DE_WRITE;
        udp_ = IsDatagram(s_);
    }
}

PhysicalSocket::~PhysicalSocket()
{
    PhysicalSocket::Close();
}

bool PhysicalSocket::Create(int family, int type)
{
    Close();
    s_ = ::socket(family, type | SOCK_CLOEXEC, 0);
    udp_ = (type == SOCK_DGRAM);
    UpdateLastError();
    // A datagram socket is usable right after creation. A stream asks for nothing until Connect or
    // Listen, because poll would keep reporting an unconnected one as hung up.
    if (udp_) enabled_events_ = DE_READ | DE_WRITE;
    return s_ != -1;
}

void PhysicalSocket::UpdateLastError()
{
    // Successful system calls leave errno alone, so Bind, Connect, Listen, Accept and the transfer
    // calls zero it first; otherwise an old error would be recorded as theirs.
    SetError(errno);
}

int PhysicalSocket::GetError() const
{
    CritScope cs(&crit_);
    return error_;
}

void PhysicalSocket::SetError(int error)
{
    CritScope cs(&crit_);
    error_ = error;
}

SocketAddress PhysicalSocket::GetLocalAddress() const
{
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    SocketAddress out;
    if (::getsockname(s_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) SocketAddressFromSockAddrStorage(addr, &out);
    return out;
}

SocketAddress PhysicalSocket::GetRemoteAddress() const
{
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    SocketAddress out;
    if (::getpeername(s_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) SocketAddressFromSockAddrStorage(addr, &out);
    return out;
}

int PhysicalSocket::Bind(const SocketAddress& addr)
{
    sockaddr_storage ss{};
    int len = addr.ToSockAddrStorage(&ss);
    errno = 0;
    int err = ::bind(s_, reinterpret_cast<sockaddr*>(&ss), static_cast<socklen_t>(len));
    UpdateLastError();
    return err == 0 ? 0 : -1;
}

int PhysicalSocket::Connect(const SocketAddress& addr)
{
    if (addr.IsUnresolvedIP()) {
        SetError(EADDRNOTAVAIL);  // names are resolved by the caller, never here
        return -1;
    }
    sockaddr_storage ss{};
    int len = addr.ToSockAddrStorage(&ss);
    errno = 0;
    int err = ::connect(s_, reinterpret_cast<sockaddr*>(&ss), static_cast<socklen_t>(len));
    UpdateLastError();
    if (err == 0) {
        state_ = CS_CONNECTED;
        EnableEvents(DE_READ | DE_WRITE);
        return 0;
    }
    // The usual path for a non-blocking stream: -1 with EINPROGRESS means under way, not failed.
    // Poll later reports the socket writable, and Wait turns that into DE_CONNECT or, with a
    // pending error, DE_CLOSE.
    if (errno == EINPROGRESS) {
        state_ = CS_CONNECTING;
        EnableEvents(DE_READ | DE_CONNECT);
        return -1;
    }
    return -1;
}

int PhysicalSocket::Send(const void* pv, size_t cb)
{
    errno = 0;
    ssize_t sent = ::send(s_, pv, cb, MSG_NOSIGNAL);
    UpdateLastError();
    // Only a send that would block asks for DE_WRITE. Asking after a success as well would wake
    // poll at once for as long as the buffer has room.
    if (sent < 0 && IsBlockingError(errno)) EnableEvents(DE_WRITE);
    return static_cast<int>(sent);
}

int PhysicalSocket::SendTo(const void* pv, size_t cb, const SocketAddress& addr)
{
    sockaddr_storage ss{};
    int len = addr.ToSockAddrStorage(&ss);
    errno = 0;
    ssize_t sent = ::sendto(s_, pv, cb, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&ss), static_cast<socklen_t>(len));
    UpdateLastError();
    if (sent < 0 && IsBlockingError(errno)) EnableEvents(DE_WRITE);
    return static_cast<int>(sent);
}

void PhysicalSocket::EnableReadAfterRecv(int received)
{
    // A datagram socket keeps reading after any error, since one failed exchange does not end it.
    // A stream reads on after success or a would-block; a hard error leaves its read event off.
    if (received >= 0 || udp_ || IsBlockingError(GetError())) EnableEvents(DE_READ);
}

int PhysicalSocket::Recv(void* pv, size_t cb)
{
    errno = 0;
    ssize_t received = ::recv(s_, pv, cb, 0);
    if (received == 0 && cb != 0) {
        // The peer shut down: report it as a close on the next wait instead.
        EnableEvents(DE_READ);
        // To the caller this looks like no data yet; with reading enabled again,
        // IsDescriptorClosed sees the end of the stream and Wait raises DE_CLOSE.
        SetError(EWOULDBLOCK);
        return -1;
    }
    UpdateLastError();
    EnableReadAfterRecv(static_cast<int>(received));
    return static_cast<int>(received);
}

int PhysicalSocket::RecvFrom(void* pv, size_t cb, SocketAddress* paddr)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    errno = 0;
    ssize_t received = ::recvfrom(s_, pv, cb, 0, reinterpret_cast<sockaddr*>(&addr), &len);
    UpdateLastError();
    if (received >= 0 && paddr) SocketAddressFromSockAddrStorage(addr, paddr);
    EnableReadAfterRecv(static_cast<int>(received));
    return static_cast<int>(received);
}

int PhysicalSocket::RecvFromBatch(RecvSlot* slots, size_t count)
{
    // A request for 100 slots is cut to 64, the size of the arrays below. Slots past the returned
    // count are not filled in.
    count = std::min(count, kMaxBatch);
    if (count == 0) return 0;
    mmsghdr msgs[kMaxBatch];
    iovec iov[kMaxBatch];
    sockaddr_storage addrs[kMaxBatch];
    // Room for the segment size of a coalesced read (only a socket that
    // asked for them gets one).
    union Control {
        char buf[CMSG_SPACE(sizeof(int))];
        cmsghdr align;
    } control[kMaxBatch];
    for (size_t i = 0; i < count; ++i) {
        iov[i].iov_base = slots[i].data;
        iov[i].iov_len = slots[i].capacity;
        msgs[i] = mmsghdr{};
        msgs[i].msg_hdr.msg_name = &addrs[i];
        msgs[i].msg_hdr.msg_namelen = sizeof(addrs[i]);
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_control = control[i].buf;
        msgs[i].msg_hdr.msg_controllen = sizeof control[i].buf;
    }
    errno = 0;
    // MSG_DONTWAIT keeps the call from blocking even on a plain PhysicalSocket, whose descriptor
    // is not set non-blocking. Fewer datagrams than slots is a normal result.
    const int n = ::recvmmsg(s_, msgs, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    UpdateLastError();
    EnableReadAfterRecv(n);
    if (n <= 0) return n;
    for (int i = 0; i < n; ++i) {
        RecvSlot& slot = slots[i];
        slot.length = std::min<size_t>(msgs[i].msg_len, slot.capacity);
        slot.truncated = (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        slot.segment = 0;
        msghdr& h = msgs[i].msg_hdr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
            if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
                int size = 0;
                std::memcpy(&size, CMSG_DATA(c), sizeof size);
                // A read of 3000 bytes with size 1200 holds datagrams of 1200, 1200 and 600, so
                // segment becomes 1200. With size and length both 1200 there is just one datagram
                // and segment stays 0.
                if (size > 0 && static_cast<size_t>(size) < slot.length) slot.segment = static_cast<size_t>(size);
            }
        }
        slot.from = SocketAddress();
        if (msgs[i].msg_hdr.msg_namelen > 0) SocketAddressFromSockAddrStorage(addrs[i], &slot.from);
    }
    return n;
}

int PhysicalSocket::Listen(int backlog)
{
    errno = 0;
    int err = ::listen(s_, backlog);
    UpdateLastError();
    if (err == 0) {
        state_ = CS_CONNECTING;
        EnableEvents(DE_ACCEPT);
    }
    return err;
}

Socket* PhysicalSocket::Accept(SocketAddress* paddr)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    errno = 0;
    int s = ::accept4(s_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    UpdateLastError();
    if (s == -1) {
        if (IsBlockingError(GetError())) EnableEvents(DE_ACCEPT);
        return nullptr;
    }
    EnableEvents(DE_ACCEPT);
    if (paddr) SocketAddressFromSockAddrStorage(addr, paddr);
    // The result is a new, registered SocketDispatcher, even when the listener is a plain
    // PhysicalSocket.
    return ss_->WrapSocket(s);
}

int PhysicalSocket::Close()
{
    if (s_ == -1) return 0;
    int err = ::close(s_);
    UpdateLastError();
    s_ = -1;
    state_ = CS_CLOSED;
    enabled_events_ = 0;
    return err;
}

int PhysicalSocket::EstimateMTU(uint16_t* mtu)
{
    (void)mtu;
    SocketAddress addr = GetRemoteAddress();
    if (addr.IsAnyIP()) {
        SetError(ENOTCONN);
        return -1;
    }
    return 0;
}

int PhysicalSocket::GetOption(Option opt, int* value)
{
    int level, name;
    if (!value || !TranslateOption(opt, &level, &name)) return -1;
    socklen_t len = sizeof(*value);
    int r = ::getsockopt(s_, level, name, value, &len);
    UpdateLastError();
    return r;
}

int PhysicalSocket::SetOption(Option opt, int value)
{
    int level, name;
    if (!TranslateOption(opt, &level, &name)) return -1;
    int r = ::setsockopt(s_, level, name, &value, sizeof(value));
    UpdateLastError();
    return r;
}

// --- SocketDispatcher -------------------------------------------------------

SocketDispatcher::SocketDispatcher(PhysicalSocketServer* ss) : PhysicalSocket(ss) {}

SocketDispatcher::SocketDispatcher(int s, PhysicalSocketServer* ss) : PhysicalSocket(ss, s) {}

SocketDispatcher::~SocketDispatcher()
{
    SocketDispatcher::Close();
}

bool SocketDispatcher::Initialize()
{
    ss_->Add(this);
    // The peek in IsDescriptorClosed runs inside Wait and relies on this flag; on a blocking
    // descriptor it could stall the whole loop.
    int flags = ::fcntl(s_, F_GETFL, 0);
    ::fcntl(s_, F_SETFL, flags | O_NONBLOCK);
    return true;
}

bool SocketDispatcher::Create(int type)
{
    return Create(AF_INET, type);
}

bool SocketDispatcher::Create(int family, int type)
{
    if (!PhysicalSocket::Create(family, type)) return false;
    return Initialize();
}

int SocketDispatcher::Close()
{
    if (s_ == -1) return 0;
    // Unregister before closing: the kernel may give the same number to the next descriptor
    // opened, and Wait must not poll that one for this object.
    ss_->Remove(this);
    return PhysicalSocket::Close();
}

bool SocketDispatcher::IsDescriptorClosed()
{
    // An empty datagram also makes recv return 0, which on a stream means the peer has shut down,
    // so the peek cannot judge UDP.
    if (udp_) return false;
    char ch;
    // MSG_PEEK leaves the byte queued for the handler's Recv. EAGAIN ends up as false: no data,
    // but still open.
    ssize_t res = ::recv(s_, &ch, 1, MSG_PEEK);
    if (res > 0) return false;
    if (res == 0) return true;
    return errno == ECONNRESET || errno == EBADF;
}

void SocketDispatcher::OnPreEvent(uint32_t ff)
{
    if (ff & DE_CONNECT) state_ = CS_CONNECTED;
    if (ff & DE_CLOSE) state_ = CS_CLOSED;
}

void SocketDispatcher::OnEvent(uint32_t ff, int err)
{
    // Order matters: a connect that completes with data waiting arrives as DE_CONNECT | DE_READ
    // and has to be announced before the read, and a close comes last. Each bit is cleared before
    // its signal so that a Recv or Accept inside the handler can set it again; clearing afterwards
    // would undo that.
    if (ff & DE_CONNECT) {
        DisableEvents(DE_CONNECT);
        EnableEvents(DE_READ | DE_WRITE);  // a connected stream reads and writes from now on
        SignalConnected(this);
    }
    if (ff & DE_ACCEPT) {
        DisableEvents(DE_ACCEPT);
        SignalReadable(this);
    }
    if (ff & DE_READ) {
        DisableEvents(DE_READ);
        SignalReadable(this);
    }
    if (ff & DE_WRITE) {
        DisableEvents(DE_WRITE);
        SignalWritable(this);
    }
    if (ff & DE_CLOSE) {
        enabled_events_ = 0;
        SignalClosed(this, err);
    }
}

// --- EventDispatcher / Signaler --------------------------------------------

EventDispatcher::EventDispatcher(PhysicalSocketServer* ss) : ss_(ss), afd_{-1, -1}, fSignaled_(false)
{
    // Both ends are non-blocking, so neither Signal nor the drain can stall its thread. On failure
    // the -1 makes Wait skip this dispatcher.
    if (::pipe2(afd_, O_CLOEXEC | O_NONBLOCK) != 0) afd_[0] = afd_[1] = -1;
    ss_->Add(this);
}

EventDispatcher::~EventDispatcher()
{
    ss_->Remove(this);
    if (afd_[0] != -1) ::close(afd_[0]);
    if (afd_[1] != -1) ::close(afd_[1]);
}

void EventDispatcher::Signal()
{
    CritScope cs(&crit_);
    // At most one byte is in the pipe: ten calls before the next drain cost one write. The flag is
    // set only when the write worked, so a later call can try again.
    if (!fSignaled_) {
        const uint8_t b = 0;
        if (::write(afd_[1], &b, sizeof(b)) == 1) fSignaled_ = true;
    }
}

void EventDispatcher::OnPreEvent(uint32_t ff)
{
    (void)ff;
    CritScope cs(&crit_);
    if (fSignaled_) {
        uint8_t b[4];
        ssize_t n = ::read(afd_[0], b, sizeof(b));
        (void)n;
        // Cleared under the same lock as the read, so a Signal after this point writes a fresh
        // byte instead of being swallowed.
        fSignaled_ = false;
    }
}

void EventDispatcher::OnEvent(uint32_t ff, int err)
{
    (void)ff;
    (void)err;
}

void Signaler::OnEvent(uint32_t ff, int err)
{
    (void)ff;
    (void)err;
    // Wait tests this flag only after the current pass, so sockets already found ready are still
    // served.
    if (pf_) pf_->store(false);
}

// --- PhysicalSocketServer ---------------------------------------------------

PhysicalSocketServer::PhysicalSocketServer()
{
    // Built in the body, not in an initializer: the constructor calls Add, which locks crit_, and
    // crit_ is declared after signal_wakeup_.
    signal_wakeup_ = new Signaler(this, &fWait_);
}

PhysicalSocketServer::~PhysicalSocketServer()
{
    // Its destructor calls Remove on this server, so it must go while the list and the lock still
    // exist. Closing a SocketDispatcher does the same, so those must be closed before the server
    // is destroyed.
    delete signal_wakeup_;
}

Socket* PhysicalSocketServer::CreateSocket(int type)
{
    return CreateSocket(AF_INET, type);
}

Socket* PhysicalSocketServer::CreateSocket(int family, int type)
{
    // A plain socket is neither registered nor set non-blocking: it gets no signals from Wait, and
    // its calls may block.
    auto* socket = new PhysicalSocket(this);
    if (socket->Create(family, type)) return socket;
    delete socket;
    return nullptr;
}

AsyncSocket* PhysicalSocketServer::CreateAsyncSocket(int type)
{
    return CreateAsyncSocket(AF_INET, type);
}

AsyncSocket* PhysicalSocketServer::CreateAsyncSocket(int family, int type)
{
    auto* dispatcher = new SocketDispatcher(this);
    if (dispatcher->Create(family, type)) return dispatcher;
    delete dispatcher;
    return nullptr;
}

AsyncSocket* PhysicalSocketServer::WrapSocket(int s)
{
    if (s < 0) return nullptr;
    auto* dispatcher = new SocketDispatcher(s, this);
    if (dispatcher->Initialize()) return dispatcher;
    delete dispatcher;
    return nullptr;
}

void PhysicalSocketServer::Add(Dispatcher* pdispatcher)
{
    CritScope cs(&crit_);
    if (std::find(dispatchers_.begin(), dispatchers_.end(), pdispatcher) == dispatchers_.end())
        dispatchers_.push_back(pdispatcher);
}

void PhysicalSocketServer::Remove(Dispatcher* pdispatcher)
{
    CritScope cs(&crit_);
    auto it = std::find(dispatchers_.begin(), dispatchers_.end(), pdispatcher);
    if (it != dispatchers_.end()) dispatchers_.erase(it);
}

void PhysicalSocketServer::WakeUp()
{
    signal_wakeup_->Signal();
}

// poll() rather than select(): a descriptor number at or above 1024 is normal in
// a busy daemon and must still get its events.
bool PhysicalSocketServer::Wait(int cmsWait, bool process_io)
{
    // With cmsWait 50 at tick 1000, stop is 1050. Handling events until 1020 leaves a timeout of
    // 30; from 1050 on it is 0, a poll that does not sleep. -1 has no deadline.
    const uint64_t stop = cmsWait == -1 ? 0 : gettickcount() + static_cast<uint64_t>(cmsWait);
    int timeout = cmsWait;

    // A WakeUp made before this store is not lost: its byte is still in the pipe and ends the
    // first poll.
    fWait_.store(true);
    std::vector<pollfd> fds;
    std::vector<Dispatcher*> polled;
    std::unordered_map<Dispatcher*, size_t> index;
    while (fWait_.load()) {
        fds.clear();
        polled.clear();
        index.clear();
        {
            CritScope cr(&crit_);
            for (Dispatcher* pdispatcher : dispatchers_) {
                // Without process_io only the wake-up pipe is watched, and socket events stay
                // pending in the kernel.
                if (!process_io && pdispatcher != signal_wakeup_) continue;
                int fd = pdispatcher->GetDescriptor();
                if (fd < 0) continue;
                uint32_t ff = pdispatcher->GetRequestedEvents();
                short events = 0;
                if (ff & (DE_READ | DE_ACCEPT)) events |= POLLIN;
                if (ff & (DE_WRITE | DE_CONNECT)) events |= POLLOUT;
                if (!events) continue;
                index[pdispatcher] = fds.size();
                fds.push_back(pollfd{fd, events, 0});
                polled.push_back(pdispatcher);
            }
        }

        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0) {
            if (errno != EINTR) return false;
        } else if (n == 0) {
            return true;
        } else {
            // Held while handlers run, so another thread's Remove waits until the pass ends.
            // Handlers that open or close sockets take it again on this same thread.
            CritScope cr(&crit_);
            // By index, re-reading the length: handlers may add or remove sockets.
            for (size_t i = 0; i < dispatchers_.size(); ++i) {
                Dispatcher* pdispatcher = dispatchers_[i];
                auto it = index.find(pdispatcher);
                if (it == index.end()) continue;
                pollfd& p = fds[it->second];
                index.erase(it);  // once per pass, even if it moved in the list
                // An earlier handler or another thread may have closed or reopened this socket
                // since the poll; a different descriptor means the result is not about it.
                if (p.revents == 0 || pdispatcher->GetDescriptor() != p.fd) continue;
                // poll reports POLLERR and POLLHUP unasked, so they count only for a direction
                // that was requested.
                bool readable = (p.events & POLLIN) && (p.revents & (POLLIN | POLLPRI | POLLERR | POLLHUP));
                bool writable = (p.events & POLLOUT) && (p.revents & (POLLOUT | POLLERR | POLLHUP));
                if (!readable && !writable) continue;

                // A pending socket error always shows as POLLERR: without
                // one there is nothing to fetch (and a busy datagram socket
                // saves a system call per wake).
                int errcode = 0;
                if (p.revents & (POLLERR | POLLHUP)) {
                    // Reading SO_ERROR also clears it, so the value is kept here and handed to
                    // OnEvent.
                    socklen_t len = sizeof(errcode);
                    ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &errcode, &len);  // fails harmlessly on the pipe
                }

                uint32_t ff = 0;
                uint32_t requested = pdispatcher->GetRequestedEvents();
                if (readable) {
                    // Accept is tested first because the peek for closure has no meaning on a
                    // listening socket. A refused connect has DE_READ and DE_CONNECT requested and
                    // errcode set: both branches choose DE_CLOSE, and a single close is signalled.
                    if (requested & DE_ACCEPT)
                        ff |= DE_ACCEPT;
                    else if (errcode || pdispatcher->IsDescriptorClosed())
                        ff |= DE_CLOSE;
                    else
                        ff |= DE_READ;
                }
                if (writable) {
                    if (requested & DE_CONNECT)
                        ff |= errcode ? DE_CLOSE : DE_CONNECT;
                    else
                        ff |= DE_WRITE;
                }
                if (ff) {
                    pdispatcher->OnPreEvent(ff);
                    pdispatcher->OnEvent(ff, errcode);
                }
            }
        }

        if (cmsWait != -1) {
            uint64_t now = gettickcount();
            timeout = now >= stop ? 0 : static_cast<int>(stop - now);
        }
    }
    return true;
}

}  // namespace talk_base
