/*
 * Keeps a map from service key to domain, fetched from a dispatch gateway for one region, and
 * hands out bare host names from it. A safe lookup that misses goes through Ensure, which lets one
 * refresh run at a time and has other callers check again later. The reply is parsed into models
 * and replaces the map, and a changed region is stored and posted to observers. lock_ guards the
 * map, the region and the initialised flag, refreshLock_ the in-flight flag; where both are held,
 * lock_ is taken first. Only the region is stored, so a new process fetches the domains again.
 */
#include "app/api/zovo_dynamic_domain.h"

#include <cctype>
#include <exception>

#include "app/api/api_log.h"
#include "app/api/api_text.h"
#include "app/foundation/platform/defaults.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/runtime/runtime.h"

namespace {

// The index is the numeric domain type, so the order is fixed: type 8 is order-api, and an entry
// put in the middle would shift the later ones. The length must match the 14 tested in
// _keyForDomainType.
const char* const kTypeKeys[] = {"ruz-api", "user-api", "client",  "sdwan",        "zovo-passport",
                                 "shieldapiv3", "personal-sdwan", "userauth", "order-api", "zovo-console",
                                 "vynbox",  "tk",       "url",     "tesklogin"};
// A map lacking one of these counts as incomplete, whichever key was asked for, and Ensure then
// refreshes it.
const char* const kRequiredKeys[] = {"ruz-api", "user-api", "client", "sdwan", "zovo-passport", "shieldapiv3",
                                     "personal-sdwan"};

std::string Join(const std::vector<std::string>& v)
{
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// Separate from lock_, because saving a region asks for the suite name while lock_ is held;
// nothing here takes lock_ under this one.
std::mutex g_suite_mu;
std::string& SuiteName()
{
    static std::string s;
    return s;
}

bool ValidRegion(const std::string& r) { return r == "mainland" || r == "global"; }

std::string GatewayBase(bool test)
{
    auto s = ProviderSettings::Current();
    // Without settings the host is empty and only the scheme comes back. A host that names its own
    // scheme keeps it; otherwise test gets http and production https.
    std::string host = s ? s->String(test ? "dispatch_test_gateway" : "dispatch_gateway") : std::string();
    if (host.rfind("http://", 0) == 0 || host.rfind("https://", 0) == 0) return host;
    return (test ? "http://" : "https://") + host;
}

}  // namespace

// ---- value conversions ----

bool boolValueFromObject(const Json::Value& v)
{
    if (v.isBool()) return v.asBool();
    if (v.isNumeric()) return v.isDouble() ? v.asDouble() != 0 : (v.isInt64() ? v.asInt64() != 0 : v.asUInt64() != 0);
    if (!v.isString()) return false;
    // Leading blanks, one sign and zeros are skipped, then the next character alone decides: "
    // -007" reaches 7 and is true, "0" runs out and is false, "no" is false, "Yes" and "true" are
    // true.
    const std::string s = v.asString();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    if (i >= s.size()) return false;
    const char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::optional<std::string> stringValueFromObject(const Json::Value& v)
{
    if (v.isString()) return v.asString();
    if (v.isBool()) return std::string(v.asBool() ? "1" : "0");
    // This test goes before isDouble, as jsoncpp also calls a real without a fraction integral:
    // 3.0 gives "3". asUInt64 serves values above the signed maximum.
    if (v.isIntegral()) return v.isInt64() ? std::to_string(v.asInt64()) : std::to_string(v.asUInt64());
    if (v.isDouble()) {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        return Json::writeString(b, v);
    }
    return std::nullopt;
}

// ---- models ----

const std::vector<std::pair<const char*, std::optional<std::string> ZovoDynamicDomainServiceConfig::*>>&
ZovoDynamicDomainServiceConfig::fields()
{
    using C = ZovoDynamicDomainServiceConfig;
    static const std::vector<std::pair<const char*, std::optional<std::string> C::*>> f = {
        {"client", &C::client},       {"zovo-console", &C::zovoConsole}, {"zovo-passport", &C::zovoPassport},
        {"personal-sdwan", &C::personalSdwan}, {"ruz-api", &C::ruzApi}, {"vynbox", &C::vynbox},
        {"sdwan", &C::sdwan},         {"shieldapiv3", &C::shieldapiv3},  {"tk", &C::tk},
        {"url", &C::url},             {"user-api", &C::userApi},         {"userauth", &C::userauth},
        {"zovo-payment", &C::zovoPayment}, {"order-api", &C::orderApi},  {"tesklogin", &C::zovoLogin},
    };
    return f;
}

std::shared_ptr<ZovoDynamicDomainServiceConfig> ZovoDynamicDomainServiceConfig::modelWithDictionary(
    const Json::Value& v)
{
    if (!v.isObject()) return nullptr;
    auto c = std::make_shared<ZovoDynamicDomainServiceConfig>();
    for (const auto& [key, member] : fields())
        if (v.isMember(key)) (*c).*member = stringValueFromObject(v[key]);
    return c;
}

std::map<std::string, std::string> ZovoDynamicDomainServiceConfig::toDomainMap() const
{
    std::map<std::string, std::string> out;
    // Unset members are left out, but a member set to an empty string is copied; _getDomainForKey
    // passes over such values.
    for (const auto& [key, member] : fields())
        if ((this->*member).has_value()) out[key] = *(this->*member);
    return out;
}

std::shared_ptr<ZovoDynamicDomainResponse> ZovoDynamicDomainResponse::modelWithDictionary(const Json::Value& v)
{
    if (!v.isObject()) return nullptr;
    auto r = std::make_shared<ZovoDynamicDomainResponse>();
    if (v.isMember("is_overseas")) r->isOverseas = boolValueFromObject(v["is_overseas"]);
    if (v.isMember("lang")) r->lang = stringValueFromObject(v["lang"]);
    if (v.isMember("region")) r->region = stringValueFromObject(v["region"]);
    if (v.isMember("country_code")) r->countryCode = stringValueFromObject(v["country_code"]);
    if (v.isMember("country_name")) r->countryName = stringValueFromObject(v["country_name"]);
    if (v.isMember("service") && v["service"].isObject())
        r->service = ZovoDynamicDomainServiceConfig::modelWithDictionary(v["service"]);
    if (v.isMember("force_region")) r->forceRegion = stringValueFromObject(v["force_region"]);
    return r;
}

// ---- dispatch request ----

void ZovoDynamicDomainApi::fetchDomainConfigWithRegion(
    const std::optional<std::string>& region, bool isTestEnv, std::function<void(ZovoDynamicDomainResponsePtr)> success,
    std::function<void(int64_t, const std::string&)> failure)
{
    // One reading of the clock gives both the parameter and the checksum.
    const std::string t = std::to_string(Runtime::Current()->WallClockMs() / 1000);
    auto settings = ProviderSettings::Current();
    const std::string key = settings ? settings->String("dispatch_key") : std::string();
    // The digest covers the key followed by t in whole seconds, so 1700000000123 ms enters as
    // "1700000000".
    const std::string checksum = RuzMd5Hex(key + t);
    const std::string url = GatewayBase(isTestEnv) + "/v1/dispatch";
    Json::Value params(Json::objectValue);
    params["t"] = t;
    params["checksum"] = checksum;
    if (region && !region->empty()) params["region"] = *region;
    std::string display = url;
    bool first = true;
    for (const std::string& k : params.getMemberNames()) {
        display += (first ? "?" : "&") + RuzUrlEncode(k) + "=" + RuzUrlEncode(params[k].asString());
        first = false;
    }
    ApiLogInfo("[DispatchApi] >>> Request <<<");
    ApiLogInfo("[DispatchApi] URL: " + display);
    ApiLogInfo("[DispatchApi] Method: GET");
    ApiLogInfo("[DispatchApi] Params: " + CompactJson(params));
    HttpHeaders headers{{"Content-Type", "application/json"}};
    ZovoDynamicDomainApi::logRequestWithURL(display, "GET", params, headers);
    BaseHttpRequestMgr::GETRequestWithUrlStr(
        url, params, headers,
        [display, success, failure](const std::string& data, URLResponsePtr response) {
            // Runs the shared status check, so the first block below sees only 2xx replies and the
            // second gets the others with a localised message.
            ZovoDynamicDomainApi::handleApiResponseWithData(
                data, response.get(), display,
                [success](const Json::Value& reply) {
                    // Stays null when the reply is not a JSON object. success is still called with
                    // it, so a receiver must test the pointer before use.
                    ZovoDynamicDomainResponsePtr r;
                    if (reply.isObject())
                        r = ZovoDynamicDomainResponse::modelWithDictionary(reply);
                    else
                        ApiLogError("[DispatchApi] 响应数据解析失败: successData 不是字典类型或为空");
                    ApiLogInfo("[DispatchApi] <<< Response <<<");
                    if (r)
                        ApiLogInfo("[DispatchApi] Response parsed successfully");
                    else
                        ApiLogWarning("[DispatchApi] Response parsing failed");
                    if (success) success(r);
                },
                [failure](const Json::Value&, int64_t code, const std::string& message) {
                    ApiLogError("[DispatchApi] API request failed: " + std::to_string(code) + ", " + message);
                    if (failure) failure(code, message);
                });
        },
        [display, failure](const OptionalHttpError& error) {
            ZovoDynamicDomainApi::handleApiError(error, display,
                                                 [failure](const Json::Value&, int64_t code, const std::string& message) {
                                                     ApiLogError("[DispatchApi] Request error: " + message);
                                                     if (failure) failure(code, message);
                                                 });
        });
}

// ---- service ----

ZovoDynamicDomainService& ZovoDynamicDomainService::sharedInstance()
{
    // Never being destroyed, the instance stays valid for callbacks that captured this and run
    // late.
    static ZovoDynamicDomainService* s = new ZovoDynamicDomainService();  // lives for the process
    return *s;
}

void ZovoDynamicDomainService::configureAppGroupSuiteName(const std::string& name)
{
    std::lock_guard<std::mutex> g(g_suite_mu);
    SuiteName() = name;
}

std::string ZovoDynamicDomainService::currentAppGroupSuiteName()
{
    std::lock_guard<std::mutex> g(g_suite_mu);
    return SuiteName().empty() ? std::string(kDefaultAppGroup) : SuiteName();
}

void ZovoDynamicDomainService::resetForTesting()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    domainUrlMap_.clear();
    currentRegionValue_ = "mainland";
    isInitialized_ = false;
    // Taken while lock_ is held; the reverse order anywhere else would risk a deadlock. The region
    // in storage is not touched by the reset.
    std::lock_guard<std::mutex> r(refreshLock_);
    isRefreshing_ = false;
}

bool ZovoDynamicDomainService::isInitialized()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return isInitialized_;
}

