// The choice of the advertisement to show, on a manual runtime whose wall
// clock and zone the tests set: windows, personalisation, pause, hours in
// local time (UTC and Asia/Shanghai), usage rules, looping, levels and the
// image that fits the screen.
#include <gtest/gtest.h>

#include <string>

#include "app/api/tests/api_test_env.h"
#include "app/foundation/platform/screen_info.h"
#include "app/messaging/advert/zovo_advertising_selection.h"
#include "base/json_util.h"

namespace {

namespace Sel = ZovoAdvertisingSelection;

// Half past the hour leaves 30 minutes before the hour changes, which the "+35 minutes" rows
// further down step over.
constexpr int64_t kSelNow = 1700051400;  // Wednesday 2023-11-15 12:30 UTC

// Text that does not parse fails the test here and shows the text, so a typing error in a table is
// not taken for a wrong choice.
Json::Value SelJson(const std::string& s)
{
    Json::Value v;
    EXPECT_TRUE(ZvParseJson(s, v)) << s;
    return v;
}

// Runs the choice without manager, cache or peer. The clock is set by hand, so windows and pauses
// can be tested to the second, and statistics are changed directly where a test needs earlier
// views.
class AdvertSelection : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetNow(kSelNow);
        SetScreenInfo(&screen);
    }
    // The screen is a member of the fixture, so the global pointer must not outlive it.
    void TearDown() override { SetScreenInfo(nullptr); }
    // Takes seconds, as the campaign times do, while the runtime counts in milliseconds.
    void SetNow(double s) { env.rt().SetWallClockMs(static_cast<int64_t>(s * 1000)); }
    // A valid campaign around the candidates of `ads` (a JSON list).
    ZovoAdvertisingModelPtr Campaign(const std::string& ads, const std::string& extra = "")
    {
        // extra is spliced in just before "advertisements", so a non-empty one has to end with its
        // own comma.
        auto c = ZovoAdvertisingModel::modelWithDictionary(SelJson(
            R"({"is_valid": true, "type": "notification", "position": {"position_key": "RUZ_MAC_NOTICE"},)" + extra +
            R"("advertisements": )" + ads + "}"));
        EXPECT_TRUE(c);
        return c;
    }
    // Gives the chosen id, or -1 for none. A pick counts no view, but it may reorder the
    // campaign's list and, for a looping campaign, reset the statistics, so repeated picks are not
    // independent.
    int64_t Pick(ZovoAdvertisingModel& c, int64_t personalization = 2)
    {
        auto a = Sel::findBestAdvertisementWithUserId(c, "user1", personalization);
        return a ? a->advertisement_id : -1;
    }
    apitest::Env env;
    FakeScreenInfo screen;
};

}  // namespace

// Both ends of the window belong to it: a start or an expiry equal to now still shows, while one
// second beyond either end does not. A start of "0" or an empty string sets no limit.
TEST_F(AdvertSelection, CampaignWindowAndPersonalisationTable)
{
    const std::string now = std::to_string(kSelNow);
    struct Case {
        std::string extra;
        // 0 hides "marketing" and an empty type, which is treated like marketing; "promo" and
        // "notification" show even then. The rows with 1 and 2 show what 0 had hidden.
        int64_t personalization;
        int64_t want;
    } cases[] = {
        {R"("effective_time_ts": "0",)", 2, 1},
        {R"("effective_time_ts": "",)", 2, 1},
        {R"("effective_time_ts": ")" + std::to_string(kSelNow + 3600) + R"(",)", 2, -1},
        {R"("effective_time_ts": ")" + std::to_string(kSelNow + 1) + R"(",)", 2, -1},
        {R"("effective_time_ts": ")" + now + R"(",)", 2, 1},
        {R"("expire_time_ts": ")" + now + R"(",)", 2, 1},
        {R"("expire_time_ts": ")" + std::to_string(kSelNow - 1) + R"(",)", 2, -1},
        {R"("is_valid": false,)", 2, -1},
        {R"("type": "marketing",)", 0, -1},
        {R"("type": "",)", 0, -1},
        {R"("type": "marketing",)", 2, 1},
        {R"("type": "",)", 1, 1},
        {R"("type": "promo",)", 0, 1},
        {R"("type": "notification",)", 0, 1},
    };
    for (const Case& c : cases) {
        // The later key wins in the reader, so the case's keys override the defaults.
        auto m = ZovoAdvertisingModel::modelWithDictionary(SelJson(
            R"({"is_valid": true, "type": "notification", )" + c.extra +
            R"( "advertisements": [{"advertisement_id": 1}]})"));
        ASSERT_TRUE(m);
        EXPECT_EQ(Pick(*m, c.personalization), c.want) << c.extra << " p=" << c.personalization;
    }
    auto empty = Campaign("[]");
    EXPECT_EQ(Pick(*empty), -1);
    auto one = Campaign(R"([{"advertisement_id": 1}])");
    // The same campaign gave an answer for "user1"; without a user there are no statistics to
    // judge by and nothing is chosen.
    EXPECT_FALSE(Sel::findBestAdvertisementWithUserId(*one, "", 2));
}

