// The Sign in with Apple manager over the platform's authorization: one
// sign-in at a time, callbacks cleared at the end, the last credential kept,
// and on this desktop one failure on the next turn, logged.
#include <gtest/gtest.h>

#include "app/foundation/platform/fake_apple_id_authorization.h"
#include "app/foundation/platform/seam.h"
#include "app/foundation/platform/system_log.h"
#include "app/foundation/tests/app_scene.h"
#include "app/shell/neighbours/acc_third_auth_mgr.h"

namespace {

// Collects what a sign-in reports. Its callbacks capture this object by pointer, so it must
// outlive the sign-in they are passed to.
struct AppleOutcome {
    int succeeded = 0;
    std::vector<int64_t> failures;
    std::string user, token;
    AccThirdAuthMgr::Succeed succeed()
    {
        return [this](const AccAppleIdCredential& c) {
            ++succeeded;
            user = c.user;
            token = c.identityToken;
        };
    }
    AccThirdAuthMgr::Failed failed()
    {
        // Each failure is appended, so the vector's size tells how often the callback ran as well
        // as with which codes.
        return [this](int64_t code, const std::string&) { failures.push_back(code); };
    }
};

// Derives the token, code and mail from the user, so a test can predict them: "user-b" gives
// "token-user-b" and "code-user-b".
AppleIdCredential AppleCred(const std::string& user)
{
    return {user, "token-" + user, "code-" + user, user + "@example.test", "Ann Lee"};
}

// Members are built from top to bottom and destroyed in reverse. The fake authorization and the
// recording log are therefore in place before the manager is made, and `installed` is the first to
// go at the end.
class AppleSignIn : public ::testing::Test {
protected:
    AppScene scene;
    std::shared_ptr<FakeAppleIdAuthorization> fake = std::make_shared<FakeAppleIdAuthorization>();
    ScopedSeam<AppleIdAuthorization> seam{fake};
    ScopedSeam<SystemLog, RecordingSystemLog> syslog{std::make_shared<RecordingSystemLog>()};
    std::shared_ptr<AppleIdThirdAuthMgr> mgr = std::make_shared<AppleIdThirdAuthMgr>();
    ScopedSeam<AccThirdAuthMgr> installed{mgr};
};

TEST_F(AppleSignIn, ASecondStartFailsAtOnceAndTheFirstGoesOn)
{
    AppleOutcome first, second;
    AccThirdAuthMgr::shared()->signInWithAppleIDSucceed(first.succeed(), first.failed());
    // An assertion that stops the test, because the next lines index pending[0].
    ASSERT_EQ(fake->requests, 1);
    EXPECT_TRUE(fake->pending[0].request.fullName);
    EXPECT_TRUE(fake->pending[0].request.email);
    AccThirdAuthMgr::shared()->signInWithAppleIDSucceed(second.succeed(), second.failed());
    // The refusal is already there without draining the scene, so it came from inside the second
    // call.
    EXPECT_EQ(second.failures, std::vector<int64_t>{AccThirdAuthMgr::kInProgress});
    EXPECT_EQ(fake->requests, 1) << "no second sheet";
    // Answers the one pending request. The first outcome must receive it, which shows that the
    // refused start did not replace the first one's callbacks.
    ASSERT_TRUE(fake->Complete(AppleCred("001234.ab5678")));
    EXPECT_EQ(first.succeeded, 1);
    EXPECT_EQ(first.user, "001234.ab5678");
    EXPECT_EQ(first.token, "token-001234.ab5678");
    EXPECT_EQ(second.succeeded, 0);
    // Masked user, no token or code in the log.
    EXPECT_EQ(syslog->Count("appleid auth success!"), 1u);
    for (const std::string& line : syslog->Lines()) {
        EXPECT_EQ(line.find("001234.ab5678"), std::string::npos) << line;
        EXPECT_EQ(line.find("token-"), std::string::npos) << line;
        EXPECT_EQ(line.find("code-"), std::string::npos) << line;
    }
}

TEST_F(AppleSignIn, AfterACancelANewStartWorksAndTheLastSuccessIsKept)
{
    EXPECT_FALSE(AppleIdThirdAuthMgr::finalAppleIDCred());
    AppleOutcome a, b, c;
    mgr->signInWithAppleIDSucceed(a.succeed(), a.failed());
    ASSERT_TRUE(fake->Fail(1001, "The user canceled"));
    EXPECT_EQ(a.failures, std::vector<int64_t>{1001});
    EXPECT_FALSE(mgr->signingIn());
    EXPECT_EQ(syslog->Count("AppleID auth failed!, code:1001, description:The user canceled"), 1u);

    mgr->signInWithAppleIDSucceed(b.succeed(), b.failed());
    // One request came from `a` and one from `b`. Had the callbacks of `a` been left in place, the
    // second start would have been refused as in progress and the count would still be 1.
    EXPECT_EQ(fake->requests, 2) << "both callbacks were cleared";
    ASSERT_TRUE(fake->Complete(AppleCred("user-b")));
    EXPECT_EQ(b.succeeded, 1);

    mgr->signInWithAppleIDSucceed(c.succeed(), c.failed());
    ASSERT_TRUE(fake->Fail(1000, "failed"));
    // Checked with an assertion since the following lines dereference the credential. It must
    // still be the one from `b`, as the failure of `c` may not overwrite it.
    ASSERT_TRUE(AppleIdThirdAuthMgr::finalAppleIDCred());
    EXPECT_EQ(AppleIdThirdAuthMgr::finalAppleIDCred()->user, "user-b");
    EXPECT_EQ(AppleIdThirdAuthMgr::finalAppleIDCred()->authorizationCode, "code-user-b");

    // A credential without user or token is no success.
    AppleOutcome d;
    mgr->signInWithAppleIDSucceed(d.succeed(), d.failed());
    // The authorization itself reports success here, with an empty user and token, so the failure
    // counted below is the manager's own decision.
    ASSERT_TRUE(fake->Complete(AppleIdCredential{}));
    EXPECT_EQ(d.succeeded, 0);
    EXPECT_EQ(d.failures.size(), 1u);
    EXPECT_EQ(AppleIdThirdAuthMgr::finalAppleIDCred()->user, "user-b");
}

TEST_F(AppleSignIn, OnThisDesktopItFailsOnceOnTheNextTurnAndLogsIt)
{
    // Replaces the fixture's fake after the manager was made, so the test relies on the manager
    // looking up the authorization when a sign-in starts.
    ScopedSeam<AppleIdAuthorization> linux{std::make_shared<LinuxAppleIdAuthorization>()};
    AppleOutcome o;
    mgr->signInWithAppleIDSucceed(o.succeed(), o.failed());
    EXPECT_TRUE(o.failures.empty()) << "not inside the call";
    // Runs the queued turn that delivers the failure.
    scene.drain();
    EXPECT_EQ(o.failures, std::vector<int64_t>{AccThirdAuthMgr::kUnavailable});
    EXPECT_EQ(o.succeeded, 0);
    EXPECT_EQ(syslog->Count("AppleID auth failed!, code:1001, description:not available on this system"), 1u);
    // And it may be asked again.
    mgr->signInWithAppleIDSucceed(o.succeed(), o.failed());
    scene.drain();
    // The same outcome served both starts, so two failures mean exactly one for each.
    EXPECT_EQ(o.failures.size(), 2u);
}

}  // namespace