size_t ZovoDynamicDomainService::domainCount()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return domainUrlMap_.size();
}

std::map<std::string, std::string> ZovoDynamicDomainService::domainUrlMap()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return domainUrlMap_;
}

std::string ZovoDynamicDomainService::_keyForDomainType(int64_t type)
{
    // The unsigned cast covers both ends with one comparison: -1 becomes 2^64 - 1 and fails, just
    // as 14 does.
    if (static_cast<uint64_t>(type) < 14) return kTypeKeys[type];
    ApiLogWarning("[DynamicDomain] Unknown domain type: " + std::to_string(type));
    return "";
}

std::string ZovoDynamicDomainService::_normalizeDomainToPlain(const std::string& domain)
{
    if (domain.empty()) return domain;
    std::string s = domain;
    for (const char* scheme : {"https://", "http://"}) {
        const std::string sc = scheme;
        for (size_t at = s.find(sc); at != std::string::npos; at = s.find(sc, at)) s.erase(at, sc.size());
    }
    const size_t b = s.find_first_not_of('/');
    if (b == std::string::npos) return "";
    const size_t e = s.find_last_not_of('/');
    return s.substr(b, e - b + 1);
}

std::string ZovoDynamicDomainService::_getDomainForKey(const std::string& key)
{
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        auto it = domainUrlMap_.find(key);
        // An empty value counts as not found, so the safe lookup goes on to a refresh instead of
        // returning an empty host.
        if (it != domainUrlMap_.end() && !it->second.empty()) return it->second;
        // order-api can be served by the zovo-payment entry, but its own entry wins when it is not
        // empty.
        if (key == "order-api") {
            auto p = domainUrlMap_.find("zovo-payment");
            if (p != domainUrlMap_.end() && !p->second.empty()) return p->second;
        }
    }
    ApiLogWarning("[DynamicDomain] Domain key \"" + key + "\" not found. API may not return this domain.");
    return "";
}

