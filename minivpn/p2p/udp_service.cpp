/*
 * Puts numbered sessions on top of the connections of CUdpStack. An outgoing connect allocates a
 * session, files it in connecting_ under its "ip:port" key and sends the connect message;
 * OnConnectOK then moves it to connected_client_, while an incoming connection gets a new session
 * in connected_server_. by_connection_ leads from the stack's key back to the session id, so
 * received data and failures reach the right session. These four maps are guarded by lock_, which
 * is released before the listener is called. Sessions end through disconnect, close, OnDisconnect,
 * OnSendFailed or replacement by a newer connection.
 */
#include "minivpn/p2p/udp_service.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <vector>

#include "base/clock.h"
#include "base/logger/flogger.h"
#include "netbase/ipaddress.h"
#include "netbase/nethelpers.h"

using talk_base::IPAddress;
using talk_base::SocketAddress;

namespace {

// Shared by all services in the process, so the limit on failure logs applies to them together,
// with one stamp for sends that need an acknowledgement and one for those that do not.
std::atomic<int64_t> g_acked_fail_stamp{0};
std::atomic<int64_t> g_unacked_fail_stamp{0};

// The cast is not checked at run time, so item must really be part of a udpstack_connection.
udpstack_connection* as_connection(CSockItem* item)
{
    // The stack hands its connections to the events as their CSockItem part.
    return static_cast<udpstack_connection*>(item);
}

}  // namespace

std::string combind_ip_port(int family, const std::string& ip, uint16_t port)
{
    if (family == P2P_FAMILY_V4) return ip + ":" + std::to_string(port);
    return "[" + ip + "]:" + std::to_string(port);
}

void udp_service::reset_send_log_stamps_for_tests()
{
    g_acked_fail_stamp.store(0);
    g_unacked_fail_stamp.store(0);
}

udp_service::udp_service(std::shared_ptr<session_mgr> sessions, talk_base::SocketServer* ss)
    : CUdpStack(ss), sessions_(std::move(sessions))
{
}

udp_service::~udp_service()
{
    // Runs while the maps and send buffers that the stack's events use still exist; they are gone
    // by the time the base class is destroyed.
    close();
}

void udp_service::set_listener(std::shared_ptr<udp_service_listener> l)
{
    std::lock_guard<std::mutex> g(listener_mu_);
    listener_ = std::move(l);
}

namespace {
// One value for the whole process. A service reads it in init and again for each outgoing connect,
// so a change does not alter the idle timeout an open service set in its init.
std::atomic<uint32_t> g_idle_timeout_ms{udp_service::kConnectTimeoutMs};
}  // namespace

// Zero means back to the default, not "no timeout".
void udp_service::set_idle_timeout_ms(uint32_t ms) { g_idle_timeout_ms.store(ms > 0 ? ms : kConnectTimeoutMs); }

uint32_t udp_service::idle_timeout_ms() { return g_idle_timeout_ms.load(); }

// Hands out a copy, so callbacks run without listener_mu_ and the listener stays alive for the
// length of the call. A listener that has just been replaced may therefore still receive a call
// that was already under way.
std::shared_ptr<udp_service_listener> udp_service::listener()
{
    std::lock_guard<std::mutex> g(listener_mu_);
    return listener_;
}

bool udp_service::init(const std::string& address, uint16_t port, int family)
{
    if (family != P2P_FAMILY_V4 && family != P2P_FAMILY_V6) {
        LOG_ERROR("[udp_service] not ipv4 and not ipv6 when init");
        return false;
    }
    send_buffers_.clear();
    SetPseudoTcpMode(false);
    SetEncryption(true);
    SetKcpSupport(true);
    const uint32_t idle = idle_timeout_ms();
    SetIdleTimeout(idle);
    // A third of the idle time lets several keepalives fit before a connection counts as idle,
    // with kKeepAliveMs as the upper limit. An idle time of 2 ms would give 2 / 3 = 0, which the
    // max raises to 1.
    SetKeepaliveInterval(std::min(kKeepAliveMs, std::max<uint32_t>(idle / 3, 1)));

    const int af = af_of(family);
    const int version = family == P2P_FAMILY_V4 ? 4 : 6;
    std::string bind_text = family == P2P_FAMILY_V4 ? "0.0.0.0" : "::";
    IPAddress probe;
    // An address that is empty, unreadable or of the other family is not an error: the socket is
    // then bound to the wildcard address of the requested family.
    if (!address.empty() && talk_base::IPFromString(address, &probe) && probe.family() == af) bind_text = address;
    IPAddress ip;
    if (!talk_base::IPFromString(bind_text, &ip)) {
        LOG_ERROR("[udp_service] init failed: IPFromString(%s) fail, IPv%d", bind_text.c_str(), version);
        return false;
    }
    if (ip.family() != af) {
        LOG_ERROR("[udp_service] init failed: family wrong (%d)", ip.family());
        return false;
    }
    uint16_t p = port;
    if (Open(p, SocketAddress(ip, p), 1) != 0) {
        LOG_ERROR("[udp_service] init fail, open fail(create socket), IPv%d", version);
        return false;
    }
    // Stored only once the socket is open, so a failed init leaves the earlier family in place.
    // resolve and the peer keys depend on this value.
    family_.store(family);
    return true;
}

