/*
 * Builds ICMP and ICMPv6 echo requests, sends them through a socket object and picks the matching
 * answers out of whatever that socket receives. A context has to be created first, because the
 * identifier it stores is stamped into its requests and compared with each parsed message. Sending
 * packs into a stack buffer and hands that to the socket. Receiving loops over poll, read and
 * parse until an answer, an error or the deadline ends it. The packers and parsers touch no
 * context, so they work on plain bytes alone.
 */
#include "netbase/icmp/net_icmp_ping.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

std::atomic<uint16_t> global_icmp_id_{4660};
std::atomic<uint16_t> global_icmp_seq_{4567};

namespace {

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kTimeExceeded = 11;
constexpr uint8_t kEcho6Request = 128;
constexpr uint8_t kEcho6Reply = 129;
// ICMPv6 numbers its messages apart from ICMPv4, where type 3 means destination unreachable, so
// the two parsers must not share these constants.
constexpr uint8_t kTime6Exceeded = 3;
constexpr size_t kIcmpHeader = 8;
constexpr size_t kIp6Header = 40;
constexpr uint8_t kNextHeaderIcmp6 = 58;

// Reads network byte order on any host: bytes 0x01 0x02 give 0x0102, that is 258.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Length of a well-formed IPv4 header at `p`, or 0.
size_t IpHeaderLength(const uint8_t* p, size_t length)
{
    if (length < 20 || (p[0] >> 4) != 4) return 0;
    // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes, 0x46
    // gives 24, and 0x44 gives 16, which is below the minimum and answers 0.
    const size_t hl = static_cast<size_t>(p[0] & 0x0F) * 4;
    return hl >= 20 && hl <= length ? hl : 0;
}

// The identifier and sequence of the echo request quoted by an ICMP error
// whose body (after its own 8-byte header) is `q`: our request's IPv4 header
// and at least its first 8 bytes. False when it quotes no echo request.
bool QuotedEcho(const uint8_t* q, size_t length, bool with_ip_header, uint16_t* id, uint16_t* seq)
{
    size_t at = 0;
    if (with_ip_header) {
        at = IpHeaderLength(q, length);
        // Byte 9, the protocol field, may be read only after IpHeaderLength has proved that at
        // least 20 bytes are there.
        if (at == 0 || q[9] != IPPROTO_ICMP) return false;
    }
    // With a 20-byte quoted header this asks for 28 bytes, which covers the identifier and
    // sequence read below. Both results stay untouched when the answer is false.
    if (length < at + kIcmpHeader || q[at] != kEchoRequest) return false;
    *id = Get16(q + at + 4);
    *seq = Get16(q + at + 6);
    return true;
}

// The identifier and sequence of the ICMPv6 echo request at `q`, if it is one.
bool Echo6Request(const uint8_t* q, size_t length, uint16_t* id, uint16_t* seq)
{
    if (length < kIcmpHeader || q[0] != kEcho6Request) return false;
    *id = Get16(q + 4);
    *seq = Get16(q + 6);
    return true;
}

// A quoted IPv6 packet carrying our echo request directly after its fixed
// header (our requests carry no extension header).
bool QuotedEcho6(const uint8_t* q, size_t length, uint16_t* id, uint16_t* seq)
{
    // Byte 6 is the next-header field. The length test comes first, so the subtraction below
    // cannot wrap; with the echo header, a usable quote has at least 48 bytes.
    if (length < kIp6Header || (q[0] >> 4) != 6 || q[6] != kNextHeaderIcmp6) return false;
    return Echo6Request(q + kIp6Header, length - kIp6Header, id, seq);
}

}  // namespace

std::unique_ptr<zv::platform::IIcmpSocket> MakeSystemEchoSocket()
{
    auto ping = zv::platform::MakePingSocketLinux();
    // Opening is the probe for whether a ping socket is permitted. On failure that object is
    // dropped and the raw one is returned unopened, so a failure to open it shows up only in
    // CreateContext.
    if (ping->Open()) return ping;
    return zv::platform::MakeIcmpSocketLinux();
}

std::unique_ptr<zv::platform::IIcmpSocket> MakeSystemEcho6Socket()
{
    auto ping = zv::platform::MakePing6SocketLinux();
    if (ping->Open()) return ping;
    return zv::platform::MakeIcmp6SocketLinux();
}