std::string ZovoDynamicDomainService::getDomainForType(int64_t type)
{
    // Answers at once from the map and never starts a refresh; an unknown type or an absent domain
    // gives an empty string. Callers that can wait use getDomainSafeForType.
    return _normalizeDomainToPlain(_getDomainForKey(_keyForDomainType(type)));
}

void ZovoDynamicDomainService::_getDomainSafeForKey(const std::string& key, DomainBlock completion)
{
    std::string d = _getDomainForKey(key);
    if (!d.empty()) {
        if (completion) completion(_normalizeDomainToPlain(d));
        return;
    }
    ApiLogWarning("[DynamicDomain] Domain key \"" + key + "\" not found, auto-refreshing...");
    // The flag is ignored and the map is asked again: the check may report failure because another
    // required key is absent, or order-api itself is, while this key or its zovo-payment fallback
    // did arrive.
    ensureDomainConfigLoadedWithRequiredKey(key, [this, key, completion](bool) {
        std::string again = _getDomainForKey(key);
        if (!again.empty()) {
            std::string plain = _normalizeDomainToPlain(again);
            ApiLogInfo("[DynamicDomain] Domain key \"" + key + "\" retrieved: " + plain);
            if (completion) completion(plain);
        } else {
            ApiLogError("[DynamicDomain] Domain key \"" + key + "\" not found after ensuring config loaded");
            if (completion) completion(std::nullopt);
        }
    });
}

