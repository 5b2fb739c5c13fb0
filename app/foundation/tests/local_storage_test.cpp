/*
 * Checks the small flags and times kept in the standard defaults suite: the privacy version and
 * its prompt, the two guides, the dismissal time and the logged snapshot. RuzLocalStorage is
 * called through static methods, and the cases look at the returned values, the captured log and
 * the suite's keys. Some getters change what they read, so the order of calls within a case is
 * part of the check.
 */
#include "app/foundation/storage/ruz_local_storage.h"

#include <gtest/gtest.h>

#include "app/foundation/platform/defaults.h"
#include "app/foundation/tests/app_scene.h"

namespace {

using Lines = std::vector<std::string>;

// googletest builds a new fixture object for each test, so each gets a scene of its own.
class LocalStorage : public testing::Test {
protected:
    AppScene scene;
};

TEST_F(LocalStorage, PrivacyPromptFollowsTheServersVersion)
{
    // The prompt is due when nothing is stored or when the server's number is greater than the
    // stored one. Just the first kind records the server's text, and only if it has one. So "100"
    // against "+150" prompts, since 150 > 100, and still holds "100" afterwards; "1 50" counts as
    // 0 and does not prompt.
    struct Step {
        std::string stored_before;  // "-" for no key
        std::string server;
        bool prompt;
        std::string stored_after;
    };
    const Step steps[] = {
        {"-", "100", true, "100"},  // fresh user: shown, and the version recorded
        {"100", "100", false, "100"},
        {"100", "200", true, "100"},  // a newer policy: shown, nothing recorded
        {"100", "200", true, "100"},
        {"100", "", false, "100"},
        {"100", "abc", false, "100"},
        {"100", "+150", true, "100"},
        {"100", "1 50", false, "100"},
        {"100", "99999999999999999999", false, "100"},  // beyond 64 bits counts as 0
        {"old", "5", true, "old"},  // a stored text that is no number counts as 0
        {"-", "", true, "-"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.stored_before + " vs " + step.server);
        // Sets the state anew for each step, so no step depends on the one before. An empty text
        // takes the key away.
        RuzLocalStorage::setPrivacyPolicyTimestamp(step.stored_before == "-" ? "" : step.stored_before);
        EXPECT_EQ(RuzLocalStorage::needPrivacyAlertWithServerTimestamp(step.server), step.prompt);
        EXPECT_EQ(RuzLocalStorage::privacyPolicyTimestamp(), step.stored_after == "-" ? "" : step.stored_after);
    }
    // Relies on the last step, which starts without a key and has no server text to record.
    EXPECT_FALSE(Defaults::Standard()->Contains("needPrvicyUpload")) << "the empty text removes the key";
}

// The whole text must be a number with an optional sign. A value one past either end of the 64-bit
// range gives 0 and is not clamped to the limit, so 0 can mean zero or unusable text.
TEST_F(LocalStorage, TimestampParsing)
{
    const std::pair<const char*, int64_t> cases[] = {
        {"0", 0}, {"42", 42}, {"-7", -7}, {"+7", 7}, {"", 0}, {"+", 0}, {" 1", 0}, {"1 ", 0}, {"0x10", 0},
        {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", 0},
        {"-9223372036854775809", 0},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(RuzLocalStorage::parseTimestamp(text), value) << text;
}

// An empty text is ignored here, whereas setPrivacyPolicyTimestamp removes the key for it.
TEST_F(LocalStorage, UploadPrivacyTimeRecordsOnlyAText)
{
    RuzLocalStorage::uploadPrivacyTime("300");
    RuzLocalStorage::uploadPrivacyTime("");
    EXPECT_EQ(RuzLocalStorage::privacyPolicyTimestamp(), "300");
}

TEST_F(LocalStorage, GuidesAndFlags)
{
    // Asking for this guide also marks it as shown, so the second call says no; the log line comes
    // once, from the call that said yes.
    EXPECT_TRUE(RuzLocalStorage::shouldShowPersonalInfoGuide());
    EXPECT_FALSE(RuzLocalStorage::shouldShowPersonalInfoGuide());
    EXPECT_EQ(scene.logged("L138"), Lines{"[RuzLocalStorage] L138 首次展示个人信息引导页，已标记为已展示"});
    RuzLocalStorage::setShouldShowPersonalInfoGuide(true);
    EXPECT_TRUE(RuzLocalStorage::shouldShowPersonalInfoGuide()) << "re-armed";

    EXPECT_TRUE(RuzLocalStorage::shouldShowEnterpriseWechatAddGuide());
    EXPECT_TRUE(RuzLocalStorage::shouldShowEnterpriseWechatAddGuide()) << "reading marks nothing";
    RuzLocalStorage::setShouldShowEnterpriseWechatAddGuide(false);
    EXPECT_FALSE(RuzLocalStorage::shouldShowEnterpriseWechatAddGuide());

    EXPECT_FALSE(RuzLocalStorage::hasAgreedPrivacy());
    RuzLocalStorage::setHasAgreedPrivacy(true);
    EXPECT_TRUE(RuzLocalStorage::hasAgreedPrivacy());

    EXPECT_EQ(RuzLocalStorage::wechatBindDismissedAt(), 0);
    RuzLocalStorage::setWechatBindDismissedAt(789000000 + 86400);
    EXPECT_EQ(RuzLocalStorage::wechatBindDismissedAt(), 789086400);
    RuzLocalStorage::clearOnLogout();
    EXPECT_EQ(RuzLocalStorage::wechatBindDismissedAt(), 0);
    // An absent key reads as 0 too, so the value alone could not show that the logout stored a 0
    // and kept the key.
    EXPECT_TRUE(Defaults::Standard()->Contains("__notShowWechatBind")) << "the key stays, holding 0";
    EXPECT_EQ(scene.logged("L178"), Lines{"[RuzLocalStorage] L178 clearOnLogout 完成"});
}

// The snapshot prints "shown" where the getters answer "should show", so the guide set to false
// appears as true. It must not use shouldShowPersonalInfoGuide() for its value, since that call
// marks the guide.
TEST_F(LocalStorage, SnapshotShowsTheStoredFlagsWithoutMarkingAnything)
{
    RuzLocalStorage::setWechatBindDismissedAt(5);
    RuzLocalStorage::setPrivacyPolicyTimestamp("100");
    RuzLocalStorage::setShouldShowEnterpriseWechatAddGuide(false);
    RuzLocalStorage::dumpToLog();
    EXPECT_EQ(scene.logged("L186"),
              Lines{"[RuzLocalStorage] L186 当前存储快照：wechatBindDismissedAt=5 hasAgreedPrivacy=false "
                    "privacyPolicyTimestamp='100' personalInfoGuideShown=false enterpriseWechatAddGuideShown=true"});
    EXPECT_TRUE(RuzLocalStorage::shouldShowPersonalInfoGuide()) << "the snapshot marked no guide";
}

TEST_F(LocalStorage, FlagsLiveInTheStandardSuiteAcrossARestart)
{
    RuzLocalStorage::setHasAgreedPrivacy(true);
    RuzLocalStorage::setPrivacyPolicyTimestamp("100");
    // Drops the suites held in memory, so the reads below have to come from the file.
    Defaults::ForgetAllSuites();
    EXPECT_TRUE(RuzLocalStorage::hasAgreedPrivacy());
    EXPECT_EQ(RuzLocalStorage::privacyPolicyTimestamp(), "100");
    EXPECT_NE(Defaults::Standard()->FilePath().find(scene.root()), std::string::npos);
}

}  // namespace
