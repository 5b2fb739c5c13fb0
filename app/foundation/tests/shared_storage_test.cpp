/*
 * Checks the settings that RuzSharedStorage keeps in one defaults suite, whose file follows from
 * the group named in the config.txt resource. The fixture supplies a scene with its own resources
 * and config folder, and reloads the region configuration around each test so that one test's
 * group does not reach the next. The tests go through the typed accessors and then look at the
 * suite itself, to tell a removed key from one that is stored empty.
 */
#include "app/foundation/storage/ruz_shared_storage.h"

#include <gtest/gtest.h>

#include "app/foundation/build_info/region_config.h"
#include "app/foundation/platform/defaults.h"
#include "app/foundation/tests/app_scene.h"

namespace {

using Lines = std::vector<std::string>;

// The scene member is built before SetUp and destroyed after TearDown, so both reloads run while
// the scene is in place.
class SharedStorage : public testing::Test {
protected:
    void SetUp() override { RegionConfig::reloadForTesting(); }
    void TearDown() override { RegionConfig::reloadForTesting(); }
    // The order matters: the resource must be in place before the reload reads it, and the suites
    // are forgotten last so that the next access opens the one for the new group.
    void useGroup(const std::string& name)
    {
        scene.bundle().SetResource("config.txt", "app_group_teskbox=" + name + "\n");
        RegionConfig::reloadForTesting();
        Defaults::ForgetAllSuites();
    }
    AppScene scene;
};

TEST_F(SharedStorage, TheGroupSuiteIsTheBuildOptionsGroupUnlessItIsNoFileName)
{
    const std::string folder = scene.configFolder() + "/Razeduzo/defaults/";
    // The path that group names unfit as file names must fall back to.
    const std::string standard = Defaults::Standard()->FilePath();
    // Letters, digits, dots, hyphens and underscores pass. A slash, a leading dot or a blank leads
    // to the standard suite; joined as it stands, "../escape" would leave the defaults folder.
    const std::pair<std::string, std::string> cases[] = {
        {"group.com.zovo.teskbox.razeduzo", folder + "group.com.zovo.teskbox.razeduzo.json"},
        {"group.other_1-2", folder + "group.other_1-2.json"},
        {"../escape", standard},
        {"a/b", standard},
        {".hidden", standard},
        {"group with blank", standard},
    };
    for (const auto& [group, path] : cases) {
        SCOPED_TRACE(group);
        useGroup(group);
        EXPECT_EQ(RuzSharedStorage::sharedDefaults()->FilePath(), path);
    }
    scene.bundle().SetResource("config.txt", std::nullopt);
    RegionConfig::reloadForTesting();
    EXPECT_EQ(RuzSharedStorage::sharedDefaults()->FilePath(), folder + "group.com.zovo.teskbox.razeduzo.json")
        << "no build options: the built-in group";
}

TEST_F(SharedStorage, TrimmedTextsAndTheirRemoval)
{
    // Pairs of what is set and what must be read back. The wide blank is U+3000, three bytes in
    // UTF-8, so trimming ASCII blanks alone would not pass.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {" id \n", "id"},
        {"\t mqtt-7f3a\r\n", "mqtt-7f3a"},
        {"\xe3\x80\x80wide\xe3\x80\x80", "wide"},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [given, stored] : cases) {
        SCOPED_TRACE(given.value_or("(nothing)"));
        // The seed shows that an absent result comes from removal and not from never having been
        // set. vpnLocalApi needs none: the third row leaves "wide" there for the fourth to remove.
        RuzSharedStorage::setMqttClientId("before");
        RuzSharedStorage::setMqttClientId(given);
        EXPECT_EQ(RuzSharedStorage::mqttClientId(), stored);
        RuzSharedStorage::setVpnLocalApi(given);
        EXPECT_EQ(RuzSharedStorage::vpnLocalApi(), stored);
    }
    EXPECT_FALSE(RuzSharedStorage::sharedDefaults()->Contains("mqtt_device_id"));
}

TEST_F(SharedStorage, FlagsAndTokenWithTheirAbsentValues)
{
    // With nothing stored this flag reads true while the bonus egg flag reads false, so each is
    // set to the opposite of its default.
    EXPECT_TRUE(RuzSharedStorage::vpnPermanent());
    RuzSharedStorage::setVpnPermanent(false);
    EXPECT_FALSE(RuzSharedStorage::vpnPermanent());
    EXPECT_FALSE(RuzSharedStorage::isBonusEggEnabled());
    RuzSharedStorage::setIsBonusEggEnabled(true);
    EXPECT_TRUE(RuzSharedStorage::isBonusEggEnabled());
    EXPECT_EQ(RuzSharedStorage::apnsDeviceToken(), "");
    RuzSharedStorage::setApnsDeviceToken(" token ");
    EXPECT_EQ(RuzSharedStorage::apnsDeviceToken(), " token ") << "stored unchanged";
    RuzSharedStorage::setApnsDeviceToken("");
    EXPECT_FALSE(RuzSharedStorage::sharedDefaults()->Contains("__ruz__devicetoken__"));
    // A value is stored again first, so that the missing token has something to remove.
    RuzSharedStorage::setApnsDeviceToken("t");
    RuzSharedStorage::setApnsDeviceToken(std::nullopt);
    EXPECT_EQ(RuzSharedStorage::apnsDeviceToken(), "");
}

TEST_F(SharedStorage, SnapshotNeverShowsTheToken)
{
    RuzSharedStorage::dumpToLog();
    RuzSharedStorage::setApnsDeviceToken("secret-device-token");
    RuzSharedStorage::setIsBonusEggEnabled(true);
    RuzSharedStorage::dumpToLog();
    // The lines say 空 (empty) or 已设置 (set) in place of the token's value.
    EXPECT_EQ(scene.logged("[RuzSharedStorage]"),
              (Lines{"[RuzSharedStorage] L149 跨进程存储快照（AppGroup）：apnsDeviceToken=空 isBonusEggEnabled=false",
                     "[RuzSharedStorage] L149 跨进程存储快照（AppGroup）：apnsDeviceToken=已设置 isBonusEggEnabled=true"}));
    // Searches for the token itself and not for the tag, so a leak in a line of another module is
    // caught too.
    EXPECT_TRUE(scene.logged("secret-device-token").empty());
}

TEST_F(SharedStorage, OtherModulesKeysLiveInTheSameSuiteAcrossARestart)
{
    RuzSharedStorage::sharedDefaults()->Set("AccountCacheLogonModel", Json::Value("cached"));
    RuzSharedStorage::setMqttClientId("m-1");
    // Dropping the loaded suites stands in for a restart: the reads below must come from what was
    // written to disk.
    Defaults::ForgetAllSuites();
    EXPECT_EQ(RuzSharedStorage::sharedDefaults()->String("AccountCacheLogonModel"), "cached");
    EXPECT_EQ(RuzSharedStorage::mqttClientId(), "m-1");
    EXPECT_FALSE(Defaults::Standard()->Contains("mqtt_device_id")) << "not in the standard suite";
}

}  // namespace
