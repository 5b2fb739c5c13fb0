#include "netlibs/kwstream/sockacceptor.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/logger/flogger.h"
#include "base/tickcount.h"
#include "netlibs/kwstream/sockutil.h"
#include "netlibs/reactor/socket_generation.h"

CSockAcceptor::~CSockAcceptor()
{
    Stop();
}

bool CSockAcceptor::StartListen(const char* address, int port, ITCPTaskTracker* tracker, bool reuseport)
{
    if (m_bListening) return true;
    m_pTracker = tracker;
    if (address) m_strRequested = std::string(address).substr(0, 1023);
    m_nPort = port;
    int s = kwstream::ListenSock(m_strRequested.c_str(), port, reuseport, m_nRecvBuf, m_nSendBuf);
    if (s < 0) return false;
    m_sListen = s;
    m_bListening = true;

    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    char text[INET6_ADDRSTRLEN] = "<NULL>";
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
        if (ss.ss_family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            if (!inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) std::snprintf(text, sizeof text, "<NULL>");
            m_nPort = ntohs(a->sin_port);
        } else if (ss.ss_family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            if (!inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text)) std::snprintf(text, sizeof text, "<NULL>");
            m_nPort = ntohs(a->sin6_port);
        }
    }
    m_strAddress = std::string(text) + ":" + std::to_string(static_cast<unsigned>(m_nPort));
    m_nListenError = 0;
    m_nRetryMs = 0;
    // Made before the first accept and never replaced: a thread stopping
    // the listener reads it while the reactor arms it, and a transient
    // failure comes when the process is short of memory or descriptors.
    if (!m_retry) m_retry = MakeTask([this] { Accept(); });
    if (AcceptRound(true)) return true;
    // Nothing is armed on the socket after a failed first accept: it is
    // closed now, so neither the port nor the descriptor outlives the start.
    Stop();
    return false;
}

bool CSockAcceptor::StartListen(const char* address_port, ITCPTaskTracker* tracker)
{
    std::string host;
    int port = 0;
    if (!kwstream::ParseListenText(address_port, host, port)) return false;
    return StartListen(host.c_str(), port, tracker, false);
}

bool CSockAcceptor::Stop()
{
    bool was_listening;
    {
        // Taken by RetryLater too: a pause it arms after this point would
        // outlive the stop and call an acceptor its owner may free by then.
        std::lock_guard<std::mutex> l(m_mutex);
        was_listening = m_bListening.exchange(false);
    }
    if (was_listening) {
        m_cond.notify_all();
        // Outside the lock: a retry under way may take it before it ends.
        if (m_retry)
            if (ITimer* timer = dynamic_cast<ITimer*>(m_pTracker)) timer->KillTimer(m_retry.get());
        const int fd = m_sListen.exchange(-1);
        ::shutdown(fd, SHUT_RDWR);
        RetireSocketGeneration(fd);
        if (m_pTracker) m_pTracker->RemoveTasks(fd);
        ::close(fd);
    }
    return true;
}

bool CSockAcceptor::OnAccept(CRefObj<CSockStream> stream)
{
    if (IBaseStream::IBaseHandler* h = stream->Handler()) h->Handle(stream.get(), IBaseStream::NotifyType_Connected, nullptr, 0);
    return true;
}

bool CSockAcceptor::CreateStream(CRefObj<CSockStream>& stream, int socket, ITCPTaskTracker* tracker)
{
    if (!CreateStream(stream, IBaseStream::StreamType(0)) || !stream) return false;
    stream->SetSocket(socket, true);
    stream->SetTracker(tracker);
    return true;
}

bool CSockAcceptor::CreateStream(CRefObj<CSockStream>& stream, IBaseStream::StreamType type)
{
    stream = new CSockStream(type);
    return true;
}

std::string CSockAcceptor::GetAddress()
{
    return m_strAddress;
}

void CSockAcceptor::WaitTimeout(uint64_t ms)
{
    std::unique_lock<std::mutex> l(m_mutex);
    m_cond.wait_for(l, std::chrono::milliseconds(ms), [this] { return !m_bListening; });
}

void CSockAcceptor::Arm(uint64_t timeout)
{
    if (!m_pTracker) return;
    CTCPTask task(new CTCPAcceptorTask(this, m_sListen.load(), timeout));
    m_pTracker->AddTask(task);
}

bool CSockAcceptor::AcceptErrorIsTransient(int err)
{
    switch (err) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return true;
    default:
        // A passing error that filled a whole round: try again later.
        return kwstream::AcceptErrorPasses(err);
    }
}

