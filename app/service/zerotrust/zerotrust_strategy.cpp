/*
 * Compiles a strategy object into weekly time windows once, then answers whether an instant falls
 * inside them. initWithDictionary copies the fields, and _configCrossStrategy turns them into
 * windows_, splitting a listed range that crosses midnight into an evening part and a morning
 * part. duringAvailableTime reads nothing but windows_, so changing a field after that step would
 * not change its answer.
 */
#include "app/service/zerotrust/zerotrust_strategy.h"

#include <algorithm>

#include "app/api/vpn_member.h"

namespace {

constexpr int64_t kMinutesPerDay = 1440;
// Hours and minutes are read up to this many, so the arithmetic on them stays
// far inside 64 bits whatever digits a text carries.
constexpr int64_t kTimePartLimit = 1000000;

// Stops at the first character that is not a digit, so "07x" reads 7 and "" reads 0. The cap
// applies at each digit, so a long text cannot overflow the product.
int64_t LeadingDigits(const std::string& text)
{
    int64_t out = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        out = std::min<int64_t>(out * 10 + (c - '0'), kTimePartLimit);
    }
    return out;
}

std::string TextField(const Json::Value& dict, const char* key)
{
    // The lookup has to go through a const value: JsonCpp then yields null for an absent key
    // instead of inserting it.
    const Json::Value& v = dict[key];
    return v.isString() ? v.asString() : std::string();
}

int64_t IntegerField(const Json::Value& dict, const char* key)
{
    const Json::Value& v = dict[key];
    return v.isNumeric() || v.isString() ? VpnIntegerOf(v) : 0;
}

// The seconds [first, last] of a window from `startMinute` to the end of
// `endMinute`, or to midnight when the window crosses it.
weekly_windows::Window DayPart(int64_t startMinute, int64_t endMinute)
{
    // 22:00 to 06:00 is 1320 to 360, so the limit is 1440 and the part runs from second 79200 to
    // 86399. 09:00 to 18:00 gives 32400 to 64859, the minute 18:00 included. Capping both ends at
    // one day also keeps the 32-bit casts in range.
    const int64_t limit = endMinute < startMinute
                              ? kMinutesPerDay
                              : std::min(endMinute + ZerotrustStrategy::kWindowEndExtensionMinutes, kMinutesPerDay);
    const int64_t first = std::min<int64_t>(startMinute, kMinutesPerDay) * 60;
    return {static_cast<int32_t>(first), static_cast<int32_t>(limit * 60 - 1)};
}

}  // namespace

int64_t ZerotrustStrategy::minuteOfText(const std::string& text)
{
    const size_t first = text.find(':');
    const size_t last = text.rfind(':');
    const std::string hours = text.substr(0, first);
    const std::string minutes = last == std::string::npos ? text : text.substr(last + 1);
    return LeadingDigits(hours) * 60 + LeadingDigits(minutes);
}

ZerotrustStrategy ZerotrustStrategy::initWithDictionary(const Json::Value& dict)
{
    ZerotrustStrategy s;
    if (dict.isObject()) {
        s.name_ = TextField(dict, "name");
        s.action_ = TextField(dict, "action");
        const Json::Value& hostids = dict["hostids"];
        if (hostids.isArray())
            for (const Json::Value& h : hostids)
                if (h.isNumeric() || h.isString()) s.hostids_.push_back(VpnIntegerOf(h));
        s.orderid_ = IntegerField(dict, "orderid");
        s.strategyid_ = IntegerField(dict, "strategyid");
        s.starttime_ = TextField(dict, "starttime");
        s.endtime_ = TextField(dict, "endtime");
        // Days are numbers; a day given as text is no day.
        const Json::Value& weeks = dict["weeks"];
        if (weeks.isArray())
            for (const Json::Value& w : weeks)
                if (w.isNumeric()) s.weeks_.push_back(VpnIntegerOf(w));
        const Json::Value& times = dict["times"];
        if (times.isArray())
            for (const Json::Value& t : times)
                if (t.isObject()) s.times_.push_back({TextField(t, "starttime"), TextField(t, "endtime")});
    }
    // Runs last because it derives everything from the times and weekdays read above.
    s._configCrossStrategy();
    return s;
}

void ZerotrustStrategy::_configCrossStrategy()
{
    for (const TimeRange& t : times_) {
        if (minuteOfText(t.starttime) > minuteOfText(t.endtime)) {
            crossSecday_ = true;
            crossTimes_.push_back({"00:00", t.endtime});
        }
    }
    // Day 6 wraps to 0. Standing outside the loop, this adds the days once however many ranges
    // cross midnight.
    if (crossSecday_)
        for (const int64_t day : weeks_)
            if (day >= 0 && day <= 6) crossWeek_.push_back(day == 6 ? 0 : day + 1);

    // The range check guards the array index; other day numbers are dropped.
    for (const int64_t day : weeks_)
        if (day >= 0 && day <= 6) windows_.weeks[day] = 1;
    // The single start and end count only when no list of times was given.
    if (times_.empty()) {
        windows_.day_windows.push_back(DayPart(minuteOfText(starttime_), minuteOfText(endtime_)));
        return;
    }
    for (const TimeRange& t : times_) {
        // 00:00 to 00:00 stands for the full day; DayPart would give it just seconds 0 to 59.
        if (t.starttime == "00:00" && t.endtime == "00:00")
            windows_.day_windows.emplace_back(0, weekly_windows::kLastSecondOfDay);
        else
            windows_.day_windows.push_back(DayPart(minuteOfText(t.starttime), minuteOfText(t.endtime)));
    }
    for (const TimeRange& t : crossTimes_) windows_.overnight_windows.push_back(DayPart(0, minuteOfText(t.endtime)));
}

bool ZerotrustStrategy::duringAvailableTime(int64_t unixSeconds) const
{
    const weekly_windows::WeekInstant at = weekly_windows::InstantInZone(unixSeconds, kZoneOffsetSeconds);
    // Windows begin and end on whole minutes, so the seconds need no dropping.
    return windows_.InTime(at.wday, at.second);
}
