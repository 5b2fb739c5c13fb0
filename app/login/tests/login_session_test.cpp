/*
 * Runs the cache of prohibition notices and the session side of the account manager against a test
 * environment whose clock moves only when told to. Notices are built as server dictionaries, saved
 * under a user name and queried while time advances; a query can itself change the cache, so the
 * order of saves, queries and clock steps carries the meaning. The session tests first place one
 * signed-in record in the manager, in the current-account storage and in the history, then set the
 * account state by hand. After the call under test they look at those places separately, because
 * the different logouts treat them differently.
 */
#include <gtest/gtest.h>

#include "app/login/ruz_prohibition.h"
#include "base/json_util.h"
#include "app/login/tests/login_flow_env.h"

namespace {

using logintest::Account;
using logintest::FlowFixture;

// ---- prohibition notices ----

class Prohibition : public ::testing::Test {
protected:
    apitest::Env env;
    // Goes through the same dictionary parser as a server answer, so the tests cannot build a
    // notice the parser would not. The defaults of 0 mean no interval, no start and no end.
    std::shared_ptr<RuzProhibitionModel> Notice(int64_t type, const std::string& id, int64_t interval = 0,
                                                int64_t start = 0, int64_t end = 0)
    {
        Json::Value d(Json::objectValue);
        d["noticeid"] = id;
        d["type"] = static_cast<Json::Int64>(type);
        d["intervalday"] = static_cast<Json::Int64>(interval);
        d["start_timestamp"] = static_cast<Json::Int64>(start);
        d["end_timestamp"] = static_cast<Json::Int64>(end);
        d["title"] = "t-" + id;
        return RuzProhibitionModel::initWithDictionary(d);
    }
    // The clock counts milliseconds while start, end and alertDate are in seconds, hence the
    // division.
    int64_t Now() { return env.rt().WallClockMs() / 1000; }
    // Takes fractions so that a test can stop just short of an interval: 1.5 days becomes
    // 129,600,000 ms.
    void Days(double d) { env.rt().Advance(static_cast<int64_t>(d * 86400 * 1000)); }
};

TEST_F(Prohibition, RecordReadsTheServersDictionaryAndArchivesEveryField)
{
    Json::Value d;
    // Mixes value types on purpose: a numeric id, a type given as text, a flag given as 1, a null,
    // an end that is no number, and a key the record does not know.
    ZvParseJson(R"({"noticeid":901,"prohibitionid":"p","title":"T","content":null,"type":"2","isupgrade":1,
                   "intervalday":3,"start_timestamp":10,"end_timestamp":"x","triggerevents":["login",2],
                   "unknown":5})",
                d);
    auto m = RuzProhibitionModel::initWithDictionary(d);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->noticeid, "901");
    EXPECT_EQ(m->ruzProhibitionType, 2);
    EXPECT_TRUE(m->isupgrade);
    EXPECT_EQ(m->intervalday, 3);
    // The text "x" falls back to 0, which the showing rules take as an open end.
    EXPECT_EQ(m->end_timestamp, 0);
    // Set by hand, so the archive also has to cope with a record changed after parsing.
    m->alertDate = 1234;
    auto back = RuzProhibitionModel::initWithData(m->archive());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->dictionary(), m->dictionary());
    // A well-formed archive that names another class yields no object, rather than a notice with
    // empty fields.
    EXPECT_FALSE(RuzProhibitionModel::initWithData("{\"archive\":1,\"class\":\"RuzAccLogonModel\",\"fields\":{}}"));
    EXPECT_FALSE(RuzProhibitionModel::initWithData("garbage"));
    EXPECT_FALSE(RuzProhibitionModel::initWithDictionary(Json::Value("x")));
    // An unsupported or unreadable type does not reject the notice; the object exists and its type
    // becomes 0.
    for (const char* type : {"3", "0", "x"}) {
        Json::Value t(Json::objectValue);
        t["type"] = type;
        EXPECT_EQ(RuzProhibitionModel::initWithDictionary(t)->ruzProhibitionType, 0) << type;
    }
}

