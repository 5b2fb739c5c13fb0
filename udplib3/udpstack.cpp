/*
 * Moves datagrams between one UDP socket and the connections of a stack, and hands what they carry
 * to a user thread. UdpSocket sorts each arriving datagram by its header into straight, control,
 * relayed or unknown, and looks up the connection by a key built from the header and the source
 * address. While a read batch is handled, writes are held and straight payloads gathered; the end
 * of the batch sends both on in groups. CUdpStack owns the threads, the connection table and the
 * socket. Open has to come before any send, and Close stops the threads before it drops queued
 * calls and closes the socket and the table.
 */
#include "udplib3/udpstack.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/burst.h"
#include "base/clock.h"
#include "base/logger/flogger.h"
#include "base/md5.h"
#include "netbase/physicalsocketserver.h"

using talk_base::SocketAddress;
using namespace udpwire;

namespace {

// Receive room for bursts while the socket thread waits for a processor
// (the kernel doubles the figure).
constexpr int kReceiveBufferBytes = 2 * 1024 * 1024;
constexpr int kSendBufferBytes = 524288;
// The random start and the first step put the first port tried between 15111 and 16119. See the
// search in Open.
constexpr uint16_t kPortSearchStart = 15000;
constexpr uint16_t kPortSearchStep = 111;
constexpr uint16_t kPortSearchEnd = 65424;
// Pongs answered per second to one source, and in all.
constexpr uint32_t kPongsPerSource = 10;
constexpr uint32_t kPongsInAll = 200;

// Posted to the user thread: run the calls waiting for it.
constexpr uint32_t kMsgDeliveries = 2;

// Sets a socket buffer; as root past the system's limit.
void SetBuffer(talk_base::AsyncSocket* s, talk_base::Socket::Option opt)
{
    const int fd = s->GetSocket_();
    const int bytes = opt == talk_base::Socket::OPT_RCVBUF ? kReceiveBufferBytes : kSendBufferBytes;
    if (fd >= 0) {
        const int force = opt == talk_base::Socket::OPT_RCVBUF ? SO_RCVBUFFORCE : SO_SNDBUFFORCE;
        int value = bytes;
        // Forcing past the limit needs a privilege (CAP_NET_ADMIN). Without it the call fails, and
        // the plain option below sets what the system's limit allows.
        if (::setsockopt(fd, SOL_SOCKET, force, &value, sizeof value) == 0) return;
    }
    s->SetOption(opt, bytes);
}

}  // namespace

// --- UdpSocket --------------------------------------------------------------

UdpSocket::UdpSocket(talk_base::AsyncSocket* socket, udpstack_connection_manager* table, CUdpStack* stack)
    : socket_(new talk_base::AsyncUDPSocket(socket)), table_(table), stack_(stack)
{
    // The two signals work as a pair: the first packet of a batch starts holding writes, and the
    // end of the batch releases them.
    socket_->SignalPacketRead.connect(this, &UdpSocket::OnReadPacket);
    socket_->SignalReadDone.connect(this, &UdpSocket::OnReadDone);
    // A socket with no system descriptor leaves straight_ empty, which also turns off holding and
    // grouped writes, since both ask for it first.
    if (socket_->native_handle() >= 0) {
        straight_ = std::make_unique<talk_base::DatagramBatchSender>(socket_->native_handle());
        // A peer's run of datagrams comes up in a few reads instead of one
        // each (where the kernel has it; else read as before).
        socket_->EnableCoalescedReads();
    }
}

UdpSocket::~UdpSocket()
{
    // Close may have stopped the sender already without letting go of it, so Stop has to bear a
    // second call.
    if (straight_) straight_->Stop();
}

SocketAddress UdpSocket::GetLocalAddress() const
{
    return socket_ ? socket_->GetLocalAddress() : SocketAddress();
}

void UdpSocket::Close()
{
    // The batch sender was made from socket_'s descriptor, so it stops before that descriptor is
    // closed. The other way round it could write to a number the system has given to something
    // else.
    if (straight_) {
        straight_->Stop();
        const auto c = straight_->counters();
        if (c.queued)
            LOG_INFO("[udpstack] batched datagrams: %llu queued (%llu in groups), %llu sent in %llu calls (%llu "
                     "offloaded), %llu dropped, %llu refused by a full socket buffer, %llu failed",
                     static_cast<unsigned long long>(c.queued), static_cast<unsigned long long>(c.grouped),
                     static_cast<unsigned long long>(c.sent),
                     static_cast<unsigned long long>(c.calls), static_cast<unsigned long long>(c.offloaded),
                     static_cast<unsigned long long>(c.dropped), static_cast<unsigned long long>(c.full),
                     static_cast<unsigned long long>(c.failed));
    }
    if (socket_) socket_->Close();
}

// The buffer needs kCrcSize bytes of room behind the payload, because the checksum is added in
// place. Byte 7 holds the length of what precedes the payload: with 24 there and a payload of 100,
// the checksum covers 124 bytes and follows them. A held datagram reports its full length at once,
// so an error of its later write does not reach the caller.
int UdpSocket::Write(uint8_t* msg, size_t payload_len, const SocketAddress& to, uint64_t* mark)
{
    const size_t covered = msg[7] + payload_len;
    AppendCrc(msg, covered);
    // MayHold looks without the lock, so most direct writes need not take it; HoldNow asks again
    // under the lock. The group may have been written in between, and a datagram added after that
    // would lie there until some later batch ends.
    if (MayHold(mark)) {
        std::lock_guard<std::mutex> lock(held_mu_);
        if (HoldNow(mark)) {
            sockaddr_storage addr{};
            const auto addr_len = static_cast<socklen_t>(to.ToSockAddrStorage(&addr));
            HoldLocked(msg, covered + kCrcSize, addr, addr_len, mark);
            return static_cast<int>(covered + kCrcSize);
        }
    }
    return socket_->SendTo(msg, covered + kCrcSize, to);
}

