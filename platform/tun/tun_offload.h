// Packets the TUN device hands over with a virtio-net header in front (the
// device opened with IFF_VNET_HDR and offloads on): a TCP/IPv4 segment of up
// to 64 KiB that the host's stack did not cut (TSO), or a packet whose
// checksum it left to the device. OffloadedPacket turns one of them into the
// wire packets it stands for, each with complete headers and checksums, so
// the rest of the system only ever sees ordinary MTU-sized packets.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace zv::platform
