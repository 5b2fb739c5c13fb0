/*
 * Converts relay session payloads between structs and wire bytes with free functions that keep no
 * state between calls. An encoder writes its fields at fixed offsets into a string that is
 * zero-filled when sized, so gaps and padding travel as zeros. The matching decoder repeats the
 * same offsets and compares the payload size with the lengths declared inside it before it copies
 * variable data. Both halves of a pair must change together. Payloads carry no message header,
 * which the framing functions put in front as a separate step.
 */
#include "vpn/relay/relay_codec.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>

#include "base/base64.h"
#include "base/md5.h"
#include "base/tlv.h"
#include "netlibs/kwstream/zovo_msg_head.h"
#include "vpn/vpn_json.h"
#include "vpn/vpn_public_func.h"

namespace vpnmsg {

uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t GetBE32(const uint8_t* p)
{
    // Each byte is widened to 32 bits before the shift, since a byte of 0x80 or more shifted left
    // by 24 would not fit a signed int.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint32_t GetLE32(const uint8_t* p) { return _ZOVO_MSG_HEAD::Get32(p, 0); }
void PutBE16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void PutBE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
void PutLE32(uint8_t* p, uint32_t v) { _ZOVO_MSG_HEAD::Put32(p, 0, v); }

namespace {

uint8_t* Data(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

// The payload size of a message whose text of `n` bytes starts at `offset`
// in an area of `area` bytes: a shorter text is padded to the whole area.
size_t PaddedSize(size_t offset, size_t area, size_t n) { return offset + std::max(n, area); }

}  // namespace

std::string FrameMessage(uint32_t type, Bytes payload)
{
    std::string out(_ZOVO_MSG_HEAD::kSize + payload.size(), '\0');
    // The length in the header counts the header too: a 10-byte payload is announced as 30.
    _ZOVO_MSG_HEAD::Write(out.data(), type, static_cast<uint32_t>(out.size()));
    if (!payload.empty()) std::memcpy(out.data() + _ZOVO_MSG_HEAD::kSize, payload.data(), payload.size());
    return out;
}

std::string FrameMessage(uint32_t type, std::string_view payload) { return FrameMessage(type, AsBytes(payload)); }

CRefObj<IBuffer> NewMessage(IMemAlloctor* alloc, uint32_t type, uint64_t payload_size)
{
    // The bound keeps header plus payload within the header's 32-bit length field, so the cast
    // further down loses nothing.
    if (!alloc || payload_size > 0xFFFFFFFFull - _ZOVO_MSG_HEAD::kSize) return {};
    const uint64_t total = _ZOVO_MSG_HEAD::kSize + payload_size;
    CRefObj<IBuffer> buf = alloc->GetFreeBuffer(total);
    // A buffer smaller than the whole message is refused, because the caller goes on to write the
    // full payload after the header.
    if (!buf || buf->GetBufferSize() < total) return {};
    _ZOVO_MSG_HEAD::Write(buf->GetPointer(), type, static_cast<uint32_t>(total));
    // Sets the used size to the full message before the payload is there, so the caller must fill
    // every payload byte before passing the buffer on.
    buf->SetSize(total);
    return buf;
}

CRefObj<IBuffer> BuildMessage(IMemAlloctor* alloc, uint32_t type, Bytes payload)
{
    CRefObj<IBuffer> buf = NewMessage(alloc, type, payload.size());
    // The copy is skipped for an empty payload, whose data pointer may be null; the header-only
    // message is still returned.
    if (buf && !payload.empty())
        std::memcpy(buf->GetPointer() + _ZOVO_MSG_HEAD::kSize, payload.data(), payload.size());
    return buf;
}

// ---- join request ---------------------------------------------------------

VpnJoinCredential MakeJoinCredential(uint32_t member_id, std::string_view key)
{
    VpnJoinCredential c;
    c.member_id = member_id;
    // Only the bytes before the first zero enter the digest, so a key decoded into a zero-padded
    // buffer gives the same result as the bare key.
    const size_t zero = key.find('\0');
    if (zero != std::string_view::npos) key = key.substr(0, zero);
    uint8_t id[4];
    // The id is hashed in its wire order, not as it lies in memory, so both ends get the same
    // digest whatever their byte order.
    PutLE32(id, member_id);
    md5_state_t st;
    md5_init_(&st);
    md5_append(&st, id, 4);
    md5_append(&st, reinterpret_cast<const md5_byte_t*>(key.data()), static_cast<int>(key.size()));
    md5_finish_(&st, c.digest);
    return c;
}

VpnJoinCredential MakeJoinCredentialFromBase64(uint32_t member_id, std::string_view key_base64)
{
    uint8_t key[50] = {};
    // Holds the buffer's capacity going into the decoder and serves as the key's length after it.
    size_t n = sizeof key;
    // On failure the member id is dropped as well, so the result does not carry the id that was
    // passed in.
    if (!base64_decode(key_base64.data(), key_base64.size(), key, n)) return VpnJoinCredential{};
    return MakeJoinCredential(member_id, std::string_view(reinterpret_cast<const char*>(key), n));
}

void WriteJoinCredential(const VpnJoinCredential& c, uint8_t out[32])
{
    // Layout: member id at 0, the 16-byte MD5 digest at 4, the reserved bytes from 20.
    // ReadJoinCredential uses the same offsets.
    PutLE32(out, c.member_id);
    std::memcpy(out + 4, c.digest, sizeof c.digest);
    std::memcpy(out + 20, c.reserved, sizeof c.reserved);
}

VpnJoinCredential ReadJoinCredential(const uint8_t in[32])
{
    VpnJoinCredential c;
    c.member_id = GetLE32(in);
    std::memcpy(c.digest, in + 4, sizeof c.digest);
    std::memcpy(c.reserved, in + 20, sizeof c.reserved);
    return c;
}

std::string EncodeJoinGroupRequest(const JoinGroupRequest& req)
{
    // The length field is 16 bits and counts itself with the three bytes after it.
    const size_t ext = std::min<size_t>(req.extension.size(), 0xFFFF - 4);
    std::string out(JoinGroupRequest::kFixedSize + ext, '\0');
    uint8_t* p = Data(out);
    PutLE32(p, req.network_id);
    WriteJoinCredential(req.credential, p + 4);
    PutBE32(p + 36, req.version_word);
    PutBE32(p + 40, req.feature_word);
    // The field holds 4 more than the extension's length: 10 bytes of text give 14 in a payload of
    // 60. The cap of 65531 bytes above keeps the sum within 16 bits. Bytes 48 and 49 stay zero, as
    // the text starts at 50.
    PutBE16(p + 44, static_cast<uint16_t>(4 + ext));
    p[46] = req.platform;
    p[47] = req.client_type;
    if (ext) std::memcpy(p + 50, req.extension.data(), ext);
    return out;
}

bool DecodeJoinGroupRequest(Bytes payload, JoinGroupRequest& req)
{
    if (payload.size() < JoinGroupRequest::kFixedSize) return false;
    const uint8_t* p = payload.data();
    const uint16_t l = GetBE16(p + 44);
    // A length below 4 is rejected first, because l - 4 would otherwise go below zero. A length of
    // 14 needs at least 60 bytes; surplus bytes after the extension are accepted. The request is
    // not touched until both checks pass.
    if (l < 4 || JoinGroupRequest::kFixedSize + (l - 4) > payload.size()) return false;
    req.network_id = GetLE32(p);
    req.credential = ReadJoinCredential(p + 4);
    req.version_word = GetBE32(p + 36);
    req.feature_word = GetBE32(p + 40);
    req.platform = p[46];
    req.client_type = p[47];
    req.extension.assign(reinterpret_cast<const char*>(p + 50), l - 4u);
    return true;
}

std::string JoinExtensionText(const std::string& ipv6_address)
{
    Json::Value v(Json::objectValue);
    v["local_output_ip6_addr"] = ipv6_address;
    return VpnStyledJson(v);
}

// ---- join reply -----------------------------------------------------------

bool DecodeJoinGroupReply(Bytes payload, JoinGroupReply& reply)
{
    if (payload.size() < JoinGroupReply::kMinSize) return false;
    const uint8_t* p = payload.data();
    // Resets a reused reply, so fields the short form lacks hold their defaults and no old size
    // errors remain.
    reply = JoinGroupReply{};
    reply.result = GetLE32(p);
    reply.member_id = GetLE32(p + 4);
    // Copied byte for byte with no order conversion, which is why the GetBE and GetLE helpers are
    // not used for the address and port.
    std::memcpy(&reply.public_ip, p + 8, 4);
    std::memcpy(&reply.public_port, p + 12, 2);
    // A payload of 16 to 26 bytes is a valid short reply: it succeeds with version, functions and
    // address block left at their defaults.
    if (payload.size() < JoinGroupReply::kExtendedMinSize) return true;
    reply.version = GetBE32(p + 16);
    reply.functions = GetBE32(p + 20);
    const size_t area = GetBE16(p + 24);
    // The declared area is clipped to the bytes that arrived, so an overstated length shortens the
    // walk instead of failing the reply.
    const size_t end = std::min(payload.size(), 26 + area);
    size_t at = 26;
    tlv_t8l8_obj item;
    // The loop body never changes the position, so the walk depends on this call to move it past
    // each item and to return false at the end.
    while (item.read_from_memory_safe(p, at, end - at)) {
        const uint8_t type = item.type;
        const size_t len = item.value.size();
        const uint8_t* value = item.value.data();
        if (type == 1 || type == 2) {
            const size_t want = type == 1 ? JoinGroupReply::kNlContentSize : JoinGroupReply::kDllContentSize;
            // A wrong size is recorded and the walk goes on: a type 1 item of 32 bytes adds (24,
            // 32) and leaves any earlier address block in force.
            if (len != want) {
                reply.size_errors.emplace_back(static_cast<uint32_t>(want), static_cast<uint32_t>(len));
            } else {
                reply.vnc_mode = type;
                // Clearing first matters when a 24-byte block follows a 32-byte one, whose last 8
                // bytes would otherwise remain.
                std::memset(reply.run_mode, 0, sizeof reply.run_mode);
                std::memcpy(reply.run_mode, value, len);
            }
        }
    }
    return true;
}

std::string EncodeJoinGroupReply(uint32_t result, uint32_t member_id, uint32_t public_ip, uint16_t public_port,
                                 bool extended, uint32_t version, uint32_t functions,
                                 const std::vector<JoinTlv>& tlvs)
{
    std::string out(JoinGroupReply::kMinSize, '\0');
    uint8_t* p = Data(out);
    PutLE32(p, result);
    PutLE32(p + 4, member_id);
    std::memcpy(p + 8, &public_ip, 4);
    std::memcpy(p + 12, &public_port, 2);
    if (!extended) return out;
    std::string area;
    for (const JoinTlv& t : tlvs) {
        // An item's length is a single byte, so a longer value is cut to 255 bytes.
        const size_t len = std::min<size_t>(t.value.size(), 0xFF);
        area.push_back(static_cast<char>(t.type));
        area.push_back(static_cast<char>(len));
        area.append(t.value, 0, len);
    }
    if (area.size() > 0xFFFF) area.resize(0xFFFF);
    out.resize(26);
    // The resize may have moved the string's storage, so the pointer is taken again before the
    // extended fields are written.
    p = Data(out);
    PutBE32(p + 16, version);
    PutBE32(p + 20, functions);
    PutBE16(p + 24, static_cast<uint16_t>(area.size()));
    out += area;
    // With no items the payload would be 26 bytes, which the decoder takes for the short form. The
    // added zero byte makes it 27, while the area length stays 0.
    if (out.size() < JoinGroupReply::kExtendedMinSize) out.push_back('\0');
    return out;
}

void PackRunMode(const RunModeContent& c, uint8_t out[32])
{
    // The order of the words is the wire order, and UnpackRunMode relies on the same order to fill
    // the struct.
    const uint32_t words[8] = {c.net, c.mask, c.gateway, c.ip_start, c.ip_end, c.dns1, c.dns2, c.lease};
    std::memcpy(out, words, sizeof words);
}

RunModeContent UnpackRunMode(const uint8_t in[32])
{
    uint32_t w[8];
    std::memcpy(w, in, sizeof w);
    return RunModeContent{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]};
}

// ---- forward --------------------------------------------------------------

void WriteForward(uint8_t* out, uint32_t sender, uint32_t destination, uint32_t inner_type, const void* data,
                  size_t len)
{
    // The inner length covers the inner header and data but not the trailer. For 100 data bytes it
    // is 120, the trailer starts at offset 132 and the payload is 135 bytes.
    const uint32_t inner_total = static_cast<uint32_t>(_ZOVO_MSG_HEAD::kSize + len);
    PutLE32(out, sender);
    PutLE32(out + 4, destination);
    PutLE32(out + 8, inner_total);
    _ZOVO_MSG_HEAD::Write(out + ForwardHeader::kOuterSize, inner_type, inner_total);
    if (len) std::memcpy(out + ForwardHeader::kOuterSize + _ZOVO_MSG_HEAD::kSize, data, len);
    std::memset(out + ForwardHeader::kOuterSize + inner_total, 0, ForwardHeader::kTrailer);
}

std::string EncodeForward(uint32_t sender, uint32_t destination, uint32_t inner_type, Bytes data)
{
    std::string out(ForwardPayloadSize(data.size()), '\0');
    WriteForward(Data(out), sender, destination, inner_type, data.data(), data.size());
    return out;
}

ForwardCheck DecodeForward(Bytes payload, ForwardMessage& msg)
{
    if (payload.size() <= 15) return ForwardCheck::kShort;
    const uint8_t* p = payload.data();
    // Held in 64 bits so that adding 15 below cannot wrap for a length near the 32-bit limit.
    const uint64_t inner_length = GetLE32(p + 8);
    // 15 is the 12-byte outer header plus the 3-byte trailer, so an encoded message meets this
    // limit exactly. A shorter payload passes here, and the inner header's own length decides
    // below whether the message fits.
    if (payload.size() > inner_length + 15) return ForwardCheck::kInvalid;
    if (payload.size() < ForwardHeader::kOuterSize + _ZOVO_MSG_HEAD::kSize) return ForwardCheck::kInvalid;
    const uint8_t* inner = p + ForwardHeader::kOuterSize;
    const uint32_t total = _ZOVO_MSG_HEAD::TotalLength(inner);
    // The lower bound keeps the payload size computed below from wrapping. The upper bound keeps
    // the inner message within the received bytes, so the trailer may be absent.
    if (total < _ZOVO_MSG_HEAD::kSize || total > payload.size() - ForwardHeader::kOuterSize)
        return ForwardCheck::kInvalid;
    msg.sender = GetLE32(p);
    msg.destination = GetLE32(p + 4);
    msg.inner_length = static_cast<uint32_t>(inner_length);
    msg.inner_type = _ZOVO_MSG_HEAD::Type(inner);
    // Sized by the inner header's length, not the outer one. The view stays valid only as long as
    // the bytes behind the payload do.
    msg.inner_payload = Bytes(inner + _ZOVO_MSG_HEAD::kSize, total - _ZOVO_MSG_HEAD::kSize);
    return ForwardCheck::kOk;
}

// ---- forward frame --------------------------------------------------------

bool WriteForwardEx(uint8_t* out, uint32_t sender, uint32_t destination, uint16_t kind, const void* data,
                    size_t len)
{
    if (len > ForwardEx::kMaxData) return false;
    PutBE32(out, sender);
    PutBE32(out + 4, destination);
    PutBE16(out + 8, kind);
    PutBE16(out + 10, static_cast<uint16_t>(len));
    if (len)
        std::memcpy(out + ForwardEx::kHeaderSize, data, len);
    else
        out[ForwardEx::kHeaderSize] = 0;
    return true;
}

std::string EncodeForwardEx(uint32_t sender, uint32_t destination, uint16_t kind, Bytes data)
{
    // Checked before the string is sized, so the write below cannot fail on length and its result
    // is not needed.
    if (data.size() > ForwardEx::kMaxData) return {};
    std::string out(ForwardExPayloadSize(data.size()), '\0');
    WriteForwardEx(Data(out), sender, destination, kind, data.data(), data.size());
    return out;
}

ForwardExCheck DecodeForwardEx(Bytes payload, ForwardEx& msg)
{
    if (payload.size() < ForwardEx::kHeaderSize) return ForwardExCheck::kShort;
    const uint8_t* p = payload.data();
    msg.sender = GetBE32(p);
    msg.destination = GetBE32(p + 4);
    msg.kind = GetBE16(p + 8);
    msg.length = GetBE16(p + 10);
    // Drops the view left in a reused message. On kTooShort the caller thus gets the header fields
    // and the declared length, but no data.
    msg.data = Bytes();
    // Surplus bytes are accepted, which lets through the filler byte of an empty frame.
    if (payload.size() < ForwardEx::kHeaderSize + size_t{msg.length}) return ForwardExCheck::kTooShort;
    msg.data = Bytes(p + ForwardEx::kHeaderSize, msg.length);
    return ForwardExCheck::kOk;
}

// ---- NAT report, forced logout ----------------------------------------------

std::string EncodeNatReport(uint32_t member_id, uint32_t nat_type)
{
    // Only the first 8 of the 12 bytes are set; the last 4 travel as zeros, and the decoder
    // requires their presence without reading them.
    std::string out(kNatReportSize, '\0');
    PutBE32(Data(out), member_id);
    PutBE32(Data(out) + 4, nat_type);
    return out;
}

bool DecodeNatReport(Bytes payload, uint32_t& member_id, uint32_t& nat_type)
{
    if (payload.size() < kNatReportSize) return false;
    member_id = GetBE32(payload.data());
    nat_type = GetBE32(payload.data() + 4);
    return true;
}

std::string EncodeForceLogout(uint32_t reason)
{
    std::string out(kForceLogoutSize, '\0');
    PutLE32(Data(out), reason);
    return out;
}

bool DecodeForceLogout(Bytes payload, uint32_t& reason)
{
    if (payload.size() < kForceLogoutSize) return false;
    reason = GetLE32(payload.data());
    return true;
}

// ---- attribute change -------------------------------------------------------

std::string EncodeAttributeChange(uint32_t member_id, uint16_t kind, Bytes value)
{
    const size_t n = std::min<size_t>(value.size(), 0xFFFF);
    std::string out(8 + n, '\0');
    uint8_t* p = Data(out);
    PutBE32(p, member_id);
    PutBE16(p + 4, kind);
    PutBE16(p + 6, static_cast<uint16_t>(n));
    if (n) std::memcpy(p + 8, value.data(), n);
    return out;
}

bool DecodeAttributeChange(Bytes payload, AttributeChange& out)
{
    if (payload.size() < 8) return false;
    const uint8_t* p = payload.data();
    const uint16_t n = GetBE16(p + 6);
    // Checked before the result is reset, so a rejected payload leaves the caller's struct as it
    // was.
    if (payload.size() < 8 + size_t{n}) return false;
    out = AttributeChange{};
    out.member_id = GetBE32(p);
    out.kind = GetBE16(p + 4);
    out.length = n;
    // The listener sees the fields in the host's order, so they are turned
    // around in a copy: the received message stays as it arrived.
    out.rewritten.assign(reinterpret_cast<const char*>(p), payload.size());
    uint8_t* w = Data(out.rewritten);
    PutLE32(w, out.member_id);
    _ZOVO_MSG_HEAD::Put16(w, 4, out.kind);
    _ZOVO_MSG_HEAD::Put16(w, 6, n);
    // A kind 0 value of fewer than 4 bytes still decodes, only without an address. Value bytes 0A
    // 00 00 05 give 0x0A000005 and become 05 00 00 0A in the copy.
    if (out.kind == 0 && n >= 4) {
        out.has_virtual_ip = true;
        out.virtual_ip = GetBE32(p + 8);
        PutLE32(w + 8, out.virtual_ip);
    }
    return true;
}

// ---- prompt -------------------------------------------------------------------

bool parse_prompt_msg(Bytes payload, VPNMSG_PROMPT_STRUCT& out)
{
    using P = VPNMSG_PROMPT_STRUCT;
    if (payload.size() < P::kMessageOffset) return false;
    const uint8_t* p = payload.data();
    const size_t m = GetBE16(p + 4);
    // The size must match exactly: a 10-byte message needs 112 bytes and a 100-byte one 148. The
    // match also proves that all m message bytes are present for the copy below.
    if (payload.size() != PaddedSize(P::kMessageOffset, P::kMessageArea, m)) return false;
    const size_t title = std::min<size_t>(GetBE16(p + 2), P::kTitleArea);
    out.type = GetBE16(p);
    out.title.assign(reinterpret_cast<const char*>(p + P::kTitleOffset), title);
    out.message.assign(reinterpret_cast<const char*>(p + P::kMessageOffset), m);
    return true;
}

std::string EncodePromptMessage(uint16_t type, std::string_view title, std::string_view message)
{
    using P = VPNMSG_PROMPT_STRUCT;
    // Keeps the title from running into the message, which starts right after the title's area.
    title = title.substr(0, P::kTitleArea);
    const size_t m = std::min<size_t>(message.size(), 0xFFFF);
    std::string out(PaddedSize(P::kMessageOffset, P::kMessageArea, m), '\0');
    uint8_t* p = Data(out);
    PutBE16(p, type);
    PutBE16(p + 2, static_cast<uint16_t>(title.size()));
    PutBE16(p + 4, static_cast<uint16_t>(m));
    std::memcpy(p + P::kTitleOffset, title.data(), title.size());
    if (m) std::memcpy(p + P::kMessageOffset, message.data(), m);
    return out;
}

// ---- common message -----------------------------------------------------------

bool parse_common_msg(Bytes payload, VPNMSG_COMMON_MSG_STYLE& style, std::string& text)
{
    using C = VPNMSG_COMMON_STRUCT;
    if (payload.size() < C::kTextOffset) return false;
    const uint8_t* p = payload.data();
    const size_t n = GetBE16(p + 4);
    if (payload.size() != PaddedSize(C::kTextOffset, C::kTextArea, n)) return false;
    // The style is passed on unchecked, so it may hold a number with no enumerator and the caller
    // has to test it.
    style = static_cast<VPNMSG_COMMON_MSG_STYLE>(GetBE16(p));
    text.assign(reinterpret_cast<const char*>(p + C::kTextOffset), n);
    return true;
}

std::string EncodeCommonMessage(uint16_t style, std::string_view text)
{
    using C = VPNMSG_COMMON_STRUCT;
    const size_t n = std::min<size_t>(text.size(), 0xFFFF);
    std::string out(PaddedSize(C::kTextOffset, C::kTextArea, n), '\0');
    uint8_t* p = Data(out);
    PutBE16(p, style);
    PutBE16(p + 4, static_cast<uint16_t>(n));
    if (n) std::memcpy(p + C::kTextOffset, text.data(), n);
    return out;
}

std::string HexText(Bytes bytes)
{
    std::string out(bytes.size() * 2, '\0');
    bin2hex(bytes.data(), bytes.size(), out.data(), out.size(), 0);
    return out;
}

bool HexBytes(std::string_view hex, std::string& out)
{
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2) return false;
    // Decoded into a local string, so a bad digit halfway leaves the caller's output unchanged. An
    // empty text succeeds and gives an empty result.
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        // The first character is the high half: "3f" gives 3 << 4 | 15, which is 63.
        bytes.push_back(static_cast<char>(hi << 4 | lo));
    }
    out = std::move(bytes);
    return true;
}

}  // namespace vpnmsg
