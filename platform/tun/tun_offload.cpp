/*
 * Converts between large TCP/IPv4 segments and ordinary packets, in both directions. On the read
 * side Reset checks the parsed header against the packet and counts the pieces, and Write then
 * builds any piece by its number. On the write side Plan must run first: it links the segments of
 * a batch into chains and flattens them into an index order that Head, Part and PacketIndex read.
 * Both sides keep pointers into the caller's bytes, so these must outlive the calls that produce
 * output.
 */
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

// The fields are copied one by one from fixed offsets, so `p` needs no alignment and the struct's
// layout in memory does not matter. No byte order is converted.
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

// Clears count_ first and sets it only once the checks pass, so after a refusal Write returns 0
// for every index.
bool OffloadedPacket::Reset(const VnetHeader& h, const uint8_t* packet, size_t len)
{
    count_ = 0;
    packet_ = packet;
    len_ = len;
    h_ = h;
    headers_ = 0;
    if (h.gso_type == kVnetGsoNone) {
        if (h.flags & kVnetNeedsChecksum) {
            // Keeps the two checksum bytes inside the packet; it also means csum_start cannot
            // exceed len, so the subtraction in Write cannot wrap.
            if (size_t{h.csum_start} + h.csum_offset + 2 > len) return false;
        }
        count_ = 1;
        return true;
    }
    // An exact match refuses a type with further bits set, and a zero gso_size would divide by
    // zero below.
    if (h.gso_type != kVnetGsoTcp4 || h.gso_size == 0) return false;
    if (len < 20 || (packet[0] >> 4) != 4 || packet[9] != kTcp) return false;
    const size_t ip_len = static_cast<size_t>(packet[0] & 0x0F) * 4;
    if (ip_len < 20 || len < ip_len + 20) return false;
    const size_t tcp_len = static_cast<size_t>(packet[ip_len + 12] >> 4) * 4;
    // At least one payload byte is required, so a segmented packet makes at least one piece.
    if (tcp_len < 20 || len <= ip_len + tcp_len) return false;
    headers_ = ip_len + tcp_len;
    const size_t payload = len - headers_;
    // Rounds up: 3000 payload bytes at a gso_size of 1400 give (3000 + 1399) / 1400 = 3 pieces of
    // 1400, 1400 and 200 bytes.
    count_ = (payload + h.gso_size - 1) / h.gso_size;
    return true;
}

// Depends only on `i` and what Reset stored, so pieces can be built in any order or more than
// once.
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
    // Only the last piece can be short: with 3000 bytes at 1400, piece 2 starts at 2800 and takes
    // the remaining 200.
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
    // Each piece gets its own IPv4 identification, counted up from the original and wrapping at 16
    // bits.
    Put16(out + 4, static_cast<uint16_t>(Get16(packet_ + 4) + i));
    // The checksum field lies within the bytes summed, so it must be zero before the sum is taken.
    Put16(out + 10, 0);
    Put16(out + 10, ChecksumFold(ChecksumAdd(out, ip_len)));

    uint8_t* tcp = out + ip_len;
    Put32(tcp + 4, Get32(packet_ + ip_len + 4) + static_cast<uint32_t>(first));
    // FIN and PSH belong to the end of the data, so only the last piece keeps them; CWR stays on
    // the first piece alone.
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