void udp_service::close()
{
    // The listener is detached first, so the sessions ended below are not reported to it as
    // disconnects.
    set_listener(nullptr);
    std::vector<std::pair<uint32_t, session_ptr>> gone;
    {
        CAutoLockEx<CMutexLock> g(lock_);
        // Sessions are taken out under lock_ but disconnected after it is released, as the stack's
        // event handlers take lock_ too.
        for (auto* m : {&connected_client_, &connected_server_, &connecting_})
            for (const auto& [key, sid] : *m) gone.emplace_back(sid, sessions_->del(sid));
        connected_client_.clear();
        connected_server_.clear();
        connecting_.clear();
        by_connection_.clear();
    }
    for (auto& [sid, s] : gone) {
        SOCK_INDEX2 k;
        uint16_t port = 0;
        // Sessions without a connection key, such as a connect still being sent, have nothing to
        // disconnect here.
        if (s && s->connection(k, port)) Disconnect(k);
    }
    Close();
    // Comes after Close because acknowledged sends still queued in the stack point at these
    // buffers.
    send_buffers_.clear();
}

p2p_errcode udp_service::get_local(std::string& ip, uint16_t& port)
{
    if (!getUdpSock()) return P2P_ERR_NO_INIT;
    const SocketAddress a = getAddress();
    ip = a.ipaddr().ToString();
    port = a.port();
    return P2P_OK;
}

p2p_errcode udp_service::get_local(IPAddress& ip, uint16_t& port)
{
    if (!getUdpSock()) return P2P_ERR_NO_INIT;
    const SocketAddress a = getAddress();
    ip = a.ipaddr();
    port = a.port();
    return P2P_OK;
}

// Returns 0 when there is no open socket, which is neither of the two families that init accepts.
int udp_service::get_local_family()
{
    if (!getUdpSock()) return 0;
    return p2p_family_of(getAddress().ipaddr().family());
}

// Accepts "host:port" and "[v6]:port". For "[::1]:5000" the bracket closes at index 4, so the host
// is "::1" and the port starts at index 6. Without brackets the last colon divides the text. A
// bracketed address with no port after it is refused, and host and port_out are then left as they
// were.
bool udp_service::split_address_port(const std::string& address_port, std::string& host, uint16_t& port_out)
{
    size_t port_at = std::string::npos;
    if (!address_port.empty()) {
        if (address_port[0] == '[') {
            const size_t close_at = address_port.find(']');
            if (close_at != std::string::npos && close_at + 1 < address_port.size() &&
                address_port[close_at + 1] == ':') {
                host = address_port.substr(1, close_at - 1);
                port_at = close_at + 2;
            }
        } else {
            const size_t colon = address_port.rfind(':');
            if (colon != std::string::npos) {
                host = address_port.substr(0, colon);
                port_at = colon + 1;
            }
        }
    }
    if (port_at == std::string::npos) {
        LOG_ERROR("[udp_service] wrong format address port %s", address_port.c_str());
        return false;
    }
    uint32_t port = 0;
    // Reading stops at the first character that is not a digit, so "80/x" gives 80 and an empty
    // port gives 0. The mask keeps the running value from overflowing, and the cast then keeps the
    // low 16 bits: 70000 becomes 4464.
    for (size_t i = port_at; i < address_port.size() && std::isdigit(static_cast<unsigned char>(address_port[i]));
         ++i)
        port = (port * 10 + static_cast<uint32_t>(address_port[i] - '0')) & 0xFFFFFFu;
    port_out = static_cast<uint16_t>(port);
    return true;
}

