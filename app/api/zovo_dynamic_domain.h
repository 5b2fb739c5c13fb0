// The host names of the provider's web services, learnt at run time: the
// dispatch gateway names the service domains of the user's region ("mainland"
// or "global"); the service keeps that map in memory, hands out the plain
// host of a numbered domain type, loads the map when a needed key is missing
// and owns the user's region choice (stored in the app-group suite).
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/api/zovo_base_api.h"

// The value conversions of the two reply models.
bool boolValueFromObject(const Json::Value& v);
std::optional<std::string> stringValueFromObject(const Json::Value& v);

class ZovoDynamicDomainServiceConfig {
public:
    // Nothing when the argument is not a dictionary.
    static std::shared_ptr<ZovoDynamicDomainServiceConfig> modelWithDictionary(const Json::Value& v);
    // One entry per present property, under its reply key.
    std::map<std::string, std::string> toDomainMap() const;

    std::optional<std::string> client, zovoConsole, zovoPassport, personalSdwan, ruzApi, vynbox, sdwan, shieldapiv3,
        tk, url, userApi, userauth, zovoPayment, orderApi, zovoLogin;

    // (reply key, property) for the fifteen properties.
    static const std::vector<std::pair<const char*, std::optional<std::string> ZovoDynamicDomainServiceConfig::*>>&
    fields();
};

class ZovoDynamicDomainResponse {
public:
    static std::shared_ptr<ZovoDynamicDomainResponse> modelWithDictionary(const Json::Value& v);

    bool isOverseas = false;
    std::optional<std::string> lang = std::string("zh");
    std::optional<std::string> region = std::string("mainland");
    std::optional<std::string> countryCode = std::string();
    std::optional<std::string> countryName = std::string();
    std::shared_ptr<ZovoDynamicDomainServiceConfig> service = std::make_shared<ZovoDynamicDomainServiceConfig>();
    std::optional<std::string> forceRegion;
};
using ZovoDynamicDomainResponsePtr = std::shared_ptr<ZovoDynamicDomainResponse>;

class ZovoDynamicDomainApi : public ZovoBaseApi {
public:
    // Both blocks on the main queue. The gateway host and the 20-character
    // dispatch key are provider settings ("dispatch_gateway",
    // "dispatch_test_gateway", "dispatch_key").
    static void fetchDomainConfigWithRegion(const std::optional<std::string>& region, bool isTestEnv,
                                            std::function<void(ZovoDynamicDomainResponsePtr)> success,
                                            std::function<void(int64_t code, const std::string& message)> failure);
};

class ZovoDynamicDomainService {
public:
    using BoolBlock = std::function<void(bool)>;
    using DomainBlock = std::function<void(const std::optional<std::string>& domain)>;

    static constexpr const char* kRegionDidChange = "ZovoDynamicDomainRegionDidChangeNotification";
    static constexpr const char* kRegionKey = "config_region_code_str";
    static constexpr const char* kDefaultAppGroup = "group.com.zovo.teskbox.razeduzo";
    // The completeness check's wait for a refresh in flight ends after this.
    static constexpr int64_t kRecheckLimitMs = 65000;

    static ZovoDynamicDomainService& sharedInstance();
    static void configureAppGroupSuiteName(const std::string& name);
    static std::string currentAppGroupSuiteName();

    bool initWithStorage();
    void initWithCompletion(BoolBlock completion);
    void refreshWithCompletion(BoolBlock completion);
    void ensureDomainConfigLoadedWithRequiredKey(const std::string& key, BoolBlock completion);
    void presetRegionForOverseasBuild(const std::string& region);
    void setRegion(const std::string& region, BoolBlock completion);
    std::string currentRegion();
    std::string getDomainForType(int64_t type);
    void getDomainSafeForType(int64_t type, DomainBlock completion);

    std::string _keyForDomainType(int64_t type);
    std::string _getDomainForKey(const std::string& key);
    void _getDomainSafeForKey(const std::string& key, DomainBlock completion);
    static std::string _normalizeDomainToPlain(const std::string& domain);
    std::optional<std::string> _loadRegionFromStorage();
    void _saveRegionToStorage(const std::string& region);
    std::string _getStoredRegion();
    void _updateFromApiWithRegion(const std::optional<std::string>& region, BoolBlock completion);

    bool isInitialized();
    size_t domainCount();
    std::map<std::string, std::string> domainUrlMap();
    // Tests: back to the starting values (empty map, "mainland", not initialised).
    void resetForTesting();

private:
    ZovoDynamicDomainService() = default;
    std::vector<std::string> MissingKeys(const std::string& key);
    void Ensure(const std::string& key, BoolBlock completion, int64_t started_ms);

    std::recursive_mutex lock_;
    std::mutex refreshLock_;
    bool isRefreshing_ = false;
    bool isInitialized_ = false;
    std::map<std::string, std::string> domainUrlMap_;
    std::string currentRegionValue_ = "mainland";
};
