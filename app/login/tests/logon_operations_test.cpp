/*
 * Drives the logon operations of the account manager against a test peer whose answers are
 * overridden, and checks what the caller receives, what the request carried, what is stored and
 * whether the login flow starts. The tables hold one operation and one answer per row: the answer
 * is installed, the operation called, the callback and any flow awaited, and the results compared.
 * Cleaning up comes last in a row, since it wipes the received requests and the recorded phases
 * that the checks read. The final test feeds the screening functions directly, without a peer.
 */
#include <gtest/gtest.h>

#include "app/login/ruz_logon_answer_screening.h"
#include "app/login/tests/login_flow_env.h"

namespace {

using logintest::FlowFixture;
using logintest::LogonOutcome;

// The operations in the tables post to this one path, so a single override serves whichever one a
// row calls.
constexpr const char* kLoginPath = "/client/v2/visitor/login";

// The reader's default settings also accept a list or a bare text as the root, which some rows
// rely on. A bad text is recorded with EXPECT, since ASSERT cannot be used in a function that
// returns a value.
Json::Value ParseJson(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << text;
    return v;
}

class LogonOperations : public FlowFixture {
protected:
    // A sign-in answer of the peer's own tokens for alice, with `extra` merged in.
    std::string GoodAnswer(const std::string& extra = "")
    {
        auto [access, refresh] = peer->api().IssueTokens("alice");
        // The closing brace is left off so that more members can follow. extra must therefore be
        // bare members without braces, such as "code":2020011, and the comma is added here.
        std::string body = R"({"access_token":")" + access + R"(","refresh_token":")" + refresh + R"(")";
        if (!extra.empty()) body += "," + extra;
        return body + "}";
    }
    // Waits for the logon's answer, then for a flow it started to end.
    void Settle(LogonOutcome& o)
    {
        // A failed ASSERT leaves only this helper, not the test, so after a time-out the caller
        // still goes on to its own checks.
        ASSERT_TRUE(env.Until([&o] { return o.calls > 0; }));
        // Passes at once when the answer was refused and no flow began.
        ASSERT_TRUE(env.Until([this] { return !flow->isBusy(); }, 20000));
        // Lets leftover work run, so that a second callback would show up in the call count.
        env.rt().RunUntilIdle();
    }
    // Back to no account and an idle flow for the next row.
    void Reset()
    {
        // The flow goes first: one still running could write account data back after the storage
        // has been cleared.
        flow->resetToIdle();
        mgr->setLogonModel(nullptr);
        RuzCurrentAccountStorage::clearCurrentAccount();
        peer->api().ClearOverrides();
        peer->api().ClearReceived();
        env.rt().RunUntilIdle();
        // Emptied after the runtime has drained, so phase changes caused by the reset itself are
        // not taken for those of the next row. The log is not cleared here.
        phases.clear();
    }
    // OkInto, also noting what was held and stored when success came (the
    // login flow later writes the account's data back into the record).
    RuzLoginAccMgr::LogonSuccess OkNoting(LogonOutcome& o)
    {
        // Holds the outcome by reference, so it must outlive the logon. The two snapshots are
        // taken inside the callback, before control returns to the manager.
        return [this, &o](RuzAccLogonModelPtr m) {
            OkInto(o)(m);
            heldAtSuccess = mgr->logonModel();
            storedAtSuccess = RuzCurrentAccountStorage::loadCurrentAccount();
        };
    }
    // Neither snapshot is cleared by Reset, so they mean something only in a row whose logon
    // succeeded.
    RuzAccLogonModelPtr heldAtSuccess;
    std::shared_ptr<RuzAccLogonModel> storedAtSuccess;
    Json::Value LastLoginBody()
    {
        // Takes the latest request. With none sent it returns a null value, which the caller's
        // check for an object turns into a failure.
        auto sent = peer->api().ReceivedOn(kLoginPath);
        return sent.empty() ? Json::Value() : sent.back().json();
    }
};

// Which operation a row calls.
enum class Op { kAccount, kGlobal, kMobile, kWechat, kPlatformToken, kOAuth, kSkey, kUserAuth };

// A refused HTTP status is turned into a code by the kind of logon. The account and OAuth logons
// keep the status, so 403 with 1234 in the body stays 403. The mobile logon prefers the body's
// code at 403, giving 1234, but keeps 500 as 500. The conflict codes 409001 and 409002 reach the
// caller as 409.
TEST_F(LogonOperations, AnswersAreScreenedByTheirLogonsClassAndFailuresCarryTheirCodes)
{
    struct Row {
        const char* what;
        Op op;
        int status;           // 0: the peer's status for a good answer (200)
        std::string body;     // "{good}" becomes a token answer, "{good,X}" one with X
        bool ok;
        int64_t code;
        // The platform token logon takes its text from a refused 2xx answer. A "message" that is
        // present wins even when it is empty; otherwise the other spellings in the rows are read.
        std::string message;  // "*": the request layer's own (not empty)
        const char* logintype;  // what the request carried ("-": none)
    };
    // The same business code can be a refusal for one logon and harmless for another. 2020011
    // fails a WeChat logon but passes for mobile and session key; 2020012 is good for WeChat and
    // refused for the account logon; OAuth accepts even 409001 when a token comes with it. The "is
    // good" rows matter as much as the failures, since they catch a screening class applied too
    // widely.
    const Row rows[] = {
        {"WeChat 2020011", Op::kWechat, 200, "{good,\"code\":2020011}", false, 2020011, "", "wechat"},
        {"WeChat 2020012 is good", Op::kWechat, 200, "{good,\"code\":2020012}", true, 0, "", "wechat"},
        {"WeChat 400110", Op::kWechat, 200, "{good,\"code\":400110}", false, 400110, "", "wechat"},
        {"WeChat 409002 in a 2xx", Op::kWechat, 200, "{good,\"code\":409002}", false, 409, "", "wechat"},
        {"account 202001", Op::kAccount, 200, "{good,\"code\":202001}", false, 202001, "", "-"},
        {"account 2020012", Op::kAccount, 200, "{good,\"code\":\"2020012\"}", false, 2020012, "", "-"},
        {"account HTTP 409", Op::kAccount, 409, R"({"code":409001,"message":"conflict"})", false, 409, "*", "-"},
        {"account HTTP 403 keeps the status", Op::kAccount, 403, R"({"code":1234})", false, 403, "*", "-"},
        {"global 202001", Op::kGlobal, 200, "{good,\"code\":202001}", false, 202001, "", "-"},
        {"mobile HTTP 400 with 409002", Op::kMobile, 400, R"({"code":409002})", false, 409, "*", "mobile"},
        {"mobile HTTP 403 with 1234", Op::kMobile, 403, R"({"code":1234})", false, 1234, "*", "mobile"},
        {"mobile HTTP 403 with a text 1234", Op::kMobile, 403, R"({"code":"1234"})", false, 1234, "*", "mobile"},
        {"mobile HTTP 500 with 1234", Op::kMobile, 500, R"({"code":1234})", false, 500, "*", "mobile"},
        {"mobile 2xx 409001", Op::kMobile, 200, "{good,\"code\":409001}", false, 409, "", "mobile"},
        {"mobile 2xx 2020011 is good", Op::kMobile, 200, "{good,\"code\":2020011}", true, 0, "", "mobile"},
        {"platform token 400109 with error_message", Op::kPlatformToken, 200,
         R"({"code":400109,"error_message":"号码认证失败"})", false, 400109, "号码认证失败", "mobile_quick"},
        {"platform token: an empty message decides", Op::kPlatformToken, 200,
         R"({"code":400109,"message":"","errorMessage":"not this"})", false, 400109, "", "mobile_quick"},
        {"platform token: errorMessage when no message", Op::kPlatformToken, 200,
         R"({"code":400109,"errorMessage":"this one"})", false, 400109, "this one", "mobile_quick"},
        {"platform token 409001 with its text", Op::kPlatformToken, 200, R"({"code":409001,"error":"pick one"})", false,
         409, "pick one", "mobile_quick"},
        {"platform token HTTP 409", Op::kPlatformToken, 409, R"({"code":1})", false, 409, "*", "mobile_quick"},
        {"OAuth 409001 is good", Op::kOAuth, 200, "{good,\"code\":409001}", true, 0, "", "web_oauth"},
        {"OAuth HTTP 400 keeps the status", Op::kOAuth, 400, R"({"code":400200})", false, 400, "*", "web_oauth"},
        {"session key 2020011 is good", Op::kSkey, 200, "{good,\"code\":2020011}", true, 0, "", "zovo_lwp"},
        {"authentication source", Op::kUserAuth, 200, "{good}", true, 0, "", "user_auth_code"},
        {"a list is no answer", Op::kAccount, 200, "[1,2]", false, 200, "", "-"},
        {"a text is no answer", Op::kWechat, 200, "\"ok\"", false, 200, "", "wechat"},
        {"no access token", Op::kOAuth, 200, R"({"code":0,"account":"alice"})", false, 600004, "token empty",
         "web_oauth"},
        {"an empty access token", Op::kMobile, 200, R"({"access_token":""})", false, 600004, "token empty", "mobile"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string body = r.body;
        // "{good," is six characters, so the extra members start at index 6, and the length less 7
        // also drops the closing brace. For {good,"code":202001}, 20 characters long, that is
        // substr(6, 13), giving "code":202001. Bodies that do not start with {good are sent as
        // they stand.
        if (body.rfind("{good", 0) == 0)
            body = body == "{good}" ? GoodAnswer() : GoodAnswer(body.substr(6, body.size() - 7));
        peer->api().SetOverride("POST", kLoginPath, r.status, body);
        LogonOutcome o;
        switch (r.op) {
        case Op::kAccount: mgr->logonWithAccount("alice", "alice-secret", OkNoting(o), FailInto(o)); break;
        case Op::kGlobal: mgr->logonWithGlobalAccount("alice", "alice-secret", OkNoting(o), FailInto(o)); break;
        case Op::kMobile: mgr->logonWithMobile("13800000001", "135790", OkNoting(o), FailInto(o)); break;
        case Op::kWechat: mgr->logonWithWechatCode("wx-code", OkNoting(o), FailInto(o)); break;
        case Op::kPlatformToken: mgr->logonWithQuickLoginPlatformToken("platform-tk", OkNoting(o), FailInto(o)); break;
        case Op::kOAuth: mgr->logonWithOverseasOAuthCode("oauth-code", OkNoting(o), FailInto(o)); break;
        case Op::kSkey: mgr->logonWithQuickLoginSkey("c2Vzc2lvbg==", "alice", OkNoting(o), FailInto(o)); break;
        case Op::kUserAuth: mgr->logonWithUserAuthLoginCode("login-code", "ent-7", OkNoting(o), FailInto(o)); break;
        }
        Settle(o);
        // Settle has drained the runtime, so this also catches a logon that reports twice, or both
        // succeeds and fails.
        EXPECT_EQ(o.calls, 1);
        EXPECT_EQ(o.ok, r.ok) << o.code << " " << o.message;
        // Read before Reset, which forgets the received requests.
        const Json::Value sent = LastLoginBody();
        ASSERT_TRUE(sent.isObject());
        // Tests for membership rather than for an empty text, so a request with an empty logintype
        // would fail too.
        if (std::string(r.logintype) == "-")
            EXPECT_FALSE(sent.isMember("logintype")) << sent;
        else
            EXPECT_EQ(sent["logintype"].asString(), r.logintype);
        if (r.ok) {
            ASSERT_TRUE(o.model);
            // Compares pointers: the caller is given the very object the manager holds, not a
            // copy.
            EXPECT_EQ(o.model, heldAtSuccess);
            EXPECT_FALSE(o.model->uidAccessToken().empty());
            auto stored = storedAtSuccess;
            ASSERT_TRUE(stored);
            // The stored record is loaded as a separate object, so it is compared by its token and
            // not by pointer.
            EXPECT_EQ(stored->uidAccessToken(), o.model->uidAccessToken());
            EXPECT_FALSE(phases.empty()) << "the login flow started";
        } else {
            // An answer that is no object reports the HTTP status, 200, as its code, while an
            // object without a usable access token reports 600004.
            EXPECT_EQ(o.code, r.code);
            if (r.message == "*")
                EXPECT_FALSE(o.message.empty());
            else
                EXPECT_EQ(o.message, r.message);
            // Limited to status 200, where the body went through the screening; the refused HTTP
            // statuses are not checked for their result here.
            if (r.status == 200) EXPECT_EQ(o.result, ParseJson(body)) << "the answer itself";
            EXPECT_FALSE(RuzCurrentAccountStorage::loadCurrentAccount()) << "nothing saved";
            EXPECT_TRUE(phases.empty()) << "no login flow";
        }
        Reset();
    }
}

// Where the account name comes from depends on the logon. The account, global and session key
// logons keep the name the caller gave and ignore the answer's. Mobile, platform token and OAuth
// take the answer's name; mobile prefers "account" to "username" and falls back to the number.
// WeChat and the authentication source leave the name empty, even when the answer offers one.
TEST_F(LogonOperations, GoodAnswersWriteTheRecordOfTheirLogonType)
{
    struct Row {
        const char* what;
        Op op;
        std::string extra;  // merged into a good answer
        uint64_t type;
        std::string accountName, mobile, oauthCode;
        // False in every row of the table; the positive case is made separately after the loop.
        bool makerToken;
    };
    const Row rows[] = {
        {"account: the typed name", Op::kAccount, R"("account":"other")", RuzLogonTypeAccount, "alice", "", "", false},
        {"global: the typed name", Op::kGlobal, "", RuzLogonTypeGlobalAccount, "alice", "", "", false},
        {"mobile: username names it", Op::kMobile, R"("username":"mob-user")", RuzLogonTypeMobile, "mob-user",
         "13800000001", "", false},
        {"mobile: account before username", Op::kMobile, R"("username":"u","account":"a")", RuzLogonTypeMobile, "a",
         "13800000001", "", false},
        {"mobile: the mobile when unnamed", Op::kMobile, "", RuzLogonTypeMobile, "13800000001", "13800000001", "",
         false},
        {"WeChat: no name", Op::kWechat, R"("account":"a")", RuzLogonTypeWechat, "", "", "", false},
        {"platform token: the answer's name", Op::kPlatformToken, R"("username":"quick")", RuzLogonTypeQuick, "quick",
         "", "", false},
        {"session key: the account", Op::kSkey, R"("account":"not-this")", RuzLogonTypeQuick, "alice", "", "", false},
        {"OAuth: the answer's name", Op::kOAuth, R"("account":"oa")", RuzLogonTypeOverseasOAuth, "oa", "", "", false},
        {"authentication source: its code kept", Op::kUserAuth, R"("account":"x")", RuzLogonTypeAuthSource, "", "",
         "ent-7", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        peer->api().SetOverride("POST", kLoginPath, 200, GoodAnswer(r.extra));
        LogonOutcome o;
        switch (r.op) {
        case Op::kAccount: mgr->logonWithAccount("alice", "alice-secret", OkNoting(o), FailInto(o)); break;
        case Op::kGlobal: mgr->logonWithGlobalAccount("alice", "alice-secret", OkNoting(o), FailInto(o)); break;
        case Op::kMobile: mgr->logonWithMobile("13800000001", "135790", OkNoting(o), FailInto(o)); break;
        case Op::kWechat: mgr->logonWithWechatCode("wx-code", OkNoting(o), FailInto(o)); break;
        case Op::kPlatformToken: mgr->logonWithQuickLoginPlatformToken("platform-tk", OkNoting(o), FailInto(o)); break;
        case Op::kOAuth: mgr->logonWithOverseasOAuthCode("oauth-code", OkNoting(o), FailInto(o)); break;
        case Op::kSkey: mgr->logonWithQuickLoginSkey("c2Vzc2lvbg==", "alice", OkNoting(o), FailInto(o)); break;
        case Op::kUserAuth: mgr->logonWithUserAuthLoginCode("login-code", "ent-7", OkNoting(o), FailInto(o)); break;
        }
        Settle(o);
        ASSERT_TRUE(o.ok) << o.code << " " << o.message;
        auto stored = storedAtSuccess;
        ASSERT_TRUE(stored);
        // Applies the same checks to the object given to the caller and to the one read back from
        // storage, so a field that is set but not archived fails on the second pass.
        for (const RuzAccLogonModel* m : std::initializer_list<const RuzAccLogonModel*>{o.model.get(), stored.get()}) {
            EXPECT_EQ(m->logonType, r.type);
            EXPECT_EQ(m->accountName, r.accountName);
            EXPECT_EQ(m->mobile, r.mobile);
            EXPECT_EQ(m->oauth_code, r.oauthCode);
            EXPECT_EQ(m->zovoAccessToken().empty(), !r.makerToken) << "no zovo_auth, no maker token";
        }
        EXPECT_EQ(env.log().Count("[RuzAccMgr+Logon] token 已获取并存储，type=" + std::to_string(r.type) +
                                  ", account="),
                  1u);
        Reset();
        // Several rows share a logon type, such as the three mobile ones, so without clearing the
        // log the count of one above would fail from the second of them on.
        env.log().Clear();
    }
    // "zovo_auth" carries the maker account's token.
    auto [zaccess, zrefresh] = peer->api().IssueTokens("alice");
    // The maker token travels as a nested object with its own pair, beside the ordinary tokens
    // that GoodAnswer still supplies.
    peer->api().SetOverride("POST", kLoginPath, 200,
                            GoodAnswer(R"("zovo_auth":{"access_token":")" + zaccess + R"(","refresh_token":")" +
                                       zrefresh + R"("})"));
    LogonOutcome o;
    mgr->logonWithAccount("alice", "alice-secret", OkInto(o), FailInto(o));
    Settle(o);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.model->zovoAccessToken(), zaccess);
}

// A prefilled name beats whatever the answer says. With an empty prefill the operation's usual
// naming applies: for mobile the answer's name and then the number, for WeChat no name at all.
TEST_F(LogonOperations, TheConflictScreensChoiceIsAppliedByItsRules)
{
    struct Row {
        const char* what;
        Op op;
        std::string extra, identity, prefill;
        std::string accountName;
        // Optional because an empty choice is stored as absent, not as an empty text.
        std::optional<std::string> identityStored;
        // An empty value here also covers a request without the member, since a missing JSON value
        // reads as an empty text.
        std::string sentIdentity;
    };
    const Row rows[] = {
        {"mobile, empty prefill: the answer's name", Op::kMobile, R"("username":"u")", "vpnid", "", "u", "vpnid",
         "vpnid"},
        {"mobile, a prefill wins", Op::kMobile, R"("username":"u")", "zovo", "remembered", "remembered", "zovo", "zovo"},
        {"mobile, nothing chosen", Op::kMobile, "", "", "", "13800000001", std::nullopt, ""},
        {"WeChat, a prefill wins", Op::kWechat, R"("account":"a")", "vpnid", "remembered", "remembered", "vpnid",
         "vpnid"},
        {"WeChat, empty prefill: no name", Op::kWechat, R"("account":"a")", "vpnid", "", "", "vpnid", "vpnid"},
        {"platform token, a prefill wins", Op::kPlatformToken, R"("account":"a")", "zovo", "remembered", "remembered",
         "zovo", "zovo"},
        {"platform token, empty prefill: the answer's", Op::kPlatformToken, R"("account":"a")", "zovo", "", "a", "zovo",
         "zovo"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        peer->api().SetOverride("POST", kLoginPath, 200, GoodAnswer(r.extra));
        LogonOutcome o;
        // The overloads with an identity and a prefill are the conflict forms. An operation other
        // than mobile or WeChat falls through to the platform token call, so a row for a further
        // operation needs its own branch.
        if (r.op == Op::kMobile)
            mgr->logonWithMobile("13800000001", "135790", r.identity, r.prefill, OkNoting(o), FailInto(o));
        else if (r.op == Op::kWechat)
            mgr->logonWithWechatCode("wx-code", r.identity, r.prefill, OkNoting(o), FailInto(o));
        else
            mgr->logonWithQuickLoginPlatformToken("platform-tk", r.identity, r.prefill, OkNoting(o), FailInto(o));
        Settle(o);
        ASSERT_TRUE(o.ok) << o.code << " " << o.message;
        auto stored = storedAtSuccess;
        ASSERT_TRUE(stored);
        for (const RuzAccLogonModel* m : std::initializer_list<const RuzAccLogonModel*>{o.model.get(), stored.get()}) {
            EXPECT_EQ(m->accountName, r.accountName);
            EXPECT_EQ(m->account_identity, r.identityStored);
        }
        const Json::Value sent = LastLoginBody();
        // Checks the request as well as the record, since the choice has to reach the server and
        // be remembered locally.
        EXPECT_EQ(sent["account_identity"].asString(), r.sentIdentity);
        Reset();
    }
}

TEST_F(LogonOperations, PreChecksFailWithoutARequest)
{
    struct Row {
        const char* what;
        std::function<void(LogonOutcome&)> call;
        int64_t code;
        std::string message;
    };
    // Makes the source page row fail for want of a session. Reset does not restore it, so it holds
    // for the whole table.
    mqtt->sessionClientId = "";
    const Row rows[] = {
        {"no session key",
         [this](LogonOutcome& o) { mgr->logonWithQuickLoginSkey("", "alice", OkInto(o), FailInto(o)); }, 600004,
         "skey/account 为空"},
        {"no account for the key",
         [this](LogonOutcome& o) { mgr->logonWithQuickLoginSkey("k", "", OkInto(o), FailInto(o)); }, 600004,
         "skey/account 为空"},
        {"no login code",
         [this](LogonOutcome& o) { mgr->logonWithUserAuthLoginCode("", "ent-7", OkInto(o), FailInto(o)); }, 600004,
         "loginCode 为空"},
        {"QR scan: an empty dictionary",
         [this](LogonOutcome& o) { mgr->logonWithScanTokenData(Json::Value(Json::objectValue), OkInto(o), FailInto(o)); },
         600004, "tokenData 为空"},
        {"QR scan: no dictionary",
         [this](LogonOutcome& o) { mgr->logonWithScanTokenData(Json::Value("tk"), OkInto(o), FailInto(o)); }, 600004,
         "tokenData 为空"},
        {"QR scan: no access token",
         [this](LogonOutcome& o) { mgr->logonWithScanTokenData(ParseJson(R"({"refresh_token":"r"})"), OkInto(o), FailInto(o)); },
         600004, "token empty"},
        {"source page without the logon-verify session",
         [this](LogonOutcome& o) {
             // Marks the outcome as ok, so a page that arrived in spite of the missing session
             // would fail the row.
             mgr->getUserAuthPageWithCode("ent", "7", [&o](const Json::Value&) { ++o.calls, o.ok = true; },
                                          FailInto(o));
         },
         0, "匿名mqtt未连接"},
        {"password logon without its key",
         [this](LogonOutcome& o) {
             // The request itself succeeds but brings an empty key. The logon has to stop there
             // with code 500 instead of going on to post the password. Reset removes this override
             // again.
             peer->api().SetOverride("GET", "/authorization/loginpublickey", 200, R"({"publickey":""})");
             mgr->logonWithAccount("alice", "alice-secret", OkInto(o), FailInto(o));
         },
         500, "获取公钥失败"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        LogonOutcome o;
        r.call(o);
        // Waits for the callback instead of assuming that a check reports its failure before the
        // call returns.
        ASSERT_TRUE(env.Until([&o] { return o.calls > 0; }));
        env.rt().RunUntilIdle();
        EXPECT_EQ(o.calls, 1);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.code, r.code);
        EXPECT_EQ(o.message, r.message);
        // Refusing is not enough: neither the login path nor the source page may have been asked.
        EXPECT_TRUE(peer->api().ReceivedOn(kLoginPath).empty());
        EXPECT_TRUE(peer->api().ReceivedOn("/v1/oauth/user_auth_source_config/oauth_page").empty());
        EXPECT_FALSE(RuzCurrentAccountStorage::loadCurrentAccount());
        Reset();
    }
    // Only the key request that failed has a failure line; the checks before a request write none.
    EXPECT_EQ(env.log().Count("失败，code="), 1u);
    // Reset leaves the log alone, so the counts cover all the rows together.
    EXPECT_EQ(env.log().Count("[RuzAccMgr+Logon] 账号密码登录失败，code=500, message=获取公钥失败"), 1u);
}

TEST_F(LogonOperations, AGoodAnswerWhileAFlowRunsIsRefusedAndTheHeldRecordStays)
{
    // The flow of a first sign-in held in its info query.
    peer->api().SetOverride("GET", "/client/v2/visitor/get-info", 0, "", 800);
    LogonOutcome first;
    mgr->logonWithAccount("alice", "alice-secret", OkInto(first), FailInto(first));
    ASSERT_TRUE(env.Until([&] { return first.calls > 0; }));
    ASSERT_TRUE(first.ok);
    // Confirms that the first flow is running before the second logon starts; otherwise the
    // refusal would depend on timing.
    ASSERT_TRUE(env.Until([this] { return flow->isBusy(); }));
    const RuzAccLogonModelPtr held = mgr->logonModel();
    // Parsed once and sent in compact form, so the same value can later be compared with the
    // result given to the caller.
    const Json::Value answer = ParseJson(GoodAnswer(R"("account":"intruder")"));
    peer->api().SetOverride("POST", kLoginPath, 200, zv_test::CompactJson(answer));
    LogonOutcome second;
    mgr->logonWithOverseasOAuthCode("oauth-code", OkInto(second), FailInto(second));
    ASSERT_TRUE(env.Until([&] { return second.calls > 0; }));
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.code, 1);
    EXPECT_EQ(second.message, "login flow is busy");
    // The refused caller still receives the whole answer, along with the busy code of 1.
    EXPECT_EQ(second.result, answer);
    // The same object as before: the refusal comes before the record is replaced, so the running
    // flow keeps the account it began with.
    EXPECT_EQ(mgr->logonModel(), held);
    EXPECT_EQ(RuzCurrentAccountStorage::loadCurrentAccount()->accountName, "alice");
    // A QR scan's tokens meet the same refusal.
    LogonOutcome scan;
    mgr->logonWithScanTokenData(answer, OkInto(scan), FailInto(scan));
    ASSERT_TRUE(env.Until([&] { return scan.calls > 0; }));
    EXPECT_EQ(scan.code, 1);
    EXPECT_EQ(mgr->logonModel(), held);
    // The refused attempts must not disturb the first flow, which still runs to its end for alice.
    ASSERT_TRUE(SettlesIn(RuzLoginFlowPhaseCompleted));
    EXPECT_EQ(mgr->logonModel()->accountName, "alice");
}

TEST_F(LogonOperations, FailureLinesNameTheLayersCodeAndScreeningsWriteNone)
{
    peer->api().SetOverride("POST", kLoginPath, 400, R"({"code":409002,"message":"pick"})");
    LogonOutcome o;
    mgr->logonWithMobile("13800000001", "135790", "vpnid", "", OkInto(o), FailInto(o));
    Settle(o);
    EXPECT_EQ(o.code, 409);
    EXPECT_EQ(env.log().Count("[RuzAccMgr+Logon] 手机验证码登录（冲突重登），mobile=13800000001"), 1u);
    // The line gives the request layer's 400, while the caller above received 409, mapped from the
    // 409002 in the body.
    EXPECT_EQ(env.log().Count("[RuzAccMgr+Logon] 手机验证码（冲突重登）登录失败，code=400, message="), 1u);
    peer->api().SetOverride("POST", kLoginPath, 200, GoodAnswer(R"("code":2020011)"));
    LogonOutcome w;
    mgr->logonWithWechatCode("wx-code", OkInto(w), FailInto(w));
    Settle(w);
    EXPECT_EQ(w.code, 2020011);
    EXPECT_EQ(env.log().Count("[RuzAccMgr+Logon] 微信登录"), 1u);
    // This answer was a 200 refused by the screening, so just the start line is written.
    EXPECT_EQ(env.log().Count("微信登录失败"), 0u);
    // The seam's form without an identity is the plain WeChat logon (the WeChat window's).
    LogonOutcome seam;
    // No reset lies between, so the 2020011 answer still stands. The empty identity and prefill
    // select the plain start line, which brings its count from 1 to 2.
    RuzAccMgr::shared()->logonWithWechatCode("wx-code", "", "", OkInto(seam), FailInto(seam));
    Settle(seam);
    EXPECT_EQ(seam.code, 2020011);
    EXPECT_EQ(env.log().Count("[RuzAccMgr+Logon] 微信登录"), 2u);
    EXPECT_EQ(env.log().Count("冲突重登"), 2u) << "only the mobile logon above (its start and failure lines)";
    // No sign-in secret reaches the log.
    EXPECT_EQ(env.log().Count("135790"), 0u);
    EXPECT_EQ(env.log().Count("wx-code"), 0u);
}

TEST_F(LogonOperations, TheScanTokensSignInAsTypeFour)
{
    LogonOutcome o;
    // The extra "status" member must not hinder the sign-in. No override is installed, because the
    // tokens are handed in directly.
    const Json::Value tokens = ParseJson(GoodAnswer(R"("status":200)"));
    mgr->logonWithScanTokenData(tokens, OkInto(o), FailInto(o));
    Settle(o);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.model->logonType, RuzLogonTypeScan);
    // Nothing was typed and the data names no account, so the record starts without a name.
    EXPECT_EQ(o.model->accountName, "");
    EXPECT_EQ(env.log().Count(tokens["access_token"].asString()), 0u) << "tokens never reach a log";
    EXPECT_EQ(phases.front(), RuzLoginFlowPhaseLogonCheck);
}