// Wraps a finished message in a relay head: tag, hop count 1, then the far end's port and address.
// The relay node reads that 1 as an order to forward (see OnRelay). The message with its checksum
// has to stay within kBufferSize; the 32 spare bytes of out then cover the longer head of 24.
// These writes are not held.
int UdpSocket::WriteRelay(uint8_t* msg, size_t payload_len, const SocketAddress& relay, const SocketAddress& far_end)
{
    const size_t covered = msg[7] + payload_len;
    AppendCrc(msg, covered);
    uint8_t out[kBufferSize + 32];
    size_t head;
    out[0] = kRelayTag;
    out[1] = 1;
    Put16(out + 2, far_end.port());
    // The relay's family picks the layout, not the far end's, because the receiving side picks it
    // by the family of the datagram's source. The far end therefore has to be of the same family.
    if (relay.family() == AF_INET6) {
        Put32(out + 4, 0);
        in6_addr a6 = far_end.ipaddr().ipv6_address();
        std::memcpy(out + 8, &a6, 16);
        head = 24;
    } else {
        Put32(out + 4, far_end.ip());
        head = 8;
    }
    std::memcpy(out + head, msg, covered + kCrcSize);
    return socket_->SendTo(out, head + covered + kCrcSize, relay);
}

// Sends the bytes as they are, with no checksum and no holding, so they can overtake datagrams
// still waiting in the held group.
int UdpSocket::Write2(const void* bytes, size_t length, const SocketAddress& to)
{
    return socket_->SendTo(bytes, length, to);
}

int UdpSocket::WriteStraight(const void* bytes, size_t length, const SocketAddress& to)
{
    return WriteStraight(bytes, length, nullptr, 0, to);
}

// Takes the datagram in two pieces so that a caller need not join them. Without an offloading
// batch sender they are joined in a stack buffer here, and a total beyond its size gives -1.
int UdpSocket::WriteStraight(const void* head, size_t head_length, const void* body, size_t body_length,
                             const SocketAddress& to)
{
    const size_t length = head_length + body_length;
    // Without segmentation offload the batch buys nothing over a write in
    // place: the kernel's path per datagram is the cost either way.
    if (!straight_ || !straight_->offload()) {
        if (body_length == 0) return Write2(head, head_length, to);
        uint8_t joined[kBufferSize + 32];
        if (length > sizeof joined) return -1;
        std::memcpy(joined, head, head_length);
        std::memcpy(joined + head_length, body, body_length);
        return Write2(joined, length, to);
    }
    const auto r = straight_->Send(head, head_length, body, body_length, to);
    // Drops tend to come in numbers, so the log line is let through by straight_drop_log_ instead
    // of being written for each one.
    if (r == talk_base::DatagramBatchSender::Result::kDropped && straight_drop_log_.Allow()) {
        const auto c = straight_->counters();
        LOG_WARN("[udpstack] straight datagrams dropped: the writer is behind (%llu queued, %llu sent, %llu dropped)",
                 static_cast<unsigned long long>(c.queued), static_cast<unsigned long long>(c.sent),
                 static_cast<unsigned long long>(c.dropped));
    }
    // A datagram the sender dropped still reports its full length, like one that went out. A
    // refused one, or a sender that is failing, gives -1.
    if (r == talk_base::DatagramBatchSender::Result::kRefused || straight_->failing()) return -1;
    return static_cast<int>(length);
}

namespace {
// The socket whose read batch this thread handles now, and the clock's
// tick when the batch began.
thread_local UdpSocket* t_reading = nullptr;
// Both variables are thread-local, so a write from another thread does not take itself for part of
// the batch. The tick has a meaning only while t_reading is set.
thread_local uint64_t t_read_tick = 0;
}  // namespace

void UdpSocket::OnReadPacket(talk_base::AsyncPacketSocket*, const char* data, size_t length, const SocketAddress& from)
{
    // Writes are only held where they can go out together.
    if (straight_ && t_reading != this) {
        t_reading = this;
        // The clock is read once for the batch; ReadTickMs then gives this tick to whatever the
        // batch's packets call.
        t_read_tick = ClockTickMs();
    }
    OnParsePacket(data, length, from);
}

void UdpSocket::OnReadDone(talk_base::AsyncUDPSocket*)
{
    // Without a batch sender the mark was not set for this socket, so there is nothing gathered or
    // held to send on.
    if (t_reading != this) return;
    // The gathered payloads are queued before the held datagrams are written, so the user thread
    // can start on them without waiting for that system call. The mark is cleared after this, and
    // from then on the thread's writes go out directly.
    stack_->FlushStraight();
    t_reading = nullptr;
    std::lock_guard<std::mutex> lock(held_mu_);
    WriteHeldLocked();
}

// A null mark means the write is not to be held. Otherwise there are two reasons to hold: this
// thread is inside the socket's read batch, or the connection already has a datagram in the
// current group, which a direct write would overtake. Example: at generation 7 a held datagram
// sets the mark to 7, and another thread's write with that mark is held too; once the group is
// written the generation is 8 and the next write goes out directly.
bool UdpSocket::MayHold(const uint64_t* mark) const
{
    return mark && straight_ && (t_reading == this || *mark == held_gen_.load(std::memory_order_acquire));
}

// To be called with held_mu_ locked. The generation moves under that lock, so a relaxed load is
// enough here.
bool UdpSocket::HoldNow(const uint64_t* mark) const
{
    return t_reading == this || *mark == held_gen_.load(std::memory_order_relaxed);
}

// The caller holds held_mu_. Bytes and address are copied, so the caller may use its buffer again
// at once. The length has to fit both 16 bits and the data field.
void UdpSocket::HoldLocked(const uint8_t* bytes, size_t length, const sockaddr_storage& to, socklen_t to_len,
                           uint64_t* mark)
{
    // The room is made at the first held write, so a socket that holds nothing does not pay for
    // it.
    if (!held_) held_.reset(new Held[kMaxHeld]);
    // A full group is written at once to make room. That moves the generation on, which is why the
    // mark is set at the end, from the new value.
    if (held_count_ == kMaxHeld) WriteHeldLocked();
    Held& h = held_[held_count_++];
    h.to = to;
    h.to_len = to_len;
    h.length = static_cast<uint16_t>(length);
    std::memcpy(h.data, bytes, length);
    *mark = held_gen_.load(std::memory_order_relaxed);
}