// True means that the pause is over. The end itself counts as over: with one day, 23 hours is too
// soon and 24 hours is enough. "m" is 30 days, so 29 days fail and 30 pass. A value of 0, an empty
// unit or the unknown unit "h" sets no pause. INT64_MAX months would overflow if multiplied out in
// 64 bits and must still read as a pause that has not ended.
TEST_F(AdvertSelection, PauseTable)
{
    struct Case {
        double ago;
        int64_t value;
        const char* unit;
        bool want;
    } cases[] = {
        {23 * 3600.0, 1, "d", false}, {24 * 3600.0, 1, "d", true},      {29 * 86400.0, 1, "m", false},
        {30 * 86400.0, 1, "m", true}, {60.0, 1, "h", true},             {60.0, 0, "d", true},
        {60.0, 1, "", true},          {60.0, INT64_MAX, "m", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sel::checkIntervalWithLastTime(kSelNow - c.ago, c.value, std::string(c.unit)), c.want)
            << c.ago << " " << c.value << c.unit;
    EXPECT_TRUE(Sel::checkIntervalWithLastTime(0, 1, std::string("d")));  // never shown
    EXPECT_TRUE(Sel::checkIntervalWithLastTime(100, 1, std::nullopt));

    // Shown 23 hours ago: the next level is tried.
    ZovoAdvertisingStatistics::incrementViewsForAdvertisement(1, "user1");
    // The view was recorded at kSelNow, so 82800 of the 86400 seconds have passed: advertisement 1
    // still rests and level 2 is taken. At 24 hours level 1 is due again.
    SetNow(kSelNow + 23 * 3600);
    auto c = Campaign(R"([{"advertisement_id": 1, "level": 1}, {"advertisement_id": 2, "level": 2}])",
                      R"("interval_value": 1, "interval_unit": "d",)");
    EXPECT_EQ(Pick(*c), 2);
    SetNow(kSelNow + 24 * 3600);
    EXPECT_EQ(Pick(*c), 1);
}

// The table maps a day to a mask of hours. Type 1 looks the day up by weekday, type 2 by day of
// the month, so key "3" is Wednesday for one and the 3rd for the other. Day and hour are both
// taken in local time.
TEST_F(AdvertSelection, HoursInLocalTimeTable)
{
    // 4096 is 1 shifted left by 12, so the one bit set is hour 12, from 12:00 up to 12:59.
    const Json::Value wednesdayNoon = SelJson(R"({"3": 4096})");
    constexpr int32_t kShanghai = 8 * 3600;
    struct Case {
        int32_t offset;
        int64_t at;
        int64_t type;
        bool want;
    } cases[] = {
        {0, kSelNow, 1, true},                                  // Wednesday 12:30 UTC
        {0, kSelNow + 35 * 60, 1, false},                       // 13:05
        {kShanghai, kSelNow - 8 * 3600, 1, true},               // Wednesday 12:30 in Shanghai
        {kShanghai, kSelNow - 8 * 3600 + 35 * 60, 1, false},    // 13:05 there
        {kShanghai, kSelNow, 1, false},                         // 20:30 there
        {0, kSelNow, 2, false},                                 // the 15th
        {0, 1699014600, 2, true},                               // Friday the 3rd, 12:30
        {kShanghai, 1699014600 - 8 * 3600, 2, true},
        {0, 1699014600, 1, false},                              // a Friday
        {0, kSelNow, 0, false},                                 // an unknown keying
    };
    for (const Case& c : cases) {
        // Offset and clock are both set for each row, because the same instant can fall in
        // different hours: kSelNow is 12:30 at offset 0 and 20:30 at 28800 seconds.
        env.rt().SetUtcOffsetSeconds(c.offset);
        SetNow(static_cast<double>(c.at));
        EXPECT_EQ(Sel::isShowTimeWithType(c.type, wednesdayNoon), c.want) << c.offset << " " << c.at << " " << c.type;
    }
    // Without an hours table there is no restriction, so even type 0, refused above with a filled
    // table, shows. A null value is treated like an empty object.
    EXPECT_TRUE(Sel::isShowTimeWithType(0, Json::Value(Json::objectValue)));
    EXPECT_TRUE(Sel::isShowTimeWithType(1, Json::Value()));
    // Sunday is "7".
    env.rt().SetUtcOffsetSeconds(0);
    // Four days after Wednesday the 15th is Sunday the 19th, still at 12:30. The mask is given as
    // a string this time and has to be read like the number.
    SetNow(kSelNow + 4 * 86400);
    EXPECT_TRUE(Sel::isShowTimeWithType(1, SelJson(R"({"7": "4096"})")));
}

// A match means that the advertisement is used up, not that it may show. A rule's "type" says how
// it joins the result before it, and a "child" list is joined to its parent in the same way.
TEST_F(AdvertSelection, RulesTable)
{
    ZovoAdvertisingStatisticsModel s("user1", 5);
    // Goes through the model's own reader, so the rules come out as they would from a reply; they
    // are returned by value and do not depend on the temporary advertisement.
    auto rules = [](const std::string& json) {
        auto a = ZovoAdvertisingAdvertisementsModel::modelWithDictionary(SelJson(R"({"rules": )" + json + "}"));
        return a->rules;
    };
    const std::string ge3 = R"({"column": "views_num", "condition": "ge", "value": "3"})";
    const std::string or1 = R"({"column": "clicks_num", "condition": "ge", "value": "1", "type": "or"})";
    const std::string and1 = R"({"column": "clicks_num", "condition": "ge", "value": "1", "type": "and"})";
    // Some rows traced: views 5 fail "lt 1", but the "or" child is met by 1 click, so the rule
    // matches; views 5 meet "eq 5", but the "and" child fails at 0 clicks. The unknown condition
    // "between" and the unknown column "other" do not match, even against 0.
    struct Case {
        std::string rules;
        int64_t views, clicks;
        bool want;
    } cases[] = {
        {"[" + ge3 + "]", 2, 0, false},
        {"[" + ge3 + "]", 3, 0, true},
        {"[" + ge3 + "," + or1 + "]", 0, 1, true},
        {"[" + ge3 + "," + or1 + "]", 3, 0, true},
        {"[" + ge3 + "," + or1 + "]", 2, 0, false},
        {"[" + ge3 + "," + and1 + "]", 3, 0, false},
        {"[" + ge3 + "," + and1 + "]", 3, 1, true},
        {R"([{"column": "views_num", "condition": "between", "value": "0"}])", 9, 9, false},
        {R"([{"column": "other", "condition": "ge", "value": "0"}])", 9, 9, false},
        {R"([{"column": "views_num", "condition": "lt", "value": "1", "child": [)" + or1 + "]}]", 5, 1, true},
        {R"([{"column": "views_num", "condition": "eq", "value": "5", "child": [)" + and1 + "]}]", 5, 0, false},
        {R"([{"column": "views_num", "condition": "ne", "value": "5"}, )" + std::string(R"({"column": "views_num", "condition": "le", "value": "9", "type": "xor"}])"), 4, 0, true},
        {R"([{"column": "views_num", "condition": "gt", "value": "4"}])", 5, 0, true},
    };
    for (const Case& c : cases) {
        s.views_num = c.views;
        s.clicks_num = c.clicks;
        EXPECT_EQ(Sel::isMatchRules(rules(c.rules), s), c.want) << c.rules << " v=" << c.views << " c=" << c.clicks;
    }
    // No rules, or no statistics yet, is no match, so an advertisement without limits is not taken
    // for used up.
    EXPECT_FALSE(Sel::isMatchRules({}, s));
    EXPECT_FALSE(Sel::isMatchRules(rules("[" + ge3 + "]"), std::nullopt));
    EXPECT_EQ(Sel::descriptionFromRules({}), "no rules");
    // The two spaces before "or" belong to the expected text, which is compared exactly.
    EXPECT_EQ(Sel::descriptionFromRules(rules("[" + ge3 + "," + or1 + "]")), "views_num ge 3  or clicks_num ge 1");

    // Used up after three views: the next level takes over.
    auto c = Campaign("[{\"advertisement_id\": 1, \"level\": 1, \"rules\": [" + ge3 +
                      "]}, {\"advertisement_id\": 2, \"level\": 2}]");
    // The picks happen at 0, 1 and 2 views, where "ge 3" is not met yet. The third increment meets
    // it, and the pick after the loop moves on to level 2.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Pick(*c), 1);
        ZovoAdvertisingStatistics::incrementViewsForAdvertisement(1, "user1");
    }
    EXPECT_EQ(Pick(*c), 2);
}

