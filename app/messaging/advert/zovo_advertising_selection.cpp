/*
 * Picks the advertisement to show from a campaign, using the counters and last show times
 * ZovoAdvertisingStatistics keeps for the user. findBestAdvertisementWithUserId tests the campaign
 * as a whole, sorts a copy of its candidates and hands them to findMatchingAdvertisementFromList,
 * which returns the first to pass its own tests. A rule match means used up, so the search goes on
 * at a match and stops at a mismatch. The campaign is changed in place without a lock, so a caller
 * sharing it between threads must guard the call. Choosing does not count a showing: the caller
 * does that through the statistics.
 */
#include "app/messaging/advert/zovo_advertising_selection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "app/api/api_log.h"
#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/platform/screen_info.h"
#include "app/foundation/runtime/runtime.h"

namespace ZovoAdvertisingSelection {

namespace {

constexpr const char* kSelTag = "[ZovoAdvertising.Validation] ";
constexpr double kDaySeconds = 86400.0;
constexpr double kMonthSeconds = 2592000.0;

// Debug lines are many on this path: built only when a logger takes them.
template <class Line>
void SelDebug(Line line)
{
    // The line is built at once inside this call, so the callers' lambdas may capture their locals
    // by reference.
    if (Logger::logger()) ApiLogDebug(line());
}

// Seconds with a fraction (1500 ms gives 1.5), the same scale in which the statistics store
// last_show_time; the two must stay alike for the pause to be right.
double SelNow() { return static_cast<double>(Runtime::Current()->WallClockMs()) / 1000.0; }

std::string N(int64_t v) { return std::to_string(v); }
std::string B(bool v) { return v ? "1" : "0"; }
// Whole seconds for log lines; snprintf cuts a number too long for the buffer instead of writing
// past it.
std::string Seconds(double v)
{
    char t[64];
    std::snprintf(t, sizeof t, "%.0f", v);
    return t;
}

// The time stamp's seconds when it counts as set (text not empty, value at
// least `least`); nothing otherwise.
std::optional<double> SetStamp(const std::optional<std::string>& ts, int64_t least)
{
    if (!ts || ts->empty()) return std::nullopt;
    const int64_t v = integerValueFromObject(Json::Value(*ts));
    // With `least` 1, a stamp of "0" or a negative one counts as not set, which leaves that side
    // of the window open.
    if (v < least) return std::nullopt;
    return static_cast<double>(v);
}

// Not started yet or ended; a bound equal to now passes.
bool OutsideWindow(const std::optional<std::string>& start, const std::optional<std::string>& end, int64_t least)
{
    // The two bounds are tested apart, so a campaign with only an end time is open from the
    // beginning, and one with neither is never outside.
    if (auto s = SetStamp(start, least); s && *s > SelNow()) return true;
    if (auto e = SetStamp(end, least); e && SelNow() > *e) return true;
    return false;
}

std::optional<ZovoAdvertisingStatisticsModel> StoredStats(const ZovoAdvertisingAdvertisementsModel& ad,
                                                          const std::string& userId)
{
    // Ids below 1 have no stored counters, so such an advertisement has no last show time and its
    // pause never holds it back.
    if (ad.advertisement_id < 1) return std::nullopt;
    return ZovoAdvertisingStatistics::statisticsForAdvertisement(ad.advertisement_id, userId);
}

// The user's counters read once for a pass over many candidates.
std::optional<ZovoAdvertisingStatisticsModel> StoredStatsIn(const Json::Value& dictionary,
                                                            const ZovoAdvertisingAdvertisementsModel& ad,
                                                            const std::string& userId)
{
    if (ad.advertisement_id < 1) return std::nullopt;
    return ZovoAdvertisingStatistics::statisticsForAdvertisementInDictionary(dictionary, ad.advertisement_id, userId);
}

// `known` tells a comparison that came out false from a condition that is not one of the six;
// checkRule needs the difference, because it drops a rule with an unknown condition together with
// its children.
bool Compare(int64_t num, const std::string& condition, int64_t threshold, bool& known)
{
    known = true;
    if (condition == "gt") return num > threshold;
    if (condition == "lt") return num < threshold;
    if (condition == "eq") return num == threshold;
    if (condition == "ne") return num != threshold;
    if (condition == "ge") return num >= threshold;
    if (condition == "le") return num <= threshold;
    known = false;
    return false;
}

// `type` belongs to the rule being added, not to the result so far. When it is absent or neither
// word, the added rule has no effect.
bool Join(bool result, const std::optional<std::string>& type, bool rule)
{
    if (type == "and") return result && rule;
    if (type == "or") return result || rule;
    return result;
}

std::string PositionKey(const ZovoAdvertisingModel& c)
{
    return c.position ? c.position->position_key.value_or("") : std::string("unknown");
}

}  // namespace

bool checkIntervalWithLastTime(double lastTime, int64_t value, const std::optional<std::string>& unit)
{
    // Written as !(lastTime > 0) so that a NaN also counts as never shown. These cases pass before
    // the clock is read.
    if (!unit || unit->empty() || value < 1 || !(lastTime > 0)) return true;
    // In doubles: no pause value overflows.
    const double elapsed = SelNow() - lastTime;
    // A value of 3 with "d" needs 259200 seconds since the last showing, and exactly that many is
    // enough. If the clock was set back behind lastTime, elapsed is negative and the pause still
    // holds.
    if (*unit == "d") return elapsed >= static_cast<double>(value) * kDaySeconds;
    if (*unit == "m") return elapsed >= static_cast<double>(value) * kMonthSeconds;
    return true;
}

// Finds today's entry in the timings and tests the bit of the current local hour. Absent or empty
// timings pass before the type is looked at; once there are timings, a type other than 1 or 2
// fails, and so does a day without an entry.
bool isShowTimeWithType(int64_t type, const Json::Value& showTimeDic)
{
    if (!showTimeDic.isObject() || showTimeDic.empty()) return true;
    std::tm local{};
    const double now = SelNow();
    // LocalTime takes whole seconds; floor keeps a time before 1970 from being rounded up towards
    // zero.
    Runtime::Current()->LocalTime(static_cast<int64_t>(std::floor(now)), local);
    std::string day;
    if (type == 1)
        day = N(local.tm_wday == 0 ? 7 : local.tm_wday);
    else if (type == 2)
        day = N(local.tm_mday);
    else
        return false;
    if (local.tm_hour < 0 || local.tm_hour > 23 || !showTimeDic.isMember(day)) return false;
    const int64_t mask = integerValueFromObject(showTimeDic[day]);
    // Bit 0 is the hour from midnight: at 09:30 a mask of 512 (bit 9) passes and 256 (bit 8) does
    // not. The shift is made on an unsigned value, so a negative mask is read by its plain bits.
    // The hour was checked above to be 0 to 23, which keeps the shift within the 64 bits.
    return ((static_cast<uint64_t>(mask) >> local.tm_hour) & 1u) != 0;
}

// Compares one counter with the rule's threshold, then folds in the children in order, each by its
// own type. With 5 views and 0 clicks, "views_num ge 3" is true, and a child "and clicks_num gt 0"
// turns the whole to false. A missing rule, missing statistics or an unknown column gives false,
// which to the search means not used up.
bool checkRule(const ZovoAdvertisingRulesModelPtr& rule, const std::optional<ZovoAdvertisingStatisticsModel>& statistics,
               int depth)
{
    if (!rule || !statistics) return false;
    int64_t num = 0;
    if (rule->column == "views_num")
        num = statistics->views_num;
    else if (rule->column == "clicks_num")
        num = statistics->clicks_num;
    else
        return false;
    const int64_t threshold = integerValueFromObject(Json::Value(rule->value.value_or("")));
    bool known = false;
    bool match = Compare(num, rule->condition.value_or(""), threshold, known);
    if (!known) {
        SelDebug([&] { return std::string(kSelTag) + "规则匹配失败: 未知条件 condition=" + rule->condition.value_or(""); });
        return false;
    }
    SelDebug([&] { return std::string(kSelTag) + "规则匹配: column=" + rule->column.value_or("") + ", condition=" +
                rule->condition.value_or("") + ", value=" + rule->value.value_or("") + ", num=" + N(num) +
                ", isMatch=" + B(match); });
    // The depth starts at 1 and grows by one per level; children below the limit are left out of
    // the result, which bounds the recursion however deep the reply nests them.
    if (depth < ZovoAdvertisingRulesModel::kMaxRuleDepth)
        for (const ZovoAdvertisingRulesModelPtr& c : rule->child)
            if (c) match = Join(match, c->type, checkRule(c, statistics, depth + 1));
    return match;
}

// Folds the top rules strictly from left to right, with no precedence of "and" over "or": A or B
// and C is read as (A or B) and C. So true, "or" true, "and" false ends as false.
bool isMatchRules(const std::vector<ZovoAdvertisingRulesModelPtr>& rules,
                  const std::optional<ZovoAdvertisingStatisticsModel>& statistics)
{
    if (rules.empty() || !statistics) return false;
    // The first rule opens the result, so its own type is not used. If it is null, the result
    // starts as false.
    bool match = checkRule(rules[0], statistics);
    for (size_t i = 1; i < rules.size(); ++i) {
        const bool temp = checkRule(rules[i], statistics);
        // A null rule has no type, so Join leaves the result as it was.
        const std::optional<std::string> type = rules[i] ? rules[i]->type : std::nullopt;
        match = Join(match, type, temp);
        SelDebug([&] { return std::string(kSelTag) + "规则组匹配进度: index=" + N(static_cast<int64_t>(i)) + ", tempMatch=" +
                    B(temp) + ", type=" + type.value_or("") + ", isMatch=" + B(match); });
    }
    SelDebug([&] { return std::string(kSelTag) + "规则组匹配结果: rulesCount=" + N(static_cast<int64_t>(rules.size())) +
                ", finalMatch=" + B(match) + ", advertisementId=" + N(statistics->advertisement_id) + ", stats=[views=" +
                N(statistics->views_num) + ", clicks=" + N(statistics->clicks_num) + "]"; });
    return match;
}

bool exceedExpireDateTime(const std::optional<std::string>& timestamp)
{
    // A stamp that is not set never expires, and the second equal to the stamp is not yet past it.
    auto e = SetStamp(timestamp, 1);
    return e && SelNow() > *e;
}

std::string descriptionFromRule(const ZovoAdvertisingRulesModelPtr& rule, bool isFirst, int depth)
{
    if (!rule) return "";
    std::string out;
    if (!isFirst && rule->type && !rule->type->empty()) out += " " + *rule->type + " ";
    out += rule->column.value_or("") + " " + rule->condition.value_or("") + " " + rule->value.value_or("");
    // Stops at the same depth as checkRule, so the text shows no level that the matching did not
    // reach.
    if (depth < ZovoAdvertisingRulesModel::kMaxRuleDepth)
        for (size_t i = 0; i < rule->child.size(); ++i)
            out += " " + descriptionFromRule(rule->child[i], i == 0, depth + 1);
    return out;
}

std::string descriptionFromRules(const std::vector<ZovoAdvertisingRulesModelPtr>& rules)
{
    if (rules.empty()) return "no rules";
    std::string out;
    for (size_t i = 0; i < rules.size(); ++i) {
        if (i) out += " ";
        out += descriptionFromRule(rules[i], i == 0);
    }
    return out;
}

// Takes the image whose pixel size is nearest to the main screen's, by the sum of the differences
// in width and height. For a screen of 390 x 844 at scale 3 (1170 x 2532), an image of 1080 x 1920
// scores 90 + 612 = 702 and one of 1242 x 2688 scores 72 + 156 = 228, so the second wins.
void selectBestMediaForAdvertisement(ZovoAdvertisingAdvertisementsModel& ad)
{
    ScreenFacts screen;
    if (IScreenInfo* info = ScreenInfo()) screen = info->MainScreen();
    // The screen's size is multiplied up to pixels to compare with the images; a scale of 0 or
    // less would spoil the scores, so 1 stands in.
    const double scale = screen.scale > 0 ? screen.scale : 1;
    // The short side is paired with the width, the long one with the height.
    const double shortSide = std::min(screen.width, screen.height) * scale;
    const double longSide = std::max(screen.width, screen.height) * scale;
    ZovoAdvertisingMediasModelPtr best;
    double bestScore = 0;
    for (const ZovoAdvertisingMediasModelPtr& m : ad.medias) {
        // rfind with position 0 tests only the beginning of the text, so other kinds of media and
        // entries without a type are passed over.
        if (!m || !m->content_type || m->content_type->rfind("image/", 0) != 0) continue;
        const double score = std::fabs(shortSide - static_cast<double>(m->width)) +
                             std::fabs(longSide - static_cast<double>(m->height));
        // Strictly less: of two images with the same score the earlier one stays.
        if (!best || score < bestScore) {
            best = m;
            bestScore = score;
        }
    }
    // Without any image the media the advertisement already had is left in place.
    if (best) ad.media = best;
}

ZovoAdvertisingAdvertisementsModelPtr findMatchingAdvertisementFromList(
    const ZovoAdvertisingModel& campaign, const std::vector<ZovoAdvertisingAdvertisementsModelPtr>& list,
    const std::string& userId, int64_t intervalValue, const std::optional<std::string>& intervalUnit)
{
    const std::string key = PositionKey(campaign);
    // Read once for the pass; StoredStatsIn goes back to the store only for an entry that is
    // absent from this copy or damaged.
    const Json::Value stored = ZovoAdvertisingStatistics::loadUserStatisticsDictionary(userId);
    for (const ZovoAdvertisingAdvertisementsModelPtr& ad : list) {
        if (!ad) continue;
        if (OutsideWindow(ad->effective_time_ts, ad->expire_time_ts, 1)) continue;
        std::optional<ZovoAdvertisingStatisticsModel> stats = StoredStatsIn(stored, *ad, userId);
        const double lastTime = stats ? stats->last_show_time : 0;
        const bool intervalOk = checkIntervalWithLastTime(lastTime, intervalValue, intervalUnit);
        SelDebug([&] { return std::string(kSelTag) + "时间间隔检查: positionKey=" + key + ", advertisementId=" +
                    N(ad->advertisement_id) + ", lastTime=" + Seconds(lastTime) + ", intervalValue=" + N(intervalValue) +
                    ", intervalUnit=" + intervalUnit.value_or("") + ", isIntervalValid=" + B(intervalOk); });
        if (!intervalOk) {
            SelDebug([&] { return std::string(kSelTag) + "时间间隔不满足，跳过广告: positionKey=" + key + ", advertisementId=" +
                        N(ad->advertisement_id); });
            continue;
        }
        if (!isShowTimeWithType(ad->timing_type_id, ad->timings)) continue;
        // Without rules an advertisement is never used up, so candidates sorted after it are
        // reached only while it fails one of the tests above.
        if (ad->rules.empty()) return ad;
        // An advertisement without a record is judged with zero counters, because isMatchRules
        // answers false for missing statistics whatever the rules say; with zeros, "views_num lt
        // 1" does match.
        const ZovoAdvertisingStatisticsModel counters =
            stats ? *stats : ZovoAdvertisingStatisticsModel(userId, ad->advertisement_id);
        const std::string statsText =
            "stats=[views=" + N(counters.views_num) + ", clicks=" + N(counters.clicks_num) + "]";
        SelDebug([&] { return std::string(kSelTag) + "开始匹配规则: positionKey=" + key + ", advertisementId=" +
                    N(ad->advertisement_id) + ", level=" + N(ad->level) + ", " + statsText; });
        const bool usedUp = isMatchRules(ad->rules, counters);
        SelDebug([&] { return std::string(kSelTag) + "广告流转判断: positionKey=" + key + ", advertisementId=" +
                    N(ad->advertisement_id) + ", level=" + N(ad->level) + ", isMatch=" + B(usedUp) + ", " + statsText; });
        // With the rule "views_num ge 3", an advertisement with 2 views is returned below, and
        // with 3 views it is skipped in favour of the next.
        if (usedUp) {
            SelDebug([&] { return std::string(kSelTag) + "规则匹配成功，继续检查下一个广告: positionKey=" + key +
                        ", advertisementId=" + N(ad->advertisement_id); });
            continue;
        }
        SelDebug([&] { return std::string(kSelTag) + "规则匹配失败，返回当前广告: positionKey=" + key + ", advertisementId=" +
                    N(ad->advertisement_id); });
        return ad;
    }
    return nullptr;
}

ZovoAdvertisingAdvertisementsModelPtr findBestAdvertisementWithUserId(ZovoAdvertisingModel& campaign,
                                                                      const std::string& userId,
                                                                      int64_t personalizationType)
{
    if (userId.empty()) return nullptr;
    const std::string key = PositionKey(campaign);
    if (!campaign.is_valid) return nullptr;
    if (OutsideWindow(campaign.effective_time_ts, campaign.expire_time_ts, 1)) return nullptr;

    // Only "marketing" and an empty type depend on the user's choice: type 0 stops them, and
    // another value lets them through. Notifications and types not known here pass whatever the
    // choice.
    const std::string type = campaign.type.value_or("");
    SelDebug([&] { return std::string(kSelTag) + "个性化检查开始: positionKey=" + key + ", campaignType=" + type +
                ", personalizationType=" + N(personalizationType); });
    if (type == "notification") {
        SelDebug([&] { return std::string(kSelTag) + "个性化检查通过: positionKey=" + key +
                    ", campaignType=notification, 通知类广告无需个性化检查"; });
    } else if (!type.empty() && type != "marketing") {
        SelDebug([&] { return std::string(kSelTag) + "个性化检查通过: positionKey=" + key + ", campaignType=" + type +
                    ", 未知类型默认允许"; });
    } else if (personalizationType == 0) {
        SelDebug([&] { return std::string(kSelTag) + "个性化检查失败: positionKey=" + key + ", campaignType=" +
                    (type.empty() ? "(空)" : type) + ", personalizationType=No, 跳过营销类活动"; });
        return nullptr;
    } else {
        SelDebug([&] { return std::string(kSelTag) + "个性化检查通过: positionKey=" + key + ", campaignType=" +
                    (type.empty() ? "(空)" : type) + ", personalizationType=" + N(personalizationType); });
    }
    if (campaign.advertisements.empty()) return nullptr;

    // A separate list, so the campaign's own order stays untouched when nothing is chosen; null
    // entries are dropped here because the sort reads through each pointer.
    std::vector<ZovoAdvertisingAdvertisementsModelPtr> sorted;
    for (const auto& a : campaign.advertisements)
        if (a) sorted.push_back(a);
    // Must be stable, so that equal levels keep the reply's order: levels 2, 1, 1 for A, B, C are
    // tried as B, C, A.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a->level < b->level; });
    SelDebug([&] { return std::string(kSelTag) + "活动间隔配置: positionKey=" + key + ", intervalValue=" +
                N(campaign.interval_value) + ", intervalUnit=" + campaign.interval_unit.value_or("") +
                ", isLoop=" + B(campaign.is_loop); });

    ZovoAdvertisingAdvertisementsModelPtr chosen =
        findMatchingAdvertisementFromList(campaign, sorted, userId, campaign.interval_value, campaign.interval_unit);
    if (!chosen && campaign.is_loop) {
        std::vector<int64_t> ids;
        // Only ids above 0 can have a stored record, so the others have nothing to reset.
        for (const auto& a : sorted)
            if (a->advertisement_id > 0) ids.push_back(a->advertisement_id);
        if (!ids.empty()) {
            ZovoAdvertisingStatistics::clearStatisticsAndResetLastShowTimeForAdvertisementIds(ids, userId);
            SelDebug([&] { return std::string(kSelTag) + "循环广告清空统计数据并重置最后展示时间: positionKey=" + key +
                        ", adIdsCount=" + N(static_cast<int64_t>(ids.size())); });
        }
        // The second pass loads the statistics itself and so sees the records just reset. There is
        // no third: if it finds nothing, the caller gets null.
        chosen =
            findMatchingAdvertisementFromList(campaign, sorted, userId, campaign.interval_value, campaign.interval_unit);
    }
    if (!chosen) return nullptr;

    // Whatever its id, the chosen one gets its image and stands first, so
    // every reader of the campaign shows it.
    selectBestMediaForAdvertisement(*chosen);
    std::vector<ZovoAdvertisingAdvertisementsModelPtr> reordered{chosen};
    // Compared by pointer, not by id, so another advertisement with the same id is kept. The rest
    // follow in the reply's order, not in the sorted one.
    for (const auto& a : campaign.advertisements)
        if (a != chosen) reordered.push_back(a);
    campaign.advertisements = std::move(reordered);

    // Read again because the loop's reset may have replaced the counters since the first pass;
    // used only for the debug line.
    const std::optional<ZovoAdvertisingStatisticsModel> stats = StoredStats(*chosen, userId);
    SelDebug([&] { return std::string(kSelTag) + "Found ad: positionKey=" + key + ", id=" + N(chosen->advertisement_id) +
                ", level=" + N(chosen->level) + ", rules=[" + descriptionFromRules(chosen->rules) + "], stats=[views=" +
                N(stats ? stats->views_num : 0) + ", clicks=" + N(stats ? stats->clicks_num : 0) + "], url=" +
                (chosen->media ? chosen->media->media_url.value_or("") : std::string()); });
    return chosen;
}

}  // namespace ZovoAdvertisingSelection
