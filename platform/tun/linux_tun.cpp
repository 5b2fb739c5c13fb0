/*
 * Opens a TUN or TAP interface and moves packets through it, behind virtio-net headers when the
 * kernel granted them and by the base class's plain path when it did not. Open settles that choice
 * in vnet_, and Read, WritePacket and Write branch on it. On the header path Read takes one kernel
 * packet into raw_, pending_ cuts it and TakePending hands out the pieces. next_ carries the
 * position over to later calls, so Wait looks at it before the descriptor. Address and link
 * changes look the interface up by name each time, so they need an open device.
 */
#include "platform/tun/linux_tun.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/logger/flogger.h"
#include "platform/netlink/rtnetlink.h"

namespace zv::platform {

bool LinuxTun::Open(TunMode mode, const std::string& pattern)
{
    if (IsOpen()) return false;
    // The name has to leave room for its terminating zero in ifr_name: with IFNAMSIZ 16, 15
    // characters pass and 16 are refused. The zeroed ifr supplies that terminator after the
    // memcpy.
    if (pattern.size() >= IFNAMSIZ) return false;
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        LOG_ERROR("[LinuxTun] open /dev/net/tun failed: %s", std::strerror(errno));
        return false;
    }
    ifreq ifr{};
    const short base = static_cast<short>((mode == TunMode::kTun ? IFF_TUN : IFF_TAP) | IFF_NO_PI);
    std::memcpy(ifr.ifr_name, pattern.data(), pattern.size());
    bool vnet = mode == TunMode::kTun;
    ifr.ifr_flags = static_cast<short>(base | (vnet ? IFF_VNET_HDR : 0));
    if (vnet && ::ioctl(fd, TUNSETIFF, &ifr) != 0) {
        // A kernel without the header: the plain device.
        vnet = false;
        std::memset(&ifr, 0, sizeof ifr);
        std::memcpy(ifr.ifr_name, pattern.data(), pattern.size());
        ifr.ifr_flags = base;
    }
    // For TAP this is the first and only attempt; for TUN it runs only after the one with the
    // header flag failed.
    if (!vnet && ::ioctl(fd, TUNSETIFF, &ifr) != 0) {
        LOG_ERROR("[LinuxTun] TUNSETIFF %s failed: %s", pattern.c_str(), std::strerror(errno));
        ::close(fd);
        return false;
    }
    // A refusal here leaves vnet true: TUNSETIFF has already agreed on the header, so it must
    // still be read and written with every packet.
    if (vnet && ::ioctl(fd, TUNSETOFFLOAD, static_cast<unsigned long>(TUN_F_CSUM | TUN_F_TSO4)) != 0)
        LOG_WARN("[LinuxTun] no checksum and segmentation offloads: %s", std::strerror(errno));
    // The kernel writes the name it chose back into ifr, so a pattern such as utun%d comes back as
    // utun0. That name, not the pattern, is what Adopt gets.
    ifr.ifr_name[IFNAMSIZ - 1] = '\0';
    if (!Adopt(fd, ifr.ifr_name)) return false;
    vnet_ = vnet;
    if (vnet_) raw_.assign(kVnetHeaderSize + kMaxOffloadRead, 0);
    next_ = 0;
    pending_ = OffloadedPacket();
    return true;
}

void LinuxTun::Close()
{
    FdTunDevice::Close();
    vnet_ = false;
    pending_ = OffloadedPacket();
    next_ = 0;
}

TunWait LinuxTun::Wait(int timeout_ms)
{
    // Packets already cut lie in memory, where waiting on the descriptor can't see them; without
    // this line a caller could sleep while packets are ready.
    if (next_ < pending_.Count() && IsOpen()) return TunWait::kReadable;
    return FdTunDevice::Wait(timeout_ms);
}

size_t LinuxTun::TakePending(std::span<const std::span<uint8_t>> bufs, std::span<size_t> sizes, size_t offset,
                             size_t got)
{
    const size_t n = bufs.size() < sizes.size() ? bufs.size() : sizes.size();
    // A buffer with no room past the offset ends the loop before next_ moves, so the packet stays
    // pending instead of being lost. With offset 4, a 64-byte buffer offers 60 bytes.
    while (got < n && next_ < pending_.Count() && bufs[got].size() > offset) {
        std::span<uint8_t> b = bufs[got];
        sizes[got++] = pending_.Write(next_++, b.data() + offset, b.size() - offset);
    }
    return got;
}

