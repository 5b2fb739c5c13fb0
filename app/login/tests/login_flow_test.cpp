/*
 * Follows a logon from the password to the moment the daemon receives the tokens, and compares the
 * phases and account states published on the way. The fixture account chosen sets the course:
 * alice and hank go through, frank meets a notice, grace and ivy are stopped for a further step.
 * Other tests hand a model straight to the coordinator to reach its refusals and its reset. A
 * completed run passes the logon check and the info query before the hand-over, which comes after
 * the final phase and needs a wait of its own. Counts are mostly taken after the queue is drained,
 * so that a surplus call would show.
 */
#include <gtest/gtest.h>

#include "app/login/ruz_prohibition.h"
#include "app/login/tests/login_flow_env.h"

namespace {

using logintest::FlowFixture;
using logintest::LogonOutcome;

// A completion's arguments.
struct FlowEnd {
    // The phase starts at -1 because 0 is the idle phase: a completion that did not run cannot be
    // mistaken for one that reported idle.
    int calls = 0;
    int64_t phase = -1;
    RuzOptionalError error;
};
// Builds a completion that stores its arguments in the given record, which must outlive the run.
// It also checks that the coordinator answers on the main queue, and it counts calls so that a
// repeated answer can be seen.
RuzLoginFlowCoordinator::Completion EndInto(FlowEnd& e)
{
    return [&e](int64_t phase, const RuzOptionalError& error) {
        ++e.calls;
        e.phase = phase;
        e.error = error;
        EXPECT_TRUE(MainQueue::IsCurrent());
    };
}

class LoginFlow : public FlowFixture {};

TEST_F(LoginFlow, PasswordLogonSignsInChecksLoadsAndHandsTheTokensToTheDaemon)
{
    SignIn("alice", RuzLoginFlowPhaseCompleted);
    // Check, info query, completed: each phase is published once and in this order.
    EXPECT_EQ(phases, (std::vector<int64_t>{1, 2, 4}));
    EXPECT_EQ(states, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(mgr->accountState(), RuzAccMgr::kLoggedIn);
    EXPECT_EQ(flow->lastLogonCheckResult(), RuzLogonCheckResultPass);
    // Compared with a null value on purpose. JsonCpp compares types too, so an empty list or
    // object would not be equal.
    EXPECT_EQ(flow->lastFailedRequests(), Json::Value());
    EXPECT_EQ(data_ready, 1);
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(PeerCount("/softwares/RUZ_ENT_VISITOR_MAC_LOCAL/prohibition"), 1u);
    ASSERT_EQ(PeerCount("/client/v2/security/otp/check"), 1u);
    EXPECT_EQ(peer->api().ReceivedOn("/client/v2/security/otp/check")[0].query_params().at("mqtt_client_id"),
              "mqtt-test-client");
    // The account record and the plan reached the post-logon data.
    EXPECT_EQ(mgr->userid(), "77");
    EXPECT_EQ(mgr->serviceTypeId(), 2u);
    // Reads the account back from storage instead of asking the manager, so the test covers what
    // was written.
    auto stored = RuzCurrentAccountStorage::loadCurrentAccount();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accountName, "alice");
    EXPECT_TRUE(stored->logonSuccess);
    EXPECT_EQ(stored->uidAccessToken(), mgr->uidToken());
    EXPECT_EQ(stored->accountLevel, 2u);
    EXPECT_TRUE(mgr->logonCheckPassed());
    // The run is completed before the daemon has the tokens, hence a separate wait. The drain
    // after it gives a second hand-over the chance to appear before the count is compared with 1.
    ASSERT_TRUE(env.Until([this] { return !DaemonCalls("ChangeTokenInfo").empty(); }, 10000));
    env.rt().RunUntilIdle();
    const auto sent = DaemonCalls("ChangeTokenInfo");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].parameters["token"].asString(), mgr->uidToken());
    // Without this line, two empty strings would satisfy the comparison above.
    EXPECT_FALSE(mgr->uidToken().empty());
    // A member account has no maker token: none of its keys (the daemon keeps what it holds).
    EXPECT_FALSE(sent[0].parameters.isMember("zovo_token"));
    // Other neighbours write to the same journal, so the entry is counted rather than the whole
    // journal compared.
    EXPECT_EQ(std::count(journal->begin(), journal->end(), "RuzUpgradeManager queryVersionUpgrade"), 1);
}

