// The endpoint groups against the test peer over loopback TLS, signed in as
// alice: a row per operation against what the peer recorded (method, path,
// query or body, headers), then the sign-in cases, the answers an operation
// gives without traffic, the safe forms and the secrets kept out of the
// logs and the peer's record.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/api/ruz_api_mgr.h"
#include "app/api/tests/pipeline_support.h"
#include "app/api/vpn_member_source.h"
#include "app/foundation/build_info/ruz_app_build_info.h"
#include "app/foundation/platform/fake_secret_store.h"
#include "app/foundation/platform/net_info.h"
#include "app/foundation/storage/gs_keychain.h"
#include "app/foundation/utils/ruz_verify.h"
#include "platform/sysinfo/fake_sysinfo.h"
#include "testing/webapi/client_api.h"

namespace {

using apitest::FailInto;
using apitest::OkInto;
using apitest::Result;
using Call = std::function<void(RuzApiSuccessBlock, RuzApiFailureBlock)>;

const char* const kUuid = "6F1C2A8E-0B7D-4C55-9E21-3A4B5C6D7E8F";
const int64_t kNow = ManualRuntime::kStartWallClockMs / 1000;

Json::Value Parse(const std::string& text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// `want` against `got`: the same members at every level, "*" any value.
bool Matches(const Json::Value& want, const Json::Value& got, std::string& why, const std::string& at = "")
{
    if (want.isString() && want.asString() == "*") return true;
    if (want.isObject() && got.isObject()) {
        for (const std::string& k : want.getMemberNames()) {
            if (!got.isMember(k)) return why = "missing " + at + "." + k, false;
            if (!Matches(want[k], got[k], why, at + "." + k)) return false;
        }
        for (const std::string& k : got.getMemberNames())
            if (!want.isMember(k)) return why = "unexpected " + at + "." + k, false;
        return true;
    }
    if (want == got) return true;
    why = at + ": want " + want.toStyledString() + " got " + got.toStyledString();
    return false;
}

class Groups : public apitest::PeerFixture {
protected:
    void SetUp() override
    {
        PeerFixture::SetUp();
        if (HasFatalFailure()) return;
        Json::Value v = apitest::Env::DefaultSettings();
        v["dispatch_gateway"] = peer->authority();
        v["ca_file"] = ca_->CAFile();
        v["trusted_service_domains"].append("127.0.0.1");
        v["client_id"] = "ZvQrc5K7mP2xLn8Vb4Ty";
        v["otp_time_service"] = peer->authority();
        v["sms_proof_marker"] = "zvSmsMark14chr";
        v["register_checksum_key"] = "zvRegisterKey20chars";
        v["verify_checksum_key"] = "zvVerifyKey15ch";
        v["notify_proof_marker"] = "zvNotifyMarker21chars";
        v["survey_proof_marker"] = "zvSurveyMarker16";
        env.SetSettings(v);
        peer->api().SetClock([] { return kNow; });

        sys.address = zv::platform::HardwareAddress{0x02, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e};
        sys.version_id = "12";
        sys.sys_vendor = "ZV Labs";
        zv::platform::SetSysInfo(&sys);
        net.addresses = std::vector<NetInterfaceAddress>{{"eth0", true, AF_INET, "192.168.1.20"}};
        net.default_interface = "eth0";
        SetNetInfo(&net);
        prev_host = VYNIPSegmentConfig::install(std::make_shared<FakeIPSegmentConfig>("alice-mac.local"));
        GSKeyChainDataManager::resetForTesting();
        GSKeyChain::setStore(std::make_shared<FakeSecretStore>());
        GSKeyChainDataManager::saveUUID(kUuid);
        ASSERT_EQ(GSKeyChainDataManager::readUUID(), kUuid);

        uid = peer->api().IssueTokens("alice").first;
        zovo = peer->api().IssueTokens("alice").first;
        env.acc().signIn(uid, zovo);
    }
    void TearDown() override
    {
        GSKeyChain::setStore(nullptr);
        GSKeyChainDataManager::resetForTesting();
        VYNIPSegmentConfig::install(prev_host);
        SetNetInfo(nullptr);
        zv::platform::SetSysInfo(nullptr);
        PeerFixture::TearDown();
    }

    Result Run(const Call& call)
    {
        Result r;
        call(OkInto(r), FailInto(r));
        EXPECT_TRUE(Wait(r));
        return r;
    }
    // The device fields of alice's machine, with the row's own members.
    Json::Value Dev(Json::Value extra = Json::Value(Json::objectValue), bool mac = true)
    {
        Json::Value v = extra;
        if (mac) v["mac"] = "02:0a:0b:0c:0d:0e";
        v["os"] = "Linux 12";
        v["memo"] = "alice-mac";
        v["token"] = kUuid;
        v["deviceid"] = kUuid;
        v["device_brand"] = "ZV Labs";
        v["local_net_ip"] = "192.168.1.20";
        return v;
    }
    // What reached the peer, the domain list apart.
    std::vector<zv_test::WebRequest> Sent()
    {
        std::vector<zv_test::WebRequest> out;
        for (auto& w : peer->api().Received())
            if (w.path != "/v1/dispatch") out.push_back(w);
        return out;
    }
    std::string Plain(const std::string& cipher)
    {
        std::string plain;
        EXPECT_TRUE(peer->api().DecryptLoginPassword(cipher, plain));
        return plain;
    }

    struct Row {
        std::string name;
        Call call;
        std::string method;
        std::string path;
        std::string query;  // members that must be there ("*": any value; null: absent)
        std::string body;   // the whole body ("": none)
        std::map<std::string, std::string> headers;  // "UID"/"ZOVO": that bearer; "": absent
        bool ok;
        std::function<void(const Result&)> check = nullptr;
    };
    using Headers = std::map<std::string, std::string>;
    const Headers twoFa = {
        {"X-Security", "q7YbXPW4wMdlE0WykQT="}, {"X-Funcs", "otp"}, {"X-2FA", "1"}, {"Authorization", ""}};
    const Headers uidH = {{"Authorization", "UID"}, {"Content-Type", "application/json"}};
    const Headers zovoH = {{"Authorization", "ZOVO"}, {"Content-Type", "application/json"}};
    static Headers with(Headers h, const Headers& more)
    {
        for (const auto& [k, v] : more) h[k] = v;
        return h;
    }
    std::string dev(const char* extra, bool mac = true) { return Dev(Parse(extra), mac).toStyledString(); }

    // Each row's call, then exactly one request on its path as the row says.
    void RunRows(const std::vector<Row>& rows)
    {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            peer->api().ClearReceived();
            const Result res = Run(r.call);
            EXPECT_EQ(res.ok, r.ok) << res.code << " " << res.message;
            EXPECT_TRUE(res.on_main);
            if (r.check) r.check(res);
            const auto sent = peer->api().ReceivedOn(r.path);
            ASSERT_EQ(sent.size(), 1u);
            const zv_test::WebRequest& w = sent[0];
            EXPECT_EQ(w.method, r.method);
            const auto q = w.query_params();
            const Json::Value wantQ = Parse(r.query);
            for (const std::string& k : wantQ.getMemberNames()) {
                if (wantQ[k].isNull())
                    EXPECT_EQ(q.count(k), 0u) << k;
                else if (wantQ[k].asString() != "*")
                    EXPECT_EQ(q.count(k) ? q.at(k) : "(absent)", wantQ[k].asString()) << k;
                else
                    EXPECT_EQ(q.count(k), 1u) << k;
            }
            if (r.body.empty()) {
                EXPECT_EQ(w.body, "");
            } else {
                std::string why;
                EXPECT_TRUE(Matches(Parse(r.body), w.json(), why)) << why << "\n" << w.body;
            }
            for (const auto& [h, want] : r.headers) {
                if (want.empty())
                    EXPECT_FALSE(w.has_header(h)) << h;
                else if (want == "UID")
                    EXPECT_EQ(w.header(h), "Bearer " + uid) << h;
                else if (want == "ZOVO")
                    EXPECT_EQ(w.header(h), "Bearer " + zovo) << h;
                else
                    EXPECT_EQ(w.header(h), want) << h;
            }
        }
    }

    zv::platform::FakeSysInfo sys;
    FakeNetInfo net;
    std::shared_ptr<VYNIPSegmentConfig> prev_host;
    std::string uid;
    std::string zovo;
};


TEST_F(Groups, SignInAndSecondFactorRequests)
{
    std::string qr;  // the QR code the peer hands out
    const std::string scan = Url("/client/v2/qrcode/scan");
    using A = RuzApiMgr;
    RunRows({
        {"login type", [](auto s, auto f) { A::checkLogonMcaSupportWithSuccess(s, f); }, "GET",
         "/client/v2/visitor/check-login-type", "{}", "", uidH, true},
        {"login key", [](auto s, auto f) { A::getLoginPublicKeyWithSuccess(s, f); }, "GET",
         "/authorization/loginpublickey", "{}", "", uidH, true,
         [](const Result& r) { EXPECT_FALSE(r.reply["publickey"].asString().empty()); }},
        {"password sign-in", [](auto s, auto f) { A::loginWithAccount("alice", "alice-secret", "", 1, s, f); }, "POST",
         "/client/v2/visitor/login", "{}", dev(R"({"password":"*","isrsa":"1","account":"alice"})"), twoFa, true},
        {"mobile sign-in", [](auto s, auto f) { A::loginWithType(0, "13800000001", "246810", "", "", s, f); }, "POST",
         "/client/v2/visitor/login", "{}", dev(R"({"account":"13800000001","code":"246810","logintype":"mobile"})"),
         twoFa, true},
        {"wechat sign-in", [](auto s, auto f) { A::loginWithType(2, "", "wx-alice", "", "", s, f); }, "POST",
         "/client/v2/visitor/login", "{}", dev(R"({"code":"wx-alice","logintype":"wechat"})"), twoFa, true},
        {"apple sign-in", [](auto s, auto f) { A::loginWithType(3, "apple-tok", "apple-alice", "", "", s, f); }, "POST",
         "/client/v2/visitor/login", "{}",
         dev(R"({"apple_token":"apple-tok","apple_unionid":"apple-alice","logintype":"apple"})"), twoFa, true},
        {"one-tap sign-in", [](auto s, auto f) { A::loginWithType(5, "pt-alice", "", "", "", s, f); }, "POST",
         "/client/v2/visitor/login", "{}", dev(R"({"platform_token":"pt-alice","logintype":"mobile_quick"})"), twoFa,
         true},
        {"identity-source sign-in", [](auto s, auto f) { A::loginWithType(6, "", "auth-alice", "k1", "id-1", s, f); },
         "POST", "/client/v2/visitor/login", "{}",
         dev(R"({"logintype":"user_auth_code","code":"auth-alice","auth_code":"k1","account_identity":"id-1"})"),
         twoFa, true},
        {"type 4 adds nothing", [](auto s, auto f) { A::loginWithType(4, "alice", "x", "k4", "", s, f); }, "POST",
         "/client/v2/visitor/login", "{}", dev(R"({"auth_code":"k4"})"), twoFa, false},
        {"type 7 adds nothing", [](auto s, auto f) { A::loginWithType(7, "alice", "x", "", "id-7", s, f); }, "POST",
         "/client/v2/visitor/login", "{}", dev(R"({"account_identity":"id-7"})"), twoFa, false},
        {"session-key sign-in", [](auto s, auto f) { A::loginWithType(2, "alice", "reg-digest-key", s, f); }, "POST",
         "/client/v2/visitor/login", "{}",
         dev(R"({"account":"alice","timestamp":"*","code":"*","logintype":"zovo_lwp","auth_type":"wechat"})", false),
         {{"Authorization", ""}, {"X-Security", ""}, {"Content-Type", "application/json"}}, true},
        {"overseas OAuth", [](auto s, auto f) { A::loginWithOverseasOAuthCode("oauth-alice", s, f); }, "POST",
         "/client/v2/visitor/login", "{}", dev(R"({"logintype":"web_oauth","code":"oauth-alice"})"), twoFa, true},
        {"password check", [](auto s, auto f) { A::checkPasswordWithAccount("alice", "alice-secret", s, f); }, "POST",
         "/client/v2/visitor/check-pwd", "{}", R"({"account":"alice","password":"*"})", uidH, true},
        {"initial password", [](auto s, auto f) { A::resetOriginalPwdWithNewPwd("n3w-pass", s, f); }, "POST",
         "/client/v2/vpnid/upd-default-password", "{}", R"({"pwd":"*"})", uidH, true},
        {"otp check, nothing given", [](auto s, auto f) { A::checkOtpWithToken("", "", "", "", s, f); }, "GET",
         "/client/v2/security/otp/check", R"({"mac":"","mqtt_client_id":"","token":null,"device-token":null})", "",
         uidH, true},
        {"otp check", [](auto s, auto f) { A::checkOtpWithToken("tk", "02:0a", "mq-1", "dt-1", s, f); }, "GET",
         "/client/v2/security/otp/check", R"({"mac":"02:0a","mqtt_client_id":"mq-1","token":"tk","device-token":"dt-1"})",
         "", uidH, true},
        {"otp register", [](auto s, auto f) { A::getOtpTokenInfoWithAuthstring("as-1", s, f); }, "GET",
         "/client/v2/security/otp/register", R"({"authstring":"as-1"})", "", uidH, true},
        {"otp message", [](auto s, auto f) { A::sendOtpVerifyMessageWithType("2", "mq-1", s, f); }, "GET",
         "/client/v2/security/otp/send-verify-msg", R"({"type":"2","mqtt_client_id":"mq-1"})", "", uidH, true},
        {"otp active",
         [&](auto s, auto f) { A::verifyBindOtpWithVerifycode("135246", "as-1", "mq-1", "rt-1", uid, s, f); }, "PUT",
         "/client/v2/security/otp/active/135246", "{}", R"({"authstring":"as-1","mqtt_client_id":"mq-1","token":"rt-1"})",
         with(uidH, {{"X-Funcs", "otp"}}), true},
        {"otp answer", [](auto s, auto f) { A::verifyAuthorizeOtpWithType(1, "135246", "", "", "", s, f); }, "POST",
         "/client/v2/security/otp/authorize", "{}",
         R"({"verify_type":1,"code":"135246","token":"","mqtt_client_id":"","mac":""})", uidH, true},
        {"otp status", [](auto s, auto f) { A::getOtpStatusWithSuccess(s, f); }, "GET",
         "/client/v2/security/otp/status", "{}", "", uidH, true,
         [](const Result& r) { EXPECT_TRUE(r.reply["bound"].asBool()); }},
        {"phone confirmation",
         [](auto s, auto f) { A::mobileAuthVerifyWithAgree(true, Json::Value(42), Json::Value("alice-vpn"), "1", s, f); },
         "POST", "/client/v2/security/otp/mobile-auth", "{}",
         R"({"code":"42","member":"alice-vpn","is_agree":true,"type":"1"})", uidH, true},
        {"sign out the desktop", [](auto s, auto f) { A::mobileAuthSignOutWithSuccess(s, f); }, "GET",
         "/client/v2/vpnid/signout-pc", "{}", "", uidH, true},
        {"identity sources",
         [](auto s, auto f) { A::getUserAuthListWithCode("ent-alice", [s](const Json::Value& l) { s(200, l); }, f); },
         "GET", "/v1/oauth/user_auth_source_config/list_by_code", R"({"code":"ent-alice"})", "", uidH, true,
         [](const Result& r) { EXPECT_EQ(r.reply, Parse(R"([{"id":"src-1","name":"Corp SSO"}])")); }},
        {"identity-source code",
         [](auto s, auto f) {
             A::checkUserAuthWithCode("c-1", "src-1", [s](const std::string& t) { s(200, Json::Value(t)); }, f);
         },
         "POST", "/v1/oauth/user_auth_source_config/check-code", "{}",
         R"({"code":"c-1","user_auth_source_config_id":"src-1"})", uidH, true,
         [](const Result& r) { EXPECT_EQ(r.reply.asString(), "auth-alice"); }},
        {"QR code",
         [&](auto s, auto f) {
             A::getQRCodeWithSuccess(
                 [&qr, s](int64_t st, const Json::Value& r) {
                     qr = r["code"].asString();
                     s(st, r);
                 },
                 f);
         },
         "GET", "/client/v2/qrcode", std::string(R"({"token":")") + kUuid + R"(","deviceid":")" + kUuid + R"(","memo":"alice-mac"})",
         "", with(twoFa, {{"Content-Type", "application/x-www-form-urlencoded"}}), true},
        {"QR state", [&](auto s, auto f) { A::verifyQRCodeWithUrl(scan + "?code=" + qr, s, f); }, "GET",
         "/client/v2/qrcode/scan", R"({"code":"*"})", "", uidH, true,
         [](const Result& r) { EXPECT_EQ(r.reply["state"].asString(), "waiting"); }},
        {"QR approval", [&](auto s, auto f) { A::QRCodeLogonWithUrl(scan, qr, s, f); }, "POST",
         "/client/v2/qrcode/scan", "{}", R"({"key":"*"})", uidH, true,
         [](const Result& r) { EXPECT_EQ(r.reply["state"].asString(), "approved"); }},
        {"QR refusal", [&](auto s, auto f) { A::QRCodeCancelWithUrl(scan, qr, s, f); }, "POST",
         "/client/v2/qrcode/scan", "{}", R"({"code":"*","action":"deny"})", uidH, true,
         [](const Result& r) { EXPECT_EQ(r.reply["state"].asString(), "denied"); }},
        {"QR removal", [&](auto s, auto f) { A::deleteQRCodeWithUrl(scan, qr, s, f); }, "DELETE",
         "/client/v2/qrcode/scan/authorizecode/qr-1", "{}", "",
         {{"X-ClientID", "ZvQrc5K7mP2xLn8Vb4Ty"}, {"Authorization", ""}}, true},
        {"time service", [](auto s, auto f) { A::getServiceTimeWithSuccess(s, f); }, "GET", "/timestamp", "{}", "",
         uidH, true, [](const Result& r) { EXPECT_EQ(r.reply["timestamp"].asInt64(), kNow); }},
    });
}

TEST_F(Groups, AccountSecurityRequests)
{
    using A = RuzApiMgr;
    RunRows({
        {"SMS code with proof", [](auto s, auto f) { A::sendVerifyCodeWithMobile("13800000001", 5, s, f); }, "POST",
         "/seccode/send-code", "{}",
         R"({"type":"mobile","target":"13800000001","service":"VpnIdLogin","length":"6","r":"*","key":"*"})", uidH,
         true},
        {"SMS code, no proof", [](auto s, auto f) { A::sendVerifyCodeWithMobile("13800000001", 9, s, f); }, "POST",
         "/seccode/send-code", "{}", R"({"type":"mobile","target":"13800000001","service":"VpnIdUpdatePwd","length":"6"})",
         uidH, true},
        {"SMS code, type 13", [](auto s, auto f) { A::sendVerifyCodeWithMobile("13800000001", 13, s, f); }, "POST",
         "/seccode/send-code", "{}", R"({"type":"mobile","target":"13800000001","service":"","length":"6"})", uidH,
         false},
        {"SMS code, type -1, no number", [](auto s, auto f) { A::sendVerifyCodeWithMobile("", -1, s, f); }, "POST",
         "/seccode/send-code", "{}", R"({"type":"mobile","target":"","service":"","length":"6"})", uidH, false},
        {"old password", [](auto s, auto f) { A::verifyOldPassword("alice-secret", s, f); }, "POST",
         "/client/v2/vpnid/verify-password", "{}", R"({"pwd":")" + RuzVerify::md5("alice-secret") + R"("})", uidH, true},
        {"code check, type 9", [](auto s, auto f) { A::verifyMobile("246810", 9, s, f); }, "POST",
         "/client/v2/vpnid/verify-code", "{}", R"({"code":"246810","service":"VpnIdUpdatePwd"})", uidH, true},
        {"code check, type 12", [](auto s, auto f) { A::verifyMobile("246810", 12, s, f); }, "POST",
         "/client/v2/vpnid/verify-code", "{}", R"({"code":"246810","service":"AccountSecurity"})", uidH, true},
        // The peer takes only the one-time code of a passed check for a
        // change, and only the code sent to a number for binding it.
        {"new password", [](auto s, auto f) { A::resetNewPassword("n3w-pass", "246810", s, f); }, "POST",
         "/client/v2/vpnid/set-password", "{}", R"({"code":"246810","newpwd":"*","isrsa":"1"})", uidH, false},
        {"bind mobile", [](auto s, auto f) { A::bindMobile("13800000001", "246810", "", s, f); }, "POST",
         "/client/v2/vpnid/bind-mobile", "{}", R"({"mobile":"13800000001","code":"246810"})", uidH, false},
        {"unbind without a code", [](auto s, auto f) { A::unbindWithCode("", s, f); }, "POST",
         "/client/v2/vpnid/unbind-mobile", "{}", "", uidH, false},
        {"unbind", [](auto s, auto f) { A::unbindWithCode("246810", s, f); }, "POST",
         "/client/v2/vpnid/unbind-mobile", "{}", R"({"code":"246810"})", uidH, false},
        {"bind identity", [](auto s, auto f) { A::authorizeCreateWithCode("wx-alice", "", true, "wechat", s, f); },
         "POST", "/client/v2/authorize/create", "{}", R"({"code":"wx-alice","type":"wechat","forced":true})", uidH,
         true},
        {"unbind identity", [](auto s, auto f) { A::authorizeDestroyWithType("wechat", s, f); }, "POST",
         "/client/v2/authorize/destroy", "{}", R"({"type":"wechat"})", uidH, true},
        {"unbind identity by code", [](auto s, auto f) { A::authorizeDestroyWithType("apple", "246810", s, f); },
         "POST", "/client/v2/authorize/destroy", "{}", R"({"type":"apple","code":"246810"})", uidH, false},
        {"unlock", [](auto s, auto f) { A::lockAccount("alice-vpn", RuzVerify::md5("alice-secret"), s, f); }, "POST",
         "/client/v2/visitor/unlock-auth", "{}",
         R"({"account":"alice-vpn","password":"3092480224001c66a3170bdd19af3b61"})", uidH, true},
        {"unlock, the password not hashed", [](auto s, auto f) { A::lockAccount("alice", "alice-secret", s, f); },
         "POST", "/client/v2/visitor/unlock-auth", "{}", R"({"account":"alice","password":"alice-secret"})", uidH,
         false},
        {"unlock by code", [](auto s, auto f) { A::lockVerify("246810", s, f); }, "POST",
         "/client/v2/visitor/unlock-verify", "{}", R"({"code":"246810"})", uidH, true},
        {"VPN-id mobile", [](auto s, auto f) { A::getVpnidMobile("alice", s, f); }, "GET",
         "/client/v2/vpnid/get-vpnid-mobile", R"({"account":"alice"})", "", uidH, true,
         [](const Result& r) { EXPECT_EQ(r.reply["mobile"].asString(), "138****0001"); }},
        {"forgotten password code", [](auto s, auto f) { A::forgetPwdCheckCodeWithAccount("alice", "246810", s, f); },
         "POST", "/client/v2/vpnid/check-code", "{}", R"({"account":"alice","code":"246810"})", uidH, true},
        {"forgotten password", [](auto s, auto f) { A::forgetPwdWithAccount("alice", "246810", "n3w-pass", s, f); },
         "POST", "/client/v2/vpnid/reset-password", "{}", R"({"account":"alice","code":"246810","pwd":"*"})", uidH,
         true},
    });
}

TEST_F(Groups, MakerAccountRequests)
{
    using A = RuzApiMgr;
    RunRows({
        {"official-account QR", [](auto s, auto f) { A::getWechatAccountQrcodeWithSuccess(s, f); }, "GET",
         "/v1/user-info/wechat-qrcode", "{}", "", zovoH, true},
        {"official-account state", [](auto s, auto f) { A::getWechatBindingStatusWithSuccess(s, f); }, "GET",
         "/v1/user-info/wechat-binding-status", "{}", "", zovoH, true,
         [](const Result& r) {
             EXPECT_FALSE(r.reply["is_bound"].asBool()) << "fetching the code binds nothing";
             EXPECT_EQ(r.reply["hide_until"].asInt64(), 0);
         }},
        {"official-account unbind",
         [this](auto s, auto f) {
             // A phone scans a fresh code first: only a bound account unbinds.
             const zv_test::WebRequest qr{"GET", "/v1/user-info/wechat-qrcode", "", {{"Authorization", "Bearer " + zovo}}, ""};
             const std::string url = Parse(peer->api().Handle(qr).body)["url"].asString();
             const std::string path = url.substr(url.find("/wechat/qr/"));
             EXPECT_EQ(peer->api().Handle(zv_test::WebRequest{"GET", path, "", {}, ""}).status, 200);
             A::deleteWechatAccountWithSuccess(s, f);
         },
         "DELETE",
         "/v1/user-info/wechat-unbind", R"({"lang":null})", "", zovoH, true},
        {"user details", [](auto s, auto f) { A::getZovoUserDetailWithUserId("77", s, f); }, "GET", "/users/77",
         R"({"isdetail":"1"})", "", zovoH, true},
        {"service plan", [](auto s, auto f) { A::getZovoServiceInfoWithSuccess(s, f); }, "GET", "/product/service/info",
         "{}", "", zovoH, true},
        {"WeChat nickname",
         [](auto s, auto f) {
             A::getZovoAuthWechatNickWithSuccess([s](const std::string& t) { s(200, Json::Value(t)); }, f);
         },
         "GET", "/users/externals/wechat", "{}", "", zovoH, true,
         [](const Result& r) { EXPECT_EQ(r.reply.asString(), "Alice W"); }},
        {"registration",
         [](auto s, auto f) { A::registerAccountWithAccountName("newbie", "n3w-secret", "13900000009", "", "", s, f); },
         "POST", "/v2/users/register", "{}",
         R"({"accounttype":"basic","verifytype":"mobile","privacy":{"agreement":"1"},"encrypted":"rsa-b2h-bs64",
             "time":"*","account":"newbie","mobile":"13900000009","password":"*"})",
         {{"Authorization", ""}, {"Content-Type", "application/json"}}, true},
        {"registration code", [](auto s, auto f) { A::sendRegisterVerifyCodeWithTarget("13900000009", "nvc-1", s, f); },
         "POST", "/v2/users/register/code", "{}",
         R"({"method":"mobile","mobile":"13900000009","time":"*","checksum":"*","nvctoken":"nvc-1"})",
         {{"Authorization", ""}}, true},
        {"registration code check", [](auto s, auto f) { A::verifyRegisterCode("246810", "13800000001", s, f); },
         "POST", "/users/register/bind-check", "{}", R"({"mobile":"13800000001","code":"246810"})",
         {{"Authorization", ""}}, true},
        {"WeChat bind by code",
         [](auto s, auto f) { A::authZovoBindWithWechat("wx-alice", "13800000001", "alice", "246810", s, f); }, "POST",
         "/users/third-party/authorize/bind", "{}",
         R"({"verifytype":"mobile","account":"alice","mobile":"13800000001","code":"246810",
             "authorize":{"type":"wechat","code":"wx-alice","exclusive":"1"}})",
         {{"Authorization", ""}, {"x-authorize-app", "razeduzo"}}, true},
        {"quick registration", [](auto s, auto f) { A::registerWithQmobile("13800000001", s, f); }, "POST",
         "/v2/users/register", "{}",
         R"({"verifytype":"internal","accounttype":"mubx","time":"*","mobile":"13800000001","code":")" +
             RuzVerify::md5("13800000001") + R"(","origin":"ruz"})",
         {{"Authorization", ""}, {"x-authorize-app", "razeduzo"}}, true},
        {"WeChat registration", [](auto s, auto f) { A::registerWithWechat("wx-alice", "13800000001", "246810", s, f); },
         "POST", "/v2/users/register", "{}",
         R"({"verifytype":"internal","accounttype":"mubx","time":"*","mobile":"13800000001","code":"246810",
             "origin":"ruz","authorize":{"type":"wechat","code":"wx-alice","exclusive":"1"}})",
         {{"x-authorize-app", "razeduzo"}}, true},
        {"WeChat bind by token", [&](auto s, auto f) { A::bindWechatWithAccount("alice", zovo, "wx-alice", true, s, f); },
         "POST", "/users/third-party/authorize/bind", "{}",
         R"({"verifytype":"identity","account":"alice","authorize":{"type":"wechat","code":"wx-alice","exclusive":true}})",
         with(zovoH, {{"x-authorize-app", "razeduzo"}}), true},
        {"WeChat unbind", [&](auto s, auto f) { A::unbindWechatWithAccessToken(zovo, s, f); }, "DELETE",
         "/authorize/wechat", "{}", "",
         {{"Authorization", "ZOVO"}, {"Content-Type", "application/x-www-form-urlencoded"}}, true},
        {"user-service code", [](auto s, auto f) { A::sendVerifyCodeWithTarget("13800000001", "mobile", s, f); }, "POST",
         "/users/verify/send-code", "{}",
         R"({"method":"mobile","target":"13800000001","time":"*","checksum":"*","length":"6"})", zovoH, true},
        {"user-service code check",
         [](auto s, auto f) { A::verifyCodeWithCode("246810", "13800000001", "mobile", s, f); }, "POST",
         "/users/verify/check-code", "{}", R"({"method":"mobile","target":"13800000001","checkcode":"246810"})", zovoH,
         true},
        {"identity item",
         [](auto s, auto f) {
             A::updateZovoAuthInfoWithType("mobile", "13900000001", "246810", RuzVerify::md5("77mobile"), true, s, f);
         },
         "PUT", "/users/userinfo/update", "{}",
         R"({"type":"mobile","mobile":"13900000001","code":"246810","isinitpw":"1","isforcible":")" +
             RuzVerify::md5("77mobile") + R"("})",
         zovoH, true},
    });
}

