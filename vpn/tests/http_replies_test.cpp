/*
 * Checks the parsers that turn web API reply bodies into session, network and configuration
 * records. Each test feeds a JSON text to one function of vpn_reply and inspects the result code,
 * the record it filled and, where useful, the log captured by the fixture. The functions differ in
 * what a bad reply leaves behind: some store members as they read them and stop midway, while
 * DomainList and FlowConfig write nothing unless the whole reply is usable. The checks after a
 * failure pin that difference down.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/base64.h"
#include "base/md5.h"
#include "log_capture.h"
#include "vpn/vpn_http_replies.h"

namespace {

using namespace vpn_reply;

// inet_addr returns the address in network byte order, which is also how the records keep their
// addresses.
uint32_t ip(const char* text) { return inet_addr(text); }

// The log capture matters because several parsers report a problem in the log while their result
// code stays general or even 0.
class WebApiReplies : public LogCapture {};

// ---- login and tokens ----

TEST_F(WebApiReplies, LoginStoresTheTokenPair)
{
    VpnClientSession s;
    // The arguments are the exchange's result, the HTTP status, the login type, the body and the
    // session to fill.
    EXPECT_EQ(Login(0, 200, "normal", R"({"access_token":"A","refresh_token":"R","refresh_expires":7200})", s), 0);
    EXPECT_EQ(s.access_token, "A");
    EXPECT_EQ(s.refresh_token, "R");
    EXPECT_EQ(s.refresh_expires, 7200);
}

TEST_F(WebApiReplies, LoginRefreshExpiryFromNumberOrText)
{
    // The expiry may come as a number or as digits in text. Missing or non-numeric text counts as
    // 0 without failing the login, and 5000000000 shows that the value needs 64 bits.
    struct {
        const char* expires;
        int64_t value;
    } cases[] = {{"", 0}, {R"(,"refresh_expires":"3600")", 3600}, {R"(,"refresh_expires":"abc")", 0},
                 {R"(,"refresh_expires":5000000000)", 5000000000LL}};
    for (const auto& c : cases) {
        VpnClientSession s;
        // Each fragment brings its own leading comma, so the empty one still leaves valid JSON.
        std::string body = std::string(R"({"access_token":"A")") + c.expires + "}";
        EXPECT_EQ(Login(0, 200, "normal", body, s), 0) << body;
        EXPECT_EQ(s.refresh_expires, c.value) << body;
    }
}

TEST_F(WebApiReplies, LoginFailuresOfWechatAndMobileReadTheCode)
{
    VpnClientSession s;
    // For "wechat" and "mobile" the body's code decides the result of a failed login, while
    // "normal" keeps the result of the exchange, as the later 409001 case shows.
    EXPECT_EQ(Login(409001, 403, "wechat", R"({"code":409001})", s), 409001);
    // A readable body without a code gives -1, not the 403 passed in.
    EXPECT_EQ(Login(403, 403, "wechat", R"({"message":"x"})", s), -1);
    EXPECT_TRUE(logged_has("[vpn] parse wechat response data error code err"));
    // The body's code 2 replaces the exchange's 108.
    EXPECT_EQ(Login(108, 503, "mobile", R"({"code":2})", s), 2);
    EXPECT_EQ(Login(409001, 403, "normal", R"({"code":409001})", s), 409001);
    // An unreadable failed answer keeps the exchange's result.
    EXPECT_EQ(Login(108, 503, "mobile", "", s), 108);
    EXPECT_EQ(Login(108, 503, "mobile", R"({"access_token":{}})", s), 108);
}

TEST_F(WebApiReplies, IdentityConflictsOfWechatAndMobileKeepBothIdentities)
{
    const std::string body =
        R"({"code":409002,"account":"maker-a","member":"vpn-7","account_network":"home","member_network":""})";
    // Identities are kept for codes 409001 and 409002 and for the login types wechat and mobile.
    // Another code, or a "normal" login with the same body, leaves the conflict record empty.
    struct Case {
        const char* logintype;
        int status;
        const char* body;
        bool kept;
    } cases[] = {
        {"mobile", 403, body.c_str(), true},
        {"wechat", 403, R"({"code":409001,"account":"maker-a","member":"vpn-7","account_network":"home"})", true},
        {"wechat", 403, R"({"code":400001,"account":"maker-a"})", false},
        {"normal", 403, body.c_str(), false},
    };
    for (const auto& c : cases) {
        VpnClientSession s;
        LoginConflict conflict;
        Login(403, c.status, c.logintype, c.body, s, &conflict);
        EXPECT_EQ(conflict.account, c.kept ? "maker-a" : "") << c.logintype << c.body;
        EXPECT_EQ(conflict.member, c.kept ? "vpn-7" : "") << c.logintype << c.body;
        EXPECT_EQ(conflict.account_network, c.kept ? "home" : "") << c.logintype << c.body;
        // Empty in every case: the first body sends it as an empty text and the others lack it or
        // are not kept.
        EXPECT_EQ(conflict.member_network, "") << c.logintype << c.body;
    }
    VpnClientSession s;
    LoginConflict conflict;
    // The code marks a conflict, but the number 7 is not turned into text and the list is not
    // searched for one.
    Login(403, 403, "mobile", R"({"code":409001,"account":7,"member":["x"]})", s, &conflict);
    EXPECT_EQ(conflict.account, "") << "members of the wrong type read as empty";
    EXPECT_EQ(conflict.member, "");
}

TEST_F(WebApiReplies, LoginSucceedsOnlyWith2xxAndAnAccessToken)
{
    VpnClientSession s;
    // A failed status with a zero code is still a failure.
    EXPECT_EQ(Login(403, 403, "wechat", R"({"code":0,"access_token":"A"})", s), 403);
    EXPECT_EQ(Login(108, 503, "mobile", R"({"code":0})", s), 108);
    // 300 passes the exchange's rule but is no login.
    EXPECT_EQ(Login(0, 300, "normal", R"({"access_token":"A"})", s), 300);
    // A 200 without a token is no login either.
    EXPECT_EQ(Login(0, 200, "normal", R"({"refresh_token":"R"})", s), -1);
    EXPECT_EQ(Login(0, 200, "normal", R"({"access_token":""})", s), -1);
    EXPECT_TRUE(logged_has("[vpn] login answer carries no access_token"));
    // An unparseable 200 and a token of the wrong type both end in -1; the log tells them apart.
    EXPECT_EQ(Login(0, 200, "normal", "{", s), -1);
    EXPECT_TRUE(logged_has("[vpn] response data(HttpVPNGetToken) parse failed"));
    EXPECT_EQ(Login(0, 200, "normal", R"({"access_token":["x"]})", s), -1);
    EXPECT_TRUE(logged_has("[vpn] occur error exception, "));
}

TEST_F(WebApiReplies, RefreshStoresTokensAndCreationTime)
{
    VpnClientSession s;
    // The creation time is handed in by the caller and stored with the tokens.
    EXPECT_EQ(RefreshToken(R"({"access_token":"A2","refresh_token":"R2","refresh_expires":99})", 1700000000, s), 0);
    EXPECT_EQ(s.access_token, "A2");
    EXPECT_EQ(s.refresh_token, "R2");
    EXPECT_EQ(s.refresh_expires, 99);
    EXPECT_EQ(s.token_create_time, 1700000000);

    VpnClientSession t;
    // Unlike Login, this reply must carry the expiry as a number. The text "99" raises an error
    // after both tokens are stored, so the call returns -1 with new tokens but with expiry and
    // creation time untouched.
    EXPECT_EQ(RefreshToken(R"({"access_token":"A3","refresh_token":"R3","refresh_expires":"99"})", 5, t), -1);
    EXPECT_EQ(t.access_token, "A3");
    EXPECT_EQ(t.refresh_token, "R3");
    EXPECT_EQ(t.refresh_expires, 0);
    EXPECT_EQ(t.token_create_time, 0);
    EXPECT_EQ(RefreshToken("nope", 5, t), -1);
    EXPECT_TRUE(logged_has("[vpn] response data(HttpVPNRefreshToken) parse failed"));
}

TEST_F(WebApiReplies, AccountTokenAndPublicKey)
{
    std::string token;
    EXPECT_EQ(AccountToken(R"({"token":"T1"})", token), 0);
    EXPECT_EQ(token, "T1");
    EXPECT_EQ(AccountToken("x", token), -1);
    EXPECT_EQ(AccountToken(R"({"token":{}})", token), -1);

    std::string pem;
    std::string key = "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----\n";
    // The key travels as Base64 inside the JSON and is handed out decoded.
    EXPECT_EQ(RsaPublicKey(R"({"publickey":")" + Base64Encode(key) + "\"}", pem), 0);
    EXPECT_EQ(pem, key);
    // Text that does not decode gives an empty key with result 0, so a caller must look at the key
    // as well. A wrong type or an unreadable body gives -1.
    EXPECT_EQ(RsaPublicKey(R"({"publickey":"***"})", pem), 0);
    EXPECT_EQ(pem, "");
    EXPECT_EQ(RsaPublicKey(R"({"publickey":{}})", pem), -1);
    EXPECT_EQ(RsaPublicKey("", pem), -1);
}

TEST_F(WebApiReplies, PublicKeyLongerThanOneKilobyteIsKeptWhole)
{
    // 3000 letters plus the two marker lines exceed 1024 bytes even after decoding, so a fixed
    // buffer of that size would cut the key.
    std::string key = "-----BEGIN PUBLIC KEY-----\n" + std::string(3000, 'Q') + "\n-----END PUBLIC KEY-----\n";
    std::string pem;
    EXPECT_EQ(RsaPublicKey(R"({"publickey":")" + Base64Encode(key) + "\"}", pem), 0);
    EXPECT_EQ(pem, key);
}

// ---- session information ----

std::string FullSession()
{
    // The MAC and the key are sent as Base64 text, unlike the other members.
    std::string mac = Base64Encode("02:0A:0B:0C:0D:0E");
    std::string key = Base64Encode("secret-key");
    // Holds some awkward values on purpose: null for a text and for a flag, a port above 16 bits,
    // and a server list with a bare number and a repeated host.
    return R"({
        "hostid": 1234567, "ip": "10.20.30.40", "dhcp": "10.20.30.1", "type": 3, "server": "relay.example:443",
        "p2p_address": "p2p.example", "p2p_key": "pk", "dev_type": 7, "expiredate": "2030-01-01",
        "vpnstatus": 2, "typeid": 9, "apiaddress": "api.example", "nat_server": "nat.example:3478",
        "memo": "m", "linename": null, "speed": "100M", "isuploadlink": 1, "state": 4, "isdisplaywin": true,
        "broadcast": 5, "iscontactsync": true, "is_smart_bypass": true, "encrypt_type": 6,
        "is_close_p2p_collide": true, "quic_port": 70000, "natmask": true, "show_tyro_guide": true,
        "isenterprise": true, "isnetworkexceed": true, "auto_upgrade": true, "is_network_export": true,
        "network_export_sn": "SN1", "p2p_address6": "p2p6.example", "p2p_key6": "pk6",
        "p2p_servers": [{"host":"h1","key":"k1","line":"l1"}, 5, {"host":"h1","key":"k2","line":"l2"},
                        {"host":"h2","key":"k3","line":"l3"}],
        "mask": "255.255.0.0", "userid": 77, "networkid": 123, "networkname": "net", "vpnid": "v1",
        "password": "pw", "mobile": "138", "defaultnetworkid": "d1", "haswechat": null, "wechatnick": "wn",
        "vncmode": 2, "mac": ")" +
           mac + R"(", "key": ")" + key + R"(",
        "process_upload_enabled": true, "process_upload_frequency": 45, "process_upload_reset_interval": 600,
        "process_identify": {"enabled": true, "type_ids": [3, 4]}, "is_private": true })";
}

TEST_F(WebApiReplies, SessionInformationFillsEveryField)
{
    VpnClientSession s;
    // ASSERT ends the test here on failure, since the field checks below would only repeat the
    // same cause.
    ASSERT_EQ(SessionInfo(FullSession(), s), 0);
    EXPECT_EQ(s.hostid, 1234567);
    EXPECT_EQ(s.ip, ip("10.20.30.40"));
    EXPECT_EQ(s.dhcp, ip("10.20.30.1"));
    EXPECT_EQ(s.mask, ip("255.255.0.0"));
    EXPECT_EQ(s.type, 3u);
    EXPECT_EQ(s.server, "relay.example:443");
    EXPECT_EQ(s.p2p_address, "p2p.example");
    EXPECT_EQ(s.p2p_key, "pk");
    EXPECT_EQ(s.dev_type, 7u);
    EXPECT_EQ(s.expiredate, "2030-01-01");
    EXPECT_EQ(s.vpnstatus, 2);
    EXPECT_EQ(s.type_id, 9);
    EXPECT_EQ(s.apiaddress, "api.example");
    EXPECT_EQ(s.nat_server, "nat.example:3478");
    EXPECT_EQ(s.memo, "m");
    // A null text reads as empty and does not stop the parsing.
    EXPECT_EQ(s.linename, "");
    EXPECT_EQ(s.speed, "100M");
    // The flag arrives as the number 1, not as a JSON boolean.
    EXPECT_TRUE(s.isuploadlink);
    EXPECT_EQ(s.state, 4);
    EXPECT_TRUE(s.isdisplaywin);
    EXPECT_EQ(s.broadcast, 5);
    EXPECT_TRUE(s.iscontactsync);
    EXPECT_TRUE(s.is_smart_bypass);
    EXPECT_EQ(s.encrypt_type, 6);
    EXPECT_TRUE(s.is_close_p2p_collide);
    // The port is cut to 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(s.quic_port, static_cast<uint16_t>(70000 & 0xFFFF));
    EXPECT_TRUE(s.natmask);
    EXPECT_TRUE(s.show_tyro_guide);
    EXPECT_TRUE(s.isenterprise);
    EXPECT_TRUE(s.isnetworkexceed);
    EXPECT_TRUE(s.auto_upgrade);
    EXPECT_TRUE(s.is_network_export);
    EXPECT_EQ(s.network_export_sn, "SN1");
    EXPECT_EQ(s.p2p_address6, "p2p6.example");
    EXPECT_EQ(s.p2p_key6, "pk6");
    // Four entries give two servers: the bare 5 is skipped, and the second "h1" is dropped in
    // favour of the first, so its key stays "k1".
    ASSERT_EQ(s.p2p_servers.size(), 2u);
    EXPECT_EQ(s.p2p_servers["h1"].key, "k1");
    EXPECT_EQ(s.p2p_servers["h1"].line, "l1");
    EXPECT_EQ(s.p2p_servers["h2"].key, "k3");
    EXPECT_EQ(s.userid, 77);
    // Sent as a number but kept as text.
    EXPECT_EQ(s.networkid, "123");
    EXPECT_EQ(s.networkname, "net");
    EXPECT_EQ(s.vpnid, "v1");
    EXPECT_EQ(s.password, "pw");
    EXPECT_EQ(s.mobile, "138");
    EXPECT_EQ(s.defaultnetworkid, "d1");
    // The member is null, which reads as false.
    EXPECT_FALSE(s.haswechat);
    EXPECT_EQ(s.wechatnick, "wn");
    EXPECT_EQ(s.vncmode, 2);
    // The first two bytes keep their order and the last four are stored reversed:
    // 02:0A:0B:0C:0D:0E becomes 02 0A 0E 0D 0C 0B.
    const uint8_t mac[6] = {0x02, 0x0A, 0x0E, 0x0D, 0x0C, 0x0B};
    EXPECT_EQ(std::memcmp(s.mac, mac, 6), 0);
    EXPECT_TRUE(s.process_upload_enabled);
    EXPECT_EQ(s.process_upload_frequency, 45u);
    EXPECT_EQ(s.process_upload_reset_interval, 600u);
    EXPECT_TRUE(s.process_identify_enabled);
    // The list and its flag come from the nested "process_identify" object.
    EXPECT_EQ(s.process_identify_type_ids, (std::vector<int32_t>{3, 4}));
    EXPECT_TRUE(s.is_private);
    EXPECT_TRUE(logged_has("[vpn] upload link flag is [upload_link=1]"));
}

TEST_F(WebApiReplies, SessionJoinCredentialIsMemberIdAndDigestOverHostAndKey)
{
    VpnClientSession s;
    ASSERT_EQ(SessionInfo(FullSession(), s), 0);
    // The member id is the host id, 1234567 or 0x0012D687. Its lowest byte is 87, so the digest
    // input below starts with 87 D6 12 00; the length 4 is given there because the last byte is
    // zero.
    EXPECT_EQ(s.join_key.member_id, 1234567u);
    // MD5 over the host id's four bytes, least significant first, then the key.
    std::string input("\x87\xD6\x12\x00", 4);
    input += "secret-key";
    // The digest is computed here independently, so a change of byte order or of the order of id
    // and key in the parser shows up.
    md5_state_t st;
    md5_byte_t digest[16];
    md5_init_(&st);
    md5_append(&st, reinterpret_cast<const md5_byte_t*>(input.data()), static_cast<int>(input.size()));
    md5_finish_(&st, digest);
    EXPECT_EQ(std::memcmp(s.join_key.digest, digest, 16), 0);
    const uint8_t zero[12] = {};
    // The rest of the credential must be zero, not left over from memory.
    EXPECT_EQ(std::memcmp(s.join_key.reserved, zero, 12), 0);
}

TEST_F(WebApiReplies, SessionKeyDigestStopsAtTheFirstZeroByte)
{
    VpnClientSession a, b;
    // The explicit length keeps the zero byte and "def" in the string; without it the literal
    // would already end at "abc" and prove nothing.
    std::string with_zero("abc\0def", 7);
    // Both sessions use host id 5, so the key alone could make the digests differ.
    ASSERT_EQ(SessionInfo(R"({"hostid":5,"key":")" + Base64Encode(with_zero) + "\"}", a), 0);
    ASSERT_EQ(SessionInfo(R"({"hostid":5,"key":")" + Base64Encode("abc") + "\"}", b), 0);
    EXPECT_EQ(std::memcmp(a.join_key.digest, b.join_key.digest, 16), 0);
}

// A MAC that can't be used is no error: the reply still gives 0 and the bytes already in the
// session stay.
TEST_F(WebApiReplies, SessionMacRules)
{
    struct {
        std::string mac_member;
        bool changed;
    } cases[] = {
        {Base64Encode("01:02:03:04:05"), false},           // five parts
        {"not base64!", false},                            // does not decode
        {Base64Encode("01:02:03:04:05:106"), false},       // a part that is no byte
        {Base64Encode("0x:02:03:04:05:06"), false},        // not hexadecimal
        {Base64Encode("a:b:c:d:e:f:77"), true},            // seven parts: the first six count
    };
    for (const auto& c : cases) {
        VpnClientSession s;
        // A marker value no accepted case starts with; the good MAC begins with 0x0a, so looking
        // at the first byte is enough to see a change.
        std::memset(s.mac, 0x55, 6);
        ASSERT_EQ(SessionInfo(R"({"mac":")" + c.mac_member + "\"}", s), 0) << c.mac_member;
        bool changed = s.mac[0] != 0x55;
        EXPECT_EQ(changed, c.changed) << c.mac_member;
    }
    VpnClientSession s;
    ASSERT_EQ(SessionInfo(R"({"mac":")" + Base64Encode("a:b:c:d:e:f:77") + "\"}", s), 0);
    // Single hex digits are accepted, and the last four bytes are reversed here too: a:b:c:d:e:f
    // gives 0a 0b 0f 0e 0d 0c.
    const uint8_t mac[6] = {0x0a, 0x0b, 0x0f, 0x0e, 0x0d, 0x0c};
    EXPECT_EQ(std::memcmp(s.mac, mac, 6), 0);
}

TEST_F(WebApiReplies, SessionIpv6P2PServerRules)
{
    VpnClientSession a;
    // Without IPv6 members the plain address and key are taken over. An IPv4 literal is then
    // cleared from the IPv6 address, but the copied key stays.
    ASSERT_EQ(SessionInfo(R"({"p2p_address":"1.2.3.4","p2p_key":"k"})", a), 0);
    EXPECT_EQ(a.p2p_address6, "");
    EXPECT_EQ(a.p2p_key6, "k");
    EXPECT_TRUE(logged_has("[] session.p2p_server6 is 1.2.3.4, not domain or ipv6 address, so clean it(no use it)"));

    VpnClientSession b;
    // An empty IPv6 address counts as missing, and a host name is acceptable as its replacement.
    ASSERT_EQ(SessionInfo(R"({"p2p_address":"p2p.example","p2p_address6":""})", b), 0);
    EXPECT_EQ(b.p2p_address6, "p2p.example");

    VpnClientSession c;
    // An address that was sent is kept, and the plain one does not replace it.
    ASSERT_EQ(SessionInfo(R"({"p2p_address":"p2p.example","p2p_address6":"2001:db8::1"})", c), 0);
    EXPECT_EQ(c.p2p_address6, "2001:db8::1");
}

TEST_F(WebApiReplies, SessionVncModeIsOneUnlessTwo)
{
    // The match is on the number 2: the text "2", other numbers and a missing member all give 1.
    struct {
        const char* member;
        int mode;
    } cases[] = {{R"("vncmode":2)", 2}, {R"("vncmode":1)", 1}, {R"("vncmode":3)", 1},
                 {R"("vncmode":0)", 1}, {R"("vncmode":"2")", 1}, {R"("x":0)", 1}};
    for (const auto& c : cases) {
        VpnClientSession s;
        ASSERT_EQ(SessionInfo(std::string("{") + c.member + "}", s), 0) << c.member;
        EXPECT_EQ(s.vncmode, c.mode) << c.member;
    }
}

TEST_F(WebApiReplies, SessionProcessUploadDefaults)
{
    VpnClientSession a;
    // With uploading enabled but no periods sent, the defaults 30 and 1209600 are filled in.
    ASSERT_EQ(SessionInfo(R"({"process_upload_enabled":true})", a), 0);
    EXPECT_EQ(a.process_upload_frequency, 30u);
    EXPECT_EQ(a.process_upload_reset_interval, 1209600u);

    VpnClientSession b;
    // With uploading disabled the periods are not read at all: the 9 in the reply is ignored and
    // the earlier 7 stays.
    b.process_upload_frequency = 7;
    ASSERT_EQ(SessionInfo(R"({"process_upload_enabled":false,"process_upload_frequency":9})", b), 0);
    EXPECT_EQ(b.process_upload_frequency, 7u);
}

TEST_F(WebApiReplies, SessionMalformedProcessIdentifyIsSkippedNotFatal)
{
    // A number, a text in place of the flag, and a list: each is logged and skipped.
    for (const char* pi : {R"(1)", R"({"enabled":"yes"})", R"([true])"}) {
        VpnClientSession s;
        std::string body = std::string(R"({"hostid":3,"process_identify":)") + pi + R"(,"is_private":true})";
        ASSERT_EQ(SessionInfo(body, s), 0) << pi;
        EXPECT_FALSE(s.process_identify_enabled) << pi;
        // This member is read after the bad one, which shows that parsing went on.
        EXPECT_TRUE(s.is_private) << pi;
    }
    EXPECT_TRUE(logged_has(
        "[vpn] response data(CHttpClientGetIdentifyProcesses) process_identify is not object or enabled is not bool"));
}

TEST_F(WebApiReplies, SessionBadShapesAreErrors)
{
    VpnClientSession s;
    EXPECT_EQ(SessionInfo("", s), -1);
    EXPECT_EQ(SessionInfo("{", s), -1);
    EXPECT_TRUE(logged_has("[vpn] response data(HttpVPNGetInfo) parse failed : {"));
    EXPECT_EQ(SessionInfo("[1]", s), -1);
    VpnClientSession t;
    // Members are stored as they are read. The bad "type" stops the parsing after hostid and ip
    // are set and before server is, so -1 does not mean an untouched session.
    EXPECT_EQ(SessionInfo(R"({"hostid":1,"ip":"1.1.1.1","type":"letters","server":"x"})", t), -1);
    EXPECT_EQ(t.hostid, 1);
    EXPECT_EQ(t.ip, ip("1.1.1.1"));
    EXPECT_EQ(t.server, "");
    EXPECT_TRUE(logged_has("[vpn] occur error exception, "));
}

TEST_F(WebApiReplies, ZovoProfileAndWechatNick)
{
    VpnClientSession s;
    // "bindmobile" fills the same session field that SessionInfo fills from "mobile", so the later
    // call decides its value.
    EXPECT_EQ(ZovoInfo(R"({"bindmobile":"139","isenterprise":true,"account":"acc","avatar":"av"})", s), 0);
    EXPECT_EQ(s.mobile, "139");
    EXPECT_TRUE(s.isenterprise);
    EXPECT_EQ(s.account, "acc");
    EXPECT_EQ(s.avatar, "av");
    EXPECT_EQ(ZovoInfo("?", s), -1);

    std::string nick(300, 'n');
    // The nick is Base64 here, whereas SessionInfo takes it as plain text. 300 letters make sure a
    // long one is not shortened.
    EXPECT_EQ(ZovoWeChat(R"({"nick":")" + Base64Encode(nick) + "\"}", s), 0);
    EXPECT_EQ(s.wechatnick, nick);
    EXPECT_EQ(ZovoWeChat("", s), -1);
}

// ---- network ----

TEST_F(WebApiReplies, GroupListTakesEachNetworksOwnFlags)
{
    // One record is reused for all networks in the reply, so it ends up holding the last. Its
    // flags must be reset for each: the second network sends none and must not inherit the first
    // one's true values.
    VpnGroupItem g;
    std::string body = R"({"network":[
        {"networkid":1,"name":"first","type":4,"userid":9,"member":"m1","multicast":true,"broadcast":true},
        {"networkid":2,"name":"second","type":1,"userid":8,"member":"m2"}]})";
    ASSERT_EQ(GroupList(body, g), 0);
    EXPECT_EQ(g.networkid, 2u);
    EXPECT_EQ(g.name, "second");
    EXPECT_EQ(g.type, 1u);
    EXPECT_EQ(g.userid, 8u);
    EXPECT_EQ(g.member, "m2");
    EXPECT_FALSE(g.multicast);
    EXPECT_FALSE(g.broadcast);
    EXPECT_TRUE(logged_has("[vpn] group 1: support broadcast and support multicast"));
    EXPECT_TRUE(logged_has("[vpn] group 2: no support broadcast and no support multicast"));

    VpnGroupItem kept;
    // A marker that shows whether a reply without networks touches the record. Such a reply, with
    // an empty list or with none, is still a success.
    kept.networkid = 42;
    EXPECT_EQ(GroupList(R"({"network":[]})", kept), 0);
    EXPECT_EQ(GroupList(R"({})", kept), 0);
    EXPECT_EQ(kept.networkid, 42u);
    EXPECT_EQ(GroupList("x", kept), -1);
    EXPECT_EQ(GroupList(R"({"network":[{"networkid":"abc"}]})", kept), -1);
}

TEST_F(WebApiReplies, BypassRoutesAppendToTheCallersList)
{
    // One entry is already there, so new routes start at index 1.
    std::vector<BYPASS_ROUTE> routes(1);
    std::string body = R"([{"sn":"S1","target":"192.168.1.0","netmask":"255.255.255.0","virtualip":"10.0.0.2"},
                           {"sn":"S2","target":"172.16.0.0","netmask":"255.240.0.0","virtualip":""}])";
    ASSERT_EQ(BypassRoute(body, routes), 0);
    ASSERT_EQ(routes.size(), 3u);
    EXPECT_EQ(routes[1].sn, "S1");
    EXPECT_EQ(routes[1].target_ip, ip("192.168.1.0"));
    EXPECT_EQ(routes[1].netmask_ip, ip("255.255.255.0"));
    EXPECT_EQ(routes[1].gateway, "10.0.0.2");
    EXPECT_EQ(routes[1].gateway_ip, ip("10.0.0.2"));
    // The id and the enabled flag are not part of the reply and keep their initial values.
    EXPECT_EQ(routes[1].id, 0u);
    EXPECT_FALSE(routes[1].enabled);
    // An empty gateway text gives the address 0, not a failure.
    EXPECT_EQ(routes[2].gateway_ip, 0u);
    EXPECT_EQ(BypassRoute("[]", routes), 0);
    EXPECT_EQ(routes.size(), 3u);
    EXPECT_EQ(BypassRoute("nope", routes), -1);
    // S3 is appended before the second entry fails, so the call returns -1 and the list has still
    // grown from 3 to 4. A caller that needs all or nothing has to restore the list itself.
    EXPECT_EQ(BypassRoute(R"([{"sn":"S3"},{"sn":{}}])", routes), -1);
    EXPECT_EQ(routes.size(), 4u);
}

TEST_F(WebApiReplies, VersionClosureReadsTheFirstNotice)
{
    VersionClosureInfo v;
    // The second notice has type 9 and another title, so reading it by mistake would show in the
    // checks below. The timestamps have 13 digits and need 64 bits.
    std::string body = R"({"version":"3.1","notices":[
        {"type":2,"title":"T","content":"C","linkname":"LN","link":"L","intervalday":7,
         "start_timestamp":1700000000000,"end_timestamp":1800000000000,"isupgrade":true},
        {"type":9,"title":"second"}]})";
    ASSERT_EQ(VersionClosure(body, v), 0);
    EXPECT_EQ(v.version, "3.1");
    EXPECT_EQ(v.type, 2);
    EXPECT_EQ(v.title, "T");
    EXPECT_EQ(v.content, "C");
    EXPECT_EQ(v.linkname, "LN");
    EXPECT_EQ(v.link, "L");
    EXPECT_EQ(v.intervalday, 7);
    EXPECT_EQ(v.start_timestamp, 1700000000000ull);
    EXPECT_EQ(v.end_timestamp, 1800000000000ull);
    EXPECT_TRUE(v.isupgrade);

    VersionClosureInfo empty;
    // A reply without notices is a success and leaves the notice fields empty.
    ASSERT_EQ(VersionClosure(R"({"version":"1"})", empty), 0);
    EXPECT_EQ(empty.title, "");
    EXPECT_EQ(VersionClosure("", empty), -1);
    EXPECT_EQ(VersionClosure(R"({"notices":[{"type":"x"}]})", empty), -1);
}

TEST_F(WebApiReplies, DomainListStripsSchemes)
{
    std::string region;
    // The entry from before shows that the parser adds to the caller's map and does not clear it.
    std::map<std::string, std::string> domains{{"old", "keep"}};
    std::string body =
        R"({"region":"mainland","service":{"sdwan":"https://sdwan.example","ruz-api":"http://api.example","tk":"tk.example"}})";
    ASSERT_EQ(DomainList(body, region, domains), 0);
    EXPECT_EQ(region, "mainland");
    EXPECT_EQ(domains["sdwan"], "sdwan.example");
    EXPECT_EQ(domains["ruz-api"], "api.example");
    EXPECT_EQ(domains["tk"], "tk.example");
    EXPECT_EQ(domains["old"], "keep");
}

TEST_F(WebApiReplies, DomainListWithoutUsableServicesIs220AndWritesNothing)
{
    // In the fourth body "a" is valid and "b" is not. Since "a" must not reach the map either, the
    // domains have to be complete before anything is handed over. CRegionDomainMgr reports the
    // same 220 for such answers.
    for (const char* body : {"not json", R"({"region":"global"})", R"({"region":"global","service":"x"})",
                             R"({"region":"global","service":{"a":"x","b":{}}})", R"({"region":{},"service":{}})"}) {
        std::string region = "before";
        std::map<std::string, std::string> domains{{"old", "keep"}};
        EXPECT_EQ(DomainList(body, region, domains), 220) << body;
        EXPECT_EQ(region, "before") << body;
        EXPECT_EQ(domains.size(), 1u) << body;
    }
}

// ---- the other queries ----

TEST_F(WebApiReplies, LinkConfigBoundsAndEmptyAnswer)
{
    _LINK_DIAGNOSIS_CONFIG c;
    std::string body = R"({"submit_frequency":5,"packet_lost_rate":20,"transfer":30,"no_transfer":-3,
                           "calc_packet_quantity":40,"delayed":50})";
    EXPECT_EQ(LinkConfig(body, c), 0);
    // submit_frequency and no_transfer have a lower bound of 10, so 5 and -3 both become 10. The
    // value 60 further down passes unchanged.
    EXPECT_EQ(c.submit_frequency, 10);
    EXPECT_EQ(c.packet_lost_rate, 20);
    EXPECT_EQ(c.transfer, 30);
    EXPECT_EQ(c.no_transfer, 10);
    EXPECT_EQ(c.calc_packet_quantity, 40);
    EXPECT_EQ(c.delayed, 50);

    _LINK_DIAGNOSIS_CONFIG k;
    EXPECT_EQ(LinkConfig(R"({"submit_frequency":60,"no_transfer":60})", k), 0);
    EXPECT_EQ(k.submit_frequency, 60);
    EXPECT_EQ(k.no_transfer, 60);
    // A member that is not sent reads as 0.
    EXPECT_EQ(k.delayed, 0);

    _LINK_DIAGNOSIS_CONFIG d;
    // This function returns 0 for an empty, unparseable or partly wrong reply as well, so just the
    // log and the values tell what happened. An empty reply sets submit_frequency to 60.
    EXPECT_EQ(LinkConfig("", d), 0);
    EXPECT_EQ(d.submit_frequency, 60);
    EXPECT_TRUE(logged_has("[upload link] get upload link config is empty"));
    EXPECT_EQ(LinkConfig("{", d), 0);
    // The frequency is stored before the wrong packet_lost_rate stops the reading, so 20 remains.
    EXPECT_EQ(LinkConfig(R"({"submit_frequency":20,"packet_lost_rate":"x"})", d), 0);
    EXPECT_EQ(d.submit_frequency, 20);
    EXPECT_TRUE(logged_has("[upload link] get upload link config error"));
}

TEST_F(WebApiReplies, TheUploadConfigurationReadsEveryKey)
{
    VpnFlowConfig c;
    // The two member objects have traps: a number among the names, a text where a list belongs,
    // and a threshold in member_connectivity, which is not read there.
    ASSERT_EQ(FlowConfig(R"({"switch":true,"frequency":120,"threshold":5000,"quality_switch":true,
        "quality_frequency":15,"member_traffic":{"switch":"all","frequency":30,"threshold":9,"members":["A",7,"B"]},
        "member_connectivity":{"switch":"x","frequency":0,"threshold":4,"members":"C"}})",
                         c),
              0);
    EXPECT_TRUE(c.traffic_switch);
    EXPECT_EQ(c.frequency, 120u);
    EXPECT_EQ(c.threshold, 5000u);
    EXPECT_TRUE(c.quality_switch);
    EXPECT_EQ(c.quality_frequency, 15u);
    EXPECT_TRUE(c.member_traffic.present);
    EXPECT_EQ(c.member_traffic.switch_text, "all");
    EXPECT_EQ(c.member_traffic.frequency, 30u);
    EXPECT_EQ(c.member_traffic.threshold, 9u);
    // The 7 is dropped and the names around it keep their order.
    EXPECT_EQ(c.member_traffic.members, (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(c.member_connectivity.present);
    // A period of 0 that was sent is a real value, different from one that was never set.
    EXPECT_EQ(c.member_connectivity.frequency, 0u);
    EXPECT_EQ(c.member_connectivity.threshold, 0u);  // it has none
    EXPECT_TRUE(c.member_connectivity.members.empty());

    // Missing keys: false, 0, empty; periods unset; objects absent.
    ASSERT_EQ(FlowConfig(R"({"member_traffic":"all"})", c), 0);
    EXPECT_FALSE(c.traffic_switch);
    EXPECT_FALSE(c.frequency.has_value());
    EXPECT_FALSE(c.quality_frequency.has_value());
    EXPECT_EQ(c.threshold, 0u);
    EXPECT_FALSE(c.member_traffic.present);
    EXPECT_FALSE(c.member_connectivity.present);

    // Refused, and the record stays as it was.
    c.threshold = 77;
    // Besides broken shapes, a period that is negative or too large for its type, like 1e30, is
    // refused rather than converted.
    for (const char* bad : {"", "[1]", R"({"quality_switch":"x"})", R"({"frequency":-3})",
                            R"({"member_traffic":{"threshold":"many"}})", R"({"frequency":1e30})"})
        EXPECT_EQ(FlowConfig(bad, c), -1) << bad;
    EXPECT_EQ(c.threshold, 77u);
}

TEST_F(WebApiReplies, SmallQueries)
{
    bool need = false;

    std::string memo;
    // The flag comes from the member "mca".
    EXPECT_EQ(SupportMobilePushLogin(R"({"mca":true,"memo":"hello"})", memo, need), 0);
    EXPECT_TRUE(need);
    EXPECT_EQ(memo, "hello");
    EXPECT_EQ(SupportMobilePushLogin("x", memo, need), -1);

    std::string code = "c0", error = "e0", message = "m0";
    // The code is sent as a number and is not converted, so the caller's "c0" stays while error
    // and message are replaced.
    EXPECT_EQ(AuthorizeCredential(R"({"code":12,"error":"E","message":"M"})", code, error, message), 0);
    EXPECT_EQ(code, "c0");
    EXPECT_EQ(error, "E");
    EXPECT_EQ(message, "M");
    // An unreadable body gives 0 as well; the result does not show whether the texts were filled.
    EXPECT_EQ(AuthorizeCredential("x", code, error, message), 0);

    // The outcome is visible in the log alone, for a readable reply as well as for an unreadable
    // one.
    CheckConnectFailure(R"({"error":"offline","message":"box is away"})");
    EXPECT_TRUE(logged_has("[vpn] check-connect is filed, error is offline, errormessage is box is away"));
    CheckConnectFailure("x");
    EXPECT_TRUE(logged_has("[vpn] response data(CHttpCheckConnect) parse failed"));
}

TEST_F(WebApiReplies, DirerizInfoWithAndWithoutConfig)
{
    VpnDirerizInfo d;
    // The nested ports have the distinct values 1 to 6, so a mix-up between two of them would be
    // noticed.
    std::string body = R"({"share_bandwidth":8,"is_enabled":true,"is_join_public":true,"config":{
        "host":"o.example","push_host":"p.example","ws_port":1,"push_port":2,"token":"t","udp_port1":3,
        "udp_port2":4,"if_config_port1":5,"if_config_port2":6}})";
    ASSERT_EQ(DirerizInfo(body, d), 0);
    EXPECT_EQ(d.share_bandwidth, 8);
    EXPECT_TRUE(d.is_enabled);
    EXPECT_TRUE(d.is_join_public);
    EXPECT_EQ(d.host, "o.example");
    EXPECT_EQ(d.push_host, "p.example");
    EXPECT_EQ(d.ws_port, 1);
    EXPECT_EQ(d.push_port, 2);
    EXPECT_EQ(d.token, "t");
    EXPECT_EQ(d.udp_port1, 3);
    EXPECT_EQ(d.udp_port2, 4);
    EXPECT_EQ(d.if_config_port1, 5);
    EXPECT_EQ(d.if_config_port2, 6);

    VpnDirerizInfo e;
    // Without a "config" object the top-level members are still read, and the fields that belong
    // to it keep what they held.
    e.host = "kept";
    ASSERT_EQ(DirerizInfo(R"({"share_bandwidth":1,"is_enabled":false,"is_join_public":true})", e), 0);
    EXPECT_EQ(e.share_bandwidth, 1);
    EXPECT_EQ(e.host, "kept");
    EXPECT_EQ(DirerizInfo("", e), -1);
    EXPECT_EQ(DirerizInfo(R"({"share_bandwidth":"x"})", e), -1);
}

// A reply nested deeper than the reader allows is an error code, not a crash.
TEST(HttpReplies, DeeplyNestedReplyIsAnErrorNotACrash)
{
    // A parser that calls itself once per bracket would need 100000 nested calls here and could
    // run out of stack.
    std::string deep(100000, '[');
    VpnClientSession session;
    EXPECT_NE(vpn_reply::SessionInfo(deep, session), 0);
    std::vector<BYPASS_ROUTE> routes;
    // The nesting starts inside an object this time, and the caller's list must stay empty.
    EXPECT_NE(vpn_reply::BypassRoute("{\"data\":" + deep, routes), 0);
    EXPECT_TRUE(routes.empty());
}

}  // namespace