TEST_F(LogonOperations, TheSourceChecksLoginCodeAndTheSourcesPage)
{
    peer->api().SetOverride("POST", "/v1/oauth/user_auth_source_config/check-code", 200, R"({"login_code":"lc-1"})");
    // A marker value, so the wait can tell a callback that never came from one that brought an
    // empty code.
    std::string loginCode = "unset";
    mgr->checkUserAuthWithCode("ent", "7", [&](const std::string& c) { loginCode = c; }, nullptr);
    ASSERT_TRUE(env.Until([&] { return loginCode != "unset"; }));
    EXPECT_EQ(loginCode, "lc-1");
    const Json::Value sent = peer->api().ReceivedOn("/v1/oauth/user_auth_source_config/check-code").back().json();
    // asString also converts a number, so this fixes the value sent but not its JSON type.
    EXPECT_EQ(sent["user_auth_source_config_id"].asString(), "7");
    LogonOutcome refused;
    // An empty first argument is refused with 600004, the code the logon pre-checks also use.
    mgr->checkUserAuthWithCode("", "7", nullptr, FailInto(refused));
    ASSERT_TRUE(env.Until([&] { return refused.calls > 0; }));
    EXPECT_EQ(refused.code, 600004);
    // With the session's client id the page request names it.
    mqtt->sessionClientId = "anon-client-1";
    // Valid JSON with status 200 but no object. It is refused with the status as the code, the
    // same rule the logon answers follow.
    peer->api().SetOverride("GET", "/v1/oauth/user_auth_source_config/oauth_page", 200, "[]");
    LogonOutcome page;
    mgr->getUserAuthPageWithCode("ent", "7", [&](const Json::Value&) { ++page.calls, page.ok = true; }, FailInto(page));
    ASSERT_TRUE(env.Until([&] { return page.calls > 0; }));
    EXPECT_FALSE(page.ok) << "a list is no page";
    EXPECT_EQ(page.code, 200);
    const auto asked = peer->api().ReceivedOn("/v1/oauth/user_auth_source_config/oauth_page");
    // The request did go out this time, so the failure comes from the answer and not from the
    // session check.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].query_params().at("mqtt_client_id"), "anon-client-1");
}