TEST_F(Groups, ProductNetworkRequests)
{
    using A = RuzApiMgr;
    RunRows({
        {"networks", [](auto s, auto f) { A::getNetworkListWithSuccess(s, f); }, "POST", "/product/network/list", "{}",
         "", zovoH, true, [](const Result& r) { EXPECT_EQ(r.reply["list"][0]["networkid"].asInt(), 5001); }},
        {"network refresh", [](auto s, auto f) { A::refreshNetworkWithNetworkId("5001", s, f); }, "POST",
         "/product/network/refresh", "{}", R"({"networkid":"5001"})", zovoH, true},
        {"changes left", [](auto s, auto f) { A::queryChangeQuantitlyWithSuccess(s, f); }, "GET",
         "/product/network/change-quantity", "{}", "", zovoH, true},
        {"add member",
         [](auto s, auto f) { A::addMemberWithParameters(Parse(R"({"networkid":"5001","member":["bob-vpn"]})"), s, f); },
         "POST", "/product/network/add-member", "{}", R"({"networkid":"5001","member":["bob-vpn"]})", zovoH, true},
        {"remove member",
         [](auto s, auto f) { A::removeMemberWithParameters(Parse(R"({"networkid":"5001","n":1})"), s, f); }, "POST",
         "/product/network/remove-member", "{}", R"({"networkid":"5001","n":1})", zovoH, true},
        {"hardware members", [](auto s, auto f) { A::getHardwareListWithSuccess(s, f); }, "GET", "/product/member/list",
         R"({"without-module":"ap-series,switch-series","with-network-license":"1"})", "", zovoH, true},
        {"member VPN on", [](auto s, auto f) { A::setVpnStatusOn(true, "bob-vpn", s, f); }, "PUT",
         "/product/member/set-state", "{}", R"({"member":"bob-vpn","state":"on"})", zovoH, true},
        {"member VPN states",
         [](auto s, auto f) { A::requestMemberVpnStatusWithVisitors(Parse(R"(["bob-vpn","dora-vpn"])"), s, f); },
         "POST", "/product/member/status", "{}", R"({"visitor":["bob-vpn","dora-vpn"]})", zovoH, true,
         [](const Result& r) { EXPECT_EQ(r.reply, Parse(R"({"bob-vpn":"on","dora-vpn":"off"})")); }},
        {"delete VPN-id member", [](auto s, auto f) { A::deleteMemberWithVpnid("bob vpn/1", s, f); }, "DELETE",
         "/product/vpnid/delete", R"({"vpnid":"bob vpn/1"})", "", zovoH, true},
        {"business experience", [](auto s, auto f) { A::checkBizExperienceWithSuccess(s, f); }, "GET",
         "/v1/user-service/check-biz-experience", "{}", "", zovoH, true},
    });
}