int LinuxTun::Read(std::span<const std::span<uint8_t>> bufs, std::span<size_t> sizes, size_t offset)
{
    if (!vnet_) return FdTunDevice::Read(bufs, sizes, offset);
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    const size_t n = bufs.size() < sizes.size() ? bufs.size() : sizes.size();
    size_t got = TakePending(bufs, sizes, offset, 0);
    int err = 0;
    // The descriptor is read only once pending_ is used up: TakePending stops earlier only when
    // the buffers are full or the next one is too small, and both end this loop.
    while (got < n) {
        if (bufs[got].size() <= offset) {
            err = EINVAL;
            break;
        }
        const ssize_t r = ::read(fd_, raw_.data(), raw_.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            // An empty queue is no error: the loop ends with err still 0 and the call returns what
            // it has, possibly 0.
            if (errno != EAGAIN && errno != EWOULDBLOCK) err = errno;
            break;
        }
        if (r == 0) {
            err = ECONNRESET;
            break;
        }
        const size_t len = static_cast<size_t>(r);
        const VnetHeader h = len >= kVnetHeaderSize ? ReadVnetHeader(raw_.data()) : VnetHeader{};
        if (len < kVnetHeaderSize || !pending_.Reset(h, raw_.data() + kVnetHeaderSize, len - kVnetHeaderSize)) {
            refused_reads_.fetch_add(1, std::memory_order_relaxed);
            if (refused_log_.Allow())
                LOG_WARN("[LinuxTun] dropped a %zu-byte read of %s: offload type %u, flags %u", len, name_.c_str(),
                         static_cast<unsigned>(h.gso_type), static_cast<unsigned>(h.flags));
            // Marks nothing as waiting, so the next pass reads the descriptor again instead of
            // handing out pieces of a refused packet.
            next_ = pending_.Count();
            continue;
        }
        if (h.gso_type != kVnetGsoNone) segmented_reads_.fetch_add(1, std::memory_order_relaxed);
        next_ = 0;
        got = TakePending(bufs, sizes, offset, got);
    }
    // Packets already delivered win over an error: the call returns their count, and an error that
    // lasts shows up on the next call.
    if (got == 0 && err != 0) {
        errno = err;
        return -1;
    }
    return static_cast<int>(got);
}

ssize_t LinuxTun::WritePacket(const uint8_t* data, size_t len)
{
    if (!vnet_) return FdTunDevice::WritePacket(data, len);
    uint8_t header[kVnetHeaderSize] = {};
    iovec iov[2] = {{header, sizeof header}, {const_cast<uint8_t*>(data), len}};
    const ssize_t r = ::writev(fd_, iov, 2);
    if (r < 0) return r;
    // Takes the header off the count, so the result is in packet bytes like that of a plain write;
    // a write that did not get past the header counts as 0.
    return r >= static_cast<ssize_t>(sizeof header) ? r - static_cast<ssize_t>(sizeof header) : 0;
}