int CSockAcceptor::AcceptSocket(int listen_fd)
{
    return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

bool CSockAcceptor::Accept()
{
    return AcceptRound(false);
}

bool CSockAcceptor::AcceptRound(bool first)
{
    if (!m_bListening) return true;
    const int listen_fd = m_sListen.load();
    int err = 0;
    // Bounded so one burst cannot hold the reactor thread for ever.
    for (int i = 0; i < 4096; ++i) {
        int s = AcceptSocket(listen_fd);
        if (s < 0) {
            err = errno;
            if (kwstream::AcceptErrorPasses(err)) continue;  // that connection is gone; the socket is fine
            break;
        }
        err = 0;
        // A connection this side cannot take is closed; the listener goes on.
        int fl = ::fcntl(s, F_GETFL, 0);
        if (fl < 0 || ::fcntl(s, F_SETFL, fl | O_NONBLOCK) != 0) {
            LOG_ERROR("[CSockAcceptor::Accept] m_sListen:%d,port:%d ioctlsocket failed with WSAGetLastError(): %d,at "
                      "line %d",
                      listen_fd, m_nPort, errno, 475);
            ::close(s);
            continue;
        }
        int one = 1;
        if (::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
            std::printf("[CSockAcceptor::Accept] setsockopt nodelay failed with %d, line:%d\n", errno, 484);
        CRefObj<CSockStream> stream;
        if (!CreateStream(stream, s, m_pTracker) || !stream) {
            LOG_ERROR("[CSockAcceptor::Accept] m_sListen:%d,port:%d CreateStream failed with WSAGetLastError(): %d,at "
                      "line %d",
                      listen_fd, m_nPort, errno, 491);
            // A stream that took the socket closes it itself.
            if (!stream || stream->GetSocket() != s) ::close(s);
            continue;
        }
        if (!OnAccept(stream)) break;  // the owner ends this round; the next readiness starts another
    }
    if (!m_bListening) return true;  // stopped meanwhile, by the owner of an accepted stream say
    if (err == 0 || err == EAGAIN || err == EWOULDBLOCK) {
        m_nRetryMs = 0;
        Arm(IBaseStream::kNoTimeout);
        return true;
    }
    if (AcceptErrorIsTransient(err)) {
        // Out of descriptors or memory: the reactor thread must not sleep
        // here; a timer brings Accept back after the pause.
        if (err == EMFILE || err == ENFILE) std::printf("accept failed with WSAEMFILE\n");
        LOG_WARN("[CSockAcceptor::Accept] m_sListen:%d,port:%d accept failed with %d, trying again", listen_fd, m_nPort,
                 err);
        RetryLater();
        return true;
    }
    std::printf("accept failed with %d\n", err);
    LOG_ERROR("m_sListen:%d,port:%d accept failed with WSAGetLastError(): %d,at line %d", listen_fd, m_nPort, err, 464);
    // Nothing will make this socket accept again: it stops listening and is
    // closed, rather than stay listening with nothing armed on it.
    m_nListenError = err;
    Stop();
    if (!first) OnListenStopped(err);
    return false;
}

void CSockAcceptor::RetryLater()
{
    uint64_t pause = m_nRetryMs.load();
    pause = pause == 0 ? kRetryFirstMs : std::min(pause * 2, kDescriptorRetryMs);
    m_nRetryMs = pause;
    // A timer rather than a readiness task: the pending connection keeps the
    // socket readable, so a readiness task would come straight back.
    if (ITimer* timer = dynamic_cast<ITimer*>(m_pTracker); timer && m_retry) {
        std::lock_guard<std::mutex> l(m_mutex);
        if (m_bListening) timer->SetTimer(m_retry.get(), pause, true);
    } else if (m_pTracker) {
        Arm(pause);
    }
}

CTCPAcceptorTask::CTCPAcceptorTask(CSockAcceptor* acceptor, int socket, uint64_t timeout)
    : ITCPTask(type_read, socket, SelectOp_Accept),
      m_pAcceptor(acceptor),
      m_bHolds(acceptor->IsCounted()),
      m_timeout(timeout),
      m_start(gettickcount())
{
    if (m_bHolds) m_pAcceptor->AddRef();
}

CTCPAcceptorTask::~CTCPAcceptorTask()
{
    if (m_bHolds) m_pAcceptor->Release();
}

uint64_t CTCPAcceptorTask::timeleft()
{
    if (m_timeout == IBaseStream::kNoTimeout) return IBaseStream::kNoTimeout;
    uint64_t now = gettickcount();
    uint64_t due = m_start + m_timeout;
    return now >= due ? 0 : due - now;
}

bool CTCPAcceptorTask::timeout()
{
    return timeleft() == 0;
}

bool CTCPAcceptorTask::Done()
{
    m_pAcceptor->Accept();
    return true;
}
