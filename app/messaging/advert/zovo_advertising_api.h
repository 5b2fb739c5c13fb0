// The provider's campaign service: GET
// https://<client-API host>/softwares/materials/campaign/<position key>
// with the account's bearer token; the reply's first campaign becomes a record.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/api/advertising/zovo_advertising_model.h"
#include "app/api/zovo_base_api.h"

class ZovoAdvertisingApi : public ZovoBaseApi {
public:
    using Success = std::function<void(ZovoAdvertisingModelPtr campaign)>;
    using Failure = std::function<void(int64_t code, const std::string& message)>;

    // An empty key or token fails with 400 at once and sends nothing. The
    // host is `domain` without scheme and slashes, else the client API's
    // built-in host. Both blocks on the main queue; success gets null for a
    // reply without a campaign.
    static void getAdvertisingWithKey(const std::string& key, const std::string& token,
                                      const std::optional<std::string>& domain, Success success, Failure failure);
    // The host the request goes to for `domain`.
    static std::string hostForDomain(const std::optional<std::string>& domain);
};