int parse_net_icmp6_reply(const zv::platform::IcmpReceipt& receipt, const uint8_t* data, size_t length,
                          net_icmp_reply* out)
{
    *out = net_icmp_reply{};
    if (!data) return kIcmpPingSocketError;
    // For a queued error the type comes from the receipt and the bytes start at the request's own
    // ICMPv6 header, so no outer header is skipped. Other error types leave the kind at kOther and
    // still answer 0.
    if (receipt.error) {
        if (receipt.error_type == kTime6Exceeded && Echo6Request(data, length, &out->identifier, &out->sequence))
            out->kind = net_icmp_reply::kTimeExceeded;
        return 0;
    }
    if (length < kIcmpHeader) return 0;
    if (data[0] == kEcho6Reply) {
        out->kind = net_icmp_reply::kEchoReply;
        out->identifier = Get16(data + 4);
        out->sequence = Get16(data + 6);
        // Points into the caller's bytes, so the reply is usable only while that buffer lives and
        // is not overwritten.
        out->payload = data + kIcmpHeader;
        out->payload_length = length - kIcmpHeader;
    } else if (data[0] == kTime6Exceeded &&
               QuotedEcho6(data + kIcmpHeader, length - kIcmpHeader, &out->identifier, &out->sequence)) {
        out->kind = net_icmp_reply::kTimeExceeded;
    }
    return 0;
}

int pack_net_icmp6_echo(uint16_t identifier, uint16_t sequence, const uint8_t* payload, size_t length,
                        uint8_t* out, size_t capacity)
{
    const int n = pack_net_icmp_echo(identifier, sequence, payload, length, out, capacity);
    if (n < 0) return n;
    // The IPv4 packer wrote type 8 and a checksum to match. Both must be replaced: an ICMPv6
    // checksum also covers a pseudo-header with the addresses, which are not known here.
    out[0] = kEcho6Request;
    out[2] = out[3] = 0;
    return n;
}

int parse_net_icmp_reply(zv::platform::IcmpSocketForm form, const zv::platform::IcmpReceipt& receipt,
                         const uint8_t* data, size_t length, net_icmp_reply* out)
{
    *out = net_icmp_reply{};
    if (!data) return kIcmpPingSocketError;
    if (receipt.error) {
        // From a ping socket's error queue: the bytes are the request we sent.
        if (receipt.error_type == kTimeExceeded &&
            QuotedEcho(data, length, false, &out->identifier, &out->sequence))
            out->kind = net_icmp_reply::kTimeExceeded;
        return 0;
    }
    size_t at = 0;
    // Only the raw form delivers the IPv4 header in front of the message. IpHeaderLength never
    // answers more than the length, so the subtraction below cannot wrap.
    if (form == zv::platform::IcmpSocketForm::kRaw) {
        at = IpHeaderLength(data, length);
        if (at == 0) return kIcmpPingSocketError;
    }
    const uint8_t* icmp = data + at;
    const size_t n = length - at;
    if (n < kIcmpHeader) return 0;
    if (icmp[0] == kEchoReply) {
        out->kind = net_icmp_reply::kEchoReply;
        out->identifier = Get16(icmp + 4);
        out->sequence = Get16(icmp + 6);
        out->payload = icmp + kIcmpHeader;
        out->payload_length = n - kIcmpHeader;
    } else if (icmp[0] == kTimeExceeded &&
               QuotedEcho(icmp + kIcmpHeader, n - kIcmpHeader, true, &out->identifier, &out->sequence)) {
        out->kind = net_icmp_reply::kTimeExceeded;
    }
    return 0;
}

int pack_net_icmp_echo(uint16_t identifier, uint16_t sequence, const uint8_t* payload, size_t length,
                       uint8_t* out, size_t capacity)
{
    if (length > kIcmpPingMaxPayload) return kIcmpPingPayloadTooLarge;
    // The payload limit is tested first, so this sum stays at 1358 or less and cannot overflow. A
    // null payload is accepted only with length 0.
    if (!out || capacity < kIcmpHeader + length || (length && !payload)) return kIcmpPingNoContext;
    out[0] = kEchoRequest;
    out[1] = 0;
    // The checksum field must be zero while the sum over the message is taken.
    out[2] = out[3] = 0;
    out[4] = static_cast<uint8_t>(identifier >> 8);
    out[5] = static_cast<uint8_t>(identifier);
    out[6] = static_cast<uint8_t>(sequence >> 8);
    out[7] = static_cast<uint8_t>(sequence);
    if (length) std::memcpy(out + kIcmpHeader, payload, length);
    const uint16_t sum = zv::platform::InternetChecksum(out, kIcmpHeader + length);
    // Copied as it lies in memory with no byte swap, so InternetChecksum has to return a value
    // already laid out in network order.
    std::memcpy(out + 2, &sum, 2);
    return static_cast<int>(kIcmpHeader + length);
}

