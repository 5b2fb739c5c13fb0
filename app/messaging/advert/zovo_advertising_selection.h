// Which advertisement of a campaign to show now: the campaign must be on,
// inside its window and allowed by the personalisation choice; candidates
// are tried in rising level (equal levels in reply order), each inside its
// own window, outside the campaign's pause since it was last shown, inside
// its allowed hours (local time) and not yet used up by its usage rules. A
// looping campaign whose candidates are all used up resets their counters
// and tries once more. The chosen one gets the image that best fits the main
// screen and is moved first in the campaign. Runs on the caller's thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/api/advertising/zovo_advertising_model.h"
#include "app/messaging/advert/zovo_advertising_statistics.h"

namespace ZovoAdvertisingSelection {

// Personalisation type 0: the user turned marketing adverts off.
ZovoAdvertisingAdvertisementsModelPtr findBestAdvertisementWithUserId(ZovoAdvertisingModel& campaign,
                                                                      const std::string& userId,
                                                                      int64_t personalizationType);
ZovoAdvertisingAdvertisementsModelPtr findMatchingAdvertisementFromList(
    const ZovoAdvertisingModel& campaign, const std::vector<ZovoAdvertisingAdvertisementsModelPtr>& list,
    const std::string& userId, int64_t intervalValue, const std::optional<std::string>& intervalUnit);
void selectBestMediaForAdvertisement(ZovoAdvertisingAdvertisementsModel& advertisement);

// "d": days, "m": periods of 30 days; any other unit, a value below 1 or a
// time never shown: no pause.
bool checkIntervalWithLastTime(double lastTime, int64_t value, const std::optional<std::string>& unit);
// Type 1 keys by weekday ("1" Monday … "7" Sunday), 2 by day of the month;
// the day's value is a mask of hours. No timings: any hour.
bool isShowTimeWithType(int64_t type, const Json::Value& showTimeDic);
// True when the rules say the advertisement is used up.
bool isMatchRules(const std::vector<ZovoAdvertisingRulesModelPtr>& rules,
                  const std::optional<ZovoAdvertisingStatisticsModel>& statistics);
bool checkRule(const ZovoAdvertisingRulesModelPtr& rule, const std::optional<ZovoAdvertisingStatisticsModel>& statistics,
               int depth = 1);
bool exceedExpireDateTime(const std::optional<std::string>& timestamp);
std::string descriptionFromRules(const std::vector<ZovoAdvertisingRulesModelPtr>& rules);
std::string descriptionFromRule(const ZovoAdvertisingRulesModelPtr& rule, bool isFirst, int depth = 1);

}  // namespace ZovoAdvertisingSelection
