/*
 * Sends requests straight into FakeWebApi::Handle, with no socket between, and checks the status,
 * content type and body of the replies. The test class loads the shared fixture file, whose
 * accounts (alice, bob, dora and others) the tests name, and gives the fake an address and a clock
 * that tests can move. Most flows start with a token, from a real login request or from
 * IssueTokens, and pass it on as a bearer header. Tests that need other settings load a fixture
 * from inline text.
 */
#include "testing/webapi/fake_webapi.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "base/base64.h"
#include "base/md5.h"
#include "netbase/tests/temp_dir.h"
#include "testing/tests/source_tree.h"
#include "vpn/vpn_json.h"

namespace {

using zv_test::FakeWebApi;
using zv_test::WebReply;
using zv_test::WebRequest;

// Digest of the text in the hex form that the fake's password and checksum checks take.
std::string Md5Hex(const std::string& s) { return md5_encode2(s.c_str(), static_cast<int>(s.size())); }

// The parse result is not checked here, so a test that cares about the outcome looks at the status
// or at the fields it reads.
Json::Value Body(const WebReply& r)
{
    Json::Value v;
    VpnParseJson(r.body, v);
    return v;
}

// Google Test makes a new object for each test, so tokens, overrides, recorded requests and the
// clock never carry over from one test to the next.
class FakeWebApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // A fatal failure in SetUp skips the test body, so a fixture that does not load is
        // reported once with its error and not as a row of odd replies.
        ASSERT_TRUE(api.LoadFixture(zvtest::WebApiFixturePath(), error)) << error;
        api.SetSelfAddress("127.0.0.1:4443");
        // The lambda reads the member at the time of each call, so adding to now in a test moves
        // the fake's time at once.
        api.SetClock([this] { return now; });
    }
    // Headers given by the caller come first and the JSON content type is added behind them. No
    // token is sent unless the caller puts one in h.
    WebReply post(const std::string& path, const std::string& body, std::vector<std::pair<std::string, std::string>> h = {})
    {
        h.emplace_back("Content-Type", "application/json");
        return api.Handle(WebRequest{"POST", path, "", h, body});
    }
    // Sends the Authorization header in all cases, even for a made-up token. Requests that must
    // carry no such header are built by hand and given to Handle.
    WebReply get(const std::string& path, const std::string& token, const std::string& query = "")
    {
        return api.Handle(WebRequest{"GET", path, query, {{"Authorization", "Bearer " + token}}, ""});
    }
    // Logs in through the real endpoint and returns the access token, or an empty string for a
    // status other than 200. Tests therefore read an empty result as a refusal.
    std::string login(const std::string& account, const std::string& password)
    {
        Json::Value b(Json::objectValue);
        b["account"] = account;
        b["password"] = password;
        b["isrsa"] = "0";
        b["logintype"] = "normal";
        WebReply r = post("/client/v2/visitor/login", b.toStyledString());
        return r.status == 200 ? Body(r)["access_token"].asString() : std::string();
    }

    FakeWebApi api;
    // A fixed start time makes issue and expiry times exact numbers in the expectations.
    int64_t now = 1700000000;
};

TEST_F(FakeWebApiTest, LoginWithPlainOrDigestPasswordGivesATokenPairNamingThisServer)
{
    std::string token = login("alice", "alice-secret");
    ASSERT_FALSE(token.empty());
    // The password field may hold the password itself or its MD5 in hex; both open the same
    // account.
    EXPECT_FALSE(login("alice", Md5Hex("alice-secret")).empty());
    // The payload is standard Base64 of JSON with "ser".
    size_t first = token.find('.'), last = token.rfind('.');
    std::string payload;
    // The payload is what lies between the first and the last dot. For "aa.bbb.cc" first is 2 and
    // last is 6, so 6 - 2 - 1 = 3 characters are taken from position 3.
    ASSERT_TRUE(Base64Decode(token.substr(first + 1, last - first - 1), payload));
    Json::Value p;
    ASSERT_TRUE(VpnParseJson(payload, p));
    EXPECT_EQ(p["ser"].asString(), "127.0.0.1:4443");
    EXPECT_EQ(p["isa"].asInt64(), now);
    // A token lives two hours: issued at 1700000000, it ends at 1700007200.
    EXPECT_EQ(p["exp"].asInt64(), now + 7200);
    EXPECT_EQ(p["uid"].asInt(), 77);
}

