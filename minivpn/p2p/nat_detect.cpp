/*
 * Asks two servers in turn how our datagrams look from outside and turns the answers into one NAT
 * type. start opens the socket and runs a thread whose loop carries both the packets and the
 * timers, so the reply handlers run one after another. step_ says which question is open:
 * SendRequest picks the request from it, and a reply meant for another step is dropped. An
 * accepted reply leads to the next request or to Fire, which ends the exchange; a timer that runs
 * out fires provisional_ instead. close has to run before the object can start again.
 */
#include "minivpn/p2p/nat_detect.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/logger/flogger.h"
#include "netbase/resolve/o_dnscache.h"
#include "vpn/vpn_public_func.h"

using talk_base::SocketAddress;

namespace {

// One id serves both directions: SendRequest sends it as the whole datagram, and OnPacket expects
// it at the head of the reply.
constexpr uint16_t kNatOrNot = 0x1000;
constexpr uint16_t kConeOrSymm = 0x1001;
constexpr uint16_t kConeKind = 0x1002;
constexpr uint16_t kSymmUpnp = 0x1003;
// An IPv4 address in network order and a big-endian port.
constexpr size_t kEndpointSize = 6;

// Needs kEndpointSize readable bytes, which the callers check first. The address comes out in host
// order; port bytes 0x1F 0x90 give (31 << 8) | 144 = 8080.
SocketAddress ReadEndpoint(const uint8_t* p)
{
    const uint32_t ip = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    return SocketAddress(ip, (p[4] << 8) | p[5]);
}

bool SameEndpoint(const SocketAddress& a, const SocketAddress& b) { return a.EqualIPs(b) && a.port() == b.port(); }

}  // namespace

nat_detect::nat_detect(talk_base::SocketServer* ss) : talk_base::Thread(ss) {}

// The thread runs this class's Run and handlers, so it is ended before the members they use are
// destroyed.
nat_detect::~nat_detect() { close(); }

bool nat_detect::start(const SocketAddress& server, unsigned deadline_ms, bool upnp, nat_detect_listener* listener)
{
    // A non-null socket_ marks the detector as taken. Fire leaves it set, so even after a result a
    // new start is refused until close has run.
    if (socket_) {
        LOG_ERROR("[nat_detect] aleady start");
        return false;
    }
    listener_ = listener;
    talk_base::AsyncSocket* s = socketserver()->CreateAsyncSocket(AF_INET, SOCK_DGRAM);
    if (!s) {
        LOG_ERROR("[nat_detect] create socket failed");
        return false;
    }
    socket_ = std::make_unique<talk_base::AsyncUDPSocket>(s);
    socket_->SignalPacketRead.connect(this, &nat_detect::OnPacket);
    server_ = server;
    upnp_ = upnp;
    result_ = NAT_TYPE_UNKNOWN;
    SetName("nat_detect", this);
    if (!Start()) {
        close();
        return false;
    }
    // Bounds the whole exchange, whatever step it has reached.
    PostDelayed(static_cast<int>(deadline_ms), this, kMsgDeadline);
    // Without a listener the caller waits here until the loop ends, then reads result(). The true
    // below says that the detection was started, not that it found a type.
    if (!listener) Join();
    return true;
}

bool nat_detect::start(const std::string& host, unsigned short port, unsigned deadline_ms, bool upnp,
                       nat_detect_listener* listener)
{
    in_addr a{};
    // A dotted IPv4 address is taken as it is; anything else goes to the resolver, whose answer
    // counts only if it is IPv4, like the socket.
    if (::inet_pton(AF_INET, host.c_str(), &a) != 1) {
        hostent* h = thread_dns_resolver::o_gethostbyname(host.c_str());
        if (!h || h->h_addrtype != AF_INET || !h->h_addr_list || !h->h_addr_list[0]) {
            LOG_ERROR("[nat_detect] unknown host %s", host.c_str());
            return false;
        }
        std::memcpy(&a, h->h_addr_list[0], sizeof a);
        char text[INET_ADDRSTRLEN];
        if (!::inet_ntop(AF_INET, &a, text, sizeof text)) {
            LOG_ERROR("[nat_detect] inet_ntop error, host=%s", host.c_str());
            return false;
        }
    }
    return start(SocketAddress(ntohl(a.s_addr), port), deadline_ms, upnp, listener);
}

