// Payload codecs of the relay session's binary messages, shared by the
// network core and the test relay server: each message has an encoder that
// writes the exact wire bytes and a decoder that checks the sizes the client
// relies on before it reads a field. Payloads only: the 20-byte message
// header is the framing's (kwstream/zovo_msg_head.h, msg_package.h).
//
// Byte order: the join request's network id, the join reply's first words,
// the forward request's header and the forced-logout reason are
// little-endian; every other number is big-endian. Text payloads carry no
// terminating zero and are read at exactly their length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/membuffer.h"
#include "vpn/vpn_records.h"

namespace vpnmsg {

// Message types of the relay session (the 24-bit header type).
enum : uint32_t {
    kLeaveGroup = 0x80004,
    kJoinGroupReq = 0x80005,
    kJoinGroupRes = 0x80006,
    kEthernetFrame = 0x80007,
    kUpdateMembers = 0x80008,
    kForward = 0x80009,
    kForceLogout = 0x80010,
    kConnectType = 0x8010C,
    kFindP2PRelay = 0x80116,
    kNatReport = 0x80117,
    kUpdateStrategies = 0x80120,
    kForceForwardCfg = 0x80126,
    kUpdateBypass = 0x80127,
    kChangeGroupName = 0x80128,
    kUpdateNetResource = 0x80129,
    kForwardEx = 0x8012A,
    kAttributeChange = 0x8012B,
    kPromptMessage = 0x8012C,
    kCommonMessage = 0x8012E,
    kUpdateFirewall = 0x8012F,
};

// Inner types of forward messages (0x80009) that the core dispatches.
enum : uint32_t {
    kInnerP2PConnectReq = 0x80101,
    kInnerP2PConnectRes = 0x80102,
    kInnerEchoReply = 0x80105,
    kInnerP2PSvrIdxReq = 0x8010A,
    kInnerP2PSvrIdxRes = 0x8010B,
    kInnerP2PConnectReq2 = 0x8010D,
    kInnerP2PDisconnect = 0x8010E,
    kInnerMbrPing = 0x80118,
    kInnerMbrPong = 0x80119,
    kInnerTcpConnectReq = 0x8012B,
    kInnerTcpConnectRes = 0x8012C,
    kInnerDirerizNameReq = 0x80130,
    kInnerDirerizNameRes = 0x80131,
};

using Bytes = std::span<const uint8_t>;

inline Bytes AsBytes(const void* p, size_t n) { return Bytes(static_cast<const uint8_t*>(p), p ? n : 0); }
inline Bytes AsBytes(std::string_view s) { return AsBytes(s.data(), s.size()); }

uint16_t GetBE16(const uint8_t* p);
uint32_t GetBE32(const uint8_t* p);
uint32_t GetLE32(const uint8_t* p);
void PutBE16(uint8_t* p, uint16_t v);
void PutBE32(uint8_t* p, uint32_t v);
void PutLE32(uint8_t* p, uint32_t v);

// A whole message: the 20-byte header with the type and total length, then
// the payload. For the test relay and tests; the core builds its messages in
// counted buffers (BuildMessage).
std::string FrameMessage(uint32_t type, Bytes payload);
std::string FrameMessage(uint32_t type, std::string_view payload);
// The same in a buffer of `alloc` in one piece, ready for a stream write;
// empty when no buffer could be had.
CRefObj<IBuffer> BuildMessage(IMemAlloctor* alloc, uint32_t type, Bytes payload);
// A buffer of `alloc` holding the header of a message with `payload_size`
// payload bytes, sized to the whole message; the caller writes the payload
// in place after the header. Empty when no buffer could be had.
CRefObj<IBuffer> NewMessage(IMemAlloctor* alloc, uint32_t type, uint64_t payload_size);

// ---- 0x80005 join request -------------------------------------------------

// The credential (vpn_records.h) for a member id and the decoded session
// key: the digest runs over the 4 little-endian member-id bytes followed by
// the key's bytes up to its first zero.
VpnJoinCredential MakeJoinCredential(uint32_t member_id, std::string_view key);
// From the session's Base64 "key": at most 50 bytes are decoded; an invalid
// text gives the all-zero credential.
VpnJoinCredential MakeJoinCredentialFromBase64(uint32_t member_id, std::string_view key_base64);
// The 32 wire bytes of a credential (member id little-endian).
void WriteJoinCredential(const VpnJoinCredential& c, uint8_t out[32]);
VpnJoinCredential ReadJoinCredential(const uint8_t in[32]);

struct JoinGroupRequest {
    static constexpr size_t kFixedSize = 50;       // payload without the extension text
    static constexpr uint32_t kVersionWord = 2;    // "00 00 00 02"
    static constexpr uint32_t kFeatureWord = 0x0003EDDA;
    static constexpr uint32_t kMultiLinkBit = 0x04;