void ZovoDynamicDomainService::getDomainSafeForType(int64_t type, DomainBlock completion)
{
    // An unknown type becomes an empty key: a refresh may still run for the required keys, but the
    // lookup ends in nullopt.
    _getDomainSafeForKey(_keyForDomainType(type), std::move(completion));
}

std::vector<std::string> ZovoDynamicDomainService::MissingKeys(const std::string& key)
{
    std::vector<std::string> needed(std::begin(kRequiredKeys), std::end(kRequiredKeys));
    if (!key.empty()) needed.push_back(key);
    std::vector<std::string> missing;
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Presence alone is tested, so an entry with an empty value does not count as missing.
    for (const auto& k : needed)
        if (!domainUrlMap_.count(k)) missing.push_back(k);
    return missing;
}

void ZovoDynamicDomainService::ensureDomainConfigLoadedWithRequiredKey(const std::string& key, BoolBlock completion)
{
    // The start time is read once here and handed through every recheck, so the waiting limit runs
    // from the first call and not from the last recheck.
    Ensure(key, std::move(completion), Runtime::Current()->NowMs());
}

void ZovoDynamicDomainService::Ensure(const std::string& key, BoolBlock completion, int64_t started_ms)
{
    // Evaluated again on every recheck. If the other caller's refresh brought the keys, this one
    // ends here with true; if it failed and no new one runs, the flag is clear and this caller
    // sends its own request.
    std::vector<std::string> missing = MissingKeys(key);
    if (missing.empty()) {
        if (completion) completion(true);
        return;
    }
    ApiLogWarning("[DynamicDomain] Domain config missing key(s): " + Join(missing) + ", auto-refreshing...");
    {
        std::unique_lock<std::mutex> r(refreshLock_);
        if (isRefreshing_) {
            // refreshLock_ is not recursive, and completion may call back into Ensure, so the lock
            // is released before anything else runs.
            r.unlock();
            // Another check's refresh is in flight: look again later rather
            // than send a request of our own; a refresh that never ends does
            // not hold the caller for ever.
            if (Runtime::Current()->NowMs() - started_ms >= kRecheckLimitMs) {
                ApiLogError("[DynamicDomain] Domain config still loading after 65 s, giving up: " + Join(missing));
                if (completion) completion(false);
                return;
            }
            MainQueue::After(500, [this, key, completion, started_ms] { Ensure(key, completion, started_ms); });
            return;
        }
        // Set under the same lock as the test above, so of several callers arriving together one
        // starts a refresh. The update has to call its completion on every path, or the flag would
        // stay set and later callers would wait until their limit.
        isRefreshing_ = true;
    }
    refreshWithCompletion([this, key, completion](bool ok) {
        {
            std::lock_guard<std::mutex> r(refreshLock_);
            // Cleared before completion runs, so a completion that asks again can start a new
            // refresh instead of waiting.
            isRefreshing_ = false;
        }
        if (!ok) {
            if (completion) completion(false);
            return;
        }
        std::vector<std::string> still = MissingKeys(key);
        if (!still.empty()) {
            ApiLogWarning("[DynamicDomain] Domain config refreshed but still missing key(s): " + Join(still));
            if (completion) completion(false);
            return;
        }
        if (completion) completion(true);
    });
}

