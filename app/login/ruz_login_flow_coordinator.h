// The spine of signing in: every logon ends, once the server has issued a
// token and the logon model holds it, in startPostLoginPipelineWithLogonModel.
// The coordinator then drives the post-logon pipeline (the logon check, the
// account manager's post-logon information query, the hand-over of the
// tokens to the daemon), keeps the pipeline's phase and posts each change,
// and lets the second-factor screens resume a pipeline that stopped for a
// user step. One per process; any thread may call; every block and
// notification arrives on the main queue.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/api/models/ruz_acc_logon_model.h"
#include "app/login/ruz_error.h"
#include "app/shell/neighbours/window_neighbours.h"

enum RuzLoginFlowPhase : int64_t {
    RuzLoginFlowPhaseIdle = 0,
    RuzLoginFlowPhaseLogonCheck = 1,
    RuzLoginFlowPhaseInfoQuery = 2,
    RuzLoginFlowPhaseInterrupted = 3,  // a user step is due, or the check could not run
    RuzLoginFlowPhaseCompleted = 4,
    RuzLoginFlowPhaseFailed = 5,
};

enum RuzLogonCheckResult : int64_t {
    RuzLogonCheckResultPass = 0,
    RuzLogonCheckResultForceProhibition = 1,
    RuzLogonCheckResultPassWithProhibitionNotice = 2,
    RuzLogonCheckResultOtpBindFirst = 3,   // first binding of the dynamic token
    RuzLogonCheckResultOtpBindResume = 4,  // a binding case, resumed with 3
    RuzLogonCheckResultOtpVerify = 5,      // default or dynamic-token verification
    RuzLogonCheckResultOtpMobileApprove = 6,
    RuzLogonCheckResultOtpVerifyResume = 7,  // resumed with 5 and 6
    RuzLogonCheckResultDeviceChanged = 8,    // confirm with the answer's one-time "token"
    RuzLogonCheckResultNoNetwork = 9,
    RuzLogonCheckResultNoToken = 10,
    RuzLogonCheckResultFailed = 11,  // also the value while idle
};

// Posted on the main queue at every phase change (RuzLoginFlowCoordinator-
// PhaseDidChangeNotification, window_neighbours.h); object the coordinator.
inline constexpr const char* RuzLoginFlowCoordinatorPreviousPhaseUserInfoKey =
    "RuzLoginFlowCoordinatorPreviousPhaseUserInfoKey";

class RuzLoginFlowCoordinator : public std::enable_shared_from_this<RuzLoginFlowCoordinator> {
public:
    // The final phase (3, 4 or 5; 0 for a run that a reset overtook) and the
    // error (none unless 5 or 0).
    using Completion = std::function<void(int64_t phase, const RuzOptionalError& error)>;

    enum ErrorCode : int64_t {
        kErrorBusy = 1,          // "login flow is busy"
        kErrorNoLogonModel = 2,  // "logonModel is nil"
        kErrorInvalidPhase = 3,  // "invalid phase for otp confirm"
        kErrorOtp = 4,           // "otpCheckToken is empty" / "last check result is not otp-required"
        kErrorForceProhibition = 5,
        kErrorReset = 6,  // "login flow was reset": the run was overtaken by resetToIdle
    };
    // The provider setting holding the error domain's prefix.
    static constexpr const char* kErrorDomainPrefixSetting = "login_flow_error_domain_prefix";

    static std::shared_ptr<RuzLoginFlowCoordinator> shared();
    // The prefix (a setting, the bundle identifier and "." by default)
    // followed by "RuzLoginFlowCoordinator".
    static std::string errorDomain();

    // Runs the whole pipeline for `model` (nothing: the account manager's
    // model). The completion is called at most once, on the main queue.
    void startPostLoginPipelineWithLogonModel(RuzAccLogonModelPtr model, Completion completion);
    // After a login was confirmed on another device (result 8): the check is
    // repeated with the one-time token, then the info query runs.
    void continueAfterOtpConfirmWithOtpCheckToken(const std::optional<std::string>& otpCheckToken,
                                                  Completion completion);
    // After a second factor was verified and its token applied: straight to
    // the info query when the last check result is one of `results`.
    void resumeInterruptedPostLoginPipelineIfLastCheckMatchesAny(const std::vector<int64_t>& results);
    // Forgets the run: phase 0; a run still in flight finishes as stale (it
    // changes and persists nothing; its completion gets phase 0 and error 6).
    void resetToIdle();

    int64_t currentPhase() const;
    // A run is under way (the check or the info query): a start now is refused.
    bool isBusy() const;
    int64_t previousPhase() const;
    int64_t lastLogonCheckResult() const;
    // The otp/check answer, or the notice's dictionary for result 1; null when none.
    Json::Value lastLogonCheckContext() const;
    RuzOptionalError lastError() const;
    // Request name to "code=%ld, message=%@" of the last completed run; null when none.
    Json::Value lastFailedRequests() const;
    // The second-factor method chosen on the OTP sheet (1 or 2; 0 other; -1 none).
    int64_t loginOtpAuthorizeVerifyType() const;
    void setLoginOtpAuthorizeVerifyType(int64_t type);

    // Tests: a fresh coordinator in place of the shared one (nothing: a new
    // one is made on the next use); returns the previous.
    static std::shared_ptr<RuzLoginFlowCoordinator> installSharedForTesting(
        std::shared_ptr<RuzLoginFlowCoordinator> coordinator);
    static std::shared_ptr<RuzLoginFlowCoordinator> create();

private:
    struct Run;
    RuzLoginFlowCoordinator() = default;

    static RuzError makeError(int64_t code, const std::string& text);
    void _switchPhase(int64_t phase);
    void _postPhaseDidChangeOnMainQueue();
    Json::Value _phaseChangeUserInfoSnapshot() const;
    // The run is the latest and has not finished.
    bool isCurrent(const std::shared_ptr<Run>& run) const;
    void runCheck(const std::shared_ptr<Run>& run, const RuzAccLogonModelPtr& model);
    void runOtpConfirm(const std::shared_ptr<Run>& run, const std::string& token, const RuzAccLogonModelPtr& model);
    void runInfoQuery(const std::shared_ptr<Run>& run, int64_t checkResult, const Json::Value& payload);
    void finish(const std::shared_ptr<Run>& run, int64_t phase, const RuzOptionalError& error,
                const Json::Value& failedRequests);
    void refuse(const Completion& completion, const RuzError& error);

    mutable std::recursive_mutex mu_;
    bool busy_ = false;
    uint64_t generation_ = 0;
    int64_t currentPhase_ = RuzLoginFlowPhaseIdle;
    int64_t previousPhase_ = RuzLoginFlowPhaseIdle;
    int64_t lastLogonCheckResult_ = RuzLogonCheckResultFailed;
    Json::Value lastLogonCheckContext_;
    RuzOptionalError lastError_;
    Json::Value lastFailedRequests_;
    int64_t loginOtpAuthorizeVerifyType_ = -1;
};
