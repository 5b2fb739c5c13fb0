// One zero-trust strategy of the application: which destination members it
// governs, whether it allows them, and on which weekdays and in which windows
// of the day it is in force. Built once from its object of a strategy update
// and never changed, so any thread reads it without a lock.
//
// Instants are judged in the fixed zone UTC+8, the service's own, whatever the
// machine's zone. A window's end minute is part of the window; a window whose
// end lies before its start crosses midnight, and its part after midnight
// holds on the day after each listed weekday.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/weekly_windows.h"

class ZerotrustStrategy {
public:
    // The zone every instant is judged in, in seconds east of UTC.
    static constexpr int32_t kZoneOffsetSeconds = 8 * 3600;
    // Minutes a window reaches past the start of its end minute: one makes the
    // end minute inclusive, as the service enforces it.
    static constexpr int64_t kWindowEndExtensionMinutes = 1;

    struct TimeRange {
        std::string starttime;
        std::string endtime;
        bool operator==(const TimeRange&) const = default;
    };

    // Fills the record key by key from one strategy object. A key that is
    // absent or of the wrong type leaves its field empty (0, no text, no
    // list); anything that is not an object gives an empty record, which is
    // never in force and names no member.
    static ZerotrustStrategy initWithDictionary(const Json::Value& dict);

    // Whether the strategy is in force at Unix time `unixSeconds`.
    bool duringAvailableTime(int64_t unixSeconds) const;

    bool crossSecday() const { return crossSecday_; }
    const std::string& name() const { return name_; }
    const std::string& action() const { return action_; }
    const std::vector<int64_t>& hostids() const { return hostids_; }
    int64_t orderid() const { return orderid_; }
    int64_t strategyid() const { return strategyid_; }
    const std::string& starttime() const { return starttime_; }
    const std::string& endtime() const { return endtime_; }
    const std::vector<int64_t>& weeks() const { return weeks_; }
    const std::vector<TimeRange>& times() const { return times_; }
    const std::vector<TimeRange>& crossTimes() const { return crossTimes_; }
    const std::vector<int64_t>& crossWeek() const { return crossWeek_; }

    // Minute of the day of a time text "HH:mm": the leading digits of the
    // first and of the last part at ":", a part without digits reading 0.
    static int64_t minuteOfText(const std::string& text);

private:
    ZerotrustStrategy() = default;
    // Derives the after-midnight parts and compiles the windows.
    void _configCrossStrategy();

    bool crossSecday_ = false;
    std::string name_;
    std::string action_;
    std::vector<int64_t> hostids_;
    int64_t orderid_ = 0;
    int64_t strategyid_ = 0;
    std::string starttime_;
    std::string endtime_;
    std::vector<int64_t> weeks_;
    std::vector<TimeRange> times_;
    std::vector<TimeRange> crossTimes_;
    std::vector<int64_t> crossWeek_;

    // The windows above in the shared weekly form.
    weekly_windows::WeeklyWindows windows_;
};