TEST_F(Groups, HardwareBoxRequests)
{
    using A = RuzApiMgr;
    RunRows({
        {"bind box", [](auto s, auto f) { A::bindHardwareWithSN("ZV0001", false, "ignored", "mk-1", s, f); }, "POST",
         "/product/teskbox/bind", "{}", R"({"sn":"ZV0001","forced":false,"mackey":"mk-1"})", zovoH, true},
        {"bind box by force", [](auto s, auto f) { A::bindHardwareWithSN("ZV0002", true, "box-pass-2", "mk-2", s, f); },
         "POST", "/product/teskbox/bind", "{}", R"({"sn":"ZV0002","forced":true,"mackey":"mk-2","password":"box-pass-2"})",
         zovoH, true},
        {"unbind box", [](auto s, auto f) { A::deleteDeviceWithSN("ZV0002", s, f); }, "POST",
         "/product/teskbox/unbind/ZV0002", "{}", "", zovoH, true},
        {"box information", [](auto s, auto f) { A::getHardwareInfoWithSn("ZV0001", s, f); }, "GET",
         "/product/teskbox/info/ZV0001", "{}", "", uidH, true},
        {"box by MAC", [](auto s, auto f) { A::getDeviceInfoWithMac("02:0a:0b:0c:0d:20", s, f); }, "GET",
         "/devices/-/info", R"({"mac":"02:0a:0b:0c:0d:20"})", "", zovoH, true,
         [](const Result& r) { EXPECT_EQ(r.reply["name"].asString(), "box one"); }},
        {"box init state", [](auto s, auto f) { A::getHardwareStatusWithSn("ZV0001", s, f); }, "GET", "/api/init_get",
         "{}", "", with(zovoH, {{"x-teskbox", "ZV0001"}, {"X-Auth-Verification", ""}}), true},
        {"box init", [](auto s, auto f) { A::setHardwareInitWithSn("ZV0001", s, f); }, "GET", "/api/init_set",
         R"({"initialization":"1"})", "", with(zovoH, {{"x-teskbox", "ZV0001"}, {"X-Auth-Verification", "2.0"}}), true},
        {"box upgrade info", [](auto s, auto f) { A::upgradeFetchDeviceInfoWithSN("ZV0001", s, f); }, "GET",
         "/devices/ZV0001/info", "{}", "", with(zovoH, {{"x-teskbox", "ZV0001"}}), true},
        {"box versions",
         [](auto s, auto f) {
             A::upgradeFetchAvailableVersionWithSN("ZV0001", Json::Value(1), Json::Value("2.0.0"), Json::Value("T1"), s, f);
         },
         "GET", "/softwares/RUZ_TESKBOX", R"({"versiontype":"1","model":"T1","version":"2.0.0"})", "",
         with(zovoH, {{"x-teskbox", "ZV0001"}}), true},
        {"box upgrade", [](auto s, auto f) { A::upgradeApplyDeployWithSN("ZV0001", s, f); }, "POST",
         "/v1/teskbox-deploy/apply", "{}", R"({"sn":["ZV0001"],"deploy_type":"upgrade"})", zovoH, true},
        {"box sub-devices", [](auto s, auto f) { A::requestRouterSubDeviceWithSN("ZV0001", s, f); }, "GET",
         "/client/v2/initiative/data", R"({"sn":"ZV0001","key":"sub_devices"})", "", uidH, true},
        {"box detail", [](auto s, auto f) { A::requestRouterSambaWithSN("ZV0001", s, f); }, "GET", "/devices/-/detail",
         "{}", "", with(uidH, {{"x-teskbox", "ZV0001"}, {"X-Auth-Verification", ""}}), true},
        {"box file sharing", [](auto s, auto f) { A::requestRouterSamba_get_ex_WithSN("ZV0001", s, f); }, "GET",
         "/api/usb_file_samba_get_ex", "{}", "", with(uidH, {{"x-teskbox", "ZV0001"}, {"X-Auth-Verification", "2.0"}}),
         true},
        {"box states", [](auto s, auto f) { A::getRouterStatusWithSnArr(Parse(R"(["ZV0001","ZV0002"])"), s, f); }, "POST",
         "/teskaux/router-status", "{}", R"({"sn":["ZV0001","ZV0002"]})", uidH, true,
         [](const Result& r) { EXPECT_EQ(r.reply, Parse(R"({"ZV0001":"ONLINE","ZV0002":"OFFLINE"})")); }},
        {"SIM data, none given", [](auto s, auto f) { A::requestDeviceSimWithSnPayloads(Json::Value(), s, f); }, "POST",
         "/v1/device/sim", "{}", R"({"sns":[]})", zovoH, true},
        {"guided first use", [](auto s, auto f) { A::guidedPlayWithSN("ZV0001", s, f); }, "GET",
         "/v1/device/guided-play", R"({"sn":"ZV0001"})", "", zovoH, true},
        {"promotion, no box", [](auto s, auto f) { A::getUserPromotionWithSN("", s, f); }, "GET",
         "/v1/user-info/promotion", R"({"sn":null})", "", zovoH, true},
        {"devops channel open", [](auto s, auto f) { A::devopchannelWithSN("ZV0001", true, s, f); }, "POST",
         "/v1/sdwan/channel-network", "{}", R"({"sn":"ZV0001"})", uidH, true},
        {"devops channel close", [](auto s, auto f) { A::devopchannelWithSN("ZV0001", false, s, f); }, "DELETE",
         "/v1/sdwan/channel-network", R"({"sn":"ZV0001"})", "", uidH, true},
    });
}