// The caller holds held_mu_. The group is emptied whatever the outcome, and nothing is tried
// again. The generation moves after the write, so a connection that goes back to writing directly
// cannot get ahead of its own held datagrams.
void UdpSocket::WriteHeldLocked()
{
    if (held_count_ == 0) return;
    talk_base::DatagramBatchSender::Outgoing out[kMaxHeld];
    for (size_t i = 0; i < held_count_; ++i) {
        // The entries point into held_, addresses included, so the group must not change until the
        // write returns; the lock sees to that.
        const Held& h = held_[i];
        out[i] = {h.data, h.length, &h.to, h.to_len};
    }
    if (straight_->WriteGroup(out, held_count_) < 0) {
        // Stopped: the socket writes them itself, or says why not.
        for (size_t i = 0; i < held_count_; ++i) {
            SocketAddress to;
            talk_base::SocketAddressFromSockAddrStorage(held_[i].to, &to);
            socket_->SendTo(held_[i].data, held_[i].length, to);
        }
    }
    held_count_ = 0;
    // Written: a connection marked with this generation writes directly again.
    held_gen_.fetch_add(1, std::memory_order_release);
}

// Adds the checksum to each message and sends them to one address in a single call where it can. A
// count above kMaxGroup is cut, so the caller has to go by the result to learn how many were
// taken.
size_t UdpSocket::WriteGroup(uint8_t* const* msgs, const size_t* payload_lens, size_t count, const SocketAddress& to,
                             uint64_t* mark)
{
    if (count > kMaxGroup) count = kMaxGroup;
    talk_base::DatagramBatchSender::Outgoing out[kMaxGroup];
    sockaddr_storage addr{};
    const auto addr_len = static_cast<socklen_t>(to.ToSockAddrStorage(&addr));
    for (size_t i = 0; i < count; ++i) {
        const size_t covered = msgs[i][7] + payload_lens[i];
        AppendCrc(msgs[i], covered);
        // The entries share one address, and the message bytes are not copied, so both have to
        // last until the write below returns.
        out[i] = {msgs[i], covered + kCrcSize, &addr, addr_len};
    }
    if (MayHold(mark)) {
        std::lock_guard<std::mutex> lock(held_mu_);
        if (HoldNow(mark)) {
            for (size_t i = 0; i < count; ++i)
                HoldLocked(msgs[i], out[i].length, addr, addr_len, mark);
            // Held messages count as taken, though they are written when the group is.
            return count;
        }
    }
    if (straight_) {
        const int n = straight_->WriteGroup(out, count);
        // A result of 0 or more is final even when it is short of count; just a negative one leads
        // on to the single writes.
        if (n >= 0) return static_cast<size_t>(n);
    }
    // No system socket (or stopped): one by one, as the socket takes them.
    size_t n = 0;
    // A failed send does not end the loop, so the result counts successes, which need not be the
    // first n messages.
    for (size_t i = 0; i < count; ++i)
        if (socket_->SendTo(out[i].data, out[i].length, to) > 0) ++n;
    return n;
}

// The header is written from the sender's side, so its two ports change places: a peer's local
// 4000 and remote 5000 become local 5000 and remote 4000 here. The remote port comes from the
// header, not from the datagram's source port, which OnConnectRequest keeps apart in peer_port.
// The caller chooses the id: the header's peer_id for an existing connection, or a candidate for a
// new one.
SOCK_INDEX2 UdpSocket::KeyOf(const Header& h, const SocketAddress& source, uint32_t id) const
{
    SOCK_INDEX2 key;
    key.local_port = h.remote_port;
    key.remote_port = h.local_port;
    key.id = id;
    key.ip = source.ipaddr();
    return key;
}

void UdpSocket::OnParsePacket(const char* data, size_t length, const SocketAddress& from)
{
    const auto* d = reinterpret_cast<const uint8_t*>(data);
    // This has to come first, since the tests below read bytes 5 and 22 of the header. Short
    // datagrams go to the application as raw messages.
    if (length < kHeaderSize) {
        stack_->OnRecieveUnkownMsg(from, data, static_cast<int>(length));
        return;
    }
    // A straight datagram is kind 0 with the mark; a control message of
    // another kind whose auxiliary value happens to be the mark is not one.
    if (Get16(d + 22) == kStraightMark && d[5] == UDP_DATA_NOACK) {
        OnStraight(d, length, from);
        return;
    }
    // A datagram under 32 bytes goes this way even without the magic; ParseControl then decides
    // whether it is unknown or dropped. Longer ones without the magic can only be relayed or
    // unknown.
    if (length < 32 || HasMagic(d, length)) {
        OnControl(d, length, from, from, false);
        return;
    }
    OnRelay(d, length, from);
}

void UdpSocket::OnStraight(const uint8_t* d, size_t length, const SocketAddress& from)
{
    const Header h = DecodeHeader(d);
    // The header may name less than what arrived, and the rest is then ignored, but not more. The
    // subtraction cannot wrap, because OnParsePacket has checked the length against kHeaderSize.
    if (h.payload_len > length - kHeaderSize) return;
    udpstack_connection_ptr conn = table_->find(KeyOf(h, from, h.peer_id));
    if (!conn) return;
    conn->OnAckStraight(d + kHeaderSize, h.payload_len);
}

// Example of the path: A sends to node R with hop count 1, naming B. R puts A's address in place
// of B's, sets the count to 0 and sends the datagram to B. B sees 0 and handles the wrapped
// message as control traffic from A that arrived by way of R. Any other hop count is ignored.
void UdpSocket::OnRelay(const uint8_t* d, size_t length, const SocketAddress& from)
{
    const bool v6 = from.family() == AF_INET6;
    const size_t head = v6 ? 24 : 8;
    if ((v6 && length < 48) || d[0] != kRelayTag) {
        stack_->OnRecieveUnkownMsg(from, reinterpret_cast<const char*>(d), static_cast<int>(length));
        return;
    }
    // The length test stands first so that the magic and the byte at head + 4 are read inside the
    // datagram.
    if (length < head + kHeaderSize || !HasMagic(d + head, length - head) || d[head + 4] < 2) {
        stack_->OnRecieveUnkownMsg(from, reinterpret_cast<const char*>(d), static_cast<int>(length));
        return;
    }
    // Forwarding for others and wrapped control traffic are a relay node's
    // business; a stack that is not one drops them.
    if (!stack_->relay_enabled()) {
        stack_->CountRelayDropped();
        return;
    }
    SocketAddress named;
    if (v6) {
        in6_addr a6;
        std::memcpy(&a6, d + 8, 16);
        named = SocketAddress(talk_base::IPAddress(a6), Get16(d + 2));
    } else {
        named = SocketAddress(Get32(d + 4), Get16(d + 2));
    }
    const uint8_t hops = d[1];
    if (hops == 0) {
        OnControl(d + head, length - head, named, from, true);
    } else if (hops == 1) {
        uint8_t out[kBufferSize + 64];
        // The datagram is copied because the head is about to change and the receive buffer is
        // read-only here. One that does not fit is dropped whole.
        if (length > sizeof out) return;
        std::memcpy(out, d, length);
        out[1] = 0;
        // The target's address gives way to the sender's, so the far end learns whom to answer.
        // The wrapped message and its checksum go on as they came.
        Put16(out + 2, from.port());
        if (v6) {
            in6_addr a6 = from.ipaddr().ipv6_address();
            std::memcpy(out + 8, &a6, 16);
        } else {
            Put32(out + 4, from.ip());
        }
        if (named.family() == from.family()) socket_->SendTo(out, length, named);
    }
}

