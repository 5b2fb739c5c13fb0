#include "platform/tun/tun_offload.h"

#include <cstring>

namespace zv::platform {
namespace {

constexpr uint8_t kTcp = 6;
constexpr uint8_t kTcpFin = 0x01;
constexpr uint8_t kTcpPsh = 0x08;
constexpr uint8_t kTcpCwr = 0x80;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Stores a folded checksum; 0 goes out as 0xFFFF, as the kernel completes one.
void PutChecksum(uint8_t* p, uint64_t sum)
{
    const uint16_t c = ChecksumFold(sum);
    Put16(p, c == 0 ? 0xFFFF : c);
}

}  // namespace

VnetHeader ReadVnetHeader(const uint8_t* p)
{
    VnetHeader h;
    h.flags = p[0];
    h.gso_type = p[1];
    std::memcpy(&h.hdr_len, p + 2, 2);
    std::memcpy(&h.gso_size, p + 4, 2);
    std::memcpy(&h.csum_start, p + 6, 2);
    std::memcpy(&h.csum_offset, p + 8, 2);
    return h;
}

void WriteVnetHeader(const VnetHeader& h, uint8_t* p)
{
    p[0] = h.flags;
    p[1] = h.gso_type;
    std::memcpy(p + 2, &h.hdr_len, 2);
    std::memcpy(p + 4, &h.gso_size, 2);
    std::memcpy(p + 6, &h.csum_start, 2);
    std::memcpy(p + 8, &h.csum_offset, 2);
}

bool OffloadedPacket::Reset(const VnetHeader& h, const uint8_t* packet, size_t len)
{
    count_ = 0;
    packet_ = packet;
    len_ = len;
    h_ = h;
    headers_ = 0;
    if (h.gso_type == kVnetGsoNone) {
        if (h.flags & kVnetNeedsChecksum) {
            if (size_t{h.csum_start} + h.csum_offset + 2 > len) return false;
        }
        count_ = 1;
        return true;
    }
    if (h.gso_type != kVnetGsoTcp4 || h.gso_size == 0) return false;
    if (len < 20 || (packet[0] >> 4) != 4 || packet[9] != kTcp) return false;
    const size_t ip_len = static_cast<size_t>(packet[0] & 0x0F) * 4;
    if (ip_len < 20 || len < ip_len + 20) return false;
    const size_t tcp_len = static_cast<size_t>(packet[ip_len + 12] >> 4) * 4;
    if (tcp_len < 20 || len <= ip_len + tcp_len) return false;
    headers_ = ip_len + tcp_len;
    const size_t payload = len - headers_;
    count_ = (payload + h.gso_size - 1) / h.gso_size;
    return true;
}

size_t OffloadedPacket::Write(size_t i, uint8_t* out, size_t room) const
{
    if (i >= count_) return 0;
    if (h_.gso_type == kVnetGsoNone) {
        if (room < len_) {
            std::memcpy(out, packet_, room);
            return room;
        }
        std::memcpy(out, packet_, len_);
        if (h_.flags & kVnetNeedsChecksum) {
            // The field holds the pseudo-header's sum: the rest is added over it.
            uint8_t* field = out + h_.csum_start + h_.csum_offset;
            PutChecksum(field, ChecksumAdd(out + h_.csum_start, len_ - h_.csum_start));
        }
        return len_;
    }
    const size_t first = i * h_.gso_size;
    const size_t rest = len_ - headers_ - first;
    const size_t chunk = rest < h_.gso_size ? rest : h_.gso_size;
    const size_t size = headers_ + chunk;
    if (room < size) {
        const size_t head = room < headers_ ? room : headers_;
        std::memcpy(out, packet_, head);
        if (room > head) std::memcpy(out + head, packet_ + headers_ + first, room - head);
        return room;
    }
    std::memcpy(out, packet_, headers_);
    std::memcpy(out + headers_, packet_ + headers_ + first, chunk);

    const size_t ip_len = static_cast<size_t>(out[0] & 0x0F) * 4;
    Put16(out + 2, static_cast<uint16_t>(size));
    Put16(out + 4, static_cast<uint16_t>(Get16(packet_ + 4) + i));
    Put16(out + 10, 0);
    Put16(out + 10, ChecksumFold(ChecksumAdd(out, ip_len)));

    uint8_t* tcp = out + ip_len;
    Put32(tcp + 4, Get32(packet_ + ip_len + 4) + static_cast<uint32_t>(first));
    if (i + 1 < count_) tcp[13] &= static_cast<uint8_t>(~(kTcpFin | kTcpPsh));
    if (i > 0) tcp[13] &= static_cast<uint8_t>(~kTcpCwr);
    Put16(tcp + 16, 0);
    const size_t tcp_bytes = size - ip_len;
    uint64_t sum = ChecksumAdd(out + 12, 8);  // source and destination
    sum += kTcp + tcp_bytes;
    sum = ChecksumAdd(tcp, tcp_bytes, sum);
    Put16(tcp + 16, ChecksumFold(sum));
    return size;
}

}  // namespace zv::platform