TEST_F(Groups, ClientServiceRequests)
{
    using A = RuzApiMgr;
    RunRows({
        {"login devices", [](auto s, auto f) { A::getVisitDeviceListWithSuccess(s, f); }, "GET",
         "/client/v2/visitor/device-list", R"({"pagesize":"100"})", "", uidH, true},
        {"last device",
         [](auto s, auto f) {
             A::getLastVisitDeviceLocateWithSuccess(
                 [s](const std::string& a, const std::string& b) {
                     Json::Value v(Json::arrayValue);
                     v.append(a);
                     v.append(b);
                     s(200, v);
                 },
                 f);
         },
         "GET", "/client/v2/visitor/device-list", R"({"pagesize":"100"})", "", uidH, true,
         [](const Result& r) { EXPECT_EQ(r.reply, Parse(R"(["Shanghai","2026-12-15 10:00:00"])")); }},
        {"device history", [](auto s, auto f) { A::getEntryListWithDeviceid("101", s, f); }, "GET",
         "/client/v2/visitor/login-device-history", R"({"member_device_id":"101"})", "", uidH, true},
        {"client states", [](auto s, auto f) { A::getClientStatusWithUidArr(Parse(R"(["bob-vpn"])"), s, f); }, "POST",
         "/client/v2/vpnid/status", "{}", R"({"member":["bob-vpn"]})", uidH, true},
        {"network resources", [](auto s, auto f) { A::getNetworkSourceV2SourceWithSuccess(s, f); }, "GET",
         "/client/v2/network/resourcev2", "{}", "", uidH, true},
        {"recommendations", [](auto s, auto f) { A::getRecommendWithAction("home", s, f); }, "GET",
         "/v1/user-info/recommended", R"({"action":"home"})", "", uidH, true},
        {"DNS settings", [](auto s, auto f) { A::getDNSInfoWithSuccess(s, f); }, "GET", "/v1/dns/info", "{}", "", uidH,
         true},
        {"VPN-id groups, some given",
         [](auto s, auto f) { A::getVpnidGroupsWithUserId(77, "", std::nullopt, 20, s, f); }, "GET",
         "/v1/vpnid/groups", R"({"user_id":"77","page_size":"20","keyword":null,"page":null})", "", uidH, true},
        {"VPN-id groups, none given",
         [](auto s, auto f) { A::getVpnidGroupsWithUserId(std::nullopt, "", std::nullopt, std::nullopt, s, f); },
         "GET", "/v1/vpnid/groups", R"({"user_id":null,"page_size":null,"keyword":null,"page":null})", "", uidH, true},
        {"device groups", [](auto s, auto f) { A::getDeviceGroupsWithSuccess(s, f); }, "GET", "/devices/groups", "{}",
         "", uidH, true},
        {"private-server probe", [&](auto s, auto f) { A::addLocalDomain(peer->base_url(), s, f); }, "GET",
         "/client/v2/privacy/check", "{}", "", uidH, true},
        {"enterprise Wi-Fi", [](auto s, auto f) { A::getWifiListWithSuccess(s, f); }, "GET", "/v1/radius/wifi-info",
         "{}", "", uidH, true},
        {"Wi-Fi certificate", [](auto s, auto f) { A::getwifiCerWithSuccess(s, f); }, "GET", "/v1/radius/cert", "{}",
         "", uidH, true},
        {"message list",
         [](auto s, auto f) { A::requestMyMessageListWithSuccess([s](const Json::Value& l) { s(200, l); }, f); }, "GET",
         "/client/v2/message/verify", R"({"isread":"1"})", "", uidH, true,
         [](const Result& r) {
             EXPECT_EQ(r.reply, Parse(R"([{"id":"svc-1","title":"service notice"},{"id":"m-1"},{"id":"m-2"}])"));
         }},
        {"unread messages", [](auto s, auto f) { A::requestVerifyWithIsRead(false, s, f); }, "GET",
         "/client/v2/message/verify", R"({"isread":"0"})", "", uidH, true},
        {"feedback", [](auto s, auto f) { A::uploadFeedbackWithContent("it works", "a@b.test", s, f); }, "POST",
         "/feedbacks", "{}",
         R"({"content":"it works","contact_way":"a@b.test","osversion":"12","client":"zudadizudid","version":")" +
             RuzAppBuildInfo::configVersion() + R"("})",
         uidH, true},
        {"VPN-id notice", [](auto s, auto f) { A::vpnidNotifyWithVpnId("alice-vpn", s, f); }, "POST",
         "/client/v2/vpnid/notify", "{}", R"({"r":"*","vpnid":"alice-vpn","key":"*"})", uidH, true},
        {"QR parse", [](auto s, auto f) { A::parseQRCodeContent("zvbox://ZV0001", s, f); }, "POST",
         "/v1/user-info/qrcode-parse", "{}", R"({"content":"zvbox://ZV0001"})", uidH, true},
        {"survey state",
         [](auto s, auto) {
             A::getSencesStatus([s](bool show, const std::optional<std::string>& url) {
                 Json::Value v(Json::arrayValue);
                 v.append(show);
                 v.append(url.value_or("(none)"));
                 s(200, v);
             });
         },
         "GET", "/activity/usecase/scene-status", "{}", "", uidH, true,
         [&](const Result& r) {
             EXPECT_TRUE(r.reply[0].asBool());
             EXPECT_EQ(r.reply[1].asString(), "https://" + peer->authority() + "/survey");
         }},
        {"survey images", [](auto s, auto f) { A::getScenesImagesWithSuccess(s, f); }, "GET", "/activity/scenes/imgs",
         "{}", "", uidH, true},
        {"survey with proof", [](auto s, auto f) { A::submitSencesWithUserid("77", "1,2", "none", s, f); }, "POST",
         "/activity/usecase/scene", "{}",
         R"({"type":"1","other":"none","selected":"1,2","service":"UserNoAuth","r":"*","userid":"77","key":"*"})", uidH,
         true},
        {"survey with token", [&](auto s, auto f) { A::submitSencesWithToken(uid, "1", "x", s, f); }, "POST",
         "/activity/usecase/scene", "{}", R"({"type":"1","other":"x","selected":"1"})",
         {{"Authorization", "UID"}, {"Content-Type", "application/json"}}, true},
        {"push token", [](auto s, auto f) { A::apnsResisterWithDeviceToken("dt-9", s, f); }, "POST",
         "/client/v2/apns/register", "{}", R"({"device-token":"dt-9","device":"Mac","os":"Linux 12"})", uidH, true},
    });
}