namespace {

net_icmp_ping_ctx* CreateContext(std::unique_ptr<zv::platform::IIcmpSocket> socket, int family, uint16_t identifier)
{
    // Open also runs on a ping socket that MakeSystemEchoSocket or MakeSystemEcho6Socket has
    // already opened, so a repeated Open must succeed.
    if (!socket || socket->family() != family || !socket->Open()) return nullptr;
    const int bound = socket->BindIdentifier(identifier);
    if (bound < 0) return nullptr;
    auto* ctx = new net_icmp_ping_ctx;
    ctx->family = family;
    ctx->socket = std::move(socket);
    // The identifier kept is the one the bind answered, which may differ from the one asked for.
    // Using the requested value instead could make the receive loop discard genuine replies.
    ctx->identifier = static_cast<uint16_t>(bound);
    return ctx;
}

}  // namespace

net_icmp_ping_ctx* create_net_icmp_ping(uint16_t identifier, const net_icmp_socket_factory& factory)
{
    return CreateContext(factory ? factory() : MakeSystemEchoSocket(), AF_INET, identifier);
}

net_icmp_ping_ctx* create_net_icmp_ping6(uint16_t identifier, const net_icmp_socket_factory& factory)
{
    return CreateContext(factory ? factory() : MakeSystemEcho6Socket(), AF_INET6, identifier);
}

// Deleting the context also destroys the socket it owns; null is allowed.
void destroy_net_icmp_ping(net_icmp_ping_ctx* ctx) { delete ctx; }

sockaddr* ip_str_to_sockaddr_by_net_icmp_ping_ctx(net_icmp_ping_ctx* ctx, const char* ip, void* buffer,
                                                  socklen_t length)
{
    if (!ctx || !ip || !buffer) return nullptr;
    if (ctx->family == AF_INET6) {
        if (length < static_cast<socklen_t>(sizeof(sockaddr_in6))) return nullptr;
        sockaddr_in6 a6{};
        a6.sin6_family = AF_INET6;
        // Takes numeric addresses only and resolves no host names. The result is built in a zeroed
        // local, so the port is 0 and the buffer stays unchanged when the text is rejected.
        if (inet_pton(AF_INET6, ip, &a6.sin6_addr) != 1) return nullptr;
        std::memcpy(buffer, &a6, sizeof a6);
        return static_cast<sockaddr*>(buffer);
    }
    if (length < static_cast<socklen_t>(sizeof(sockaddr_in))) return nullptr;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (inet_pton(AF_INET, ip, &a.sin_addr) != 1) return nullptr;
    std::memcpy(buffer, &a, sizeof a);
    return static_cast<sockaddr*>(buffer);
}

int send_net_icmp_ping_echo(net_icmp_ping_ctx* ctx, const sockaddr* to, socklen_t to_length, uint16_t sequence,
                            const uint8_t* payload, size_t payload_length)
{
    if (!ctx || !ctx->socket || !to) return kIcmpPingNoContext;
    if (payload_length > kIcmpPingMaxPayload) return kIcmpPingPayloadTooLarge;
    if (ctx->family == AF_INET6) {
        if (to_length < static_cast<socklen_t>(sizeof(sockaddr_in6)) || to->sa_family != AF_INET6)
            return kIcmpPingBadAddress;
        sockaddr_in6 a6;
        std::memcpy(&a6, to, sizeof a6);
        std::array<uint8_t, 16> address;
        std::memcpy(address.data(), &a6.sin6_addr, 16);
        // Sized for the largest payload, 8 + 1350 bytes, so the packer cannot fail for lack of
        // room.
        uint8_t packet[kIcmpHeader + kIcmpPingMaxPayload];
        const int n = pack_net_icmp6_echo(ctx->identifier, sequence, payload, payload_length, packet, sizeof packet);
        if (n < 0) return n;
        if (!ctx->socket->SendTo6(address, packet, static_cast<size_t>(n))) return kIcmpPingSocketError;
        return n;
    }
    if (to_length < static_cast<socklen_t>(sizeof(sockaddr_in)) || to->sa_family != AF_INET)
        return kIcmpPingBadAddress;
    sockaddr_in a;
    std::memcpy(&a, to, sizeof a);
    uint8_t packet[kIcmpHeader + kIcmpPingMaxPayload];
    const int n = pack_net_icmp_echo(ctx->identifier, sequence, payload, payload_length, packet, sizeof packet);
    if (n < 0) return n;
    if (!ctx->socket->SendTo(a.sin_addr.s_addr, packet, static_cast<size_t>(n))) return kIcmpPingSocketError;
    return n;
}