// The screening itself, for answers a peer cannot easily be made to send.
TEST(LogonScreening, BusinessCodesReadAsIntegersAndOddValuesAsZero)
{
    // Text is read as leading digits after optional space, so " 42abc" gives 42, and a fraction is
    // cut off, so 409001.7 gives 409001. A boolean or null is no number and gives 0. Values beyond
    // a signed 64-bit integer also give 0 instead of wrapping, whether they come as a number or as
    // text. An answer that is no object has no code.
    const std::vector<std::pair<std::string, int64_t>> rows = {
        {R"({"code":2020011})", 2020011}, {R"({"code":"2020011"})", 2020011}, {R"({"code":" 42abc"})", 42},
        {R"({"code":"abc"})", 0},         {R"({"code":true})", 0},            {R"({"code":null})", 0},
        {R"({"code":409001.7})", 409001}, {R"({"code":1e300})", 0},           {R"({"code":18446744073709551615})", 0},
        {R"({"code":"99999999999999999999"})", 0}, {R"({})", 0},              {R"([409001])", 0},
    };
    for (const auto& [text, want] : rows) EXPECT_EQ(RuzLogonAnswerCode(ParseJson(text)), want) << text;
    // Even the class that screens no business codes refuses an answer that is no object, and
    // reports the HTTP status, here 201.
    EXPECT_FALSE(RuzScreenLogonAnswer(RuzLogonScreeningClass::kNone, 201, Json::Value()).good);
    EXPECT_EQ(RuzScreenLogonAnswer(RuzLogonScreeningClass::kNone, 201, Json::Value()).code, 201);
    // The conflict code is recognised in the failure code itself as well, without any body.
    EXPECT_EQ(RuzMapCodeLogonFailureCode(409001, Json::Value()), 409);
    // A status of 409 already means a conflict, so the 1234 in the body does not replace it.
    EXPECT_EQ(RuzMapCodeLogonFailureCode(409, ParseJson(R"({"code":1234})")), 409);
    // A code that is not positive is no use to the caller, so -5 leaves the 400 in place; the list
    // in the next check does the same.
    EXPECT_EQ(RuzMapCodeLogonFailureCode(400, ParseJson(R"({"code":-5})")), 400);
    EXPECT_EQ(RuzMapCodeLogonFailureCode(400, ParseJson(R"({"code":[1]})")), 400);
    // The conflict codes are mapped whatever the layer's own code is, and also when they come as
    // text; other body codes depend on the status, as the 500 row in the first table shows.
    EXPECT_EQ(RuzMapCodeLogonFailureCode(600001, ParseJson(R"({"code":"409002"})")), 409);
}

}  // namespace
