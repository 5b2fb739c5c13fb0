// An ICMP socket, as narrow as an echo probe needs: send one datagram to
// an address, read the answers back, and be shut from another thread so
// that a blocked read ends at once. IPv4 sockets take 32-bit addresses;
// ICMPv6 ones (the same two forms over protocol 58) take 16-byte ones
// through SendTo6 and report senders in the receipt's from6. Two Linux forms: a raw socket (root or
// CAP_NET_RAW), whose reads carry the IPv4 header, and a ping socket
// (unprivileged datagram ICMP, allowed by net.ipv4.ping_group_range of the
// namespace), whose reads are bare ICMP messages, whose identifier and
// checksum the kernel owns and whose errors (time exceeded, unreachable)
// come only from the error queue. Fakes for tests: a scripted one
// (fake_icmp_socket.h) and a table of hosts (fake_icmp_network.h).
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zv::platform {

// How received messages look.
enum class IcmpSocketForm {
    kRaw,   // whole IPv4 packets, header length from IHL (ICMPv6: bare messages)
    kPing,  // bare ICMP messages; errors arrive as receipts with our own quoted request
};

// What Receive tells about one message besides its bytes.
struct IcmpReceipt {
    uint32_t from_be = 0;     // sender; for an error the router that reported it
    bool error = false;       // from the error queue: the bytes are the request we sent
    uint8_t error_type = 0;   // ICMP type and code of the reported error
    uint8_t error_code = 0;
    // ICMPv6 sockets: the sender (or the reporting router) instead of from_be.
    std::array<uint8_t, 16> from6{};
};

class IIcmpSocket {
public:
    virtual ~IIcmpSocket() = default;

    // Opens the socket; false when the system refuses (no right to raw sockets).
    virtual bool Open() = 0;
    // A read waits at most this long; the outgoing TTL.
    virtual bool SetReceiveTimeout(int milliseconds) = 0;
    virtual bool SetTtl(int ttl) = 0;
    // One ICMP message (header and data) to an IPv4 address in network byte order.
    virtual bool SendTo(uint32_t address_be, const void* data, size_t length) = 0;
    // One received IPv4 packet (IP header included) and its sender; the
    // length, or -1 on a time-out, an error or after Shut.
    virtual long ReceiveFrom(void* buffer, size_t capacity, uint32_t* from_be) = 0;
    // From any thread: the pending and every later read returns -1.
    virtual void Shut() = 0;
    // The descriptor (or the fake's stand-in); -1 when not open.
    virtual int handle() const = 0;

    virtual IcmpSocketForm form() const { return IcmpSocketForm::kRaw; }
    // AF_INET, or AF_INET6 for an ICMPv6 socket.
    virtual int family() const { return AF_INET; }
    // ICMPv6 sockets: one message (header and data) to a 16-byte address.
    // Raw and ping forms alike read bare ICMPv6 messages (the kernel keeps
    // the IPv6 header and fills the checksum).
    virtual bool SendTo6(const std::array<uint8_t, 16>& address, const void* data, size_t length)
    {
        (void)address, (void)data, (void)length;
        return false;
    }
    // After Open: asks for `wanted` as the echo identifier and answers the
    // one the socket's echoes will carry (a ping socket's kernel may pick
    // another when `wanted` is taken); -1 on failure.
    virtual int BindIdentifier(uint16_t wanted) { return wanted; }
    // Waits up to `timeout_ms` (negative: no limit) until a message or an
    // error can be read: 1 ready, 0 time-out, -1 failure or shut.
    virtual int Poll(int timeout_ms) = 0;
    // One message without waiting: its length, 0 when none waits, -1 on failure.
    virtual long Receive(void* buffer, size_t capacity, IcmpReceipt* receipt) = 0;
};

// The raw socket.
std::unique_ptr<IIcmpSocket> MakeIcmpSocketLinux();
// The ping socket.
std::unique_ptr<IIcmpSocket> MakePingSocketLinux();
// The ICMPv6 raw socket (root or CAP_NET_RAW) and ping socket (the same
// net.ipv4.ping_group_range allows both families).
std::unique_ptr<IIcmpSocket> MakeIcmp6SocketLinux();
std::unique_ptr<IIcmpSocket> MakePing6SocketLinux();

// The Internet checksum (RFC 1071) over `length` bytes, ready to store in
// network byte order.
uint16_t InternetChecksum(const void* data, size_t length);

}  // namespace zv::platform