void ZovoDynamicDomainService::refreshWithCompletion(BoolBlock completion)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    ApiLogInfo("[DynamicDomain] Refreshing domain config...");
    const std::string region = _getStoredRegion();
    _updateFromApiWithRegion(region, [this, completion](bool ok) {
        // A valid reply without services counts as a successful update below but as a failed
        // refresh here, since it leaves the map empty.
        if (completion) completion(ok && domainCount() > 0);
    });
}

void ZovoDynamicDomainService::_updateFromApiWithRegion(const std::optional<std::string>& region_in,
                                                        BoolBlock completion)
{
    const std::optional<std::string> region =
        region_in && !region_in->empty() ? region_in : std::optional<std::string>();
    if (region)
        ApiLogInfo("[DynamicDomain] Fetching domain config with region: " + *region);
    else
        ApiLogInfo("[DynamicDomain] Fetching domain config without region (will use API default)");
    // A failed fetch drops the old domains, so the next Ensure finds keys missing and fetches
    // again instead of working from an outdated map.
    auto empty_map = [this] {
        std::lock_guard<std::recursive_mutex> g(lock_);
        domainUrlMap_.clear();
    };
    try {
        ZovoDynamicDomainApi::fetchDomainConfigWithRegion(
            region, false,
            [this, region, completion, empty_map](ZovoDynamicDomainResponsePtr r) {
                if (!r) {
                    ApiLogWarning("[DynamicDomain] Failed to get domain config from API");
                    empty_map();
                    if (completion) completion(false);
                    return;
                }
                const std::map<std::string, std::string> m =
                    r->service ? r->service->toDomainMap() : std::map<std::string, std::string>();
                {
                    std::lock_guard<std::recursive_mutex> g(lock_);
                    // Replaced as a whole, so a service the new reply lacks is gone and not left
                    // over from the previous region.
                    domainUrlMap_ = m;
                }
                std::optional<std::string> d;
                if (!region) {
                    d = r->region;
                    // A null region in the reply changes nothing: nothing null is stored or posted.
                    ApiLogInfo("[DynamicDomain] Initialized with region: " + d.value_or("(null)") + " (IP-based)");
                } else {
                    // A requested region is confirmed by force_region alone: asking for global and
                    // getting mainland, or nothing, ends in false, with currentRegionValue_ and
                    // the stored region unchanged and nothing posted.
                    d = r->forceRegion;
                    if (!d || d->empty()) {
                        ApiLogError("[DynamicDomain] Failed to switch region: force_region is empty");
                        if (completion) completion(false);
                        return;
                    }
                    if (*d != *region) {
                        ApiLogError("[DynamicDomain] Failed to switch region: requested " + *region + " but got " + *d);
                        if (completion) completion(false);
                        return;
                    }
                    ApiLogInfo("[DynamicDomain] Successfully switched to region: " + *d);
                }
                bool changed = false;
                // Only the path without a requested region can arrive here with d null or empty;
                // the update then still succeeds and the old region is kept.
                if (d && !d->empty()) {
                    std::lock_guard<std::recursive_mutex> g(lock_);
                    if (currentRegionValue_ != *d) {
                        currentRegionValue_ = *d;
                        _saveRegionToStorage(*d);
                        changed = true;
                    }
                }
                if (changed) {
                    Json::Value info(Json::objectValue);
                    info["region"] = *d;
                    // Queued for the main queue outside the locked block above, so observers do
                    // not run under that lock. info is captured by copy, because the queued post
                    // can outlive this callback.
                    MainQueue::Async([this, info] { NotificationCenter::Default().Post(kRegionDidChange, this, info); });
                }
                ApiLogInfo("[DynamicDomain] Domain config updated successfully (" + std::to_string(m.size()) +
                           " domains)");
                std::vector<std::string> keys;
                for (const auto& [k, v] : m) keys.push_back(k);
                ApiLogDebug("[DynamicDomain] Domains: " + Join(keys));
                if (completion) completion(true);
            },
            [completion, empty_map](int64_t code, const std::string& message) {
                ApiLogError("[DynamicDomain] Update from API error: " + std::to_string(code) + ", " + message);
                empty_map();
                if (completion) completion(false);
            });
    } catch (const std::exception& e) {
        // Covers what is thrown while the request is being started; callbacks that run later are
        // outside this try.
        ApiLogError(std::string("[DynamicDomain] Update from API exception: ") + e.what());
        empty_map();
        if (completion) completion(false);
    }
}