    uint32_t network_id = 0;
    VpnJoinCredential credential;
    uint32_t version_word = kVersionWord;
    uint32_t feature_word = kFeatureWord;
    uint8_t platform = 5;     // the client's platform number (macOS, as the relay expects)
    uint8_t client_type = 2;  // enterprise client
    std::string extension;    // JSON text or empty

    // The feature word the client sends for the multi-link switch.
    static uint32_t Features(bool multi_link) { return multi_link ? kFeatureWord | kMultiLinkBit : kFeatureWord; }
};
std::string EncodeJoinGroupRequest(const JoinGroupRequest& req);
// False when the payload is shorter than its fixed part or its extension
// length runs past the payload.
bool DecodeJoinGroupRequest(Bytes payload, JoinGroupRequest& req);
// The extension text the client adds when it knows its IPv6 output address:
// styled JSON {"local_output_ip6_addr": address}, ending in a line feed.
std::string JoinExtensionText(const std::string& ipv6_address);

// ---- 0x80006 join reply ---------------------------------------------------

struct JoinTlv {
    uint8_t type = 0;
    std::string value;
};

struct JoinGroupReply {
    static constexpr size_t kMinSize = 16;
    static constexpr size_t kExtendedMinSize = 27;
    static constexpr size_t kNlContentSize = 24;
    static constexpr size_t kDllContentSize = 32;

    uint32_t result = 0;
    uint32_t member_id = 0;
    // Exactly the bytes received (the relay's own order), handed on unchanged.
    uint32_t public_ip = 0;
    uint16_t public_port = 0;
    uint32_t version = 0;
    uint32_t functions = 0;
    uint32_t vnc_mode = 1;  // 1 "nl", 2 "dll"
    uint8_t run_mode[32] = {};
    // TLV items of type 1 or 2 whose size was wrong: (expected, got), in order.
    std::vector<std::pair<uint32_t, uint32_t>> size_errors;
};
// False (nothing read) for a payload shorter than 16 bytes. The TLV area is
// walked item by item while two bytes of it remain and the item fits; the
// last valid address item wins.
bool DecodeJoinGroupReply(Bytes payload, JoinGroupReply& reply);
// `extended` writes version, functions and the TLV area (27 bytes at least:
// an empty area is padded with one zero byte, as the short form is 16).
std::string EncodeJoinGroupReply(uint32_t result, uint32_t member_id, uint32_t public_ip, uint16_t public_port,
                                 bool extended = false, uint32_t version = 0, uint32_t functions = 0,
                                 const std::vector<JoinTlv>& tlvs = {});

// The eight words of the "dll" address block, in order.
struct RunModeContent {
    uint32_t net = 0, mask = 0, gateway = 0, ip_start = 0, ip_end = 0, dns1 = 0, dns2 = 0, lease = 0;
};
// Words are kept as they travel: each one's four bytes as given.
void PackRunMode(const RunModeContent& c, uint8_t out[32]);
RunModeContent UnpackRunMode(const uint8_t in[32]);

// ---- 0x80009 forward request / forward message ----------------------------

struct ForwardHeader {
    static constexpr size_t kOuterSize = 12;  // sender, destination, inner length
    static constexpr size_t kTrailer = 3;     // zero bytes after the inner message
    static constexpr size_t kOverhead = kOuterSize + 20 + kTrailer;
};
// Payload size of a forward request carrying `len` inner payload bytes.
constexpr size_t ForwardPayloadSize(size_t len) { return ForwardHeader::kOverhead + len; }
// Writes the forward payload (ForwardPayloadSize(len) bytes) at `out`.
void WriteForward(uint8_t* out, uint32_t sender, uint32_t destination, uint32_t inner_type, const void* data,
                  size_t len);
std::string EncodeForward(uint32_t sender, uint32_t destination, uint32_t inner_type, Bytes data);

struct ForwardMessage {
    uint32_t sender = 0;
    uint32_t destination = 0;
    uint32_t inner_length = 0;  // the outer length field
    uint32_t inner_type = 0;
    Bytes inner_payload;        // points into the decoded payload
};
enum class ForwardCheck {
    kOk,
    kShort,    // 15 bytes or fewer: "Invalid Package."
    kInvalid,  // longer than its inner length + 15, or the inner message does not fit
};
ForwardCheck DecodeForward(Bytes payload, ForwardMessage& msg);
// Where the destination id sits in a forward payload, for a relay routing it.
constexpr size_t kForwardDestinationOffset = 4;

// ---- 0x8012A frame through the relay --------------------------------------

struct ForwardEx {
    static constexpr size_t kHeaderSize = 12;
    static constexpr size_t kMaxData = 0xFFFF;  // the length field is 16 bits

