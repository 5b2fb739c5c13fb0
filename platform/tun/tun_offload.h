// Packets the TUN device hands over with a virtio-net header in front (the
// device opened with IFF_VNET_HDR and offloads on): a TCP/IPv4 segment of up
// to 64 KiB that the host's stack did not cut (TSO), or a packet whose
// checksum it left to the device. OffloadedPacket turns one of them into the
// wire packets it stands for, each with complete headers and checksums, so
// the rest of the system only ever sees ordinary MTU-sized packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/crc/inet_checksum.h"

namespace zv::platform {

// The header as the device reads and writes it (host byte order).
struct VnetHeader {
    uint8_t flags = 0;
    uint8_t gso_type = 0;
    uint16_t hdr_len = 0;
    uint16_t gso_size = 0;
    uint16_t csum_start = 0;
    uint16_t csum_offset = 0;
};

inline constexpr size_t kVnetHeaderSize = 10;
inline constexpr uint8_t kVnetNeedsChecksum = 1;
inline constexpr uint8_t kVnetGsoNone = 0;
inline constexpr uint8_t kVnetGsoTcp4 = 1;

VnetHeader ReadVnetHeader(const uint8_t* p);
void WriteVnetHeader(const VnetHeader& h, uint8_t* p);

class OffloadedPacket {
public:
    // Takes the packet read behind `h` (not copied: it must stay while the
    // packets are written). False for a header this side never asked for
    // (another segmentation type, ECN) or one that does not fit the packet.
    bool Reset(const VnetHeader& h, const uint8_t* packet, size_t len);
    // Wire packets it makes (0 before a successful Reset).
    size_t Count() const { return count_; }
    // Packet i (< Count) into `out`; its size. When `room` is shorter the
    // packet is cut to `room` bytes, as a short read would cut it.
    size_t Write(size_t i, uint8_t* out, size_t room) const;

private:
    const uint8_t* packet_ = nullptr;
    size_t len_ = 0;
    VnetHeader h_;
    size_t count_ = 0;
    size_t headers_ = 0;  // IPv4 and TCP header of a segmented packet
};

// The write side: a batch of IPv4 packets for the device planned into the
// fewest writes, as the kernel's own receive offload would merge them. The
// consecutive TCP segments of one connection (same addresses, ports, header
// fields and options; plain ACK segments of one size but maybe a shorter
// last; sequence numbers that follow on; checksums that hold) become one
// write of up to 64 KiB: the first segment's headers made over for the whole
// (lengths, the IPv4 checksum, PSH of the last, the pseudo-header's sum in
// the TCP checksum field) and then every segment's payload, behind a header
// that tells the kernel what segments it stands for. The host's TCP then
// takes the batch in one go. Anything else is written alone, as it is.
class TcpCoalescer {
public:
    // At most this many segments go into one write.
    static constexpr size_t kMaxSegments = 64;

    // Plans the writes of `packets`, each from byte `offset` of its span
    // (the spans must stay while the writes are made).
    void Plan(std::span<const std::span<const uint8_t>> packets, size_t offset);

    size_t Writes() const { return writes_.size(); }
    // The packets write w carries (indices into the batch), in order.
    size_t Count(size_t w) const { return writes_[w].count; }
    // The virtio-net header of write w and, for a merged write, the headers
    // that open it (into `head`, at least 120 bytes; returns their size).
    // 0 for a packet written alone: the whole packet follows the header.
    size_t Head(size_t w, VnetHeader* h, uint8_t* head) const;
    // What follows the head of write w: packet k's payload (merged) or the
    // whole packet (alone).
    std::span<const uint8_t> Part(size_t w, size_t k) const;
    // The index in the batch of the k-th packet of write w.
    size_t PacketIndex(size_t w, size_t k) const;

private:
    struct Segment {
        const uint8_t* data = nullptr;
        size_t len = 0;
        size_t headers = 0;  // IPv4 + TCP header, 0 when it cannot be merged
        uint32_t next = kNone;
    };
    struct Write {
        uint32_t first = 0;
        uint32_t last = 0;
        uint32_t begin = 0;  // of its packets in order_, once planned
        uint32_t count = 1;
        uint32_t total = 0;     // IPv4 length of the whole
        uint32_t next_seq = 0;  // sequence number a follower must have
        bool open = false;      // may take another segment
    };
    static constexpr uint32_t kNone = 0xFFFFFFFF;

    bool Follows(const Write& w, const Segment& s) const;

    std::vector<Segment> segments_;
    std::vector<Write> writes_;
    std::vector<uint32_t> open_;   // writes that may still grow
    std::vector<uint32_t> order_;  // the packets of each write, write by write
};

}  // namespace zv::platform
