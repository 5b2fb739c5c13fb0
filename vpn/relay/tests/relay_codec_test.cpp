// Wire bytes of the relay session's binary messages, byte for byte, and the
// size checks of every decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/md5.h"
#include "netlibs/kwstream/zovo_msg_head.h"
#include "vpn/relay/relay_codec.h"
#include "vpn/relay/relay_settings.h"
#include "vpn/vpn_json.h"

using namespace vpnmsg;

namespace {

std::string Hex(const std::string& bytes) { return HexText(AsBytes(bytes)); }

// Member 1001 is 0x3E9, which appears as e9030000 in little-endian fields and as 000003e9 in
// big-endian ones.
VpnJoinCredential SampleCredential() { return MakeJoinCredential(1001, "key-alice"); }

}  // namespace

// The 70 bytes are the 20-byte message header and a fixed payload of 50: network id 4, credential
// 32, two words of 4, length 2, platform 1, client type 1 and two zero bytes.
TEST(RelayJoinRequest, NetworkWithoutIpv6IsSeventyBytes)
{
    JoinGroupRequest req;
    req.network_id = 5001;
    req.credential = SampleCredential();
    std::string msg = FrameMessage(kJoinGroupReq, EncodeJoinGroupRequest(req));
    ASSERT_EQ(msg.size(), 70u);
    uint8_t cred[32];
    WriteJoinCredential(req.credential, cred);
    std::string cred_hex = HexText(AsBytes(cred, 32));
    // Byte order is mixed. The header's total (0x46 is 70) and the network id (0x1389 is 5001) are
    // little-endian, while the feature word and the length after it are big-endian. That length
    // counts four bytes of its own, so 4 means no extension.
    EXPECT_EQ(Hex(msg), "00000000" "0000" "0000" "46000000" "05000800" "00000000"
                        "89130000" + cred_hex + "00000002" "0003edda" "0004" "05" "02" "0000");
    // The credential: member id little-endian, MD5 over it and the key, zeros.
    EXPECT_EQ(cred_hex.substr(0, 8), "e9030000");
    // Hex digit 40 is byte 20, after 4 bytes of id and 16 of digest; the 12 bytes left fill the
    // credential to 32.
    EXPECT_EQ(cred_hex.substr(40), std::string(24, '0'));
    md5_state_t st;
    md5_byte_t digest[16];
    md5_init_(&st);
    // The length is given outright because the id holds zero bytes: 4 for the id and 9 for
    // "key-alice" make 13.
    md5_append(&st, reinterpret_cast<const md5_byte_t*>("\xe9\x03\x00\x00key-alice"), 13);
    md5_finish_(&st, digest);
    EXPECT_EQ(cred_hex.substr(8, 32), HexText(AsBytes(digest, 16)));
}

// The flag turns the feature word 0x0003EDDA into 0x0003EDDE, a difference of bit value 4.
TEST(RelayJoinRequest, MultiLinkSetsTheFourBitAndIpv6AddsTheStyledText)
{
    JoinGroupRequest req;
    req.network_id = 5001;
    req.feature_word = JoinGroupRequest::Features(true);
    req.extension = JoinExtensionText("fd00::5");
    std::string payload = EncodeJoinGroupRequest(req);
    Json::Value v(Json::objectValue);
    v["local_output_ip6_addr"] = "fd00::5";
    EXPECT_EQ(req.extension, VpnStyledJson(v));
    // The styled text's final line break belongs to the extension and is counted in its length.
    EXPECT_EQ(req.extension.back(), '\n');
    ASSERT_EQ(payload.size(), 50 + req.extension.size());
    // Bytes 40 to 45 are the feature word and the big-endian length. Only the low length byte is
    // computed here, which works while 4 plus the text stays below 256.
    EXPECT_EQ(Hex(payload.substr(40, 6)), "0003edde" + Hex(std::string{char(0), char(4 + req.extension.size())}));
    EXPECT_EQ(payload.substr(50), req.extension);
    JoinGroupRequest back;
    ASSERT_TRUE(DecodeJoinGroupRequest(AsBytes(payload), back));
    EXPECT_EQ(back.network_id, 5001u);
    EXPECT_EQ(back.extension, req.extension);
    EXPECT_EQ(back.feature_word, 0x0003EDDEu);
    EXPECT_EQ(back.platform, 5);
    EXPECT_EQ(back.client_type, 2);
}