TEST_F(Prohibition, ShowingRulesOnTheClock)
{
    EXPECT_EQ(RuzProhibition::_prohibitionKeyForUser("alice"), "ProhibitionKey1045g_alice");
    // A forced notice would otherwise be due at once, so the empty answer below comes from the
    // empty user name alone.
    RuzProhibition::saveProhibition(Notice(2, "1"), "");
    EXPECT_FALSE(RuzProhibition::needProhibitionForUser(""));

    // A forced notice, every time.
    RuzProhibition::saveProhibition(Notice(2, "1"), "f");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(RuzProhibition::needProhibitionForUser("f"));

    // Announced, every two days, without an end.
    RuzProhibition::saveProhibition(Notice(1, "7", 2), "a");
    auto shown = RuzProhibition::needProhibitionForUser("a");
    ASSERT_TRUE(shown);
    // The query records the showing: alertDate becomes the current second, and the next query
    // measures the interval from it.
    EXPECT_EQ(shown->alertDate, Now());
    EXPECT_FALSE(RuzProhibition::needProhibitionForUser("a"));
    Days(1.5);
    EXPECT_FALSE(RuzProhibition::needProhibitionForUser("a"));
    // The same notice from the server again keeps when it was shown.
    RuzProhibition::saveProhibition(Notice(1, "07", 2), "a");
    // Ids "7" and "07" count as the same notice, so the comparison is not one of plain text. Had
    // alertDate been lost in the save, this query would show the notice.
    EXPECT_FALSE(RuzProhibition::needProhibitionForUser("a"));
    Days(0.6);
    // 1.5 + 0.6 = 2.1 days since the first showing, past the interval of 2.
    EXPECT_TRUE(RuzProhibition::needProhibitionForUser("a"));

    // Interval 0 and no end: shown at every query (an end of 0 is no bound).
    RuzProhibition::saveProhibition(Notice(1, "8", 0), "z");
    EXPECT_TRUE(RuzProhibition::needProhibitionForUser("z"));
    EXPECT_TRUE(RuzProhibition::needProhibitionForUser("z"));

    // Not yet, then within, then ended: the entry goes.
    RuzProhibition::saveProhibition(Notice(1, "9", 0, Now() + 3600, Now() + 7200), "w");
    EXPECT_FALSE(RuzProhibition::needProhibitionForUser("w"));
    // Lands one second after the start, 3601 within 3600 to 7200; the next step of an hour reaches
    // 7201, one second past the end.
    env.rt().Advance(3600 * 1000 + 1000);
    EXPECT_TRUE(RuzProhibition::needProhibitionForUser("w"));
    env.rt().Advance(3600 * 1000);
    EXPECT_FALSE(RuzProhibition::needProhibitionForUser("w"));
    // The query that finds the notice ended also deletes it, so even the raw cache is empty.
    EXPECT_FALSE(RuzProhibition::_getProhibitionModelCacheForUser("w"));

    // Another notice replaces the cached one whole; nothing removes it.
    RuzProhibition::saveProhibition(Notice(1, "10", 5), "a");
    auto fresh = RuzProhibition::_getProhibitionModelCacheForUser("a");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->noticeid, "10");
    // The id changed from 7 to 10, so the old showing date is not carried over and the new notice
    // starts unshown.
    EXPECT_FALSE(fresh->alertDate);
    RuzProhibition::saveProhibition(nullptr, "a");
    EXPECT_FALSE(RuzProhibition::_getProhibitionModelCacheForUser("a"));
    // Unreadable bytes read as no notice.
    Defaults::Standard()->Set(RuzProhibition::_prohibitionKeyForUser("b"), "{not an archive");
    EXPECT_FALSE(RuzProhibition::needProhibitionForUser("b"));
}

// ---- persistence and logout ----

class Session : public FlowFixture {
protected:
    // Fills in the record completely before handing it to the manager, the storage and the
    // history, so that all three start with both tokens; Account supplies the uid token. The
    // account state is not touched, so a test that depends on it must set it.
    std::shared_ptr<RuzAccLogonModel> Signed(const std::string& name, uint64_t type = RuzLogonTypeAccount)
    {
        auto m = Account(name, 1000);
        m->logonType = type;
        m->logonSuccess = true;
        m->memo = "memo-" + name;
        m->accountPwd = "pw";
        m->zovo_token = std::make_shared<RuzAccTokenModel>(logintest::Jwt("api.example.test"), 1, "zr");
        mgr->setLogonModel(m);
        RuzCurrentAccountStorage::saveCurrentAccount(m);
        mgr->uploadLogonModelToHistory(m);
        return m;
    }
};

