// The login manager against the fake provider web API over HTTPS: the body
// each login kind sends, byte for byte, with device details, clock and
// package record fixed; the token kind; and every way a login fails before
// or at the web API.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/manual_clock.h"
#include "base/md5.h"
#include "core/other/global.h"
#include "platform/sysinfo/fake_sysinfo.h"
#include "testing/child_process.h"
#include "testing/tests/source_tree.h"
#include "testing/tests/token_fixture.h"
#include "udplib3/rsa_util.h"
#include "vpn/package_info.h"
#include "vpn/vpn_login_manager.h"
#include "vpn/vpn_json.h"
#include "vpn/vpn_public_func.h"

namespace {

using zv_test::ReceivedRequest;
using zv_test::ScriptedReply;

std::string GoldenPath(const std::string& name)
{
    return zvtest::SourcePath("testing/tests/golden/" + name);
}

std::string Md5Hex(const std::string& s) { return md5_encode2(s.c_str(), static_cast<int>(s.size())); }

// Fixes the values that would differ from one machine to the next (hardware address, host and
// system name, outward and local address, package record), so that a request body can be compared
// with a stored file. Body builds a login request without sending it; Login runs the whole
// exchange with the fake server.
class LoginManagerE2E : public ProviderPeerTest<LogCapture> {
protected:
    void SetUp() override
    {
        // The base class comes first because it provides the server that the next lines use.
        // Requests received so far are then forgotten, so that a test's counts start at zero.
        ProviderPeerTest<LogCapture>::SetUp();
        CVpnHttpSettings::Reset();
        server->api().ClearReceived();
        sysinfo.address = zv::platform::HardwareAddress{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        sysinfo.host_name = "alice-laptop";
        sysinfo.uname = zv::platform::UnameInfo{"Linux", "6.1.0-test"};
        // Hands out a pointer to a member of this fixture, so TearDown must take it back before
        // the fixture is destroyed. The same holds for the probe below, which captures this.
        zv::platform::SetSysInfo(&sysinfo);
        VpnIPHelper::SetProbe([this](const char*, std::string& ip) {
            // Clearing output_ip in a test makes the lookup of the outward address fail without
            // touching the network.
            if (!output_ip) return false;
            ip = "192.0.2.10";
            return true;
        });
        PackageInfo::Record r;
        r.app_type = 1;
        r.package = "com.example.front";
        g_AppInfo.Set(r);
        g_strLocalIP = "10.0.0.5";
        g_strLocalMask = "255.255.255.0";
        manager = std::make_unique<VpnLoginManager>(&listener);
    }
    void TearDown() override
    {
        // The manager goes first, since it was given a pointer to the listener. The process-wide
        // settings are then emptied so that nothing leaks into the next test, and the base class
        // comes last because the server is still needed until then.
        manager.reset();
        g_strLocalIP.clear();
        g_strLocalMask.clear();
        g_AppInfo.Reset();
        VpnIPHelper::SetProbe(nullptr);
        zv::platform::SetSysInfo(nullptr);
        server->http().CloseIdleConnections();
        ProviderPeerTest<LogCapture>::TearDown();
    }

    // The body the current record's login request would carry.
    std::string Body(int* result = nullptr)
    {
        // GetTokenHttp only builds the login request, though for some kinds it first asks the
        // server for a public key or a custom token. A failed build gives an empty string here,
        // with the code in result when the caller asks for it.
        CRefObj<CHttpVPNGetToken> request;
        int r = manager->GetTokenHttp(base(), request);
        if (result) *result = r;
        if (r != 0 || !request) return std::string();
        const char* body = request->data();
        return body ? body : "";
    }
    // For tests that don't need the four identity texts. The token pair goes into the fixture's
    // helper and zovo, so a test can read it after the call.
    int Login(std::string* error = nullptr)
    {
        std::string e, a, m, an, mn;
        int r = manager->RealLogin(base(), e, helper, zovo, a, m, an, mn);
        if (error) *error = e;
        return r;
    }
    // Counts the login path alone; requests for public keys and custom tokens are not in the
    // number.
    size_t LoginsSent() { return server->api().ReceivedOn("/client/v2/visitor/login").size(); }

    zv::platform::FakeSysInfo sysinfo;
    bool output_ip = true;
    RecordingTokenListener listener;
    std::unique_ptr<VpnLoginManager> manager;
    VpnTokenHelper helper;
    VpnZovoTokenHelper zovo;
};

TEST_F(LoginManagerE2E, GoldenBodyPerKind)
{
    struct Case {
        const char* golden;
        std::shared_ptr<LoginInfoBase> info;
    };
    // These bodies hold nothing that changes between runs, so the whole text is compared. The
    // custom and account kinds need a part masked and the register kind needs a fixed clock, so
    // each has its own test.
    const Case cases[] = {
        {"login_phone.json", VpnLoginFactory::LoginByPhone("13800000001", "246810", "vpnid")},
        {"login_wechat.json", VpnLoginFactory::LoginByWechat("wx-alice", "zovo")},
        {"login_auth_code.json", VpnLoginFactory::LoginByAuthSource("auth-alice")},
        {"login_explorer.json", VpnLoginFactory::LoginByExplorer("dingtalk", "dt-alice")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        manager->SetLoginInfo(c.info);
        std::string body = Body();
        // A mismatch prints the body, which is then at hand to compare with the stored file.
        EXPECT_EQ(body, zvtest::ReadWholeFile(GoldenPath(c.golden))) << body;
    }
}

TEST_F(LoginManagerE2E, GoldenBodyOfTheCustomKindCarriesTheCustomToken)
{
    manager->SetLoginInfo(VpnLoginFactory::LoginByCustom("alice", "pkg-alice", "SN-42"));
    // Building the body already asks the server for a custom token, which then stands in the
    // package-token field.
    std::string body = Body();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(body, m, std::regex("\"package-token\" : \"(ct-[0-9a-f]{32})\"")));
    std::string golden = zvtest::ReadWholeFile(GoldenPath("login_custom.json"));
    // The token is new on each run, so it is replaced by a fixed mark before the comparison; the
    // pattern above has already checked its form, "ct-" and 32 hex digits.
    EXPECT_EQ(std::regex_replace(body, std::regex("ct-[0-9a-f]{32}"), "<custom token>"), golden);
    // Counted before Login runs, so that only the fetch made by Body is in the number.
    EXPECT_EQ(server->api().ReceivedOn("/client/v2/visitor/get-token").size(), 1u);
    ASSERT_EQ(Login(), 0) << "the peer takes the custom token";
    EXPECT_TRUE(helper.IsParsed());
}

TEST_F(LoginManagerE2E, GoldenBodyOfTheAccountKindAndItsEncryptedDigest)
{
    // The caller may give the password itself or its digest. Both must lead to the same digest on
    // the wire, so a digest passed in must not be digested again.
    for (bool md5_given : {false, true}) {
        SCOPED_TRACE(md5_given);
        const std::string given = md5_given ? Md5Hex("alice-secret") : "alice-secret";
        manager->SetLoginInfo(VpnLoginFactory::LoginByAccount("alice", given, md5_given, "SN-42"));
        std::string body = Body();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(body, m, std::regex("\"password\" : \"([A-Za-z0-9+/=]+)\"")));
        std::string plain;
        // The fake server holds the private key and can show what was encrypted. The encrypted
        // text itself is not compared; it is masked as "<rsa>" below.
        ASSERT_TRUE(server->api().DecryptLoginPassword(m[1].str(), plain));
        EXPECT_EQ(plain, Md5Hex("alice-secret")) << "the digest, never the password itself";
        std::string masked = std::regex_replace(body, std::regex("\"password\" : \"[A-Za-z0-9+/=]+\""),
                                                "\"password\" : \"<rsa>\"");
        EXPECT_EQ(masked, zvtest::ReadWholeFile(GoldenPath("login_account.json"))) << masked;
    }
    // Two bodies and two fetches: the public key is asked for again each time and not kept from
    // the first round.
    EXPECT_EQ(server->api().ReceivedOn("/authorization/loginpublickey").size(), 2u);
}

TEST_F(LoginManagerE2E, GoldenBodyOfTheRegisterKindOnAFixedClock)
{
    ManualClock clock(ManualClock::kStartTick, 1700000000);
    // Puts the manual clock in place for the process until the end of the test, so the time that
    // goes into the body is the constant given above.
    CScopedProcessClock process_clock(clock);
    manager->SetLoginInfo(
        VpnLoginFactory::LoginByRegisterZovoAccount("kept-1", "alice", "kept-3", "reg-digest-key"));
    std::string body = Body();
    EXPECT_EQ(body, zvtest::ReadWholeFile(GoldenPath("login_register.json"))) << body;
    // The code is the digest of the time in seconds followed directly by the key text,
    // "1700000000reg-digest-key"; a clock that moved by one second would change it completely.
    EXPECT_NE(body.find("\"code\" : \"" + Md5Hex("1700000000reg-digest-key") + "\""), std::string::npos);
    EXPECT_EQ(body.find("kept-"), std::string::npos) << "the first and third texts are not sent";
    // This kind fetches the public key as well, although its body is compared whole and without a
    // mask.
    EXPECT_EQ(server->api().ReceivedOn("/authorization/loginpublickey").size(), 1u);
}

TEST_F(LoginManagerE2E, DeviceDetailsAndLoginMemo)
{
    manager->SetLoginInfo(VpnLoginFactory::LoginByAccount("alice", "alice-secret", false, ""));
    Json::Value v;
    int built = 0;
    ASSERT_TRUE(VpnParseJson(Body(&built), v)) << built;
    EXPECT_EQ(v["memo"].asString(), "alice-laptop") << "an empty memo sends the host name";
    EXPECT_EQ(v["deviceid"].asString(), "02:11:22:33:44:55");
    EXPECT_EQ(v["os"].asString(), "Linux 6.1.0-test");
    EXPECT_EQ(v["local_net_ip"].asString(), "192.0.2.10");
    // An empty sn is left out of the body altogether and not sent as an empty text.
    EXPECT_FALSE(v.isMember("sn"));

    manager->SetLoginMemo("office mac");
    // A failed address lookup does not stop the login: the body is still built, only without that
    // member, and the log records it.
    output_ip = false;
    ASSERT_TRUE(VpnParseJson(Body(), v));
    EXPECT_EQ(v["memo"].asString(), "office mac");
    EXPECT_FALSE(v.isMember("local_net_ip"));
    EXPECT_TRUE(logged_has("[VpnLoginManager] get output ip faied in GetTokenHttpByAccount"));

    // The record is read, changed in one field and set again, so the package name stays and only
    // the application type differs in the checks below.
    PackageInfo::Record r = g_AppInfo.Get();
    r.app_type = 2;
    g_AppInfo.Set(r);
    output_ip = true;
    ASSERT_TRUE(VpnParseJson(Body(), v));
    EXPECT_FALSE(v.isMember("os")) << "a private deployment sends no device details";
    EXPECT_FALSE(v.isMember("local_net_ip"));
    EXPECT_EQ(v["packagekey"].asString(), "com.example.front");
    r.app_type = 0;
    g_AppInfo.Set(r);
    ASSERT_TRUE(VpnParseJson(Body(), v));
    EXPECT_EQ(v["packagekey"].asString(), "") << "the standard application sends no package";

    // Without a hardware address a fixed substitute goes into both mac and token, so neither
    // member is empty.
    sysinfo.address.reset();
    ASSERT_TRUE(VpnParseJson(Body(), v));
    EXPECT_EQ(v["mac"].asString(), "00:01:02:03:04:05");
    EXPECT_EQ(v["token"].asString(), "00:01:02:03:04:05");
}

TEST_F(LoginManagerE2E, AliceLogsInAndTheLogKeepsHerSecrets)
{
    manager->SetLoginInfo(VpnLoginFactory::LoginByAccount("alice", "alice-secret", false, ""));
    ASSERT_EQ(Login(), 0);
    EXPECT_TRUE(helper.IsParsed());
    EXPECT_EQ(helper.GetIss(), "alice");
    EXPECT_EQ(helper.GetUid(), 77);
    EXPECT_FALSE(helper.IsTokenTimeout());
    EXPECT_FALSE(helper.IsRefreshTokenTimeout());
    // The order matters to a listener: the maker pair is announced first even when it is empty,
    // and the client pair last, which is why LastPair equals the pair in helper.
    EXPECT_EQ(listener.Calls(), (std::vector<std::string>{"zovo refreshed", "token refreshed"}))
        << "an empty maker pair first, then the client pair";
    EXPECT_EQ(listener.LastPair(), helper.GetTokenInfo());

    std::string error;
    manager->SetLoginInfo(VpnLoginFactory::LoginByAccount("alice", "wrong-password", false, ""));
    // The server's own code and message are passed through to the caller unchanged.
    EXPECT_EQ(Login(&error), 401001);
    EXPECT_EQ(error, "帐号或密码错误");

    // Read after both logins, so the lines of the failed attempt are searched as well. The digests
    // are on the list because the digest is what the server accepts in place of the password.
    const std::string log = logged();
    for (const std::string& secret : {std::string("alice-secret"), std::string("wrong-password"),
                                      Md5Hex("alice-secret"), Md5Hex("wrong-password"), helper.GetTokenInfo().strToken,
                                      helper.GetTokenInfo().strRefreshToken})
        EXPECT_EQ(log.find(secret), std::string::npos) << "the log shows no password, digest or token";
    // Shows that the log was really captured; with an empty log the searches above would pass
    // without proving anything.
    EXPECT_TRUE(logged_has("[VpnLoginManager] strMac="));
}

TEST_F(LoginManagerE2E, EveryWebKindReachesATokenPair)
{
    // The account kind is missing here because the test above takes it through a full login. The
    // first and third texts of the register kind may be anything, as they are not sent.
    const std::shared_ptr<LoginInfoBase> infos[] = {
        VpnLoginFactory::LoginByPhone("13800000001", "246810", ""),
        VpnLoginFactory::LoginByWechat("wx-alice", ""),
        VpnLoginFactory::LoginByAuthSource("auth-alice"),
        VpnLoginFactory::LoginByExplorer("dingtalk", "dt-alice"),
        VpnLoginFactory::LoginByCustom("alice", "pkg-alice", ""),
        VpnLoginFactory::LoginByRegisterZovoAccount("unused", "alice", "unused", "reg-digest-key"),
    };
    for (const auto& info : infos) {
        SCOPED_TRACE(info->LoginTypeString());
        manager->SetLoginInfo(info);
        // Without this, a pair left by the previous kind could make the check of the name pass.
        helper.Clear();
        EXPECT_EQ(Login(), 0);
        EXPECT_EQ(helper.GetIss(), "alice");
    }
    // The same kind with an unknown identity is refused, so the successes above depend on the data
    // sent and not on a server that accepts everything.
    manager->SetLoginInfo(VpnLoginFactory::LoginByExplorer("dingtalk", "dt-wrong"));
    EXPECT_EQ(Login(), 401001);
}

TEST_F(LoginManagerE2E, AnIdentityConflictNamesBothIdentities)
{
    // Both records leave the identity text empty, so the server cannot tell which of the two
    // identities is meant and answers 409002.
    for (auto info : {VpnLoginFactory::LoginByPhone("13800000003", "135790", ""),
                      VpnLoginFactory::LoginByWechat("wx-carol", "")}) {
        SCOPED_TRACE(info->LoginTypeString());
        manager->SetLoginInfo(info);
        std::string error, account, member, account_net, member_net;
        // Called directly and not through Login, which would discard the four names that this test
        // is about.
        EXPECT_EQ(manager->RealLogin(base(), error, helper, zovo, account, member, account_net, member_net), 409002);
        EXPECT_EQ(account, "carol-maker");
        EXPECT_EQ(member, "carol-vpn");
        EXPECT_EQ(account_net, "carol-home");
        EXPECT_EQ(member_net, "carol-office");
        EXPECT_EQ(error, "账号冲突");
    }
    // The same phone and code as in the first case; only the chosen identity differs, and that
    // resolves the conflict.
    manager->SetLoginInfo(VpnLoginFactory::LoginByPhone("13800000003", "135790", "vpnid"));
    EXPECT_EQ(Login(), 0) << "a chosen identity signs in";
}

TEST_F(LoginManagerE2E, TokenKindTable)
{
    // The pair comes straight from the fake server's issuer and not from a login request, so it is
    // well-formed without any traffic from the manager.
    auto [access, refresh] = server->api().IssueTokens("alice");
    // The last two values are the current time and the same time one day later, 86400 seconds.
    const VpnTokenInfo client{access, refresh, static_cast<uint64_t>(Now()), static_cast<uint64_t>(Now() + 86400)};
    const VpnTokenInfo bad{"no-separator-here", "r", 1, 2};
    // calls lists what the listener must hear, in order; an empty list means that it must hear
    // nothing.
    struct Case {
        const char* name;
        VpnTokenInfo client;
        VpnTokenInfo maker;
        int result;
        std::vector<std::string> calls;
    } cases[] = {
        {"empty maker, valid client", client, {}, 0, {"token refreshed"}},
        {"both empty", {}, {}, 0, {}},
        {"bad maker first", client, bad, 210, {}},
        {"maker and client", client, client, 0, {"zovo given", "token refreshed"}},
        {"bad client", bad, {}, 210, {}},
    };
    const size_t before = received_count();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row has its own listener and manager, so the calls of one row don't add to those of
        // the next.
        RecordingTokenListener heard;
        VpnLoginManager m(&heard);
        m.SetLoginInfo(VpnLoginFactory::LoginByToken(c.client, c.maker));
        VpnTokenHelper h;
        VpnZovoTokenHelper z;
        std::string e, a, mb, an, mn;
        EXPECT_EQ(m.RealLogin(base(), e, h, z, a, mb, an, mn), c.result);
        EXPECT_EQ(heard.Calls(), c.calls);
        EXPECT_EQ(m.GetLoginType(), 2);
        EXPECT_EQ(m.LoginTypeString(), "token");
    }
    // Holds for all five rows, the failing ones included: the tokens are examined locally and the
    // counter stays where it was before the loop.
    EXPECT_EQ(received_count(), before) << "a token login sends nothing";
    EXPECT_EQ(logged().find(access), std::string::npos);
}