TEST_F(FakeWebApiTest, WrongPasswordOrUnknownAccountIsRefused)
{
    WebReply r = post("/client/v2/visitor/login", R"({"account":"alice","password":"x","isrsa":"0","logintype":"normal"})");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(Body(r)["code"].asInt(), 401001);
    // An unknown account is refused even with a password that is right for another one.
    EXPECT_TRUE(login("carol", "alice-secret").empty());
    // A body that cannot be parsed is a bad request, kept apart from the 401 of wrong credentials.
    EXPECT_EQ(post("/client/v2/visitor/login", "not json").status, 400);
}

// Walks the client's whole path: fetch the key, decode it to PEM, encrypt the password's digest
// with it and log in with the Base64 of the result.
TEST_F(FakeWebApiTest, LoginWithThePasswordEncryptedByItsPublicKey)
{
    WebReply key = api.Handle(WebRequest{"GET", "/authorization/loginpublickey", "", {}, ""});
    ASSERT_EQ(key.status, 200);
    std::string pem;
    ASSERT_TRUE(Base64Decode(Body(key)["publickey"].asString(), pem));
    EXPECT_EQ(pem, api.PublicKeyPem());

    // The memory BIO reads pem in place without copying it, so pem must stay alive and unchanged
    // until the key is parsed.
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> pub(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                       EVP_PKEY_free);
    ASSERT_TRUE(pub);
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new(pub.get(), nullptr), EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
    // The padding has to be the one the fake decrypts with, and it can be set only after the init
    // call above.
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
    // What gets encrypted is the MD5 hex of the password, not the password.
    std::string plain = Md5Hex("alice-secret");
    size_t len = 0;
    // With a null output this call only reports the largest size the result can have; the second
    // call does the encryption.
    ASSERT_EQ(EVP_PKEY_encrypt(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(plain.data()), plain.size()), 1);
    std::string cipher(len, '\0');
    ASSERT_EQ(EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &len,
                               reinterpret_cast<const unsigned char*>(plain.data()), plain.size()),
              1);
    // The second call stores the true length in len, so the buffer is cut to it before encoding.
    cipher.resize(len);
    Json::Value b(Json::objectValue);
    b["account"] = "alice";
    b["password"] = Base64Encode(cipher);
    b["isrsa"] = "1";
    b["logintype"] = "normal";
    EXPECT_EQ(post("/client/v2/visitor/login", b.toStyledString()).status, 200);
    // isrsa decides how the password field is read. The same ciphertext marked "0" is compared as
    // an ordinary password and refused.
    b["isrsa"] = "0";
    EXPECT_EQ(post("/client/v2/visitor/login", b.toStyledString()).status, 401);
}

TEST_F(FakeWebApiTest, MobileAndWechatLogins)
{
    EXPECT_EQ(post("/client/v2/visitor/login", R"({"account":"13800000001","code":"246810","logintype":"mobile"})").status, 200);
    EXPECT_EQ(post("/client/v2/visitor/login", R"({"account":"13800000001","code":"1","logintype":"mobile"})").status, 401);
    EXPECT_EQ(post("/client/v2/visitor/login", R"({"code":"wx-alice","logintype":"wechat"})").status, 200);
    WebReply r = post("/client/v2/visitor/login", R"({"code":"wx-none","logintype":"wechat"})");
    // A WeChat code that belongs to no account gets 403 with its own code, unlike the 401 for a
    // wrong mobile code.
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(Body(r)["code"].asInt(), 409001);
}

TEST_F(FakeWebApiTest, TheDesktopsWebWindowsPagesNeedNoToken)
{
    WebReply consent = api.Handle(WebRequest{"GET", "/fast_login_auth.html", "brand=ruz", {}, ""});
    EXPECT_EQ(consent.status, 200);
    // rfind with position 0 matches only at the start, so this is a prefix test that leaves room
    // for a charset after the type.
    EXPECT_EQ(consent.content_type.rfind("text/html", 0), 0u);
    // The window's host learns the user's choice through these two message handlers, so the names
    // in the page are part of the contract.
    EXPECT_NE(consent.body.find("messageHandlers.fast_login_confirm.postMessage"), std::string::npos);
    EXPECT_NE(consent.body.find("messageHandlers.fast_login_cancel.postMessage"), std::string::npos);
    WebReply qr = api.Handle(WebRequest{"GET", "/client/v2/authorize/link", "type=wechatweb", {}, ""});
    EXPECT_EQ(qr.status, 200);
    EXPECT_NE(qr.body.find("https://127.0.0.1:4443/client/v2/qrcode?code=wx-alice&state=1"), std::string::npos)
        << "the wechat_scan account's code";
    EXPECT_EQ(api.Handle(WebRequest{"GET", "/client/v2/authorize/link", "type=other", {}, ""}).status, 400);
}

