/*
 * Checks what a token refresh leaves in the stores and in the logs. An account is staged by hand
 * in the manager, in the current-account store and in the history, then the wall clock moves on
 * two hours and the manager renews the tokens against the test peer. Both stores must return the
 * new access token, and a text search over files and log lines looks for the password and the
 * tokens. The secret store is installed before the first save, so that the saves land in the
 * directory searched later.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/api/tests/pipeline_support.h"
#include "app/foundation/platform/secret_store_file.h"
#include "app/login/ruz_account_history_storage.h"
#include "app/login/ruz_current_account_storage.h"
#include "app/login/ruz_login_acc_mgr.h"
#include "app/login/tests/login_test_env.h"

namespace {

// Joins the contents of the regular files below root, leaving out paths that begin with skip. This
// is a plain prefix test, so an empty skip would match every path. An error while walking ends the
// loop early, which leaves the text short or empty.
std::string ReadTree(const std::string& root, const std::string& skip)
{
    std::string all;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file() || it->path().string().rfind(skip, 0) == 0) continue;
        std::ifstream in(it->path());
        std::stringstream ss;
        ss << in.rdbuf();
        all += ss.str();
    }
    return all;
}

class NewUser : public apitest::PeerFixture {};

// A user signs in, the tokens run out, the application renews them: the
// keyring holds the account with the new tokens; no log line, defaults file
// or the keyring holds the password, and no log or defaults file a token.
TEST_F(NewUser, SignedInAccountSurvivesARefreshInTheKeyring)
{
    env.SetSettings(logintest::PeerRefreshSettings(peer->authority(), ca_->CAFile()));
    const std::string keyring = env.dir() + "/keyring";
    logintest::ScopedKeychain keychain(std::make_shared<FileSecretStore>(keyring));
    auto mgr = RuzLoginAccMgr::create();

    // The login: what the user typed, and the pair the provider answered.
    const std::string password = "Typed-Secret-42";
    auto [access, refresh] = peer->api().IssueTokens("alice");
    auto staged = std::make_shared<RuzAccLogonModel>();
    staged->accountName = "alice";
    staged->accountPwd = password;
    staged->token = std::make_shared<RuzAccTokenModel>(access, env.rt().WallClockMs() / 1000, refresh);
    staged->setLogonSuccess(true);
    mgr->setLogonModel(staged);
    ASSERT_TRUE(RuzCurrentAccountStorage::saveCurrentAccount(staged));
    mgr->uploadLogonModelToHistory(staged);
    mgr->_setAccountState(RuzAccMgr::kLoggedIn);

    // Two hours later.
    env.rt().SetWallClockMs(env.rt().WallClockMs() + 7200 * 1000);
    bool ok = false;
    mgr->refreshLogonTokens([&ok](RuzAccLogonModelPtr) { ok = true; },
                            [](int64_t code, const std::string& m, const Json::Value&) {
                                ADD_FAILURE() << code << " " << m;
                            });
    ASSERT_TRUE(env.Until([&ok] { return ok; }, 30000));
    env.rt().RunUntilIdle();
    const auto renewed = mgr->logonModel();
    // Without this, a refresh that kept the old token would pass the comparisons below, since they
    // only hold the stores against the model.
    ASSERT_NE(renewed->token->access_token, access);
    EXPECT_TRUE(renewed->token->tokenAvailable());

    auto stored = RuzCurrentAccountStorage::loadCurrentAccount();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accountName, "alice");
    EXPECT_EQ(stored->token->access_token, renewed->token->access_token);
    EXPECT_EQ(RuzAccountHistoryStorage::accountModelForName("alice", "mainland")->token->access_token,
              renewed->token->access_token);

    const std::string store_text = ReadTree(keyring, "//");
    std::string rest = ReadTree(env.dir(), keyring) + env.log().All();
    for (const std::string& line : env.syslog().Lines()) rest += line + "\n";
    // In an empty text no search could find the password, so the next check would pass without
    // proving anything.
    ASSERT_FALSE(store_text.empty());
    EXPECT_EQ(store_text.find(password), std::string::npos);
    EXPECT_EQ(rest.find(password), std::string::npos);
    // The old and the new pair are both searched for, but not in store_text: the keyring is where
    // tokens belong.
    for (const std::string& t : {access, refresh, renewed->token->access_token, renewed->token->refresh_token})
        EXPECT_EQ(rest.find(t), std::string::npos) << "a whole token outside the keyring";
}

}  // namespace