// `source` is the connection's address (the far end when relayed), `sender`
// the datagram's sender (the relay node when relayed).
void UdpSocket::OnControl(const uint8_t* d, size_t length, const SocketAddress& source, const SocketAddress& sender,
                          bool relayed)
{
    Message m;
    ParseResult r = ParseControl(d, length, &m);
    // Unknown datagrams go up with the address of the real sender, which for relayed ones is the
    // node, not the far end.
    if (r == ParseResult::kUnknown) {
        stack_->OnRecieveUnkownMsg(sender, reinterpret_cast<const char*>(d), static_cast<int>(length));
        return;
    }
    if (r == ParseResult::kDrop) return;
    // These three kinds are dealt with before the lookup: a connect request makes its own
    // connection, and pings and pongs belong to none.
    switch (m.h.kind) {
    case UDP_CONNECT:
        OnConnectRequest(m, source, sender, relayed);
        return;
    case UDP_PING:
        AnswerPing(m, source, sender);
        return;
    case UDP_PONG:
        stack_->OnReceivePong(sender, reinterpret_cast<const char*>(m.payload), m.h.seq);
        return;
    default:
        break;
    }
    // The reference in conn keeps the connection alive while its handler runs, even if the table
    // lets go of it meanwhile. Messages for a connection not in the table are dropped without an
    // answer.
    udpstack_connection_ptr conn = table_->find(KeyOf(m.h, source, m.h.peer_id));
    if (!conn) return;
    switch (m.h.kind) {
    case UDP_DATA_NOACK:
    case UDP_DATA:
        conn->OnAck(m);
        break;
    case UDP_BIGPACK_PART:
        conn->OnBigpackPart(m);
        break;
    case UDP_DISCONNECT:
        conn->OnDisconnect(m);
        break;
    case UDP_CONNECT_OK:
        conn->OnConnectAck(m);
        break;
    case UDP_KEEPALIVE:
        conn->OnKeepAlive(m);
        break;
    case UDP_BIGPACK_OVER:
        conn->OnBigpackOver(m);
        break;
    case UDP_KCP:
        conn->HandleKcpMsg(m);
        break;
    case UDP_KEEPALIVE_RES:
        conn->OnKeepAliveRes(m);
        break;
    case UDP_DISCONNECT_RES:
        conn->OnDisconnectRes(m);
        break;
    case UDP_CONNECT_RES:
        conn->OnConnectRes(m);
        break;
    case UDP_BIGPACK_RES:
        conn->OnBigpackSendRes(m);
        break;
    case UDP_ACK_RES:
        conn->OnAckRes(m);
        break;
    case UDP_PSEUDOTCP:
        conn->HandlePseudoTcpMsg(m);
        break;
    default:
        break;
    }
}

void UdpSocket::OnConnectRequest(const Message& m, const SocketAddress& source, const SocketAddress& sender,
                                 bool relayed)
{
    // Requests with cipher 0 skip this comparison; a repeat of one is caught below while its
    // connection is still accepting.
    if (m.h.cipher != 0) {
        // A replayed request is compared over what arrived, not over stale
        // bytes of a receive buffer.
        std::lock_guard<std::mutex> lock(connect_mu_);
        std::string bytes(reinterpret_cast<const char*>(m.data), m.length);
        if (bytes == last_encrypted_connect_) return;
        last_encrypted_connect_ = std::move(bytes);
    }
    // Looks for the first free id for this address and pair of ports. With ids 0 and 1 taken by
    // connections past accepting, the new one gets 2; if id 1 were still accepting, the request
    // would count as a repeat and end there. When 0 to 254 are all taken, the request is dropped
    // without an answer.
    for (uint32_t id = 0; id <= 254; ++id) {
        SOCK_INDEX2 key = KeyOf(m.h, source, id);
        udpstack_connection_ptr conn = table_->find(key);
        if (conn) {
            if (conn->state == kConnAccepting) return;  // a retransmitted request
            continue;
        }
        // With encryption off in this stack the connection is made with mode 0, whatever cipher
        // the request names.
        const int mode = stack_->encryption() ? m.h.cipher : 0;
        conn = table_->create_connection(key, false, mode, std::string(), sender);
        if (!conn) return;
        conn->peer_port = source.port();
        // Relay and window are set before OnConnectRequest, so that the handling of the request
        // already works with them.
        if (relayed) conn->SetRelay(source);
        conn->SetUseBigKcpWnd(stack_->big_kcp_window());
        conn->OnConnectRequest(m);
        return;
    }
}

// The answer goes to reply_to, but its payload tells the address in source, so the pinging side
// learns how it is seen from here. Of the 32 payload bytes, 0 holds the family, 4 onwards the
// address, 20 the port and 24 the time in seconds; the rest stay zero. The sequence number is sent
// back as it came, so the answer can be matched to its ping.
void UdpSocket::AnswerPing(const Message& m, const SocketAddress& source, const SocketAddress& reply_to)
{
    if (!stack_->AllowPong(reply_to)) return;
    uint8_t out[kHeaderSize + 32 + kCrcSize];
    Header h;
    h.version = 2;
    h.kind = UDP_PONG;
    h.payload_len = 32;
    h.local_port = m.h.remote_port;
    h.remote_port = m.h.local_port;
    h.own_id = m.h.peer_id;
    h.peer_id = 0;
    h.seq = m.h.seq;
    EncodeHeader(h, out);
    uint8_t* p = out + kHeaderSize;
    std::memset(p, 0, 32);
    // The family byte is the peers' value for IPv6 (30), not Linux's.
    p[0] = source.family() == AF_INET6 ? 30 : 2;
    if (source.family() == AF_INET6) {
        in6_addr a6 = source.ipaddr().ipv6_address();
        std::memcpy(p + 4, &a6, 16);
    } else {
        in_addr a4 = source.ipaddr().ipv4_address();
        std::memcpy(p + 4, &a4, 4);
    }
    Put16(p + 20, source.port());
    Put32(p + 24, static_cast<uint32_t>(ClockUnixSeconds()));
    Write(out, 32, reply_to);
}