std::optional<std::string> ZovoDynamicDomainService::_loadRegionFromStorage()
{
    auto suite = Defaults::Suite(currentAppGroupSuiteName());
    const Json::Value v = suite->Object(kRegionKey);
    const std::string stored = v.isString() ? v.asString() : std::string();
    if (!stored.empty() && ValidRegion(stored)) {
        {
            std::lock_guard<std::recursive_mutex> g(lock_);
            currentRegionValue_ = stored;
        }
        ApiLogInfo("[DynamicDomain] Loaded region from storage: " + stored);
        return stored;
    }
    // Catches unknown text such as "eu" and values that are not strings, such as 5. An empty
    // string is neither; it stays in storage and counts as no region.
    if (!stored.empty() || (!v.isNull() && !v.isString())) {
        ApiLogWarning("[DynamicDomain] Invalid region in storage: " + (stored.empty() ? CompactJson(v) : stored) +
                      ", will get default from API");
        suite->Remove(kRegionKey);
        return std::nullopt;
    }
    ApiLogInfo("[DynamicDomain] No region in storage, will get default region from API");
    return std::nullopt;
}

void ZovoDynamicDomainService::_saveRegionToStorage(const std::string& region)
{
    Defaults::Suite(currentAppGroupSuiteName())->Set(kRegionKey, region);
}

