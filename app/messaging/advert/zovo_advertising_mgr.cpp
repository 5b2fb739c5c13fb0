/*
 * Keeps fetched campaigns in memory by user and advert position and counts their views and clicks.
 * A fetch fills the cache and counts the view; later reads come from memory, apply the
 * personalization setting and count nothing. Clicks are recorded from the campaign the caller
 * passes in, without consulting the cache. The map sits with its own mutex in a shared object, so
 * a late reply can update it without holding the manager.
 */
#include "app/messaging/advert/zovo_advertising_mgr.h"

#include "app/api/api_log.h"
#include "app/messaging/advert/zovo_advertising_analytics.h"
#include "app/messaging/advert/zovo_advertising_api.h"
#include "app/messaging/advert/zovo_advertising_selection.h"
#include "app/messaging/advert/zovo_advertising_statistics.h"

namespace {

constexpr const char* kMgrTag = "[ZovoAdvertising.Mgr] ";

// A campaign with no type or an empty one counts as marketing, so it is held back when
// personalization is off.
bool IsMarketing(const ZovoAdvertisingModel& c) { return !c.type || c.type->empty() || *c.type == "marketing"; }

}  // namespace

std::shared_ptr<ZovoMessagingAdvertisingMgr> ZovoMessagingAdvertisingMgr::defaultManager()
{
    static const std::shared_ptr<ZovoMessagingAdvertisingMgr> m = std::make_shared<ZovoMessagingAdvertisingMgr>();
    return m;
}

std::string ZovoMessagingAdvertisingMgr::cacheKey(const std::string& userId, const std::string& positionKey)
{
    // clearAllCacheForUser() finds entries by this layout, so the user id must stay first and be
    // followed by the underscore.
    return userId + "_" + positionKey;
}

size_t ZovoMessagingAdvertisingMgr::cacheCount() const
{
    std::lock_guard lock(advertisingCache_->mu);
    return advertisingCache_->entries.size();
}

void ZovoMessagingAdvertisingMgr::getAdvWithKeyType(int64_t keyType, const std::string& userId,
                                                    const std::string& token, const std::optional<std::string>& domain,
                                                    ModelComplete complete)
{
    // Lets the caller pass no callback. The refusals below call it before getAdvWithKeyType()
    // returns, so a caller has to be ready for an answer during the call.
    auto done = [complete](ZovoAdvertisingModelPtr c) {
        if (complete) complete(std::move(c));
    };
    if (token.empty() || userId.empty()) return done(nullptr);
    const std::optional<std::string> key = stringKeyFromKeyType(keyType);
    if (!key) return done(nullptr);
    const std::string memoryKey = cacheKey(userId, *key);
    // The callbacks hold the cache itself rather than this manager, so the map and its mutex
    // outlive the request.
    std::shared_ptr<Cache> cache = advertisingCache_;
    ZovoAdvertisingApi::getAdvertisingWithKey(
        *key, token, domain,
        [cache, memoryKey, userId, token, done](ZovoAdvertisingModelPtr campaign) {
            // A reply without a campaign leaves the cache as it is.
            if (!campaign) return done(nullptr);
            // Both ids are set before the exposure is tracked, because the event takes its user
            // from vpnid, then userid. If the token yields no id, vpnid is left as it came and the
            // event can still fall back to userid.
            campaign->userid = userId;
            if (auto uid = ZovoAdvertisingJWTDecoder::extractVPNIDFromToken(token); uid && !uid->empty())
                campaign->vpnid = *uid;
            // Stays null when no advertisement can be chosen; the old entry is then removed and
            // the caller gets null.
            ZovoAdvertisingModelPtr value;
            if (auto chosen = ZovoAdvertisingSelection::findBestAdvertisementWithUserId(*campaign, userId, 2)) {
                value = campaign;
                // The view is counted here, when the campaign is fetched, and not when it is read
                // from the cache. An advertisement without a positive id is cached and returned
                // but not counted.
                if (chosen->advertisement_id > 0) {
                    ZovoAdvertisingStatistics::incrementViewsForAdvertisement(chosen->advertisement_id, userId);
                    ZovoAdvertisingAnalytics::trackAdExposureWithModel(campaign, "显示",
                                                                       std::to_string(chosen->advertisement_id));
                }
            }
            {
                // The lock covers the map change alone and is released before done(), so the
                // callback may call back into the manager; std::mutex cannot be locked twice by
                // one thread.
                std::lock_guard lock(cache->mu);
                if (value)
                    cache->entries[memoryKey] = value;
                else
                    cache->entries.erase(memoryKey);
            }
            done(value);
        },
        [cache, memoryKey, key, userId, done](int64_t code, const std::string& message) {
            {
                std::lock_guard lock(cache->mu);
                // A failed request drops the stored campaign, whereas a successful reply without a
                // campaign keeps it.
                cache->entries.erase(memoryKey);
            }
            ApiLogError(std::string(kMgrTag) + "API 调用失败: key=" + *key + ", userId=" + userId +
                        ", errorCode=" + std::to_string(code) + ", errorMessage=" + message);
            done(nullptr);
        });
}

