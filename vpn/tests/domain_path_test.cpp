/*
 * Checks how a JSON domain list becomes service URLs. CRegionDomainMgr takes the answer of a
 * fetch, keeps region and domains, and reports both through GetRegionDomainInfo and its listener.
 * CDomainPathMgr turns a region and an API kind into a URL, drawing on that list, on custom
 * domains and on an override address. The path tests share the process-wide R::Instance(), so
 * their fixture empties it around each test, whereas the region tests build managers of their own.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "vpn/DomainPath/DomainPathMgr.h"
#include "vpn/DomainPath/RegionDomainMgr.h"

namespace {

using R = CRegionDomainMgr;
using P = CDomainPathMgr;

// Keeps the notified texts in order, so a test can check how often the listener was told as well
// as what it was told.
class RecordingListener : public CRegionDomainMgrListener {
public:
    void OnDomainListUpdated(const std::string& info) override { calls.push_back(info); }
    std::vector<std::string> calls;
};

const char* kGoodAnswer =
    R"({"region":"mainland","service":{"ruz-api":"https://api.example","sdwan":"sdwan.example","zovo-console":"console.example"}})";

TEST(RegionDomains, InfoBeforeAnyFetchIsTheResultAlone)
{
    CRegionDomainMgr mgr;
    // With nothing fetched, the "domain" and "region" members are left out rather than shown
    // empty.
    EXPECT_EQ(mgr.GetRegionDomainInfo(), "{\"ret_code\":0}\n");
    EXPECT_EQ(mgr.GetDomain(R::REGION_MAINLAND, R::DOMAIN_SDWAN), "");
    EXPECT_EQ(mgr.GetCurrentRegion(), "");
}

TEST(RegionDomains, NameTables)
{
    CRegionDomainMgr mgr;
    EXPECT_EQ(mgr.GetRegionType("mainland"), R::REGION_MAINLAND);
    EXPECT_EQ(mgr.GetRegionType("global"), R::REGION_GLOBAL);
    // Region names match by exact case.
    EXPECT_EQ(mgr.GetRegionType("Global"), R::REGION_UNKNOWN);
    EXPECT_EQ(mgr.GetRegionType(""), R::REGION_UNKNOWN);
    // The position in this array is the expected enum value, so "ruz-api" must be 0 and "gmapi"
    // 10. Reordering either side breaks the loop below.
    const char* names[] = {"ruz-api", "client",       "sdwan",          "user-api", "tk",   "vynbox",
                           "zovo-passport", "zovo-console", "personal-sdwan", "url",      "gmapi"};
    for (int i = 0; i <= 10; ++i) {
        EXPECT_EQ(mgr.GetDomainType(names[i]), i);
        EXPECT_EQ(mgr.GetDomainString(static_cast<R::DomainType>(i)), names[i]);
    }
    EXPECT_EQ(mgr.GetDomainType("SDWAN"), R::DOMAIN_UNKNOWN);
    EXPECT_EQ(mgr.GetDomainString(R::DOMAIN_UNKNOWN), "");
}

TEST(RegionDomains, GoodAnswerReplacesTheListAndTellsTheListenerOnce)
{
    CRegionDomainMgr mgr;
    RecordingListener listener;
    mgr.SetDomainListener(&listener);
    // The arguments are the exchange's error code, the HTTP status, the body and the region that
    // was asked for; an empty region lets the answer's own one count.
    EXPECT_TRUE(mgr.OnDomainListAnswer(0, 200, kGoodAnswer, ""));
    EXPECT_EQ(mgr.GetCurrentRegion(), "mainland");
    EXPECT_EQ(mgr.GetDomain(R::REGION_MAINLAND, R::DOMAIN_RUZ_API), "api.example");
    // REGION_UNKNOWN acts as "whatever region is current" and still finds the mainland domain.
    EXPECT_EQ(mgr.GetDomain(R::REGION_UNKNOWN, R::DOMAIN_SDWAN), "sdwan.example");
    // Another region than the known one has no domains.
    EXPECT_EQ(mgr.GetDomain(R::REGION_GLOBAL, R::DOMAIN_SDWAN), "");
    // The whole text is compared, so the alphabetical order of the keys and the closing newline
    // are part of what callers get.
    std::string info =
        R"({"domain":{"ruz-api":"api.example","sdwan":"sdwan.example","zovo-console":"console.example"},"region":"mainland","ret_code":0})"
        "\n";
    EXPECT_EQ(mgr.GetRegionDomainInfo(), info);
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0], info);
}

TEST(RegionDomains, RegionAskedForWinsOverTheAnswersRegion)
{
    CRegionDomainMgr mgr;
    // The body says "mainland", but the last argument is "global" and takes precedence.
    EXPECT_TRUE(mgr.OnDomainListAnswer(0, 200, kGoodAnswer, "global"));
    EXPECT_EQ(mgr.GetCurrentRegion(), "global");
}

class RegionDomainFailures : public LogCapture {};

// A failed answer changes just the reported ret_code: region and domains stay, and the listener is
// still told once.
TEST_F(RegionDomainFailures, RefusedOrBadAnswersGive220AndKeepTheList)
{
    // Status 400 gives 220 whether errcode is 0 or 400, and so does a 200 whose "service" is
    // missing, no object or holds a non-text domain. Other exchange errors keep their own number,
    // such as 102 and 5.
    struct {
        int errcode;
        int status;
        const char* body;
        int ret_code;
    } cases[] = {
        {0, 400, R"({"region":"global","service":{}})", 220},
        {400, 400, "", 220},
        {0, 200, R"({"region":"global"})", 220},
        {0, 200, R"({"region":"global","service":[1]})", 220},
        {0, 200, R"({"region":"global","service":{"sdwan":{}}})", 220},
        {0, 200, "not json", 220},
        {102, 0, "", 102},
        {5, 502, "", 5},
    };
    for (const auto& c : cases) {
        CRegionDomainMgr mgr;
        // A good list is loaded first so that there is something to lose. The listener is attached
        // afterwards, which keeps this first notification out of the count.
        ASSERT_TRUE(mgr.OnDomainListAnswer(0, 200, kGoodAnswer, ""));
        RecordingListener listener;
        mgr.SetDomainListener(&listener);
        EXPECT_FALSE(mgr.OnDomainListAnswer(c.errcode, c.status, c.body, "")) << c.body;
        EXPECT_EQ(mgr.GetCurrentRegion(), "mainland") << c.body;
        EXPECT_EQ(mgr.GetDomain(R::REGION_MAINLAND, R::DOMAIN_SDWAN), "sdwan.example") << c.body;
        // The closing brace makes the match exact: a code of 5 would otherwise also match 50.
        std::string expect_code = "\"ret_code\":" + std::to_string(c.ret_code) + "}";
        EXPECT_NE(mgr.GetRegionDomainInfo().find(expect_code), std::string::npos) << mgr.GetRegionDomainInfo();
        ASSERT_EQ(listener.calls.size(), 1u) << c.body;
        EXPECT_EQ(listener.calls[0], mgr.GetRegionDomainInfo());
    }
    EXPECT_TRUE(logged_has("[CRegionDomainMgr] _onReqRegionDomain, request failed, errcode = 220"));
}

// CDomainPathMgr looks domains up in the singleton R::Instance(), so a list left by one test would
// show in the next. Clearing it in both SetUp and TearDown keeps the tests independent of their
// order.
class DomainPaths : public ::testing::Test {
protected:
    void SetUp() override { R::Instance()->refreshRegionDomain("", {}); }
    void TearDown() override { R::Instance()->refreshRegionDomain("", {}); }
    // Loads six of the eleven known names; user-api, vynbox, zovo-passport, url and gmapi stay
    // without a domain.
    void fill()
    {
        R::Instance()->refreshRegionDomain("mainland", {{"ruz-api", "api.example"},
                                                        {"sdwan", "sdwan.example"},
                                                        {"client", "client.example"},
                                                        {"tk", "tk.example"},
                                                        {"zovo-console", "console.example"},
                                                        {"personal-sdwan", "personal.example"}});
    }
};

TEST_F(DomainPaths, KindsWithoutADomainAreEmpty)
{
    // The default domain given here does not stand in for a missing one: the URLs below are empty,
    // without even a scheme.
    P paths(true, "default.example");
    EXPECT_EQ(paths.GetUrlPath(R::REGION_MAINLAND, P::API_SDWAN, true), "");
    EXPECT_EQ(paths.GetUrlPath(R::REGION_MAINLAND, P::API_MAIN, true), "");
    EXPECT_EQ(paths.GetUrlPath(R::REGION_MAINLAND, static_cast<P::EApiType>(15), true), "");
}

TEST_F(DomainPaths, EveryKindFromTheRegionList)
{
    fill();
    P paths(true, "default.example");
    // Several kinds share a domain: 4, 7 and 8 use the client one, while 1 and 3 add "/mq" to the
    // sdwan one. Values outside the enum, such as -1, give an empty text instead of failing.
    struct {
        int kind;
        const char* url;
    } cases[] = {
        {0, "https://api.example"},     {1, "https://sdwan.example/mq"}, {2, "https://sdwan.example"},
        {3, "https://sdwan.example/mq"}, {4, "https://client.example"},   {5, ""},
        {6, "https://tk.example/track"}, {7, "https://client.example"},   {8, "https://client.example"},
        {9, ""},                         {10, ""},                        {11, "https://personal.example"},
        {12, "https://console.example"}, {13, ""},                        {14, ""},
        {15, ""},                        {-1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paths.GetUrlPath(R::REGION_MAINLAND, static_cast<P::EApiType>(c.kind), true), c.url) << c.kind;
    // A false last argument drops the scheme but keeps the path.
    EXPECT_EQ(paths.GetUrlPath(R::REGION_MAINLAND, P::API_SDWAN_MQ, false), "sdwan.example/mq");
    paths.SetUseHttps(false);
    EXPECT_EQ(paths.GetUrlPath(R::REGION_MAINLAND, P::API_SDWAN_MQ, true), "http://sdwan.example/mq");
}

TEST_F(DomainPaths, MainlandOnlyKindsAreEmptyElsewhere)
{
    // The list has no region, and a mainland query still finds its console domain. The empty
    // global results therefore don't come from a missing entry.
    R::Instance()->refreshRegionDomain("", {{"zovo-console", "console.example"}, {"personal-sdwan", "p.example"}});
    P paths(true, "");
    EXPECT_EQ(paths.GetUrlPath(R::REGION_GLOBAL, P::API_CONSOLE, true), "");
    EXPECT_EQ(paths.GetUrlPath(R::REGION_GLOBAL, P::API_PERSONAL_SDWAN, true), "");
    EXPECT_EQ(paths.GetUrlPath(R::REGION_MAINLAND, P::API_CONSOLE, true), "https://console.example");
}

TEST_F(DomainPaths, OverrideBeatsCustomDomainAndClearingRestoresIt)
{
    fill();
    P paths(true, "");
    paths.SetCustomDomain(R::DOMAIN_RUZ_API, "http://custom.example");
    EXPECT_EQ(paths.GetUrlPath(R::REGION_MAINLAND, P::API_MAIN, true), "https://custom.example");
    // The override ranks above the custom domain, which ranks above the region list. The custom
    // domain is kept meanwhile, so ClearApiAddress brings it back. A port in the override
    // survives.
    paths.SetApiAddress("https://override.example:8443");
    EXPECT_EQ(paths.GetUrlPath(R::REGION_MAINLAND, P::API_MAIN, true), "https://override.example:8443");
    paths.ClearApiAddress();
    EXPECT_EQ(paths.GetUrlPath(R::REGION_MAINLAND, P::API_MAIN, true), "https://custom.example");
}

TEST_F(DomainPaths, CustomDomainsByName)
{
    P paths(true, "");
    paths.SetCustomDomain("sdwan", "https://my-sdwan.example");
    // An unknown name is not refused: it is stored under DOMAIN_UNKNOWN, whose name is the empty
    // text, and so appears as "" in both dumps below.
    paths.SetCustomDomain("nonsense", "x.example");
    // No region list is loaded here, so a custom domain is enough by itself and serves the global
    // region too.
    EXPECT_EQ(paths.GetUrlPath(R::REGION_GLOBAL, P::API_SDWAN, true), "https://my-sdwan.example");
    EXPECT_EQ(paths.GetCustomDomainInfo(), "{\"custom_domain\":{\"\":\"x.example\",\"sdwan\":\"my-sdwan.example\"}}\n");
    std::ostringstream debug;
    paths.Debug(debug);
    EXPECT_EQ(debug.str(),
              "*****domain path debug*****\nuse https : 1\ndefault domain : \napi address : \n"
              "custom domain : sdwan : my-sdwan.example\ncustom domain :  : x.example\n"
              "*****region domain debug*****\nregion : \n");
    P none(false, "d");
    EXPECT_EQ(none.GetCustomDomainInfo(), "{\"custom_domain\":{}}\n");
}

TEST_F(DomainPaths, PrivateDeploymentServesEverythingFromOneServer)
{
    fill();
    CDomainPathMgrPrivate priv(true, "10.0.0.1");
    // Calls go through the base type, so the private behaviour has to be reached by virtual
    // dispatch.
    CDomainPathMgr& paths = priv;
    EXPECT_EQ(paths.GetUrlPath(R::REGION_MAINLAND, P::API_MAIN, true), "https://10.0.0.1");
    EXPECT_EQ(paths.GetUrlPath(R::REGION_MAINLAND, P::API_SDWAN_MQ, true), "https://10.0.0.1/mq");
    EXPECT_EQ(paths.GetUrlPath(R::REGION_MAINLAND, P::API_SDWAN, false), "10.0.0.1");
    EXPECT_EQ(paths.GetUrlPath(R::REGION_MAINLAND, P::API_USER, true), "");
    paths.SetApiAddress("api.private");
    EXPECT_EQ(paths.GetUrlPath(R::REGION_MAINLAND, P::API_MAIN, true), "https://api.private");
    CDomainPathMgrPrivate empty(false, "");
    EXPECT_EQ(empty.GetUrlPath(R::REGION_MAINLAND, P::API_SDWAN, true), "http://");
}

// A URL passes when it starts with https and its whole host, port included, equals a domain from
// the region list, a custom domain or the override address. Letter case in the host does not
// matter.
TEST_F(DomainPaths, TokenRefreshGoesOnlyToKnownHttpsHosts)
{
    fill();
    P paths(true, "default.example");
    paths.SetCustomDomain(R::DOMAIN_USER_API, "user.example:8443");
    paths.SetApiAddress("override.example");
    struct {
        const char* url;
        bool trusted;
    } cases[] = {
        {"https://api.example/authorize/refreshing", true},
        {"https://API.Example/authorize/refreshing", true},
        {"https://sdwan.example", true},
        {"https://user.example:8443/authorize/refreshing", true},
        {"https://override.example/authorize/refreshing", true},
        {"http://api.example/authorize/refreshing", false},
        {"api.example/authorize/refreshing", false},
        {"https://evil.example/authorize/refreshing", false},
        {"https://api.example.evil.example/x", false},
        {"https://api.example@evil.example/x", false},
        {"https://user.example/authorize/refreshing", false},
        {"https://default.example/authorize/refreshing", false},
        {"https://", false},
    };
    for (const auto& c : cases) EXPECT_EQ(paths.IsTrustedTokenUrl(c.url), c.trusted) << c.url;
}

}  // namespace
