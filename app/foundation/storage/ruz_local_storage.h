// A handful of per-user interface flags in the standard user defaults: until
// when the WeChat-binding prompt stays hidden, the privacy-policy consent and
// its version, and whether two one-time guides were shown.
#pragma once

#include <cstdint>
#include <string>

class RuzLocalStorage {
public:
    // Seconds since 1 January 2001 until which the WeChat-binding prompt stays hidden.
    static int64_t wechatBindDismissedAt();
    static void setWechatBindDismissedAt(int64_t value);
    static bool hasAgreedPrivacy();
    static void setHasAgreedPrivacy(bool value);
    // The policy version last recorded (decimal text), or "".
    static std::string privacyPolicyTimestamp();
    // "" removes the key.
    static void setPrivacyPolicyTimestamp(const std::string& value);
    // Whether the privacy prompt must show for the server's policy version.
    static bool needPrivacyAlertWithServerTimestamp(const std::string& server);
    // Records a non-empty version; "" changes nothing.
    static void uploadPrivacyTime(const std::string& value);
    // True at the first read only (that read marks the guide shown).
    static bool shouldShowPersonalInfoGuide();
    static void setShouldShowPersonalInfoGuide(bool value);
    static bool shouldShowEnterpriseWechatAddGuide();
    static void setShouldShowEnterpriseWechatAddGuide(bool value);
    static void clearOnLogout();
    static void dumpToLog();

    // A decimal integer as the privacy check reads it: an optional sign and
    // digits only; anything else, or a value beyond 64 bits, is 0.
    static int64_t parseTimestamp(const std::string& text);
};