TEST(RelayJoinRequest, DecoderRefusesShortPayloadsAndOverlongExtensions)
{
    JoinGroupRequest req;
    // One byte less than the 50-byte fixed part.
    EXPECT_FALSE(DecodeJoinGroupRequest(AsBytes(std::string(49, '\0')), req));
    std::string p = EncodeJoinGroupRequest(JoinGroupRequest{});
    // Byte 45 is the low byte of the length. The payload has no extension, so a length of 9 asks
    // for 9 - 4 = 5 bytes beyond its end.
    p[45] = 9;  // five extension bytes that are not there
    EXPECT_FALSE(DecodeJoinGroupRequest(AsBytes(p), req));
    p[45] = 3;  // below the length's own four bytes
    EXPECT_FALSE(DecodeJoinGroupRequest(AsBytes(p), req));
}

TEST(RelayJoinCredential, Base64KeyIsDecodedAtMostFiftyBytesAndBadTextGivesZeros)
{
    VpnJoinCredential a = MakeJoinCredentialFromBase64(1001, "a2V5LWFsaWNl");  // "key-alice"
    VpnJoinCredential b = SampleCredential();
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    VpnJoinCredential bad = MakeJoinCredentialFromBase64(1001, "not base64!");
    const VpnJoinCredential zero{};
    EXPECT_EQ(std::memcmp(&bad, &zero, sizeof bad), 0);
    // 60 bytes of key: only the first 50 count.
    std::string long_key(60, 'k');
    // Three bytes encode to four characters without padding, so the pieces can be joined: 20 of
    // them give a key of 60 bytes.
    std::string encoded = "a2tr";  // "kkk"
    for (int i = 1; i < 20; ++i) encoded += "a2tr";
    VpnJoinCredential cut = MakeJoinCredentialFromBase64(7, encoded);
    VpnJoinCredential fifty = MakeJoinCredential(7, std::string(50, 'k'));
    EXPECT_EQ(std::memcmp(&cut, &fifty, sizeof cut), 0);
    // The key counts up to its first zero byte.
    VpnJoinCredential z = MakeJoinCredential(7, std::string("ab\0cd", 5));
    VpnJoinCredential ab = MakeJoinCredential(7, "ab");
    EXPECT_EQ(std::memcmp(&z, &ab, sizeof z), 0);
}

TEST(RelayUpgradeText, ByteForByte)
{
    // Expects the default agent to be in force, so a test that changes it has to put it back.
    EXPECT_EQ(RelayUpgradeText("relay.example:443"),
              "POST multiplex KWREMT/1.0\r\nHost: relay.example:443\r\n"
              "User-Agent: ZudadizuDid/6.15.2 (mac; x64; local)\r\n\r\n");
    CVpnRelaySettings::SetUserAgent("Other/1.0");
    // The agent is left out of the call, so the default argument reads the value set on the line
    // before.
    EXPECT_EQ(RelayUpgradeText("h:1"), "POST multiplex KWREMT/1.0\r\nHost: h:1\r\nUser-Agent: Other/1.0\r\n\r\n");
    // Restores the default for the tests that follow, as the setting is shared by the whole
    // process.
    CVpnRelaySettings::SetUserAgent("");
    EXPECT_EQ(CVpnRelaySettings::UserAgent(), CVpnRelaySettings::kDefaultUserAgent);
}

TEST(RelaySettings, DefaultsAndZeroMeansOneMillisecond)
{
    // Reset runs at both ends: here to drop what earlier tests may have set, and at the end so
    // that the 1 ms interval does not reach later ones.
    CVpnRelaySettings::Reset();
    EXPECT_EQ(CVpnRelaySettings::JoinTimeoutMs(), 30000u);
    EXPECT_EQ(CVpnRelaySettings::KeepAliveIntervalMs(), 60000u);
    EXPECT_EQ(CVpnRelaySettings::KeepAliveTimeoutMs(), 100000u);
    CVpnRelaySettings::SetKeepAliveIntervalMs(0);
    EXPECT_EQ(CVpnRelaySettings::KeepAliveIntervalMs(), 1u);
    CVpnRelaySettings::Reset();
}

// ---- join reply ---------------------------------------------------------------

