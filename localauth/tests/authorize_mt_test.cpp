// The account's read-change-stores racing: a new sign-on and the user's
// answer each change their own fields of the one stored account, and neither
// change is lost to the other's copy.
#include <gtest/gtest.h>

#include <thread>

#include "base/manual_clock.h"
#include "localauth/authorize_service.h"
#include "localauth/tests/authorize_support.h"

namespace localauth {
namespace {

TEST(LocalAuthorizeMt, RacingSignOnAndAnswerLosesNeither)
{
    ManualClock clock;
    CScopedProcessClock scope(clock);
    const int64_t now = 1797433200;
    clock.SetUnixSeconds(now);
    auto fake = std::make_shared<localauth_test::FakeUserAuth>();
    SDKManager accounts;
    SignOnKey sign_on;
    LocalAuthorizeService svc(fake, accounts, localauth_test::TestSettings(), sign_on);
    const std::string answer =
        R"({"success":true,"data":{"received_event":1003,"payload":{"confirm":false,"access_token":"","auth_uri":"u","auth_provider":"p"}}})";
    for (int round = 0; round < 200; ++round) {
        ASSERT_FALSE(accounts.UpdateCurrentAccountInfo(R"({"account":"alice","userid":42,"auth_status":1,"code":"c","state":"s"})"));
        std::thread a([&] {
            GenSignatureKeyResponse out;
            EXPECT_FALSE(svc.GenSignatureKey(localauth_test::PageContext(),
                                             {std::to_string(now), localauth_test::PageSignature(now, localauth_test::kPageKey),
                                              "rd" + std::to_string(round)},
                                             out));
        });
        std::thread b([&] { HandleAuthResultEvent(accounts, fake.get(), 1, answer); });
        a.join();
        b.join();
        std::optional<AccountInfo> acc = accounts.GetCurrentAccount();
        ASSERT_TRUE(acc);
        // The answer's fields survive the sign-on's store, and the sign-on's
        // reset of code and state survives the answer's.
        EXPECT_EQ(acc->auth_uri, "u") << round;
        EXPECT_EQ(acc->auth_provider, "p") << round;
        EXPECT_EQ(acc->code, "") << round;
        EXPECT_EQ(acc->state, "") << round;
        EXPECT_TRUE(acc->auth_status == 0 || acc->auth_status == 3) << round;
    }
}

}  // namespace
}  // namespace localauth