TEST_F(LoginFlow, AMakerAccountsSignInHandsTheDaemonBothTokensForItsLocalAuthorization)
{
    // The daemon's local authorization service learns the signed-in account
    // from the maker token: the sign-in hands it over with the uid token.
    SignIn("hank", RuzLoginFlowPhaseCompleted);
    ASSERT_TRUE(env.Until([this] { return !DaemonCalls("ChangeTokenInfo").empty(); }, 10000));
    env.rt().RunUntilIdle();
    const auto sent = DaemonCalls("ChangeTokenInfo");
    ASSERT_EQ(sent.size(), 1u);
    const Json::Value& p = sent[0].parameters;
    const auto logon = mgr->logonModel();
    // Guards the pointers that are dereferenced below.
    ASSERT_TRUE(logon && logon->token && logon->zovo_token);
    EXPECT_FALSE(mgr->zovoToken().empty());
    // The two tokens must differ, or the comparisons below could not tell if they had been
    // swapped.
    EXPECT_NE(mgr->zovoToken(), mgr->uidToken());
    EXPECT_EQ(p["token"].asString(), mgr->uidToken());
    EXPECT_EQ(p["zovo_token"].asString(), mgr->zovoToken());
    EXPECT_EQ(p["zovo_refresh_token"].asString(), logon->zovo_token->refresh_token);
    ASSERT_TRUE(p["zovo_refresh_timeout"].isInt64());
    // The model keeps the expiry as text while the daemon gets a 64-bit number, so the number is
    // turned back into text here: a sent 86400 has to match "86400".
    EXPECT_EQ(std::to_string(p["zovo_refresh_timeout"].asInt64()), logon->zovo_token->refresh_expires);
    ASSERT_TRUE(p["zovo_create_token"].isInt64());
    EXPECT_GT(p["zovo_create_token"].asInt64(), 0);
    // Presence is tested separately because reading a missing key of a constant JSON object gives
    // null, and null reads as an empty string.
    for (const char* k : {"zovo_token", "zovo_refresh_token", "zovo_refresh_timeout", "zovo_create_token"})
        EXPECT_TRUE(p.isMember(k)) << k;
}

TEST_F(LoginFlow, ARenewedUidTokenReachesTheDaemonWithTheMakerToken)
{
    SignIn("hank", RuzLoginFlowPhaseCompleted);
    // Waits for the sign-in's own hand-over first, so that it is entry 0 and the renewal's two are
    // entries 1 and 2.
    ASSERT_TRUE(env.Until([this] { return DaemonCalls("ChangeTokenInfo").size() == 1; }, 10000));
    const std::string uid_before = mgr->uidToken();
    const std::string zovo_before = mgr->zovoToken();
    // Two hours later both tokens are stale.
    env.rt().SetWallClockMs(env.rt().WallClockMs() + 7200 * 1000);
    LogonOutcome renewal;
    mgr->refreshLogonTokens(OkInto(renewal), FailInto(renewal));
    ASSERT_TRUE(env.Until([&renewal] { return renewal.calls > 0; }, 30000));
    ASSERT_TRUE(renewal.ok) << renewal.code << " " << renewal.message;
    // Waits for at least three, then drains and asks for exactly three; a fourth hand-over would
    // fail the test instead of going unseen.
    ASSERT_TRUE(env.Until([this] { return DaemonCalls("ChangeTokenInfo").size() >= 3; }, 10000));
    env.rt().RunUntilIdle();
    const auto sent = DaemonCalls("ChangeTokenInfo");
    // A hand-over after each renewed token: the uid token's, then the maker
    // token's, which carries both new ones.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(mgr->uidToken(), uid_before);
    EXPECT_NE(mgr->zovoToken(), zovo_before);
    EXPECT_EQ(sent[1].parameters["token"].asString(), mgr->uidToken());
    // The uid token is renewed first, so this hand-over still carries the old maker token. The
    // daemon holds a mixed pair until the next one arrives.
    EXPECT_EQ(sent[1].parameters["zovo_token"].asString(), zovo_before);
    EXPECT_EQ(sent[2].parameters["token"].asString(), mgr->uidToken());
    EXPECT_EQ(sent[2].parameters["zovo_token"].asString(), mgr->zovoToken());
}

TEST_F(LoginFlow, WrongPasswordFailsWithTheServersCodeAndStartsNothing)
{
    LogonOutcome o;
    mgr->logonWithAccount("alice", "not-her-password", OkInto(o), FailInto(o));
    ASSERT_TRUE(env.Until([&o] { return o.calls > 0; }));
    // Gives a run that was wrongly started the time to publish a phase before the list is expected
    // to be empty.
    env.rt().RunUntilIdle();
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.code, 401) << "the request layer's code, unchanged";
    EXPECT_FALSE(o.message.empty());
    EXPECT_TRUE(phases.empty());
    EXPECT_EQ(flow->currentPhase(), RuzLoginFlowPhaseIdle);
    EXPECT_FALSE(RuzCurrentAccountStorage::loadCurrentAccount());
}