TEST_F(FakeWebApiTest, BearerEndpointsNeedALiveToken)
{
    std::string token = login("alice", "alice-secret");
    WebReply info = get("/client/v2/visitor/get-info", token);
    ASSERT_EQ(info.status, 200);
    Json::Value s = Body(info);
    EXPECT_EQ(s["hostid"].asInt(), 1001);
    // No relay address has been set here, so the session names the API's own address as its
    // server.
    EXPECT_EQ(s["server"].asString(), "127.0.0.1:4443");
    EXPECT_EQ(s["apiaddress"].asString(), "127.0.0.1:4443");

    WebReply refused = get("/client/v2/visitor/get-info", "forged");
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(Body(refused)["code"].asInt(), 401002);
    // One second past the lifetime: the clock is at 1700007201 and the token ended at 1700007200.
    now += 7201;
    EXPECT_EQ(get("/client/v2/network/group-list", token).status, 401);
}

TEST_F(FakeWebApiTest, RefreshNeedsTheAccessTokenItsRefreshTokenAndAKnownClient)
{
    // Issues the pair directly, because the refresh call needs both tokens and the login helper
    // returns just the access token.
    auto [access, refresh] = api.IssueTokens("alice");
    // Varies one of the three credentials at a time, so that each refusal below has a single
    // cause.
    auto call = [&](const std::string& a, const std::string& rt, const std::string& client) {
        return post("/authorize/refreshing", R"({"refresh_token":")" + rt + "\"}",
                    {{"Authorization", "Bearer " + a}, {"X-ClientID", client}});
    };
    EXPECT_EQ(call(access, refresh, "unknown-client").status, 403);
    // Neither this refusal nor the one before it uses up the pair: the same two tokens succeed
    // further down.
    EXPECT_EQ(call(access, "other", "ZvSvc7H2kP9qLm4Xw8Rt").status, 401);
    // An access token that ran out can still be refreshed.
    api.ExpireAccessToken(access);
    WebReply ok = call(access, refresh, "ZvSvc7H2kP9qLm4Xw8Rt");
    ASSERT_EQ(ok.status, 200);
    std::string fresh = Body(ok)["access_token"].asString();
    // The refresh has to give a new token, and the next check proves that the new one works.
    EXPECT_NE(fresh, access);
    EXPECT_EQ(get("/client/v2/visitor/get-info", fresh).status, 200);
    // The old pair is used up.
    EXPECT_EQ(call(access, refresh, "ZvSvc7H2kP9qLm4Xw8Rt").status, 401);
}

TEST_F(FakeWebApiTest, CustomAccountTokenChecksTheDigestAndLogsIn)
{
    std::string r = "01234567";
    // The digest covers account, random text, package key and a shared secret, joined in this
    // order with nothing between; another order gives another digest and a refusal.
    std::string auth = Md5Hex("alice" + r + "pkg-alice" + "Zv7kQ2pLm9x");
    WebReply t = post("/client/v2/visitor/get-token",
                      R"({"account":"alice","r":")" + r + R"(","auth":")" + auth + R"(","packagekey":"pkg-alice"})");
    ASSERT_EQ(t.status, 200);
    std::string custom = Body(t)["token"].asString();
    // The custom token takes the place of a password: this login sends no password field at all.
    EXPECT_EQ(post("/client/v2/visitor/login",
                   R"({"account":"alice","logintype":"normal","package-token":")" + custom + "\"}")
                  .status,
              200);
    // All fields but the digest are the same as in the accepted request, so the 403 comes from the
    // digest alone.
    EXPECT_EQ(post("/client/v2/visitor/get-token",
                   R"({"account":"alice","r":")" + r + R"(","auth":"00","packagekey":"pkg-alice"})")
                  .status,
              403);
}

