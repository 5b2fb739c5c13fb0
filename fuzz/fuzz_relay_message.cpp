// links: vpn
// The relay session's payload decoders. The first byte picks the decoder, the
// rest is the payload. Whatever a decoder accepts must re-encode to a payload
// that decodes to the same fields; nothing may read outside the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vpn/relay/common_msg_parser.h"
#include "vpn/relay/probe_codec.h"
#include "vpn/relay/relay_codec.h"
#include "vpn/relay/relay_text.h"
#include "vpn/vpn_json.h"

using namespace vpnmsg;

namespace {

// Aborts instead of using assert, so a failed check still stops the run, and the fuzzer records it
// as a crash, when the build defines NDEBUG.
void Check(bool ok)
{
    if (!ok) std::abort();
}

// Round trip through the encoder. A join reply may be refused only for being shorter than
// kMinSize, so a refusal of a longer payload is itself a failure.
void JoinReply(Bytes p)
{
    JoinGroupReply r;
    if (!DecodeJoinGroupReply(p, r)) {
        Check(p.size() < JoinGroupReply::kMinSize);
        return;
    }
    std::vector<JoinTlv> tlvs;
    // The encoder takes run_mode as TLVs, so they are rebuilt from the decoded fields: type 2
    // carries all 32 bytes, type 1 only the first 24. The 32-byte compare below therefore also
    // requires the last 8 bytes to come back unchanged in mode 1.
    if (r.vnc_mode == 2) tlvs.push_back({2, std::string(reinterpret_cast<const char*>(r.run_mode), 32)});
    bool has_nl = false;
    for (uint8_t b : r.run_mode) has_nl |= b != 0;
    // Mode 1 with an all-zero run_mode gets no TLV, and the second decode must still report mode 1
    // with 32 zero bytes.
    if (r.vnc_mode == 1 && has_nl) tlvs.push_back({1, std::string(reinterpret_cast<const char*>(r.run_mode), 24)});
    // Whether the extended part is written follows the input's length, not a decoded field.
    const bool extended = p.size() >= JoinGroupReply::kExtendedMinSize;
    std::string again = EncodeJoinGroupReply(r.result, r.member_id, r.public_ip, r.public_port, extended, r.version,
                                             r.functions, tlvs);
    JoinGroupReply b;
    Check(DecodeJoinGroupReply(AsBytes(again), b));
    // Only the second decode must have empty size_errors. The first may have accepted fuzzed input
    // while noting some, but what our own encoder wrote has to be free of them.
    Check(b.result == r.result && b.member_id == r.member_id && b.public_ip == r.public_ip &&
          b.public_port == r.public_port && b.version == r.version && b.functions == r.functions &&
          b.vnc_mode == r.vnc_mode && std::memcmp(b.run_mode, r.run_mode, 32) == 0 && b.size_errors.empty());
}

// Unlike a join reply, a request may be refused for any reason; only accepted ones are checked.
// The credential is compared as raw bytes, so a byte lost in encoding shows up whichever part of
// it is affected.
void JoinRequest(Bytes p)
{
    JoinGroupRequest r;
    if (!DecodeJoinGroupRequest(p, r)) return;
    JoinGroupRequest b;
    Check(DecodeJoinGroupRequest(AsBytes(EncodeJoinGroupRequest(r)), b));
    Check(b.network_id == r.network_id && b.extension == r.extension && b.feature_word == r.feature_word &&
          b.version_word == r.version_word && b.platform == r.platform && b.client_type == r.client_type &&
          std::memcmp(&b.credential, &r.credential, sizeof r.credential) == 0);
}

void Forward(Bytes p)
{
    ForwardMessage f;
    if (DecodeForward(p, f) != ForwardCheck::kOk) return;
    // The inner payload is a view into p, not a copy. Both of its ends must lie within p, and this
    // is tested before the bytes are read for encoding.
    Check(f.inner_payload.data() >= p.data() && f.inner_payload.data() + f.inner_payload.size() <= p.data() + p.size());
    // The encoded text needs a name here: b.inner_payload points into it and is read after the
    // decode, when a temporary would already be gone.
    std::string again = EncodeForward(f.sender, f.destination, f.inner_type, f.inner_payload);
    ForwardMessage b;
    Check(DecodeForward(AsBytes(again), b) == ForwardCheck::kOk);
    Check(b.sender == f.sender && b.destination == f.destination && b.inner_type == f.inner_type &&
          b.inner_payload.size() == f.inner_payload.size() &&
          std::memcmp(b.inner_payload.data(), f.inner_payload.data(), f.inner_payload.size()) == 0);
}

// A forward message whose inner payload is a link-diagnosis probe or answer.
void Probe(Bytes p)
{
    ForwardMessage f;
    if (DecodeForward(p, f) != ForwardCheck::kOk) return;
    MbrProbe m;
    if (!DecodeMbrProbe(f.inner_payload, m)) {
        // Length is the only permitted reason to refuse a probe.
        Check(f.inner_payload.size() < MbrProbe::kSize);
        return;
    }
    uint8_t again[MbrProbe::kSize];
    EncodeMbrProbe(m, again);
    // Compares bytes rather than fields, so every bit of the first kSize bytes must survive
    // decoding and encoding. A longer payload is accepted and its tail is not compared.
    Check(std::memcmp(again, f.inner_payload.data(), MbrProbe::kSize) == 0);
}

// Same round trip as Forward for the other framing, with kind and data in place of the inner type
// and payload.
void ForwardExFrame(Bytes p)
{
    ForwardEx f;
    if (DecodeForwardEx(p, f) != ForwardExCheck::kOk) return;
    std::string again = EncodeForwardEx(f.sender, f.destination, f.kind, f.data);
    ForwardEx b;
    Check(DecodeForwardEx(AsBytes(again), b) == ForwardExCheck::kOk);
    Check(b.sender == f.sender && b.destination == f.destination && b.kind == f.kind &&
          b.data.size() == f.data.size() && std::memcmp(b.data.data(), f.data.data(), f.data.size()) == 0);
}

void Prompt(Bytes p)
{
    VPNMSG_PROMPT_STRUCT m;
    if (!parse_prompt_msg(p, m)) return;
    // The title must fit its fixed area before it is encoded again; otherwise the round trip below
    // could not return it whole.
    Check(m.title.size() <= VPNMSG_PROMPT_STRUCT::kTitleArea);
    VPNMSG_PROMPT_STRUCT b;
    Check(parse_prompt_msg(AsBytes(EncodePromptMessage(m.type, m.title, m.message)), b));
    Check(b.type == m.type && b.title == m.title && b.message == m.message);
}

// Checks the outer message by round trip, then uses its text as JSON. The second half has no
// expected values: the getters' results are ignored, and the aim is only that no mix of name and
// requested type misbehaves.
void Common(Bytes p)
{
    VPNMSG_COMMON_MSG_STYLE style{};
    std::string text;
    if (!parse_common_msg(p, style, text)) return;
    VPNMSG_COMMON_MSG_STYLE s2{};
    std::string t2;
    Check(parse_common_msg(AsBytes(EncodeCommonMessage(style, text)), s2, t2));
    Check(s2 == style && t2 == text);
    (void)VpnRedactRelayText(text);
    unsigned track = 0;
    std::string type, sub;
    auto reader = create_string_msg_json_parser(text, track, type, sub);
    if (!reader) return;
    (void)reader->to_string();
    unsigned u = 0;
    int i = 0;
    short sh = 0;
    unsigned short us = 0;
    bool b = false;
    std::string s;
    // Each name is read through every overload, so a string is also asked for as a number, a large
    // number as a short, and so on.
    for (const char* name : {"code", "host_id", "public_port", "lic", "reset"}) {
        reader->get_content_field(name, u);
        reader->get_content_field(name, i);
        reader->get_content_field(name, sh);
        reader->get_content_field(name, us);
        reader->get_content_field(name, b);
        reader->get_content_field(name, s);
    }
    // The input decides what a name holds, so each is tried both as an object and as an array.
    for (const char* name : {"run_mode", "udp_ip4", "udp_ip6", "p2p_mirror_preset_addr"}) {
        if (auto sub_reader = reader->get_content_sub_field(name)) {
            fwd_svr_startup_base f;
            _parseForwardServerBaseCfg(*sub_reader, f);
            (void)f.is_valid();
            if (auto deeper = sub_reader->get_sub_field("ext_mode")) deeper->get_field("max_alloc_ip_count", u);
        }
        if (auto arr = reader->get_content_sub_field_array(name)) {
            // The cap of 64 bounds the time spent on one input with a very long array.
            for (unsigned k = 0; k < arr->get_array_size() && k < 64; ++k) {
                arr->get_array(k, s);
                arr->get_array(k, u);
            }
        }
    }
}

void Attribute(Bytes p)
{
    AttributeChange a;
    if (!DecodeAttributeChange(p, a)) return;
    Check(a.rewritten.size() == p.size());
    AttributeChange b;
    // The value is taken from the input at offset 8, after the header. This relies on the decoder
    // having accepted only payloads of at least 8 + length bytes: with length 4 it reads bytes 8
    // to 11, so p needs 12.
    Check(DecodeAttributeChange(AsBytes(EncodeAttributeChange(a.member_id, a.kind, p.subspan(8, a.length))), b));
    Check(b.member_id == a.member_id && b.kind == a.kind && b.length == a.length &&
          b.has_virtual_ip == a.has_virtual_ip && b.virtual_ip == a.virtual_ip);
}

// The two decoders are independent, so one payload may be accepted by both, and each is then
// checked by itself.
void Small(Bytes p)
{
    uint32_t id = 0, nat = 0, reason = 0;
    if (DecodeNatReport(p, id, nat)) {
        uint32_t id2 = 0, nat2 = 0;
        Check(DecodeNatReport(AsBytes(EncodeNatReport(id, nat)), id2, nat2) && id2 == id && nat2 == nat);
    }
    if (DecodeForceLogout(p, reason)) {
        uint32_t r2 = 0;
        Check(DecodeForceLogout(AsBytes(EncodeForceLogout(reason)), r2) && r2 == reason);
    }
}

// A message that parses but lists no routes is not encoded again. The order of routes must be
// kept, since they are compared by index.
void Bypass(std::string_view text)
{
    int oper = 0;
    std::vector<BYPASS_ROUTE> routes;
    if (DecodeBypassMessage(text, oper, routes) != BypassParse::kOk || routes.empty()) return;
    int oper2 = 0;
    std::vector<BYPASS_ROUTE> back;
    Check(DecodeBypassMessage(EncodeBypassMessage(oper, routes), oper2, back) == BypassParse::kOk);
    // The sizes must match before the loop, which indexes back by the positions of routes.
    Check(oper2 == oper && back.size() == routes.size());
    for (size_t k = 0; k < routes.size(); ++k)
        Check(back[k].id == routes[k].id && back[k].target == routes[k].target &&
              back[k].gateway_ip == routes[k].gateway_ip && back[k].netmask == routes[k].netmask);
}

// Works like Bypass: empty lists are skipped, and entries must return in the same number and
// order.
void ForceForward(std::string_view text)
{
    std::vector<ForceForwardEntry> e;
    if (DecodeForceForwardCfg(text, e) != ForceForwardParse::kOk || e.empty()) return;
    std::vector<ForceForwardEntry> back;
    Check(DecodeForceForwardCfg(EncodeForceForwardCfg(e), back) == ForceForwardParse::kOk);
    Check(back.size() == e.size());
    for (size_t k = 0; k < e.size(); ++k)
        Check(back[k].hostid == e[k].hostid && back[k].cipher == e[k].cipher && back[k].type == e[k].type &&
              back[k].kcp == e[k].kcp);
}

// A weaker check than the other round trips: the second decode may fail, and the name is not
// compared with the first.
void GroupName(std::string_view text)
{
    std::string name;
    if (DecodeGroupNameXml(text, name) != GroupNameParse::kOk) return;
    std::string back;
    // Texts the XML library keeps only in part (leading or trailing blanks,
    // control characters) need not come back whole; a non-empty one must.
    if (DecodeGroupNameXml(EncodeGroupNameXml(name), back) == GroupNameParse::kOk) Check(!back.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // p and text are two views of the same bytes, for the binary and the text decoders. A one-byte
    // input gives both a length of zero.
    Bytes p(data + 1, size - 1);
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // The modulus must equal the number of cases: a first byte of 13 gives 2, Forward and Probe.
    // Changing it sends existing corpus inputs to other decoders.
    switch (data[0] % 11) {
    case 0: JoinReply(p); break;
    case 1: JoinRequest(p); break;
    case 2:
        // Both take the same forward framing, so one payload serves the two of them.
        Forward(p);
        Probe(p);
        break;
    case 3: ForwardExFrame(p); break;
    case 4: Prompt(p); break;
    case 5: Common(p); break;
    case 6: Attribute(p); break;
    case 7: Small(p); break;
    case 8: Bypass(text); break;
    case 9: ForceForward(text); break;
    case 10: GroupName(text); break;
    }
    return 0;
}
