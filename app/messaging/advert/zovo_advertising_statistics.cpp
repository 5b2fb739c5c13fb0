/*
 * Keeps view and click counters and the last show time per user and advertisement in a Defaults
 * store. Each user has one dictionary under a prefixed key, mapping the advertisement's id as text
 * to an archived record. A change loads the whole dictionary, alters the copy and saves it back.
 * The lock here covers only the choice of store, so changes for one user must run one after
 * another, or the later save overwrites the earlier. Selection reads these records to judge pauses
 * and usage rules.
 */
#include "app/messaging/advert/zovo_advertising_statistics.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "app/api/api_log.h"
#include "app/foundation/platform/defaults.h"
#include "app/foundation/runtime/runtime.h"

namespace {

constexpr const char* kStatsTag = "[ZovoAdvertising.Statistics] ";

// Guards the pointer in SuiteSlot, not the contents of the store; whoever calls SuiteSlot must
// hold it.
std::mutex g_suite_mu;
std::shared_ptr<Defaults>& SuiteSlot()
{
    // A static inside the function is made at first use, so it is ready even if another file's
    // start-up code asks for the store. Null means the standard one.
    static std::shared_ptr<Defaults> suite;
    return suite;
}

// Seconds, as selection computes its own "now"; last_show_time is compared with that directly.
double StatsNow() { return static_cast<double>(Runtime::Current()->WallClockMs()) / 1000.0; }

std::string IdText(int64_t id) { return std::to_string(id); }

// A stored entry: nothing when it is not archive text; `damaged` says so.
std::optional<ZovoAdvertisingStatisticsModel> DecodeEntry(const Json::Value& entry, bool& isData, std::string& error)
{
    // When nothing is returned, isData tells why: false for an entry that is missing or not text,
    // true for text that could not be opened, with the reason in error.
    isData = entry.isString();
    if (!isData) return std::nullopt;
    return ZovoAdvertisingStatisticsModel::unarchive(entry.asString(), error);
}

enum class Counter { Views, Clicks };

// Adds one to a single counter and writes the user's dictionary back. An advertisement without a
// record, or with a damaged one, starts from zero: its first view is stored as 1, in place of the
// unreadable entry.
void Increment(int64_t advertisementId, const std::string& userId, Counter which)
{
    if (advertisementId <= 0 || userId.empty()) {
        ApiLogWarning(std::string(kStatsTag) + (which == Counter::Views ? "增加浏览次数失败" : "增加点击次数失败") +
                      ": 参数无效 | advertisementId=" + IdText(advertisementId) + ", userId=" + userId);
        return;
    }
    Json::Value dict = ZovoAdvertisingStatistics::loadUserStatisticsDictionary(userId);
    const std::string key = IdText(advertisementId);
    ZovoAdvertisingStatisticsModel record(userId, advertisementId);
    bool isData = false;
    std::string error;
    if (auto stored = DecodeEntry(dict.get(key, Json::Value()), isData, error)) {
        record = *stored;
    } else if (isData) {
        ApiLogWarning(std::string(kStatsTag) + "统计数据损坏，创建新模型 | advertisementId=" + key + ", userId=" + userId +
                      ", error=" + error);
    }
    const int64_t old_views = record.views_num;
    if (which == Counter::Views) {
        // At the largest value the counter stays put, since overflow of a signed integer is
        // undefined.
        record.views_num = old_views < INT64_MAX ? old_views + 1 : old_views;
        // Only a view moves the last show time, and with it the beginning of the pause; a click
        // leaves it alone.
        record.last_show_time = StatsNow();
    } else {
        record.clicks_num = record.clicks_num < INT64_MAX ? record.clicks_num + 1 : record.clicks_num;
    }
    const std::string bytes = record.archive();
    // Leaving before the dictionary is touched keeps the entry stored earlier; saving the empty
    // text would replace good counters with an unreadable record.
    if (bytes.empty()) {
        ApiLogError(std::string(kStatsTag) + "保存统计数据失败: advertisementId=" + key + ", userId=" + userId +
                    ", error=未知错误");
        return;
    }
    dict[key] = bytes;
    ZovoAdvertisingStatistics::saveUserStatisticsDictionary(dict, userId);
    if (which == Counter::Views)
        ApiLogDebug(std::string(kStatsTag) + "增加浏览次数成功: advertisementId=" + key + ", userId=" + userId +
                    ", views_num: " + std::to_string(old_views) + " -> " + std::to_string(record.views_num));
}

// The list's numbers above 0 (whole numbers only; texts and the rest skipped).
std::vector<int64_t> PositiveIds(const Json::Value& ids)
{
    std::vector<int64_t> out;
    if (!ids.isArray()) return out;
    for (const Json::Value& v : ids) {
        if (v.isBool() || !v.isNumeric()) continue;
        // isInt64 also takes a real number without a fraction and refuses one out of range. From
        // [5, "7", 0, 2.5, 9] the result is 5 and 9; repeated ids stay repeated.
        if (v.isInt64() && v.asInt64() > 0) out.push_back(v.asInt64());
    }
    return out;
}

}  // namespace