p2p_errcode udp_service::connect(const std::string& address_port, int encrypt, uint32_t& sid, int family,
                                 const std::string& key)
{
    std::string host;
    uint16_t port = 0;
    if (!split_address_port(address_port, host, port)) return P2P_ERR_PARAM;
    return connect(host, port, encrypt, sid, family, key);
}

p2p_errcode udp_service::connect(const std::string& address_port, int encrypt, std::atomic<uint32_t>& sid, int family,
                                 const std::string& key)
{
    std::string host;
    uint16_t port = 0;
    if (!split_address_port(address_port, host, port)) return P2P_ERR_PARAM;
    // The id is stored from inside the connect, before the message goes out, so another thread
    // that handles an early event can already read it.
    return connect_publishing(host, port, encrypt, family, key, [&sid](uint32_t id) { sid.store(id); });
}

p2p_errcode udp_service::connect_publishing(const std::string& address_port, int encrypt, int family,
                                            const std::string& key, const std::function<void(uint32_t)>& publish)
{
    std::string host;
    uint16_t port = 0;
    if (!split_address_port(address_port, host, port)) return P2P_ERR_PARAM;
    return connect_publishing(host, port, encrypt, family, key, publish);
}

// Looks for an address the open socket can use. A literal of the socket's family needs no lookup;
// otherwise the name is looked up for the requested family, and only a result of the socket's
// family is accepted. Asking for IPv6 on an IPv4 socket therefore fails even if the name has IPv6
// addresses. On failure ip is emptied.
bool udp_service::resolve(const std::string& host, int family, std::string& ip)
{
    const int sock_af = af_of(family_.load());
    IPAddress literal;
    if (talk_base::IPFromString(host, &literal) && literal.family() == sock_af) {
        ip = host;
        return true;
    }
    std::vector<IPAddress> found;
    const int want = af_of(family);
    // A failed lookup may have left entries behind, so the list is emptied before it is used.
    if (!host.empty() && talk_base::ResolveHostname(host, want, &found) != 0) found.clear();
    if (!host.empty() && found.empty() && literal.family() != AF_UNSPEC) found.push_back(literal);
    for (const IPAddress& a : found) {
        if (a.family() == sock_af) {
            ip = a.ToString();
            return true;
        }
    }
    ip.clear();
    return false;
}

p2p_errcode udp_service::connect(const std::string& host, uint16_t port, int encrypt, uint32_t& sid, int family,
                                 const std::string& key)
{
    return connect_publishing(host, port, encrypt, family, key, [&sid](uint32_t id) { sid = id; });
}

