/*
 * Runs the dynamic domain service against a test server on loopback and checks what it asks for
 * and what it keeps. A test starts a peer, points the settings at it with UseGateway, then starts
 * a call and turns the event loop until the completion has run. The service is one shared instance
 * that holds the domain map and the current region, so calls within a test build on each other.
 * The last test needs neither server nor fixture and covers the reply model and the value
 * conversions.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/api/tests/api_test_env.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/runtime/notification_center.h"
#include "netlibs/http_call/http_callmgr.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/webapi/webapi_server.h"

namespace {

Json::Value DomainJson(const std::string& s)
{
    Json::Value v;
    Json::Reader().parse(s, v);
    return v;
}

class DynamicDomains : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ca_ = new zvtest::TestCA("dispatch ca");
        leaf_ = new zvtest::KeyAndCert(ca_->Issue("127.0.0.1", "IP:127.0.0.1"));
        http::initialize();
    }
    // Freed in the reverse order of creation.
    static void TearDownTestSuite()
    {
        delete leaf_;
        delete ca_;
    }
    // A test peer on loopback serving the repository's fixture, or `fixture` text.
    std::unique_ptr<zv_test::WebApiServer> Peer(const std::string& fixture = "")
    {
        auto s = std::make_unique<zv_test::WebApiServer>();
        std::string error;
        // An empty text selects the fixture file of the repository. Tests that need special
        // domains or a forced region pass their own JSON.
        if (fixture.empty())
            EXPECT_TRUE(s->api().LoadFixture(apitest::SourceDir() + "/../testing/fixtures/webapi_fixture.json", error))
                << error;
        else
            EXPECT_TRUE(s->api().LoadFixtureText(fixture, error)) << error;
        zv_test::WebApiServer::Options o;
        o.cert_pem = leaf_->CertPem();
        o.key_pem = zv_test::PrivateKeyPem(leaf_->key.get());
        EXPECT_TRUE(s->Start(o, error)) << error;
        return s;
    }
    // The settings start from the defaults, and only the gateway, its key and the CA file are
    // replaced. Without the CA file the client could not verify the peer's certificate. The key
    // has to match the one in the peer's fixture, or the checksum made from it is refused.
    void UseGateway(const zv_test::WebApiServer& s, const std::string& key = "dP4sWq8ZrT1nLx6VbK3m")
    {
        Json::Value v = apitest::Env::DefaultSettings();
        v["dispatch_gateway"] = s.authority();
        v["dispatch_key"] = key;
        v["ca_file"] = ca_->CAFile();
        env.SetSettings(v);
    }
    // Counts the requests that reached the peer, which is how the tests tell a shared or skipped
    // request from a repeated one.
    size_t Dispatches(zv_test::WebApiServer& s) { return s.api().ReceivedOn("/v1/dispatch").size(); }
    // Runs one completion-taking call to its end.
    bool Load(const std::function<void(ZovoDynamicDomainService::BoolBlock)>& call)
    {
        // An optional keeps "not answered yet" apart from an answer of false, so the loop below
        // can wait for either result.
        std::optional<bool> got;
        call([&got](bool ok) { got = ok; });
        EXPECT_TRUE(env.Until([&] { return got.has_value(); }));
        return got.value_or(false);
    }

    // Declared before svc, and members are initialized in that order, so the environment is in
    // place before the shared service is first asked for.
    apitest::Env env;
    ZovoDynamicDomainService& svc = ZovoDynamicDomainService::sharedInstance();
    static zvtest::TestCA* ca_;
    static zvtest::KeyAndCert* leaf_;
};
zvtest::TestCA* DynamicDomains::ca_ = nullptr;
zvtest::KeyAndCert* DynamicDomains::leaf_ = nullptr;

TEST_F(DynamicDomains, LoadFillsEveryTypeWithItsPlainHost)
{
    auto peer = Peer();
    UseGateway(*peer);
    EXPECT_EQ(svc.getDomainForType(0), "");
    EXPECT_TRUE(Load([&](auto done) { svc.refreshWithCompletion(done); }));
    // The reply holds 15 domains, while the types that can be looked up run from 0 to 13.
    EXPECT_EQ(svc.domainCount(), 15u);
    for (int64_t t = 0; t < 14; ++t) EXPECT_EQ(svc.getDomainForType(t), peer->authority()) << t;
    // The request: time, checksum and region, the language too; the checksum is
    // the peer's (a bad one would be refused).
    auto got = peer->api().ReceivedOn("/v1/dispatch");
    // The next line uses the first request, so the test has to stop here if there is none.
    ASSERT_EQ(got.size(), 1u);
    auto q = got[0].query_params();
    EXPECT_EQ(q["region"], "mainland");
    EXPECT_EQ(q["lang"], "en");
    // The time is sent in seconds and comes from the manual clock, which this test never moves
    // forward, so the exact value is known.
    EXPECT_EQ(q["t"], std::to_string(ManualRuntime::kStartWallClockMs / 1000));
    EXPECT_EQ(env.log().Count("[DynamicDomain] Domain config updated successfully (15 domains)"), 1u);
}

TEST_F(DynamicDomains, BadChecksumIsRefusedAndLeavesTheMapEmpty)
{
    auto peer = Peer();
    UseGateway(*peer, "wrong-key-wrong-key!");
    EXPECT_FALSE(Load([&](auto done) { svc.refreshWithCompletion(done); }));
    // Exactly one request: a refusal is reported as it is and not tried again.
    EXPECT_EQ(Dispatches(*peer), 1u);
    EXPECT_EQ(svc.domainCount(), 0u);
    EXPECT_EQ(env.log().Count("[DynamicDomain] Update from API error: 400"), 1u);
}

// The second lookup starts while the first one's request is still under way. It must wait for that
// result and not send a request of its own.
TEST_F(DynamicDomains, LookupsOfAMissingKeyShareOneDispatch)
{
    auto peer = Peer();
    UseGateway(*peer);
    std::optional<std::string> a, b;
    bool a_done = false, b_done = false;
    svc.getDomainSafeForType(2, [&](const std::optional<std::string>& d) {
        a = d;
        a_done = true;
    });
    svc.getDomainSafeForType(3, [&](const std::optional<std::string>& d) {
        b = d;
        b_done = true;
    });
    ASSERT_TRUE(env.Until([&] { return a_done; }));
    // The second answer may depend on a timer, and timers follow the manual clock. The clock is
    // therefore moved in steps of 500, four at most, with a short turn of the loop after each one.
    for (int i = 0; i < 4 && !b_done; ++i) {
        env.rt().Advance(500);
        env.Until([&] { return b_done; }, 200);
    }
    ASSERT_TRUE(b_done);
    EXPECT_EQ(a.value_or(""), peer->authority());
    EXPECT_EQ(b.value_or(""), peer->authority());
    EXPECT_EQ(Dispatches(*peer), 1u);
    // A key held now answers at once, with no request.
    bool c_done = false;
    svc.getDomainSafeForType(0, [&](const std::optional<std::string>&) { c_done = true; });
    // The loop is not turned between the call and this check, so the callback must have run inside
    // the call itself.
    EXPECT_TRUE(c_done);
    EXPECT_EQ(Dispatches(*peer), 1u);
}

TEST_F(DynamicDomains, SwitchIsConfirmedOrRefusedByTheForcedRegion)
{
    auto peer = Peer();
    UseGateway(*peer);
    std::vector<std::string> notices;
    NotificationToken t = NotificationCenter::Default().AddObserver(
        ZovoDynamicDomainService::kRegionDidChange, nullptr,
        [&](const Notification& n) { notices.push_back(n.userInfo["region"].asString()); });
    EXPECT_TRUE(Load([&](auto done) { svc.setRegion("global", done); }));
    // The notice may arrive after the completion, so the queue is emptied before the notices are
    // counted.
    env.rt().RunUntilIdle();
    EXPECT_EQ(svc.currentRegion(), "global");
    EXPECT_EQ(notices, std::vector<std::string>{"global"});
    EXPECT_EQ(svc._getStoredRegion(), "global");
    // The same region again: confirmed, no notice.
    EXPECT_TRUE(Load([&](auto done) { svc.setRegion("global", done); }));
    env.rt().RunUntilIdle();
    // The count is still 1, so asking for the region already in use is a success that changes
    // nothing for observers.
    EXPECT_EQ(notices.size(), 1u);

    // A gateway that holds the client to mainland refuses the switch: the
    // region stays, no notice, the reply's domains are in use.
    auto pinned = Peer(R"({"accounts": [], "dispatch_proof": "dP4sWq8ZrT1nLx6VbK3m", "force_region": "global",
        "regions": {"mainland": {"ruz-api": "m.example.test"}, "global": {"ruz-api": "g.example.test"}}})");
    // This fixture forces "global" while the test asks for "mainland". The request itself
    // succeeds, but the switch counts as failed because the confirmed region is not the requested
    // one.
    UseGateway(*pinned);
    EXPECT_FALSE(Load([&](auto done) { svc.setRegion("mainland", done); }));
    env.rt().RunUntilIdle();
    EXPECT_EQ(svc.currentRegion(), "global");
    EXPECT_EQ(notices.size(), 1u);
    // The domains are taken over even though the switch failed: type 0 now gives the host the
    // fixture lists under "mainland", while the current region is still "global".
    EXPECT_EQ(svc.getDomainForType(0), "m.example.test");
    EXPECT_EQ(env.log().Count("[DynamicDomain] Failed to switch region: requested mainland but got global"), 1u);
}

TEST_F(DynamicDomains, ArrayReplyOrFailureEmptiesTheMap)
{
    auto peer = Peer();
    UseGateway(*peer);
    // The map must be filled first, or the checks below could not show that a bad reply empties
    // it.
    ASSERT_TRUE(Load([&](auto done) { svc.refreshWithCompletion(done); }));
    ASSERT_GT(svc.domainCount(), 0u);
    // The status is 200 here, so it is the shape of the body alone, a list instead of a
    // dictionary, that makes the load fail.
    peer->api().SetOverride("GET", "/v1/dispatch", 200, "[1,2]");
    EXPECT_FALSE(Load([&](auto done) { svc.refreshWithCompletion(done); }));
    EXPECT_EQ(svc.domainCount(), 0u);
    EXPECT_EQ(svc.getDomainForType(0), "");
    EXPECT_EQ(env.log().Count("[DispatchApi] Response parsing failed"), 1u);
    peer->api().SetOverride("GET", "/v1/dispatch", 503, "{}");
    EXPECT_FALSE(Load([&](auto done) { svc.refreshWithCompletion(done); }));
    EXPECT_EQ(svc.domainCount(), 0u);
}

TEST_F(DynamicDomains, PaymentFallbackEmptyValuesAndUnknownTypes)
{
    auto peer = Peer(R"({"accounts": [], "dispatch_proof": "dP4sWq8ZrT1nLx6VbK3m",
        "regions": {"mainland": {"ruz-api": "https://h/", "user-api": "u", "client": "c", "sdwan": "s",
                                 "zovo-passport": "p", "shieldapiv3": "", "personal-sdwan": "http://ps//",
                                 "zovo-payment": "pay.example.test"}}})");
    UseGateway(*peer);
    ASSERT_TRUE(Load([&](auto done) { svc.refreshWithCompletion(done); }));
    EXPECT_EQ(svc.getDomainForType(0), "h");
    EXPECT_EQ(svc.getDomainForType(6), "ps");
    EXPECT_EQ(svc.getDomainForType(8), "pay.example.test");
    // A needed key held empty counts as loaded: no request; the answer is nothing.
    std::optional<std::string> shield = std::string("x");
    svc.getDomainSafeForType(5, [&](const std::optional<std::string>& d) { shield = d; });
    // The condition is never true, so this only turns the loop for a while and gives an unwanted
    // request the time to reach the peer before the count.
    env.Until([&] { return false; }, 50);
    EXPECT_EQ(Dispatches(*peer), 1u);
    EXPECT_FALSE(shield.has_value());
    // 14 and -1 lie just outside the valid types 0 to 13. Both give an empty host and two log
    // lines, one for the type and one for the empty key.
    for (int64_t t : {14, -1}) {
        // Cleared in each round so that the counts of 1 belong to this type alone.
        env.log().Clear();
        EXPECT_EQ(svc.getDomainForType(t), "");
        EXPECT_EQ(env.log().Count("[DynamicDomain] Unknown domain type: " + std::to_string(t)), 1u);
        EXPECT_EQ(env.log().Count("[DynamicDomain] Domain key \"\" not found. API may not return this domain."), 1u);
    }
}

TEST_F(DynamicDomains, StoredRegionIsRestoredOrAnInvalidOneRemoved)
{
    auto suite = Defaults::Suite(ZovoDynamicDomainService::currentAppGroupSuiteName());
    EXPECT_EQ(ZovoDynamicDomainService::currentAppGroupSuiteName(), "group.com.zovo.teskbox.razeduzo");
    // A stored value that is no known region is deleted, not just ignored, and the service stays
    // on "mainland".
    suite->Set("config_region_code_str", "foo");
    EXPECT_FALSE(svc.initWithStorage());
    EXPECT_FALSE(suite->Contains("config_region_code_str"));
    EXPECT_EQ(svc.currentRegion(), "mainland");
    suite->Set("config_region_code_str", "global");
    EXPECT_TRUE(svc.initWithStorage());
    EXPECT_EQ(svc.currentRegion(), "global");
    // An unknown preset changes nothing. A valid one replaces even a region restored from storage,
    // and is stored in turn.
    svc.presetRegionForOverseasBuild("nowhere");
    EXPECT_EQ(svc.currentRegion(), "global");
    svc.presetRegionForOverseasBuild("mainland");
    EXPECT_EQ(svc.currentRegion(), "mainland");
    EXPECT_EQ(suite->String("config_region_code_str"), "mainland");
}

TEST(DynamicDomainModels, RepliesAndValueConversions)
{
    // Text is read as a flag by skipping leading spaces, a sign and zeros: "  +007" comes down to
    // 7 and is true, while "000" has nothing left and is false. Words count too, in either case,
    // and a list is false.
    const std::pair<Json::Value, bool> bools[] = {
        {Json::Value(1), true},     {Json::Value(0), false},       {Json::Value("  +007"), true},
        {Json::Value("yes"), true}, {Json::Value("False"), false}, {Json::Value("000"), false},
        {Json::Value(), false},     {Json::Value(true), true},     {DomainJson("[1]"), false},
    };
    for (const auto& [v, want] : bools) EXPECT_EQ(boolValueFromObject(v), want) << v.toStyledString();
    EXPECT_EQ(stringValueFromObject(Json::Value(12)).value_or(""), "12");
    EXPECT_FALSE(stringValueFromObject(Json::Value()).has_value());

    // Missing keys get defaults: "zh", "mainland" and an empty country code, where the "x" tells
    // empty from absent. A "service" that is no dictionary still gives an object, only with an
    // empty domain map.
    auto d = ZovoDynamicDomainResponse::modelWithDictionary(DomainJson(R"({"service": 3})"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->lang.value_or(""), "zh");
    EXPECT_EQ(d->region.value_or(""), "mainland");
    EXPECT_EQ(d->countryCode.value_or("x"), "");
    EXPECT_FALSE(d->forceRegion.has_value());
    EXPECT_TRUE(d->service->toDomainMap().empty());
    // A key that is present with null is not the same as a missing one: the region then has no
    // value and does not fall back to "mainland".
    auto n = ZovoDynamicDomainResponse::modelWithDictionary(DomainJson(R"({"region": null, "is_overseas": "1"})"));
    EXPECT_FALSE(n->region.has_value());
    EXPECT_TRUE(n->isOverseas);
    EXPECT_EQ(ZovoDynamicDomainResponse::modelWithDictionary(DomainJson("[1]")), nullptr);
    const std::pair<const char*, const char*> plain[] = {
        {"https://h/", "h"}, {"xhttp://y", "xy"}, {"//a//", "a"}, {"", ""}, {"https://", ""}};
    for (const auto& [in, want] : plain) EXPECT_EQ(ZovoDynamicDomainService::_normalizeDomainToPlain(in), want) << in;
}

}  // namespace
