/*
 * Runs one UDP socket that waits for a single meaningful answer and then gives up its port. Open
 * binds it and hooks its signals, SendTo sends from that port, and OnRead feeds each datagram to
 * on_datagram. A punch message or a stack datagram closes the socket and goes to the matching
 * handler, while other data is logged and the wait goes on. closed_ is never reset, so an object
 * serves one probe at most.
 */
#include "minivpn/p2p/udp_stun_socket.h"

#include <sys/socket.h>

#include <cstring>

#include "base/logger/flogger.h"
#include "minivpn/p2p/stun_punch.h"
#include "netbase/ipaddress.h"

udp_stun_socket::udp_stun_socket(talk_base::AsyncSocket* socket, uint32_t member_id, int index)
    : socket_(socket), member_id_(member_id), index_(index)
{
}

udp_stun_socket::~udp_stun_socket()
{
    Close();
}

void udp_stun_socket::set_handlers(handler punch, handler connect)
{
    // Set these before datagrams can arrive: one that comes while its handler is empty still
    // closes the probe and is lost.
    punch_ = std::move(punch);
    connect_ = std::move(connect);
}

bool udp_stun_socket::Open(const std::string& bind_address, const std::string& ifname, uint16_t port)
{
    LOG_DEBUG("[udp_stun_socket] open bind addr (%s), ifname (%s), local port(%d)", bind_address.c_str(),
              ifname.c_str(), static_cast<int>(port));
    if (!socket_ || closed_) return false;
    talk_base::IPAddress ip;
    if (!bind_address.empty()) {
        // IPv4 only: text that doesn't parse, an IPv6 address and a refused bind all end here.
        // ifname appears in the log lines but doesn't affect the bind.
        if (!talk_base::IPFromString(bind_address, &ip) || ip.family() != AF_INET ||
            socket_->Bind(talk_base::SocketAddress(ip, port)) != 0) {
            LOG_WARN("[udp_stun_socket] bind fail1, bind addr (%s), ifname (%s), local port(%d)",
                     bind_address.c_str(), ifname.c_str(), static_cast<int>(port));
            return false;
        }
    } else {
        talk_base::IPFromString("0.0.0.0", &ip);
        if (socket_->Bind(talk_base::SocketAddress(ip, port)) != 0) {
            LOG_WARN("[udp_stun_socket] bind fail2, bind addr (%s), ifname (%s), local port(%d)",
                     bind_address.c_str(), ifname.c_str(), static_cast<int>(port));
            return false;
        }
    }
    // Read back because port 0 lets the system choose; the handlers then get the real port. The
    // slots are connected only after a successful bind, so a failed Open leaves none behind.
    local_port_ = socket_->GetLocalAddress().port();
    socket_->SignalReadable.connect(this, &udp_stun_socket::OnRead);
    socket_->SignalWritable.connect(this, &udp_stun_socket::OnWrite);
    socket_->SignalClosed.connect(this, &udp_stun_socket::OnClose);
    return true;
}

void udp_stun_socket::Close()
{
    // The socket object stays until this one goes: Close may run inside the
    // socket's own read signal, which holds that signal's lock while it
    // delivers; the read slot then stays connected until this object goes
    // and reads nothing more once closed.
    if (closed_) return;
    closed_ = true;
    if (!socket_) return;
    if (!in_read_) socket_->SignalReadable.disconnect(this);
    socket_->SignalWritable.disconnect(this);
    socket_->SignalClosed.disconnect(this);
    socket_->Close();
}

int udp_stun_socket::SendTo(const void* data, size_t length, const std::string& ip, uint16_t port)
{
    talk_base::IPAddress a;
    // Takes a literal address, not a host name; -1 also covers a closed probe.
    if (!socket_ || closed_ || !talk_base::IPFromString(ip, &a)) return -1;
    return socket_->SendTo(data, length, talk_base::SocketAddress(a, port));
}

bool udp_stun_socket::on_datagram(const char* data, size_t length, const talk_base::SocketAddress& from)
{
    if (closed_) return false;
    const std::string ip = from.ipaddr().ToString();
    const uint16_t port = from.port();
    p2p_key key;
    uint32_t member = 0;
    if (punch::parse_message(data, length, key, member)) {
        // Closed before the handler runs, so the handler can bind local_port_ itself and no second
        // datagram reaches a handler. data points into OnRead's stack buffer and must be copied to
        // outlive the call.
        Close();
        if (punch_) punch_(ip, port, local_port_, data, static_cast<uint32_t>(length), member_id_, index_);
        return false;
    }
    if (punch::is_stack_datagram(data, length)) {
        Close();
        if (connect_) connect_(ip, port, local_port_, data, static_cast<uint32_t>(length), member_id_, index_);
        return false;
    }
    LOG_ERROR("[p2p_stun] receive(2) unknown message from %s:%u, size %u", ip.c_str(), static_cast<unsigned>(port),
              static_cast<unsigned>(length));
    return true;
}

void udp_stun_socket::OnRead(talk_base::AsyncSocket* s)
{
    char buf[kReadSize];
    in_read_ = true;
    // Bounded: a flood of datagrams yields the thread back after a while.
    for (int i = 0; i < 256 && !closed_ && s == socket_.get(); ++i) {
        talk_base::SocketAddress from;
        const int n = s->RecvFrom(buf, sizeof buf, &from);
        if (n < 0 || !on_datagram(buf, static_cast<size_t>(n), from)) break;
    }
    in_read_ = false;
}

void udp_stun_socket::OnClose(talk_base::AsyncSocket* s, int)
{
    // Only logs; closed_ is set by Close alone.
    LOG_INFO("[udp_stun_socket] OnClose s=%d", s ? s->GetSocket_() : -1);
}
