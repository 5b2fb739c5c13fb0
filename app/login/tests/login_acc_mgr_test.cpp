#include <gtest/gtest.h>

#include "app/foundation/runtime/notification_center.h"
#include "app/login/ruz_current_account_storage.h"
#include "app/login/ruz_login_acc_mgr.h"
#include "app/login/tests/login_test_env.h"

namespace {

using logintest::Account;

class HeldState : public ::testing::Test {
protected:
    apitest::Env env;
    logintest::ScopedKeychain keychain;
    std::shared_ptr<RuzLoginAccMgr> mgr = RuzLoginAccMgr::create();
};

TEST_F(HeldState, StartsEmptyAndReplacesSnapshotsWhole)
{
    ASSERT_TRUE(mgr->logonModel());
    EXPECT_EQ(mgr->logonModel()->accountName, "");
    EXPECT_EQ(mgr->accountState(), RuzAccMgr::kLoggedOut);
    EXPECT_FALSE(mgr->hasDevopsMembers());
    EXPECT_EQ(mgr->apiaddress(), "");
    auto m = Account("alice");
    mgr->setLogonModel(m);
    EXPECT_EQ(mgr->logonModel(), m);
    mgr->setLogonModel(nullptr);
    ASSERT_TRUE(mgr->logonModel());
    EXPECT_NE(mgr->logonModel(), m);
    auto data = std::make_shared<RuzAccApiData>();
    data->accountModel.apiaddress = "acct.example.test";
    data->accountModel.userid = "77";
    data->devopsMembers.emplace_back();
    mgr->setApiData(data);
    EXPECT_EQ(mgr->apiaddress(), "acct.example.test");
    EXPECT_EQ(mgr->userid(), "77");
    EXPECT_TRUE(mgr->hasDevopsMembers());
    EXPECT_FALSE(mgr->isVpnAvailable());
    data->hasAccountModel = data->hasServiceModel = true;
    data->accountModel.state = 1;
    data->accountModel.inGroup = true;
    data->serviceModel.setExpiredays(30);
    data->accountModel.localIp = "10.8.0.2";
    mgr->setApiData(data);
    EXPECT_TRUE(mgr->isVpnAvailable());
    EXPECT_EQ(mgr->localIp(), "10.8.0.2");
    int prompts = 0;
    mgr->setPromptMessageHandler([&prompts](int64_t type, const Json::Value&) { prompts += static_cast<int>(type); });
    mgr->promptMessageHandler()(2, Json::Value());
    EXPECT_EQ(prompts, 2);
}

TEST_F(HeldState, StateChangesAreLoggedAndPostedOnlyWhenTheyChange)
{
    std::vector<Json::Value> posted;
    auto token = NotificationCenter::Default().AddObserver(
        RuzAccMgrAccountStateDidChangeNotification, mgr.get(), [&posted](const Notification& n) {
            EXPECT_TRUE(MainQueue::IsCurrent());
            posted.push_back(n.userInfo);
        });
    mgr->_setAccountState(1);
    mgr->_setAccountState(1, "same");
    mgr->_setAccountState(2, "");
    mgr->_setAccountState(0, "bye");
    EXPECT_TRUE(posted.empty());  // asynchronously
    env.rt().RunUntilIdle();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0][RuzAccMgrAccountStateUserInfoKey].asInt(), 1);
    EXPECT_EQ(posted[0][RuzAccMgrPreviousAccountStateUserInfoKey].asInt(), 0);
    EXPECT_FALSE(posted[1].isMember(RuzAccMgrAccountStateMessageUserInfoKey));
    EXPECT_EQ(posted[2][RuzAccMgrAccountStateMessageUserInfoKey].asString(), "bye");
    EXPECT_EQ(env.log().Count("[RuzAccMgr] accountState: 0 -> 1"), 1u);
    EXPECT_EQ(env.log().Count("accountState: "), 3u);
}

TEST_F(HeldState, HistoryUploadListAndDelete)
{
    mgr->uploadLogonModelToHistory(Account("", 1));
    mgr->uploadLogonModelToHistory(Account("alice", 2));
    mgr->uploadLogonModelToHistory(Account("bob", 1));
    auto accounts = mgr->cacheAccounts();
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0]->accountName, "alice");
    auto alice = Account("alice", 2);
    mgr->setLogonModel(alice);
    RuzCurrentAccountStorage::saveCurrentAccount(alice);
    mgr->deleteAccount("bob");
    EXPECT_EQ(mgr->logonModel(), alice);
    mgr->deleteAccount("alice");
    EXPECT_EQ(mgr->logonModel()->accountName, "");
    EXPECT_FALSE(RuzCurrentAccountStorage::loadCurrentAccount());
    EXPECT_TRUE(mgr->cacheAccounts().empty());
    mgr->deleteAccount("");
}

TEST_F(HeldState, TheNetworksDnsModelAndAnAdoptedServiceToken)
{
    EXPECT_FALSE(mgr->dnsModel()) << "no DNS answer, no DNS model";
    auto data = std::make_shared<RuzAccApiData>();
    data->accountModel.dns["user_id"] = "34";
    mgr->setApiData(data);
    EXPECT_FALSE(mgr->dnsModel()) << "the account record's own object is not the DNS answer";
    data = std::make_shared<RuzAccApiData>();
    Json::Value dns(Json::objectValue);
    dns["user_id"] = "12";
    dns["ignore_dns"] = false;
    data->dnsModel = RuzDnsModel::fromJson(dns);
    mgr->setApiData(data);
    ASSERT_TRUE(mgr->dnsModel());
    EXPECT_EQ(mgr->dnsModel()->user_id(), "12");
    EXPECT_FALSE(mgr->dnsModel()->ignore_dns);

    auto alice = Account("alice", 2);
    mgr->setLogonModel(alice);
    auto token = std::make_shared<const RuzAccTokenModel>(RuzAccTokenModel::initWithDictionary(
        Json::Value(Json::objectValue)));
    mgr->adoptLogonToken(token);
    EXPECT_NE(alice->token, token) << "the held model was written";
    EXPECT_EQ(mgr->logonModel()->token, token);
    EXPECT_EQ(mgr->logonModel()->accountName, "alice");
    auto stored = RuzCurrentAccountStorage::loadCurrentAccount();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accountName, "alice");
    ASSERT_EQ(mgr->cacheAccounts().size(), 1u);
}

TEST_F(HeldState, RefreshWithoutATokenFailsWithoutARequest)
{
    int64_t code = 0;
    mgr->refreshLogonTokens([](RuzAccLogonModelPtr) { ADD_FAILURE(); },
                            [&code](int64_t c, const std::string&, const Json::Value&) { code = c; });
    env.rt().RunUntilIdle();
    EXPECT_EQ(code, 600003);
}

}  // namespace