// --- CUdpStack --------------------------------------------------------------

void CUdpStack::StackThread::Run()
{
    // Runs on the new thread itself, before its message loop takes anything.
    stack_->OnMsgThreadBegin();
    Thread::Run();
}

void CUdpStack::StackThread::OnStop()
{
    LOG_INFO("[udp] CUdpStack::MyThread::OnStop");
    stack_->OnSysError();
}

// A socket server passed in stays the caller's and has to outlive the stack; with null the stack
// makes and owns one. The socket thread is given that pointer, so own_ss_ has to be declared ahead
// of socket_thread_.
CUdpStack::CUdpStack(talk_base::SocketServer* ss)
    : own_ss_(ss ? nullptr : new talk_base::PhysicalSocketServer),
      socket_thread_(this, ss ? ss : own_ss_.get()),
      user_thread_(this, nullptr),
      event_thread_(this, nullptr),
      table_(this),
      rng_(std::random_device{}())
{
}

CUdpStack::~CUdpStack()
{
    Close();
}

uint32_t CUdpStack::Random()
{
    // A draw changes the generator's state, so threads have to take turns.
    std::lock_guard<std::mutex> lock(rng_mu_);
    return static_cast<uint32_t>(rng_());
}

void CUdpStack::SetPresharedKey(const std::string& key)
{
    psk_ = key;
    // The id is the key's MD5 digest, under which GetAeskey finds the key again, so the two have
    // to change together.
    psk_id_ = key.empty() ? std::string() : md5_encode2(key.data(), static_cast<int>(key.size()));
}

std::string CUdpStack::GetAeskey(const std::string& identifier)
{
    if (psk_.empty() || identifier != psk_id_) return std::string();
    return psk_;
}

// A port other than 0 is the one port tried. With 0 a free one is searched for and written back to
// port. The result is 0 on success and 3 when no socket could be opened.
int CUdpStack::Open(uint16_t& port, const SocketAddress& bind_address, int ipv6_only)
{
    // The key pair is made once and kept for later opens. If that fails, this Open still goes on,
    // and the next one tries again.
    if (encryption_ && !rsa_made_) {
        if (rsa_.initialize(true, 1024)) {
            char* pem = nullptr;
            int n = rsa_.pem_output_public_key(&pem);
            if (n > 0) public_key_pem_.assign(pem, static_cast<size_t>(n));
            // The buffer is allocated by the call above and belongs to this function; deleting
            // null is harmless if there was none.
            delete[] pem;
            rsa_made_ = true;
        }
    }
    const int family = bind_address.family() == AF_INET6 ? AF_INET6 : AF_INET;
    // On failure line tells the two cases apart: 93 when no socket could be created, 0 when the
    // bind failed. The search below goes on after the second but gives up after the first, since
    // another port would not help. On success the caller gets the socket and has to pass it on.
    auto try_port = [&](uint16_t p, int* line) -> talk_base::AsyncSocket* {
        talk_base::AsyncSocket* s = socket_thread_.socketserver()->CreateAsyncSocket(family, SOCK_DGRAM);
        if (!s) {
            *line = 93;
            return nullptr;
        }
        // This has to happen before the bind, after which the system no longer accepts the option.
        // A failure is logged and the socket used all the same.
        if (family == AF_INET6 && s->SetOption(talk_base::Socket::OPT_IPV6_V6ONLY, ipv6_only) != 0)
            LOG_WARN("[%s] set ipv6 only option failed, error:%d", "OpenEx", s->GetError());
        SocketAddress at(bind_address.ipaddr(), p);
        if (s->Bind(at) != 0) {
            LOG_ERROR("[udpstack] bind %s error , errorno = %d", at.ToString().c_str(), s->GetError());
            delete s;
            *line = 0;
            return nullptr;
        }
        SetBuffer(s, talk_base::Socket::OPT_RCVBUF);
        SetBuffer(s, talk_base::Socket::OPT_SNDBUF);
        return s;
    };
    talk_base::AsyncSocket* raw = nullptr;
    int line = 0;
    if (port != 0) {
        raw = try_port(port, &line);
        if (!raw) {
            if (line == 93) {
                LOG_ERROR("[udpstack] create socket failed @ %d", 93);
            } else {
                LOG_ERROR("[udpstack] open socket failed @ %d", 131);
            }
            return 3;
        }
    } else {
        // The random part is 0 to 1008 and a step is added before the first try. From 15111 the
        // search can make 454 tries, the last at 65394, before it reaches the end.
        uint32_t p = kPortSearchStart + Random() % 1009;
        for (;;) {
            p += kPortSearchStep;
            // Checked while p is still 32 bits wide, so the cast below cannot cut it.
            if (p >= kPortSearchEnd) {
                LOG_ERROR("[udpstack] open socket failed @ %d", 120);
                return 3;
            }
            raw = try_port(static_cast<uint16_t>(p), &line);
            if (raw) break;
            if (line == 93) {
                LOG_ERROR("[udpstack] create socket failed @ %d", 93);
                return 3;
            }
        }
        port = static_cast<uint16_t>(p);
    }
    auto sock = std::make_shared<UdpSocket>(raw, &table_, this);
    {
        // The lock guards the pointer, not the socket; other threads take their own reference
        // through getUdpSock.
        std::lock_guard<std::mutex> lock(sock_mu_);
        sock_ = sock;
    }
    // The threads start after sock_ is set, so what they run can already find the socket. The flag
    // keeps a further Open from starting them twice.
    if (start_threads_ && !threads_running_) {
        socket_thread_.SetName("UdpStack", nullptr);
        socket_thread_.Start();
        if (user_thread_enabled_) {
            user_thread_.SetName("UdpStackUser", nullptr);
            user_thread_.Start();
        }
        if (event_thread_enabled_) {
            event_thread_.SetName("UdpStackEvent", nullptr);
            event_thread_.Start();
        }
        threads_running_ = true;
    }
    LOG_DEBUG("[udp] support straight send function");
    return 0;
}