TEST_F(Groups, SignInAsksForTheKeyThenSendsTheEncryptedDigest)
{
    const Result r = Run([](auto s, auto f) { RuzApiMgr::loginWithAccount("alice", "alice-secret", "", 8, s, f); });
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_FALSE(r.reply["access_token"].asString().empty());
    const auto all = Sent();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].path, "/authorization/loginpublickey");
    EXPECT_EQ(all[1].path, "/client/v2/visitor/login");
    const zv_test::WebRequest& login = all[1];
    EXPECT_EQ(login.header("X-Security"), "q7YbXPW4wMdlE0WykQT=");
    EXPECT_EQ(login.header("X-Funcs"), "otp");
    EXPECT_EQ(login.header("X-2FA"), "1");
    const Json::Value body = login.json();
    EXPECT_EQ(Plain(body["password"].asString()), RuzVerify::md5("alice-secret"));
    EXPECT_FALSE(body.isMember("logintype"));  // type 8: the peer takes no type as a password sign-in
    // The password check and the reset encrypt the text itself.
    peer->api().ClearReceived();
    EXPECT_TRUE(Run([](auto s, auto f) { RuzApiMgr::checkPasswordWithAccount("alice", "alice-secret", s, f); }).ok);
    EXPECT_EQ(Plain(peer->api().ReceivedOn("/client/v2/visitor/check-pwd")[0].json()["password"].asString()),
              "alice-secret");
    EXPECT_TRUE(Run([](auto s, auto f) { RuzApiMgr::forgetPwdWithAccount("alice", "246810", "n3w-pass", s, f); }).ok);
    EXPECT_EQ(Plain(peer->api().ReceivedOn("/client/v2/vpnid/reset-password")[0].json()["pwd"].asString()), "n3w-pass");
    // A wrong password is the peer's refusal, passed on.
    EXPECT_FALSE(Run([](auto s, auto f) { RuzApiMgr::loginWithAccount("alice", "wrong", "", 1, s, f); }).ok);
}