bool nat_detect::start(const std::string& host_port, unsigned deadline_ms, bool upnp, nat_detect_listener* listener)
{
    const auto colon = host_port.find(':');
    char* end = nullptr;
    const unsigned long port = colon == std::string::npos ? 0 : std::strtoul(host_port.c_str() + colon + 1, &end, 10);
    // The missing colon is tested first, because end is still null then and must not be read.
    // "host:8000" passes; "host:" has no digits, "host:80x" stops at the x and "host:70000"
    // exceeds 65535.
    if (colon == std::string::npos || colon + 1 >= host_port.size() || *end != '\0' || port > 65535) {
        LOG_ERROR("[nat_detect] host_port param is wrong format %s", host_port.c_str());
        return false;
    }
    return start(host_port.substr(0, colon), static_cast<unsigned short>(port), deadline_ms, upnp, listener);
}

// result_ is left alone, so the outcome can still be read after the close.
void nat_detect::close()
{
    Clear(this);
    // Compared by system thread: asking for the current Thread would make a
    // caller's thread (a reactor's, say) a wrapped one that nothing frees.
    if (std::this_thread::get_id() == run_thread_.load()) {
        // From the detector's own callback: its loop ends after this message;
        // the socket, still emitting, goes with the next close or the destructor.
        Quit();
        return;
    }
    Stop();
    run_thread_ = std::thread::id();
    // The thread could still post timers after the first Clear; now that it has ended, this takes
    // out the last of them.
    Clear(this);
    socket_.reset();
    step_ = 0;
    provisional_ = NAT_TYPE_UNKNOWN;
    upnp_ = false;
    server_.Clear();
    second_.Clear();
    left_.Clear();
    right_.Clear();
    sub_[0].Clear();
    sub_[1].Clear();
    listener_ = nullptr;
}

void nat_detect::Run()
{
    run_thread_ = std::this_thread::get_id();
    step_ = 1;
    provisional_ = NAT_TYPE_UNKNOWN;
    // Sent before the loop takes its first message, so step_ is already 1 when a reply is
    // dispatched.
    SendRequest();
    talk_base::Thread::Run();
    // The system may give an ended thread's id to a new one. Left in place, it could make close on
    // that thread take the callback branch and skip the reset.
    run_thread_ = std::thread::id();
}

// Serves a step's first send and its repeats: each call arms the next resend, until a handler
// clears that timer. At step 0 nothing is sent or armed.
void nat_detect::SendRequest()
{
    const int step = step_.load();
    uint16_t id = 0;
    const SocketAddress* to = &server_;
    switch (step) {
    case 1:
        id = kNatOrNot;
        LOG_DEBUG("[nat_detect] ask server nat or not, server address = %s", server_.ToString().c_str());
        break;
    case 2:
        id = kConeOrSymm;
        to = &second_;
        LOG_DEBUG("[nat_detect] ask server cone or symm, server address = %s", second_.ToString().c_str());
        break;
    case 3:
        id = kConeKind;
        LOG_DEBUG("[nat_detect] ask server cone full or address or port");
        break;
    case 4:
        id = kSymmUpnp;
        LOG_DEBUG("[nat_detect] ask server symm upnp or not");
        break;
    default:
        return;
    }
    // Armed before the send: a reply (or a clock step) that follows the
    // datagram at once always finds its resend timer in place.
    PostDelayed(kResendMs, this, kMsgResend);
    const uint8_t bytes[2] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id & 0xFF)};
    if (socket_->SendTo(bytes, sizeof bytes, *to) < 0) {
        // Indexed by step, 1 to 4; slot 0 is filler, since step 0 has returned above. A failed
        // send does not end the step, as the resend is already armed.
        static const char* const kFailed[] = {
            "", "[nat_detect] sendto failed in detect_nat_or_not, last error = %d",
            "[nat_detect] sendto failed in detect_cone_or_symm, last error = %d",
            "[nat_detect] sendto failed in detect_full_or_addr_or_port, last error = %d",
            "[nat_detect] sendto failed in detect_symm_upnp_or_not, last error = %d"};
        LOG_ERROR(kFailed[step], socket_->GetError());
    }
}