void CUdpStack::Close()
{
    if (threads_running_) {
        if (event_thread_enabled_) event_thread_.Stop();
        // The user thread stops before the socket thread, which may go on queueing calls for it;
        // those end up in pending below.
        if (user_thread_enabled_) user_thread_.Stop();
        socket_thread_.Stop();
        threads_running_ = false;
    }
    // What the stopped user thread did not run is let go (outside the lock:
    // it may hold the last reference to a connection), and its places in the
    // backlog with it, so a stack opened again starts clean.
    std::vector<std::function<void()>> pending;
    {
        std::lock_guard<std::mutex> lock(deliver_mu_);
        pending.swap(deliveries_);
    }
    // Cleared here and not at the end of the function, while the socket and the table still exist
    // for a connection that goes with these calls.
    pending.clear();
    // This run is used by the reading thread without a lock, so it may be touched only after that
    // thread has stopped.
    straight_run_.reset();
    user_backlog_.store(0, std::memory_order_relaxed);
    UdpSocketPtr sock;
    {
        std::lock_guard<std::mutex> lock(sock_mu_);
        // From here getUdpSock returns null and new connects get kUdpErrNotOpen. A thread that
        // already has a reference keeps the object alive, though closed.
        sock = std::move(sock_);
    }
    if (sock) sock->Close();
    table_.close();
}

// Makes the connection and starts the request; a result of 0 does not mean that the peer has
// answered. In the relayed case peer is the node the datagrams go to, while the key names the far
// end.
int CUdpStack::SendConnectMsg(const SocketAddress& peer, const std::string& preshared_key, SOCK_INDEX2* key_out,
                              void* user_data, int cipher_mode, int timeout_ms, bool relayed,
                              const SocketAddress& far_end)
{
    UdpSocketPtr sock = getUdpSock();
    if (!sock) return kUdpErrNotOpen;
    SOCK_INDEX2 key;
    key.local_port = sock->GetLocalAddress().port();
    const SocketAddress& target = relayed ? far_end : peer;
    key.remote_port = target.port();
    key.ip = target.ipaddr();
    const int mode = encryption_ ? cipher_mode : 0;
    udpstack_connection_ptr conn = table_.create_connection(key, true, mode, preshared_key, peer);
    if (!conn) return kUdpErrNoConnection;
    if (relayed) conn->SetRelay(far_end);
    conn->SetUseBigKcpWnd(big_kcp_window_);
    // Set before SendConnect, since the answer can arrive on the socket thread before this
    // function returns. key_out gets the connection's own key, which is the one to use in later
    // calls.
    conn->user_data = user_data;
    if (key_out) *key_out = conn->key;
    conn->SendConnect(mode, timeout_ms);
    return 0;
}

// Chooses the route. Reliable data goes through pseudo TCP or KCP when the connection has one of
// them, and pseudo TCP is asked first. Unreliable data on such a connection goes as one plain
// message, up to kMaxPlainMessage. With neither enabled, longer messages go out through SendBig,
// up to kMaxMessage.
int CUdpStack::SendTo(const char* data, int length, const SOCK_INDEX2& key, void* tag, bool reliable)
{
    if (!data) return kUdpErrNullData;
    // The sign is tested first, because a negative length would become a huge number in the cast.
    // A length of 0 passes.
    if (length < 0 || static_cast<uint32_t>(length) > kMaxMessage) return kUdpErrTooLong;
    udpstack_connection_ptr conn = table_.find(key);
    if (!conn) return kUdpErrNoConnection;
    if (conn->getPseudoTcpEnabled()) {
        if (reliable) return conn->WritePseudoTcpRealData(data, length, tag);
        if (static_cast<size_t>(length) > kMaxPlainMessage) return kUdpErrTooLong;
        return conn->SendNormal(data, length, key, tag, false);
    }
    if (conn->getKcpEnabled()) {
        if (reliable) return conn->SendKcpRealData(data, length, tag) ? 0 : kUdpErrNoConnection;
        if (static_cast<size_t>(length) > kMaxPlainMessage) return kUdpErrTooLong;
        return conn->SendNormal(data, length, key, tag, false);
    }
    if (static_cast<size_t>(length) <= kMaxPlainMessage) return conn->SendNormal(data, length, key, tag, reliable);
    return conn->SendBig(data, length, key, tag, reliable);
}

int CUdpStack::SendToStraight(const char* data, int length, const SOCK_INDEX2& key)
{
    if (!data) return kUdpErrNullData;
    // Straight data has no route for big messages, so the limit is that of a plain one.
    if (length < 0 || static_cast<size_t>(length) > kMaxPlainMessage) return kUdpErrTooLong;
    udpstack_connection_ptr conn = table_.find(key);
    if (!conn) return kUdpErrNoConnection;
    return conn->SendStraight(data, length);
}

// Sends raw bytes outside any connection. The result is 0 in every case, even when no socket is
// open.
int CUdpStack::SendTo(const char* data, int length, const SocketAddress& to)
{
    UdpSocketPtr sock = getUdpSock();
    if (sock && data && length >= 0) sock->Write2(data, static_cast<size_t>(length), to);
    return 0;
}

int CUdpStack::Disconnect(const SOCK_INDEX2& key)
{
    LOG_INFO("[udp] Disconnect");
    udpstack_connection_ptr conn = table_.find(key);
    if (!conn) return kUdpErrNoConnection;
    conn->SendDisconnect();
    return 0;
}

bool CUdpStack::SetTrafficResetInterval(const SOCK_INDEX2& key, uint32_t seconds)
{
    udpstack_connection_ptr conn = table_.find(key);
    if (!conn) return false;
    conn->SetTrafficResetInterval(seconds);
    return true;
}

int CUdpStack::getKeepaliveRTT(const SOCK_INDEX2& key)
{
    udpstack_connection_ptr conn = table_.find(key);
    return conn ? conn->getKeepaliveRTT() : -1;
}

SocketAddress CUdpStack::getAddress()
{
    UdpSocketPtr sock = getUdpSock();
    return sock ? sock->GetLocalAddress() : SocketAddress();
}

