// The Linux TUN/TAP device: /dev/net/tun without packet information, and the
// interface's address, MTU, queue length and up flag set over rtnetlink with
// the kernel's acknowledgement. Closing the descriptor removes the interface.
//
// A TUN device is opened with virtio-net headers and the checksum and TCP
// segmentation offloads when the kernel allows them: the host's TCP hands
// over segments of up to 64 KiB in one read, which Read cuts into the wire
// packets they stand for (checksums completed), so callers still get one
// ordinary packet per buffer; the cut packets of one read left over when the
// buffers ran out come first on the next Read. A packet written alone carries
// an empty header; a batch written at once has the TCP segments of each
// connection merged into writes the kernel takes as one.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/tun/tun_offload.h"

#include "base/logger/log_rate_limit.h"
#include "platform/tun/fd_tun_device.h"

namespace zv::platform {

class LinuxTun : public FdTunDevice {
public:
    // The transmit queue the interface gets when it is brought up (the
    // kernel's default for TUN devices is 500 packets).
    static constexpr uint32_t kTxQueueLength = 1000;
    // Largest packet one read takes with offloads on.
    static constexpr size_t kMaxOffloadRead = 65536 + 256;

    bool Open(TunMode mode, const std::string& pattern) override;
    bool SetAddress(uint32_t addr, uint32_t mask) override;
    bool SetMtu(unsigned mtu) override;
    bool SetUp() override;
    TunWait Wait(int timeout_ms) override;
    int Read(std::span<const std::span<uint8_t>> bufs, std::span<size_t> sizes, size_t offset) override;
    // With offloads on, a batch of TCP segments of one connection goes to
    // the kernel as one write (TcpCoalescer); anything else one by one.
    int Write(std::span<const std::span<const uint8_t>> packets, size_t offset, int* error = nullptr) override;
    void Close() override;

    // Whether reads and writes carry virtio-net headers, and the host's TCP
    // segments may come uncut.
    bool Offloads() const { return vnet_; }
    // Reads that came as one uncut segment, and those refused for a header
    // never asked for (dropped).
    uint64_t SegmentedReads() const { return segmented_reads_.load(std::memory_order_relaxed); }
    uint64_t RefusedReads() const { return refused_reads_.load(std::memory_order_relaxed); }
    // Writes that carried several segments merged.
    uint64_t MergedWrites() const { return merged_writes_.load(std::memory_order_relaxed); }

protected:
    ssize_t WritePacket(const uint8_t* data, size_t len) override;

private:
    // Puts the cut packets still waiting into the buffers from `got` on.
    size_t TakePending(std::span<const std::span<uint8_t>> bufs, std::span<size_t> sizes, size_t offset, size_t got);

    int Index() const;
    // One link change over rtnetlink: the MTU when given, the up flag when
    // `up`. 0 when done, the errno of a refusal, -1 without an interface.
    int ChangeLink(std::optional<uint32_t> mtu, bool up);

    bool vnet_ = false;
    std::vector<uint8_t> raw_;   // one read with its header
    OffloadedPacket pending_;    // the packets of the last read
    size_t next_ = 0;            // the next of them to hand out
    std::atomic<uint64_t> segmented_reads_{0};
    std::atomic<uint64_t> refused_reads_{0};
    std::atomic<uint64_t> merged_writes_{0};
    CLogRateLimit refused_log_;
};

}  // namespace zv::platform
