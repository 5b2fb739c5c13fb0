/*
 * Every way of connecting ends in one path: the address text is split, the host resolved, and
 * do_connectsock_ opens and prepares a socket and starts the connect. With a tracker, a connect
 * still under way becomes a CTCPStreamTask that reports back to the stream; without one the
 * calling thread waits for the outcome. The descriptor belongs to do_connectsock_ until SetSocket
 * hands it to the stream. ConnectSock turns failures after its argument checks into a Disconnect
 * on the stream, so the helper itself only returns false.
 */
#include "netlibs/kwstream/sockconnector.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/logger/flogger.h"
#include "netbase/nethelpers.h"
#include "netbase/socketaddress.h"
#include "netlibs/kwstream/ibasestream.h"
#include "netlibs/kwstream/sockutil.h"

namespace {

constexpr unsigned long kParseFailed = 0xE009;
// Covers everything after parsing, so the code alone does not tell a failed lookup from a failed
// connect.
constexpr unsigned long kConnectFailed = 0xE032;

bool do_connectsock_(CSockStream* stream, const talk_base::SocketAddress& addr, const std::string& host,
                     CSockConnector::SOCKTYPE type, ITCPTaskTracker* tracker, uint64_t connect_timeout,
                     uint64_t second_timeout, uint64_t io_timeout, const char* bind_host_port)
{
    sockaddr_storage ss{};
    socklen_t len = static_cast<socklen_t>(addr.ToSockAddrStorage(&ss));
    if (len == 0) return false;
    int s;
    if (type == CSockConnector::SOCK_TCP) {
        s = ::socket(ss.ss_family, SOCK_STREAM, 0);
        if (s < 0) {
            LOG_DEBUG("[%s] Error at socket(): %d", "do_connectsock_", errno);
            return false;
        }
        int one = 1;
        // Losing this option costs only latency, so it is logged and the connect goes on; a
        // failure to set SO_REUSEPORT below ends the attempt.
        if (::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
            LOG_WARN("[CSockConnector] setsockopt nodelay failed with %d, line:%d", errno, 287);
        if (::setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) {
            LOG_ERROR("[CSockConnector] setsockopt reuseport failed with %d, line:%d", errno, 304);
            ::close(s);
            return false;
        }
    } else {
        s = ::socket(ss.ss_family, SOCK_DGRAM, 0);
        if (s < 0) {
            LOG_DEBUG("[%s] Error at socket(): %d", "do_connectsock_", errno);
            return false;
        }
    }
    ::fcntl(s, F_SETFD, FD_CLOEXEC);

    std::string bind_host;
    uint16_t bind_port = 0;
    // Binding is best effort: if the local address does not resolve or bind, the result is logged
    // and the connect goes on from an address the kernel picks.
    if (bind_host_port && kwstream::get_ip_port(bind_host_port, bind_host, bind_port)) {
        talk_base::IPAddress ip;
        bool ok = talk_base::ResolveHostname(bind_host, ip, false);
        if (ok) {
            talk_base::SocketAddress local(ip, bind_port);
            sockaddr_storage ls{};
            socklen_t llen = static_cast<socklen_t>(local.ToSockAddrStorage(&ls));
            ok = llen != 0 && ::bind(s, reinterpret_cast<sockaddr*>(&ls), llen) == 0;
        }
        LOG_INFO("[CSockConnector] bind ip with %s, %s", bind_host_port, ok ? "success" : "fail");
    }

    // Has to come before connect, which would otherwise hold the calling thread until the peer
    // answers or the kernel gives up.
    int fl = ::fcntl(s, F_GETFL, 0);
    if (fl < 0 || ::fcntl(s, F_SETFL, fl | O_NONBLOCK) != 0) {
        LOG_ERROR("[CSockConnector] setsockopt failed with %d, line:%d", errno, 341);
        ::close(s);
        return false;
    }

    LOG_INFO("[CSockConnector] attempt to connect server %s:%d(%s)", host.c_str(), addr.port(),
             addr.ipaddr().ToString().c_str());
    int r = ::connect(s, reinterpret_cast<sockaddr*>(&ss), len);
    // The socket and tracker are in place before the handler hears of the connection, because it
    // may start reading or writing from inside that call. Its result is ignored.
    auto connected_now = [&] {
        stream->SetSocket(s, true);
        stream->SetTracker(tracker);
        if (IBaseStream::IBaseHandler* h = stream->Handler()) h->Handle(stream, IBaseStream::NotifyType_Connected, nullptr, 0);
        return true;
    };
    // Even a non-blocking connect can finish at once; for a datagram socket it merely records the
    // peer.
    if (r == 0) return connected_now();
    int err = errno;
    if (err == EINPROGRESS) {
        if (tracker) {
            // Set before the task is queued, since the task takes its deadline from the stream.
            stream->SetConnectTimeout(connect_timeout, second_timeout, io_timeout);
            CTCPTask task(new CTCPStreamTask(s, SelectOp_Connect, stream));
            // The stream must own the socket before AddTask: the reactor may finish the connect on
            // its own thread first, and do_op then reads the names from m_Socket. It stays marked
            // unconnected until that happens.
            stream->SetSocket(s, false);
            stream->SetTracker(tracker);
            // No close here, as the stream already owns the descriptor and closes it itself.
            if (!tracker->AddTask(task)) return false;
            return true;
        }
        // No limit becomes -1, and longer waits are capped at the largest int: 3000000000 ms
        // becomes 2147483647 instead of turning negative in the cast.
        const int t = connect_timeout == IBaseStream::kNoTimeout ? -1
                                                  : static_cast<int>(connect_timeout > 0x7FFFFFFF ? 0x7FFFFFFF
                                                                                                  : connect_timeout);
        if (!kwstream::WaitConnected(s, t)) {
            ::close(s);
            return false;
        }
        return connected_now();
    }
    LOG_ERROR("[CSockConnector] connect failed with %d, line:%d", err, 360);
    // Reached only when connect fails at once, for example with no IPv6 route. The switch is
    // process-wide, so it outlives this attempt; a failure found later by the wait or the reactor
    // does not set it.
    if (ss.ss_family == AF_INET6) {
        talk_base::g_b_ipv4_only.store(true);
        LOG_INFO("[CSockConnector] only resolve ipv4 addr");
    }
    ::close(s);
    return false;
}

}  // namespace

bool CSockConnector::Connect(CSockStream* stream, const char* host_port, ITCPTaskTracker* tracker,
                             uint64_t connect_timeout, uint64_t second_timeout, uint64_t io_timeout)
{
    return ConnectSock(stream, host_port, SOCK_TCP, tracker, connect_timeout, second_timeout, io_timeout, nullptr);
}

bool CSockConnector::Connect(CSockStream* stream, const char* host, uint16_t port, ITCPTaskTracker* tracker,
                             uint64_t connect_timeout, uint64_t second_timeout, uint64_t io_timeout)
{
    // A null host becomes an empty one, which ConnectSock refuses; building a std::string straight
    // from null would be undefined.
    return ConnectSock(stream, host ? std::string(host) : std::string(), port, SOCK_TCP, tracker, connect_timeout,
                       second_timeout, io_timeout, nullptr);
}

bool CSockConnector::Connect(CSockStream* stream, const char* host_port, const char* bind_host_port,
                             ITCPTaskTracker* tracker, uint64_t connect_timeout, uint64_t second_timeout,
                             uint64_t io_timeout)
{
    return ConnectSock(stream, host_port, SOCK_TCP, tracker, connect_timeout, second_timeout, io_timeout,
                       bind_host_port);
}

bool CSockConnector::ConnectSock(CSockStream* stream, const char* host_port, SOCKTYPE type,
                                 ITCPTaskTracker* tracker, uint64_t connect_timeout, uint64_t second_timeout,
                                 uint64_t io_timeout, const char* bind_host_port)
{
    if (!stream) return false;
    std::string host;
    uint16_t port = 0;
    if (!kwstream::get_ip_port(host_port, host, port)) {
        LOG_ERROR("[CSockConnector] Parse address(%s) failed", host_port ? host_port : "(null)");
        stream->Disconnect(kParseFailed);
        return false;
    }
    return ConnectSock(stream, host, port, type, tracker, connect_timeout, second_timeout, io_timeout,
                       bind_host_port);
}

bool CSockConnector::ConnectSock(CSockStream* stream, const std::string& host, uint16_t port, SOCKTYPE type,
                                 ITCPTaskTracker* tracker, uint64_t connect_timeout, uint64_t second_timeout,
                                 uint64_t io_timeout, const char* bind_host_port)
{
    if (!stream || host.empty() || port == 0) return false;
    // IPv4 is forced for this lookup alone; the process-wide switch is left
    // as it is, so a concurrent lookup elsewhere is not affected.
    talk_base::IPAddress ip;
    if (!talk_base::ResolveHostname(host, ip, true)) {
        LOG_ERROR("[CSockConnector] Resolve(%s:%d) failed", host.c_str(), port);
        stream->Disconnect(kConnectFailed);
        return false;
    }
    talk_base::SocketAddress addr(ip, port);
    if (!do_connectsock_(stream, addr, host, type, tracker, connect_timeout, second_timeout, io_timeout,
                         bind_host_port)) {
        stream->Disconnect(kConnectFailed);
        return false;
    }
    return true;
}
