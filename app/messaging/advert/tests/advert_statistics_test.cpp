// The per-account advert counters on a defaults suite in a temporary folder:
// raises, lookups, damaged entries, the clearing operations and a reopen.
#include <gtest/gtest.h>

#include "app/api/tests/api_test_env.h"
#include "app/foundation/platform/defaults.h"
#include "app/messaging/advert/zovo_advertising_statistics.h"

namespace {

using Stats = ZovoAdvertisingStatistics;

// Every call under test is static, so steps share state only through the defaults suite and the
// log that env sets up. A fresh env per test keeps counters and log counts from carrying over.
class AdvertStatistics : public ::testing::Test {
protected:
    // The clock takes whole milliseconds: 2000.5 becomes 2000500, so the half second survives,
    // while anything finer than a millisecond is cut off.
    void SetWall(double seconds) { env.rt().SetWallClockMs(static_cast<int64_t>(seconds * 1000)); }
    apitest::Env env;
};

}  // namespace

TEST_F(AdvertStatistics, RaisingStoresOneArchivePerAdvertisementAndSurvivesAReopen)
{
    SetWall(1000);
    Stats::incrementViewsForAdvertisement(42, "user1");
    SetWall(2000.5);
    Stats::incrementViewsForAdvertisement(42, "user1");
    // One key per user holds an object that maps the advertisement id, written as a decimal
    // string, to an archive kept as a string.
    const Json::Value stored = Defaults::Standard()->Object("ZovoAdvertisingStatistics_user1");
    ASSERT_TRUE(stored.isObject());
    ASSERT_TRUE(stored["42"].isString());

    // Without this the lookup could be answered from memory and pass even if nothing had reached
    // the file.
    Defaults::ForgetAllSuites();  // read back from the file
    auto s = Stats::statisticsForAdvertisement(42, "user1");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->user_id, "user1");
    EXPECT_EQ(s->views_num, 2);
    EXPECT_EQ(s->clicks_num, 0);
    // The second raise overwrites the time of the first, 1000, and the value is in seconds.
    EXPECT_DOUBLE_EQ(s->last_show_time, 2000.5);
    EXPECT_EQ(env.log().Count("[ZovoAdvertising.Statistics] 增加浏览次数成功: advertisementId=42, userId=user1, "
                              "views_num: 1 -> 2"),
              1u)
        << env.log().All();

    // A click on an id with no entry creates one. Only a view sets the show time, so it stays 0
    // here.
    Stats::incrementClicksForAdvertisement(7, "user1");
    auto c = Stats::statisticsForAdvertisement(7, "user1");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->clicks_num, 1);
    EXPECT_EQ(c->last_show_time, 0);  // never shown
    EXPECT_EQ(Stats::allStatisticsModelsForUser("user1").size(), 2u);
    // The same id under another user is a separate entry, because the user id is part of the key.
    EXPECT_FALSE(Stats::statisticsForAdvertisement(42, "user2"));
}

TEST_F(AdvertStatistics, InvalidArgumentsChangeNothingAndWarn)
{
    // Each row breaks one condition: a zero id, a negative id, then an empty user with a valid id.
    struct Case {
        int64_t id;
        const char* user;
    } cases[] = {{0, "user1"}, {-1, "user1"}, {5, ""}};
    for (const Case& c : cases) {
        Stats::incrementViewsForAdvertisement(c.id, c.user);
        Stats::incrementClicksForAdvertisement(c.id, c.user);
    }
    // The whole suite is checked, so a rejected raise may not leave even an empty per-user object
    // behind.
    EXPECT_TRUE(Defaults::Standard()->Dictionary().empty()) << Defaults::Standard()->Dictionary().toStyledString();
    EXPECT_EQ(env.log().Count("[ZovoAdvertising.Statistics] 增加浏览次数失败: 参数无效 | advertisementId=0, userId=user1"), 1u);
    EXPECT_EQ(env.log().Count("[ZovoAdvertising.Statistics] 增加点击次数失败: 参数无效 | advertisementId=5, userId="), 1u);
    EXPECT_FALSE(Stats::storageKeyForUser(""));
    EXPECT_FALSE(Stats::saveUserStatisticsDictionary(Json::Value(Json::objectValue), ""));
}

