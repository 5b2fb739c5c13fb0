// The control datagram of the reliable-UDP stack: the 24-byte header every
// datagram of a connection starts with (little-endian fields), its CRC-16
// trailer, the option block of the handshake and the key of a connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "netbase/ipaddress.h"
#include "netbase/socketaddress.h"

enum UdpKind : uint8_t {
    UDP_DATA_NOACK = 0,
    UDP_DATA = 1,
    UDP_BIGPACK_PART = 3,
    UDP_CONNECT = 4,
    UDP_DISCONNECT = 5,
    UDP_CONNECT_OK = 6,
    UDP_KEEPALIVE = 7,
    UDP_BIGPACK_OVER = 8,
    UDP_PSEUDOTCP = 11,
    UDP_PING = 12,
    UDP_KCP = 13,
    UDP_PONG = 243,
    UDP_KEEPALIVE_RES = 248,
    UDP_DISCONNECT_RES = 250,
    UDP_CONNECT_RES = 251,
    UDP_BIGPACK_RES = 252,
    UDP_ACK_RES = 254,
};

namespace udpwire {

constexpr size_t kHeaderSize = 24;
constexpr size_t kBigHeaderSize = 28;
constexpr size_t kCrcSize = 2;
// Every message is built in, and received into, a buffer of this size.
constexpr size_t kBufferSize = 1424;
// The largest datagram the receiver parses (header, payload and CRC).
constexpr size_t kMaxDatagram = 1422;
constexpr size_t kMaxPayload = 1376;
// The largest user message of one UDP_DATA / UDP_DATA_NOACK / straight datagram.
constexpr size_t kMaxPlainMessage = 1358;
// Header length + payload beyond this gets no CRC (and is never built).
constexpr size_t kMaxCrcCovered = 1426;
constexpr uint16_t kStraightMark = 0xABCD;
constexpr uint8_t kOptionKcp = 0x6B;
constexpr size_t kOptionBlockSize = 4;
constexpr uint8_t kRelayTag = 0x72;
// The largest message a stack carries (big packets and KCP streams).
constexpr uint32_t kMaxMessage = 13770752;

inline void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

struct Header {
    uint8_t version = 3;
    uint8_t kind = 0;
    uint8_t cipher = 0;
    uint8_t header_len = kHeaderSize;
    uint16_t payload_len = 0;
    uint16_t local_port = 0;   // offset 10: the sender's local port
    uint16_t remote_port = 0;  // offset 12: the sender's remote port
    uint8_t own_id = 0;
    uint8_t peer_id = 0;
    uint32_t seq = 0;
    uint8_t option_len = 0;
    uint8_t psk_flag = 0;
    uint16_t aux = 0;
};

void EncodeHeader(const Header& h, uint8_t* out);
// Reads the fields of the first 24 bytes (no checks).
Header DecodeHeader(const uint8_t* in);
bool HasMagic(const uint8_t* in, size_t length);

// Writes the CRC of buf[0, length) at buf + length, low byte first.
void AppendCrc(uint8_t* buf, size_t length);
// True when the last two bytes are the CRC of the bytes before them.
bool CrcMatches(const uint8_t* buf, size_t length);

// A received control datagram that passed the checks.
struct Message {
    Header h;
    const uint8_t* data = nullptr;  // the whole datagram
    size_t length = 0;              // its length
    const uint8_t* payload = nullptr;
    size_t payload_len = 0;
};

// Why a datagram is not a control datagram of a connection.
enum class ParseResult { kOk, kUnknown, kDrop };
// The receive checks of a control datagram.
ParseResult ParseControl(const uint8_t* data, size_t length, Message* out);

struct OptionBlock {
    uint8_t caps = 0;
    uint8_t kcp = 0;
    uint16_t window = 0;
    bool present = false;  // sent, and bit 0 or the KCP byte set
};
void EncodeOptions(const OptionBlock& o, uint8_t* out);
// The block at the end of the payload when the header says one is there.
OptionBlock ReadOptions(const Message& m);

}  // namespace udpwire

// The key of a connection: ports, id and the peer's address.
struct SOCK_INDEX2 {
    uint32_t reserved = 0;
    uint16_t local_port = 0;
    uint16_t remote_port = 0;
    uint32_t id = 0;
    talk_base::IPAddress ip;

    bool operator==(const SOCK_INDEX2& o) const
    {
        return ip == o.ip && local_port == o.local_port && remote_port == o.remote_port && id == o.id;
    }
    bool operator!=(const SOCK_INDEX2& o) const { return !(*this == o); }
    bool operator<(const SOCK_INDEX2& o) const;
    std::string ToString() const;
};