// P2P_OK means only that the connect message was handed to the stack; the outcome comes later
// through on_connect or on_disconnect. The peer is reserved in connecting_ before sending, so of
// two connects to one address the second gets P2P_ERR_REPEAT. A session the same peer opened
// towards us, held in connected_server_, does not block the connect.
p2p_errcode udp_service::connect_publishing(const std::string& host, uint16_t port, int encrypt, int family,
                                            const std::string& key, const std::function<void(uint32_t)>& publish)
{
    const int own = family_.load();
    std::string ip;
    if (!resolve(host, family, ip)) {
        IPAddress literal;
        std::vector<IPAddress> v4;
        // This second lookup only selects the log message. Both branches return P2P_ERR_PARAM.
        const bool is_v4 = (talk_base::IPFromString(host, &literal) && literal.family() == AF_INET) ||
                           (!host.empty() && talk_base::ResolveHostname(host, AF_INET, &v4) == 0 && !v4.empty());
        if (own == P2P_FAMILY_V6 && is_v4) {
            // The socket is IPv6-only: a mapped IPv4 peer could never be reached.
            LOG_ERROR("[udp_service] connect fail, hostname(%s) is IPv4 and the socket is IPv6 only", host.c_str());
        } else {
            LOG_ERROR("[udp_service] connect fail, resolve(IPv%d) hostname(%s) fail", family == P2P_FAMILY_V6 ? 6 : 4,
                      host.c_str());
        }
        return P2P_ERR_PARAM;
    }
    session_ptr s(new session);
    uint32_t id = 0;
    if (!sessions_->alloc(s, id)) {
        LOG_ERROR("[udp_service] alloc session failed");
        return P2P_ERR_MEMORY;
    }
    const std::string peer = combind_ip_port(own, ip, port);
    {
        CAutoLockEx<CMutexLock> g(lock_);
        if (connecting_.count(peer)) {
            LOG_ERROR("[udp_service] already connecting %s %u", ip.c_str(), port);
            // The id was allocated before the check, so each refusal has to give it back.
            sessions_->del(id);
            return P2P_ERR_REPEAT;
        }
        if (connected_client_.count(peer)) {
            LOG_ERROR("[udp_service] already connected %s %u", ip.c_str(), port);
            sessions_->del(id);
            return P2P_ERR_REPEAT;
        }
        connecting_[peer] = id;
    }
    // Held until return. OnConnectOK for an outgoing connection takes this mutex before it goes
    // on, so a fast answer on another thread waits until the id is published and the connection
    // key is stored. The mutex is recursive, so the same thread may enter it again if the stack
    // raises the event from within SendConnectMsg.
    std::lock_guard<std::recursive_mutex> hold(connect_mu_);
    publish(id);
    LOG_INFO("[udp_service] connect SendConnectMsg encrypt is %d", encrypt);
    IPAddress addr;
    talk_base::IPFromString(ip, &addr);
    SOCK_INDEX2 conn_key;
    // The session id travels as the connection's user data, an integer carried in a pointer.
    // OnDisconnect reads it back when by_connection_ has no entry for the connection.
    const int r = SendConnectMsg(SocketAddress(addr, port), key, &conn_key,
                                 reinterpret_cast<void*>(static_cast<uintptr_t>(id)), encrypt, static_cast<int>(idle_timeout_ms()),
                                 false);
    if (r != 0) {
        LOG_ERROR("[udp_service] SendConnectMsg(%s) return error", peer.c_str());
        sessions_->del(id);
        // The id was already published, so it is withdrawn by publishing kNoSession in its place.
        publish(kNoSession);
        CAutoLockEx<CMutexLock> g(lock_);
        auto it = connecting_.find(peer);
        // The entry is erased only if it still holds this id: after a disconnect by another
        // thread, a newer connect may have reserved the same peer.
        if (it != connecting_.end() && it->second == id) connecting_.erase(it);
        return P2P_ERR_NO_INIT;
    }
    s->set_connection(conn_key, port);
    {
        CAutoLockEx<CMutexLock> g(lock_);
        // From here on sid_of finds the session for events on this connection.
        by_connection_[conn_key] = id;
    }
    LOG_INFO("[udp_service] SendConnectMsg(%s) return OK, sid=%u", peer.c_str(), id);
    return P2P_OK;
}

// The caller must hold lock_. An entry goes only if it still belongs to sid, so a newer session
// under the same address keeps its place.
void udp_service::unmap_locked(const std::string& key, uint32_t sid)
{
    for (auto* m : {&connecting_, &connected_client_, &connected_server_}) {
        auto it = m->find(key);
        if (it != m->end() && it->second == sid) m->erase(it);
    }
}

// The caller must hold lock_. The map is keyed by connection, so finding an id takes a walk
// through all of it; erase returns the next entry, which keeps the iterator valid.
void udp_service::unmap_connection_locked(uint32_t sid)
{
    for (auto it = by_connection_.begin(); it != by_connection_.end();) {
        if (it->second == sid)
            it = by_connection_.erase(it);
        else
            ++it;
    }
}

p2p_errcode udp_service::disconnect(uint32_t sid)
{
    // Taking the session out first means that of two concurrent calls only one goes on. It also
    // means the stack's later OnDisconnect finds no session, so a disconnect asked for here is not
    // reported to the listener.
    session_ptr s = sessions_->del(sid);
    if (!s) return P2P_ERR_NOT_EXIST;
    SOCK_INDEX2 k;
    uint16_t port = 0;
    const bool has = s->connection(k, port);
    {
        CAutoLockEx<CMutexLock> g(lock_);
        if (has) unmap_locked(combind_ip_port(family_.load(), k.ip.ToString(), port), sid);
        unmap_connection_locked(sid);
        // A connect whose connection key is not known yet is found by id.
        for (auto it = connecting_.begin(); it != connecting_.end();) {
            if (it->second == sid)
                it = connecting_.erase(it);
            else
                ++it;
        }
    }
    // The session is gone by now, but without a connection key there was nothing to tell the
    // stack, so the caller still gets P2P_ERR_NOT_EXIST.
    if (!has) return P2P_ERR_NOT_EXIST;
    return Disconnect(k) == 0 ? P2P_OK : P2P_ERR_NOT_EXIST;
}

p2p_errcode udp_service::get_session_props(uint32_t sid, std::string& ip, uint16_t& port)
{
    session_ptr s = sessions_->find(sid);
    if (!s) return P2P_ERR_NOT_EXIST;
    SOCK_INDEX2 k;
    s->connection(k, port);
    ip = k.ip.ToString();
    return P2P_OK;
}

