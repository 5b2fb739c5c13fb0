// Start-up: the twelve managers in their order, the pending ones saying so.
#include <gmock/gmock.h>

#include "app/shell/app_delegate.h"
#include "app/shell/tests/shell_fixture.h"

namespace {

class StartUp : public ShellFixture {};

TEST_F(StartUp, TwelveStepsInOrder)
{
    std::vector<LaunchStep> steps = AppDelegate::defaultSteps();
    ASSERT_EQ(steps.size(), 12u);
    const std::vector<std::string> names = {
        "ZovoDynamicDomainService initWithStorage", "RuzMacNotifyUtility share",
        "RUZAnalyticsManager appLaunchConfig",      "GSKeyChainDataManager saveUUID",
        "RuzMessageDB createMessageTable",          "RuzOcRpcAcceptor sharedAdapter",
        "RuzMacStatusMenu share",                   "RuzRpcVpnManager config",
        "RuzTesksafeUtility defaultManager",        "RuzConfigurationManager syncSSLVerification",
        "setLogger",                                "RuzVpnManager defaultManager",
    };
    std::vector<std::string> ran;
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].name, names[i]);
        steps[i].run = [&ran, name = steps[i].name] { ran.push_back(name); };
    }
    AppDelegate::_configMgrs(steps);
    EXPECT_EQ(ran, names);

    // A pending step logs that it was skipped.
    AppDelegate::_configMgrs({AppDelegate::defaultSteps()[0]});
    EXPECT_TRUE(log_->has("I [AppDelegate] ZovoDynamicDomainService initWithStorage: not part of this build yet, skipped"));
    EXPECT_THAT(AppDelegate::launchLine(), ::testing::MatchesRegex(R"(\*\*\*\*\* Open Razeduzo .*\*\*\*\*\*)"));
}

}  // namespace
