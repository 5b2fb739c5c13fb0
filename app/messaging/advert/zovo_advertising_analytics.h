// The advert analytics event ("ClientExposure": an advertisement was picked
// for showing or clicked) and the reader of the account's id out of its
// access token.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/api/advertising/zovo_advertising_model.h"

class RuzAnalyticsReporter;

class ZovoAdvertisingAnalytics {
public:
    static constexpr const char* kEventName = "ClientExposure";
    static constexpr const char* kClientName = "TeskcnVyncnmacOS";
    // The campaign's identity ("userid": its `vpnid`, else its `userid`),
    // page (its position key), the action and the advertisement id, through
    // the analytics reporting package.
    static void trackAdExposureWithModel(const ZovoAdvertisingModelPtr& model, const std::string& action,
                                         const std::string& adId);
    // The package the events go to (the process-wide one unless set; null
    // puts that back).
    static void setReporter(std::shared_ptr<RuzAnalyticsReporter> reporter);
    static std::shared_ptr<RuzAnalyticsReporter> reporter();
};

class ZovoAdvertisingJWTDecoder {
public:
    // The "uid" claim of the token's payload as text. The signature is NOT
    // verified: the result labels analytics events and must never decide a
    // right or an identity. The token itself is never logged; a token longer
    // than the token model's limit is refused.
    static std::optional<std::string> extractVPNIDFromToken(const std::string& token);
    // Strict Base64url; nothing for an empty or malformed text.
    static std::optional<std::string> base64URLDecode(const std::string& text);
};
