/*
 * Turns header fields into wire bytes and back, and decides whether received bytes are a control
 * datagram. ParseControl ties the pieces together: it checks the lengths and magic, decodes the
 * header, verifies the CRC and fills a Message, from which ReadOptions can take the handshake's
 * option block. The ordering and text form of a connection's key are here too.
 */
#include "udplib3/udp_datagram.h"

#include <cstring>

#include "base/crc/crc_16.h"

namespace udpwire {

namespace {
constexpr uint8_t kMagic[4] = {'z', 'o', 'v', 'o'};
}

// Writes exactly kHeaderSize bytes and checks nothing; the caller provides the room and consistent
// lengths.
void EncodeHeader(const Header& h, uint8_t* out)
{
    std::memcpy(out, kMagic, 4);
    out[4] = h.version;
    out[5] = h.kind;
    out[6] = h.cipher;
    out[7] = h.header_len;
    Put16(out + 8, h.payload_len);
    Put16(out + 10, h.local_port);
    Put16(out + 12, h.remote_port);
    out[14] = h.own_id;
    out[15] = h.peer_id;
    Put32(out + 16, h.seq);
    out[20] = h.option_len;
    out[21] = h.psk_flag;
    Put16(out + 22, h.aux);
}

Header DecodeHeader(const uint8_t* in)
{
    Header h;
    h.version = in[4];
    h.kind = in[5];
    h.cipher = in[6];
    h.header_len = in[7];
    h.payload_len = Get16(in + 8);
    h.local_port = Get16(in + 10);
    h.remote_port = Get16(in + 12);
    h.own_id = in[14];
    h.peer_id = in[15];
    h.seq = Get32(in + 16);
    h.option_len = in[20];
    h.psk_flag = in[21];
    h.aux = Get16(in + 22);
    return h;
}

bool HasMagic(const uint8_t* in, size_t length)
{
    return length >= 4 && std::memcmp(in, kMagic, 4) == 0;
}

// The buffer needs kCrcSize bytes of room beyond length.
void AppendCrc(uint8_t* buf, size_t length)
{
    Put16(buf + length, Crc16(buf, length));
}

bool CrcMatches(const uint8_t* buf, size_t length)
{
    // The length test comes first because length - kCrcSize would wrap around for shorter input.
    return length >= kCrcSize && Get16(buf + length - kCrcSize) == Crc16(buf, length - kCrcSize);
}

ParseResult ParseControl(const uint8_t* data, size_t length, Message* out)
{
    if (length < kHeaderSize || !HasMagic(data, length)) return ParseResult::kUnknown;
    Header h = DecodeHeader(data);
    // A longer header is accepted, and the payload then starts after header_len bytes rather than
    // after 24.
    if (h.header_len < kHeaderSize) return ParseResult::kUnknown;
    if (h.payload_len > kMaxPayload) return ParseResult::kUnknown;
    // The options are part of the payload, so they cannot be longer than it.
    if (h.payload_len < h.option_len) return ParseResult::kUnknown;
    if (length < static_cast<size_t>(h.header_len) + h.payload_len) return ParseResult::kUnknown;
    if (h.version < 2) return ParseResult::kUnknown;
    // From here on the bytes look like a control datagram, so a failure means kDrop instead of
    // kUnknown.
    if (length > kMaxDatagram) return ParseResult::kDrop;
    // The check is the datagram's last two bytes, over all bytes before them.
    if (!CrcMatches(data, length)) return ParseResult::kDrop;
    // Filled only on success. The pointers refer to the caller's buffer, so the message is valid
    // only as long as that buffer.
    out->h = h;
    out->data = data;
    out->length = length;
    out->payload = data + h.header_len;
    out->payload_len = h.payload_len;
    return ParseResult::kOk;
}

void EncodeOptions(const OptionBlock& o, uint8_t* out)
{
    out[0] = o.caps;
    out[1] = o.kcp;
    Put16(out + 2, o.window);
}

OptionBlock ReadOptions(const Message& m)
{
    OptionBlock o;
    // Without a full block the defaults are returned, with present false.
    if (m.h.option_len < kOptionBlockSize || m.payload_len < kOptionBlockSize) return o;
    const uint8_t* p = m.payload + m.payload_len - kOptionBlockSize;
    o.caps = p[0];
    o.kcp = p[1];
    o.window = Get16(p + 2);
    // A block with caps 0 and KCP byte 0 counts as absent, even if its window is set.
    o.present = (o.caps & 1) != 0 || o.kcp != 0;
    return o;
}

}  // namespace udpwire

// Compares the same fields as operator==, leaving out reserved, so keys that are equal are also
// equivalent in an ordered container.
bool SOCK_INDEX2::operator<(const SOCK_INDEX2& o) const
{
    if (ip != o.ip) return ip < o.ip;
    if (local_port != o.local_port) return local_port < o.local_port;
    if (remote_port != o.remote_port) return remote_port < o.remote_port;
    return id < o.id;
}

std::string SOCK_INDEX2::ToString() const
{
    return "remote(" + ip.ToString() + ":" + std::to_string(remote_port) + "), local port(" +
           std::to_string(local_port) + "), local id(" + std::to_string(id) + ")";
}
