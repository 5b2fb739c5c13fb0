// The ICMP echo library under net_icmp_tester: plain functions on an
// explicit context (one socket, one identifier), over IPv4 or, for a context
// made by create_net_icmp_ping6, ICMPv6 (echo request 128, reply 129). The
// socket comes from a factory, so the same code runs on the system's raw or
// ping socket and on the in-memory fake of tests.
//
// Library codes: -1 socket error (or a message too short to hold its IPv4
// header), -2 no context, no result place or no socket, -3 time-out, -4
// payload too large, -5 bad address text, -6 time exceeded reported for one
// of our echoes.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/icmp/icmp_socket.h"

constexpr int kIcmpPingSocketError = -1;
constexpr int kIcmpPingNoContext = -2;
constexpr int kIcmpPingTimeout = -3;
constexpr int kIcmpPingPayloadTooLarge = -4;
constexpr int kIcmpPingBadAddress = -5;
constexpr int kIcmpPingTimeExceeded = -6;

// The packer refuses more payload than this.
constexpr size_t kIcmpPingMaxPayload = 1350;
// Bytes read per received message.
constexpr size_t kIcmpPingReadSize = 2048;

// Process-wide, wrapping: identifiers of new contexts and sequence numbers of echoes.
extern std::atomic<uint16_t> global_icmp_id_;
extern std::atomic<uint16_t> global_icmp_seq_;

using net_icmp_socket_factory = std::function<std::unique_ptr<zv::platform::IIcmpSocket>()>;

// The system's echo socket: the ping socket when the namespace allows it,
// else the raw socket (root). The same for ICMPv6.
std::unique_ptr<zv::platform::IIcmpSocket> MakeSystemEchoSocket();
std::unique_ptr<zv::platform::IIcmpSocket> MakeSystemEcho6Socket();

struct net_icmp_ping_ctx {
    int family = AF_INET;
    std::unique_ptr<zv::platform::IIcmpSocket> socket;
    uint16_t identifier = 0;
};

// One answer as the socket delivered it, read without trusting its lengths.
struct net_icmp_reply {
    enum Kind { kOther, kEchoReply, kTimeExceeded };
    Kind kind = kOther;
    uint16_t identifier = 0;
    uint16_t sequence = 0;
    const uint8_t* payload = nullptr;  // echo reply only, inside the given bytes
    size_t payload_length = 0;
};

// Reads one received message of either socket form. -1 when a raw-form
// message is shorter than its IPv4 header (from IHL) or that header is
// malformed; else 0 with `out` filled (kOther for anything not ours to read).
int parse_net_icmp_reply(zv::platform::IcmpSocketForm form, const zv::platform::IcmpReceipt& receipt,
                         const uint8_t* data, size_t length, net_icmp_reply* out);
// The same for an ICMPv6 socket, whose messages are bare in both forms: an
// echo reply (129), or a time exceeded (3) quoting our request's IPv6
// header and echo request, or for a ping socket's queued error the request
// itself. 0 with `out` filled; -1 only without bytes.
int parse_net_icmp6_reply(const zv::platform::IcmpReceipt& receipt, const uint8_t* data, size_t length,
                          net_icmp_reply* out);

// Packs an echo request (type 8, checksum over the whole message) into
// `out`; its length, or -4 when the payload is over kIcmpPingMaxPayload.
int pack_net_icmp_echo(uint16_t identifier, uint16_t sequence, const uint8_t* payload, size_t length,
                       uint8_t* out, size_t capacity);

// An ICMPv6 echo request (type 128); the checksum is left 0, as the kernel
// fills it on both ICMPv6 socket forms.
int pack_net_icmp6_echo(uint16_t identifier, uint16_t sequence, const uint8_t* payload, size_t length,
                        uint8_t* out, size_t capacity);

// A context with `identifier` on a socket of `factory` (the system's when
// empty); null when the socket cannot be made or opened.
net_icmp_ping_ctx* create_net_icmp_ping(uint16_t identifier, const net_icmp_socket_factory& factory = {});
// The same on an ICMPv6 socket; null also when the factory's socket is not one.
net_icmp_ping_ctx* create_net_icmp_ping6(uint16_t identifier, const net_icmp_socket_factory& factory = {});
void destroy_net_icmp_ping(net_icmp_ping_ctx* ctx);

// Fills `buffer` (at least sizeof(sockaddr_in), for an ICMPv6 context
// sizeof(sockaddr_in6) bytes) with the address `ip` of the context's
// family; the socket address, or null.
sockaddr* ip_str_to_sockaddr_by_net_icmp_ping_ctx(net_icmp_ping_ctx* ctx, const char* ip, void* buffer,
                                                  socklen_t length);

// Bytes sent, or a negative code.
int send_net_icmp_ping_echo(net_icmp_ping_ctx* ctx, const sockaddr* to, socklen_t to_length, uint16_t sequence,
                            const uint8_t* payload, size_t payload_length);

// Waits at most `timeout_ms` in all (negative: no limit) for an echo reply
// carrying our identifier: the length of its payload (of which at most
// `capacity` bytes are copied), with sender and sequence filled; or a
// negative code. Messages
// that are not ours do not extend the wait.
int recv_net_icmp_ping_reply(net_icmp_ping_ctx* ctx, sockaddr* from, socklen_t* from_length, uint16_t* sequence,
                             uint8_t* payload, size_t capacity, int timeout_ms);