TEST_F(Groups, WithoutAUsableKeyNothingMoreIsSent)
{
    const std::string not_a_key = RuzVerify::_base64Encode("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----");
    const std::vector<std::pair<std::string, Call>> calls = {
        {"/client/v2/visitor/login", [](auto s, auto f) { RuzApiMgr::loginWithAccount("alice", "alice-secret", "", 1, s, f); }},
        {"/client/v2/visitor/login", [](auto s, auto f) { RuzApiMgr::loginWithType(1, "alice", "alice-secret", "", "", s, f); }},
        {"/client/v2/visitor/check-pwd", [](auto s, auto f) { RuzApiMgr::checkPasswordWithAccount("alice", "p", s, f); }},
        {"/client/v2/vpnid/upd-default-password", [](auto s, auto f) { RuzApiMgr::resetOriginalPwdWithNewPwd("p", s, f); }},
        {"/client/v2/vpnid/set-password", [](auto s, auto f) { RuzApiMgr::resetNewPassword("p", "1", s, f); }},
        {"/client/v2/vpnid/reset-password", [](auto s, auto f) { RuzApiMgr::forgetPwdWithAccount("a", "1", "p", s, f); }},
    };
    for (const std::string& reply : {std::string(R"({})"), std::string(R"({"publickey":""})"), std::string("[1]"),
                                     R"({"publickey":")" + not_a_key + R"("})"}) {
        peer->api().SetOverride("GET", "/authorization/loginpublickey", 200, reply);
        for (const auto& [path, call] : calls) {
            SCOPED_TRACE(path + " after " + reply);
            peer->api().ClearReceived();
            const Result r = Run(call);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.code, 500);
            EXPECT_EQ(r.message, "获取公钥失败");
            EXPECT_TRUE(r.reply.isNull());
            EXPECT_TRUE(peer->api().ReceivedOn(path).empty());
            EXPECT_EQ(Sent().size(), 1u);
        }
    }
    // The key request's own failure is passed on unchanged.
    peer->api().SetOverride("GET", "/authorization/loginpublickey", 503, R"({"code":999,"message":"key service down"})");
    const Result down = Run(calls[0].second);
    EXPECT_EQ(down.code, 503);
    EXPECT_EQ(down.message, "key service down");
    // The registration's key is the account service's.
    peer->api().SetOverride("GET", "/public-key", 200, "{}");
    peer->api().ClearReceived();
    const Result reg = Run([](auto s, auto f) { RuzApiMgr::registerAccountWithAccountName("newbie", "pw", "", "", "", s, f); });
    EXPECT_EQ(reg.message, "获取公钥失败");
    EXPECT_TRUE(peer->api().ReceivedOn("/v2/users/register").empty());
}

TEST_F(Groups, WithoutAHardwareAddressTheSignInSendsNoMacButTheChecksSendAnEmptyOne)
{
    sys.address.reset();
    EXPECT_TRUE(Run([](auto s, auto f) { RuzApiMgr::loginWithType(0, "13800000001", "246810", "", "", s, f); }).ok);
    EXPECT_TRUE(Run([](auto s, auto f) { RuzApiMgr::loginWithOverseasOAuthCode("oauth-alice", s, f); }).ok);
    for (const auto& w : peer->api().ReceivedOn("/client/v2/visitor/login")) {
        EXPECT_FALSE(w.json().isMember("mac")) << w.body;
        EXPECT_EQ(w.json()["os"].asString(), "Linux 12");
    }
    EXPECT_TRUE(Run([](auto s, auto f) { RuzApiMgr::checkOtpWithToken("", "", "", "", s, f); }).ok);
    EXPECT_TRUE(Run([](auto s, auto f) { RuzApiMgr::verifyAuthorizeOtpWithType(2, "135246", "", "", "", s, f); }).ok);
    EXPECT_EQ(peer->api().ReceivedOn("/client/v2/security/otp/check")[0].query_params().at("mac"), "");
    EXPECT_EQ(peer->api().ReceivedOn("/client/v2/security/otp/authorize")[0].json()["mac"], Json::Value(""));
    // No host name: memo ""; no maker named by the firmware: "Linux".
    VYNIPSegmentConfig::install(std::make_shared<FakeIPSegmentConfig>(""));
    sys.sys_vendor.clear();
    peer->api().ClearReceived();
    Run([](auto s, auto f) { RuzApiMgr::loginWithType(2, "", "wx-alice", "", "", s, f); });
    const Json::Value b = peer->api().ReceivedOn("/client/v2/visitor/login")[0].json();
    EXPECT_EQ(b["memo"], Json::Value(""));
    EXPECT_EQ(b["device_brand"], Json::Value("Linux"));
}

TEST_F(Groups, TheSessionKeySignInRoundsTheTimeToTheNearestSecond)
{
    for (const auto& [fraction_ms, want] : {std::pair<int64_t, int64_t>{600, kNow + 1}, {400, kNow}, {0, kNow}}) {
        env.rt().SetWallClockMs(kNow * 1000 + fraction_ms);
        peer->api().ClearReceived();
        const Result r = Run([](auto s, auto f) { RuzApiMgr::loginWithType(5, "alice", "reg-digest-key", s, f); });
        EXPECT_TRUE(r.ok) << r.message;  // the peer checked MD5(timestamp + key)
        const Json::Value b = peer->api().ReceivedOn("/client/v2/visitor/login")[0].json();
        EXPECT_EQ(b["timestamp"].asString(), std::to_string(want));
        EXPECT_EQ(b["code"].asString(), RuzVerify::md5(std::to_string(want) + "reg-digest-key"));
        EXPECT_EQ(b["auth_type"].asString(), "mobile_quick");
    }
    // A wrong session key is refused by the peer; type 1 sends no auth_type.
    peer->api().ClearReceived();
    EXPECT_FALSE(Run([](auto s, auto f) { RuzApiMgr::loginWithType(1, "alice", "other-key", s, f); }).ok);
    EXPECT_FALSE(peer->api().ReceivedOn("/client/v2/visitor/login")[0].json().isMember("auth_type"));
}