TEST_F(LoginFlow, ForcedNoticeFailsTheRunThenResetsAndAsksForTheNotice)
{
    // The logon itself succeeds, as SignIn requires; the notice turns up in the check after it.
    // The wait is for idle because the failed phase is only passed through.
    SignIn("frank", RuzLoginFlowPhaseIdle);
    EXPECT_EQ(phases, (std::vector<int64_t>{1, 5, 0}));
    EXPECT_EQ(mgr->accountState(), RuzAccMgr::kLoggedOut);
    EXPECT_EQ(notices, 1);
    // The notice is looked up before the second-factor check, so a blocked account does not get as
    // far as that request.
    EXPECT_EQ(PeerCount("/client/v2/security/otp/check"), 0u);
    auto cached = RuzProhibition::needProhibitionForUser("frank");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->ruzProhibitionType, 2);
    EXPECT_EQ(cached->title, "Blocked");
    ASSERT_TRUE(mgr->apiData()->lastProhibitionNotice);
    EXPECT_TRUE(DaemonCalls("ChangeTokenInfo").empty());
}

TEST_F(LoginFlow, SecondFactorStopsTheRunAndAVerifiedCodeResumesItWithANewToken)
{
    SignIn("grace", RuzLoginFlowPhaseInterrupted);
    EXPECT_EQ(phases, (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(flow->lastLogonCheckResult(), RuzLogonCheckResultOtpVerify);
    // The context keeps the server's raw type, 4, while the result holds the mapped value, 5. The
    // list {3, 4} passed below is therefore compared with the mapped value: against the raw type
    // it would match and resume the run.
    EXPECT_EQ(flow->lastLogonCheckContext()["type"].asInt(), 4);
    EXPECT_EQ(mgr->accountState(), RuzAccMgr::kLoggingIn);
    const std::string first = mgr->uidToken();

    // The binding list does not resume a verification case.
    flow->resumeInterruptedPostLoginPipelineIfLastCheckMatchesAny({3, 4});
    env.rt().RunUntilIdle();
    EXPECT_EQ(flow->currentPhase(), RuzLoginFlowPhaseInterrupted);

    // Without a check block a "change-device" question fails.
    LogonOutcome refused;
    // Passes no check block, so nobody can agree to the change of device. The call must end in the
    // failure block and leave the held token as it was.
    mgr->verifyOtpAuthorizeWithType(1, "975310", nullptr, [] { ADD_FAILURE(); }, FailInto(refused));
    ASSERT_TRUE(env.Until([&] { return refused.calls > 0; }));
    EXPECT_EQ(refused.message, "change-device requires confirmation");
    EXPECT_EQ(mgr->uidToken(), first);

    std::string asked;
    bool verified = false;
    // The check block receives a continuation and the name of the other client. Verification goes
    // on when the continuation is called, as it is here at once.
    mgr->verifyOtpAuthorizeWithType(
        1, "975310",
        [&asked](std::function<void()> go, const std::string& client) {
            asked = client;
            go();
        },
        [&verified] { verified = true; }, [](int64_t c, const std::string& m, const Json::Value&) {
            ADD_FAILURE() << c << " " << m;
        });
    ASSERT_TRUE(env.Until([&] { return verified; }));
    EXPECT_EQ(asked, "grace-laptop");
    ASSERT_TRUE(SettlesIn(RuzLoginFlowPhaseCompleted));
    // The run goes from 3 straight to 2: a verified code resumes at the info query, without a
    // second check phase.
    EXPECT_EQ(phases, (std::vector<int64_t>{1, 3, 2, 4}));
    EXPECT_NE(mgr->uidToken(), first);
    // The token issued for the code has to replace the first one in storage as well as in the
    // manager.
    EXPECT_EQ(RuzCurrentAccountStorage::loadCurrentAccount()->uidAccessToken(), mgr->uidToken());
    // The check is not repeated on the way back.
    EXPECT_EQ(PeerCount("/client/v2/security/otp/check"), 1u);
    ASSERT_TRUE(env.Until([this] { return !DaemonCalls("ChangeTokenInfo").empty(); }, 10000));
    env.rt().RunUntilIdle();
    // One hand-over in all, and it carries the second token: the interrupted run sent nothing to
    // the daemon.
    ASSERT_EQ(DaemonCalls("ChangeTokenInfo").size(), 1u);
    EXPECT_EQ(DaemonCalls("ChangeTokenInfo")[0].parameters["token"].asString(), mgr->uidToken());
}

TEST_F(LoginFlow, DeviceConfirmationContinuesWithTheOneTimeToken)
{
    SignIn("ivy", RuzLoginFlowPhaseInterrupted);
    EXPECT_EQ(flow->lastLogonCheckResult(), RuzLogonCheckResultDeviceChanged);
    EXPECT_EQ(flow->lastLogonCheckContext()["client_name"].asString(), "ivy-desktop");
    FlowEnd wrongPhase;
    FlowEnd end;
    // The one-time token comes from the context of the interrupted check. Unlike a verified code,
    // it starts the check again.
    flow->continueAfterOtpConfirmWithOtpCheckToken(flow->lastLogonCheckContext()["token"].asString(), EndInto(end));
    ASSERT_TRUE(env.Until([&] { return end.calls > 0; }));
    EXPECT_EQ(end.phase, RuzLoginFlowPhaseCompleted);
    EXPECT_FALSE(end.error);
    EXPECT_EQ(phases, (std::vector<int64_t>{1, 3, 1, 2, 4}));
    // Entry 0 is the check that was interrupted; entry 1 is the repeated one, which must carry the
    // token as a query item.
    EXPECT_EQ(peer->api().ReceivedOn("/client/v2/security/otp/check")[1].query_params().at("token"), "confirm-ivy");
    // The flow is completed by now, so there is no interruption to continue from and the call is
    // refused for its phase.
    flow->continueAfterOtpConfirmWithOtpCheckToken("again", EndInto(wrongPhase));
    ASSERT_TRUE(env.Until([&] { return wrongPhase.calls > 0; }));
    EXPECT_EQ(wrongPhase.error->code, RuzLoginFlowCoordinator::kErrorInvalidPhase);
}

TEST_F(LoginFlow, RefusalsLeaveTheRunAlone)
{
    // Nothing held: error 2 and one notification.
    FlowEnd none;
    flow->startPostLoginPipelineWithLogonModel(nullptr, EndInto(none));
    env.rt().RunUntilIdle();
    EXPECT_EQ(none.phase, RuzLoginFlowPhaseFailed);
    ASSERT_TRUE(none.error);
    EXPECT_EQ(none.error->code, RuzLoginFlowCoordinator::kErrorNoLogonModel);
    EXPECT_EQ(none.error->localizedDescription, "logonModel is nil");
    EXPECT_EQ(none.error->domain, RuzLoginFlowCoordinator::errorDomain());
    // The run fails before its check begins: 5 is published without a 1 before it.
    EXPECT_EQ(phases, (std::vector<int64_t>{5}));

    // A second start while the first runs: error 1, the first completes.
    auto [access, refresh] = peer->api().IssueTokens("alice");
    auto model = logintest::Account("alice");
    // The model is built by hand with tokens the peer has issued, so no logon request is needed.
    // The clock counts milliseconds and is divided by 1000 to give the token its time in seconds.
    model->token = std::make_shared<RuzAccTokenModel>(access, env.rt().WallClockMs() / 1000, refresh);
    FlowEnd first, second, otp;
    // Starts from the failed phase left by the case above, which does not block a new run.
    flow->startPostLoginPipelineWithLogonModel(model, EndInto(first));
    // Made before the queue has run again, so the first run is still busy. The refused caller is
    // told "failed", yet the flow's own phase is left to the first run.
    flow->startPostLoginPipelineWithLogonModel(model, EndInto(second));
    flow->continueAfterOtpConfirmWithOtpCheckToken("tk", EndInto(otp));
    ASSERT_TRUE(env.Until([&] { return first.calls > 0; }));
    env.rt().RunUntilIdle();
    EXPECT_EQ(second.phase, RuzLoginFlowPhaseFailed);
    EXPECT_EQ(second.error->code, RuzLoginFlowCoordinator::kErrorBusy);
    EXPECT_EQ(otp.error->code, RuzLoginFlowCoordinator::kErrorBusy);
    EXPECT_EQ(first.phase, RuzLoginFlowPhaseCompleted);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(PeerCount("/client/v2/security/otp/check"), 1u);

    FlowEnd empty;
    // The flow is completed here, so the phase would be wrong as well. The error still names the
    // empty token, which shows that the token is looked at before the phase.
    flow->continueAfterOtpConfirmWithOtpCheckToken(std::nullopt, EndInto(empty));
    env.rt().RunUntilIdle();
    EXPECT_EQ(empty.error->localizedDescription, "otpCheckToken is empty");
}

TEST_F(LoginFlow, AResetOvertakesTheRunWhichThenChangesAndPersistsNothing)
{
    peer->api().SetOverride("GET", "/client/v2/visitor/get-info", 0, "", 300);
    auto [access, refresh] = peer->api().IssueTokens("alice");
    auto model = logintest::Account("alice");
    model->token = std::make_shared<RuzAccTokenModel>(access, env.rt().WallClockMs() / 1000, refresh);
    FlowEnd end;
    flow->startPostLoginPipelineWithLogonModel(model, EndInto(end));
    // The reset has to land while the info query is open, after the check has passed and before
    // anything is stored as logged in.
    ASSERT_TRUE(env.Until([&] { return flow->currentPhase() == RuzLoginFlowPhaseInfoQuery; }));
    flow->resetToIdle();
    // A reset run still answers its caller, with the idle phase and an error of its own, so nobody
    // is left waiting.
    ASSERT_TRUE(env.Until([&] { return end.calls > 0; }));
    env.rt().RunUntilIdle();
    EXPECT_EQ(end.phase, RuzLoginFlowPhaseIdle);
    ASSERT_TRUE(end.error);
    EXPECT_EQ(end.error->code, RuzLoginFlowCoordinator::kErrorReset);
    EXPECT_EQ(end.error->localizedDescription, "login flow was reset");
    EXPECT_EQ(flow->currentPhase(), RuzLoginFlowPhaseIdle);
    // The check had passed in this run; the reset takes that result back too.
    EXPECT_EQ(flow->lastLogonCheckResult(), RuzLogonCheckResultFailed);
    EXPECT_NE(mgr->accountState(), RuzAccMgr::kLoggedIn);
    EXPECT_TRUE(DaemonCalls("ChangeTokenInfo").empty());
}

TEST_F(LoginFlow, ACheckRequestThatFailsEndsTheRunInFailureWithTheServersCode)
{
    // The HTTP status is 403 and the body's code 403077. The run's error must report the code from
    // the body.
    peer->api().SetOverride("GET", "/client/v2/security/otp/check", 403, R"({"code":403077,"message":"denied"})");
    // The logon is expected to succeed here as well; it is the check after it that fails, which
    // ends in a logged-out account.
    SignIn("alice", RuzLoginFlowPhaseFailed);
    EXPECT_EQ(phases, (std::vector<int64_t>{1, 5}));
    ASSERT_TRUE(flow->lastError());
    EXPECT_EQ(flow->lastError()->code, 403077);
    EXPECT_EQ(flow->lastLogonCheckResult(), RuzLogonCheckResultFailed);
    EXPECT_EQ(mgr->accountState(), RuzAccMgr::kLoggedOut);
}

TEST_F(LoginFlow, CheckWithoutNetworkSendsNothing)
{
    auto model = logintest::Account("alice");
    env.reach().Set(false);
    std::vector<int64_t> results;
    mgr->checkAfterTokenWithLogonModel(model, [&](int64_t r, const Json::Value&) { results.push_back(r); }, nullptr);
    mgr->checkAfterTokenWithLogonModel(std::make_shared<RuzAccLogonModel>(),
                                       [&](int64_t r, const Json::Value&) { results.push_back(r); }, nullptr);
    env.rt().RunUntilIdle();
    // The network is off for both calls, yet the empty model is reported as having no token. The
    // token is thus looked at before the network.
    EXPECT_EQ(results, (std::vector<int64_t>{RuzLogonCheckResultNoNetwork, RuzLogonCheckResultNoToken}));
    EXPECT_TRUE(peer->api().Received().empty());
}

TEST(LogonCheck, AnswerTypesMapAndAnythingElseFailsClosed)
{
    // Pairs of the answer's type and the expected result. Only the whole numbers 0 to 7 have a
    // meaning; the rest must give 11. JsonCpp would convert some of the others: true to 1, and 3.5
    // to 3, which maps to 0 just as type 0 does. The last row is 2^63, one more than a signed
    // 64-bit number can hold.
    const std::vector<std::pair<Json::Value, int64_t>> rows = {
        {0, 0}, {1, 3}, {2, 4}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 11}, {-1, 11},
        {Json::Value(), 11}, {"3", 11}, {true, 11}, {3.5, 11}, {Json::Value(Json::UInt64(1) << 63), 11},
    };
    for (const auto& [type, want] : rows) EXPECT_EQ(RuzLoginAccMgr::_mapOtpTypeToCheckResult(type), want) << type;
}

}  // namespace