void nat_detect::OnMessage(talk_base::Message* msg)
{
    switch (msg->message_id) {
    case kMsgStepTimer:
    case kMsgDeadline:
        // Settles for what is known so far: unknown in steps 1 and 2, a restricted cone in step 3,
        // symmetric in step 4.
        Fire(provisional_);
        break;
    case kMsgResend:
        SendRequest();
        break;
    default:
        break;
    }
}

// The timers go first, so none can fire a second result. The listener comes last, when result()
// already holds the type.
void nat_detect::Fire(nat_type_t result)
{
    Clear(this);
    Quit();
    step_ = 0;
    result_ = result;
    if (listener_) listener_->on_nat_detect_result(result);
}

void nat_detect::OnPacket(talk_base::AsyncPacketSocket*, const char* data, size_t len, const SocketAddress& from)
{
    if (len < 2) {
        LOG_ERROR("[nat_detect] receive nat detect msg id failed");
        return;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    const uint16_t id = static_cast<uint16_t>((p[0] << 8) | p[1]);
    switch (id) {
    case kNatOrNot: OnNatOrNot(p + 2, len - 2, from); break;
    case kConeOrSymm: OnConeOrSymm(p + 2, len - 2, from); break;
    case kConeKind: OnConeKind(from); break;
    case kSymmUpnp: OnSymmUpnp(from); break;
    default: LOG_ERROR("[nat_detect] unknown current state"); break;
    }
}

void nat_detect::OnNatOrNot(const uint8_t* body, size_t len, const SocketAddress& from)
{
    // Anyone may send to our port; only the server asked may steer the result.
    if (!SameEndpoint(from, server_)) {
        LOG_ERROR("[nat_detect] reply to nat or not from %s, not from the server; ignored", from.ToString().c_str());
        return;
    }
    // Resends can bring the same answer twice; the second one finds step_ moved on and stops here.
    if (step_ != 1) {
        LOG_ERROR("[net_detect] now status is not detect_state_nat_or_not");
        return;
    }
    // Two endpoints make 12 bytes. A shorter reply leaves the resend timer running, so the step is
    // asked again.
    if (len < 2 * kEndpointSize) {
        LOG_ERROR("[nat_detect] server message data format error in on_process_ds_nat_or_not");
        return;
    }
    Clear(this, kMsgResend);
    left_ = ReadEndpoint(body);
    second_ = ReadEndpoint(body + kEndpointSize);
    LOG_INFO("[nat_detect] on receive from in state(nat or not) self left public address = %s, right server address = %s",
             left_.ToString().c_str(), second_.ToString().c_str());
    std::string local_ip;
    if (!VpnIPHelper::FindOutputIP(local_ip)) {
        // The resend was cancelled: the deadline ends the detection with 0.
        LOG_ERROR("[net_detect] get default output ip failed");
        return;
    }
    // The socket was not bound to an address here, so it supplies just the port, and the output IP
    // found above completes the endpoint.
    SocketAddress local = socket_->GetLocalAddress();
    local.SetIP(local_ip);
    if (SameEndpoint(local, left_)) {
        Fire(NAT_TYPE_NO_NAT);
        return;
    }
    // Set before the send, because SendRequest chooses the request and its target by step_.
    step_ = 2;
    SendRequest();
}

void nat_detect::OnConeOrSymm(const uint8_t* body, size_t len, const SocketAddress& from)
{
    if (!SameEndpoint(from, second_)) {
        LOG_ERROR("[nat_detect] reply to cone or symm from %s, not from the second server; ignored",
                  from.ToString().c_str());
        return;
    }
    if (step_ != 2) {
        LOG_ERROR("[net_detect] now status is not detect_state_cone_or_symm");
        return;
    }
    if (len < 3 * kEndpointSize) {
        LOG_ERROR("[nat_detect] server message data format error in on_process_ds_cone_or_symm");
        return;
    }
    Clear(this, kMsgResend);
    right_ = ReadEndpoint(body);
    sub_[0] = ReadEndpoint(body + kEndpointSize);
    sub_[1] = ReadEndpoint(body + 2 * kEndpointSize);
    LOG_INFO("[nat_detect] on receive from in state(cone or sysmm) self right public address = %s, left sub server "
             "address = %s, right sub server address = %s",
             right_.ToString().c_str(), sub_[0].ToString().c_str(), sub_[1].ToString().c_str());
    step_ = 3;
    // The same public endpoint towards two servers means the mapping does not depend on the
    // target: port 40000 seen by both is a cone, 40000 and 40001 is symmetric.
    const bool cone = SameEndpoint(left_, right_);
    if (!cone && !left_.EqualIPs(right_))
        LOG_ERROR("[nat_detect] self left public ip is not equal to self right public ip");
    if (!cone && !upnp_) {
        Fire(NAT_TYPE_SYMMETRIC);
        return;
    }
    // The step's timer runs from before its request goes out, as the resend does.
    PostDelayed(kStepTimerMs, this, kMsgStepTimer);
    if (cone) {
        // What silence will mean: if no reply gets through from another port or address, the
        // strictest cone is the answer.
        provisional_ = NAT_TYPE_PORT_RESTRICTED_CONE;
    } else {
        step_ = 4;
        provisional_ = NAT_TYPE_SYMMETRIC;
    }
    SendRequest();
}

void nat_detect::OnConeKind(const SocketAddress& from)
{
    if (!from.EqualIPs(server_) && !SameEndpoint(from, sub_[0]) && !SameEndpoint(from, sub_[1])) {
        LOG_ERROR("[nat_detect] reply to cone kind from %s, neither the server nor a sub-server; ignored",
                  from.ToString().c_str());
        return;
    }
    if (step_ != 3) {
        LOG_ERROR("[net_detect] now status is not detect_state_cone_full_or_addr_or_port");
        return;
    }
    LOG_INFO("[nat_detect] on receive from in state(cone full or addr or port) server left address = %s, server right "
             "address = %s, receive server address = %s",
             server_.ToString().c_str(), second_.ToString().c_str(), from.ToString().c_str());
    // With the server on port 8000, a sub-server's reply from port 8001 is a full cone and ends
    // the exchange. One from the server's IP and port 8001 raises the provisional type, and one
    // from port 8000 changes nothing.
    if (!from.EqualIPs(server_) && from.port() != server_.port()) {
        Fire(NAT_TYPE_FULL_CONE);
    } else if (from.EqualIPs(server_) && from.port() != server_.port() &&
               provisional_ == NAT_TYPE_PORT_RESTRICTED_CONE) {
        // Goes on: a full-cone reply may still come before a timer ends it.
        provisional_ = NAT_TYPE_ADDR_RESTRICTED_CONE;
    }
}

void nat_detect::OnSymmUpnp(const SocketAddress& from)
{
    if (!from.EqualIPs(server_)) {
        LOG_ERROR("[nat_detect] reply to symm upnp from %s, not from the server; ignored", from.ToString().c_str());
        return;
    }
    // Step 4 is entered just for a symmetric NAT with UPnP asked for, so the answer's arrival is
    // enough and its body is not read.
    if (step_ == 4) {
        Fire(NAT_TYPE_SYMMETRIC_UPNP);
    } else {
        LOG_ERROR("[net_detect] now status is not detect_state_symm_upnp_or_not");
    }
}