TEST_F(Session, PersistWritesTheChosenPlacesAndTheDaemonOnlyWhileSignedIn)
{
    auto m = Signed("alice");
    // Removes the copy Signed stored; the load further down then proves that persisting wrote it.
    RuzCurrentAccountStorage::clearCurrentAccount();
    mgr->deleteAccount("nobody");
    RuzLoginAccMgr::persistLogonModel(nullptr, RuzPersistReasonLoginFlowReady, 7);
    EXPECT_EQ(env.log().Count("begin reason=login-flow-ready options=0x7 modelAccount=-"), 1u);
    // Reason 9 has no name of its own, yet the write still happens; the reason affects the log
    // text, not the choice of places.
    RuzLoginAccMgr::persistLogonModel(m, 9, RuzPersistOptionCurrentAccount);
    EXPECT_EQ(env.log().Count("reason=persist-reason-unknown options=0x1 modelAccount=alice"), 1u);
    EXPECT_TRUE(RuzCurrentAccountStorage::loadCurrentAccount());
    // Logging in (state 1): no ChangeTokenInfo.
    mgr->_setAccountState(RuzAccMgr::kLoggingIn);
    RuzLoginAccMgr::persistLogonModel(m, RuzPersistReasonLoginFlowReady, RuzPersistOptionService);
    // No uid token: nothing for the daemon, no line for it.
    auto bare = std::make_shared<RuzAccLogonModel>(*m);
    bare->token.reset();
    mgr->_setAccountState(RuzAccMgr::kLoggedIn);
    RuzLoginAccMgr::persistLogonModel(bare, RuzPersistReasonLoginFlowReady, RuzPersistOptionService);
    EXPECT_EQ(env.log().Count("RPC ChangeTokenInfo"), 1u);
    RuzLoginAccMgr::persistLogonModel(m, RuzPersistReasonTokenRefresherZovo, 7);
    ASSERT_TRUE(env.Until([this] { return !DaemonCalls("ChangeTokenInfo").empty(); }, 10000));
    // Drains the remaining work before counting, so a late call from one of the earlier writes
    // would be seen as a second one.
    env.rt().RunUntilIdle();
    const auto sent = DaemonCalls("ChangeTokenInfo");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].parameters["zovo_token"].asString(), m->zovoAccessToken());
    const std::vector<std::pair<int64_t, const char*>> names = {
        {0, "token-refresher-uid-after-save"}, {1, "token-refresher-zovo-after-save"}, {2, "login-flow-ready"},
        {3, "login-flow-otp-confirm-ready"},   {4, "login-flow-resume-interrupted-ready"},
        {5, "reset-original-pwd"},             {6, "info-query-field-merge"},
        {7, "otp-verify-bind"},                {8, "otp-verify-authorize"},
        {-1, "persist-reason-unknown"}};
    for (const auto& [r, n] : names) EXPECT_STREQ(RuzLoginAccMgr::persistReasonName(r), n);
}

TEST_F(Session, EachLogoutLeavesWhatTheNextStartFinds)
{
    // Plain: the identity without tokens.
    Signed("alice", RuzLogonTypeMobile);
    mgr->_setAccountState(RuzAccMgr::kLoggedIn);
    mgr->logout();
    auto kept = RuzCurrentAccountStorage::loadCurrentAccount();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->accountName, "alice");
    EXPECT_EQ(kept->memo, "memo-alice");
    EXPECT_EQ(kept->logonType, RuzLogonTypeMobile);
    EXPECT_EQ(kept->logonSuccessDate, 1000);
    EXPECT_FALSE(kept->logonSuccess);
    EXPECT_FALSE(kept->token);
    EXPECT_FALSE(kept->zovo_token);
    EXPECT_EQ(mgr->accountState(), RuzAccMgr::kLoggedOut);
    EXPECT_FALSE(mgr->canPerformAutoLogon());
    // Logging out does not take the account off the history, so alice still counts in the later
    // totals.
    EXPECT_EQ(mgr->cacheAccounts().size(), 1u);

    // Keeping the account: the model without its tokens, in the history too.
    Signed("bob");
    mgr->_setAccountState(RuzAccMgr::kLoggedIn);
    mgr->logoutSessionPreservingAccountWithMessage("ended elsewhere");
    kept = RuzCurrentAccountStorage::loadCurrentAccount();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->accountName, "bob");
    EXPECT_EQ(kept->memo, "memo-bob");
    EXPECT_FALSE(kept->token);
    EXPECT_FALSE(kept->zovo_token);
    EXPECT_FALSE(kept->logonSuccess);
    // The manager's own record loses its token as well, not just the stored copy.
    EXPECT_FALSE(mgr->logonModel()->token);
    EXPECT_EQ(mgr->cacheAccounts().size(), 2u);
    const auto history = mgr->getAccountModelByAccountName("bob");
    ASSERT_TRUE(history);
    EXPECT_FALSE(history->token);
    EXPECT_FALSE(history->zovo_token);

    // Clean: nothing stored, the account gone from the history.
    Signed("carol");
    mgr->_setAccountState(RuzAccMgr::kLoggedIn);
    mgr->logoutWithCleanCache(true, "bye");
    EXPECT_FALSE(RuzCurrentAccountStorage::loadCurrentAccount());
    EXPECT_EQ(mgr->logonModel()->accountName, "");
    // Signed had put carol in as the third entry; her removal leaves alice and bob.
    EXPECT_EQ(mgr->cacheAccounts().size(), 2u);
    EXPECT_TRUE(mgr->apiData()->deviceList().empty());
    env.rt().RunUntilIdle();
    EXPECT_EQ(flow->currentPhase(), RuzLoginFlowPhaseIdle);
}