// These names are the stored format and must match those in initWithCoder: a field renamed on one
// side only is read back as empty or zero.
void ZovoAdvertisingStatisticsModel::encodeWithCoder(typed_archive::Fields& out) const
{
    out.text("user_id", user_id);
    out.integer("advertisement_id", advertisement_id);
    out.integer("views_num", views_num);
    out.integer("clicks_num", clicks_num);
    out.real("last_show_time", last_show_time);
}

// A field missing from the archive gets its empty value instead of failing the record. A
// last_show_time of 0 is then taken by selection as never shown, so no pause applies.
ZovoAdvertisingStatisticsModel ZovoAdvertisingStatisticsModel::initWithCoder(const typed_archive::Reader& in)
{
    ZovoAdvertisingStatisticsModel m;
    m.user_id = in.text("user_id").value_or("");
    m.advertisement_id = in.integer("advertisement_id").value_or(0);
    m.views_num = in.integer("views_num").value_or(0);
    m.clicks_num = in.integer("clicks_num").value_or(0);
    m.last_show_time = in.real("last_show_time").value_or(0);
    return m;
}

std::string ZovoAdvertisingStatisticsModel::archive() const
{
    typed_archive::Fields f;
    encodeWithCoder(f);
    return typed_archive::Archive(kArchiveClass, f);
}

// Accepts only archives of the class name that archive() writes, so changing kArchiveClass makes
// the records already stored unreadable.
std::optional<ZovoAdvertisingStatisticsModel> ZovoAdvertisingStatisticsModel::unarchive(const std::string& bytes,
                                                                                       std::string& error)
{
    typed_archive::Reader r;
    if (!typed_archive::Open(bytes, {kArchiveClass}, r, error)) return std::nullopt;
    return initWithCoder(r);
}

// Passing null goes back to the standard store. Records are not moved from one store to the other.
void ZovoAdvertisingStatistics::useDefaults(std::shared_ptr<Defaults> suite)
{
    std::lock_guard lock(g_suite_mu);
    SuiteSlot() = std::move(suite);
}

std::shared_ptr<Defaults> ZovoAdvertisingStatistics::defaults()
{
    std::lock_guard lock(g_suite_mu);
    // Returns a shared pointer by value, so a caller in the middle of its work keeps its store
    // alive when useDefaults swaps it.
    return SuiteSlot() ? SuiteSlot() : Defaults::Standard();
}

std::optional<std::string> ZovoAdvertisingStatistics::storageKeyForUser(const std::string& userId)
{
    if (userId.empty()) return std::nullopt;
    // clearAllStatistics finds the users' entries by this prefix, so a key built in another way
    // would escape it.
    return std::string(kKeyPrefix) + userId;
}

// Returns an object in every case, empty for no user or a stored value of another kind, so callers
// can add and remove members without checking. It is a copy: changes count only after
// saveUserStatisticsDictionary.
Json::Value ZovoAdvertisingStatistics::loadUserStatisticsDictionary(const std::string& userId)
{
    Json::Value out(Json::objectValue);
    const auto key = storageKeyForUser(userId);
    if (!key) return out;
    const Json::Value stored = defaults()->Object(*key);
    return stored.isObject() ? stored : out;
}

