/*
 * Drives a sign-on through LocalAuthorizeService and the account event handlers, with a fake
 * user-auth backend and a manual clock. Open obtains a signature key, Check and Login sign with
 * it, and HandleAuthResultEvent plays the user's answer. The steps meet in the stored account,
 * whose auth_status goes from 0 (opened) to 1 (code obtained, user asked), then 2 (approved) or 3
 * (refused). An operation's status holds an error, so EXPECT_FALSE on it means success.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/manual_clock.h"
#include "base/md5.h"
#include "localauth/authorize_service.h"
#include "localauth/event_channel.h"
#include "localauth/event_workers.h"
#include "localauth/tests/authorize_support.h"

namespace localauth {
namespace {

using localauth_test::FakeUserAuth;
using localauth_test::kPageKey;
using localauth_test::kWord;
using localauth_test::PageContext;
using localauth_test::PageSignature;

// The tests sign and verify against this fixed time, so timestamps near it are judged the same on
// every run.
constexpr int64_t kNow = 1797433200;

// The account event as the handler receives it, wrapped in a success envelope. A userid of 0 with
// an empty account stands for a logout.
std::string UserInfo(int64_t userid, const std::string& account = "alice")
{
    ordered_json payload = {{"client_name", "client_ruz"}, {"client_version", "5.0.1"}, {"userid", userid},
                            {"account", account},          {"avatar", "https://a.test/p.png"},
                            {"auth_provider", "zovo"},     {"auth_uri", "https://api.test/oauth2/authorize"}};
    return Compact(ordered_json{{"success", true}, {"data", {{"received_event", 1001}, {"payload", payload}}}});
}

// The user's answer. It carries no code or state; the approval takes those from the account, where
// the login stored them.
std::string AuthResult(bool confirm, const std::string& token, const std::string& provider = "zovo")
{
    ordered_json payload = {{"confirm", confirm}, {"access_token", token}, {"auth_provider", provider},
                            {"auth_uri", "https://api.test/oauth2/authorize"}};
    return Compact(ordered_json{{"success", true}, {"data", {{"received_event", 1003}, {"payload", payload}}}});
}

// Each test gets its own accounts, sign-on key and fake backend, while the event workers are
// shared by the process.
class Authorize : public ::testing::Test {
protected:
    Authorize() : scope_(clock_)
    {
        clock_.SetUnixSeconds(kNow);
        fake_ = std::make_shared<FakeUserAuth>();
        svc_ = std::make_unique<LocalAuthorizeService>(fake_, accounts_, localauth_test::TestSettings(), sign_on_);
    }

    // Opens a sign-on at `ts` with `rd`; returns the key.
    std::string Open(int64_t ts = kNow, const std::string& rd = "rd0001")
    {
        GenSignatureKeyResponse out;
        // Opening is signed with the page's key; the key returned here is what later calls sign
        // with.
        Status st = svc_->GenSignatureKey(PageContext(), {std::to_string(ts), PageSignature(ts, kPageKey), rd}, out);
        // EXPECT rather than ASSERT, since gtest's fatal assertions need a function returning
        // void.
        EXPECT_FALSE(st) << st->Error();
        return out.signature_key;
    }
    // `ts` and `rd` must be those given to Open, because the service ties the key to both.
    Status Check(const std::string& key, CheckLoginStateResponse& out, int64_t ts = kNow,
                 const std::string& rd = "rd0001")
    {
        return svc_->CheckLoginState(PageContext(), {std::to_string(ts), PageSignature(ts, key), rd}, out);
    }
    // The signing key is the signature key followed by the decimal userid, so for user 42 it ends
    // in "42".
    Status Login(const std::string& key, int64_t userid, int64_t ts = kNow, const std::string& rd = "rd0001")
    {
        LoginAuthorizeResponse out;
        return svc_->LoginAuthorize(PageContext(),
                                    {ts, PageSignature(ts, key + std::to_string(userid)), rd, userid}, out);
    }

    // The order matters: scope_ is built from clock_, and svc_ is built from accounts_ and
    // sign_on_, so svc_ comes last and is destroyed first.
    ManualClock clock_;
    CScopedProcessClock scope_;
    SDKManager accounts_;
    SignOnKey sign_on_;
    std::shared_ptr<FakeUserAuth> fake_;
    std::unique_ptr<LocalAuthorizeService> svc_;
};

TEST_F(Authorize, TheTimeWindowIsNineHundredSecondsEitherSide)
{
    struct Row {
        int64_t offset;
        bool ok;
    } rows[] = {{-900, true}, {-901, false}, {900, true}, {901, false}, {0, true}};
    // Both limits are inclusive. An offset of -901 gives 1797432299, which is 901 seconds old and
    // refused even though its signature is right.
    for (const Row& r : rows) {
        const int64_t ts = kNow + r.offset;
        Status st = VerifySignature(ts, PageSignature(ts, kPageKey), kPageKey);
        EXPECT_EQ(!st, r.ok) << r.offset;
        if (st) {
            EXPECT_EQ(st->GetCode(), "local-authorize/login_verify_signature_fail");
            EXPECT_EQ(st->GetMessage(), "timestamp timeout");
        }
    }
    // The window follows the clock.
    clock_.SetUnixSeconds(kNow + 1000);
    // The same timestamp is now 1000 seconds old, past the 900 allowed.
    EXPECT_TRUE(VerifySignature(kNow, PageSignature(kNow, kPageKey), kPageKey));
}

TEST_F(Authorize, OnlyTheExactSixteenLowerCaseDigitsPass)
{
    const std::string good = PageSignature(kNow, kPageKey);
    std::string upper = good;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Without a letter in it, the upper-case form would equal the good signature and that case
    // would prove nothing.
    ASSERT_NE(upper, good) << "the signature has letters";
    // One digit short, one too long, wrong case, empty, and the right shape with the wrong value.
    for (const std::string& bad : {good.substr(0, 15), good + "0", upper, std::string(), std::string(16, '0')}) {
        Status st = VerifySignature(kNow, bad, kPageKey);
        ASSERT_TRUE(st) << bad;
        EXPECT_EQ(st->GetMessage(), "signature mismatching") << bad;
    }
    EXPECT_FALSE(VerifySignature(kNow, good, kPageKey));
}

TEST_F(Authorize, HostAndRefererMustBeUnderAProviderDomain)
{
    // The number in the message names the check that failed: 1 the host, 2 a referer that does not
    // parse, 3 a referer whose host is not allowed. A port is accepted on the host (63702) but not
    // in the referer (8443). A provider domain needs a label and a dot before it, so both
    // "vynent.test" and "evilvynent.test" fail.
    struct Row {
        const char* host;
        const char* referer;
        const char* message;  // null: passes
    } rows[] = {
        {"localhost.vynent.test:63702", "https://www.vynent.test/login", nullptr},
        {"localhost.vynent.test", "https://a.b.vynent.example/x?y=1", nullptr},
        {"exact.host.test", "https://exact.host.test/", nullptr},
        {"evilvynent.test", "https://www.vynent.test/login", "illegal request【1】"},
        {"vynent.test", "https://www.vynent.test/login", "illegal request【1】"},
        {"", "https://www.vynent.test/login", "illegal request【1】"},
        {"localhost.vynent.test/x", "https://www.vynent.test/login", "illegal request【1】"},
        {"localhost.vynent.test", "https://www.vynent.test:8443/login", "illegal request【3】"},
        {"localhost.vynent.test", "", "illegal request【3】"},
        {"localhost.vynent.test", "/login", "illegal request【3】"},
        {"localhost.vynent.test", "https://evilvynent.test/", "illegal request【3】"},
        {"localhost.vynent.test", "https://www.vynent.test/\x01", "illegal request【2】"},
        {"localhost.vynent.test", "https://www.vynent.test/%zz", "illegal request【2】"},
        {"localhost.vynent.test", "https://user@www.vynent.test/", nullptr},
    };
    for (const Row& r : rows) {
        Status st = PublicFiltering(RequestContext{r.host, r.referer}, localauth_test::TestSettings().host_patterns);
        if (!r.message) {
            EXPECT_FALSE(st) << r.host << " " << r.referer << ": " << st->Error();
            continue;
        }
        ASSERT_TRUE(st) << r.host << " " << r.referer;
        EXPECT_EQ(st->GetCode(), "local-authorize/login_verify_signature_fail");
        EXPECT_EQ(st->GetMessage(), r.message) << r.host << " " << r.referer;
    }
    // Every operation filters first.
    GenSignatureKeyResponse g;
    // The page signature is valid here, so only the host can cause the refusal.
    Status st = svc_->GenSignatureKey(RequestContext{"evil.test", "https://www.vynent.test/"},
                                      {std::to_string(kNow), PageSignature(kNow, kPageKey), "r"}, g);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->GetMessage(), "illegal request【1】");
}

TEST_F(Authorize, SignatureKeyIsTheMd5OfTheSignOnsParts)
{
    const RequestContext ctx = PageContext();
    // The parts are joined without separators, in this order: decimal timestamp, rd, host,
    // referer, word.
    const std::string text = "12rd0001localhost.vynent.test" + ctx.referer + kWord;
    EXPECT_EQ(generateSignatureKey(12, "rd0001", ctx, kWord), md5_encode2(text.c_str(), static_cast<int>(text.size())));
    int64_t ts = 0;
    // A plus sign and leading zeros are accepted and vanish in the number: "+0012" gives 12.
    ASSERT_TRUE(ParseTimestamp("+0012", ts));
    EXPECT_EQ(ts, 12);
    // Empty text, a lone sign, letters, a fraction, blanks on either side, a value beyond 64 bits
    // and hexadecimal are all refused.
    for (const char* bad : {"", "+", "abc", "1.5", " 1", "1 ", "99999999999999999999", "0x10"}) {
        EXPECT_FALSE(ParseTimestamp(bad, ts)) << bad;
        GenSignatureKeyResponse out;
        Status st = svc_->GenSignatureKey(PageContext(), {bad, "x", "r"}, out);
        ASSERT_TRUE(st) << bad;
        // The signature "x" is wrong too, so this message shows that the timestamp is parsed
        // first.
        EXPECT_EQ(st->Error(), "[parameter/invalid] timestamp error");
    }
    ASSERT_TRUE(ParseTimestamp("-9223372036854775808", ts));
    EXPECT_EQ(ts, INT64_MIN);
}

// The userid 3000000000 is above 2147483647, so the test also catches any narrowing to 32 bits on
// the way.
TEST_F(Authorize, ConfirmedSignOnGoesZeroOneTwoAndHandsTheCodeOnlyThen)
{
    HandleUserInfoEvent(accounts_, 1, UserInfo(3000000000LL));
    ASSERT_TRUE(accounts_.GetCurrentAccount());
    EXPECT_EQ(accounts_.GetCurrentAccount()->userid, 3000000000LL);
    const std::string key = Open();
    // An MD5 digest in hexadecimal is 32 characters.
    ASSERT_EQ(key.size(), 32u);
    CheckLoginStateResponse s;
    ASSERT_FALSE(Check(key, s));
    EXPECT_EQ(s.auth_status, 0);
    EXPECT_EQ(s.account, "alice");
    EXPECT_EQ(s.userid, 3000000000LL);
    EXPECT_EQ(s.client_name, "client_ruz");

    Status st = Login(key, 3000000000LL);
    ASSERT_FALSE(st) << st->Error();
    // The login fetches the code at once, but it stays hidden from the page until the user has
    // confirmed.
    EXPECT_EQ(fake_->code_calls.load(), 1);
    ASSERT_FALSE(Check(key, s));
    EXPECT_EQ(s.auth_status, 1);
    EXPECT_EQ(s.code, "") << "the code waits for the user";

    // The answer names no provider, which makes the approval fall back on the one stored with the
    // account.
    HandleAuthResultEvent(accounts_, fake_.get(), 2, AuthResult(true, "user-token", ""));
    EXPECT_EQ(fake_->last_token, "user-token");
    EXPECT_EQ(fake_->last_code, "code1");
    EXPECT_EQ(fake_->last_state, "state1");
    EXPECT_EQ(fake_->last_provider, "zovo") << "the account's provider stands in for an empty one";
    ASSERT_FALSE(Check(key, s));
    EXPECT_EQ(s.auth_status, 2);
    EXPECT_EQ(s.code, "code1");
    // The fallback served the approval call only; the account itself takes the answer's empty
    // provider.
    EXPECT_EQ(s.auth_provider, "");
    EXPECT_EQ(s.auth_uri, "https://api.test/oauth2/authorize");
    // The workers outlive this test, so events it queued are finished here instead of running into
    // the next one.
    EventWorkers::Shared().Drain();
}

// A refusal is reported once: the first check returns status 3 and closes the sign-on, so the same
// request then fails as an unknown key.
TEST_F(Authorize, RefusedSignOnGoesZeroOneThreeAndThenCloses)
{
    HandleUserInfoEvent(accounts_, 1, UserInfo(42));
    const std::string key = Open();
    ASSERT_FALSE(Login(key, 42));
    HandleAuthResultEvent(accounts_, fake_.get(), 2, AuthResult(false, ""));
    EXPECT_EQ(fake_->approve_calls.load(), 0);
    CheckLoginStateResponse s;
    ASSERT_FALSE(Check(key, s));
    EXPECT_EQ(s.auth_status, 3);
    EXPECT_EQ(s.code, "");
    Status st = Check(key, s);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->Error(), "[local-authorize/oauth2_verify_sign_fail] signature key error");
    EventWorkers::Shared().Drain();
}

// Confirmation alone is not enough for status 2. With no token the approval is never tried, with a
// failing backend it is tried once and refused, and only the last row yields a code.
TEST_F(Authorize, AConfirmWithoutAnApprovedCodeCountsAsRefused)
{
    struct Row {
        const char* token;
        bool fail;
        int approvals;
    } rows[] = {{"", false, 0}, {"tok", true, 1}, {"tok", false, 1}};
    for (const Row& r : rows) {
        // The fake serves every row, so its counter starts again from zero for each.
        fake_->approve_calls = 0;
        fake_->fail_approval = r.fail;
        HandleUserInfoEvent(accounts_, 1, UserInfo(42));
        const std::string key = Open();
        ASSERT_FALSE(Login(key, 42));
        HandleAuthResultEvent(accounts_, fake_.get(), 2, AuthResult(true, r.token));
        EXPECT_EQ(fake_->approve_calls.load(), r.approvals);
        CheckLoginStateResponse s;
        ASSERT_FALSE(Check(key, s));
        const bool approved = r.approvals == 1 && !r.fail;
        EXPECT_EQ(s.auth_status, approved ? 2 : 3) << r.token << " " << r.fail;
        EXPECT_EQ(s.code.empty(), !approved);
    }
    EventWorkers::Shared().Drain();
}

// One sign-on is open at a time: opening the second clears the first one's status, code and state,
// and its key stops working.
TEST_F(Authorize, ANewSignOnResetsThePendingOne)
{
    HandleUserInfoEvent(accounts_, 1, UserInfo(42));
    const std::string first = Open(kNow, "first");
    ASSERT_FALSE(Login(first, 42, kNow, "first"));
    ASSERT_EQ(accounts_.GetCurrentAccount()->auth_status, 1);
    const std::string second = Open(kNow + 5, "second");
    EXPECT_NE(first, second);
    std::optional<AccountInfo> a = accounts_.GetCurrentAccount();
    EXPECT_EQ(a->auth_status, 0);
    EXPECT_EQ(a->code, "");
    EXPECT_EQ(a->state, "");
    CheckLoginStateResponse s;
    Status st = Check(first, s, kNow, "first");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->GetMessage(), "signature key error");
    EXPECT_FALSE(Check(second, s, kNow + 5, "second"));
    // A failed GenSignatureKey leaves the open sign-on alone.
    GenSignatureKeyResponse out;
    // Sixteen zeros have the right length but the wrong value, so the call fails before it can
    // replace the open key.
    EXPECT_TRUE(svc_->GenSignatureKey(PageContext(), {std::to_string(kNow), "0000000000000000", "third"}, out));
    EXPECT_FALSE(Check(second, s, kNow + 5, "second"));
    EventWorkers::Shared().Drain();
}

TEST_F(Authorize, CheckLoginStateNeedsTheOpenSignOnAndAnAccount)
{
    CheckLoginStateResponse s;
    Status st = Check("0123456789abcdef0123456789abcdef", s);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->GetMessage(), "signature key error") << "nothing is open";
    const std::string key = Open();
    // Here the signature matches the key, so the refusal comes from the differing rd.
    st = Check(key, s, kNow, "other-rd");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->GetMessage(), "signature key error");
    st = Check(key, s, kNow + 1);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->GetMessage(), "signature key error") << "another timestamp is another sign-on";
    // The sign-on is now right, but no account event has arrived, so there is no account to read.
    st = Check(key, s);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->Error(), "[local-authorize/get_current_account_fail] get current account info fail");
    // An account that is stored but empty gives a different error from one never stored.
    HandleUserInfoEvent(accounts_, 1, UserInfo(0, ""));
    st = Check(key, s);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->Error(), "[local-authorize/no_account] no account");
}

TEST_F(Authorize, LoginAuthorizeAsksACodeOnlyForTheAccountSignedInHere)
{
    const std::string key = Open();
    // Unlike the login state check, a login with nothing stored answers "no account".
    Status st = Login(key, 42);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->Error(), "[local-authorize/no_account] no account");
    HandleUserInfoEvent(accounts_, 1, UserInfo(42));
    // The signature is made for 43 and is valid, so it is the comparison with the stored userid 42
    // that refuses.
    st = Login(key, 43);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->Error(), "[parameter/invalid] userid mismatch");
    st = Login(key, 42, kNow, "other");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->GetMessage(), "signature key error");
    // Signed with the key alone instead of key + userid.
    LoginAuthorizeResponse out;
    st = svc_->LoginAuthorize(PageContext(), {kNow, PageSignature(kNow, key), "rd0001", 42}, out);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->GetMessage(), "signature mismatching");
    // None of the refused logins may reach the backend; the good one below is the first to ask it
    // for a code.
    EXPECT_EQ(fake_->code_calls.load(), 0);
    EXPECT_FALSE(Login(key, 42));
    EXPECT_EQ(fake_->code_calls.load(), 1);
    EventWorkers::Shared().Drain();
}

// The lock covers events delivered from worker threads.
struct Raised {
    std::mutex mu;
    std::vector<std::string> texts;
};
void OnRaised(uint64_t, const char* json, void* user)
{
    auto* r = static_cast<Raised*>(user);
    std::lock_guard<std::mutex> g(r->mu);
    // Copies the text, so nothing depends on how long the event's buffer lives.
    r->texts.push_back(json);
}

TEST_F(Authorize, LoginAuthorizeRaisesTheRequestEventWithCodeAndState)
{
    Raised raised;
    // Registered before the account event, so the single text expected below also shows that
    // storing an account raises nothing.
    sdk::RegisterCallback(&OnRaised, &raised);
    HandleUserInfoEvent(accounts_, 1, UserInfo(42));
    const std::string key = Open();
    ASSERT_FALSE(Login(key, 42));
    // Delivery happens in the background. Draining first makes the texts complete, and
    // unregistering next keeps the callback from using `raised` after it leaves scope.
    EventWorkers::Shared().Drain();
    sdk::RegisterCallback(nullptr, nullptr);
    ASSERT_EQ(raised.texts.size(), 1u);
    ordered_json j;
    ASSERT_TRUE(ParseJson(raised.texts[0], j));
    EXPECT_EQ(j["data"]["received_event"], 1002);
    // Comparing the compact text also fixes the order of the keys and rules out extra ones.
    EXPECT_EQ(Compact(j["data"]["payload"]), R"({"code":"code1","state":"state1"})");
}

TEST_F(Authorize, AccountEventsStoreWholeAccountsAndKeepTheOldOneOnBadText)
{
    HandleUserInfoEvent(accounts_, 1, UserInfo(3000000000LL));
    // Text that is not JSON, a userid that is a string or a fraction, a numeric account and a
    // payload that is an array must each leave alice in place.
    for (const std::string& bad : {std::string("not json"), std::string(R"({"success":true,"data":{"payload":{"userid":"x"}}})"),
                                  std::string(R"({"success":true,"data":{"payload":{"userid":1.5}}})"),
                                  std::string(R"({"success":true,"data":{"payload":{"account":7}}})"),
                                  std::string(R"({"success":true,"data":{"payload":[1]}})")}) {
        HandleUserInfoEvent(accounts_, 1, bad);
        ASSERT_TRUE(accounts_.GetCurrentAccount());
        EXPECT_EQ(accounts_.GetCurrentAccount()->account, "alice") << bad;
    }
    // Keys match without case; a logout stores an empty account.
    HandleUserInfoEvent(accounts_, 1, R"({"success":true,"data":{"payload":{"Account":"bob","USERID":7}}})");
    EXPECT_EQ(accounts_.GetCurrentAccount()->account, "bob");
    EXPECT_EQ(accounts_.GetCurrentAccount()->userid, 7);
    // The payload carries no login time, so the handler must set it itself.
    EXPECT_FALSE(accounts_.GetCurrentAccount()->login_at.empty());
    HandleUserInfoEvent(accounts_, 1, UserInfo(0, ""));
    EXPECT_EQ(accounts_.GetCurrentAccount()->account, "");
    // Without success the text itself is the account.
    HandleUserInfoEvent(accounts_, 1, R"({"account":"carol"})");
    EXPECT_EQ(accounts_.GetCurrentAccount()->account, "carol");
}

// A result that cannot be used leaves the sign-on pending at status 1 instead of counting as a
// refusal.
TEST_F(Authorize, ResultEventsThatDoNotDecodeOrFailChangeNothing)
{
    HandleUserInfoEvent(accounts_, 1, UserInfo(42));
    const std::string key = Open();
    ASSERT_FALSE(Login(key, 42));
    // An array, cut-off JSON, a failed envelope around a valid confirmation, and a wrong type for
    // each of confirm and access_token.
    for (const std::string& bad :
         {std::string("[]"), std::string("{"), std::string(R"({"success":false,"data":{"payload":{"confirm":true}}})"),
          std::string(R"({"success":true,"data":{"payload":{"confirm":"yes"}}})"),
          std::string(R"({"success":true,"data":{"payload":{"access_token":5}}})")}) {
        HandleAuthResultEvent(accounts_, fake_.get(), 2, bad);
        EXPECT_EQ(accounts_.GetCurrentAccount()->auth_status, 1) << bad;
    }
    EXPECT_EQ(fake_->approve_calls.load(), 0);
    // With no account stored, even a confirmed answer must not create one.
    SDKManager empty;
    HandleAuthResultEvent(empty, fake_.get(), 2, AuthResult(true, "tok"));
    EXPECT_FALSE(empty.GetCurrentAccount());
    EventWorkers::Shared().Drain();
}

TEST(LocalAuthRandString, DrawsEveryLetterAndDigitAndNothingElse)
{
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    EXPECT_EQ(RandString(16).size(), 16u);
    EXPECT_EQ(RandString(0), "");
    std::set<char> seen;
    // 12400 draws from 62 characters give about 200 of each, so a missing one points to a fault in
    // the range and not to chance.
    const std::string many = RandString(62 * 200);
    for (char c : many) {
        ASSERT_NE(alphabet.find(c), std::string::npos);
        seen.insert(c);
    }
    EXPECT_EQ(seen.size(), 62u);
    // Two equal draws would be a chance of 1 in 62 to the 16th power.
    EXPECT_NE(RandString(16), RandString(16));
}

}  // namespace
}  // namespace localauth
