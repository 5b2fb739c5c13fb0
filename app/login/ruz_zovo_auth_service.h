// Single sign-on links into the provider's web pages: the target page
// wrapped in a token-login link on the maker's login service, which takes the
// signed-in user's maker-account access token and forwards the browser to
// the target (Base64 in `redirect`). Neither a link nor a token is ever
// logged unmasked.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/login/ruz_error.h"

class RuzZovoAuthService {
public:
    using Completion = std::function<void(const std::optional<std::string>& url, const RuzOptionalError& error)>;

    static constexpr const char* kErrorDomain = "RuzZovoAuthService";
    // The provider setting of the built-in mainland login host.
    static constexpr const char* kMainlandLoginHostSetting = "zovo_mainland_login_host";

    // Renews the tokens, then builds the link; the block runs once.
    static void buildSSOURLWithTargetURL(const std::string& targetURL, Completion completion);
    // At once, with the cached login domain and the tokens as they are;
    // nothing on any failure.
    static std::optional<std::string> buildSSOURLWithTargetURL(const std::string& targetURL);
    // The purchase page (the argument, else the plan's buy URL) with the
    // promotion's end and the network id.
    static void buildZ5PurchaseSSOURLWithPurchaseURL(const std::string& purchaseURL, Completion completion);
    static std::string _ssoURLWithLoginDomain(const std::string& loginDomain, const std::string& encodedURL,
                                              const std::string& token);
};