p2p_errcode udp_service::set_session_user_data(uint32_t sid, uintptr_t value)
{
    session_ptr s = sessions_->find(sid);
    if (!s) return P2P_ERR_NOT_EXIST;
    s->set_user_value(value);
    return P2P_OK;
}

p2p_errcode udp_service::get_session_user_data(uint32_t sid, uintptr_t& value)
{
    session_ptr s = sessions_->find(sid);
    if (!s) return P2P_ERR_NOT_EXIST;
    if (!s->user_value(value)) return P2P_ERR_NOT_EXIST;
    return P2P_OK;
}

// Covers established sessions only; one still connecting yields kNoSession, although has_session
// returns true for it. If a peer is connected in both directions, the outgoing session is
// returned.
uint32_t udp_service::find_session_by_ipport(const std::string& peer_key)
{
    CAutoLockEx<CMutexLock> g(lock_);
    auto it = connected_client_.find(peer_key);
    if (it != connected_client_.end()) return it->second;
    it = connected_server_.find(peer_key);
    if (it != connected_server_.end()) return it->second;
    return kNoSession;
}

bool udp_service::has_session(const std::string& peer_key)
{
    CAutoLockEx<CMutexLock> g(lock_);
    return connecting_.count(peer_key) || connected_client_.count(peer_key) || connected_server_.count(peer_key);
}

void udp_service::get_connecting_sessions(std::map<std::string, uint32_t>& out)
{
    CAutoLockEx<CMutexLock> g(lock_);
    out = connecting_;
}

void udp_service::get_connected_sessions(std::map<std::string, uint32_t>& out)
{
    CAutoLockEx<CMutexLock> g(lock_);
    out = connected_client_;
    // insert does not overwrite, so for a peer connected both ways the outgoing session's id
    // stays, in line with find_session_by_ipport.
    for (const auto& kv : connected_server_) out.insert(kv);
}

int udp_service::get_p2pserver_rtt(uint32_t sid)
{
    session_ptr s = sessions_->find(sid);
    SOCK_INDEX2 k;
    uint16_t port = 0;
    // -1 stands for both an unknown session and one that has no connection key yet.
    if (!s || !s->connection(k, port)) return -1;
    return getKeepaliveRTT(k);
}

p2p_errcode udp_service::set_straight_recv_processor(void*, void*)
{
    // The arguments are ignored, and callers get this answer whatever they pass.
    return P2P_ERR_NOT_SUPPORT;
}

p2p_errcode udp_service::send(uint32_t sid, const char* data, uint32_t length, bool need_ack)
{
    session_ptr s = sessions_->find(sid);
    SOCK_INDEX2 k;
    uint16_t port = 0;
    if (!s || !s->connection(k, port)) return P2P_ERR_NOT_EXIST;
    if (need_ack) {
        // An acknowledged send outlives this call, so the stack is given a copy instead of the
        // caller's buffer. The kAckedTag passed with it tells OnSendOk and OnSendFailed that there
        // is a copy to release. If no copy can be made, the data goes out below as an
        // unacknowledged send.
        void* copy = send_buffers_.alloc(data, length);
        if (copy) {
            const int r = SendTo(static_cast<const char*>(copy), static_cast<int>(length), k,
                                 reinterpret_cast<void*>(kAckedTag), true);
            if (r == 0) return P2P_OK;
            // Refused outright the stack never reports the copy back; a send
            // it took but could not write comes back through OnSendFailed.
            if (r != kUdpErrNoByteSent) send_buffers_.release(copy);
            if (log_once_per(g_acked_fail_stamp, 10))
                LOG_ERROR("[udp_service] udp service send failed(need ack), ret = %d, sid = %u, buf len = %u", r, sid,
                          length);
            return P2P_ERR_INSIDE;
        }
        LOG_ERROR("[udp_service] alloc send buffer failed");
    }
    // The caller's own buffer is passed here, under kUnackedTag, so the send events leave it
    // alone.
    const int r = SendTo(data, static_cast<int>(length), k, reinterpret_cast<void*>(kUnackedTag), false);
    if (r == 0) return P2P_OK;
    if (log_once_per(g_unacked_fail_stamp, 10))
        LOG_ERROR("[udp_service] udp service send failed(no ack), ret = %d, sid = %u, buf len = %u", r, sid, length);
    return P2P_ERR_INSIDE;
}