bool ZovoAdvertisingStatistics::saveUserStatisticsDictionary(const Json::Value& dictionary, const std::string& userId)
{
    const auto key = storageKeyForUser(userId);
    if (!key) return false;
    auto d = defaults();
    // An empty dictionary removes the key, so clearing a user's last record leaves nothing behind
    // in the store.
    if (!dictionary.isObject() || dictionary.empty())
        d->Remove(*key);
    else
        d->Set(*key, dictionary);
    return true;
}

void ZovoAdvertisingStatistics::incrementViewsForAdvertisement(int64_t advertisementId, const std::string& userId)
{
    Increment(advertisementId, userId, Counter::Views);
}

void ZovoAdvertisingStatistics::incrementClicksForAdvertisement(int64_t advertisementId, const std::string& userId)
{
    Increment(advertisementId, userId, Counter::Clicks);
}

// A read that may write: a damaged record is removed and saved away, so the next call finds it
// simply absent and the warning is not repeated. An absent record changes nothing.
std::optional<ZovoAdvertisingStatisticsModel> ZovoAdvertisingStatistics::statisticsForAdvertisement(
    int64_t advertisementId, const std::string& userId)
{
    if (advertisementId <= 0 || userId.empty()) return std::nullopt;
    Json::Value dict = loadUserStatisticsDictionary(userId);
    const std::string key = IdText(advertisementId);
    bool isData = false;
    std::string error;
    auto stored = DecodeEntry(dict.get(key, Json::Value()), isData, error);
    if (stored) return stored;
    if (!isData) {
        ApiLogDebug(std::string(kStatsTag) + "统计数据不存在: advertisementId=" + key + ", userId=" + userId);
        return std::nullopt;
    }
    dict.removeMember(key);
    saveUserStatisticsDictionary(dict, userId);
    ApiLogWarning(std::string(kStatsTag) + "统计数据损坏，已清除: advertisementId=" + key + ", userId=" + userId +
                  ", error=" + error);
    return std::nullopt;
}

std::optional<ZovoAdvertisingStatisticsModel> ZovoAdvertisingStatistics::statisticsForAdvertisementInDictionary(
    const Json::Value& dictionary, int64_t advertisementId, const std::string& userId)
{
    if (advertisementId <= 0 || userId.empty() || !dictionary.isObject()) return std::nullopt;
    const std::string key = IdText(advertisementId);
    // find returns null for an absent key and adds nothing, which suits the caller's constant
    // dictionary.
    const Json::Value* entry = dictionary.find(key.data(), key.data() + key.size());
    bool isData = false;
    std::string error;
    if (entry)
        if (auto stored = DecodeEntry(*entry, isData, error)) return stored;
    // Reached when the entry is absent or damaged in the caller's copy. The store is then asked
    // directly, which also finds a record saved since the copy was loaded and removes a damaged
    // one.
    return statisticsForAdvertisement(advertisementId, userId);
}

std::vector<ZovoAdvertisingStatisticsModel> ZovoAdvertisingStatistics::allStatisticsModelsForUser(
    const std::string& userId)
{
    std::vector<ZovoAdvertisingStatisticsModel> out;
    if (userId.empty()) return out;
    const Json::Value dict = loadUserStatisticsDictionary(userId);
    for (const Json::Value& entry : dict) {
        bool isData = false;
        std::string error;
        // Damaged entries are passed over but stay stored; only statisticsForAdvertisement removes
        // them. The order is that of the keys as text, so "10" comes before "9".
        if (auto m = DecodeEntry(entry, isData, error)) out.push_back(*m);
    }
    return out;
}

void ZovoAdvertisingStatistics::clearStatisticsForAdvertisement(int64_t advertisementId, const std::string& userId)
{
    if (advertisementId <= 0 || userId.empty()) return;
    Json::Value dict = loadUserStatisticsDictionary(userId);
    // The last show time goes with the counters, so the advertisement counts as never shown and no
    // pause applies to it. An id without a record is no error.
    dict.removeMember(IdText(advertisementId));
    saveUserStatisticsDictionary(dict, userId);
    ApiLogDebug(std::string(kStatsTag) + "清除统计数据: advertisementId=" + IdText(advertisementId) +
                ", userId=" + userId);
}