// Shows what happens when the rules have used up the whole list: without looping nothing is
// chosen, with looping the counts go back to zero and the round starts again. The blocks share the
// statistics of "user1", so their order matters.
TEST_F(AdvertSelection, LoopingAndLevels)
{
    const std::string used = R"("rules": [{"column": "views_num", "condition": "ge", "value": "1"}])";
    const std::string ads = R"([{"advertisement_id": 5, "level": 5, )" + used + R"(}, {"advertisement_id": 1, "level": 1, )" +
                            used + R"(}, {"advertisement_id": 3, "level": 3, )" + used + "}]";
    for (int64_t id : {1, 3, 5}) ZovoAdvertisingStatistics::incrementViewsForAdvertisement(id, "user1");
    // Two days on, the one-day pause since those views is over, so a refusal below cannot come
    // from the old views.
    SetNow(kSelNow + 2 * 86400);

    auto noLoop = Campaign(ads, R"("is_loop": false,)");
    EXPECT_EQ(Pick(*noLoop), -1);
    // The count is still 1: a campaign that does not loop must leave the statistics alone.
    EXPECT_EQ(ZovoAdvertisingStatistics::statisticsForAdvertisement(1, "user1")->views_num, 1);

    auto pausedLoop = Campaign(ads, R"("is_loop": true, "interval_value": 1, "interval_unit": "d",)");
    EXPECT_EQ(Pick(*pausedLoop), -1);  // the reset made them shown just now
    EXPECT_EQ(ZovoAdvertisingStatistics::statisticsForAdvertisement(1, "user1")->views_num, 0);
    // A day after the reset the pause has run out and the counts are still 0, so the rules no
    // longer match and level 1 is free.
    SetNow(kSelNow + 3 * 86400);
    EXPECT_EQ(Pick(*pausedLoop), 1);

    // Brings the counts back to 1, which uses the three up again. With no pause set, reset and
    // choice then happen within the same pick.
    for (int64_t id : {1, 3, 5}) ZovoAdvertisingStatistics::incrementViewsForAdvertisement(id, "user1");
    auto loop = Campaign(ads, R"("is_loop": true,)");
    EXPECT_EQ(Pick(*loop), 1);
    // The chosen stands first, the rest keep their reply order.
    ASSERT_EQ(loop->advertisements.size(), 3u);
    EXPECT_EQ(loop->advertisement()->advertisement_id, 1);
    EXPECT_EQ(loop->advertisements[1]->advertisement_id, 5);
    EXPECT_EQ(loop->advertisements[2]->advertisement_id, 3);

    // Levels 5, 1, 3 are tried 1, 3, 5; equal levels in reply order.
    auto levels = Campaign(R"([{"advertisement_id": 5, "level": 5}, {"advertisement_id": 3, "level": 3},
                               {"advertisement_id": 4, "level": 3}])");
    // Level 3 is the lowest and two share it; 3 stands before 4 in the reply, so it wins the tie.
    EXPECT_EQ(Pick(*levels), 3);
}