p2p_errcode udp_service::send_straight(uint32_t sid, const char* data, uint32_t length)
{
    session_ptr s = sessions_->find(sid);
    SOCK_INDEX2 k;
    uint16_t port = 0;
    if (!s || !s->connection(k, port)) return P2P_ERR_NOT_EXIST;
    const int r = SendToStraight(data, static_cast<int>(length), k);
    if (r == 0) return P2P_OK;
    // Keeps "no straight path" apart from a failed send, so the caller can choose the ordinary
    // send instead.
    return r == kUdpErrNoStraight ? P2P_ERR_NOT_SUPPORT : P2P_ERR_INSIDE;
}

// Sends a plain datagram to an address, with no session involved. ip must be a literal, because
// names are not looked up here.
p2p_errcode udp_service::send(const std::string& ip, uint16_t port, const char* data, uint32_t length)
{
    IPAddress a;
    if (!talk_base::IPFromString(ip, &a) || !getUdpSock()) return P2P_ERR_INSIDE;
    return SendTo(data, static_cast<int>(length), SocketAddress(a, port)) == 0 ? P2P_OK : P2P_ERR_INSIDE;
}

// Sets the TTL for this one datagram through a control message, so the socket's own TTL, used by
// all other traffic, does not change. Without a native handle, or for an IPv6 address, it falls
// back to the plain send and ttl has no effect.
p2p_errcode udp_service::send_with_ttl(const std::string& ip, uint16_t port, const char* data, uint32_t length,
                                       int ttl)
{
    UdpSocketPtr sock = getUdpSock();
    IPAddress a;
    if (!sock || !talk_base::IPFromString(ip, &a)) return P2P_ERR_INSIDE;
    const int fd = sock->NativeHandle();
    if (fd < 0 || a.family() != AF_INET) return send(ip, port, data, length);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(a.v4AddressAsHostOrderInteger());
    iovec iov{const_cast<char*>(data), length};
    // CMSG_SPACE includes the padding after the data and CMSG_LEN does not: on 64-bit Linux an int
    // takes 24 bytes of buffer and a cmsg_len of 20. The alignment is needed because the buffer is
    // accessed as a cmsghdr.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_TTL;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &ttl, sizeof ttl);
    // MSG_DONTWAIT keeps the caller from blocking: a full socket buffer gives -1, which is
    // returned as P2P_ERR_INSIDE like a short write.
    return ::sendmsg(fd, &msg, MSG_DONTWAIT) == static_cast<ssize_t>(length) ? P2P_OK : P2P_ERR_INSIDE;
}

// --- stack events ------------------------------------------------------------

std::string udp_service::peer_key_of(CSockItem* item, uint16_t* real_port)
{
    // The key combines the IP from the item's key with the port of the connection's real peer
    // address, so it can be matched with the keys that connect_publishing stores. real_port may be
    // null.
    const SocketAddress real = as_connection(item)->GetPeerRealSocketAddress();
    if (real_port) *real_port = real.port();
    return combind_ip_port(family_.load(), item->key.ip.ToString(), real.port());
}

// Takes lock_, so it must be called before a handler locks the maps itself. kNoSession means the
// connection is not mapped, or no longer is.
uint32_t udp_service::sid_of(CSockItem* item)
{
    CAutoLockEx<CMutexLock> g(lock_);
    auto it = by_connection_.find(item->key);
    return it == by_connection_.end() ? kNoSession : it->second;
}