UdpStackDrops CUdpStack::drops()
{
    UdpStackDrops d;
    d.waiting = waiting_dropped();
    d.relay = relay_dropped();
    // Without an open socket the fields filled in here keep their defaults, the user thread's
    // counts included.
    if (UdpSocketPtr sock = getUdpSock()) {
        d.truncated = sock->read_truncated();
        d.user_behind = user_behind_.load(std::memory_order_relaxed);
        d.user_straight = user_straight_.load(std::memory_order_relaxed);
        d.writer = sock->write_counters();
    }
    return d;
}

// Returns a reference of the caller's own, so the socket outlasts the caller's use of it even if
// Close runs meanwhile.
UdpSocketPtr CUdpStack::getUdpSock()
{
    std::lock_guard<std::mutex> lock(sock_mu_);
    return sock_;
}

// The socket thread stands in when there is no event thread. getUserThread gives null in its case,
// so its callers have to check.
talk_base::Thread* CUdpStack::getEventThread()
{
    return event_thread_enabled_ ? &event_thread_ : &socket_thread_;
}

talk_base::Thread* CUdpStack::getUserThread()
{
    return user_thread_enabled_ ? &user_thread_ : nullptr;
}

int CUdpStack::rsa_decode(const unsigned char* input, int length, std::string& output)
{
    return rsa_.decode(input, length, output);
}

// Counts by whole clock seconds and starts afresh when the second changes. Example: 12 pings from
// one source within a second get 10 answers and add 2 to pongs_limited_; 30 sources with 10 pings
// each get 200 answers between them. Clearing the map also keeps it from growing with old sources.
bool CUdpStack::AllowPong(const SocketAddress& to)
{
    const uint64_t second = ClockTickMs() / 1000;
    std::lock_guard<std::mutex> lock(pong_mu_);
    if (second != pong_second_) {
        pong_second_ = second;
        pong_count_ = 0;
        pong_per_source_.clear();
    }
    auto& [at, count] = pong_per_source_[to];
    if (at != second) {
        at = second;
        count = 0;
    }
    if (count >= kPongsPerSource || pong_count_ >= kPongsInAll) {
        ++pongs_limited_;
        return false;
    }
    ++count;
    ++pong_count_;
    return true;
}

void CUdpStack::Deliver(std::function<void()> fn, bool via_user)
{
    if (via_user && user_thread_enabled_) {
        // Straight payloads gathered before this call go first.
        if (Gathering()) FlushStraight();
        bool post;
        {
            std::lock_guard<std::mutex> lock(deliver_mu_);
            // A message is posted only when the queue was empty, since otherwise one is already on
            // its way and OnMessage takes the whole queue. Three calls queued before the user
            // thread wakes cost one message.
            post = deliveries_.empty();
            deliveries_.push_back(std::move(fn));
        }
        if (post) user_thread_.Post(this, kMsgDeliveries);
        return;
    }
    // Without a user thread the call runs right here, on the caller's thread.
    fn();
}

bool CUdpStack::UserIdle()
{
    std::lock_guard<std::mutex> lock(deliver_mu_);
    // An empty queue is not enough: calls already swapped out by OnMessage may still be running,
    // and a payload handed on in place would overtake them.
    return deliveries_.empty() && !user_delivering_;
}

