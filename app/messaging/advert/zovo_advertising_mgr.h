// The advertising manager of the program: fetches a position's campaign for
// the signed-in account, picks the advertisement to show (with
// personalisation type 2), counts the showing and reports it, and keeps the
// campaign in memory under "<user>_<position key>". A cached read picks
// again without counting. Every access to the cache holds its lock; the
// rest runs on the main queue, where the request layer answers.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/shell/neighbours/window_neighbours.h"

class ZovoMessagingAdvertisingMgr final : public ZovoAdvertisingMgr {
public:
    // The process's manager, made once.
    static std::shared_ptr<ZovoMessagingAdvertisingMgr> defaultManager();
    ZovoMessagingAdvertisingMgr() = default;

    using ZovoAdvertisingMgr::getAdvWithKeyType;
    void getAdvWithKeyType(int64_t keyType, const std::string& userId, const std::string& token,
                           const std::optional<std::string>& domain, ModelComplete complete) override;
    ZovoAdvertisingModelPtr getCachedAdvertisingForKeyType(int64_t keyType, const std::string& userId,
                                                           bool isOpenAdPersonalization) override;
    bool hasCachedAdvertisingDataForKeyType(int64_t keyType, const std::string& userId) override;
    void clearCacheForKeyType(int64_t keyType, const std::string& userId) override;
    void clearAllCacheForUser(const std::string& userId) override;
    void clearAllCache() override;
    void recordAdvertisementClick(const ZovoAdvertisingModelPtr& campaign, const std::string& userId) override;

    static std::string cacheKey(const std::string& userId, const std::string& positionKey);
    size_t cacheCount() const;

private:
    // Shared with the requests in flight, which may answer after the manager
    // is gone (a test's own manager).
    struct Cache {
        std::mutex mu;
        std::map<std::string, ZovoAdvertisingModelPtr> entries;
    };
    std::shared_ptr<Cache> advertisingCache_ = std::make_shared<Cache>();
};