TEST_F(AdvertStatistics, DamagedEntriesAreClearedOnLookupAndReplacedOnRaise)
{
    Json::Value d(Json::objectValue);
    // Three kinds of damage: a string that is no archive, a well-formed archive of another class,
    // and a value that is not a string.
    d["42"] = "not an archive";
    d["43"] = "{\"archive\":1,\"class\":\"RuzAccTokenModel\",\"fields\":{}}";
    d["44"] = 12;
    ASSERT_TRUE(Stats::saveUserStatisticsDictionary(d, "user1"));

    EXPECT_FALSE(Stats::statisticsForAdvertisement(42, "user1"));
    // A lookup is not read-only: it removes a damaged entry from the stored dictionary.
    EXPECT_FALSE(Stats::loadUserStatisticsDictionary("user1").isMember("42"));
    EXPECT_EQ(env.log().Count("[ZovoAdvertising.Statistics] 统计数据损坏，已清除: advertisementId=42, userId=user1"), 1u);
    EXPECT_FALSE(Stats::statisticsForAdvertisement(44, "user1"));  // not a data value: missing
    EXPECT_EQ(env.log().Count("[ZovoAdvertising.Statistics] 统计数据不存在: advertisementId=44, userId=user1"), 1u);

    // Entry 43 must not be looked up before this raise. The lookup would clear it, and the raise
    // would then find nothing damaged to replace.
    Stats::incrementClicksForAdvertisement(43, "user1");
    auto s = Stats::statisticsForAdvertisement(43, "user1");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->clicks_num, 1);
    EXPECT_EQ(s->views_num, 0);
    EXPECT_EQ(env.log().Count("[ZovoAdvertising.Statistics] 统计数据损坏，创建新模型 | advertisementId=43, userId=user1"), 1u);
}

TEST_F(AdvertStatistics, ClearingOperations)
{
    Stats::incrementViewsForAdvertisement(1, "user1");
    Stats::clearStatisticsForAdvertisement(1, "user1");
    EXPECT_FALSE(Defaults::Standard()->Contains("ZovoAdvertisingStatistics_user1"));  // the only entry: key gone

    // Id 11 stays out of the reset list below, to show that other entries keep their counts.
    for (int64_t id : {7, 9, 11}) Stats::incrementViewsForAdvertisement(id, "user1");
    Stats::incrementClicksForAdvertisement(7, "user1");
    // Moving the clock makes the reset time distinguishable from the time of the views above.
    SetWall(5000);
    // Of the four elements only the numbers 7 and 9 count. The 0 is invalid and the string "9" is
    // skipped, hence resetCount=2 with totalIds=4.
    Json::Value ids(Json::arrayValue);
    ids.append(7);
    ids.append(0);
    ids.append("9");
    ids.append(9);
    Stats::clearStatisticsAndResetLastShowTimeForAdvertisementIds(ids, "user1");
    // A reset keeps the entry with zero counters and the current time, whereas clearing removes
    // it.
    for (int64_t id : {7, 9}) {
        auto s = Stats::statisticsForAdvertisement(id, "user1");
        ASSERT_TRUE(s);
        EXPECT_EQ(s->views_num, 0);
        EXPECT_EQ(s->clicks_num, 0);
        EXPECT_DOUBLE_EQ(s->last_show_time, 5000);
    }
    EXPECT_EQ(Stats::statisticsForAdvertisement(11, "user1")->views_num, 1);
    EXPECT_EQ(env.log().Count("[ZovoAdvertising.Statistics] 批量清除并重置最后展示时间: userId=user1, resetCount=2, "
                              "totalIds=4, lastShowTime=5000"),
              1u)
        << env.log().All();

    Json::Value drop(Json::arrayValue);
    drop.append(11);
    drop.append("x");
    Stats::clearStatisticsForAdvertisementIds(drop, "user1");
    EXPECT_FALSE(Stats::statisticsForAdvertisement(11, "user1"));
    EXPECT_EQ(env.log().Count("[ZovoAdvertising.Statistics] 批量清除统计数据: userId=user1, clearedCount=1, totalIds=2"), 1u);

    // user1 still holds 7 and 9, so three entries exist under two users. The clearedCount=2 below
    // therefore counts user keys, not entries.
    Stats::incrementViewsForAdvertisement(3, "user2");
    // An unrelated key in the same suite must outlive the clearing of all statistics.
    Defaults::Standard()->Set("other_key", "kept");
    Stats::clearAllStatistics();
    EXPECT_FALSE(Defaults::Standard()->Contains("ZovoAdvertisingStatistics_user1"));
    EXPECT_FALSE(Defaults::Standard()->Contains("ZovoAdvertisingStatistics_user2"));
    EXPECT_EQ(Defaults::Standard()->String("other_key"), "kept");
    EXPECT_EQ(env.log().Count("[ZovoAdvertising.Statistics] 清除所有统计数据: clearedCount=2"), 1u);

    Stats::incrementViewsForAdvertisement(3, "user2");
    Stats::clearAllStatisticsForUser("user2");
    EXPECT_TRUE(Stats::allStatisticsModelsForUser("user2").empty());
}