namespace zv::platform {
namespace {

constexpr uint8_t kTcpAck = 0x10;
constexpr size_t kMaxIpv4Length = 65535;
// Writes that may still grow at once (connections interleaved in a batch).
constexpr size_t kMaxOpenWrites = 16;

// The headers of an IPv4 TCP segment that may be merged with others (no IP
// options, not a fragment, payload behind ACK or ACK|PSH, both checksums
// holding), or 0.
size_t MergeableHeaders(const uint8_t* p, size_t len)
{
    // 41 bytes are two minimal 20-byte headers and one byte of payload. The length test comes
    // first, so an empty packet with a null pointer is never read.
    if (len < 41 || p[0] != 0x45 || p[9] != kTcp) return 0;
    // The mask covers the more-fragments bit and the fragment offset; the don't-fragment bit may
    // be set.
    if (Get16(p + 2) != len || (Get16(p + 6) & 0x3FFF) != 0) return 0;
    const size_t tcp_len = static_cast<size_t>(p[32] >> 4) * 4;
    if (tcp_len < 20 || 20 + tcp_len >= len) return 0;
    const uint8_t flags = p[33];
    if ((flags & ~(kTcpAck | kTcpPsh)) != 0 || !(flags & kTcpAck)) return 0;
    // Summed with its stored checksum included, an intact header folds to 0. Merging replaces the
    // checksums, so a damaged segment must be kept out here.
    if (ChecksumFold(ChecksumAdd(p, 20)) != 0) return 0;
    uint64_t sum = ChecksumAdd(p + 12, 8);
    sum += kTcp + (len - 20);
    if (ChecksumFold(ChecksumAdd(p + 20, len - 20, sum)) != 0) return 0;
    return 20 + tcp_len;
}

// Where the ports of an IPv4 TCP packet start, or 0 for any other packet.
size_t TcpPortsAt(const uint8_t* p, size_t len)
{
    // Looser than MergeableHeaders: IPv4 options and any TCP flags pass, so Plan can tie an
    // unmergeable packet to its connection.
    if (len < 20 || (p[0] >> 4) != 4 || p[9] != kTcp) return 0;
    const size_t ip_len = static_cast<size_t>(p[0] & 0x0F) * 4;
    return ip_len >= 20 && len >= ip_len + 4 ? ip_len : 0;
}

}  // namespace

// Compares the header fields with the first segment, whose headers will stand for the whole write,
// and the size with the last one.
bool TcpCoalescer::Follows(const Write& w, const Segment& s) const
{
    const Segment& first = segments_[w.first];
    const Segment& last = segments_[w.last];
    if (!w.open || s.headers != first.headers || w.count >= kMaxSegments) return false;
    const uint8_t* a = first.data;
    const uint8_t* b = s.data;
    // Type of service, fragment flags, time to live and addresses as the
    // first; then acknowledgement and header length, window, urgent pointer
    // and options (ports matched already, flags ACK or ACK|PSH).
    if (a[1] != b[1] || a[6] != b[6] || a[8] != b[8] || std::memcmp(a + 12, b + 12, 8) != 0) return false;
    if (std::memcmp(a + 28, b + 28, 5) != 0 || std::memcmp(a + 34, b + 34, 2) != 0) return false;
    if (std::memcmp(a + 38, b + 38, first.headers - 38) != 0) return false;
    const size_t mss = first.len - first.headers;
    const size_t payload = s.len - s.headers;
    // The kernel cuts the write at one fixed size, so only the final segment may be shorter.
    if (last.len - last.headers != mss || payload > mss) return false;
    if (Get32(b + 24) != w.next_seq) return false;
    // The total must fit IPv4's 16-bit length. With 40 header bytes and 1460 of payload, 44
    // segments make 64280 and a 45th would make 65740, so this limit is met before kMaxSegments.
    return w.total + payload <= kMaxIpv4Length;
}

void TcpCoalescer::Plan(std::span<const std::span<const uint8_t>> packets, size_t offset)
{
    segments_.clear();
    writes_.clear();
    open_.clear();
    order_.clear();
    for (std::span<const uint8_t> p : packets) {
        Segment s;
        if (p.size() >= offset) {
            s.data = p.data() + offset;
            s.len = p.size() - offset;
        }
        s.headers = MergeableHeaders(s.data, s.len);
        const uint32_t index = static_cast<uint32_t>(segments_.size());
        // Even a packet shorter than `offset` gets an entry, which keeps segment indices equal to
        // batch indices.
        segments_.push_back(s);

        // The open write of this packet's connection, if any: a packet of it
        // that cannot be merged closes it, so nothing of the connection is
        // written before what came ahead of it.
        const size_t ports = TcpPortsAt(s.data, s.len);
        size_t o = 0;
        if (ports != 0) {
            for (; o < open_.size(); ++o) {
                const uint8_t* f = segments_[writes_[open_[o]].first].data;
                // An open write has a 20-byte IPv4 header, so its ports are at 20; this packet's
                // may lie further on.
                if (std::memcmp(f + 12, s.data + 12, 8) == 0 && std::memcmp(f + 20, s.data + ports, 4) == 0) break;
            }
            if (o < open_.size() && s.headers == 0) open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(o));
        }
        if (s.headers != 0) {
            // Nonzero headers imply that the ports were found, so `o` is the result of the search
            // here.
            if (o < open_.size()) {
                Write& w = writes_[open_[o]];
                if (Follows(w, s)) {
                    segments_[w.last].next = index;
                    w.last = index;
                    ++w.count;
                    w.total += static_cast<uint32_t>(s.len - s.headers);
                    w.next_seq += static_cast<uint32_t>(s.len - s.headers);
                    const size_t mss = segments_[w.first].len - segments_[w.first].headers;
                    // PSH or a short payload ends the write, since nothing may follow either
                    // inside a merged segment.
                    w.open = !(s.data[33] & kTcpPsh) && s.len - s.headers == mss;
                    if (!w.open) open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(o));
                    continue;
                }
                // A mergeable segment that does not follow on closes the old write and starts its
                // own below, leaving at most one open write per connection.
                open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(o));
            }
        }
        Write w;
        w.first = w.last = index;
        w.total = static_cast<uint32_t>(s.len);
        if (s.headers != 0) {
            w.next_seq = Get32(s.data + 24) + static_cast<uint32_t>(s.len - s.headers);
            w.open = !(s.data[33] & kTcpPsh);
        }
        writes_.push_back(w);
        if (w.open) {
            // The write opened earliest gives way. Its `open` flag stays set, but writes are only
            // extended through open_.
            if (open_.size() == kMaxOpenWrites) open_.erase(open_.begin());
            open_.push_back(static_cast<uint32_t>(writes_.size() - 1));
        }
    }
    // Flattens the chains: for interleaved packets A B A B, order_ becomes 0, 2, 1, 3 and the two
    // writes begin at 0 and 2.
    for (Write& w : writes_) {
        w.begin = static_cast<uint32_t>(order_.size());
        for (uint32_t i = w.first; i != kNone; i = segments_[i].next) order_.push_back(i);
    }
}

