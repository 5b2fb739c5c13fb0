// A raw ICMPv4 socket, as narrow as an echo probe needs: send one datagram
// to an address, read whole IP packets back, and be shut from another
// thread so that a blocked read ends at once. The Linux implementation (a
// raw socket, root or CAP_NET_RAW) and a scripted fake for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zv::platform {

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
};

std::unique_ptr<IIcmpSocket> MakeIcmpSocketLinux();

// The Internet checksum (RFC 1071) over `length` bytes, ready to store in
// network byte order.
uint16_t InternetChecksum(const void* data, size_t length);

}  // namespace zv::platform
