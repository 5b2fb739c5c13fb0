/*
 * Checks how a short link is put together from a type number, a region-dependent path and a domain
 * that may first have to be loaded, and how a finished link gets the user's id. Path lookups need
 * no network; building a whole URL asks the shared domain service, either at once with an empty
 * result when nothing is loaded, or through a callback after a load. Tests that load a domain call
 * Peer() first, which starts a server and points the settings at it. The log lines are part of
 * what is checked, so their wording matters here.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/api/ruz_short_link.h"
#include "app/api/tests/api_test_env.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/runtime/dispatch.h"
#include "netlibs/http_call/http_callmgr.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/webapi/webapi_server.h"

namespace {

// The CA and the server certificate are made once for the suite, while each test that needs a
// server starts its own.
class ShortLinks : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ca_ = new zvtest::TestCA("short link ca");
        leaf_ = new zvtest::KeyAndCert(ca_->Issue("127.0.0.1", "IP:127.0.0.1"));
        http::initialize();
    }
    static void TearDownTestSuite()
    {
        delete leaf_;
        delete ca_;
    }
    // Starts a peer and makes the settings lead to it. The authority is read after the start, when
    // the server is listening. The caller must keep the returned pointer as long as requests may
    // still run.
    std::unique_ptr<zv_test::WebApiServer> Peer()
    {
        auto s = std::make_unique<zv_test::WebApiServer>();
        std::string error;
        EXPECT_TRUE(s->api().LoadFixture(apitest::SourceDir() + "/../testing/fixtures/webapi_fixture.json", error))
            << error;
        zv_test::WebApiServer::Options o;
        o.cert_pem = leaf_->CertPem();
        o.key_pem = zv_test::PrivateKeyPem(leaf_->key.get());
        EXPECT_TRUE(s->Start(o, error)) << error;
        Json::Value v = apitest::Env::DefaultSettings();
        v["dispatch_gateway"] = s->authority();
        // The client has to accept the test CA, or the TLS handshake with the peer would fail.
        v["ca_file"] = ca_->CAFile();
        env.SetSettings(v);
        return s;
    }
    apitest::Env env;
    ZovoDynamicDomainService& svc = ZovoDynamicDomainService::sharedInstance();
    static zvtest::TestCA* ca_;
    static zvtest::KeyAndCert* leaf_;
};
zvtest::TestCA* ShortLinks::ca_ = nullptr;
zvtest::KeyAndCert* ShortLinks::leaf_ = nullptr;

TEST_F(ShortLinks, EveryTypeInBothRegions)
{
    // Types with a path of their own in the global region; for others the mainland path is used
    // there too.
    const std::map<int64_t, std::string> global_own = {{3, "/rccsqc"},  {4, "/XXZJrq"},  {17, "/JrqWXd"},
                                                       {19, "/sYJXZb"}, {23, "/csYtYt"}, {24, "/qIZtId"},
                                                       {45, "/racqWd"}, {49, "/WdYXJb"}};
    // The mainland paths are collected before the region is switched, as a baseline for the second
    // pass.
    std::map<int64_t, std::string> mainland;
    for (int64_t t = 0; t <= 51; ++t) mainland[t] = RuzShortLink::getShortLinkPath(t);
    for (int64_t t = 0; t <= 51; ++t) {
        const std::string& p = mainland[t];
        // These two types exist but have a path only in the global region.
        if (t == 23 || t == 24) {
            EXPECT_EQ(p, "") << t;
            continue;
        }
        // Seven characters are the slash and six more; "/d/chat" fits this as well.
        EXPECT_EQ(p.size(), 7u) << t;
        EXPECT_EQ(p[0], '/') << t;
    }
    EXPECT_EQ(mainland[0], "/tcGXZd");
    EXPECT_EQ(mainland[10], "/d/chat");
    // Two types may share a path, so a path does not identify its type.
    EXPECT_EQ(mainland[29], mainland[33]);
    // One line so far, because the loop asked for type 23 once.
    EXPECT_EQ(env.log().Count("[RuzShortLink] No path for type: 23"), 1u);
    svc.presetRegionForOverseasBuild("global");
    for (int64_t t = 0; t <= 51; ++t) {
        const auto own = global_own.find(t);
        // For example, type 3 changes to "/rccsqc", while type 0 has no entry of its own and keeps
        // "/tcGXZd".
        EXPECT_EQ(RuzShortLink::getShortLinkPath(t), own != global_own.end() ? own->second : mainland[t]) << t;
    }
    EXPECT_EQ(RuzShortLink::getShortLinkPath(3), "/rccsqc");
    EXPECT_EQ(RuzShortLink::getShortLinkPath(0), "/tcGXZd");
    // The numbers just past each end of the range 0 to 51. They are logged as unknown, unlike 23
    // and 24, which are known but lack a mainland path.
    for (int64_t t : {52, -1}) {
        EXPECT_EQ(RuzShortLink::getShortLinkPath(t), "");
        EXPECT_EQ(env.log().Count("[RuzShortLink] Unknown short link type: " + std::to_string(t)), 1u);
    }
    EXPECT_EQ(RuzShortLink::ruz_shortLinkPathMap().size(), 52u);
}

TEST_F(ShortLinks, NoPathAnswersNilWithoutAskingForADomain)
{
    // The peer is there to show that it is not asked.
    auto peer = Peer();
    for (int64_t t : {23, 52, -1}) {
        env.log().Clear();
        bool called = false;
        // Starts with a value, so that an empty result can only have been set by the callback.
        std::optional<std::string> got = "unset";
        RuzShortLink::getShortLinkURL(t, [&](const std::optional<std::string>& u) {
            called = true;
            got = u;
        });
        EXPECT_TRUE(called) << t;  // at once
        EXPECT_FALSE(got) << t;
        EXPECT_EQ(env.log().Count("[RuzShortLink] Invalid short link type: " + std::to_string(t)), 1u);
    }
    // The log was cleared at the start of each round, so only the lines for -1 are left.
    EXPECT_EQ(env.log().Count("[RuzShortLink] Unknown short link type: -1"), 1u);
    EXPECT_EQ(peer->api().ReceivedOn("/v1/dispatch").size(), 0u);
    // An empty callback is logged and leads to no crash, even for a type that has a path.
    RuzShortLink::getShortLinkURL(0, RuzShortLink::URLBlock());
    EXPECT_EQ(env.log().Count("[RuzShortLink] Completion block is nil"), 1u);
}

TEST_F(ShortLinks, CompletionFormLoadsTheDomainOnTheMainQueue)
{
    auto peer = Peer();
    // The immediate form does not wait for a load: with no domain yet it returns an empty string
    // and logs why.
    EXPECT_EQ(RuzShortLink::getShortLinkURL(3), "");
    EXPECT_EQ(env.log().Count("[RuzShortLink] Domain not initialized for type: 3"), 1u);
    std::optional<std::string> got;
    bool on_main = false;
    bool done = false;
    RuzShortLink::getShortLinkURL(3, [&](const std::optional<std::string>& u) {
        got = u;
        on_main = Runtime::Current()->IsMainThread();
        done = true;
    });
    EXPECT_FALSE(done);  // the domains are being loaded
    ASSERT_TRUE(env.Until([&] { return done; }));
    EXPECT_TRUE(on_main);
    // No region was preset, so type 3 gets its mainland path and not "/rccsqc".
    EXPECT_EQ(got, "https://" + peer->authority() + "/sIbWJd");
    EXPECT_EQ(env.log().Count("[RuzShortLink] Short link URL: https://" + peer->authority() + "/sIbWJd"), 1u);
    // Loaded now: the immediate form and an answer on the calling thread.
    EXPECT_EQ(RuzShortLink::getShortLinkURL(0), "https://" + peer->authority() + "/tcGXZd");
    done = false;
    RuzShortLink::getShortLinkURL(10, [&](const std::optional<std::string>& u) {
        got = u;
        done = true;
    });
    // No pumping in between: with the domain loaded, the callback runs before the call returns.
    EXPECT_TRUE(done);
    EXPECT_EQ(got, "https://" + peer->authority() + "/d/chat");
    // One load served all the links built in this test.
    EXPECT_EQ(peer->api().ReceivedOn("/v1/dispatch").size(), 1u);
}

TEST_F(ShortLinks, FailedDomainLoadAnswersNil)
{
    auto peer = Peer();
    peer->api().SetOverride("GET", "/v1/dispatch", 503, "{}");
    bool done = false;
    std::optional<std::string> got = "unset";
    RuzShortLink::getShortLinkURL(3, [&](const std::optional<std::string>& u) {
        got = u;
        done = true;
    });
    ASSERT_TRUE(env.Until([&] { return done; }));
    // A failed load gives no value at all, rather than a link without a host.
    EXPECT_FALSE(got);
    EXPECT_EQ(env.log().Count("[RuzShortLink] Failed to get domain for type: 3"), 1u);
}

TEST_F(ShortLinks, BuildWithDomain)
{
    struct Row {
        std::string domain, path, want;
    };
    // An http scheme is replaced by https, and just one slash is taken off the domain's end:
    // "s.example.test//" with "x" leaves "s.example.test/" plus "/x", hence the double slash.
    for (const Row& r : {Row{"https://s.example.test/", "abc", "https://s.example.test/abc"},
                         Row{"http://s.example.test", "/abc", "https://s.example.test/abc"},
                         Row{"s.example.test", "/abc", "https://s.example.test/abc"},
                         Row{"s.example.test//", "x", "https://s.example.test//x"}})
        EXPECT_EQ(RuzShortLink::ruz_buildURLWithDomain(r.domain, r.path), r.want) << r.domain;
}

TEST_F(ShortLinks, UrlBuilderAddsTheUserIdOnlyForTheShortener)
{
    Json::Value v = apitest::Env::DefaultSettings();
    v[RuzURLBuilder::kShortenerHostSetting] = "s.example.test";
    env.SetSettings(v);
    // The id added below belongs to the signed-in account, so there has to be one.
    env.acc().signIn("tok");
    struct Row {
        std::string in, want;
    };
    for (const Row& r : {
             Row{"https://s.example.test/abc", "https://s.example.test/abc?userid=77"},
             Row{"s.example.test/abc", "https://s.example.test/abc?userid=77"},
             Row{"https://s.example.test/abc?x=1", "https://s.example.test/abc?x=1&userid=77"},
             Row{"https://S.Example.Test:443/abc", "https://S.Example.Test:443/abc?userid=77"},
             Row{"https://m.s.example.test/a", "https://m.s.example.test/a?userid=77"},
             Row{"https://other.test/abc", "https://other.test/abc"},
             Row{"https://s.example.test.evil.test/abc", "https://s.example.test.evil.test/abc"},
             Row{"https://evil-s.example.test/abc", "https://evil-s.example.test/abc"},
             Row{"https://s.example.test@evil.test/abc", "https://s.example.test@evil.test/abc"},
             Row{"https://evil.test/?u=s.example.test", "https://evil.test/?u=s.example.test"},
             Row{"http://s.example.test/abc", "http://s.example.test/abc"},
             Row{"ftp://s.example.test/abc", "ftp://s.example.test/abc"},
         })
        EXPECT_EQ(RuzURLBuilder::buildURLWithString(r.in, true), r.want) << r.in;
    // With the flag off, even a link to the shortener stays as it is.
    EXPECT_EQ(RuzURLBuilder::buildURLWithString("https://s.example.test/abc", false), "https://s.example.test/abc");
    EXPECT_EQ(RuzURLBuilder::buildURLWithString("", true), "");
    EXPECT_EQ(env.log().Count("[RuzURLBuilder] URL 字符串为空"), 1u);
}

// An explicit scheme stays as it is, so that the opener refuses what is not
// https; only a text without one is taken as an https address.
TEST_F(ShortLinks, UrlBuilderKeepsAnExplicitScheme)
{
    struct Row {
        std::string in, want;
    };
    for (const Row& r : {
             Row{"file:///etc/passwd", "file:///etc/passwd"},
             Row{"FILE:///etc/passwd", "FILE:///etc/passwd"},
             Row{"file:relative/name", "file:relative/name"},
             Row{"javascript:alert(1)", "javascript:alert(1)"},
             Row{"JavaScript:alert(1)", "JavaScript:alert(1)"},
             Row{"mailto:help@example.test", "mailto:help@example.test"},
             Row{"x-scheme+v1.2:thing", "x-scheme+v1.2:thing"},
             Row{"https://example.test/a", "https://example.test/a"},
             Row{"HTTPS://example.test/a", "HTTPS://example.test/a"},
             Row{"http://example.test/a", "http://example.test/a"},
             Row{"ftp://example.test/a", "ftp://example.test/a"},
             Row{"//example.test/a", "https://example.test/a"},
             Row{"example.test/a", "https://example.test/a"},
             Row{"example.test", "https://example.test"},
             Row{"example.test:8443/a", "https://example.test:8443/a"},
             Row{"example.test:8443", "https://example.test:8443"},
             Row{"example.test:8443?q=1", "https://example.test:8443?q=1"},
             Row{"/path/only", "https:///path/only"},
             Row{"1host:80/a", "https://1host:80/a"},
             Row{"", ""},
         })
        EXPECT_EQ(RuzURLBuilder::buildURLWithString(r.in, false), r.want) << r.in;
}

TEST_F(ShortLinks, UrlBuilderWithoutAnAccount)
{
    Json::Value v = apitest::Env::DefaultSettings();
    v[RuzURLBuilder::kShortenerHostSetting] = "s.example.test";
    env.SetSettings(v);
    auto prev = RuzAccMgr::install(nullptr);  // the inert manager: no account
    EXPECT_EQ(RuzURLBuilder::buildURLWithString("s.example.test/abc", true), "https://s.example.test/abc");
    // Puts back the manager returned by install. The check above is an EXPECT, so this line runs
    // even if it fails.
    RuzAccMgr::install(prev);
}

}  // namespace