TEST_F(LoginManagerE2E, APublicKeyFailureStopsTheLogin)
{
    for (auto info : {VpnLoginFactory::LoginByAccount("alice", "alice-secret", false, ""),
                      VpnLoginFactory::LoginByRegisterZovoAccount("", "alice", "", "reg-digest-key")}) {
        SCOPED_TRACE(info->LoginTypeString());
        manager->SetLoginInfo(info);
        // The scripted reply goes to the next request that arrives. For these two kinds that is
        // the fetch of the public key, so the failure comes before any login request exists.
        server->http().Push(ScriptedReply::Make(502, ""));
        EXPECT_EQ(Login(), 5);
        EXPECT_TRUE(logged_has("[VpnLoginManager] get rsa public key fail, error code=5"));
    }
    EXPECT_EQ(LoginsSent(), 0u);
    // The listener is not told of a failed login, not even with an empty pair.
    EXPECT_EQ(listener.Calls(), std::vector<std::string>{});
}

TEST_F(LoginManagerE2E, AnUnusableKeyFailsWith211AndSendsNoPassword)
{
    // Valid base64 around a text with the right PEM header and footer but no key inside. It passes
    // the decoding step and fails only when the key is read.
    const std::string not_pem = Base64Encode("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    // Each body breaks at a different point: an empty key, text that is not base64, base64 that
    // holds no key, and a reply without the member.
    const std::string bodies[] = {
        R"({"publickey":""})",
        R"({"publickey":"%%%not base64"})",
        R"({"publickey":")" + not_pem + R"("})",
        R"({"other":1})",
    };
    manager->SetLoginInfo(VpnLoginFactory::LoginByAccount("alice", "alice-secret", false, ""));
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        server->http().Push(ScriptedReply::Make(200, body));
        std::string error;
        // All four end in the same code with an error text, so the caller need not know at which
        // point the key failed.
        EXPECT_EQ(Login(&error), VpnLoginManager::kLoginKeyUnusable);
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(LoginsSent(), 0u) << "no login request leaves";
    EXPECT_EQ(logged().find(Md5Hex("alice-secret")), std::string::npos);
}

TEST_F(LoginManagerE2E, CustomTokenFailuresMapTo13Or5)
{
    manager->SetLoginInfo(VpnLoginFactory::LoginByCustom("alice", "pkg-alice", ""));
    // An error reply with a code and message in its body becomes 13, whatever the code (7 here),
    // while the bare 502 further down becomes 5.
    server->http().Push(ScriptedReply::Make(400, R"({"code":7,"message":"nope"})"));
    EXPECT_EQ(Login(), 13);
    EXPECT_TRUE(logged_has("[VpnLoginManager] get custom toeken fail, error code=13"));
    server->http().Push(ScriptedReply::Make(502, ""));
    EXPECT_EQ(Login(), 5);
    // Nothing is scripted for this call, so the fake server itself judges the package key and
    // refuses it.
    manager->SetLoginInfo(VpnLoginFactory::LoginByCustom("alice", "wrong-key", ""));
    EXPECT_EQ(Login(), 13) << "the peer refuses with 403002";
    EXPECT_EQ(LoginsSent(), 0u);
}

TEST_F(LoginManagerE2E, NoRecordAndUnknownTypes)
{
    // A manager without a record reports type -1, and RealLogin turns that into a logged failure
    // and not a crash or a request.
    EXPECT_EQ(manager->GetLoginType(), -1);
    EXPECT_EQ(manager->LoginTypeString(), "unknown");
    EXPECT_EQ(Login(), -1);
    EXPECT_TRUE(logged_has("[VpnLoginManager] unkown login type:-1"));

    // A record with a type number that the manager has no way to log in with; it shows that the
    // unknown type is refused and its number logged.
    class Odd : public LoginInfoBase {
    public:
        Odd() : LoginInfoBase(6) {}
        std::string LoginTypeString() const override { return "odd"; }
    };
    manager->SetLoginInfo(std::make_shared<Odd>());
    EXPECT_EQ(Login(), -1);
    EXPECT_TRUE(logged_has("[VpnLoginManager] unkown login type:6"));
    manager->SetLoginMemo("memo");
    manager->Clear();
    // Clear returns the manager to the state it had before any record was set.
    EXPECT_EQ(manager->GetLoginType(), -1);
    EXPECT_EQ(LoginsSent(), 0u);
}

TEST(VpnLoginRsaTest, EncryptRefusesWhatTheServerCouldNotDecrypt)
{
    CRsaUtil pair;
    // A 1024-bit key works on blocks of 128 bytes, which gives the sizes used below.
    ASSERT_TRUE(pair.GenKey(1024));
    const std::string pem = pair.GetPublicKey();
    const auto* key = reinterpret_cast<const unsigned char*>(pem.data());
    const int klen = static_cast<int>(pem.size());
    unsigned char out[1024];
    // Goes in as the room in the output buffer and comes back as the number of bytes written, so
    // it has to be set again before a call that is to have the full room.
    int len = sizeof out;
    const std::string text = "0123456789abcdef0123456789abcdef";
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    ASSERT_TRUE(VpnLoginRsa().Encrypt(key, klen, in, static_cast<int>(text.size()), out, len));
    EXPECT_EQ(len, 128);
    std::string back;
    EXPECT_EQ(pair.Decode(out, len, back), static_cast<int>(text.size()));
    EXPECT_EQ(back, text);

    // PKCS #1 v1.5 padding takes at least 11 bytes of a block, so a 128-byte block carries 117 at
    // most. These 118 bytes are one too many, and the text is refused rather than cut or split.
    std::string too_long(128 - 10, 'x');
    len = sizeof out;
    EXPECT_FALSE(VpnLoginRsa().Encrypt(key, klen, reinterpret_cast<const unsigned char*>(too_long.data()),
                                       static_cast<int>(too_long.size()), out, len))
        << "one block only";
    // The result always fills a whole block of 128 bytes, so 64 bytes of room are too few however
    // short the text is.
    len = 64;
    EXPECT_FALSE(VpnLoginRsa().Encrypt(key, klen, in, static_cast<int>(text.size()), out, len)) << "room too small";
    len = sizeof out;
    // A missing key, a missing text and a missing output buffer are each refused with a plain
    // false.
    EXPECT_FALSE(VpnLoginRsa().Encrypt(nullptr, 0, in, 4, out, len));
    EXPECT_FALSE(VpnLoginRsa().Encrypt(key, klen, nullptr, 0, out, len));
    EXPECT_FALSE(VpnLoginRsa().Encrypt(key, klen, in, 4, nullptr, len));
    const std::string junk = "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n";
    EXPECT_FALSE(VpnLoginRsa().Encrypt(reinterpret_cast<const unsigned char*>(junk.data()),
                                       static_cast<int>(junk.size()), in, 4, out, len));
    // After this failure the length is 0, so a caller that looks only at the length finds nothing
    // to send.
    EXPECT_EQ(len, 0);
}

}  // namespace
