// The application's strategy record: its fields read key by key and its time
// windows at instants given as civil times of UTC+8, under several machine
// zones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "app/service/zerotrust/zerotrust_strategy.h"
#include "base/json_util.h"

namespace {

// Accepts any JSON value, not only objects, since some tests pass an array or bare text. It uses
// EXPECT because the ASSERT macros return without a value and cannot stand in a function that
// returns one.
Json::Value ZtObject(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(ZvParseJson(text, v)) << text;
    return v;
}

// "YYYY-MM-DD HH:MM:SS" in UTC+8 as Unix seconds, by the C library's own
// zone-free conversion.
int64_t Utc8(const char* civil)
{
    // Zero-filled first, since the scan sets only six fields and timegm is given the whole
    // structure.
    std::tm tm{};
    EXPECT_EQ(std::sscanf(civil, "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                          &tm.tm_sec),
              6)
        << civil;
    // The C structure counts years from 1900 and months from 0, so 2024-01 becomes 124 and 0.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // timegm takes the fields as UTC whatever TZ says, so eight hours come off: 2024-01-01
    // 12:00:00 gives 1704110400 - 28800 = 1704081600.
    return static_cast<int64_t>(timegm(&tm)) - 8 * 3600;
}

// 2024-01-01 was a Monday, 2024-01-06 a Saturday, 2024-01-07 a Sunday.
constexpr const char* kMondayNight = R"({"weeks":[1],"times":[{"starttime":"22:00","endtime":"02:00"}]})";
// The part after midnight falls on Sunday, which is day 0, so the step from day 6 has to wrap
// round.
constexpr const char* kSaturdayNight = R"({"weeks":[6],"times":[{"starttime":"23:00","endtime":"01:00"}]})";
// An end earlier than the start runs into the next day, here from Monday 10:00 through Tuesday
// 09:30:59.
constexpr const char* kTenToHalfNine = R"({"weeks":[1],"times":[{"starttime":"10:00","endtime":"09:30"}]})";
constexpr const char* kWholeDay = R"({"weeks":[1],"times":[{"starttime":"00:00","endtime":"00:00"}]})";
// The same midnight pair as in kWholeDay, but given as top-level fields: it covers just the minute
// 00:00, not the day.
constexpr const char* kMidnightPair = R"({"weeks":[1],"starttime":"00:00","endtime":"00:00"})";
constexpr const char* kNineToNine = R"({"weeks":[1],"times":[{"starttime":"09:00","endtime":"09:00"}]})";
// An end of 00:00 after a later start also counts as crossing, so the window takes in the first
// minute of Tuesday.
constexpr const char* kTenToMidnight = R"({"weeks":[1],"times":[{"starttime":"22:00","endtime":"00:00"}]})";
constexpr const char* kDayAsText = R"({"weeks":["1"],"times":[{"starttime":"08:00","endtime":"18:00"}]})";
constexpr const char* kOfficeHours = R"({"weeks":[1,2,3,4,5],"starttime":"08:00","endtime":"18:00"})";
// A top-level pair may run past its start until midnight but is not carried into the next day:
// Monday 23:00 is in force, Tuesday 01:00 is not.
constexpr const char* kCrossingPair = R"({"weeks":[1],"starttime":"22:00","endtime":"02:00"})";
// Neither value may wrap round: 7 must not become Sunday, nor -1 Saturday.
constexpr const char* kOutOfRangeDay = R"({"weeks":[7,-1],"times":[{"starttime":"00:00","endtime":"00:00"}]})";

struct WindowCase {
    const char* strategy;
    const char* at;  // civil time in UTC+8
    bool inForce;
};

// Rows sit on both sides of each edge. The end minute belongs to the window, so an end of 02:00
// still holds at 02:00:59 and is over at 02:01:00.
const WindowCase kWindowCases[] = {
    {kMondayNight, "2024-01-01 22:00:00", true},
    {kMondayNight, "2024-01-01 23:59:59", true},
    {kMondayNight, "2024-01-01 21:59:59", false},
    {kMondayNight, "2024-01-01 01:00:00", false},
    {kMondayNight, "2024-01-02 00:00:00", true},
    {kMondayNight, "2024-01-02 02:00:59", true},
    {kMondayNight, "2024-01-02 02:01:00", false},
    {kMondayNight, "2024-01-02 22:00:00", false},
    {kSaturdayNight, "2024-01-06 23:30:00", true},
    {kSaturdayNight, "2024-01-07 00:30:00", true},
    {kSaturdayNight, "2024-01-07 01:00:59", true},
    {kSaturdayNight, "2024-01-07 01:01:00", false},
    {kSaturdayNight, "2024-01-06 00:30:00", false},
    {kTenToHalfNine, "2024-01-01 10:00:00", true},
    {kTenToHalfNine, "2024-01-01 09:59:59", false},
    {kTenToHalfNine, "2024-01-02 09:30:59", true},
    {kTenToHalfNine, "2024-01-02 09:31:00", false},
    {kWholeDay, "2024-01-01 00:00:00", true},
    {kWholeDay, "2024-01-01 12:00:00", true},
    {kWholeDay, "2024-01-01 23:59:59", true},
    {kWholeDay, "2024-01-02 00:00:00", false},
    {kMidnightPair, "2024-01-01 00:00:00", true},
    {kMidnightPair, "2024-01-01 00:00:59", true},
    {kMidnightPair, "2024-01-01 00:01:00", false},
    {kNineToNine, "2024-01-01 09:00:00", true},
    {kNineToNine, "2024-01-01 09:00:59", true},
    {kNineToNine, "2024-01-01 09:01:00", false},
    {kNineToNine, "2024-01-02 09:00:30", false},
    {kTenToMidnight, "2024-01-01 22:00:00", true},
    {kTenToMidnight, "2024-01-01 23:59:59", true},
    {kTenToMidnight, "2024-01-02 00:00:59", true},
    {kTenToMidnight, "2024-01-02 00:01:00", false},
    {kDayAsText, "2024-01-01 12:00:00", false},
    {kOfficeHours, "2024-01-01 08:00:00", true},
    {kOfficeHours, "2024-01-05 18:00:59", true},
    {kOfficeHours, "2024-01-05 18:01:00", false},
    {kOfficeHours, "2024-01-06 12:00:00", false},
    {kOfficeHours, "2024-01-07 12:00:00", false},
    {kCrossingPair, "2024-01-01 23:00:00", true},
    {kCrossingPair, "2024-01-02 01:00:00", false},
    {kOutOfRangeDay, "2024-01-06 12:00:00", false},
    {kOutOfRangeDay, "2024-01-07 12:00:00", false},
};

// Sets the time zone for one scope and puts the old one back on leaving. TZ belongs to the whole
// process, so no other thread should be reading the environment or local time meanwhile.
class ZoneOfTheMachine {
public:
    explicit ZoneOfTheMachine(const char* zone)
    {
        // The text is copied because setenv may invalidate the pointer getenv returned. had_ tells
        // a TZ that was unset from one set to an empty string, which the destructor restores
        // differently.
        if (const char* tz = std::getenv("TZ")) saved_ = tz, had_ = true;
        setenv("TZ", zone, 1);
        // Makes the C library take up the new TZ now; not every conversion function is bound to
        // look at the variable again.
        tzset();
    }
    ~ZoneOfTheMachine()
    {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

TEST(ZerotrustStrategyWindows, InForceAtCivilTimesOfUtcPlusEightInEveryMachineZone)
{
    // Monday noon in UTC+8 is still Sunday 20:00 in Los Angeles, so any use of the machine's local
    // time would pick the wrong weekday.
    for (const char* zone : {"UTC", "Asia/Shanghai", "America/Los_Angeles"}) {
        ZoneOfTheMachine tz(zone);
        for (const WindowCase& c : kWindowCases) {
            const ZerotrustStrategy s = ZerotrustStrategy::initWithDictionary(ZtObject(c.strategy));
            EXPECT_EQ(s.duringAvailableTime(Utc8(c.at)), c.inForce) << zone << " " << c.strategy << " at " << c.at;
        }
    }
}

TEST(ZerotrustStrategyWindows, AfterMidnightPartsDerivedOnce)
{
    // Two of the three windows end before they start. Only those give an after-midnight part, each
    // running from 00:00 to its own end, while 08:00 to 09:00 gives none.
    const ZerotrustStrategy night = ZerotrustStrategy::initWithDictionary(ZtObject(
        R"({"weeks":[6,1],"times":[{"starttime":"22:00","endtime":"02:00"},{"starttime":"08:00","endtime":"09:00"},)"
        R"({"starttime":"10:00","endtime":"09:30"}]})"));
    EXPECT_TRUE(night.crossSecday());
    const std::vector<ZerotrustStrategy::TimeRange> cross = {{"00:00", "02:00"}, {"00:00", "09:30"}};
    EXPECT_EQ(night.crossTimes(), cross);
    // Each day moves on by one: 6 wraps to 0 and 1 becomes 2.
    EXPECT_EQ(night.crossWeek(), (std::vector<int64_t>{0, 2}));

    // The first three have equal start and end, which is no crossing. The last does end before it
    // starts, but as a top-level pair it yields no next-day part.
    for (const char* text : {kNineToNine, kWholeDay, kMidnightPair, kCrossingPair}) {
        const ZerotrustStrategy s = ZerotrustStrategy::initWithDictionary(ZtObject(text));
        EXPECT_FALSE(s.crossSecday()) << text;
        EXPECT_TRUE(s.crossTimes().empty()) << text;
        EXPECT_TRUE(s.crossWeek().empty()) << text;
    }
}

TEST(ZerotrustRecord, FieldsReadKeyByKey)
{
    // Ids and orders may come as text, so "13" and "40" are read as numbers, while the object
    // among hostids is skipped. Weekdays are stricter: "2" is dropped, but 9 is kept as read
    // although it names no day.
    const ZerotrustStrategy s = ZerotrustStrategy::initWithDictionary(ZtObject(
        R"({"name":"ops","action":"allow","hostids":[12,"13",{"x":1}],"targets":[99],"orderid":"40",)"
        R"("strategyid":7,"starttime":"08:30","endtime":"17:00","weeks":[1,"2",9]})"));
    EXPECT_EQ(s.name(), "ops");
    EXPECT_EQ(s.action(), "allow");
    EXPECT_EQ(s.hostids(), (std::vector<int64_t>{12, 13})) << "only hostids names members";
    EXPECT_EQ(s.orderid(), 40);
    EXPECT_EQ(s.strategyid(), 7);
    EXPECT_EQ(s.starttime(), "08:30");
    EXPECT_EQ(s.endtime(), "17:00");
    EXPECT_EQ(s.weeks(), (std::vector<int64_t>{1, 9})) << "a day as text is no day";
}

TEST(ZerotrustRecord, WrongTypesAndHugeValuesReadEmpty)
{
    const struct {
        const char* what;
        const char* object;
    } cases[] = {
        {"not an object", "[1,2]"},
        {"text", R"("allow")"},
        {"fields of wrong types",
         R"({"name":1,"action":true,"hostids":{"a":1},"orderid":[],"strategyid":{},"weeks":"1","times":{}})"},
        {"times entries of wrong types", R"({"weeks":[1],"times":[1,"x",null]})"},
        {"huge numbers", R"({"orderid":1e300,"strategyid":-1e300,"weeks":[1e300],"hostids":[1e300]})"},
        {"huge time texts", R"({"weeks":[1],"starttime":"99999999999999999999:99","endtime":"9:99999999999999"})"},
    };
    // Each record must still build from such input, then hold no action and be out of force. A
    // value of the wrong type is not converted, so an action of true does not become text.
    for (const auto& c : cases) {
        const ZerotrustStrategy s = ZerotrustStrategy::initWithDictionary(ZtObject(c.object));
        EXPECT_TRUE(s.action().empty()) << c.what;
        EXPECT_FALSE(s.duringAvailableTime(Utc8("2024-01-01 12:00:00"))) << c.what;
    }
    const ZerotrustStrategy huge = ZerotrustStrategy::initWithDictionary(ZtObject(R"({"orderid":1e300})"));
    // A number beyond the 64-bit range is held at the limit, since converting such a double
    // directly to an integer is undefined in C++.
    EXPECT_EQ(huge.orderid(), INT64_MAX);
    // Hours times 60 plus minutes: 8 * 60 + 30 = 510.
    EXPECT_EQ(ZerotrustStrategy::minuteOfText("08:30"), 510);
    // Letters after the digits of each part are ignored, leaving 8 * 60 + 5 = 485.
    EXPECT_EQ(ZerotrustStrategy::minuteOfText("8h:5m"), 485);
    // Empty text reads as minute 0, the same as "00:00".
    EXPECT_EQ(ZerotrustStrategy::minuteOfText(""), 0);
}

}  // namespace