TEST_F(FakeWebApiTest, DispatchChecksTheChecksumAndNamesTheRegionsServices)
{
    std::string t = "1700000000";
    // The checksum is the MD5 of the shared proof followed by t. The region is not part of it, so
    // one sum serves the requests with and without a region.
    std::string sum = Md5Hex("dP4sWq8ZrT1nLx6VbK3m" + t);
    WebReply r = api.Handle(WebRequest{"GET", "/v1/dispatch", "t=" + t + "&checksum=" + sum + "&region=global", {}, ""});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(Body(r)["region"].asString(), "global");
    EXPECT_EQ(Body(r)["service"]["ruz-api"].asString(), "https://127.0.0.1:4443");
    WebReply plain = api.Handle(WebRequest{"GET", "/v1/dispatch", "t=" + t + "&checksum=" + sum, {}, ""});
    // Without a region in the query the answer is the mainland one.
    EXPECT_EQ(Body(plain)["region"].asString(), "mainland");
    EXPECT_EQ(api.Handle(WebRequest{"GET", "/v1/dispatch", "t=" + t + "&checksum=bad", {}, ""}).status, 400);
    // The checksum is right here, so the refusal is due to the region, which the fixture does not
    // have.
    EXPECT_EQ(api.Handle(WebRequest{"GET", "/v1/dispatch", "t=" + t + "&checksum=" + sum + "&region=mars", {}, ""}).status,
              400);
}

// The reply names the region the client is held to, whether it is overseas,
// the language, and all fifteen service keys of the region.
TEST_F(FakeWebApiTest, DispatchNamesForcedRegionLanguageAndEveryServiceKey)
{
    std::string t = "1700000000";
    std::string sum = Md5Hex("dP4sWq8ZrT1nLx6VbK3m" + t);
    WebReply g = api.Handle(WebRequest{"GET", "/v1/dispatch", "lang=en&country=en_US&t=" + t + "&checksum=" + sum + "&region=global", {}, ""});
    ASSERT_EQ(g.status, 200);
    Json::Value b = Body(g);
    EXPECT_EQ(b["force_region"].asString(), "global");
    EXPECT_TRUE(b["is_overseas"].asBool());
    EXPECT_EQ(b["lang"].asString(), "en");
    // The size together with the fifteen names below fixes the exact set: a missing key and an
    // extra one both fail.
    EXPECT_EQ(b["service"].size(), 15u);
    for (const char* k : {"ruz-api", "user-api", "client", "sdwan", "zovo-passport", "shieldapiv3", "personal-sdwan",
                          "userauth", "order-api", "zovo-console", "vynbox", "tk", "url", "tesklogin", "zovo-payment"})
        EXPECT_TRUE(b["service"].isMember(k)) << k;
    Json::Value m = Body(api.Handle(WebRequest{"GET", "/v1/dispatch", "t=" + t + "&checksum=" + sum + "&region=mainland", {}, ""}));
    EXPECT_EQ(m["force_region"].asString(), "mainland");
    EXPECT_FALSE(m["is_overseas"].asBool());
    // This request has no lang in its query, so the answer falls back to zh.
    EXPECT_EQ(m["lang"].asString(), "zh");

    // A fixture that pins the region answers every switch with it.
    FakeWebApi pinned;
    std::string error;
    ASSERT_TRUE(pinned.LoadFixtureText(
        R"({"accounts": [], "dispatch_proof": "dP4sWq8ZrT1nLx6VbK3m", "force_region": "mainland",
            "regions": {"mainland": {"ruz-api": "a"}, "global": {"ruz-api": "b"}}})", error)) << error;
    Json::Value p = Body(pinned.Handle(WebRequest{"GET", "/v1/dispatch", "t=" + t + "&checksum=" + sum + "&region=global", {}, ""}));
    EXPECT_EQ(p["region"].asString(), "global");
    // Only force_region is pinned. The region and the services still follow the request, which is
    // why ruz-api is "b", the global entry.
    EXPECT_EQ(p["force_region"].asString(), "mainland");
    EXPECT_EQ(p["service"]["ruz-api"].asString(), "b");
}

TEST_F(FakeWebApiTest, VersionClosureWithoutNoticeIs204AndUnknownPathsAre404)
{
    std::string token = login("alice", "alice-secret");
    // No notice is a success without a body, so callers must not try to parse one.
    EXPECT_EQ(get("/softwares/DAR_ADOROR/prohibition", token, "version=1.0&userid=0").status, 204);
    WebReply r = get("/client/v2/nothing-here", token);
    EXPECT_EQ(r.status, 404);
    // An unknown path still gets a JSON body with an error code, so clients can read it like other
    // refusals.
    EXPECT_EQ(Body(r)["code"].asInt(), 400003);
}