size_t TcpCoalescer::PacketIndex(size_t w, size_t k) const { return order_[writes_[w].begin + k]; }

std::span<const uint8_t> TcpCoalescer::Part(size_t w, size_t k) const
{
    const Segment& s = segments_[PacketIndex(w, k)];
    if (writes_[w].count == 1) return {s.data, s.len};
    return {s.data + s.headers, s.len - s.headers};
}

size_t TcpCoalescer::Head(size_t w, VnetHeader* h, uint8_t* head) const
{
    *h = VnetHeader{};
    const Write& wr = writes_[w];
    // The zeroed header asks for neither segmentation nor a checksum, and Part supplies the packet
    // with its own headers.
    if (wr.count == 1) return 0;
    const Segment& first = segments_[wr.first];
    const Segment& last = segments_[wr.last];
    std::memcpy(head, first.data, first.headers);
    // Payloads of 1460, 1460 and 500 behind 40 header bytes give a total of 3460. Follows keeps it
    // within 16 bits.
    Put16(head + 2, static_cast<uint16_t>(wr.total));
    Put16(head + 10, 0);
    Put16(head + 10, ChecksumFold(ChecksumAdd(head, 20)));
    head[33] = static_cast<uint8_t>(head[33] | (last.data[33] & kTcpPsh));
    // The pseudo-header's sum over the whole, not complemented: the kernel
    // completes the checksum where it needs one (forwarding).
    uint64_t sum = ChecksumAdd(head + 12, 8);
    sum += kTcp + (wr.total - 20);
    // ChecksumFold complements its result, so the second complement restores the plain sum.
    Put16(head + 36, static_cast<uint16_t>(~ChecksumFold(sum)));
    h->flags = kVnetNeedsChecksum;
    h->gso_type = kVnetGsoTcp4;
    h->hdr_len = static_cast<uint16_t>(first.headers);
    h->gso_size = static_cast<uint16_t>(first.len - first.headers);
    // TCP starts after the 20-byte IPv4 header and its checksum is 16 bytes in, which is the field
    // at head + 36 filled above.
    h->csum_start = 20;
    h->csum_offset = 16;
    return first.headers;
}

}  // namespace zv::platform
