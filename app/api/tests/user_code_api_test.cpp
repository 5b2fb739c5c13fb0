/*
 * Drives the sign-in, registration, third-party bind and security-code calls against an in-process
 * HTTPS peer and checks both what was sent and what came back. A test starts a call with callbacks
 * that fill an Outcome, pumps the environment until the outcome is done, then reads the requests
 * the peer recorded. The peer's clock is pinned to the manual runtime's start time, so timestamps
 * and checksums can be compared exactly. The certificates are shared by the suite, while the peer
 * and the environment are new for each test. An Outcome has to outlive its call, because the
 * callbacks hold it by reference.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/api/rsa/rsa_encryptor.h"
#include "app/api/tests/api_test_env.h"
#include "app/api/zovo_user_v2_api.h"
#include "app/api/zovo_verification_api.h"
#include "app/foundation/utils/ruz_verify.h"
#include "netlibs/http_call/http_callmgr.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/webapi/user_code_api.h"
#include "testing/webapi/webapi_server.h"

namespace {

// Result of one asynchronous call. done is set by either callback and is what Wait polls; ok is
// set by the success callback alone, so done without ok means the failure path ran.
struct Outcome {
    bool done = false;
    bool ok = false;
    Json::Value reply;
    int64_t status = 0;
    std::string message;
};

class UserCodeApis : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The authority and the certificate are made here and
    // not in SetUp, so the tests share one pair and only the peer is restarted.
    static void SetUpTestSuite()
    {
        ca_ = new zvtest::TestCA("user api ca");
        // The subject alternative name is the loopback IP, since a TLS client that connects by IP
        // address matches it against an IP entry and not against a DNS name.
        leaf_ = new zvtest::KeyAndCert(ca_->Issue("127.0.0.1", "IP:127.0.0.1"));
        http::initialize();
    }
    static void TearDownTestSuite()
    {
        // Released in the reverse order of creation: the leaf was issued by the authority, so it
        // goes first.
        delete leaf_;
        delete ca_;
    }
    // Starts a new peer for the test and then points the client at it. The order matters:
    // authority() goes into the settings, so the peer has to be started before they are built.
    void SetUp() override
    {
        peer_ = std::make_unique<zv_test::WebApiServer>();
        std::string error;
        ASSERT_TRUE(peer_->api().LoadFixture(apitest::SourceDir() + "/../testing/fixtures/webapi_fixture.json", error))
            << error;
        zv_test::WebApiServer::Options o;
        o.cert_pem = leaf_->CertPem();
        o.key_pem = zv_test::PrivateKeyPem(leaf_->key.get());
        ASSERT_TRUE(peer_->Start(o, error)) << error;
        // Wall clock in whole seconds, taken from the same constant the client's runtime starts
        // at. Both sides therefore agree on the time until a test moves the client's clock.
        constexpr int64_t now = ManualRuntime::kStartWallClockMs / 1000;
        peer_->api().SetClock([] { return now; });
        Json::Value v = apitest::Env::DefaultSettings();
        // The five service hosts all lead to the one peer, so a test tells the services apart by
        // request path and not by host.
        for (const char* k : {"user_auth_api_host", "user_api_host", "seccode_api_host", "sdwan_api_host",
                              "product_api_host"})
            v[k] = peer_->authority();
        v["captcha_scene_id"] = "scene-test";
        // Makes the client accept the peer's certificate, which no public authority has signed.
        v["ca_file"] = ca_->CAFile();
        env.SetSettings(v);
        LoadSliderTables();
    }
    // Fills the fake bundle from the real string tables in the source tree, so the expected
    // messages are those the resources hold. A key has to stay in the SliderVerification table,
    // because the bundle is filled per language and table.
    void LoadSliderTables()
    {
        for (const char* lang : {"en", "zh-Hans"}) {
            std::ifstream in(apitest::SourceDir() + "/resources/" + lang + ".lproj/SliderVerification.strings");
            std::stringstream ss;
            ss << in.rdbuf();
            std::map<std::string, std::string> entries;
            ASSERT_TRUE(ParseStringsTable(ss.str(), entries));
            for (const auto& [k, val] : entries) env.bundle().SetString(lang, k, val, "SliderVerification");
        }
    }
    // Builds the success callback. It captures the outcome by reference, so the caller must wait
    // for the call before the outcome leaves scope.
    ApiSuccessBlock Ok(Outcome& o)
    {
        return [&o](const Json::Value& r) {
            o.done = o.ok = true;
            o.reply = r;
            // The success block gets no status argument; 200 is filled in here so that failure
            // messages print something meaningful.
            o.status = 200;
        };
    }
    // Builds the failure callback, with the same lifetime rule as Ok. It leaves ok at false and
    // keeps the reply, status and message for the test to inspect.
    ApiFailureBlock Fail(Outcome& o)
    {
        return [&o](const Json::Value& r, int64_t s, const std::string& m) {
            o.done = true;
            o.reply = r;
            o.status = s;
            o.message = m;
        };
    }
    // Runs the environment until a callback has fired. A fatal assertion in a helper returns from
    // the helper only, so a timeout is recorded as a failure while the calling test carries on.
    void Wait(Outcome& o) { ASSERT_TRUE(env.Until([&] { return o.done; })); }
    // Requests the peer recorded on one path since the last ClearReceived, so loops clear the
    // record first if they expect a count of one.
    std::vector<zv_test::WebRequest> Sent(const std::string& path) { return peer_->api().ReceivedOn(path); }

    // Members are destroyed in reverse order of declaration, so the peer goes away before the
    // environment that ran the calls.
    apitest::Env env;
    std::unique_ptr<zv_test::WebApiServer> peer_;
    static zvtest::TestCA* ca_;
    static zvtest::KeyAndCert* leaf_;
};
zvtest::TestCA* UserCodeApis::ca_ = nullptr;
zvtest::KeyAndCert* UserCodeApis::leaf_ = nullptr;

// Sample credential with just a given name for the person's name, which is why the bind row
// expects fullName to hold givenName and nothing else.
AppleIDCredential Apple()
{
    AppleIDCredential c;
    c.user = "apple-user";
    c.email = "a@example.test";
    c.authorizationCode = "auth-code";
    c.identityToken = "id-token";
    c.givenName = "Alice";
    return c;
}

// Table test of the wire format: each row makes one call and states the path, headers and body it
// must produce. To cover a new call, add a row; the loop below needs no change.
TEST_F(UserCodeApis, EveryRequestByMethodPathHeadersAndBody)
{
    // One call with its expected request. ok is the expected outcome, kept apart from the request
    // checks so that a call the peer refuses can still have its format verified.
    struct Row {
        std::string name;
        std::function<void(ApiSuccessBlock, ApiFailureBlock)> call;
        std::string path;
        std::map<std::string, std::string> headers;  // "" : must be absent
        std::string body;                           // members compared (time and checksum apart)
        bool ok;
    };
    const std::string alice = "13800000001";
    const std::vector<Row> rows = {
        {"sms sign-in", [&](auto s, auto f) { ZovoUserV2Api::mobileLoginV3WithMobile(alice, "246810", "login", s, f); },
         "/login/mobile/sms", {{"Authorization", ""}},
         R"({"type":"code","code":{"method":"mobile","target":"13800000001","code":"246810","plan_alias":"login","is_check_not_bind":true},"is_set_session":false,"tk":{"from_url":""}})",
         true},
        {"bind check", [&](auto s, auto f) { ZovoUserV2Api::registerBindCheckWithMobile(alice, "246810", "sms", s, f); },
         "/users/register/bind-check", {}, R"({"mobile":"13800000001","code":"246810","codetype":"sms"})", true},
        {"wechat registration",
         [&](auto s, auto f) { ZovoUserV2Api::registerWithWechatPlatform(alice, "246810", "store", "wx-1", s, f); },
         "/v2/users/register", {},
         R"({"verifytype":"internal","accounttype":"mubx","mobile":"13800000001","origin":"store","code":"246810","authorize":{"type":"wechat","code":"wx-1","exclusive":"1"}})",
         true},
        {"apple registration",
         [&](auto s, auto f) { ZovoUserV2Api::registerWithAppleIDPlatform(alice, "246810", "store", Apple(), s, f); },
         "/v2/users/register", {},
         R"({"verifytype":"internal","accounttype":"mubx","mobile":"13800000001","origin":"store","code":"246810","authorize":{"type":"apple","userID":"apple-user","email":"a@example.test","authorizationCode":"auth-code","identityToken":"id-token","exclusive":"1"}})",
         true},
        {"one-tap registration", [&](auto s, auto f) { ZovoUserV2Api::registerWithFlashAuthPlatform(alice, "store", s, f); },
         "/v2/users/register", {},
         R"({"verifytype":"internal","accounttype":"mubx","mobile":"13800000001","origin":"store","code":")" +
             RuzVerify::_md5String(alice) + R"("})",
         true},
        {"wechat bind by code",
         [&](auto s, auto f) { ZovoUserV2Api::authZovoBindWithWechat("wx-1", alice, "alice", "246810", "zv", true, s, f); },
         "/users/third-party/authorize/bind", {{"x-authorize-app", "zv"}, {"Authorization", ""}},
         R"({"verifytype":"mobile","account":"alice","mobile":"13800000001","code":"246810","authorize":{"type":"wechat","code":"wx-1","exclusive":true}})",
         true},
        {"wechat bind by token",
         [&](auto s, auto f) {
             // The token is issued when the row runs, so its text is not known to the table. The
             // header expectation is therefore the \"Bearer *\" pattern and not a fixed value.
             ZovoUserV2Api::bindWechatWithAuthCode("wx-1", "alice", peer_->api().IssueTokens("alice").first, "zv", false, s, f);
         },
         "/users/third-party/authorize/bind", {{"x-authorize-app", "zv"}, {"Authorization", "Bearer *"}},
         R"({"verifytype":"identity","account":"alice","authorize":{"type":"wechat","code":"wx-1","exclusive":false}})",
         true},
        {"apple bind by code",
         [&](auto s, auto f) { ZovoUserV2Api::authZovoBindWithAppleID(Apple(), alice, "alice", "246810", "zv", false, s, f); },
         "/users/third-party/authorize/bind", {{"x-authorize-app", "zv"}},
         R"({"verifytype":"mobile","account":"alice","mobile":"13800000001","code":"246810","authorize":{"type":"apple","userID":"apple-user","email":"a@example.test","fullName":{"givenName":"Alice"},"authorizationCode":"auth-code","identityToken":"id-token","exclusive":false}})",
         true},
        {"apple bind by token",
         [&](auto s, auto f) {
             // A credential with just the user set shows that blank fields still travel: email,
             // code and token go as empty strings and fullName as an empty object.
             AppleIDCredential bare;
             bare.user = "u";
             ZovoUserV2Api::bindAppleIDWithCredential(bare, "alice", peer_->api().IssueTokens("alice").first, "zv", true, s, f);
         },
         "/users/third-party/authorize/bind", {{"x-authorize-app", "zv"}, {"Authorization", "Bearer *"}},
         R"({"verifytype":"identity","account":"alice","authorize":{"type":"apple","userID":"u","email":"","fullName":{},"authorizationCode":"","identityToken":"","exclusive":true}})",
         true},
        {"seccode verify",
         [&](auto s, auto f) { ZovoVerificationApi::verifyVerificationCodeV3WithTarget(alice, "246810", "login", s, f); },
         "/seccode/mobile/verify", {}, R"({"target":"13800000001","code":"246810","plan_alias":"login"})", true},
        {"vpnid verify (bob)",
         [&](auto s, auto f) {
             // The request is well formed but the row expects failure for bob's account. The
             // checks on path, header and body still apply to it.
             RuzCustomVerificationApi::verifyVerificationCodeWithCode("112233", "ruz-code-web-login",
                                                                      peer_->api().IssueTokens("bob").first, s, f);
         },
         "/client/v2/vpnid/verify-code", {{"Authorization", "Bearer *"}},
         R"({"code":"112233","service":"ruz-code-web-login"})", false},
    };
    for (const Row& r : rows) {
        // Several rows share a path, such as the registrations, so earlier requests have to be
        // dropped for the count of one below to hold.
        peer_->api().ClearReceived();
        Outcome o;
        r.call(Ok(o), Fail(o));
        Wait(o);
        EXPECT_EQ(o.ok, r.ok) << r.name << " " << o.status << " " << o.message;
        const auto sent = Sent(r.path);
        ASSERT_EQ(sent.size(), 1u) << r.name;
        EXPECT_EQ(sent[0].method, "POST") << r.name;
        EXPECT_EQ(sent[0].header("Content-Type"), "application/json") << r.name;
        // Three kinds of expectation: an empty text means the header must not be sent at all,
        // \"Bearer *\" checks the prefix, and other texts must match exactly. The sign-in row uses
        // the first kind for Authorization.
        for (const auto& [h, want] : r.headers) {
            if (want.empty())
                EXPECT_FALSE(sent[0].has_header(h)) << r.name << " " << h;
            else if (want == "Bearer *")
                EXPECT_EQ(sent[0].header(h).rfind("Bearer ", 0), 0u) << r.name;
            else
                EXPECT_EQ(sent[0].header(h), want) << r.name << " " << h;
        }
        Json::Value body = sent[0].json();
        // The time is checked against the pinned clock and then removed, so the rows need not
        // repeat it. It is compared as text and counts seconds, hence the division by 1000.
        if (body.isMember("time")) {
            EXPECT_EQ(body["time"].asString(), std::to_string(ManualRuntime::kStartWallClockMs / 1000)) << r.name;
            body.removeMember("time");
        }
        Json::Value want;
        Json::Reader().parse(r.body, want);
        // Compares whole JSON values: member order does not matter, but an extra, absent or
        // differently typed member fails the row. On failure the raw body is printed.
        EXPECT_EQ(body, want) << r.name << "\n" << sent[0].body;
    }
}

// Each call here lacks a required argument and must report through the failure block before it
// returns. The success block is nullptr, as it must not be reached.
TEST_F(UserCodeApis, MissingArgumentsFailAtOnceWithNothingSent)
{
    struct Row {
        std::function<void(ApiFailureBlock)> call;
        std::string message;
    };
    // An empty optional stands for a credential that was not supplied, which differs from a
    // credential whose fields are blank.
    const std::optional<AppleIDCredential> none;
    // The two RuzCustomVerificationApi rows expect this text from the loaded string table, while
    // the other rows expect fixed Chinese texts whatever the language.
    const std::string slider = "Required information is missing.";
    const std::vector<Row> rows = {
        {[](auto f) { ZovoUserV2Api::mobileLoginV3WithMobile("1", "", "p", nullptr, f); }, "手机号、验证码和模板别名不能为空"},
        {[](auto f) { ZovoUserV2Api::registerBindCheckWithMobile("1", "2", "", nullptr, f); }, "手机号、验证码和验证码类型不能为空"},
        {[](auto f) { ZovoUserV2Api::registerWithWechatPlatform("1", "2", "o", "", nullptr, f); },
         "手机号、验证码、来源渠道和微信授权码不能为空"},
        {[&](auto f) { ZovoUserV2Api::registerWithAppleIDPlatform("1", "2", "o", none, nullptr, f); },
         "手机号、验证码、来源渠道和Apple ID凭证不能为空"},
        {[](auto f) { ZovoUserV2Api::registerWithFlashAuthPlatform("", "o", nullptr, f); }, "手机号和来源渠道不能为空"},
        {[](auto f) { ZovoUserV2Api::authZovoBindWithWechat("w", "1", "a", "c", "", true, nullptr, f); },
         "微信授权码、手机号、账号、验证码和产品名称不能为空"},
        {[](auto f) { ZovoUserV2Api::bindWechatWithAuthCode("w", "a", "", "p", true, nullptr, f); },
         "微信授权码、账号、访问令牌和产品名称不能为空"},
        {[&](auto f) { ZovoUserV2Api::authZovoBindWithAppleID(none, "1", "a", "c", "p", true, nullptr, f); },
         "Apple ID凭证、手机号、账号、验证码和产品名称不能为空"},
        {[](auto f) { ZovoUserV2Api::bindAppleIDWithCredential(Apple(), "", "t", "p", true, nullptr, f); },
         "Apple ID凭证、账号、访问令牌和产品名称不能为空"},
        {[](auto f) { ZovoVerificationApi::sendVerificationCodeV3WithTarget("", "p", 1, false, "", nullptr, f); },
         "必需参数不能为空"},
        {[](auto f) { ZovoVerificationApi::verifyVerificationCodeV3WithTarget("1", "", "p", nullptr, f); }, "必需参数不能为空"},
        {[](auto f) { RuzCustomVerificationApi::sendVerificationCodeWithPlanAlias("p", "", nullptr, f); }, slider},
        {[](auto f) { RuzCustomVerificationApi::verifyVerificationCodeWithCode("c", "", "t", nullptr, f); }, slider},
    };
    // There is no Wait in this loop on purpose: pumping the environment would hide a failure that
    // was delivered later instead of at once.
    for (const Row& r : rows) {
        Outcome o;
        r.call(Fail(o));
        EXPECT_TRUE(o.done) << r.message;  // on the caller's thread, at once
        EXPECT_EQ(o.status, 400);
        EXPECT_EQ(o.message, r.message);
        EXPECT_TRUE(o.reply.isNull());
    }
    // The same kind of failure now has to come back in Chinese, which shows that the language is
    // looked up per call and not kept from the earlier rows.
    env.bundle().SetLanguages({"zh-Hans"});
    Outcome o;
    RuzCustomVerificationApi::sendVerificationCodeWithPlanAlias("", "t", nullptr, Fail(o));
    EXPECT_EQ(o.message, "缺少必需的信息");
    // The record has not been cleared since the test began, so this covers the calls above on
    // whatever path they might have used.
    EXPECT_TRUE(peer_->api().Received().empty());
}

// Registration takes two requests: a GET for the public key, then a POST whose password is
// encrypted with it. The peer decrypts the password, which proves that the key it served was the
// one used.
TEST_F(UserCodeApis, PlainRegistrationEncryptsThePasswordWithTheServersKey)
{
    Outcome o;
    // The empty arguments leave no member in the expected body below, while the \"sms\" argument
    // appears there as codetype.
    ZovoUserV2Api::registerWithAccount("newbie", "n3w-secret", "13900000009", "", std::string("sms"), "", "", Ok(o),
                                       Fail(o));
    Wait(o);
    EXPECT_TRUE(o.ok) << o.status << " " << o.message;
    const auto key = Sent("/public-key");
    ASSERT_EQ(key.size(), 1u);
    EXPECT_EQ(key[0].method, "GET");
    const auto reg = Sent("/v2/users/register");
    ASSERT_EQ(reg.size(), 1u);
    Json::Value body = reg[0].json();
    std::string plain;
    // The encrypted text is not compared directly. The peer turns it back into plain text, and the
    // next line checks that against the password passed in.
    ASSERT_TRUE(peer_->api().DecryptLoginPassword(body["password"].asString(), plain));
    EXPECT_EQ(plain, "n3w-secret");
    EXPECT_EQ(body["time"].asString(), std::to_string(ManualRuntime::kStartWallClockMs / 1000));
    // Both were checked on their own above, so they are taken out before the exact comparison of
    // the remaining members.
    for (const char* k : {"password", "time"}) body.removeMember(k);
    Json::Value want;
    Json::Reader().parse(
        R"({"accounttype":"basic","verifytype":"mobile","privacy":{"agreement":"1"},"encrypted":"rsa-b2h-bs64","codetype":"sms","account":"newbie","mobile":"13900000009"})",
        want);
    EXPECT_EQ(body, want);
    // Neither the password nor the key reaches the logs.
    const std::string logs = env.log().All();
    // There are two log sinks to search: the system log line by line, and the logger's output as
    // one text.
    for (const auto& l : env.syslog().Lines()) EXPECT_EQ(l.find("n3w-secret"), std::string::npos);
    EXPECT_EQ(logs.find("n3w-secret"), std::string::npos);
    EXPECT_EQ(logs.find("BEGIN PUBLIC KEY"), std::string::npos);
}

// Covers a key reply that yields no key text, key text that cannot be used, an empty password and
// a failed connection. These end differently, so status and message are checked where they tell
// the cases apart.
TEST_F(UserCodeApis, RegistrationWithoutAUsableKey)
{
    // sent tells whether the registration request still goes out after this key reply.
    struct Row {
        std::string key_reply;
        bool sent;
    };
    // The publickey member carries a PEM text in base64. This one decodes to the right header and
    // footer but holds no real key, so it gets past the check for an empty key and fails later, at
    // encryption.
    const std::string not_a_key = RuzVerify::_base64Encode("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----");
    for (const Row& r : {Row{R"({"publickey":""})", false}, Row{R"({})", false}, Row{"not json", false},
                         Row{R"({"publickey":")" + not_a_key + R"("})", true}}) {
        peer_->api().ClearReceived();
        // The override answers with status 200, so the client has to notice the problem from the
        // content and not from the HTTP status.
        peer_->api().SetOverride("GET", "/public-key", 200, r.key_reply);
        Outcome o;
        ZovoUserV2Api::registerWithAccount("newbie", "pw", "", "", std::nullopt, "", "", Ok(o), Fail(o));
        Wait(o);
        // The call fails in all four rows: three stop in the client before registration, and in
        // the last the peer turns the request down.
        EXPECT_FALSE(o.ok);
        const auto reg = Sent("/v2/users/register");
        EXPECT_EQ(reg.size(), r.sent ? 1u : 0u) << r.key_reply;
        if (!r.sent) {
            EXPECT_EQ(o.status, 400);
            EXPECT_EQ(o.message, "获取公钥失败或密码为空");
        } else {
            // The body goes without "password" (the peer refuses it).
            const Json::Value body = reg[0].json();
            EXPECT_FALSE(body.isMember("password"));
            // The code type was passed as nullopt, so its member is left out and not sent as null
            // or empty text.
            EXPECT_FALSE(body.isMember("codetype"));
            EXPECT_EQ(body.size(), 6u);  // accounttype, verifytype, privacy, encrypted, time, account
        }
    }
    // An empty password never asks for the key's use.
    peer_->api().ClearOverrides();
    // With the override gone the peer serves its real key again, so the empty password is the sole
    // cause of this failure.
    Outcome o;
    ZovoUserV2Api::registerWithAccount("newbie", "", "", "", std::nullopt, "", "", Ok(o), Fail(o));
    Wait(o);
    EXPECT_EQ(o.message, "获取公钥失败或密码为空");
    // A transport failure ends with status 500.
    Json::Value v = apitest::Env::DefaultSettings();
    // Port 1 on loopback normally has no listener, so the connection fails before there is an HTTP
    // reply. That gives 500, whereas a reply without a key gives 400.
    v["user_api_host"] = "127.0.0.1:1";
    v["ca_file"] = ca_->CAFile();
    env.SetSettings(v);
    Outcome t;
    ZovoUserV2Api::registerWithAccount("newbie", "pw", "", "", std::nullopt, "", "", Ok(t), Fail(t));
    Wait(t);
    EXPECT_EQ(t.status, 500);
}

// Sends a security code once without and once with a captcha answer, then once with the client's
// clock moved. Success also depends on the peer, which recomputes the checksum and compares the
// time with its own clock.
TEST_F(UserCodeApis, SecurityCodeSendCarriesChecksumAndScene)
{
    // The peer takes a captcha answer only when its captcha page issued it.
    const std::string page = peer_->api().Handle(zv_test::WebRequest{"GET", "/AliyunCaptcha", "", {}, ""}).body;
    const size_t at = page.find("{val:'");
    ASSERT_NE(at, std::string::npos);
    // The searched marker is 6 characters long, so the value starts at at + 6 and runs to the next
    // quote. With the marker at 100 and the closing quote at 126, this takes 20 characters from
    // 106.
    const std::string issued = page.substr(at + 6, page.find('\'', at + 6) - at - 6);
    // The voice flag is passed as captcha.empty(), so the two rounds also cover both of its
    // values: 1 without a captcha, 0 with one.
    for (const std::string& captcha : {std::string(), issued}) {
        peer_->api().ClearReceived();
        Outcome o;
        ZovoVerificationApi::sendVerificationCodeV3WithTarget("13800000001", "sms-login", 7, captcha.empty(), captcha,
                                                              Ok(o), Fail(o));
        Wait(o);
        EXPECT_TRUE(o.ok) << o.message;  // the peer checked the checksum and the time
        const auto sent = Sent("/seccode/mobile");
        ASSERT_EQ(sent.size(), 1u);
        const Json::Value b = sent[0].json();
        const int64_t t = ManualRuntime::kStartWallClockMs / 1000;
        EXPECT_EQ(b["timestamp"].asInt64(), t);
        // The hashed text is plan alias, target, path and seconds joined without separators, so a
        // change in their order changes the checksum. The next line compares with the peer's own
        // calculation as a second source.
        EXPECT_EQ(b["checksum"].asString(), RuzVerify::_md5String("sms-login13800000001/seccode/mobile" + std::to_string(t)));
        EXPECT_EQ(b["checksum"].asString(), zv_test::UserCodeApi::SeccodeChecksum("sms-login", "13800000001", t));
        EXPECT_EQ(b["length"].asInt(), 6);
        EXPECT_EQ(b["brand_id"].asInt(), 7);
        EXPECT_EQ(b["send_voice_confirm"].asInt(), captcha.empty() ? 1 : 0);
        EXPECT_EQ(b["aliyun_captcha_sceneid"].asString(), "scene-test");
        // Without a captcha the response member is left out altogether, while the scene id is sent
        // in both rounds.
        EXPECT_EQ(b.isMember("aliyun_captcha_response"), !captcha.empty());
        if (!captcha.empty()) {
            EXPECT_EQ(b["aliyun_captcha_response"].asString(), captcha);
        }
    }
    // A second later the checksum changes; 301 s off the peer's clock it is refused.
    env.rt().SetWallClockMs(ManualRuntime::kStartWallClockMs + 301000);
    Outcome late;
    ZovoVerificationApi::sendVerificationCodeV3WithTarget("13800000001", "sms-login", 7, false, "", Ok(late), Fail(late));
    Wait(late);
    EXPECT_FALSE(late.ok);
    EXPECT_NE(ZovoVerificationApi::checksum("a", "b", 1), ZovoVerificationApi::checksum("a", "b", 2));
}

// Follows an error code in the reply body to the caller: a listed code becomes a failure with a
// localized message, and an unlisted one does not. The lookup table itself is checked at the end.
TEST_F(UserCodeApis, VpnIdentityErrorCodes)
{
    // bob's account answers 200 with "vpnid/not_bind_mobile".
    Outcome bob;
    RuzCustomVerificationApi::sendVerificationCodeWithPlanAlias("ruz-code-web-login",
                                                                peer_->api().IssueTokens("bob").first, Ok(bob), Fail(bob));
    Wait(bob);
    EXPECT_FALSE(bob.ok);
    // The HTTP reply was 200; the client reports 400 because of the error code in the body. The
    // body is still handed on, so the caller can read the code.
    EXPECT_EQ(bob.status, 400);
    EXPECT_EQ(bob.message, "No mobile number is bound to this VPN ID.");
    EXPECT_EQ(bob.reply["error_code"].asString(), "vpnid/not_bind_mobile");
    EXPECT_EQ(env.syslog().Count("Vyncn定制化API错误: No mobile number is bound to this VPN ID., 错误码: vpnid/not_bind_mobile"), 1u);
    const auto sent = Sent("/v1/vpnid/send-code");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json()["plan_alias"].asString(), "ruz-code-web-login");
    EXPECT_EQ(sent[0].header("Authorization").rfind("Bearer ", 0), 0u);
    // alice's code is one the table does not list: success.
    Outcome alice;
    RuzCustomVerificationApi::sendVerificationCodeWithPlanAlias("ruz-code-api-unlock",
                                                                peer_->api().IssueTokens("alice").first, Ok(alice),
                                                                Fail(alice));
    Wait(alice);
    EXPECT_TRUE(alice.ok) << alice.message;
    // A listed code on an error status still gives its own message.
    peer_->api().SetOverride("POST", "/v1/vpnid/send-code", 403, R"({"error_code":"vpnid/illegal_vpnid"})");
    Outcome o;
    RuzCustomVerificationApi::sendVerificationCodeWithPlanAlias("p", "tok", Ok(o), Fail(o));
    Wait(o);
    // The peer answered 403, yet the caller sees 400: a listed code decides both status and
    // message, whatever the HTTP status was.
    EXPECT_EQ(o.status, 400);
    EXPECT_EQ(o.message, "The VPN ID is not valid.");
    // want is empty where the table has no text for the code. Such a code yields nullopt and not a
    // default message, which is how alice's reply above could count as success.
    struct Row {
        std::string code;
        std::optional<std::string> want;
    };
    for (const Row& r : {Row{"vpnid/not_exists", "The VPN ID does not exist."},
                         Row{"vpnid/mobile_already_bound", "This mobile number is already bound."},
                         Row{"vpnid/mobile_unbind_account", "This mobile number is not bound to an account."},
                         Row{"vpnid/unsupported_plan_alias", "This kind of security code is not supported."},
                         Row{"", std::nullopt}, Row{"vpnid/other", std::nullopt}})
        EXPECT_EQ(RuzCustomVerificationApi::localizedErrorMessageForErrorCode(r.code), r.want) << r.code;
}

}  // namespace