TEST_F(FakeWebApiTest, RecordsWhatItReceived)
{
    // Empties the log so that the count below covers just the two requests that follow.
    api.ClearReceived();
    login("alice", "alice-secret");
    get("/client/v2/bypass/route", "x");
    auto all = api.Received();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].path, "/client/v2/visitor/login");
    // Header lookup ignores case: the request was sent with "Content-Type".
    EXPECT_EQ(all[0].header("content-type"), "application/json");
    EXPECT_EQ(all[1].method, "GET");
    // The request carried a token that was never issued and is recorded all the same.
    EXPECT_EQ(api.ReceivedOn("/client/v2/bypass/route").size(), 1u);
}

TEST_F(FakeWebApiTest, BadFixtureIsAClearError)
{
    FakeWebApi other;
    std::string error;
    // The text is valid JSON, but the top level has to be an object.
    EXPECT_FALSE(other.LoadFixtureText("[1]", error));
    EXPECT_FALSE(error.empty());
    // An account entry without its "account" name makes the whole load fail.
    EXPECT_FALSE(other.LoadFixtureText(R"({"accounts":[{"password":"x"}]})", error));
    EXPECT_FALSE(other.LoadFixture("/nonexistent/fixture.json", error));
}

}  // namespace

TEST_F(FakeWebApiTest, SessionNamesTheRelayAndHandsOutTheAccountKey)
{
    // With a relay address set, the session's server field names the relay and no longer the API's
    // own address.
    api.SetRelayAddress("127.0.0.1:7443");
    for (const char* name : {"alice", "bob"}) {
        SCOPED_TRACE(name);
        // The fixture's passwords for these accounts follow one pattern, name plus "-secret", so
        // one loop serves both.
        Json::Value s = Body(get("/client/v2/visitor/get-info", login(name, std::string(name) + "-secret")));
        EXPECT_EQ(s["server"].asString(), "127.0.0.1:7443");
        // The key differs by account: for alice it is the Base64 of "key-alice".
        EXPECT_EQ(s["key"].asString(), Base64Encode(std::string("key-") + name));
        EXPECT_EQ(s["vpnstatus"].asInt(), 0);
        EXPECT_EQ(s["networkid"].asString(), "5001");
    }
    Json::Value dora = Body(get("/client/v2/visitor/get-info", login("dora", "dora-secret")));
    // An account whose term has ended can still log in and read its session; the state is told by
    // vpnstatus and the past date.
    EXPECT_EQ(dora["vpnstatus"].asInt(), 1);
    EXPECT_EQ(dora["expiredate"].asString(), "2020-01-01");
}

TEST_F(FakeWebApiTest, AnAccountTheProviderTurnsAwayGetsItsCodeAndMessage)
{
    WebReply r = post("/client/v2/visitor/login",
                      R"({"account":"erin","password":"erin-secret","isrsa":"0","logintype":"normal"})");
    // The password is right here, so the reply may give the account's own code and message.
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(Body(r)["code"].asInt(), 400001);
    EXPECT_EQ(Body(r)["message"].asString(), "account suspended by the administrator");
    // With a wrong password it is the usual refusal: the account is not revealed.
    EXPECT_EQ(Body(post("/client/v2/visitor/login",
                        R"({"account":"erin","password":"x","isrsa":"0","logintype":"normal"})"))["code"].asInt(),
              401001);
}

TEST_F(FakeWebApiTest, RecordFileHoldsNoCredential)
{
    netbase_test::TempDir dir;
    const std::string path = dir.File("record.jsonl");
    // Recording starts before the login, so that the request with the password and the later one
    // with the token both pass through the recorder.
    api.SetRecordFile(path);
    const std::string token = login("alice", "alice-secret");
    ASSERT_FALSE(token.empty());
    get("/client/v2/bypass/route", token);
    api.SetRecordFile("");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string record = text.str();
    EXPECT_NE(record.find("/client/v2/visitor/login"), std::string::npos);
    EXPECT_NE(record.find("/client/v2/bypass/route"), std::string::npos);
    // The request body is stored as a string inside a JSON line, so its quotes appear escaped.
    // Finding the account shows that the body was kept and that only its secret parts were taken
    // out.
    EXPECT_NE(record.find(R"(\"account\":\"alice\")"), std::string::npos) << record;
    EXPECT_EQ(record.find("alice-secret"), std::string::npos) << record;
    // The token was sent in the Authorization header of the second request, so headers must be
    // covered as well as bodies.
    EXPECT_EQ(record.find(token), std::string::npos) << record;
}

