// The virtual interface device as the driver sees it. In tun mode every packet
// the driver handles carries a 4-byte big-endian address family in front (2
// for IPv4, 30 for IPv6: the values of the platform this wire format comes
// from, whatever the local AF_INET6 is), so the rest of the driver works as it
// would on a utun device. Only this class adds the prefix on read (the packet
// lands 4 bytes into the caller's buffer) and strips it on write (the write
// starts 4 bytes in): no packet is copied for it. In tap mode frames pass as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/tun/tun_device.h"

// The address families of the device packet's prefix.
constexpr uint32_t kUtunFamilyIPv4 = 2;
constexpr uint32_t kUtunFamilyIPv6 = 30;
constexpr unsigned kUtunPrefix = 4;

// The prefix for an IP packet, from its version nibble; 0 for anything else.
uint32_t utun_family_of(const uint8_t* packet, size_t len);

// The prefix's family as it stands in front of a device packet, and its writing.
inline uint32_t utun_prefix_family(const void* prefix)
{
    const auto* u = static_cast<const uint8_t*>(prefix);
    return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}
inline void utun_put_prefix(void* prefix, uint32_t family)
{
    auto* p = static_cast<uint8_t*>(prefix);
    p[0] = static_cast<uint8_t>(family >> 24);
    p[1] = static_cast<uint8_t>(family >> 16);
    p[2] = static_cast<uint8_t>(family >> 8);
    p[3] = static_cast<uint8_t>(family);
}

class utun {
public:
    explicit utun(bool tun = true) : tun_(tun) {}
    ~utun() { destroy(); }
    utun(const utun&) = delete;
    utun& operator=(const utun&) = delete;

    // Opens the device; the kernel picks the unit from "utun%d". False when
    // already open or on any failure.
    bool create();
    bool set_nonblock();
    bool set_mtu(unsigned mtu);
    // Address and mask in network byte order.
    bool set_address(unsigned addr, unsigned mask);
    bool set_up();
    // True when the device became readable within `ms`; false on time-out or interrupt.
    bool readable(unsigned ms) const;
    // Makes readable() (now and later) return at once, so a reader stops without delay.
    void interrupt();
    // Waits up to `ms` unless interrupted; true when the time ran out.
    bool pause(unsigned ms);

    // One packet into buf (tun: the prefix at buf[0..3], the packet from buf + 4).
    // Its size with the prefix, 0 when none was waiting, -1 with errno on failure.
    long read_data(unsigned char* buf, unsigned long size) const;
    // Up to bufs.size() packets, each as read_data lays it out; sizes include
    // the prefix. The count, or -1 with errno when the first read failed.
    int read_batch(std::span<const std::span<uint8_t>> bufs, std::span<size_t> sizes) const;
    // One device packet (tun: with its prefix). `len` when written whole, else
    // -1 with errno (EIO for a short write).
    long write_data(const unsigned char* data, unsigned long len);
    // Tun: a bare IP packet, no prefix in front of it.
    long write_ip(const unsigned char* packet, unsigned long len);
    // Tun: bare IP packets at once (the device may merge a connection's
    // segments). How many were written whole; the first error in `err`.
    size_t write_ips(std::span<const std::span<const uint8_t>> packets, int* err);

    void destroy();

    const std::string& name() const { return name_; }
    int fd() const { return fd_; }
    bool is_tun() const { return tun_; }

private:
    std::string name_;
    int fd_ = -1;
    bool tun_;
    std::unique_ptr<zv::platform::ITunDevice> dev_;
};

// One created device, non-blocking.
class VirtualNetCard : public utun {
public:
    using utun::utun;
    // The name is not used: the system chooses the unit. Null on failure (logged).
    static VirtualNetCard* Create(const std::string& name, bool tun = true);
    // Destroys and frees the card; null is allowed.
    static bool Release(VirtualNetCard* card);
};