// Two filters are at work: the content type must be an image, then the size nearest the screen's
// pixels wins. Media 1 has the exact size but is a video, media 2 is smaller, and 3 and 4 fit
// equally, so the earlier one is taken.
TEST_F(AdvertSelection, BestImageForTheScreen)
{
    screen.facts.width = 1440;
    screen.facts.height = 900;
    screen.facts.scale = 2;  // short side 1800, long side 2880
    auto c = Campaign(R"([{"advertisement_id": 0, "medias": [
        {"media_id": 1, "content_type": "video/mp4", "width": 1800, "height": 2880},
        {"media_id": 2, "content_type": "image/png", "width": 1080, "height": 1920},
        {"media_id": 3, "content_type": "image/png", "width": 1800, "height": 2880},
        {"media_id": 4, "content_type": "image/jpeg", "width": 1800, "height": 2880}]},
        {"advertisement_id": 9, "level": 1}])");
    // Id 0 at the lowest level is still chosen, moved first and given its image.
    auto chosen = Sel::findBestAdvertisementWithUserId(*c, "user1", 2);
    ASSERT_TRUE(chosen);
    // The same object and not an equal one: the choice rearranges the campaign it was given, so a
    // caller can read the result from the campaign too.
    EXPECT_EQ(c->advertisement(), chosen);
    ASSERT_TRUE(chosen->media);
    EXPECT_EQ(chosen->media->media_id, 3);

    auto a = ZovoAdvertisingAdvertisementsModel::modelWithDictionary(SelJson(R"({"medias": [
        {"media_id": 1, "content_type": "text/html", "width": 1800, "height": 2880}]})"));
    Sel::selectBestMediaForAdvertisement(*a);
    EXPECT_EQ(a->media->media_id, 1);  // no image: the first stays
    // The short side is paired with the width, whatever the orientation.
    auto b = ZovoAdvertisingAdvertisementsModel::modelWithDictionary(SelJson(R"({"medias": [
        {"media_id": 1, "content_type": "image/png", "width": 2880, "height": 1800},
        {"media_id": 2, "content_type": "image/png", "width": 1800, "height": 2880}]})"));
    Sel::selectBestMediaForAdvertisement(*b);
    // Media 1 has the same two sides, but its width of 2880 is measured against the short side of
    // 1800; media 2 matches on both.
    EXPECT_EQ(b->media->media_id, 2);
}

// An advertisement has a window of its own besides the campaign's. Number 1 ended a second ago and
// number 2 starts in a minute, so 3 is chosen although its level comes last.
TEST_F(AdvertSelection, AdvertisementWindowsAndExpiry)
{
    auto c = Campaign("[{\"advertisement_id\": 1, \"level\": 1, \"expire_time_ts\": \"" + std::to_string(kSelNow - 1) +
                      "\"}, {\"advertisement_id\": 2, \"level\": 2, \"effective_time_ts\": \"" +
                      std::to_string(kSelNow + 60) + "\"}, {\"advertisement_id\": 3, \"level\": 3}]");
    EXPECT_EQ(Pick(*c), 3);
    EXPECT_TRUE(Sel::exceedExpireDateTime(std::to_string(kSelNow - 1)));
    // "0" and a missing time both mean no expiry; read as a real time, 0 would lie far in the past
    // and hide the advertisement.
    EXPECT_FALSE(Sel::exceedExpireDateTime(std::string("0")));
    EXPECT_FALSE(Sel::exceedExpireDateTime(std::nullopt));
}