int recv_net_icmp_ping_reply(net_icmp_ping_ctx* ctx, sockaddr* from, socklen_t* from_length, uint16_t* sequence,
                             uint8_t* payload, size_t capacity, int timeout_ms)
{
    if (!ctx || !ctx->socket || !sequence) return kIcmpPingNoContext;
    using Clock = std::chrono::steady_clock;
    // One deadline is fixed before the loop, so unrelated messages shorten the next wait instead
    // of restarting it. With 1000 ms and a foreign message after 300, the next poll gets about
    // 700.
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    const zv::platform::IcmpSocketForm form = ctx->socket->form();
    const bool v6 = ctx->family == AF_INET6;
    uint8_t buffer[kIcmpPingReadSize];
    for (;;) {
        int wait = -1;
        if (timeout_ms >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            // The remainder is cut to whole milliseconds, so less than one counts as expired. A
            // timeout of 0 therefore ends here before any poll.
            if (left <= 0) return kIcmpPingTimeout;
            wait = static_cast<int>(left);
        }
        const int ready = ctx->socket->Poll(wait);
        if (ready < 0) return kIcmpPingSocketError;
        if (ready == 0) return kIcmpPingTimeout;
        zv::platform::IcmpReceipt receipt;
        const long n = ctx->socket->Receive(buffer, sizeof buffer, &receipt);
        if (n < 0) return kIcmpPingSocketError;
        if (n == 0) continue;
        net_icmp_reply r;
        const int parsed = v6 ? parse_net_icmp6_reply(receipt, buffer, static_cast<size_t>(n), &r)
                              : parse_net_icmp_reply(form, receipt, buffer, static_cast<size_t>(n), &r);
        if (parsed < 0) return kIcmpPingSocketError;
        // Other programs' echoes can arrive too and are skipped. The sequence is not compared, so
        // a late reply to an earlier echo is returned and the caller has to check it.
        if (r.identifier != ctx->identifier) continue;
        if (r.kind == net_icmp_reply::kTimeExceeded) {
            *sequence = r.sequence;
            // Sender and payload are left unwritten on this path; only the sequence tells which
            // echo expired.
            return kIcmpPingTimeExceeded;
        }
        // An unrecognised message keeps identifier 0 and would pass the test above in a context
        // whose identifier is 0, so the kind is checked as well.
        if (r.kind != net_icmp_reply::kEchoReply) continue;
        *sequence = r.sequence;
        if (v6) {
            if (from && from_length && *from_length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
                sockaddr_in6 a6{};
                a6.sin6_family = AF_INET6;
                std::memcpy(&a6.sin6_addr, receipt.from6.data(), 16);
                std::memcpy(from, &a6, sizeof a6);
                *from_length = sizeof a6;
            }
        } else if (from && from_length && *from_length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            // The receipt holds the address in network order, as sin_addr expects, so it is not
            // swapped.
            a.sin_addr.s_addr = receipt.from_be;
            std::memcpy(from, &a, sizeof a);
            *from_length = sizeof a;
        }
        if (payload && capacity) std::memcpy(payload, r.payload, std::min(capacity, r.payload_length));
        // Answers the full payload length even when less was copied: 56 bytes received with a
        // capacity of 32 copies 32 and returns 56, so the caller must not read beyond its
        // capacity.
        return static_cast<int>(r.payload_length);
    }
}
