/*
 * Exercises the per-region account history: its sorting and pruning, its moves out of clear-text
 * defaults into the keychain, and the rules that pick an identity after a logon conflict. Tests
 * write through the storage class, or straight into the defaults and the keychain to plant old or
 * damaged data, then compare what the class returns with the raw stored dictionary. The fixture
 * gives each test its own environment and keychain. The matching rules at the end are called
 * directly, without stored accounts.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/platform/defaults.h"
#include "app/login/ruz_account_history_storage.h"
#include "app/login/ruz_current_account_storage.h"
#include "app/login/tests/login_test_env.h"
#include "base/json_util.h"

namespace {

using H = RuzAccountHistoryStorage;
using logintest::Account;
using logintest::ScopedKeychain;

// Keeps the list's order, so comparing the names checks the sorting as well as the membership.
std::vector<std::string> Names(const std::vector<std::shared_ptr<RuzAccLogonModel>>& list)
{
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m->accountName);
    return out;
}

class History : public ::testing::Test {
protected:
    // Reads the item without going through the storage class, so looking at it cannot set off the
    // pruning or migration under test. Without an item the result is a null value, which has no
    // members.
    Json::Value Stored(const std::string& key)
    {
        Json::Value v;
        if (!keychain.Has(key)) return v;
        EXPECT_TRUE(ZvParseJson(keychain.Item(key), v));
        return v;
    }
    std::shared_ptr<Defaults> Group() { return Defaults::Suite(ZovoDynamicDomainService::currentAppGroupSuiteName()); }

    // Declared before the keychain, so it is built first and torn down last.
    apitest::Env env;
    ScopedKeychain keychain;
};

TEST_F(History, KeepsTheThreeMostRecentAndPrunesOnRead)
{
    const int64_t t1 = 1000, t2 = 2000, t3 = 3000, t4 = 4000;
    // Saved out of date order, so a read that merely kept or reversed the order of saving would
    // fail.
    for (auto [name, t] : {std::pair{"a1", t1}, {"a3", t3}, {"a4", t4}, {"a2", t2}})
        ASSERT_TRUE(H::saveAccount(Account(name, t, "net"), "mainland"));
    EXPECT_EQ(Stored(H::kMainlandKey).size(), 4u);  // saving never prunes
    // The dates 4000, 3000 and 2000 make the cut; a1 with 1000 is the fourth and drops out.
    EXPECT_EQ(Names(H::accountsForRegion("mainland")), (std::vector<std::string>{"a4", "a3", "a2"}));
    // Read again from the keychain to show that the shorter list was written back and not just
    // returned.
    const Json::Value kept = Stored(H::kMainlandKey);
    EXPECT_EQ(kept.size(), 3u);
    EXPECT_FALSE(kept.isMember("a1"));
    EXPECT_EQ(H::accountNamesForRegion("mainland"), (std::vector<std::string>{"a4", "a3", "a2"}));
}

TEST_F(History, CurrentFirstThenNetworkThenDate)
{
    H::saveAccount(Account("dated-no-net", 9000), "mainland");
    // Date 100 against 9000: having a network outranks a far newer date.
    H::saveAccount(Account("net-old", 100, "n"), "mainland");
    H::saveAccount(Account("me"), "mainland");
    EXPECT_EQ(Names(H::accountsForRegion("mainland")), (std::vector<std::string>{"net-old", "dated-no-net", "me"}));
    // "me" has neither a network nor a date and came last; being the current account alone lifts
    // it to the front.
    RuzCurrentAccountStorage::saveCurrentAccount(Account("me"));
    EXPECT_EQ(Names(H::accountsForRegion("mainland")), (std::vector<std::string>{"me", "net-old", "dated-no-net"}));
}

TEST_F(History, RegionsSaveReplaceLookUpAndDelete)
{
    H::saveAccount(Account("g", 1), "global");
    H::saveAccount(Account("m", 1), "Global");  // not lower case: the mainland
    EXPECT_EQ(Names(H::accountsForRegion("global")), std::vector<std::string>{"g"});
    EXPECT_EQ(Names(H::accountsForRegion("mainland")), std::vector<std::string>{"m"});
    auto replaced = Account("m", 5, "new-net");
    // Saving under a name already present replaces that entry, so the lookup finds the new
    // network.
    H::saveAccount(replaced, "mainland");
    EXPECT_EQ(H::accountModelForName("m", "mainland")->networkName, "new-net");
    EXPECT_FALSE(H::accountModelForName("nobody", "mainland"));
    EXPECT_FALSE(H::accountModelForName("", "mainland"));
    // An empty name is refused, with a log line, before it could become a key in the dictionary.
    EXPECT_FALSE(H::saveAccount(Account(""), "mainland"));
    EXPECT_EQ(env.log().Count("尝试保存无效账号（nil 或 accountName 为空）"), 1u);
    H::deleteAccountWithName("m", "mainland");
    EXPECT_FALSE(keychain.Has(H::kMainlandKey));  // the last one removes the item
    EXPECT_TRUE(keychain.Has(H::kGlobalKey));
    // Deleting when nothing is stored is harmless and leaves a log line.
    H::deleteAccountWithName("m", "mainland");
    EXPECT_EQ(env.log().Count("无账号可删除，account=m"), 1u);
}

TEST_F(History, UndecodableEntryIsSkippedAndSurvivesUntilPruned)
{
    H::saveAccount(Account("good", 1), "mainland");
    Json::Value dict = Stored(H::kMainlandKey);
    dict["broken"] = "not an archive";
    // Planted directly in the keychain, since saveAccount takes a model and could not produce such
    // an entry.
    keychain.store().Store(GSKeyChain::getKeychainQuery(H::kMainlandKey), "x", GSKeyChain::archive(dict));
    EXPECT_EQ(Names(H::accountsForRegion("mainland")), std::vector<std::string>{"good"});
    // With one good account nothing had to be pruned, so the read left the stored dictionary as it
    // was.
    EXPECT_TRUE(Stored(H::kMainlandKey).isMember("broken"));
}

TEST_F(History, ClearTextRegionCopyMovesIntoTheKeychain)
{
    Json::Value old(Json::objectValue);
    old["olduser"] = Account("olduser", 1)->archive();
    // The old copy lies in the app group's defaults under the same key that the keychain item
    // uses.
    Group()->Set(H::kGlobalKey, old);
    EXPECT_EQ(Names(H::accountsForRegion("global")), std::vector<std::string>{"olduser"});
    // The move must remove the source, or the accounts would stay readable in clear text.
    EXPECT_FALSE(Group()->Contains(H::kGlobalKey));
    EXPECT_TRUE(Stored(H::kGlobalKey).isMember("olduser"));
}

TEST_F(History, LegacyListMigratesOnceIntoTheMainland)
{
    std::ifstream in(apitest::SourceDir() + "/api/tests/fixtures/legacy_account_archives.json");
    std::stringstream ss;
    ss << in.rdbuf();
    Json::Value fixture;
    ASSERT_TRUE(ZvParseJson(ss.str(), fixture));
    Defaults::Standard()->Set(H::kLegacyListKey, fixture["AccountCacheList"]);
    // Reading any region starts the migration: the global list is asked for and stays empty, while
    // the accounts land in the mainland.
    EXPECT_EQ(Names(H::accountsForRegion("global")), std::vector<std::string>{});
    EXPECT_EQ(env.log().Count("迁移完成: 成功 2, 失败 1, 跳过 0, 总计 2"), 1u);
    EXPECT_EQ(env.log().Count("转换旧模型失败: junk"), 1u);
    EXPECT_FALSE(Defaults::Standard()->Contains(H::kLegacyListKey));
    const Json::Value stored = Stored(H::kMainlandKey);
    ASSERT_TRUE(stored.isMember("bob"));  // under the model's own name
    EXPECT_FALSE(stored.isMember("bob-old-key"));
    auto bob = H::accountModelForName("bob", "mainland");
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->logonType, 1u);
    // The old password is not carried over; the search of the raw archive below makes sure that it
    // is not stored elsewhere in the entry either.
    EXPECT_EQ(bob->accountPwd, "");
    EXPECT_EQ(stored["bob"].asString().find("bob-legacy-pass"), std::string::npos);
    EXPECT_EQ(H::accountModelForName("carol", "mainland")->networkName, "carol-net");
}

TEST_F(History, LegacyListGoesAfterEveryRun)
{
    // Nothing convertible: the clear-text list goes all the same.
    Json::Value bad(Json::objectValue);
    // A text that cannot be decoded counts as failed, while a value that is no text at all, the 5
    // below, counts as skipped: hence failed 1 and skipped 1 in the log.
    bad["x"] = "junk";
    bad["y"] = 5;
    Defaults::Standard()->Set(H::kLegacyListKey, bad);
    H::accountsForRegion("mainland");
    EXPECT_EQ(env.log().Count("无有效账号可迁移"), 1u);
    EXPECT_EQ(env.log().Count("迁移完成: 成功 0, 失败 1, 跳过 1, 总计 0"), 1u);
    EXPECT_FALSE(Defaults::Standard()->Contains(H::kLegacyListKey));

    // The new store holds accounts already: no import, the list goes.
    H::resetMigrationForTesting();
    H::saveAccount(Account("kept", 1), "mainland");
    Json::Value list(Json::objectValue);
    list["late"] = Account("late", 1)->archive();
    Defaults::Standard()->Set(H::kLegacyListKey, list);
    // Reset once more after the save, so that the read below is sure to find the migration still
    // due.
    H::resetMigrationForTesting();
    EXPECT_EQ(Names(H::accountsForRegion("mainland")), std::vector<std::string>{"kept"});
    EXPECT_EQ(env.log().Count("新存储已存在，跳过迁移"), 1u);
    EXPECT_FALSE(Defaults::Standard()->Contains(H::kLegacyListKey));
}

TEST_F(History, LogonConflictIdentityAndPrefill)
{
    Json::Value answer(Json::objectValue);
    answer["account"] = "alice";
    answer["member"] = "12345:6";
    // The history is empty, so there is nothing to prefer.
    EXPECT_FALSE(H::preferredAccountIdentityForLogonConflictFromAPIResult(answer));
    H::saveAccount(Account("12345", 100), "mainland");
    // "12345" matches the member "12345:6" by the part before the colon, and a member match means
    // "vpnid".
    EXPECT_EQ(H::preferredAccountIdentityForLogonConflictFromAPIResult(answer), "vpnid");
    auto alice = Account("alice", 200);
    alice->zovo_token = std::make_shared<RuzAccTokenModel>("maker", 1);
    H::saveAccount(alice, "mainland");
    EXPECT_EQ(H::preferredAccountIdentityForLogonConflictFromAPIResult(answer), "zovo");  // the newer
    // By name this newest entry would give "vpnid"; the identity recorded in the model goes first
    // and is compared without regard to case.
    auto said = Account("12345", 300);
    said->account_identity = "ZOVO";
    H::saveAccount(said, "mainland");
    EXPECT_EQ(H::preferredAccountIdentityForLogonConflictFromAPIResult(answer), "zovo");
    // The current account outranks the history, whatever the dates. This one records no identity,
    // so its name decides.
    RuzCurrentAccountStorage::saveCurrentAccount(Account("12345"));
    EXPECT_EQ(H::preferredAccountIdentityForLogonConflictFromAPIResult(answer), "vpnid");
    EXPECT_EQ(env.log().Count("409 冲突最近身份来自上次会话 account=12345 identity=vpnid"), 1u);

    // The prefill is the server's full value with the part after the colon, not the shorter name
    // from the history.
    EXPECT_EQ(H::conflictPrefillAccountNameForIdentity("vpnid", answer), "12345:6");
    EXPECT_EQ(H::conflictPrefillAccountNameForIdentity("zovo", answer), "alice");
    EXPECT_FALSE(H::conflictPrefillAccountNameForIdentity("", answer));
    EXPECT_FALSE(H::conflictPrefillAccountNameForIdentity("other", answer));
    EXPECT_FALSE(H::conflictPrefillAccountNameForIdentity("zovo", Json::Value("text")));
    // Null, text, an empty object and a number: answers without usable names give no identity and
    // must not throw.
    for (const Json::Value& v : {Json::Value(), Json::Value("x"), Json::Value(Json::objectValue), Json::Value(7)})
        EXPECT_FALSE(H::preferredAccountIdentityForLogonConflictFromAPIResult(v));
}

// Names match when they are equal or when the parts before the colon are, so "12345:9" fits
// "12345:6". A mere prefix such as "1234" does not, nor does the part after the colon, and an
// empty side never matches.
TEST(HistoryRules, MemberMatchingTable)
{
    struct Case {
        const char* name;
        const char* member;
        bool match;
    };
    const Case cases[] = {
        {"12345", "12345:6", true}, {"12345:6", "12345:6", true}, {"12345:9", "12345:6", true},
        {"alice", "12345:6", false}, {"", "12345:6", false},      {"12345", "", false},
        {"1234", "12345:6", false}, {"abc", "abc", true},          {"ab", ":ab", false},
    };
    for (const Case& c : cases) EXPECT_EQ(H::_historyAccountName(c.name, c.member), c.match) << c.name << " " << c.member;
    RuzAccLogonModel m;
    m.accountName = "alice";
    EXPECT_EQ(H::_identityForConflictModel(&m, "alice", "12345:6"), std::optional<std::string>("zovo"));
    // With the account empty, "alice" has just the member left to match, and does not.
    EXPECT_FALSE(H::_identityForConflictModel(&m, "", "12345:6"));
    EXPECT_FALSE(H::_identityForConflictModel(nullptr, "alice", "12345:6"));
    // The last argument is the member's part before the colon, passed in ready-made.
    EXPECT_TRUE(H::_historyModel(m, "alice", "12345:6", "12345"));
    m.accountName = "bob";
    EXPECT_FALSE(H::_historyModel(m, "alice", "12345:6", "12345"));
    m.accountName = "12345:77";
    EXPECT_TRUE(H::_historyModel(m, "alice", "12345:6", "12345"));
}

}  // namespace