void udp_service::OnConnectOK(CSockItem* item, int incoming)
{
    SetTrafficResetInterval(item->key, 1);
    // If the connection has already left the stack, no session is created and the listener hears
    // nothing.
    udpstack_connection_ptr conn = getConnectionMan()->find(item->key);
    if (!conn) {
        LOG_ERROR("[udp_service] can not get ip port from sockitem");
        return;
    }
    uint16_t real_port = 0;
    const std::string peer = peer_key_of(item, &real_port);
    uint32_t id = 0;
    if (incoming) {
        session_ptr s(new session);
        if (!sessions_->alloc(s, id)) {
            LOG_ERROR("[udp_service] alloc new session failed : OnConnectOK as Server");
            return;
        }
        s->set_connection(item->key, real_port);
        LOG_INFO("[udp_service] OnConnectOK ipport(%s) iprealport(%s), as server", peer.c_str(), peer.c_str());
        // Stays kNoSession if the peer's key was free; in that case the new session was entered in
        // the maps in the same locked step.
        uint32_t replaced = kNoSession;
        bool refused = false;
        {
            CAutoLockEx<CMutexLock> g(lock_);
            auto it = connected_server_.find(peer);
            if (it != connected_server_.end()) {
                replaced = it->second;
            } else {
                connected_server_[peer] = id;
                by_connection_[item->key] = id;
            }
        }
        if (replaced != kNoSession) {
            // Replace the old session only when it has gone silent.
            session_ptr old = sessions_->find(replaced);
            SOCK_INDEX2 ok;
            uint16_t op = 0;
            udpstack_connection_ptr oc =
                old && old->connection(ok, op) ? getConnectionMan()->find(ok) : udpstack_connection_ptr();
            // The old session is kept only if its connection still exists and has received
            // something within kReplaceSilentAfterMs. A peer that restarted on the same port is
            // thus let in once its old connection has been quiet long enough, or at once if that
            // connection is gone.
            refused = oc && ClockTickMs() - oc->last_receive_tick < kReplaceSilentAfterMs;
            if (!refused) {
                CAutoLockEx<CMutexLock> g(lock_);
                // lock_ was released during the silence check, so the entry is looked up again. If
                // it has vanished in the meantime, the key is simply taken.
                auto it = connected_server_.find(peer);
                if (it != connected_server_.end() && it->second != replaced) {
                    refused = true;  // another connection took the key meanwhile
                } else {
                    // With the old connection unmapped first, the Disconnect below does not lead
                    // OnDisconnect back to the old session, and the listener gets kReasonReplaced
                    // from here.
                    unmap_connection_locked(replaced);
                    connected_server_[peer] = id;
                    by_connection_[item->key] = id;
                }
            }
        }
        if (refused) {
            LOG_ERROR("[udp_service] session is aleady in connected : OnConnectOK as Server");
            // The listener was never told of this id, so dropping the new connection needs no
            // callback.
            Disconnect(item->key);
            sessions_->del(id);
            return;
        }
        if (replaced != kNoSession && !refused) {
            LOG_WARN("[udp_service] silent session sid=%u of %s replaced by sid=%u", replaced, peer.c_str(), id);
            session_ptr old = sessions_->find(replaced);
            SOCK_INDEX2 ok;
            uint16_t op = 0;
            if (old && old->connection(ok, op)) Disconnect(ok);
            // The old session's end is reported before on_connect announces the new one, and while
            // the old id can still be looked up.
            if (auto l = listener()) l->on_disconnect(replaced, kReasonReplaced);
            sessions_->del(replaced);
        }
    } else {
        LOG_INFO("[udp_service] OnConnectOK ipport(%s) iprealport(%s), as client", peer.c_str(), peer.c_str());
        { std::lock_guard<std::recursive_mutex> wait_for_connect(connect_mu_); }
        bool duplicate = false;
        {
            CAutoLockEx<CMutexLock> g(lock_);
            // The entry may be gone because disconnect was called while the answer was on its way;
            // the connection is then not announced.
            auto it = connecting_.find(peer);
            if (it == connecting_.end()) {
                LOG_ERROR("[udp_service] can not find connetcing session : OnConnectOK as Client");
                return;
            }
            id = it->second;
            // A mismatch is only logged. The id from connecting_ is the one used from here on.
            const auto conn_sid = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(item->user_data));
            if (conn_sid != id) LOG_ERROR("[udp_service] connecting sid(%u) != connection sid(%u)", id, conn_sid);
            connecting_.erase(it);
            // emplace leaves an existing entry alone, so an established session wins and the
            // newcomer is dropped below.
            if (!connected_client_.emplace(peer, id).second) {
                duplicate = true;
                unmap_connection_locked(id);
            } else {
                by_connection_[item->key] = id;
            }
        }
        if (duplicate) {
            LOG_ERROR("[udp_service] session is aleady in connected : OnConnectOK as Client");
            Disconnect(item->key);
            sessions_->del(id);
            return;
        }
    }
    // Called after the maps are filled and lock_ is released, so the listener can use the id at
    // once, for instance to send. The second argument is true for connections we opened.
    if (auto l = listener()) l->on_connect(id, !incoming);
}