void ZovoAdvertisingStatistics::clearAllStatisticsForUser(const std::string& userId)
{
    const auto key = storageKeyForUser(userId);
    if (!key) return;
    defaults()->Remove(*key);
    ApiLogDebug(std::string(kStatsTag) + "清除用户所有统计数据: userId=" + userId);
}

void ZovoAdvertisingStatistics::clearAllStatistics()
{
    auto d = defaults();
    const Json::Value all = d->Dictionary();
    int64_t cleared = 0;
    // The names come from a copy of the store's contents, so removing keys inside the loop does
    // not disturb it.
    for (const std::string& key : all.getMemberNames()) {
        // Only keys that begin with the prefix are the users' records; other settings in the same
        // store must stay.
        if (key.rfind(kKeyPrefix, 0) != 0) continue;
        d->Remove(key);
        ++cleared;
    }
    ApiLogDebug(std::string(kStatsTag) + "清除所有统计数据: clearedCount=" + std::to_string(cleared));
}

void ZovoAdvertisingStatistics::clearStatisticsForAdvertisementIds(const Json::Value& ids, const std::string& userId)
{
    if (userId.empty() || !ids.isArray() || ids.empty()) return;
    const std::vector<int64_t> valid = PositiveIds(ids);
    Json::Value dict = loadUserStatisticsDictionary(userId);
    // The whole batch is one load and one save. The logged clearedCount is the number of usable
    // ids, whether or not each had a record.
    for (int64_t id : valid) dict.removeMember(IdText(id));
    saveUserStatisticsDictionary(dict, userId);
    ApiLogDebug(std::string(kStatsTag) + "批量清除统计数据: userId=" + userId + ", clearedCount=" +
                std::to_string(valid.size()) + ", totalIds=" + std::to_string(ids.size()));
}

// Replaces each record with zero counters and the present time: 3 views and 1 click become 0 and
// 0. Unlike the plain clear, the record remains, so a pause is counted from the reset. An id
// without a record gets one.
void ZovoAdvertisingStatistics::clearStatisticsAndResetLastShowTimeForAdvertisementIds(const Json::Value& ids,
                                                                                       const std::string& userId)
{
    if (userId.empty() || !ids.isArray() || ids.empty()) return;
    const std::vector<int64_t> valid = PositiveIds(ids);
    // Read once, so all records of the batch carry the same time.
    const double now = StatsNow();
    Json::Value dict = loadUserStatisticsDictionary(userId);
    int64_t reset = 0;
    for (int64_t id : valid) {
        ZovoAdvertisingStatisticsModel fresh(userId, id);
        fresh.last_show_time = now;
        const std::string bytes = fresh.archive();
        if (bytes.empty()) {
            ApiLogWarning(std::string(kStatsTag) + "重置统计数据失败: advertisementId=" + IdText(id) + ", userId=" +
                          userId + ", error=unknown");
            // The entry stored earlier stays as it was, and the remaining ids are still reset.
            continue;
        }
        dict[IdText(id)] = bytes;
        ++reset;
    }
    saveUserStatisticsDictionary(dict, userId);
    char t[64];
    std::snprintf(t, sizeof t, "%.0f", now);
    ApiLogDebug(std::string(kStatsTag) + "批量清除并重置最后展示时间: userId=" + userId + ", resetCount=" +
                std::to_string(reset) + ", totalIds=" + std::to_string(ids.size()) + ", lastShowTime=" + t);
}

void ZovoAdvertisingStatistics::clearStatisticsAndResetLastShowTimeForAdvertisementIds(
    const std::vector<int64_t>& ids, const std::string& userId)
{
    Json::Value list(Json::arrayValue);
    // The cast picks the Json::Value constructor plainly; int64_t may be a type for which the
    // choice is ambiguous on some platforms. An empty list ends in the other overload's first
    // check.
    for (int64_t id : ids) list.append(static_cast<Json::Int64>(id));
    clearStatisticsAndResetLastShowTimeForAdvertisementIds(list, userId);
}
