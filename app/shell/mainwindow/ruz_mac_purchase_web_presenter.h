// The personal SD-WAN web site's pages: the personal centre, the purchase
// and renewal page (any screen opens it through this class, without the
// main window) and the recommendation page of the fifth tab.
#pragma once

#include <optional>
#include <string>

class RuzMacPurchaseWebPresenter {
public:
    static constexpr int64_t kPersonalSdwanDomainType = 6;
    static constexpr const char* kTag = "[RuzMacPurchaseWebPresenter]";

    // Opens the purchase page (renew: the renewal page) full screen over the
    // main window, on the main queue; a toast when the domain is unknown.
    static void presentPurchasePageRenew(bool renew);

    // "https://" unless the domain has a scheme; one trailing "/" dropped.
    static std::string normalisedDomain(const std::string& domain);
    // The personal centre; a maker account's binding adds "?subscribed=true|false".
    static std::string personalCentreAddress(const std::string& domain, std::optional<bool> subscribed);
    static std::string purchaseAddress(const std::string& domain, bool renew);
    // The recommendation page with the account's token (percent-encoded);
    // none without a token.
    static std::optional<std::string> recommendationAddress(const std::string& host, bool zovoAccount,
                                                            const std::string& token);
};