TEST_F(Groups, ProofsAreWhatThePeerChecks)
{
    // The peer recomputes the send-code key, both checksums, the notify and survey keys.
    const Result sms = Run([](auto s, auto f) { RuzApiMgr::sendVerifyCodeWithMobile("13800000001", 7, s, f); });
    EXPECT_TRUE(sms.ok) << sms.message;
    const Json::Value b = peer->api().ReceivedOn("/seccode/send-code")[0].json();
    EXPECT_EQ(b["service"].asString(), "ZovoRegister");
    EXPECT_EQ(b["key"].asString(),
              zv_test::ClientApi::SmsKey("ZovoRegister", "13800000001", "zvSmsMark14chr", b["r"].asString()));
    for (char c : b["r"].asString()) EXPECT_TRUE(c >= 'A' && c <= 'Z');
    for (int64_t t = 0; t <= 12; ++t) EXPECT_FALSE(RuzApiMgr::_smsCodeVerifyType(t).empty()) << t;
    EXPECT_EQ(RuzApiMgr::_smsCodeVerifyType(13), "");
    EXPECT_EQ(RuzApiMgr::_smsCodeVerifyType(-1), "");
    EXPECT_EQ(RuzApiMgr::_smsCodeVerifyType(8), "BindMobile");

    const Result reg = Run([](auto s, auto f) { RuzApiMgr::sendRegisterVerifyCodeWithTarget("13900000009", "", s, f); });
    EXPECT_TRUE(reg.ok) << reg.message;
    const Json::Value rb = peer->api().ReceivedOn("/v2/users/register/code")[0].json();
    EXPECT_EQ(rb["checksum"].asString(),
              zv_test::ClientApi::RegisterChecksum("zvRegisterKey20chars", "13900000009", std::to_string(kNow)));
    EXPECT_EQ(rb["nvctoken"], Json::Value(""));
    const Result ver = Run([](auto s, auto f) { RuzApiMgr::sendVerifyCodeWithTarget("a@b.test", "email", s, f); });
    EXPECT_TRUE(ver.ok) << ver.message;
    EXPECT_EQ(peer->api().ReceivedOn("/users/verify/send-code")[0].json()["checksum"].asString(),
              zv_test::ClientApi::VerifyChecksum("zvVerifyKey15ch", "email", "a@b.test", std::to_string(kNow)));
    // With other markers than the peer's every proof is refused.
    Json::Value v = apitest::Env::DefaultSettings();
    v["dispatch_gateway"] = peer->authority();
    v["ca_file"] = ca_->CAFile();
    v["trusted_service_domains"].append("127.0.0.1");
    for (const char* k : {"sms_proof_marker", "register_checksum_key", "verify_checksum_key", "notify_proof_marker",
                          "survey_proof_marker"})
        v[k] = "not-the-marker";
    env.SetSettings(v);
    const std::vector<Call> proven = {
        [](auto s, auto f) { RuzApiMgr::sendVerifyCodeWithMobile("13800000001", 8, s, f); },
        [](auto s, auto f) { RuzApiMgr::sendRegisterVerifyCodeWithTarget("13900000009", "", s, f); },
        [](auto s, auto f) { RuzApiMgr::sendVerifyCodeWithTarget("13800000001", "mobile", s, f); },
        [](auto s, auto f) { RuzApiMgr::vpnidNotifyWithVpnId("alice-vpn", s, f); },
        [](auto s, auto f) { RuzApiMgr::submitSencesWithUserid("77", "1", "", s, f); },
    };
    for (const Call& c : proven) {
        const Result r = Run(c);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.code, 400);
    }
}

TEST_F(Groups, AnswersGivenWithoutTraffic)
{
    struct Row {
        std::string name;
        Call call;
        int64_t code;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"router state, no SN",
         [](auto s, auto f) { RuzApiMgr::getRouterStatusWithSn("", [s](bool) { s(200, Json::Value()); }, f); }, 600004,
         "SN 不能为空"},
        {"registration, no password",
         [](auto s, auto f) { RuzApiMgr::registerAccountWithAccountName("newbie", "", "", "", "", s, f); }, 600004,
         "password 为空"},
        {"OAuth, no code", [](auto s, auto f) { RuzApiMgr::loginWithOverseasOAuthCode("", s, f); }, 600004, "code 为空"},
        {"identity code, no source",
         [](auto s, auto f) { RuzApiMgr::checkUserAuthWithCode("c", "", [s](const std::string&) { s(200, {}); }, f); },
         600004, "code/sourceid 为空"},
        {"box in a path, none", [](auto s, auto f) { RuzApiMgr::deleteDeviceWithSN("", s, f); }, 600004, "SN 不能为空"},
        {"box in a path, parent", [](auto s, auto f) { RuzApiMgr::getHardwareInfoWithSn("..", s, f); }, 600004,
         "SN 不能为空"},
        {"box in a header, a line break",
         [](auto s, auto f) { RuzApiMgr::getHardwareStatusWithSn("ZV0001\r\nX-Evil: 1", s, f); }, 600004, "SN 不能为空"},
        {"user in a path, none", [](auto s, auto f) { RuzApiMgr::getZovoUserDetailWithUserId("", s, f); }, 600004,
         "userid 不能为空"},
        {"code in a path, none",
         [&](auto s, auto f) { RuzApiMgr::verifyBindOtpWithVerifycode("", "a", "", "", uid, s, f); }, 600004,
         "code 为空"},
        {"member to delete, none", [](auto s, auto f) { RuzApiMgr::deleteMemberWithVpnid("", s, f); }, 600004,
         "vpnid 不能为空"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Result res = Run(r.call);
        EXPECT_FALSE(res.ok);
        EXPECT_EQ(res.code, r.code);
        EXPECT_EQ(res.message, r.message);
        EXPECT_TRUE(res.on_main);
    }
    // Successes without traffic: no boxes to ask about, no identity code.
    for (const Json::Value& none : {Json::Value(), Json::Value(Json::arrayValue)}) {
        const Result r = Run([&none](auto s, auto f) { RuzApiMgr::getRouterStatusWithSnArr(none, s, f); });
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.code, 200);
        EXPECT_EQ(r.reply, Json::Value(Json::objectValue));
    }
    const Result list = Run([](auto s, auto f) {
        RuzApiMgr::getUserAuthListWithCode("", [s](const Json::Value& l) { s(200, l); }, f);
    });
    EXPECT_EQ(list.reply, Json::Value(Json::arrayValue));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Groups, ChainedAnswersAndDerivedResults)
{
    auto flag = [this](const std::string& sn) {
        return Run([sn](auto s, auto f) { RuzApiMgr::getRouterStatusWithSn(sn, [s](bool on) { s(200, Json::Value(on)); }, f); });
    };
    EXPECT_TRUE(flag("ZV0001").reply.asBool());   // "ONLINE"
    EXPECT_FALSE(flag("ZV0002").reply.asBool());  // "OFFLINE"
    const Result missing = flag("ZV0009");        // no entry
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.code, 200);
    EXPECT_EQ(missing.message, "response error");
    EXPECT_TRUE(missing.reply.isObject());
    EXPECT_EQ(peer->api().ReceivedOn("/teskaux/router-status").back().json()["sn"], Parse(R"(["ZV0009"])"));
    // A MAC address the box service does not know: its status and "response error", no second request.
    peer->api().ClearReceived();
    const Result box = Run([](auto s, auto f) { RuzApiMgr::getDeviceInfoWithMac("", s, f); });
    EXPECT_FALSE(box.ok);
    EXPECT_EQ(box.code, 200);
    EXPECT_EQ(box.message, "response error");
    EXPECT_EQ(peer->api().ReceivedOn("/devices/-/info")[0].query_params().at("mac"), "");
    EXPECT_EQ(Sent().size(), 1u);
    // bob: the survey has been taken (NO whatever the rest says) and no login devices.
    env.acc().signIn(peer->api().IssueTokens("bob").first);
    const Result survey = Run([](auto s, auto) {
        RuzApiMgr::getSencesStatus([s](bool show, const std::optional<std::string>& url) {
            Json::Value v(Json::arrayValue);
            v.append(show);
            v.append(url.has_value());
            s(200, v);
        });
    });
    EXPECT_EQ(survey.reply, Parse("[false,false]"));
    const Result last = Run([](auto s, auto f) {
        RuzApiMgr::getLastVisitDeviceLocateWithSuccess(
            [s](const std::string& a, const std::string& b) { s(200, Json::Value(a + "|" + b)); }, f);
    });
    EXPECT_EQ(last.reply.asString(), "|");
    // A failed survey state is NO and no address; a failed service request ends the message chain.
    peer->api().SetOverride("GET", "/activity/usecase/scene-status", 500, "{}");
    EXPECT_EQ(Run([](auto s, auto) {
                  RuzApiMgr::getSencesStatus([s](bool show, const std::optional<std::string>& url) {
                      s(200, Json::Value(show || url.has_value()));
                  });
              }).reply,
              Json::Value(false));
    peer->api().SetOverride("GET", "/client/v2/message/service", 200, "[1]");
    const Result messages = Run([](auto s, auto f) {
        RuzApiMgr::requestMyMessageListWithSuccess([s](const Json::Value& l) { s(200, l); }, f);
    });
    EXPECT_EQ(messages.reply, Parse(R"([{"id":"m-1"},{"id":"m-2"}])"));  // a service reply that is no object adds nothing
    peer->api().SetOverride("GET", "/client/v2/message/service", 503, "{}");
    peer->api().ClearReceived();
    EXPECT_FALSE(Run([](auto s, auto f) {
                     RuzApiMgr::requestMyMessageListWithSuccess([s](const Json::Value& l) { s(200, l); }, f);
                 }).ok);
    EXPECT_TRUE(peer->api().ReceivedOn("/client/v2/message/verify").empty());
}