int LinuxTun::Write(std::span<const std::span<const uint8_t>> packets, size_t offset, int* error)
{
    if (!vnet_ || packets.size() < 2) return FdTunDevice::Write(packets, offset, error);
    // Planned per thread: writes may come from several at once.
    thread_local TcpCoalescer plan;
    plan.Plan(packets, offset);
    int whole = 0;
    int first_error = 0;
    // Room for the largest run: one entry per segment, plus the virtio-net header and the merged
    // packet head.
    iovec iov[TcpCoalescer::kMaxSegments + 2];
    uint8_t vnet[kVnetHeaderSize];
    uint8_t head[128];
    for (size_t w = 0; w < plan.Writes(); ++w) {
        const size_t count = plan.Count(w);
        // A packet shorter than the offset has no bytes to send. It is noted as EINVAL and
        // skipped, and the rest of the batch still goes out.
        if (count == 1 && packets[plan.PacketIndex(w, 0)].size() < offset) {
            if (!first_error) first_error = EINVAL;
            continue;
        }
        VnetHeader h;
        const size_t head_len = plan.Head(w, &h, head);
        WriteVnetHeader(h, vnet);
        size_t n = 0;
        size_t expect = sizeof vnet + head_len;
        iov[n++] = {vnet, sizeof vnet};
        if (head_len) iov[n++] = {head, head_len};
        for (size_t k = 0; k < count; ++k) {
            const std::span<const uint8_t> part = plan.Part(w, k);
            iov[n++] = {const_cast<uint8_t*>(part.data()), part.size()};
            expect += part.size();
        }
        ssize_t r;
        do {
            r = fd_ >= 0 ? ::writev(fd_, iov, static_cast<int>(n)) : (errno = EBADF, -1);
        } while (r < 0 && errno == EINTR);
        // Only a complete write counts, and it counts packets, not writes: a merged run of 11 adds
        // 11. A partial one loses the whole run and is reported as EIO.
        if (r == static_cast<ssize_t>(expect)) {
            whole += static_cast<int>(count);
            if (count > 1) merged_writes_.fetch_add(1, std::memory_order_relaxed);
        } else if (!first_error) {
            first_error = r < 0 ? errno : EIO;
        }
    }
    if (error) *error = first_error;
    return whole;
}

int LinuxTun::Index() const { return name_.empty() ? 0 : static_cast<int>(::if_nametoindex(name_.c_str())); }

bool LinuxTun::SetAddress(uint32_t addr, uint32_t mask)
{
    // A negative length means a mask with gaps, refused before any netlink request is made; 0 is a
    // valid prefix.
    const int prefix = MaskPrefixLength(mask);
    if (prefix < 0) {
        LOG_ERROR("[LinuxTun] refused netmask 0x%08x of %s: its ones are not contiguous", ntohl(mask), name_.c_str());
        return false;
    }
    const int index = Index();
    if (index <= 0) return false;
    RtNetlink nl;
    // Create together with replace lets the same address be set again without the kernel refusing
    // it as existing.
    NetlinkMessage msg(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE);
    ifaddrmsg ifa{};
    ifa.ifa_family = AF_INET;
    ifa.ifa_prefixlen = static_cast<unsigned char>(prefix);
    ifa.ifa_index = static_cast<unsigned>(index);
    msg.AddBody(ifa);
    msg.AddAttr(IFA_LOCAL, addr);
    msg.AddAttr(IFA_ADDRESS, addr);
    const int err = nl.Request(msg);
    if (err != 0) LOG_ERROR("[LinuxTun] set address of %s failed: %s", name_.c_str(), std::strerror(err));
    return err == 0;
}

int LinuxTun::ChangeLink(std::optional<uint32_t> mtu, bool up)
{
    const int index = Index();
    if (index <= 0) return -1;
    RtNetlink nl;
    NetlinkMessage msg(RTM_NEWLINK, 0);
    ifinfomsg ifi{};
    ifi.ifi_family = AF_UNSPEC;
    ifi.ifi_index = index;
    // The change mask names only IFF_UP, so the interface's other flags stay as they are.
    if (up) ifi.ifi_flags = ifi.ifi_change = IFF_UP;
    msg.AddBody(ifi);
    if (mtu) msg.AddAttr(IFLA_MTU, *mtu);
    if (up) msg.AddAttr(IFLA_TXQLEN, kTxQueueLength);
    return nl.Request(msg);
}

bool LinuxTun::SetMtu(unsigned mtu)
{
    const int err = ChangeLink(static_cast<uint32_t>(mtu), false);
    // Only positive results are errnos worth a log line; -1 means there was no interface to ask
    // about.
    if (err > 0) LOG_ERROR("[LinuxTun] set mtu %u of %s failed: %s", mtu, name_.c_str(), std::strerror(err));
    return err == 0;
}

bool LinuxTun::SetUp()
{
    const int err = ChangeLink(std::nullopt, true);
    if (err > 0) LOG_ERROR("[LinuxTun] set %s up failed: %s", name_.c_str(), std::strerror(err));
    return err == 0;
}

}  // namespace zv::platform