TEST(RelayJoinReply, SixteenBytesJoinWithVersionZeroInNlMode)
{
    // Called without the optional arguments, the encoder writes the short reply. The decoder then
    // has no version or items to read and must fill in zeros, with mode 1 as the default.
    std::string p = EncodeJoinGroupReply(0, 1001, 0x0100007F, 0x3930);
    ASSERT_EQ(p.size(), 16u);
    JoinGroupReply r;
    ASSERT_TRUE(DecodeJoinGroupReply(AsBytes(p), r));
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.member_id, 1001u);
    EXPECT_EQ(r.public_ip, 0x0100007Fu);
    EXPECT_EQ(r.public_port, 0x3930);
    EXPECT_EQ(r.version, 0u);
    EXPECT_EQ(r.functions, 0u);
    EXPECT_EQ(r.vnc_mode, 1u);
    for (uint8_t b : r.run_mode) EXPECT_EQ(b, 0);
    // 15 bytes are one short of the smallest reply.
    EXPECT_FALSE(DecodeJoinGroupReply(AsBytes(p.substr(0, 15)), r));
}

TEST(RelayJoinReply, TlvTable)
{
    // Each row lists the items of one reply and the expected outcome. Type 1 must hold exactly 24
    // bytes and type 2 exactly 32. An item of another size adds a pair of expected and actual
    // size, such as {32, 31}, and leaves the mode at 1 and the content at zero, yet the reply as a
    // whole still decodes.
    struct Case {
        const char* name;
        std::vector<JoinTlv> tlvs;
        uint32_t mode;
        std::vector<std::pair<uint32_t, uint32_t>> errors;
        char content;  // first run-mode byte
    };
    // Each text repeats its own letter, so the first run-mode byte tells which item was kept.
    const std::string s24(24, 'a'), s32(32, 'b'), s31(31, 'c'), s23(23, 'd');
    const Case cases[] = {
        {"type 2 of 31 is a size error", {{2, s31}}, 1, {{32, 31}}, 0},
        {"type 1 of 23 is a size error", {{1, s23}}, 1, {{24, 23}}, 0},
        {"type 1 of 24", {{1, s24}}, 1, {}, 'a'},
        {"second item type 2 of 32 wins", {{1, s24}, {2, s32}}, 2, {}, 'b'},
        {"last valid item wins", {{2, s32}, {1, s24}}, 1, {}, 'a'},
        {"other types are ignored", {{9, "xyz"}, {2, s32}}, 2, {}, 'b'},
        {"no items", {}, 1, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = EncodeJoinGroupReply(0, 5, 0, 0, true, 0x01020304, 0x0A0B0C0D, c.tlvs);
        ASSERT_GE(p.size(), 27u);
        JoinGroupReply r;
        ASSERT_TRUE(DecodeJoinGroupReply(AsBytes(p), r));
        EXPECT_EQ(r.version, 0x01020304u);
        EXPECT_EQ(r.functions, 0x0A0B0C0Du);
        EXPECT_EQ(r.vnc_mode, c.mode);
        EXPECT_EQ(r.size_errors, c.errors);
        EXPECT_EQ(static_cast<char>(r.run_mode[0]), c.content);
    }
}

TEST(RelayJoinReply, WalkStopsAtTheDeclaredAreaAndAtTheEndOfThePayload)
{
    std::string p = EncodeJoinGroupReply(0, 5, 0, 0, true, 1, 2, {{2, std::string(32, 'b')}});
    JoinGroupReply r;
    // Area declared one byte too short: the item does not fit and is not read.
    std::string shorter = p;
    // The item takes 34 bytes, 32 of value and 2 in front of it, so an area of 33 cannot hold it.
    // Byte 25 is the low byte of the area's length.
    shorter[25] = static_cast<char>(33);
    ASSERT_TRUE(DecodeJoinGroupReply(AsBytes(shorter), r));
    EXPECT_EQ(r.vnc_mode, 1u);
    // Area declared longer than the payload: the payload's end bounds it.
    std::string longer = p;
    // Sets the high byte of the area's length, which then claims over 32000 bytes. The item itself
    // is complete, so it is still read.
    longer[24] = 0x7F;
    ASSERT_TRUE(DecodeJoinGroupReply(AsBytes(longer), r));
    EXPECT_EQ(r.vnc_mode, 2u);
    // Cut inside the item.
    ASSERT_TRUE(DecodeJoinGroupReply(AsBytes(p.substr(0, p.size() - 1)), r));
    EXPECT_EQ(r.vnc_mode, 1u);
}

TEST(RelayJoinReply, RunModeWordsKeepTheirBytes)
{
    // Eight different values, so that a word packed or unpacked in the wrong place would change
    // one of the fields checked: the first and the last two.
    RunModeContent c{1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t raw[32];
    PackRunMode(c, raw);
    RunModeContent back = UnpackRunMode(raw);
    EXPECT_EQ(back.net, 1u);
    EXPECT_EQ(back.lease, 8u);
    EXPECT_EQ(back.dns2, 7u);
}

// ---- forward --------------------------------------------------------------------

TEST(RelayForward, EchoOfMember1001IsSixtyThreeBytes)
{
    uint8_t tick[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::string msg = FrameMessage(kForward, EncodeForward(1001, 1001, kInnerEchoReply, AsBytes(tick, 8)));
    // 63 is 20 for the outer header, 12 for sender, destination and inner length, 20 for the inner
    // header, 8 for the tick and 3 zero bytes at the end.
    ASSERT_EQ(msg.size(), 63u);
    // All numbers are little-endian here. The inner length 0x1c is 28, the inner header and the
    // tick, and it appears twice: once before the inner message and once as the total in its own
    // header.
    EXPECT_EQ(Hex(msg), "00000000" "0000" "0000" "3f000000" "09000800" "00000000"
                        "e9030000" "e9030000" "1c000000"
                        "00000000" "0000" "0000" "1c000000" "05010800" "00000000"
                        "1122334455667788" "000000");
    ForwardMessage f;
    // DecodeForward takes the payload alone, so the 20-byte outer header is cut off first.
    const std::string payload = msg.substr(20);
    ASSERT_EQ(DecodeForward(AsBytes(payload), f), ForwardCheck::kOk);
    EXPECT_EQ(f.sender, 1001u);
    EXPECT_EQ(f.destination, 1001u);
    EXPECT_EQ(f.inner_type, kInnerEchoReply);
    ASSERT_EQ(f.inner_payload.size(), 8u);
    EXPECT_EQ(std::memcmp(f.inner_payload.data(), tick, 8), 0);
}

TEST(RelayForward, DecoderTable)
{
    // The payload is 47 bytes: 12 + 20 + 12 + 3. The inner length is 32, and 32 + 15 = 47 is the
    // longest payload allowed, so a single extra byte makes it invalid.
    const std::string good = EncodeForward(1, 2, kInnerMbrPing, AsBytes(std::string(12, 'p')));
    std::string overlong_inner = good;  // inner total beyond what is present
    // The inner header starts at byte 12. A total of 100 reaches far beyond the 35 bytes that
    // follow.
    _ZOVO_MSG_HEAD::SetTotalLength(overlong_inner.data() + 12, 100);
    std::string below_header = good;
    // 19 is one less than the size of the header that holds the total.
    _ZOVO_MSG_HEAD::SetTotalLength(below_header.data() + 12, 19);
    // The three zero bytes at the end are optional for the decoder, although the encoder writes
    // them.
    std::string without_trailer = good.substr(0, good.size() - 3);
    struct Case {
        const char* name;
        std::string payload;
        ForwardCheck want;
    } cases[] = {
        {"15 bytes", std::string(15, '\0'), ForwardCheck::kShort},
        {"empty", "", ForwardCheck::kShort},
        {"longer than inner length + 15", good + "x", ForwardCheck::kInvalid},
        {"16 bytes cannot hold the inner header", EncodeForward(1, 2, 5, {}).substr(0, 16), ForwardCheck::kInvalid},
        {"inner total beyond the payload", overlong_inner, ForwardCheck::kInvalid},
        {"inner total below its header", below_header, ForwardCheck::kInvalid},
        {"well formed", good, ForwardCheck::kOk},
        {"without the three zero bytes", without_trailer, ForwardCheck::kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForwardMessage f;
        EXPECT_EQ(DecodeForward(AsBytes(c.payload), f), c.want);
    }
}

TEST(RelayForwardEx, EmptyPayloadIsThirteenBytesAndOversizedDataIsRefused)
{
    // Without data the encoder still writes one zero byte after its 12-byte header, hence 13.
    // Non-empty data gets no such byte, as the size of 12 + 65535 below shows.
    std::string p = EncodeForwardEx(1001, 1002, 0, {});
    // Unlike the plain forward message, the ids here are big-endian.
    EXPECT_EQ(Hex(p), "000003e9" "000003ea" "0000" "0000" "00");
    EXPECT_EQ(FrameMessage(kForwardEx, p).size(), 33u);
    // The data length is a 16-bit field, so 65535 is the largest size; one byte more gives an
    // empty string.
    EXPECT_TRUE(EncodeForwardEx(1, 2, 0, AsBytes(std::string(65536, 'x'))).empty());
    EXPECT_EQ(EncodeForwardEx(1, 2, 0, AsBytes(std::string(65535, 'x'))).size(), 12u + 65535u);
    uint8_t out[16];
    // The size has to be refused before any data is copied, as the source is null and the buffer
    // holds only 16 bytes.
    EXPECT_FALSE(WriteForwardEx(out, 1, 2, 0, nullptr, 70000));
}

TEST(RelayForwardEx, DecoderTable)
{
    std::string frame(60, 'f');
    std::string good = EncodeForwardEx(7, 8, 0, AsBytes(frame));
    ForwardEx m;
    ASSERT_EQ(DecodeForwardEx(AsBytes(good), m), ForwardExCheck::kOk);
    EXPECT_EQ(m.sender, 7u);
    EXPECT_EQ(m.destination, 8u);
    EXPECT_EQ(m.kind, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data.data()), m.data.size()), frame);
    // The good message is 12 + 60 = 72 bytes. Eleven bytes do not even hold the header and give
    // kShort; 71 hold it but miss the last data byte, which gives kTooShort.
    EXPECT_EQ(DecodeForwardEx(AsBytes(good.substr(0, 11)), m), ForwardExCheck::kShort);
    EXPECT_EQ(DecodeForwardEx(AsBytes(good.substr(0, 71)), m), ForwardExCheck::kTooShort);
    std::string kind1 = EncodeForwardEx(7, 8, 1, AsBytes(frame));
    ASSERT_EQ(DecodeForwardEx(AsBytes(kind1), m), ForwardExCheck::kOk);
    EXPECT_EQ(m.kind, 1);
}

// ---- small fixed messages ---------------------------------------------------------

TEST(RelayNatReport, TwelveBigEndianBytes)
{
    std::string p = EncodeNatReport(1001, 3);
    EXPECT_EQ(Hex(p), "000003e9" "00000003" "00000000");
    uint32_t id = 0, nat = 0;
    ASSERT_TRUE(DecodeNatReport(AsBytes(p), id, nat));
    EXPECT_EQ(id, 1001u);
    EXPECT_EQ(nat, 3u);
    // The message has a fixed size of 12, so 11 bytes are refused.
    EXPECT_FALSE(DecodeNatReport(AsBytes(p.substr(0, 11)), id, nat));
}

TEST(RelayForceLogout, ReasonIsLittleEndianAndNeedsEightBytes)
{
    std::string p = EncodeForceLogout(0x403);
    // 0x403 is stored low byte first, and four zero bytes fill the message to eight.
    EXPECT_EQ(Hex(p), "03040000" "00000000");
    uint32_t reason = 0;
    ASSERT_TRUE(DecodeForceLogout(AsBytes(p), reason));
    EXPECT_EQ(reason, 0x403u);
    EXPECT_FALSE(DecodeForceLogout(AsBytes(p.substr(0, 7)), reason));
}

TEST(RelayAttributeChange, KindZeroRewritesFieldsOnACopy)
{
    std::string value;
    ASSERT_TRUE(HexBytes("0a1a0003", value));  // 10.26.0.3
    const std::string p = EncodeAttributeChange(1002, 0, AsBytes(value));
    // Member id, kind and value length are big-endian, and the address follows in its usual order
    // of bytes.
    EXPECT_EQ(Hex(p), "000003ea" "0000" "0004" "0a1a0003");
    const std::string before = p;
    AttributeChange a;
    ASSERT_TRUE(DecodeAttributeChange(AsBytes(p), a));
    // The decoder swaps bytes in its own copy, so the received payload must be unchanged.
    EXPECT_EQ(p, before);
    EXPECT_EQ(a.member_id, 1002u);
    EXPECT_TRUE(a.has_virtual_ip);
    EXPECT_EQ(a.virtual_ip, 0x0A1A0003u);
    // Every field is turned to little-endian in the copy. For kind 0 this includes the address, so
    // 0a1a0003 becomes 03001a0a, while virtual_ip holds the plain number.
    EXPECT_EQ(HexText(AsBytes(a.rewritten)), "ea030000" "0000" "0400" "03001a0a");
}

TEST(RelayAttributeChange, OtherKindsKeepTheValueAndShortPayloadsAreRefused)
{
    std::string p = EncodeAttributeChange(5, 3, AsBytes(std::string("ab")));
    AttributeChange a;
    ASSERT_TRUE(DecodeAttributeChange(AsBytes(p), a));
    EXPECT_FALSE(a.has_virtual_ip);
    // Only the three header fields are swapped; a value of another kind keeps its bytes.
    EXPECT_EQ(HexText(AsBytes(a.rewritten)), "05000000" "0300" "0200" "6162");
    // Seven bytes are less than the 8-byte header, and nine cut off the second byte of the
    // declared value.
    EXPECT_FALSE(DecodeAttributeChange(AsBytes(p.substr(0, 7)), a));
    EXPECT_FALSE(DecodeAttributeChange(AsBytes(p.substr(0, 9)), a));
    // Three bytes are too few for an address. The message is still accepted, but no virtual
    // address is reported.
    std::string kind0_short = EncodeAttributeChange(5, 0, AsBytes(std::string("abc")));
    ASSERT_TRUE(DecodeAttributeChange(AsBytes(kind0_short), a));
    EXPECT_FALSE(a.has_virtual_ip);
}

// ---- prompt and common messages -----------------------------------------------------

TEST(RelayPrompt, ExactSizesByMessageLength)
{
    VPNMSG_PROMPT_STRUCT out;
    std::string m64 = EncodePromptMessage(3, "Notice", std::string(64, 'm'));
    // The message area starts at byte 48 and is at least 64 bytes long: 5 and 64 characters both
    // give 112, and 65 give 113. The size must match exactly, so one byte more or less is refused.
    ASSERT_EQ(m64.size(), 112u);
    ASSERT_TRUE(parse_prompt_msg(AsBytes(m64), out));
    EXPECT_EQ(out.type, 3);
    EXPECT_EQ(out.title, "Notice");
    EXPECT_EQ(out.message, std::string(64, 'm'));
    EXPECT_FALSE(parse_prompt_msg(AsBytes(m64 + "x"), out));
    EXPECT_FALSE(parse_prompt_msg(AsBytes(m64.substr(0, 111)), out));
    std::string m65 = EncodePromptMessage(1, "t", std::string(65, 'n'));
    ASSERT_EQ(m65.size(), 113u);
    ASSERT_TRUE(parse_prompt_msg(AsBytes(m65), out));
    EXPECT_EQ(out.message.size(), 65u);
    std::string m5 = EncodePromptMessage(1, "t", "hello");
    ASSERT_EQ(m5.size(), 112u);
    ASSERT_TRUE(parse_prompt_msg(AsBytes(m5), out));
    EXPECT_EQ(out.message, "hello");
    // 47 bytes end before the message area begins.
    EXPECT_FALSE(parse_prompt_msg(AsBytes(m5.substr(0, 47)), out));
}

TEST(RelayPrompt, TitleLongerThanItsAreaIsCut)
{
    std::string p = EncodePromptMessage(1, std::string(32, 'T'), "msg");
    // Bytes 2 and 3 hold the title's length. The title area has room for 32 bytes, so the declared
    // 200 must be cut to that and not run on into the message.
    p[2] = 0;
    p[3] = static_cast<char>(200);  // declared title of 200 bytes
    // Overwrites the three message characters at byte 48, which shows that the message is read
    // from its fixed place whatever title length is declared.
    std::memset(p.data() + 48, 'M', 3);
    VPNMSG_PROMPT_STRUCT out;
    ASSERT_TRUE(parse_prompt_msg(AsBytes(p), out));
    EXPECT_EQ(out.title, std::string(32, 'T'));
    EXPECT_EQ(out.message, "MMM");
}

TEST(RelayCommonMessage, ExactSizesByTextLength)
{
    std::string p = EncodeCommonMessage(0, "0123456789");
    // An 8-byte header is followed by a text area of at least 32 bytes, so 10 characters give 40
    // bytes and 100 give 108. As with prompts, any other size is refused.
    ASSERT_EQ(p.size(), 40u);
    VPNMSG_COMMON_MSG_STYLE style{};
    std::string text;
    ASSERT_TRUE(parse_common_msg(AsBytes(p), style, text));
    EXPECT_EQ(style, VPNMSG_COMMON_MSG_STYLE_JSON);
    EXPECT_EQ(text, "0123456789");
    EXPECT_FALSE(parse_common_msg(AsBytes(p + "x"), style, text));
    std::string big(100, 'j');
    std::string q = EncodeCommonMessage(2, big);
    ASSERT_EQ(q.size(), 108u);
    ASSERT_TRUE(parse_common_msg(AsBytes(q), style, text));
    EXPECT_EQ(style, 2);
    EXPECT_EQ(text, big);
    EXPECT_FALSE(parse_common_msg(AsBytes(q.substr(0, 107)), style, text));
    // Seven bytes do not hold the header.
    EXPECT_FALSE(parse_common_msg(AsBytes(std::string(7, '\0')), style, text));
}

TEST(RelayMessage, BuildMessageIsHeaderAndPayloadInOneBuffer)
{
    std::string payload = "abc";
    CRefObj<IBuffer> b = BuildMessage(g_pMemAlloctor.get(), kEthernetFrame, AsBytes(payload));
    ASSERT_TRUE(b);
    // The buffer must equal the framed string byte for byte, its total being 20 + 3 = 23.
    EXPECT_EQ(std::string(b->GetPointer(), b->GetSize()), FrameMessage(kEthernetFrame, payload));
    EXPECT_EQ(_ZOVO_MSG_HEAD::TotalLength(b->GetPointer()), 23u);
    // Without an allocator the result is an empty reference, which callers have to check for.
    EXPECT_FALSE(BuildMessage(nullptr, kEthernetFrame, AsBytes(payload)));
}

TEST(RelayMessage, NewMessageHoldsTheHeaderAndRoomForThePayload)
{
    CRefObj<IBuffer> b = NewMessage(g_pMemAlloctor.get(), kForward, 7);
    ASSERT_TRUE(b);
    // Only the 20-byte header is checked here; the 7 payload bytes are room for the caller to
    // fill, already counted in the total.
    EXPECT_EQ(b->GetSize(), 27u);
    EXPECT_EQ(_ZOVO_MSG_HEAD::TotalLength(b->GetPointer()), 27u);
    EXPECT_EQ(_ZOVO_MSG_HEAD::Type(b->GetPointer()), kForward);
    EXPECT_FALSE(NewMessage(nullptr, kForward, 7));
    // This payload plus the 20-byte header exceeds what the 32-bit total can hold, so no buffer is
    // returned.
    EXPECT_FALSE(NewMessage(g_pMemAlloctor.get(), kForward, 0xFFFFFFFFull));
}

TEST(RelayText, HexBytesReadsEitherCaseAndRefusesWhatIsNotHex)
{
    struct Case {
        const char* hex;
        bool ok;
        std::string bytes;
    };
    // An odd number of digits is refused, as are a letter past f and a space. The empty text is
    // valid and gives no bytes.
    const Case cases[] = {
        {"", true, ""},
        {"0a1A00ff", true, std::string("\x0a\x1a\x00\xff", 4)},
        {"abc", false, ""},
        {"0g", false, ""},
        {"0 ", false, ""},
    };
    for (const Case& c : cases) {
        // The preset text shows both rules: success replaces the old content, even with nothing
        // for the empty input, and failure leaves it alone.
        std::string out = "kept";
        EXPECT_EQ(HexBytes(c.hex, out), c.ok) << c.hex;
        EXPECT_EQ(out, c.ok ? c.bytes : std::string("kept")) << c.hex;
    }
    std::string round;
    // Byte values below 0x10 and above 0x7F test that leading zeros and high bits survive the
    // round trip.
    ASSERT_TRUE(HexBytes(HexText(AsBytes("\x01\xfe", 2)), round));
    EXPECT_EQ(round, std::string("\x01\xfe", 2));
}
