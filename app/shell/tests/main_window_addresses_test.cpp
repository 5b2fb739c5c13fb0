// The personal SD-WAN site's addresses and the trusted-host rule of campaign links.
#include <gtest/gtest.h>

#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/platform/seam.h"
#include "app/shell/mainwindow/ruz_mac_maintab_view_controller.h"
#include "app/shell/mainwindow/ruz_mac_purchase_web_presenter.h"

namespace {

using P = RuzMacPurchaseWebPresenter;

TEST(MainWindowAddresses, PersonalCentreAndPurchase)
{
    struct Row {
        std::string domain;
        // Three states, not two: nullopt leaves the query out, while false still writes
        // subscribed=false.
        std::optional<bool> subscribed;
        std::string centre;
    };
    const Row rows[] = {
        {"a.test/", std::nullopt, "https://a.test/clientH5/userInfo"},
        {"https://a.test", std::nullopt, "https://a.test/clientH5/userInfo"},
        {"http://a.test/", std::nullopt, "http://a.test/clientH5/userInfo"},
        {"https://a.test", true, "https://a.test/clientH5/userInfo?subscribed=true"},
        {"a.test", false, "https://a.test/clientH5/userInfo?subscribed=false"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(P::personalCentreAddress(r.domain, r.subscribed), r.centre) << r.domain;
    EXPECT_EQ(P::purchaseAddress("a.test/", true), "https://a.test/clientH5/purchase?openType=renew");
    EXPECT_EQ(P::purchaseAddress("https://a.test", false), "https://a.test/clientH5/purchase");
}

TEST(MainWindowAddresses, RecommendationPageCarriesTheEncodedToken)
{
    EXPECT_EQ(P::recommendationAddress("https://h.test", false, "abc"), "https://h.test/clientH5/appPcHomePage?uidToken=abc");
    // The flag picks the parameter's name, uidToken for false and zovoToken for true. In the value
    // a space becomes %20 and a plus %2B, so the two stay distinct after decoding.
    EXPECT_EQ(P::recommendationAddress("https://h.test", true, "z&x=1 +/"),
              "https://h.test/clientH5/appPcHomePage?zovoToken=z%26x%3D1%20%2B%2F")
        << "no character of the token reads as a query separator";
    EXPECT_FALSE(P::recommendationAddress("https://h.test", false, "").has_value()) << "no token: no page";
}

TEST(MainWindowAddresses, CampaignTargetsMustBeHttpsOnATrustedHost)
{
    // Both forms of entry are listed: a.test with its wildcard, so its subdomains pass, and b.test
    // alone, so shop.b.test does not.
    Json::Value v(Json::objectValue);
    for (const char* d : {"a.test", "*.a.test", "b.test"}) v["trusted_service_domains"].append(d);
    ScopedSeam<ProviderSettings> settings(std::make_shared<ProviderSettings>(v));
    struct Row {
        const char* url;
        bool trusted;
    };
    const Row rows[] = {
        {"https://a.test/x", true},         {"https://shop.a.test/x", true},  {"https://A.TEST/x", true},
        {"https://b.test/x", true},         {"https://shop.b.test/x", false}, {"https://evila.test/x", false},
        {"http://a.test/x", false},         {"https://a.test.evil/x", false}, {"https://user@evil.test/a.test", false},
        {"https://a.test@evil.test/", false}, {"ftp://a.test/x", false},      {"not a url", false},
        {"", false},
    };
    for (const Row& r : rows) EXPECT_EQ(RuzMacMaintabViewController::isTrustedServiceURL(r.url), r.trusted) << r.url;
    // Empty settings replace the list above: shop.a.test, accepted a moment ago, is now refused,
    // so no host is trusted by default.
    ScopedSeam<ProviderSettings> none(std::make_shared<ProviderSettings>());
    EXPECT_FALSE(RuzMacMaintabViewController::isTrustedServiceURL("https://shop.a.test/x")) << "no trusted hosts";
}

}  // namespace