TEST_F(FakeWebApiTest, PathOverridesReplaceOrDelayOneAnswer)
{
    const std::string token = login("alice", "alice-secret");
    // An override belongs to a method and a path together and replaces both status and body.
    api.SetOverride("GET", "/client/v2/service/expiry-warning", 503, "{\"message\":\"busy\"}");
    WebReply r = get("/client/v2/service/expiry-warning", token);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, "{\"message\":\"busy\"}");
    // Another method of the same path is answered as usual.
    EXPECT_NE(api.Handle(WebRequest{"POST", "/client/v2/service/expiry-warning", "", {}, ""}).status, 503);

    // Status 0 keeps the usual answer and applies just the delay, here 200 ms.
    api.SetOverride("GET", "/client/v2/visitor/get-info", 0, "", 200);
    const auto start = std::chrono::steady_clock::now();
    r = get("/client/v2/visitor/get-info", token);
    // Only the lower bound is checked, since a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(Body(r).isObject());

    api.ClearOverrides();
    EXPECT_EQ(get("/client/v2/service/expiry-warning", token).status, 200);

    std::string error;
    ASSERT_TRUE(api.LoadFixtureText(R"({"accounts": [], "overrides": [{"path": "/v1/dispatch", "status": 500}]})",
                                    error))
        << error;
    // The entry names no method and still catches this GET. Without it the request, which has no
    // checksum, would get 400, so the 500 comes from the override.
    EXPECT_EQ(api.Handle(WebRequest{"GET", "/v1/dispatch", "", {}, ""}).status, 500);
    // An override has to say which path it is for; one without a path makes the load fail.
    EXPECT_FALSE(api.LoadFixtureText(R"({"accounts": [], "overrides": [{"status": 500}]})", error));
}

namespace {

// The second-factor scripts: what the check hands the sheet, the binding
// data's enrolment address, and a binding that has run out.
TEST_F(FakeWebApiTest, SecondFactorScriptsFeedTheSheet)
{
    // One row for each scripted account: the type the check should report and one field that comes
    // with it.
    struct Case {
        const char* account;
        int type;
        const char* key;
        const char* value;
    };
    for (const Case& c : {Case{"otto", 6, "mobile", "138****0009"}, Case{"sami", 5, "account", "sami"},
                          Case{"bina", 1, "bind_authstring", "as-bina"}}) {
        // IssueTokens skips the login, so the row tests the check alone and needs no password.
        const std::string token = api.IssueTokens(c.account).first;
        const Json::Value check = Body(get("/client/v2/security/otp/check", token));
        EXPECT_EQ(check["type"].asInt(), c.type) << c.account;
        EXPECT_EQ(check[c.key].asString(), c.value) << c.account;
        EXPECT_TRUE(check["allow_verify_types"].isArray()) << c.account;
    }
    const std::string bina = api.IssueTokens("bina").first;
    const Json::Value info = Body(get("/client/v2/security/otp/register", bina, "authstring=as-bina"));
    // Only the start of the address is compared, because the secret that follows it is the
    // fixture's matter.
    EXPECT_EQ(info["url"].asString().rfind("otpauth://totp/zv-test:bina?secret=", 0), 0u) << info["url"];

    const std::string beth = api.IssueTokens("beth").first;
    get("/client/v2/security/otp/register", beth, "authstring=as-beth");
    // The account's script makes this binding run out, although its data was fetched just before.
    // The reply has the same 401 and 401002 as a dead access token, so a client cannot tell the
    // two apart by the code.
    const WebReply expired =
        api.Handle(WebRequest{"PUT", "/client/v2/security/otp/active/717171", "",
                              {{"Authorization", "Bearer " + beth}, {"X-Funcs", "otp"}, {"Content-Type", "application/json"}},
                              R"({"authstring":"as-beth"})"});
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(Body(expired)["code"].asInt(), 401002);
    // The same request for bina, with her own authstring and a code her script accepts, completes
    // the binding.
    const WebReply bound =
        api.Handle(WebRequest{"PUT", "/client/v2/security/otp/active/616161", "",
                              {{"Authorization", "Bearer " + bina}, {"X-Funcs", "otp"}, {"Content-Type", "application/json"}},
                              R"({"authstring":"as-bina"})"});
    EXPECT_EQ(bound.status, 200) << bound.body;
}

}  // namespace

