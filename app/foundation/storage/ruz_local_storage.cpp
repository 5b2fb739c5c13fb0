/*
 * Keeps small user flags and timestamps in the standard defaults store and decides from them when
 * a privacy alert or a guide is due. There is no cache: each call goes to the store. Some of the
 * questions also write, so asking them twice can give two answers.
 */
#include "app/foundation/storage/ruz_local_storage.h"

#include <limits>

#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/defaults.h"

namespace {
// Stored values are found by these exact texts; after a change to one, its old value is no longer
// found and the default is returned.
constexpr const char* kWechatBind = "__notShowWechatBind";
constexpr const char* kAgreed = "needPrvicyVerify";
constexpr const char* kPolicy = "needPrvicyUpload";
constexpr const char* kPersonalGuide = "RuzPersonalInfoGuideShown";
constexpr const char* kEnterpriseGuide = "RuzEnterpriseWechatAddGuideShown";

std::shared_ptr<Defaults> store() { return Defaults::Standard(); }

// `line` is a fixed number given by the caller and `text` brings its own leading space: info(178,
// " x") logs "[RuzLocalStorage] L178 x".
void info(int line, const std::string& text)
{
    RuzLogManager::Info("[RuzLocalStorage] L" + std::to_string(line) + text);
}

const char* text_of(bool value) { return value ? "true" : "false"; }
}  // namespace

int64_t RuzLocalStorage::wechatBindDismissedAt() { return store()->Integer(kWechatBind, 0); }

void RuzLocalStorage::setWechatBindDismissedAt(int64_t value) { store()->Set(kWechatBind, Json::Int64(value)); }

bool RuzLocalStorage::hasAgreedPrivacy() { return store()->Bool(kAgreed, false); }

void RuzLocalStorage::setHasAgreedPrivacy(bool value) { store()->Set(kAgreed, value); }

std::string RuzLocalStorage::privacyPolicyTimestamp()
{
    return store()->String(kPolicy, "");
}

void RuzLocalStorage::setPrivacyPolicyTimestamp(const std::string& value)
{
    if (value.empty())
        store()->Remove(kPolicy);
    else
        store()->Set(kPolicy, value);
}

// Returns 0 for text that is no whole number or doesn't fit: "", "-", "12a" and " 5" all give 0,
// while "-42" gives -42.
int64_t RuzLocalStorage::parseTimestamp(const std::string& text)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return 0;
    // Accumulate as a negative number so that the 64-bit minimum parses too.
    int64_t value = 0;
    const int64_t min = std::numeric_limits<int64_t>::min();
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return 0;
        int digit = c - '0';
        // Checked before multiplying, as signed overflow is undefined. With value
        // -922337203685477580, digit 8 has the limit -922337203685477580 and passes, giving
        // exactly the minimum; digit 9 has the limit -922337203685477579 and is refused.
        if (value < (min + digit) / 10) return 0;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart in 64 bits, so negating it would overflow.
        if (value == min) return 0;
        return -value;
    }
    return value;
}

// Example: with nothing stored, "1700" is stored and gives true; asked again, "1700" gives false.
// "1800" then gives true until a newer time is stored, since this branch stores nothing.
bool RuzLocalStorage::needPrivacyAlertWithServerTimestamp(const std::string& server)
{
    std::string stored = privacyPolicyTimestamp();
    if (stored.empty()) {
        if (!server.empty()) setPrivacyPolicyTimestamp(server);
        return true;
    }
    return parseTimestamp(stored) < parseTimestamp(server);
}

void RuzLocalStorage::uploadPrivacyTime(const std::string& value)
{
    // An empty value is ignored here, whereas the setter would remove the stored time.
    if (!value.empty()) setPrivacyPolicyTimestamp(value);
}

// Asking marks the guide as shown, so the next call gives false until the setter is called with
// true.
bool RuzLocalStorage::shouldShowPersonalInfoGuide()
{
    bool shown = store()->Bool(kPersonalGuide, false);
    if (!shown) {
        store()->Set(kPersonalGuide, true);
        info(138, " 首次展示个人信息引导页，已标记为已展示");
    }
    return !shown;
}

void RuzLocalStorage::setShouldShowPersonalInfoGuide(bool value) { store()->Set(kPersonalGuide, !value); }

// Only reads; the caller has to record the showing through the setter.
bool RuzLocalStorage::shouldShowEnterpriseWechatAddGuide() { return !store()->Bool(kEnterpriseGuide, false); }

void RuzLocalStorage::setShouldShowEnterpriseWechatAddGuide(bool value) { store()->Set(kEnterpriseGuide, !value); }

void RuzLocalStorage::clearOnLogout()
{
    store()->Set(kWechatBind, Json::Int64(0));
    info(178, " clearOnLogout 完成");
}

void RuzLocalStorage::dumpToLog()
{
    auto defaults = store();
    // Reads the guide flag directly, because shouldShowPersonalInfoGuide would mark the guide as
    // shown.
    info(186, " 当前存储快照：wechatBindDismissedAt=" + std::to_string(defaults->Integer(kWechatBind, 0)) +
                  " hasAgreedPrivacy=" + text_of(defaults->Bool(kAgreed, false)) + " privacyPolicyTimestamp='" +
                  privacyPolicyTimestamp() + "' personalInfoGuideShown=" +
                  text_of(defaults->Bool(kPersonalGuide, false)) +
                  " enterpriseWechatAddGuideShown=" + text_of(defaults->Bool(kEnterpriseGuide, false)));
}
