/*
 * Runs requests through the API manager against a local TLS peer and checks each stage: choosing
 * the host, refusing early, adding headers and tokens, and turning replies or transport errors
 * into a status and a text. Results arrive by callback, so the tests pump the runtime until one is
 * there and then read what the peer received. The private domain source, the domain service and
 * the settings manager are shared statics, which is why tests reset or replace them before relying
 * on a rule. The last two tests cover the start-up wiring from settings to requests and the
 * parsing of a typed private server address.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/api/api_start_up.h"
#include "app/api/private_server_address.h"
#include "app/api/ruz_api_mgr.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/api/tests/pipeline_support.h"

namespace {

using apitest::FailInto;
using apitest::OkInto;
using apitest::Result;

// Adds helpers to the peer fixture for building a URL, setting the private domain and looking up
// the peer's latest request on a path.
class Pipeline : public apitest::PeerFixture {
protected:
    // The builder answers through a callback that may come later, so this pumps the runtime until
    // a value is there. The result "(none)" means no answer came, which keeps it apart from "", a
    // real answer that refuses to build a URL.
    std::string Build(const std::string& path)
    {
        std::optional<std::string> got;
        RuzApiMgr::_buildFullUrlWithPath(path, [&got](const std::string& u) { got = u; });
        EXPECT_TRUE(env.Until([&] { return got.has_value(); }));
        return got.value_or("(none)");
    }
    // The lambda copies both values because the manager calls it after this function has returned.
    void PrivateDomain(bool use, const std::string& domain)
    {
        RuzApiMgr::setPrivateDomainSource([use, domain] { return RuzApiPrivateDomain{use, domain}; });
    }
    // The pointer leads into last_, so the next call replaces what it points to. Tests check it
    // for null first, because last_.back() on an empty vector is undefined.
    const zv_test::WebRequest* Last(const std::string& path)
    {
        last_ = peer->api().ReceivedOn(path);
        return last_.empty() ? nullptr : &last_.back();
    }
    std::vector<zv_test::WebRequest> last_;
};

// The rules are tried from the top: an absolute URL, the private server, the account's address or
// the domain service depending on the path's kind, and last the built-in hosts. Each step below
// switches off the rule before it to reach the next.
TEST_F(Pipeline, UrlRulesInTheirOrder)
{
    PrivateDomain(true, "priv.example.test/");
    // An absolute URL passes unchanged even while a private server is in use.
    EXPECT_EQ(Build("http://abs.example.test/p"), "http://abs.example.test/p");
    // Exactly one slash joins host and path, whether the domain ends with one or the path lacks
    // one.
    EXPECT_EQ(Build("v1/dns/info"), "https://priv.example.test/v1/dns/info");
    EXPECT_EQ(Build("/v1/dns/info"), "https://priv.example.test/v1/dns/info");
    // The switch decides, not the text: the domain is still given here but no longer used.
    PrivateDomain(false, "priv.example.test");
    env.acc().setApiAddress("acc.example.test");
    EXPECT_EQ(Build("/client/v2/visitor/login"), "https://acc.example.test/client/v2/visitor/login");
    // An address that already has its scheme does not get a second one.
    env.acc().setApiAddress("https://acc.example.test");
    EXPECT_EQ(Build("/client/v2/visitor/login"), "https://acc.example.test/client/v2/visitor/login");
    // Other kinds ask the dynamic-domain service (the peer names itself).
    EXPECT_EQ(Build("/v1/dns/info"), "https://" + peer->authority() + "/v1/dns/info");
    env.acc().setApiAddress("");
    // A service with nothing to say: the built-in hosts.
    peer->api().SetOverride("GET", "/v1/dispatch", 503, "{}");
    // Drops the hosts loaded by the earlier build; without this the service could answer from them
    // and the 503 would not be noticed.
    ZovoDynamicDomainService::sharedInstance().resetForTesting();
    EXPECT_EQ(Build("/v1/dns/info"), "https://sdwan.invalid/v1/dns/info");
    // The built-in host depends on the kind too: this path has kind 1 and "/v1/dns/info" has kind
    // 3.
    EXPECT_EQ(Build("/users/1"), "https://product.invalid/users/1");
}

// Each row must fail through the failure callback, on the main thread, before anything is sent.
TEST_F(Pipeline, RefusalsBeforeAnyTraffic)
{
    struct Row {
        const char* name;
        bool reachable;
        uint64_t method;
        std::string url;
        std::optional<HttpHeaders> header;
        int64_t code;
        std::string message;
    };
    // The plain-HTTP row needs a token to carry, since its refusal is about sending credentials.
    env.acc().signIn("uid-token-1");
    const Row rows[] = {
        {"no network", false, 0, "/client/v2/vpnid/status", std::nullopt, 500, "当前网络不可用，请检查您的网络是否异常"},
        {"method 4", true, 4, Url("/x"), std::nullopt, 500, "不支持的请求方法"},
        {"token over http", true, 0, "http://127.0.0.1:1/x", std::nullopt, 500, "请求地址不安全：凭据不经明文 HTTP 发送"},
    };
    for (const Row& r : rows) {
        // Set for each row, because the first one turns the network off and the others must not
        // fail for that reason.
        env.reach().Set(r.reachable);
        Result res;
        // Counted per row, so that an equal number afterwards shows this request never reached the
        // peer.
        const size_t before = peer->api().Received().size();
        RuzApiMgr::requestWithUrl(r.url, r.method, r.header, Json::Value(), false, OkInto(res), FailInto(res));
        ASSERT_TRUE(Wait(res)) << r.name;
        EXPECT_FALSE(res.ok) << r.name;
        EXPECT_TRUE(res.on_main) << r.name;
        EXPECT_EQ(res.code, r.code) << r.name;
        EXPECT_EQ(res.message, r.message) << r.name;
        EXPECT_EQ(peer->api().Received().size(), before) << r.name;
    }
    EXPECT_EQ(env.log().Count("[RuzApiMgr] /client/v2/vpnid/status - 当前网络不可用"), 1u);
}

TEST_F(Pipeline, RepliesDeliverStatusOrTheirErrorText)
{
    auto [access, refresh] = peer->api().IssueTokens("alice");
    env.acc().signIn(access);
    // The override fixes the peer's answer for this method and path, so the result does not depend
    // on the fixture's data.
    peer->api().SetOverride("GET", "/client/v2/vpnid/status", 200, R"({"status":1})");
    // A good call: status and reply.
    Result ok;
    RuzApiMgr::requestWithUrl(Url("/client/v2/vpnid/status"), 0, std::nullopt, Json::Value(), false, OkInto(ok),
                              FailInto(ok));
    ASSERT_TRUE(Wait(ok));
    EXPECT_TRUE(ok.ok) << ok.message;
    EXPECT_EQ(ok.code, 200);
    ASSERT_NE(Last("/client/v2/vpnid/status"), nullptr);
    EXPECT_EQ(last_.back().header("Authorization"), "Bearer " + access);

    struct Row {
        int status;
        const char* body;
        std::string want;
    };
    // The rows show which text wins. A known error string or code beats the server's message, so
    // code 401002 with message "m" gives the sign-in text. An unknown code such as 999 leaves the
    // server's message, and an empty message gives the general unknown-error text.
    const Row rows[] = {
        {401, R"({"error":"user/wrong_password"})", "The account or password is wrong."},
        {500, R"({"message":""})", ZovoBaseApi::localized("ZOVO_ERROR_UNKNOWN")},
        {400, R"({"code":401002,"message":"m"})", "Your sign-in has expired, please sign in again."},
        {400, R"({"code":999,"message":"server says"})", "server says"},
        {204, "", ""},
    };
    for (const Row& r : rows) {
        peer->api().SetOverride("POST", "/client/v2/thing", r.status, r.body);
        Result res;
        Json::Value p(Json::objectValue);
        p["a"] = 1;
        RuzApiMgr::requestWithUrl(Url("/client/v2/thing"), 1, std::nullopt, p, false, OkInto(res), FailInto(res));
        ASSERT_TRUE(Wait(res)) << r.status;
        // The code handed on is the HTTP status and not the number in the body: the row with
        // 401002 reports 400.
        EXPECT_EQ(res.code, r.status);
        if (r.status == 204) {
            EXPECT_TRUE(res.ok);
            // A 204 has no body to parse and still counts as success, with a null reply.
            EXPECT_TRUE(res.reply.isNull());
        } else {
            EXPECT_FALSE(res.ok);
            EXPECT_EQ(res.message, r.want) << r.body;
        }
    }
    // POST bodies are pretty-printed JSON; DELETE carries no parameters.
    ASSERT_NE(Last("/client/v2/thing"), nullptr);
    EXPECT_NE(last_.back().body.find("\n"), std::string::npos);
    // The last request on this path is the one from the 204 row; its parameters were sent like the
    // others.
    EXPECT_EQ(last_.back().json()["a"].asInt(), 1);
    peer->api().SetOverride("DELETE", "/client/v2/gone", 200, "{}");
    Result del;
    Json::Value p(Json::objectValue);
    p["x"] = "y";
    // Method 3 is DELETE. The parameter x is given here so that its absence from both body and
    // query can be checked.
    RuzApiMgr::requestWithUrl(Url("/client/v2/gone"), 3, std::nullopt, p, false, OkInto(del), FailInto(del));
    ASSERT_TRUE(Wait(del));
    ASSERT_NE(Last("/client/v2/gone"), nullptr);
    EXPECT_EQ(last_.back().body, "");
    EXPECT_EQ(last_.back().query, "");
}

// The first half asks for headers by type: 2 gives the UID token, 1 the Zovo token, 0 follows the
// account, and 7 gives only the content type. The second half sends requests and reads the headers
// the peer saw.
TEST_F(Pipeline, HeadersFollowTheCallersChoice)
{
    env.acc().signIn("uid-token-1", "zovo-token-1");
    EXPECT_EQ(RuzApiMgr::headerWithType(2)["Authorization"], "Bearer uid-token-1");
    EXPECT_EQ(RuzApiMgr::headerWithType(1)["Authorization"], "Bearer zovo-token-1");
    env.acc().setZovoAccount(true);
    // Type 0 picks the Zovo token here because the account was flagged as a Zovo account one line
    // earlier.
    EXPECT_EQ(RuzApiMgr::headerWithType(0)["Authorization"], "Bearer zovo-token-1");
    EXPECT_EQ(RuzApiMgr::headerWithType(7).count("Authorization"), 0u);
    EXPECT_EQ(RuzApiMgr::headerWithType(7)["Content-Type"], "application/json");

    // Each request gets a path of its own, so its headers can be found even though two of them run
    // at the same time.
    for (const auto& path : {"/client/v2/a", "/client/v2/b", "/client/v2/c"})
        peer->api().SetOverride("GET", path, 200, "{}");
    Result a, b, c;
    // No header: the UID token.
    RuzApiMgr::requestWithUrl(Url("/client/v2/a"), 0, std::nullopt, Json::Value(), false, OkInto(a), FailInto(a));
    // A header without Authorization goes without one.
    RuzApiMgr::requestWithUrl(Url("/client/v2/b"), 0, HttpHeaders{{"X-A", "1"}}, Json::Value(), false, OkInto(b),
                              FailInto(b));
    ASSERT_TRUE(Wait(a));
    ASSERT_TRUE(Wait(b));
    ASSERT_NE(Last("/client/v2/a"), nullptr);
    // The account is still flagged as a Zovo account, yet a request without a header takes the UID
    // token and not the one type 0 would pick.
    EXPECT_EQ(last_.back().header("Authorization"), "Bearer uid-token-1");
    ASSERT_NE(Last("/client/v2/b"), nullptr);
    // A header given without Authorization is taken as a choice to send no token, while the
    // missing content type is still filled in.
    EXPECT_FALSE(last_.back().has_header("Authorization"));
    EXPECT_EQ(last_.back().header("Content-Type"), "application/json");
    // Through the gate: the caller's content type stays and the UID token is added.
    RuzApiMgr::requestWithUrl(Url("/client/v2/c"), 0, HttpHeaders{{"Content-Type", "application/x-www-form-urlencoded"}},
                              Json::Value(), true, OkInto(c), FailInto(c));
    ASSERT_TRUE(Wait(c));
    ASSERT_NE(Last("/client/v2/c"), nullptr);
    EXPECT_EQ(last_.back().header("Content-Type"), "application/x-www-form-urlencoded");
    // With the gate switched on, the same kind of header does get a token; only the fifth argument
    // differs from the request before.
    EXPECT_EQ(last_.back().header("Authorization"), "Bearer uid-token-1");
}

TEST_F(Pipeline, TokensGoOnlyToProviderHosts)
{
    env.acc().signIn("uid-token-1");
    // The peer under another name: not a provider host.
    const std::string other = "https://localhost:" + std::to_string(peer->port()) + "/client/v2/o";
    // The name leads to the same server, but the decision rests on the host's text and not on
    // where it leads.
    EXPECT_FALSE(RuzApiMgr::isProviderUrl(other));
    EXPECT_TRUE(RuzApiMgr::isProviderUrl(Url("/x")));
    EXPECT_TRUE(RuzApiMgr::isProviderUrl("https://product.invalid/x"));
    RuzApiMgr::setPrivateDomainSource([] { return RuzApiPrivateDomain{true, "priv.example.test"}; });
    // The private server is recognised by host alone: it was given without a port and the URL uses
    // 8443.
    EXPECT_TRUE(RuzApiMgr::isProviderUrl("https://priv.example.test:8443/x"));
    RuzApiMgr::setPrivateDomainSource(nullptr);
    EXPECT_FALSE(RuzApiMgr::isProviderUrl("https://evil.example/x"));
}

TEST_F(Pipeline, RefusedCertificateLogsTheUserOutOnlyForThatError)
{
    env.acc().signIn("uid-token-1");
    // A server whose certificate nobody vouches for.
    zvtest::KeyAndCert self;
    self.key = zvtest::MakeKey();
    self.cert = zvtest::MakeCert(self.key.get(), "127.0.0.1", nullptr, false, "IP:127.0.0.1");
    zv_test::TestHttpServer s;
    zv_test::TestHttpServer::Options o;
    o.tls = true;
    // The options hold raw pointers into self, which is declared before the server and so is
    // destroyed after it.
    o.cert = self.cert.get();
    o.key = self.key.get();
    std::string error;
    ASSERT_TRUE(s.Start(o, error)) << error;
    Result r;
    RuzApiMgr::requestWithUrl("https://127.0.0.1:" + std::to_string(s.port()) + "/x", 0, std::nullopt, Json::Value(),
                              false, OkInto(r), FailInto(r));
    ASSERT_TRUE(Wait(r));
    // Lets work queued behind the failure callback finish, so the logout count checked below is
    // final.
    env.rt().RunUntilIdle();
    // No HTTP status ever arrived; 500 stands in for a transport failure, and the reply carries
    // the transport's own code.
    EXPECT_EQ(r.code, 500);
    EXPECT_EQ(r.message, LocalizedString("VERIFY_HTTPS_FAILURE"));
    EXPECT_EQ(r.reply["error_code"].asInt64(), HttpError::kCancelled);
    ASSERT_EQ(env.acc().logouts().size(), 1u);
    EXPECT_TRUE(env.acc().logouts()[0].clean);
    // Any other transport failure: 500 with the base text, no logout.
    s.Stop();
    Result lost;
    RuzApiMgr::requestWithUrl("https://127.0.0.1:" + std::to_string(s.port()) + "/x", 0, std::nullopt, Json::Value(),
                              false, OkInto(lost), FailInto(lost));
    ASSERT_TRUE(Wait(lost));
    env.rt().RunUntilIdle();
    EXPECT_EQ(lost.code, 500);
    EXPECT_EQ(lost.message, ZovoBaseApi::localized("ZOVO_ERROR_HTTP_500"));
    // No answer at all: the detail is the transport's error object.
    EXPECT_TRUE(RuzAccMgr::IsErrorObject(lost.reply));
    EXPECT_EQ(lost.reply["error_domain"].asString(), HttpError::kDomain);
    EXPECT_LT(lost.reply["error_code"].asInt64(), 0);
    // Still the one logout from the certificate error; the lost connection added none.
    EXPECT_EQ(env.acc().logouts().size(), 1u);
}

TEST_F(Pipeline, DomainReturnsThePrivateServerAsStoredAndNeverWaitsOnTheMainThread)
{
    RuzApiMgr::setPrivateDomainSource([] { return RuzApiPrivateDomain{true, "priv.example.test/"}; });
    // The slash at the end is kept here, unlike in the URL builder, so a caller that appends a
    // path must deal with it.
    EXPECT_EQ(RuzApiMgr::domain(), "priv.example.test/");
    RuzApiMgr::setPrivateDomainSource(nullptr);
    env.acc().setApiAddress("acc.example.test");
    EXPECT_EQ(RuzApiMgr::domain(), "https://acc.example.test");
    env.acc().setApiAddress("");
    // On the main thread with nothing loaded: the built-in host at once.
    EXPECT_EQ(RuzApiMgr::domain(), "https://product.invalid");
    // Once loaded: the service's host.
    bool done = false;
    // The load is started explicitly, because domain() on the main thread answers from what is
    // already there.
    ZovoDynamicDomainService::sharedInstance().refreshWithCompletion([&done](bool) { done = true; });
    ASSERT_TRUE(env.Until([&] { return done; }));
    EXPECT_EQ(RuzApiMgr::domain(), "https://" + peer->authority());
}

}  // namespace

namespace {

// The settings manager's switch and private server reach the request layer
// and the pipeline once the program's start has connected them.
TEST_F(Pipeline, StartUpConnectsTheSettings)
{
    // Starts from fresh settings, so values left by another test cannot reach the connections made
    // by the start-up call.
    RuzConfigurationManager::resetDefaultManagerForTesting();
    RuzApiStartUp();
    // Checks off without a private server exempt nothing; with one, its
    // host and port alone; never every server.
    RuzConfigurationManager::setHttpsVerify(false);
    // Settings changes reach the request layer through queued work, so the queue is drained before
    // each check.
    env.rt().RunUntilIdle();
    EXPECT_FALSE(BaseHttpRequestMgr::defaultMgr().isIgnoreAuth());
    EXPECT_TRUE(BaseHttpRequestMgr::defaultMgr().ignoreAuthHosts().empty());
    RuzConfigurationManager::setPrivateDomain("Priv.example.test:8443/");
    RuzConfigurationManager::syncSSLVerification();
    env.rt().RunUntilIdle();
    EXPECT_FALSE(BaseHttpRequestMgr::defaultMgr().isIgnoreAuth());
    // The exemption is stored in lower case, without the slash, and with its port:
    // "Priv.example.test:8443/" becomes "priv.example.test:8443".
    EXPECT_EQ(BaseHttpRequestMgr::defaultMgr().ignoreAuthHosts(), std::vector<std::string>{"priv.example.test:8443"});
    // Turning the checks back on must empty the list even though the private server is still set.
    RuzConfigurationManager::setHttpsVerify(true);
    env.rt().RunUntilIdle();
    EXPECT_FALSE(BaseHttpRequestMgr::defaultMgr().isIgnoreAuth());
    EXPECT_TRUE(BaseHttpRequestMgr::defaultMgr().ignoreAuthHosts().empty());
    RuzConfigurationManager::setPrivateDomain("priv.example.test");
    env.rt().RunUntilIdle();
    // This test never calls setPrivateDomainSource before this point, so the host can only come
    // through the start-up's connection.
    EXPECT_EQ(Build("/v1/dns/info"), "https://priv.example.test/v1/dns/info");
    // A stored plain-HTTP private server gets no URL at all.
    RuzConfigurationManager::setPrivateDomain("http://priv.example.test");
    env.rt().RunUntilIdle();
    // The builder does answer, with an empty URL, rather than fall back to another host.
    EXPECT_EQ(Build("/v1/dns/info"), "");
    RuzConfigurationManager::setPrivateDomain("");
    env.rt().RunUntilIdle();
    // The connections made at start-up live in static state and would outlast this test, so both
    // hooks and the manager are cleared.
    RuzApiMgr::setPrivateDomainSource(nullptr);
    RuzConfigurationManager::setIgnoreAuthSink(nullptr);
    RuzConfigurationManager::resetDefaultManagerForTesting();
}

}  // namespace

namespace {

// The private server's address rule: HTTPS only, a host, nothing that could
// change the request line; the base keeps the text as typed but one "/".
TEST(PrivateServerAddressRule, OnlyHttpsWithAHostIsUsable)
{
    using K = PrivateServerAddress;
    struct Row {
        const char* typed;
        K::Kind kind;
        const char* base;
        const char* hostPort;
    };
    const Row rows[] = {
        {"127.0.0.1:8443/", K::kUsable, "https://127.0.0.1:8443", "127.0.0.1:8443"},
        {"vpn.example.test", K::kUsable, "https://vpn.example.test", "vpn.example.test:443"},
        {"HTTPS://Vpn.Example.test/api/", K::kUsable, "https://Vpn.Example.test/api", "vpn.example.test:443"},
        {"https://[::1]:9443", K::kUsable, "https://[::1]:9443", "[::1]:9443"},
        {"http://vpn.example.test", K::kNotHttps, "", ""},
        {"HTTP://vpn.example.test", K::kNotHttps, "", ""},
        {"ftp://vpn.example.test", K::kNotHttps, "", ""},
        {"https://", K::kMalformed, "", ""},
        {"vpn example.test", K::kMalformed, "", ""},
        {"vpn.example.test\r\nHost: x", K::kMalformed, "", ""},
        {"https://user:pw@vpn.example.test", K::kMalformed, "", ""},
        {"vpn.example.test:0", K::kMalformed, "", ""},
        {"vpn.example.test:70000", K::kMalformed, "", ""},
        {"http:vpn.example.test", K::kMalformed, "", ""},
        {"", K::kMalformed, "", ""},
    };
    for (const Row& r : rows) {
        const PrivateServerAddress a = ParsePrivateServerAddress(r.typed);
        EXPECT_EQ(a.kind, r.kind) << r.typed;
        EXPECT_EQ(a.base, r.base) << r.typed;
        EXPECT_EQ(a.hostPort, r.hostPort) << r.typed;
        // An unusable address gives an empty check URL, so the expected value hangs on whether the
        // row's base is empty.
        EXPECT_EQ(PrivateServerCheckURL(r.typed), *r.base ? std::string(r.base) + "/client/v2/privacy/check" : "")
            << r.typed;
    }
}

}  // namespace