TEST_F(Session, UnbindLogsOutOnlyForTheCredentialInUse)
{
    // kind and zovo are passed to the unbind call; maker says whether the signed-in record keeps
    // its zovo token; out is the expected logout.
    struct Row {
        uint64_t kind;
        bool zovo;
        uint64_t logonType;
        bool maker;
        int64_t state;
        bool out;
    };
    // Kind 0 concerns a WeChat logon, and with zovo set it needs the record to hold a zovo token
    // too. Kind 1 matches both mobile and quick logons. The mobile match in state 1 stays signed
    // in, and kind 5 matches nothing here.
    const std::vector<Row> rows = {
        {0, false, RuzLogonTypeWechat, false, 2, true},  {0, true, RuzLogonTypeWechat, false, 2, false},
        {0, true, RuzLogonTypeWechat, true, 2, true},    {1, false, RuzLogonTypeWechat, false, 2, false},
        {1, false, RuzLogonTypeMobile, false, 2, true},  {1, false, RuzLogonTypeQuick, false, 2, true},
        {2, true, 3, false, 2, true},                    {2, false, RuzLogonTypeAccount, false, 2, false},
        {1, false, RuzLogonTypeMobile, false, 1, false}, {5, false, RuzLogonTypeMobile, false, 2, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.kind) + "/" + std::to_string(r.logonType) + "/" + std::to_string(r.state));
        auto m = Signed("dora", r.logonType);
        // Signed has already handed the record over, so it is set on the manager again once the
        // token is gone.
        if (!r.maker) m->zovo_token.reset();
        mgr->setLogonModel(m);
        // Set for each row, because a row that logged out leaves the manager in the logged-out
        // state.
        mgr->_setAccountState(r.state);
        EXPECT_EQ(mgr->logoutIfNeededAfterThirdPartyUnbind(r.kind, r.zovo), r.out);
        EXPECT_EQ(mgr->accountState() == RuzAccMgr::kLoggedOut, r.out);
        // Unlike the plain logout, this one leaves no stored identity behind.
        EXPECT_EQ(RuzCurrentAccountStorage::loadCurrentAccount() == nullptr, r.out);
    }
}

TEST_F(Session, ClearingTheApprovalRecordKeepsTheRestOfThePostLogonData)
{
    auto data = std::make_shared<RuzAccApiData>();
    data->oathVerifyModel = RuzAuthVerifyModel::fromJson(Json::Value(Json::objectValue));
    data->serviceModel.typeId = 5;
    mgr->setApiData(data);
    // Keeps the old data alive, so the last check can tell replacement from a change in place.
    const RuzAccApiDataPtr before = mgr->apiData();
    mgr->clearOathVerifyModel();
    EXPECT_FALSE(mgr->apiData()->oathVerifyModel);
    EXPECT_EQ(mgr->apiData()->serviceModel.typeId, 5u);
    EXPECT_TRUE(before->oathVerifyModel) << "the data is replaced whole, never changed in place";
}

TEST_F(Session, AccessorsReadTheModelAndTheData)
{
    auto m = Signed("erin");
    m->setUistatus(2);
    mgr->setLogonModel(m);
    auto d = std::make_shared<RuzAccApiData>();
    d->serviceModel.typeId = 12;
    d->serviceModel.icontype = "gold";
    d->accountModel.vpnid = "erin-vpn";
    d->accountModel.networkname = "erin-net";
    // Both records, an expired plan: the VPN state says expired.
    d->hasAccountModel = d->hasServiceModel = true;
    d->accountModel.state = 1;
    d->accountModel.inGroup = true;
    d->serviceModel.setExpiredays(0);
    mgr->setApiData(d);
    EXPECT_TRUE(mgr->isX1Account());
    EXPECT_TRUE(mgr->isAdmin());
    EXPECT_TRUE(mgr->isZovoAccount());
    EXPECT_FALSE(mgr->isUidAccount());
    EXPECT_EQ(mgr->displayName(), "erin-net");
    EXPECT_EQ(mgr->vpnid(), "erin-vpn");
    EXPECT_EQ(mgr->vpnStatus(), 3);
    EXPECT_EQ(mgr->serviceIconType(), "gold");
    d->accountModel.networkname.clear();
    mgr->setApiData(d);
    // With no network name the display name falls back to the account name.
    EXPECT_EQ(mgr->displayName(), "erin");
}

}  // namespace