ZovoAdvertisingModelPtr ZovoMessagingAdvertisingMgr::getCachedAdvertisingForKeyType(int64_t keyType,
                                                                                    const std::string& userId,
                                                                                    bool isOpenAdPersonalization)
{
    const std::optional<std::string> key = stringKeyFromKeyType(keyType);
    if (userId.empty() || !key) return nullptr;
    const std::string memoryKey = cacheKey(userId, *key);
    // A shared copy is taken under the lock, so the campaign stays alive while it is examined
    // unlocked, even if another thread erases the entry.
    ZovoAdvertisingModelPtr campaign;
    {
        std::lock_guard lock(advertisingCache_->mu);
        auto it = advertisingCache_->entries.find(memoryKey);
        if (it == advertisingCache_->entries.end()) return nullptr;
        campaign = it->second;
    }
    // The entry is hidden, not erased, so it can be returned again once personalization is
    // switched back on.
    if (!isOpenAdPersonalization && IsMarketing(*campaign)) {
        ApiLogDebug(std::string(kMgrTag) + "缓存命中但不展示: key=" + *key + ", userId=" + userId +
                    ", 营销类广告且个性化已关闭");
        return nullptr;
    }
    if (ZovoAdvertisingSelection::findBestAdvertisementWithUserId(*campaign, userId, isOpenAdPersonalization ? 1 : 0))
        return campaign;
    // The lock was free during the selection, so a fetch may have stored a newer campaign under
    // the same key. The entry is erased only if it is still the one that was examined.
    std::lock_guard lock(advertisingCache_->mu);
    auto it = advertisingCache_->entries.find(memoryKey);
    if (it != advertisingCache_->entries.end() && it->second == campaign) advertisingCache_->entries.erase(it);
    return nullptr;
}

bool ZovoMessagingAdvertisingMgr::hasCachedAdvertisingDataForKeyType(int64_t keyType, const std::string& userId)
{
    const std::optional<std::string> key = stringKeyFromKeyType(keyType);
    if (userId.empty() || !key) return false;
    std::lock_guard lock(advertisingCache_->mu);
    // Tells whether an entry is stored, without running the selection or the marketing check, so
    // it can be true where getCachedAdvertisingForKeyType() gives null.
    return advertisingCache_->entries.count(cacheKey(userId, *key)) > 0;
}

void ZovoMessagingAdvertisingMgr::clearCacheForKeyType(int64_t keyType, const std::string& userId)
{
    const std::optional<std::string> key = stringKeyFromKeyType(keyType);
    if (userId.empty() || !key) return;
    const std::string memoryKey = cacheKey(userId, *key);
    {
        std::lock_guard lock(advertisingCache_->mu);
        advertisingCache_->entries.erase(memoryKey);
    }
    ApiLogDebug(std::string(kMgrTag) + "清除缓存: keyType=" + std::to_string(keyType) + ", key=" + *key +
                ", userId=" + userId + ", memoryKey=" + memoryKey);
}

void ZovoMessagingAdvertisingMgr::clearAllCacheForUser(const std::string& userId)
{
    if (userId.empty()) return;
    // The underscore belongs to the prefix, so clearing "al" does not touch an entry such as
    // "alice_x".
    const std::string prefix = userId + "_";
    int64_t cleared = 0;
    {
        std::lock_guard lock(advertisingCache_->mu);
        for (auto it = advertisingCache_->entries.begin(); it != advertisingCache_->entries.end();) {
            if (it->first.rfind(prefix, 0) == 0) {
                // erase() returns the next valid iterator; the loop has no step of its own because
                // advancing an erased iterator is undefined.
                it = advertisingCache_->entries.erase(it);
                ++cleared;
            } else {
                ++it;
            }
        }
    }
    ApiLogDebug(std::string(kMgrTag) + "清除用户所有缓存: userId=" + userId + ", clearedCount=" + std::to_string(cleared));
}

void ZovoMessagingAdvertisingMgr::clearAllCache()
{
    size_t cleared = 0;
    {
        std::lock_guard lock(advertisingCache_->mu);
        // Read before clear(), which would make the logged count 0.
        cleared = advertisingCache_->entries.size();
        advertisingCache_->entries.clear();
    }
    ApiLogDebug(std::string(kMgrTag) + "清除所有缓存: clearedCount=" + std::to_string(cleared));
}

// Counts a click and sends the matching event, with the action 点击 where a fetched view uses 显示. A
// missing campaign, an empty user or an advertisement id of 0 or less is logged as a warning, and
// neither the counter nor the event is touched.
void ZovoMessagingAdvertisingMgr::recordAdvertisementClick(const ZovoAdvertisingModelPtr& campaign,
                                                           const std::string& userId)
{
    if (!campaign || userId.empty()) {
        ApiLogWarning(std::string(kMgrTag) + "记录点击失败: 参数无效 | model=" + (campaign ? "campaign" : "(null)") +
                      ", userId=" + userId);
        return;
    }
    const auto ad = campaign->advertisement();
    if (!ad || ad->advertisement_id <= 0) {
        ApiLogWarning(std::string(kMgrTag) + "记录点击失败: advertisement 无效 | userId=" + userId);
        return;
    }
    ZovoAdvertisingStatistics::incrementClicksForAdvertisement(ad->advertisement_id, userId);
    ZovoAdvertisingAnalytics::trackAdExposureWithModel(campaign, "点击", std::to_string(ad->advertisement_id));
}