// The console's expiry bar and recommendation card: the fixture's texts with
// links on the peer's own host, whose pages answer without a token.
TEST_F(FakeWebApiTest, ConsoleBarAndCardLeadToThePeersPages)
{
    const std::string token = login("alice", "alice-secret");
    const Json::Value tips = Body(get("/client/v2/service/expiry-warning", token));
    const std::string content = tips["content"].asString(), highlight = tips["highlight"].asString();
    EXPECT_FALSE(content.empty());
    // The client marks the highlight inside the content, so it has to occur there word for word.
    EXPECT_NE(content.find(highlight), std::string::npos) << "the highlight lies in the content";
    // The link is built on the address given to SetSelfAddress, so following it leads back to this
    // fake.
    EXPECT_EQ(tips["renewurlv2"].asString(), "https://127.0.0.1:4443/clientH5/renew?from=console");
    const Json::Value card = Body(get("/v1/user-info/recommended", token))["list"][0];
    for (const char* field : {"content", "describe", "jump_url"}) EXPECT_FALSE(card[field].asString().empty()) << field;
    EXPECT_EQ(card["icons"]["1x"].asString().rfind("https://127.0.0.1:4443/softwares/materials/images/", 0), 0u);
    for (const char* page : {"/clientH5/renew", "/clientH5/solution"}) {
        // Handle takes the query apart from the path, so the link's "?from=console" is passed as a
        // separate field.
        const WebReply r = api.Handle(WebRequest{"GET", page, "from=console", {}, ""});
        EXPECT_EQ(r.status, 200) << page;
        EXPECT_EQ(r.content_type, "text/html; charset=utf-8") << page;
        EXPECT_NE(r.body.find("<h2 id='page'>"), std::string::npos) << page;
    }
}

// The official account: the state and its quiet time, a one-time QR code
// whose GET (the phone's scan) binds, and the unbinding's new state.
TEST_F(FakeWebApiTest, OfficialAccountStateCodeScanAndUnbind)
{
    const std::string token = login("alice", "alice-secret");
    ASSERT_FALSE(token.empty());
    // Asks the endpoint anew on each call, so every check sees the state at that moment and not an
    // earlier copy.
    auto state = [&] { return Body(get("/v1/user-info/wechat-binding-status", token)); };
    EXPECT_FALSE(state()["is_bound"].asBool());
    EXPECT_EQ(state()["hide_until"].asInt64(), 0);
    // The field is spelled is_bound; a reply that used the other spelling would be misread by
    // clients.
    EXPECT_FALSE(state().isMember("is_bind"));

    const std::string url = Body(get("/v1/user-info/wechat-qrcode", token))["url"].asString();
    ASSERT_EQ(url.rfind("https://127.0.0.1:4443/wechat/qr/", 0), 0u) << url;
    EXPECT_FALSE(state()["is_bound"].asBool()) << "fetching the code binds nothing";
    const std::string other = Body(get("/v1/user-info/wechat-qrcode", token))["url"].asString();
    // Each request gives a new code, so two open windows do not share one.
    EXPECT_NE(other, url);
    // Cuts scheme and host off the link, leaving the "/wechat/qr/..." path that Handle expects.
    const std::string path = url.substr(std::string("https://127.0.0.1:4443").size());
    EXPECT_EQ(api.Handle(WebRequest{"GET", path, "", {}, ""}).status, 200) << "the scan needs no token";
    EXPECT_TRUE(state()["is_bound"].asBool());
    EXPECT_EQ(api.Handle(WebRequest{"GET", path, "", {}, ""}).status, 404) << "once";
    EXPECT_EQ(api.Handle(WebRequest{"GET", "/wechat/qr/w99-unknown", "", {}, ""}).status, 404);

    WebReply unbind = api.Handle(WebRequest{"DELETE", "/v1/user-info/wechat-unbind", "", {{"Authorization", "Bearer " + token}}, ""});
    EXPECT_EQ(unbind.status, 200);
    // The reply to the unbinding already carries the new state, so a client need not ask again.
    EXPECT_FALSE(Body(unbind)["is_bound"].asBool());
    EXPECT_TRUE(Body(unbind).isMember("hide_until"));
    EXPECT_FALSE(state()["is_bound"].asBool());
    // A second unbinding finds nothing bound and is a bad request.
    EXPECT_EQ(api.Handle(WebRequest{"DELETE", "/v1/user-info/wechat-unbind", "", {{"Authorization", "Bearer " + token}}, ""}).status, 400);
    EXPECT_EQ(get("/v1/user-info/wechat-binding-status", "no-such-token").status, 401);

    std::string text = "{\"wechat_hide_until\": 3600, \"accounts\": [{\"account\": \"alice\", \"password\": \"alice-secret\", \"userid\": 77}]}";
    FakeWebApi quiet;
    std::string error;
    ASSERT_TRUE(quiet.LoadFixtureText(text, error)) << error;
    const std::string t2 = quiet.IssueTokens("alice").first;
    WebReply s2 = quiet.Handle(WebRequest{"GET", "/v1/user-info/wechat-binding-status", "", {{"Authorization", "Bearer " + t2}}, ""});
    // The quiet time comes from the fixture as it stands; without the setting it was 0 above.
    EXPECT_EQ(Body(s2)["hide_until"].asInt64(), 3600);
}