void udp_service::OnDisconnect(CSockItem* item, int reason)
{
    uint32_t sid = sid_of(item);
    // An outgoing connection can end before by_connection_ knows it, so the id sent along as user
    // data is used. Incoming connections carry no such id.
    if (sid == kNoSession && item->outgoing)
        sid = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(item->user_data));
    const std::string peer = peer_key_of(item);
    LOG_INFO("[udp_service] session OnDisconnect sid=%u, ipport=%s", sid, peer.c_str());
    // The session's stored key is compared with the item's key. A session with no key yet is taken
    // as a match, which covers a connect that ends before set_connection has run.
    session_ptr s = sessions_->find(sid);
    SOCK_INDEX2 sk;
    uint16_t sp = 0;
    // An id already handed to a newer session is not this connection's.
    const bool ours = s && s->connection(sk, sp) ? sk == item->key : static_cast<bool>(s);
    {
        CAutoLockEx<CMutexLock> g(lock_);
        if (ours) {
            unmap_locked(peer, sid);
            unmap_connection_locked(sid);
        }
        // Erased in either case, since the connection itself is finished even when the id belongs
        // to another session.
        by_connection_.erase(item->key);
    }
    if (ours) {
        // The session is deleted only after the callback, so the listener can still read its
        // properties and user data. Its address is already unmapped, so a lookup by "ip:port" no
        // longer finds it.
        if (auto l = listener()) l->on_disconnect(sid, static_cast<uint32_t>(reason));
        sessions_->del(sid);
    } else if (reason != 1) {
        LOG_WARN("[udp_service] session(sid=%u, ipport=%s is not exist : OnDisconnect", sid, peer.c_str());
    }
}

void udp_service::OnRecieve(CSockItem* item, const char* data, int length)
{
    const uint32_t sid = sid_of(item);
    // Data for a connection whose session was already removed, for example by disconnect, is
    // dropped and only logged.
    if (sid == kNoSession || !sessions_->find(sid)) {
        LOG_WARN("[udp_service] session(ipport=%s) is not exist : OnReceive", peer_key_of(item).c_str());
        return;
    }
    if (auto l = listener()) l->on_receive(sid, data, static_cast<uint32_t>(length));
}

void udp_service::OnRecieveStraight(CSockItem* item, const char* data, int length)
{
    const uint32_t sid = sid_of(item);
    session_ptr s = sid == kNoSession ? session_ptr() : sessions_->find(sid);
    if (!s) return;
    // Stays 0 when user_value supplies nothing, and is passed on with the data so the listener
    // need not look it up.
    uintptr_t user = 0;
    s->user_value(user);
    if (auto l = listener()) l->on_receive_straight(sid, data, static_cast<uint32_t>(length), user);
}

void udp_service::OnRecieveUnkownMsg(const SocketAddress& from, const char* data, int length)
{
    // There is no session for such a sender, so the listener gets the address and port instead of
    // an id.
    if (auto l = listener()) l->on_receive_stranger(from.ipaddr().ToString(), from.port(), data, static_cast<uint32_t>(length));
}

void udp_service::OnSendOk(CSockItem*, void* tag, const char* data)
{
    // Only sends tagged kAckedTag own a copy from send_buffers_; for others, data is not ours to
    // free.
    if (reinterpret_cast<uintptr_t>(tag) != kAckedTag) return;
    if (!send_buffers_.release(const_cast<char*>(data)))
        LOG_ERROR("[udp_service] can not find buf in buffer manager");
}

void udp_service::OnSendFailed(CSockItem* item, void* tag, const char* data, int code, int extra)
{
    if (reinterpret_cast<uintptr_t>(tag) != kAckedTag) return;
    // The copy is released before the session is looked up, so it is freed even when the session
    // has already ended.
    if (!send_buffers_.release(const_cast<char*>(data)))
        LOG_ERROR("[udp_service] can not find buf in buffer manager");
    const uint32_t sid = sid_of(item);
    // Further failures from the same connection stop here, because the first one removed its entry
    // from by_connection_.
    if (sid == kNoSession) return;
    session_ptr s = sessions_->find(sid);
    if (!s) return;
    LOG_DEBUG("[udp_service] send failed try times=%u reason=%u", static_cast<uint32_t>(code),
              static_cast<uint32_t>(extra));
    // Every send still queued on a dying connection fails: the session ends
    // once, and its listener hears of it once.
    {
        CAutoLockEx<CMutexLock> g(lock_);
        unmap_locked(peer_key_of(item), sid);
        unmap_connection_locked(sid);
    }
    Disconnect(item->key);
    if (auto l = listener()) l->on_disconnect(sid, static_cast<uint32_t>(extra));
    sessions_->del(sid);
}

void udp_service::OnSysError()
{
    if (auto l = listener()) l->on_sys_error();
}
