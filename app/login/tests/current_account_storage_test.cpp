/*
 * Checks how the current account is written to the keychain, read back, cleared and moved there
 * from the clear-text copy in the shared defaults. Both stores use the key AccountCacheLogonModel.
 * Loading looks in the keychain and falls back to the old copy, which is removed once the account
 * has been moved. The tests read the raw stored item as well as the loaded model, since a password
 * left in the store would not show in the model.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "app/foundation/platform/secret_store_file.h"
#include "app/foundation/storage/ruz_shared_storage.h"
#include "app/login/ruz_current_account_storage.h"
#include "app/login/tests/login_test_env.h"
#include "base/json_util.h"

namespace {

using logintest::Account;
using logintest::ScopedKeychain;

// Uses EXPECT, because a fatal assertion cannot stand in a function that returns a value. A
// missing file reads as empty text and is reported as a parse failure.
Json::Value LegacyFixture()
{
    std::ifstream in(apitest::SourceDir() + "/api/tests/fixtures/legacy_account_archives.json");
    std::stringstream ss;
    ss << in.rdbuf();
    Json::Value v;
    EXPECT_TRUE(ZvParseJson(ss.str(), v));
    return v;
}

class CurrentAccount : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the environment outlives the
    // keychain that replaces the real one.
    apitest::Env env;
    ScopedKeychain keychain;
};

TEST_F(CurrentAccount, SavedAccountLoadsWithoutItsPassword)
{
    auto m = Account("alice", 1700000000, "net");
    m->accountPwd = "typed-password-1";
    ASSERT_TRUE(RuzCurrentAccountStorage::saveCurrentAccount(m));
    EXPECT_EQ(keychain.Item("AccountCacheLogonModel").find("typed-password-1"), std::string::npos);
    auto back = RuzCurrentAccountStorage::loadCurrentAccount();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->accountName, "alice");
    EXPECT_EQ(back->accountPwd, "");
    EXPECT_EQ(back->token->refresh_token, "refresh-alice");
    EXPECT_EQ(env.log().Count("[RuzCurrentAccountStorage] L"), 1u);
    EXPECT_EQ(env.log().Count("已保存当前账号: alice"), 1u);

    EXPECT_TRUE(RuzCurrentAccountStorage::clearCurrentAccount());
    EXPECT_FALSE(keychain.Has("AccountCacheLogonModel"));
    EXPECT_FALSE(RuzCurrentAccountStorage::loadCurrentAccount());
    EXPECT_EQ(env.log().Count("已清空当前账号"), 1u);
}

TEST_F(CurrentAccount, DamagedItemReadsAsNoAccountWithOneWarning)
{
    // The length is given outright: two control bytes and the seven letters of "garbage" make 9.
    keychain.fake()->Put(GSKeyChain::getKeychainQuery("AccountCacheLogonModel"), std::string("\x01\x02garbage", 9));
    EXPECT_FALSE(RuzCurrentAccountStorage::loadCurrentAccount());
    EXPECT_EQ(env.log().Count("解析缓存失败"), 1u);
}

TEST_F(CurrentAccount, RefusedWriteKeepsTheStoredAccount)
{
    ASSERT_TRUE(RuzCurrentAccountStorage::saveCurrentAccount(Account("alice")));
    // One store is refused, bob's. The load that follows must still return alice, so a failed save
    // may not delete the old item first.
    keychain.fake()->FailStores(1);
    EXPECT_FALSE(RuzCurrentAccountStorage::saveCurrentAccount(Account("bob")));
    EXPECT_EQ(env.log().Count("[RuzCurrentAccountStorage] 归档失败: "), 1u);
    EXPECT_EQ(RuzCurrentAccountStorage::loadCurrentAccount()->accountName, "alice");
}

TEST_F(CurrentAccount, ClearTextCopyOfAnOlderVersionMovesIntoTheKeychain)
{
    auto defaults = RuzSharedStorage::sharedDefaults();
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    defaults->Set("AccountCacheLogonModel", Json::writeString(w, LegacyFixture()["legacy_current"]));
    auto m = RuzCurrentAccountStorage::loadCurrentAccount();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->accountName, "alice");
    EXPECT_EQ(m->accountPwd, "");
    EXPECT_FALSE(defaults->Contains("AccountCacheLogonModel"));
    ASSERT_TRUE(keychain.Has("AccountCacheLogonModel"));
    EXPECT_EQ(keychain.Item("AccountCacheLogonModel").find("hunter2"), std::string::npos);
    // With the clear-text copy gone, this second load can be answered from the keychain alone.
    EXPECT_EQ(RuzCurrentAccountStorage::loadCurrentAccount()->accountName, "alice");
}

TEST_F(CurrentAccount, UnreachableKeychainKeepsTheOldCopy)
{
    auto defaults = RuzSharedStorage::sharedDefaults();
    defaults->Set("AccountCacheLogonModel", Account("carol")->archive());
    // One lookup fails: the first load then answers from the old copy and leaves it in place,
    // since a move cannot be confirmed. The second load reaches the keychain and completes the
    // move.
    keychain.fake()->FailFinds(1);
    auto m = RuzCurrentAccountStorage::loadCurrentAccount();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->accountName, "carol");
    EXPECT_TRUE(defaults->Contains("AccountCacheLogonModel"));
    EXPECT_TRUE(RuzCurrentAccountStorage::loadCurrentAccount());
    EXPECT_FALSE(defaults->Contains("AccountCacheLogonModel"));
}

TEST(CurrentAccountFile, TheFallbackStoreIsReadableByItsUserOnly)
{
    apitest::Env env;
    const std::string folder = env.dir() + "/keyring";
    ScopedKeychain keychain(std::make_shared<FileSecretStore>(folder));
    auto m = Account("alice");
    m->accountPwd = "file-password";
    ASSERT_TRUE(RuzCurrentAccountStorage::saveCurrentAccount(m));
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/keychain.json").c_str(), &st), 0);
    // The mask keeps the permission bits; 0600 is read and write for the owner and nothing for
    // group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(folder + "/keychain.json");
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str().find("file-password"), std::string::npos);
    EXPECT_EQ(RuzCurrentAccountStorage::loadCurrentAccount()->accountName, "alice");
}

}  // namespace