// Adds first and takes the place back on refusal, so two threads cannot both get the last one.
// Whoever runs the payload has to give its place back.
bool CUdpStack::TakeUserPlace()
{
    if (user_backlog_.fetch_add(1, std::memory_order_relaxed) < kMaxUserBacklog) return true;
    user_backlog_.fetch_sub(1, std::memory_order_relaxed);
    user_behind_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void CUdpStack::DeliverStraight(std::function<void()> fn, bool via_user)
{
    if (!via_user || !user_thread_enabled_) {
        fn();
        return;
    }
    // A load and a store cost less than an atomic add, but count right only while one thread at a
    // time comes through here.
    user_straight_.store(user_straight_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    const bool lone = straight_lone_.Next();
    if (!TakeUserPlace()) return;
    // A lone payload with the user thread idle is run on this thread, which saves the switch and
    // overtakes nothing.
    if (lone && UserIdle()) {
        fn();
        user_backlog_.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    Deliver(
        [this, fn = std::move(fn)] {
            fn();
            // The place is given back after the call has run, so the backlog counts payloads not
            // yet handled, not just those still queued.
            user_backlog_.fetch_sub(1, std::memory_order_relaxed);
        },
        true);
}

// True only on the thread that is inside a read batch, and only for the stack whose socket is
// being read.
bool CUdpStack::Gathering() const
{
    return t_reading && t_reading->stack() == this;
}

uint64_t CUdpStack::ReadTickMs() const
{
    return Gathering() ? t_read_tick : ClockTickMs();
}

// Gives the string to fill with the next payload, or null outside a read batch. The place counts
// as used only once CommitStraight has run; until then the same string is handed out again, so a
// dropped payload costs no new memory.
std::string* CUdpStack::StraightRoom()
{
    if (!Gathering()) return nullptr;
    if (!straight_run_) {
        {
            std::lock_guard<std::mutex> lock(deliver_mu_);
            if (!spare_runs_.empty()) {
                straight_run_ = std::move(spare_runs_.back());
                spare_runs_.pop_back();
            }
        }
        if (!straight_run_) straight_run_ = std::make_shared<StraightRun>();
    }
    StraightRun& run = *straight_run_;
    // Items outlive their use in a recycled run, so it grows only when its earlier strings are
    // used up.
    if (run.used == run.items.size()) {
        run.items.emplace_back();
        run.items.back().bytes.reserve(udpwire::kBufferSize);
    }
    return &run.items[run.used].bytes;
}

// To be called on the reading thread after StraightRoom has given out a string, as the current run
// is used without a check.
void CUdpStack::GatherStraight(udpstack_connection* conn, bool via_user)
{
    StraightRun& run = *straight_run_;
    StraightItem& item = run.items[run.used];
    if (!via_user || !user_thread_enabled_) {
        // Not gathered: the room is used again for the next one.
        OnRecieveStraight(conn, item.bytes.data(), static_cast<int>(item.bytes.size()));
        return;
    }
    user_straight_.store(user_straight_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    const bool lone = straight_lone_.Next();
    if (!TakeUserPlace()) return;  // the room is used again
    // The run has to be empty as well: payloads gathered earlier in this batch are not queued yet,
    // so UserIdle does not see them and this one would overtake them.
    if (lone && run.used == 0 && UserIdle()) {
        // Handed on here, in the place it took (the room is used again).
        OnRecieveStraight(conn, item.bytes.data(), static_cast<int>(item.bytes.size()));
        user_backlog_.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    CommitStraight(conn, nullptr, false);
}

// Marks the filled item as used. With held null, a reference is taken from conn when one is
// needed.
void CUdpStack::CommitStraight(udpstack_connection* conn, std::shared_ptr<udpstack_connection> held, bool message)
{
    StraightRun& run = *straight_run_;
    StraightItem& item = run.items[run.used];
    item.conn = conn;
    item.message = message;
    // A run of one connection's payloads holds one reference for all of
    // them (its items are let go together, after the last has run).
    const bool kept = run.used > 0 && run.items[run.used - 1].conn == conn;
    // For items of connections A, A, B, A, references are kept at the first, third and fourth; the
    // second relies on the first.
    if (!kept) item.held = held ? std::move(held) : conn->shared_from_this();
    // A full run is queued at once, and the next StraightRoom starts another.
    if (++run.used == kMaxStraightRun) FlushStraight();
}

// Messages join the same run as straight payloads, which keeps the two in order of arrival. They
// take no place in the backlog and so are not dropped when it is full.
void CUdpStack::DeliverReceived(std::shared_ptr<udpstack_connection> conn, std::string bytes)
{
    if (user_thread_enabled_) {
        if (std::string* room = StraightRoom()) {
            room->swap(bytes);
            // Read before conn is moved from in the next call.
            udpstack_connection* raw = conn.get();
            CommitStraight(raw, std::move(conn), true);
            return;
        }
    }
    Deliver([this, conn = std::move(conn), b = std::move(bytes)] { OnRecieve(conn.get(), b.data(), static_cast<int>(b.size())); },
            true);
}

// Queues the whole run as one call. The move leaves straight_run_ empty, so the reading thread no
// longer touches a run the user thread may be working on.
void CUdpStack::FlushStraight()
{
    if (!straight_run_ || straight_run_->used == 0) return;
    std::shared_ptr<StraightRun> run = std::move(straight_run_);
    bool post;
    {
        std::lock_guard<std::mutex> lock(deliver_mu_);
        post = deliveries_.empty();
        deliveries_.push_back([this, run] { RunStraight(run); });
    }
    if (post) user_thread_.Post(this, kMsgDeliveries);
}

void CUdpStack::RunStraight(const std::shared_ptr<StraightRun>& run)
{
    size_t straight = 0;
    for (size_t i = 0; i < run->used; ++i) {
        StraightItem& item = run->items[i];
        // The run is let go only after the user thread's burst is through
        // (ReleaseRun), so what is written out at its end may point here.
        if (lasting_runs_) zv::Burst::Lasting(item.bytes.data(), item.bytes.size());
        if (item.message) {
            OnRecieve(item.conn, item.bytes.data(), static_cast<int>(item.bytes.size()));
        } else {
            OnRecieveStraight(item.conn, item.bytes.data(), static_cast<int>(item.bytes.size()));
            ++straight;
        }
    }
    // Their places in the backlog, in one go: the socket thread takes them
    // one by one on the same line.
    user_backlog_.fetch_sub(straight, std::memory_order_relaxed);
    // With lasting runs the bytes may still be wanted by the open burst, so OnMessage releases the
    // run later. Otherwise nothing was promised about them and the run can go back now.
    if (lasting_runs_) {
        ran_.push_back(run);
        return;
    }
    ReleaseRun(run);
}

// Empties a run for reuse, keeping its strings and their room. The references are dropped before
// the lock is taken, because one of them may be the last and destroy its connection.
void CUdpStack::ReleaseRun(const std::shared_ptr<StraightRun>& run)
{
    for (size_t i = 0; i < run->used; ++i) {
        StraightItem& item = run->items[i];
        item.conn = nullptr;
        item.held.reset();
        // Swapping with an empty string really frees the memory, which clear would not, so one
        // large message does not tie it up in a spare run.
        if (item.bytes.capacity() > kKeptStringBytes) std::string().swap(item.bytes);
    }
    run->used = 0;
    std::lock_guard<std::mutex> lock(deliver_mu_);
    if (spare_runs_.size() < kSpareStraightRuns) spare_runs_.push_back(run);
}

void CUdpStack::OnMessage(talk_base::Message* msg)
{
    if (msg->message_id == kMsgDeliveries) {
        {
            std::lock_guard<std::mutex> lock(deliver_mu_);
            // running_ was emptied at the end of the previous round, so the queue gets an empty
            // vector back. The flag is set under the same lock, which leaves no moment in which
            // UserIdle sees neither the queue nor the running calls.
            running_.swap(deliveries_);  // both keep their room
            user_delivering_ = true;
        }
        // The inner loop moves i on. With a call, a run and another call queued, the first burst
        // covers the call and the run, the run is released, and a second burst covers the last
        // call. Inside an outer burst ran_ stays empty and one burst covers them all.
        for (size_t i = 0; i < running_.size();) {
            {
                // One burst for the calls up to and with the next run of
                // gathered payloads (up to kMaxStraightRun of them): the
                // frames they hand to the virtual interface are written as
                // one batch when it ends, from the run's own bytes when this
                // burst is the outermost (it is flushed at its end, and the
                // run is let go right after it).
                lasting_runs_ = !zv::Burst::Open();
                zv::Burst burst;
                while (i < running_.size()) {
                    running_[i++]();
                    if (!ran_.empty()) break;
                }
            }
            lasting_runs_ = false;
            // Reached after the burst's scope has closed, so its frames are written and the bytes
            // they point to may be used again.
            for (const auto& run : ran_) ReleaseRun(run);
            ran_.clear();
        }
        // The calls are destroyed outside the lock, as one may hold the last reference to a
        // connection, and before the user thread is declared idle.
        running_.clear();
        std::lock_guard<std::mutex> lock(deliver_mu_);
        user_delivering_ = false;
        return;
    }
    // Messages with another id are not acted on. Their data is freed, and the pointer cleared so
    // that it is not freed twice.
    delete msg->pdata;
    msg->pdata = nullptr;
}