    uint32_t sender = 0;
    uint32_t destination = 0;
    uint16_t kind = 0;   // 0 for Ethernet frames
    uint16_t length = 0; // the declared data length
    Bytes data;          // the declared bytes, when they are all present
};
// Payload size for `len` data bytes: 12 + len, 13 for none.
constexpr size_t ForwardExPayloadSize(size_t len) { return ForwardEx::kHeaderSize + (len ? len : 1); }
// False (nothing written) for more than 65535 data bytes.
bool WriteForwardEx(uint8_t* out, uint32_t sender, uint32_t destination, uint16_t kind, const void* data,
                    size_t len);
// Empty for more than 65535 data bytes.
std::string EncodeForwardEx(uint32_t sender, uint32_t destination, uint16_t kind, Bytes data);
enum class ForwardExCheck {
    kOk,
    kShort,     // fewer than 12 bytes
    kTooShort,  // the declared data does not fit in the payload
};
ForwardExCheck DecodeForwardEx(Bytes payload, ForwardEx& msg);

// ---- 0x80117 NAT report, 0x80010 forced logout ----------------------------

constexpr size_t kNatReportSize = 12;
std::string EncodeNatReport(uint32_t member_id, uint32_t nat_type);
bool DecodeNatReport(Bytes payload, uint32_t& member_id, uint32_t& nat_type);

constexpr size_t kForceLogoutSize = 8;
std::string EncodeForceLogout(uint32_t reason);
bool DecodeForceLogout(Bytes payload, uint32_t& reason);

// ---- 0x8012B member attribute ---------------------------------------------

struct AttributeChange {
    uint32_t member_id = 0;
    uint16_t kind = 0;
    uint16_t length = 0;
    bool has_virtual_ip = false;
    uint32_t virtual_ip = 0;  // kind 0: the member's IPv4 address as a host number
    // The whole payload with member id, kind, length (and for kind 0 the
    // address) rewritten as little-endian numbers: what the listener is shown.
    std::string rewritten;
};
std::string EncodeAttributeChange(uint32_t member_id, uint16_t kind, Bytes value);
// False when the payload is shorter than 8 bytes or than 8 + its value
// length. The payload itself is never written to.
bool DecodeAttributeChange(Bytes payload, AttributeChange& out);

// ---- 0x8012C prompt message -----------------------------------------------

struct VPNMSG_PROMPT_STRUCT {
    static constexpr size_t kTitleOffset = 16;
    static constexpr size_t kTitleArea = 32;
    static constexpr size_t kMessageOffset = 48;
    static constexpr size_t kMessageArea = 64;

    uint16_t type = 0;
    std::string title;    // at most the 32 bytes of its area
    std::string message;
};
// Exactly 112 bytes for a message of up to 64 bytes, exactly 48 + m above.
// A declared title longer than its area is cut to the area.
bool parse_prompt_msg(Bytes payload, VPNMSG_PROMPT_STRUCT& out);
// The title is cut to its 32-byte area.
std::string EncodePromptMessage(uint16_t type, std::string_view title, std::string_view message);

// ---- 0x8012E common message -----------------------------------------------

enum VPNMSG_COMMON_MSG_STYLE : uint16_t {
    VPNMSG_COMMON_MSG_STYLE_JSON = 0,
};
struct VPNMSG_COMMON_STRUCT {
    static constexpr size_t kTextOffset = 8;
    static constexpr size_t kTextArea = 32;
};
// Exactly 40 bytes for a text of up to 32 bytes, exactly 8 + n above.
bool parse_common_msg(Bytes payload, VPNMSG_COMMON_MSG_STYLE& style, std::string& text);
std::string EncodeCommonMessage(uint16_t style, std::string_view text);

// ---- text payloads ----------------------------------------------------------

// Lower-case hexadecimal, two characters per byte (bin2hex as a text).
std::string HexText(Bytes bytes);
// The bytes of a hexadecimal text (either case); false for an odd length or
// a character that is not a hexadecimal digit.
bool HexBytes(std::string_view hex, std::string& out);

}  // namespace vpnmsg