std::string ZovoDynamicDomainService::_getStoredRegion()
{
    const Json::Value v = Defaults::Suite(currentAppGroupSuiteName())->Object(kRegionKey);
    return v.isString() ? v.asString() : std::string("mainland");
}

// Restores only the region, without a request, and leaves isInitialized_ as it is, so
// initWithCompletion still does its work afterwards. false also covers an exception from storage.
bool ZovoDynamicDomainService::initWithStorage()
{
    try {
        std::optional<std::string> r = _loadRegionFromStorage();
        if (r && !r->empty()) {
            ApiLogInfo("[DynamicDomain] Region restored from storage: " + *r);
            return true;
        }
        ApiLogInfo("[DynamicDomain] No region in storage, using default region: " + currentRegion());
        return false;
    } catch (const std::exception& e) {
        ApiLogError(std::string("[DynamicDomain] Failed to restore region from storage: ") + e.what());
        return false;
    }
}

void ZovoDynamicDomainService::initWithCompletion(BoolBlock completion)
{
    if (isInitialized()) {
        ApiLogWarning("[DynamicDomain] Already initialized, skipping");
        if (completion) completion(true);
        return;
    }
    // Another thread may have finished between the first check and this lock, hence the second
    // test. The lock is held until return, so the completions called directly below run under it.
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (isInitialized_) {
        if (completion) completion(true);
        return;
    }
    std::optional<std::string> r = _loadRegionFromStorage();
    if (r) {
        ApiLogInfo("[DynamicDomain] Region found in storage: " + *r + ", skipping API request");
        // A restored region is enough to count as initialised although the map may still be empty;
        // the first safe lookup finds keys missing and fetches the domains.
        isInitialized_ = true;
        ApiLogInfo("[DynamicDomain] Domain config initialized (will be loaded on first HTTP request)");
        if (completion) completion(true);
        return;
    }
    ApiLogInfo("[DynamicDomain] macOS first install: no region in storage, using mainland explicitly");
    ApiLogInfo("[DynamicDomain] Fetching domain config from API... (region=mainland)");
    _updateFromApiWithRegion(std::string("mainland"), [this, completion](bool ok) {
        {
            std::lock_guard<std::recursive_mutex> g2(lock_);
            // Set even when the request failed, so a second call does not retry; the domains then
            // come through Ensure when one is needed.
            isInitialized_ = true;
        }
        if (ok)
            ApiLogInfo("[DynamicDomain] Domain config initialized successfully (" + std::to_string(domainCount()) +
                       " domains)");
        else
            ApiLogError("[DynamicDomain] Init error: API request failed");
        if (completion) completion(ok);
    });
}

void ZovoDynamicDomainService::setRegion(const std::string& region, BoolBlock completion)
{
    ApiLogInfo("[DynamicDomain] Switching to region: " + region);
    _updateFromApiWithRegion(region, [this, region, completion](bool ok) {
        // The update saves the region only if it differs from the one in memory. Saving here too
        // covers a switch to the current region, for example to mainland before anything was
        // stored.
        if (ok) _saveRegionToStorage(region);
        if (completion) completion(ok);
    });
}

void ZovoDynamicDomainService::presetRegionForOverseasBuild(const std::string& region)
{
    if (region.empty()) return;
    if (!ValidRegion(region)) {
        ApiLogWarning("[DynamicDomain] presetRegionForOverseasBuild 忽略无效 region: " + region);
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        // Sets memory, then storage, without a request or a notification, and leaves loaded
        // domains alone. Called before initWithCompletion, it makes that find a stored region and
        // skip its request.
        currentRegionValue_ = region;
    }
    _saveRegionToStorage(region);
    ApiLogInfo("[DynamicDomain] presetRegionForOverseasBuild: " + region);
}

std::string ZovoDynamicDomainService::currentRegion()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return currentRegionValue_.empty() ? std::string("mainland") : currentRegionValue_;
}