// The captcha page posts a token it issued; the code request takes a
// present captcha answer only when issued, and only once.
TEST_F(FakeWebApiTest, CaptchaPageIssuesTokensTheCodeRequestTakesOnce)
{
    WebReply page = api.Handle(WebRequest{"GET", "/AliyunCaptcha", "", {}, ""});
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type.rfind("text/html", 0), 0u);
    const size_t at = page.body.find("{val:'");
    ASSERT_NE(at, std::string::npos);
    // The marker {val:' is six characters long, so the token starts at at + 6 and runs to the next
    // quote. With the marker at 100 and the quote at 120 the length is 120 - 106 = 14.
    const std::string token = page.body.substr(at + 6, page.body.find('\'', at + 6) - at - 6);
    EXPECT_NE(page.body.find("messageHandlers.AliyunCaptchaSuccess.postMessage"), std::string::npos);
    // A null pointer leaves the captcha field out altogether, which is a different case from
    // sending a wrong answer.
    auto send = [&](const Json::Value* captcha) {
        Json::Value b(Json::objectValue);
        b["length"] = 6;
        b["target"] = "13800000001";
        b["plan_alias"] = "login";
        b["send_voice_confirm"] = 0;
        b["timestamp"] = static_cast<Json::Int64>(now);
        // The checksum joins plan, target, path and time in this order, so it must use the same
        // values as the fields above; otherwise a 400 could come from it and not from the captcha.
        b["checksum"] = Md5Hex("login13800000001/seccode/mobile" + std::to_string(now));
        b["brand_id"] = 7;
        b["aliyun_captcha_sceneid"] = "zv-test-scene";
        if (captcha) b["aliyun_captcha_response"] = *captcha;
        return post("/seccode/mobile", b.toStyledString()).status;
    };
    const Json::Value made_up("cap-0-made-up"), number(7), issued(token);
    EXPECT_EQ(send(&made_up), 400);
    // An answer that is not a string is refused like an unknown one.
    EXPECT_EQ(send(&number), 400);
    // The two refusals before this one did not use up the issued token.
    EXPECT_EQ(send(&issued), 200);
    EXPECT_EQ(send(&issued), 400) << "once";
    EXPECT_EQ(send(nullptr), 200) << "a request without an answer is the scene's matter";

    // A test's page in place of it is served as a page.
    api.SetOverride("GET", "/AliyunCaptcha", 200, "<!DOCTYPE html><html><body>silent</body></html>");
    // SetOverride is given no content type, yet a body that is an HTML document must go out as
    // HTML for a web view to show it.
    EXPECT_EQ(api.Handle(WebRequest{"GET", "/AliyunCaptcha", "", {}, ""}).content_type.rfind("text/html", 0), 0u);
}

TEST_F(FakeWebApiTest, RecommendationPageOpensTheOfficialAccountWindowOnlyWhenAsked)
{
    // Both fakes get the same request, so the difference between the two pages comes from the
    // fixture's recommend_opens_wechat setting alone.
    WebReply plain = api.Handle(WebRequest{"GET", "/clientH5/appPcHomePage", "zovoToken=x", {}, ""});
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body.find("openWechatAccountStatus"), std::string::npos);
    FakeWebApi asked;
    std::string error;
    ASSERT_TRUE(asked.LoadFixtureText("{\"recommend_opens_wechat\": true, \"accounts\": []}", error)) << error;
    WebReply opens = asked.Handle(WebRequest{"GET", "/clientH5/appPcHomePage", "zovoToken=x", {}, ""});
    EXPECT_NE(opens.body.find("messageHandlers.openWechatAccountStatus.postMessage"), std::string::npos);
}