TEST_F(Groups, ThePeerRefusesAChecksRequestWithoutALiveToken)
{
    // Signed out there is no token to send: the peer refuses what needs one
    // and answers what does not.
    env.acc().setAccountState(RuzAccMgr::kLoggedOut);
    env.acc().setLogonModel(nullptr);
    const Result r = Run([](auto s, auto f) { RuzApiMgr::getNetworkListWithSuccess(s, f); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, 401);
    const auto sent = peer->api().ReceivedOn("/product/network/list");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].has_header("Authorization"));
    EXPECT_TRUE(Run([](auto s, auto f) { RuzApiMgr::getOtpStatusWithSuccess(s, f); }).ok);
}

TEST_F(Groups, PathValuesStayOneSegmentAndDeletesCarryTheirIds)
{
    peer->api().SetOverride("POST", "/product/teskbox/unbind/a%2Fb%3Fc%23d", 200, "{}");
    EXPECT_TRUE(Run([](auto s, auto f) { RuzApiMgr::deleteDeviceWithSN("a/b?c#d", s, f); }).ok);
    const auto sent = peer->api().ReceivedOn("/product/teskbox/unbind/a%2Fb%3Fc%23d");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].query, "");
    peer->api().ClearReceived();
    Run([](auto s, auto f) { RuzApiMgr::getZovoUserDetailWithUserId("../admin", s, f); });
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].path, "/users/..%2Fadmin");
    // The QR address without a scheme gets https://; the code is one segment.
    peer->api().ClearReceived();
    Run([this](auto s, auto f) { RuzApiMgr::deleteQRCodeWithUrl(peer->authority() + "/client/v2/qrcode/scan", "q/1", s, f); });
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].path, "/client/v2/qrcode/scan/authorizecode/q%2F1");
}

TEST_F(Groups, TheUnlockPasswordTravelsOnlyOverHttps)
{
    RuzApiMgr::setPrivateDomainSource([this] { return RuzApiPrivateDomain{true, "http://" + peer->authority()}; });
    const Result r = Run([](auto s, auto f) { RuzApiMgr::lockAccount("alice", "alice-secret", s, f); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, 500);
    EXPECT_TRUE(Sent().empty());
    // The DNS settings come from the private server when one is set.
    RuzApiMgr::setPrivateDomainSource([this] { return RuzApiPrivateDomain{true, peer->base_url() + "/"}; });
    EXPECT_TRUE(Run([](auto s, auto f) { RuzApiMgr::getDNSInfoWithSuccess(s, f); }).ok);
    EXPECT_EQ(peer->api().ReceivedOn("/v1/dns/info").size(), 1u);
    RuzApiMgr::setPrivateDomainSource([this] { return RuzApiPrivateDomain{true, peer->authority()}; });
    EXPECT_TRUE(Run([](auto s, auto f) { RuzApiMgr::getDNSInfoWithSuccess(s, f); }).ok);
    EXPECT_EQ(peer->api().ReceivedOn("/v1/dns/info").size(), 2u);
}

TEST_F(Groups, TheDownloadGoesStraightToTheRequestLayerAndReplacesTheFile)
{
    const std::string path = env.dir() + "/installer.bin";
    std::ofstream(path) << "old";
    std::optional<int64_t> status;
    RuzApiMgr::downloadWithUrl(Url("/downloads/installer.bin"), path, [&](int64_t s) { status = s; },
                               [&](const OptionalHttpError&) { status = -1; });
    ASSERT_TRUE(env.Until([&] { return status.has_value(); }));
    EXPECT_EQ(*status, 200);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "installer bytes of installer.bin");
    const auto sent = peer->api().ReceivedOn("/downloads/installer.bin");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].has_header("Authorization"));
}

TEST_F(Groups, NoPasswordCodeOrTokenReachesTheLogsOrThePeerRecord)
{
    const std::vector<Call> calls = {
        [](auto s, auto f) { RuzApiMgr::loginWithAccount("alice", "alice-secret", "", 1, s, f); },
        [](auto s, auto f) { RuzApiMgr::loginWithType(0, "13800000001", "246810", "", "", s, f); },
        [](auto s, auto f) { RuzApiMgr::loginWithType(2, "alice", "reg-digest-key", s, f); },
        [](auto s, auto f) { RuzApiMgr::getOtpTokenInfoWithAuthstring("as-1", s, f); },
        [this](auto s, auto f) { RuzApiMgr::verifyBindOtpWithVerifycode("135246", "as-1", "", "", uid, s, f); },
        [](auto s, auto f) { RuzApiMgr::verifyAuthorizeOtpWithType(1, "135246", "", "", "", s, f); },
        [](auto s, auto f) { RuzApiMgr::lockAccount("alice", "alice-secret", s, f); },
        [](auto s, auto f) { RuzApiMgr::verifyOldPassword("alice-secret", s, f); },
        [](auto s, auto f) { RuzApiMgr::forgetPwdCheckCodeWithAccount("alice", "246810", s, f); },
        [](auto s, auto f) { RuzApiMgr::registerAccountWithAccountName("newbie", "n3w-secret", "", "246810", "", s, f); },
        [](auto s, auto f) { RuzApiMgr::authZovoBindWithWechat("wx-alice", "13800000001", "alice", "246810", s, f); },
        [](auto s, auto f) { RuzApiMgr::getUserAuthListWithCode("ent-alice", [s](const Json::Value& l) { s(200, l); }, f); },
        [](auto s, auto f) { RuzApiMgr::bindHardwareWithSN("ZV0002", true, "box-pass-2", "mk", s, f); },
        [this](auto s, auto f) { RuzApiMgr::bindWechatWithAccount("alice", zovo, "wx-alice", false, s, f); },
        [this](auto s, auto f) { RuzApiMgr::deleteQRCodeWithUrl(Url("/client/v2/qrcode/scan"), "qr-secret-9", s, f); },
    };
    // The HTTP engine's own lines go to the process's output.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const Call& c : calls) Run(c);
    const std::string engine_lines = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    std::ifstream in(record);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string peer_record = ss.str();
    ASSERT_FALSE(peer_record.empty());
    std::string app_log = env.log().All();
    for (const auto& l : env.syslog().Lines()) app_log += l + "\n";
    ASSERT_FALSE(app_log.empty());
    ASSERT_NE(engine_lines.find("[http::call3]"), std::string::npos);
    for (const std::string& secret :
         {std::string("alice-secret"), RuzVerify::md5("alice-secret"), std::string("n3w-secret"), std::string("246810"),
          std::string("135246"), std::string("reg-digest-key"), std::string("box-pass-2"), std::string("wx-alice"),
          std::string("ent-alice"), std::string("qr-secret-9"), std::string("as-1"), uid, zovo}) {
        EXPECT_EQ(app_log.find(secret), std::string::npos) << secret;
        EXPECT_EQ(peer_record.find(secret), std::string::npos) << secret;
        EXPECT_EQ(engine_lines.find(secret), std::string::npos) << secret;
    }
    // The record still shows what was asked.
    EXPECT_NE(peer_record.find("/client/v2/security/otp/active/"), std::string::npos);
    EXPECT_NE(peer_record.find("newbie"), std::string::npos);
}

}  // namespace
