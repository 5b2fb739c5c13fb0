/*
 * Drives the steps that follow a login: a logon check, then an info query, with an OTP confirm or
 * a resume as the ways back in after the check interrupts. A start, confirm or resume claims the
 * pipeline under the lock by setting busy_ and taking a fresh generation, then hands a shared Run
 * to the asynchronous calls of RuzLoginAccMgr. Their callbacks hold the coordinator weakly and end
 * in finish(), which settles the run once and reports on the main queue. resetToIdle() bumps the
 * generation, so a run still in flight is recognised as stale when it reports. Phase, last result,
 * context, error and failed requests are shared state read and written under mu_.
 */
#include "app/login/ruz_login_flow_coordinator.h"

#include <algorithm>

#include "app/api/api_log.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/login/ruz_login_acc_mgr.h"

namespace {
constexpr const char* kTag = "[RuzLoginFlowCoordinator]";

std::mutex& SharedMutex()
{
    static std::mutex mu;
    return mu;
}

// Hands out a bare reference, so the caller must hold SharedMutex() for as long as it reads or
// replaces the slot.
std::shared_ptr<RuzLoginFlowCoordinator>& SharedSlot()
{
    static std::shared_ptr<RuzLoginFlowCoordinator> slot;
    return slot;
}

// A model that names nobody and holds no token is no model.
bool IsEmptyModel(const RuzAccLogonModelPtr& m)
{
    // One filled field is enough: a model with just a mobile number counts as usable, while null
    // or four blank fields do not.
    return !m || (m->accountName.empty() && m->mobile.empty() && !m->token && !m->zovo_token);
}

std::string NameOr(const RuzAccLogonModelPtr& m) { return m && !m->accountName.empty() ? m->accountName : "-"; }
}  // namespace

// One pipeline run: its generation (a reset starts a new one, so whatever
// the old run still reports is stale), the caller's completion, and how a
// completed run persists its model.
struct RuzLoginFlowCoordinator::Run {
    enum Kind { kStart, kOtpConfirm, kResume };
    uint64_t generation = 0;
    Kind kind = kStart;
    bool finished = false;  // under the coordinator's lock
    Completion completion;
};

// The instance has to live in a shared_ptr. The asynchronous steps take weak_from_this(), which
// would be empty otherwise, and their callbacks would then return without finishing the run.
std::shared_ptr<RuzLoginFlowCoordinator> RuzLoginFlowCoordinator::create()
{
    return std::shared_ptr<RuzLoginFlowCoordinator>(new RuzLoginFlowCoordinator());
}

std::shared_ptr<RuzLoginFlowCoordinator> RuzLoginFlowCoordinator::shared()
{
    // The lock spans both the test and the creation, so two first callers cannot build two
    // coordinators. create() must not take this mutex itself, because std::mutex is not recursive.
    std::lock_guard g(SharedMutex());
    auto& slot = SharedSlot();
    if (!slot) slot = create();
    return slot;
}

// Returns the coordinator that was installed before, so a test can put it back afterwards.
// Installing null empties the slot, and the next shared() call then creates a new instance.
std::shared_ptr<RuzLoginFlowCoordinator> RuzLoginFlowCoordinator::installSharedForTesting(
    std::shared_ptr<RuzLoginFlowCoordinator> coordinator)
{
    std::lock_guard g(SharedMutex());
    return std::exchange(SharedSlot(), std::move(coordinator));
}

// A configured prefix is used exactly as given, so it must bring its own trailing dot. Just the
// bundle fallback adds one: identifier "com.example.app" gives
// "com.example.app.RuzLoginFlowCoordinator". With neither a setting nor a bundle the domain starts
// with the dot.
std::string RuzLoginFlowCoordinator::errorDomain()
{
    std::string prefix;
    if (auto s = ProviderSettings::Current()) prefix = s->String(kErrorDomainPrefixSetting);
    if (prefix.empty()) {
        auto b = Bundle::Current();
        prefix = (b ? b->Identifier() : std::string()) + ".";
    }
    return prefix + "RuzLoginFlowCoordinator";
}

RuzError RuzLoginFlowCoordinator::makeError(int64_t code, const std::string& text)
{
    return RuzError{errorDomain(), code, text};
}

bool RuzLoginFlowCoordinator::isBusy() const
{
    std::lock_guard g(mu_);
    // The flag is tested along with the phase because a run sets busy_ under the lock and switches
    // the phase in a later step; the flag covers the gap between the two.
    return busy_ || currentPhase_ == RuzLoginFlowPhaseLogonCheck || currentPhase_ == RuzLoginFlowPhaseInfoQuery;
}

// The getters lock separately, so reading the current and the previous phase through two calls can
// straddle a switch. Use one snapshot where the pair must match.
int64_t RuzLoginFlowCoordinator::currentPhase() const
{
    std::lock_guard g(mu_);
    return currentPhase_;
}

int64_t RuzLoginFlowCoordinator::previousPhase() const
{
    std::lock_guard g(mu_);
    return previousPhase_;
}

int64_t RuzLoginFlowCoordinator::lastLogonCheckResult() const
{
    std::lock_guard g(mu_);
    return lastLogonCheckResult_;
}

Json::Value RuzLoginFlowCoordinator::lastLogonCheckContext() const
{
    std::lock_guard g(mu_);
    return lastLogonCheckContext_;
}

RuzOptionalError RuzLoginFlowCoordinator::lastError() const
{
    std::lock_guard g(mu_);
    return lastError_;
}

Json::Value RuzLoginFlowCoordinator::lastFailedRequests() const
{
    std::lock_guard g(mu_);
    return lastFailedRequests_;
}

// The pipeline steps here neither read nor change this value; it stays as set until resetToIdle()
// puts it back to -1.
int64_t RuzLoginFlowCoordinator::loginOtpAuthorizeVerifyType() const
{
    std::lock_guard g(mu_);
    return loginOtpAuthorizeVerifyType_;
}

void RuzLoginFlowCoordinator::setLoginOtpAuthorizeVerifyType(int64_t type)
{
    std::lock_guard g(mu_);
    loginOtpAuthorizeVerifyType_ = type;
}

// Reads both phases under one lock, so the pair belongs to the same moment. That moment is the
// call itself, not the switch that led to it.
Json::Value RuzLoginFlowCoordinator::_phaseChangeUserInfoSnapshot() const
{
    std::lock_guard g(mu_);
    Json::Value info(Json::objectValue);
    info[RuzLoginFlowCoordinatorPhaseUserInfoKey] = static_cast<Json::Int64>(currentPhase_);
    info[RuzLoginFlowCoordinatorPreviousPhaseUserInfoKey] = static_cast<Json::Int64>(previousPhase_);
    return info;
}

// The snapshot is taken when the block runs. If LogonCheck and InfoQuery are both entered before
// the main queue gets to run, both notifications carry InfoQuery as current and LogonCheck as
// previous. Observers should treat it as news of the present state, not as a log of switches.
void RuzLoginFlowCoordinator::_postPhaseDidChangeOnMainQueue()
{
    std::weak_ptr<RuzLoginFlowCoordinator> weak = weak_from_this();
    const void* sender = this;
    MainQueue::Async([weak, sender] {
        auto self = weak.lock();
        if (!self) return;
        NotificationCenter::Default().Post(RuzLoginFlowCoordinatorPhaseDidChangeNotification, sender,
                                           self->_phaseChangeUserInfoSnapshot());
    });
}

// Posts after the lock is released. This is for moves within a run; finish() sets the final phase
// itself, because error and busy_ must change together with it.
void RuzLoginFlowCoordinator::_switchPhase(int64_t phase)
{
    {
        std::lock_guard g(mu_);
        previousPhase_ = currentPhase_;
        currentPhase_ = phase;
    }
    _postPhaseDidChangeOnMainQueue();
}

// Turns a caller away without touching phase, last error or generation, so a run already in
// progress is not disturbed. Callers invoke it while holding mu_, which works because the
// completion is queued and not called on the spot. An empty completion is accepted.
void RuzLoginFlowCoordinator::refuse(const Completion& completion, const RuzError& error)
{
    MainQueue::Async([completion, error] {
        if (completion) completion(RuzLoginFlowPhaseFailed, error);
    });
}

// The answer holds for the moment of the call, as the lock is gone on return. Code that must write
// state for a live run repeats the same test under its own lock.
bool RuzLoginFlowCoordinator::isCurrent(const std::shared_ptr<Run>& run) const
{
    std::lock_guard g(mu_);
    return run->generation == generation_ && !run->finished;
}

// Claims the pipeline, settles which model to use and launches the logon check. The completion is
// reached through the main queue on the refused, no-model and finished paths alike.
void RuzLoginFlowCoordinator::startPostLoginPipelineWithLogonModel(RuzAccLogonModelPtr model, Completion completion)
{
    auto mgr = RuzLoginAccMgr::shared();
    auto run = std::make_shared<Run>();
    run->completion = std::move(completion);
    {
        std::lock_guard g(mu_);
        if (busy_ || currentPhase_ == RuzLoginFlowPhaseLogonCheck || currentPhase_ == RuzLoginFlowPhaseInfoQuery) {
            ApiLogWarning(std::string(kTag) + " startPostLoginPipelineWithLogonModel busy, phase=" +
                          std::to_string(currentPhase_));
            refuse(run->completion, makeError(kErrorBusy, "login flow is busy"));
            return;
        }
        // Claiming happens in the same locked section as the busy test, so of two simultaneous
        // starts one gets the run and the other is refused.
        busy_ = true;
        run->generation = ++generation_;
        lastLogonCheckContext_ = Json::Value();
        lastError_.reset();
        lastFailedRequests_ = Json::Value();
        // The fallback comes before the emptiness test. A null argument takes the manager's model,
        // whereas a non-null but blank argument counts as no model and is not replaced by the
        // manager's.
        if (!model) model = mgr->logonModel();
        if (IsEmptyModel(model)) model = nullptr;
        // The manager must hold the chosen model, since finish() later fetches it from there to
        // decide on persisting.
        if (model) mgr->setLogonModel(model);
    }
    if (!model) {
        const RuzError error = makeError(kErrorNoLogonModel, "logonModel is nil");
        {
            // The run has already claimed busy_ and a generation, so both the claim and the phase
            // are settled here under one lock. finish() is bypassed, so the manager gets no
            // failure event on this path.
            std::lock_guard g(mu_);
            run->finished = true;
            busy_ = false;
            previousPhase_ = currentPhase_;
            currentPhase_ = RuzLoginFlowPhaseFailed;
            lastError_ = error;
            lastFailedRequests_ = Json::Value();
        }
        _postPhaseDidChangeOnMainQueue();
        MainQueue::Async([run, error] {
            if (run->completion) run->completion(RuzLoginFlowPhaseFailed, error);
        });
        return;
    }
    _switchPhase(RuzLoginFlowPhaseLogonCheck);
    // Event 0 announces the start of a run to the manager; finish() sends 1 for Completed and 2
    // for Failed. An Interrupted run sends neither.
    mgr->_handleLoginFlowEvent(0, Json::Value(), std::nullopt);
    runCheck(run, model);
}

// Runs the check and routes its result: the two pass results go on to the info query, force
// prohibition fails the run, and the rest leave it Interrupted, from where an OTP confirm or a
// resume can pick it up.
void RuzLoginFlowCoordinator::runCheck(const std::shared_ptr<Run>& run, const RuzAccLogonModelPtr& model)
{
    std::weak_ptr<RuzLoginFlowCoordinator> weak = weak_from_this();
    RuzLoginAccMgr::shared()->checkAfterTokenWithLogonModel(
        model,
        [weak, run](int64_t result, const Json::Value& payload) {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard g(self->mu_);
                if (run->generation != self->generation_) {
                    self->finish(run, RuzLoginFlowPhaseIdle, std::nullopt, Json::Value());
                    return;
                }
                // A failed check reported first; its result still reads here.
                if (run->finished) {
                    self->lastLogonCheckResult_ = result;
                    self->lastLogonCheckContext_ = payload;
                    return;
                }
                // A pass is not recorded yet. It is handed to runInfoQuery(), which stores it once
                // the query succeeds. If the query fails, the last result keeps its earlier value
                // and the context stays null from the start of the run.
                if (result != RuzLogonCheckResultPass && result != RuzLogonCheckResultPassWithProhibitionNotice) {
                    self->lastLogonCheckResult_ = result;
                    self->lastLogonCheckContext_ = payload;
                }
            }
            if (result == RuzLogonCheckResultPass || result == RuzLogonCheckResultPassWithProhibitionNotice) {
                self->_switchPhase(RuzLoginFlowPhaseInfoQuery);
                self->runInfoQuery(run, result, payload);
            } else if (result == RuzLogonCheckResultForceProhibition) {
                // The run stays open until this block executes. An error callback arriving before
                // then finishes the run first, and its code is kept in place of
                // kErrorForceProhibition.
                MainQueue::Async([weak, run] {
                    if (auto s = weak.lock())
                        s->finish(run, RuzLoginFlowPhaseFailed, makeError(kErrorForceProhibition, "force prohibition"),
                                  Json::Value());
                });
            } else {
                self->finish(run, RuzLoginFlowPhaseInterrupted, std::nullopt, Json::Value());
            }
        },
        [weak, run](int64_t code, const std::string& message, const Json::Value&) {
            if (auto self = weak.lock()) self->finish(run, RuzLoginFlowPhaseFailed, makeError(code, message), Json::Value());
        });
}

// Last step after a passed check or OTP confirm. The check result and payload travel along in the
// callback so that they can be published together with success.
void RuzLoginFlowCoordinator::runInfoQuery(const std::shared_ptr<Run>& run, int64_t checkResult,
                                           const Json::Value& payload)
{
    std::weak_ptr<RuzLoginFlowCoordinator> weak = weak_from_this();
    RuzLoginAccMgr::shared()->queryPostLogonInfoWithSuccess(
        [weak, run, checkResult, payload](RuzAccApiDataPtr, const Json::Value& failed) {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard g(self->mu_);
                // Stored before finish(), so whoever is told of completion already reads the
                // matching result. The generation test keeps an overtaken run from overwriting
                // what a reset or a newer run has set.
                if (run->generation == self->generation_ && !run->finished) {
                    self->lastLogonCheckResult_ = checkResult;
                    self->lastLogonCheckContext_ = payload;
                }
            }
            // Requests that failed inside a successful query do not fail the run: it still
            // completes, and they end up in lastFailedRequests().
            self->finish(run, RuzLoginFlowPhaseCompleted, std::nullopt, failed);
        },
        [weak, run](int64_t code, const std::string& message, const Json::Value&) {
            if (auto self = weak.lock()) self->finish(run, RuzLoginFlowPhaseFailed, makeError(code, message), Json::Value());
        });
}

// Single exit for runs that reached the manager. State changes under the lock; notification,
// manager events, persisting and completion follow on the main queue. The phase argument is
// ignored for a stale run except in the log line.
void RuzLoginFlowCoordinator::finish(const std::shared_ptr<Run>& run, int64_t phase, const RuzOptionalError& error,
                                     const Json::Value& failedRequests)
{
    bool stale = false;
    Json::Value info;
    {
        std::lock_guard g(mu_);
        // The first report wins. A later success or error callback for the same run returns here,
        // so the completion is not called twice.
        if (run->finished) return;
        run->finished = true;
        // Example: a run holds generation 5 and a reset moves the counter to 6. When the run
        // reports, 5 differs from 6, so phase, error and busy_ stay untouched, as they may already
        // belong to a newer run.
        stale = run->generation != generation_;
        if (!stale) {
            previousPhase_ = currentPhase_;
            currentPhase_ = phase;
            busy_ = false;
            lastError_ = error;
            // Normalised so that readers need to test just for null: an empty object or a
            // non-object value is stored as null.
            lastFailedRequests_ = failedRequests.isObject() && !failedRequests.empty() ? failedRequests : Json::Value();
            // Unlike _postPhaseDidChangeOnMainQueue(), the phases are captured here, so the
            // notification describes this transition even if a new run starts before the block
            // executes.
            info[RuzLoginFlowCoordinatorPhaseUserInfoKey] = static_cast<Json::Int64>(currentPhase_);
            info[RuzLoginFlowCoordinatorPreviousPhaseUserInfoKey] = static_cast<Json::Int64>(previousPhase_);
        }
    }
    if (stale) {
        // A reset overtook the run: nothing it learnt is kept.
        ApiLogInfo(std::string(kTag) + " 流水线已重置，丢弃旧结果 phase=" + std::to_string(phase));
        const RuzError reset = makeError(kErrorReset, "login flow was reset");
        MainQueue::Async([run, reset] {
            // The caller still hears back after a reset, with phase Idle and kErrorReset, but not
            // until the old request reports.
            if (run->completion) run->completion(RuzLoginFlowPhaseIdle, reset);
        });
        return;
    }
    const void* sender = this;
    // The order matters to observers: notification first, then the manager's event and the persist
    // request, and the completion last, so it runs after the manager has been told the outcome.
    MainQueue::Async([run, phase, error, failedRequests, info, sender] {
        NotificationCenter::Default().Post(RuzLoginFlowCoordinatorPhaseDidChangeNotification, sender, info);
        auto mgr = RuzLoginAccMgr::shared();
        if (phase == RuzLoginFlowPhaseFailed) mgr->_handleLoginFlowEvent(2, Json::Value(), error);
        if (phase == RuzLoginFlowPhaseCompleted) {
            mgr->_handleLoginFlowEvent(1, failedRequests, std::nullopt);
            RuzAccLogonModelPtr model = mgr->logonModel();
            // The model is read afresh from the manager, not taken from the start of the run.
            // Without a uid access token nothing is persisted, yet the completion still reports
            // Completed.
            if (model && !model->uidAccessToken().empty()) {
                const bool otp = run->kind == Run::kOtpConfirm;
                ApiLogInfo(std::string(kTag) + (otp ? " OTP 登录成功" : " 登录成功") +
                           "，同步 token 到 Core，account=" + NameOr(model));
                // The entry point decides the reason: an OTP confirm, a resume, or otherwise a
                // plain start.
                const int64_t reason = otp                         ? RuzPersistReasonLoginFlowOtpConfirm
                                       : run->kind == Run::kResume ? RuzPersistReasonLoginFlowResume
                                                                   : RuzPersistReasonLoginFlowReady;
                mgr->persistCurrentLogonModelForReason(reason, RuzPersistOptionService);
            }
        }
        if (run->completion) run->completion(phase, error);
    });
}

// Second way into the pipeline, valid after a check left it Interrupted with an OTP result. The
// tests run in a fixed order (token, busy, phase, model, last result), and the first that fails
// decides the error code.
void RuzLoginFlowCoordinator::continueAfterOtpConfirmWithOtpCheckToken(const std::optional<std::string>& otpCheckToken,
                                                                       Completion completion)
{
    if (!otpCheckToken) {
        refuse(completion, makeError(kErrorOtp, "otpCheckToken is empty"));
        return;
    }
    auto mgr = RuzLoginAccMgr::shared();
    auto run = std::make_shared<Run>();
    run->kind = Run::kOtpConfirm;
    run->completion = std::move(completion);
    RuzAccLogonModelPtr model;
    {
        std::lock_guard g(mu_);
        if (busy_ || currentPhase_ == RuzLoginFlowPhaseLogonCheck || currentPhase_ == RuzLoginFlowPhaseInfoQuery) {
            refuse(run->completion, makeError(kErrorBusy, "login flow is busy"));
            return;
        }
        if (currentPhase_ != RuzLoginFlowPhaseInterrupted) {
            refuse(run->completion, makeError(kErrorInvalidPhase, "invalid phase for otp confirm"));
            return;
        }
        model = mgr->logonModel();
        if (IsEmptyModel(model)) {
            refuse(run->completion, makeError(kErrorNoLogonModel, "logonModel is nil"));
            return;
        }
        // Relies on the numeric order of the result constants: whatever lies from OtpBindFirst to
        // DeviceChanged, both included, counts as OTP-required. A constant added between them
        // would be accepted here as well.
        if (lastLogonCheckResult_ < RuzLogonCheckResultOtpBindFirst ||
            lastLogonCheckResult_ > RuzLogonCheckResultDeviceChanged) {
            refuse(run->completion, makeError(kErrorOtp, "last check result is not otp-required"));
            return;
        }
        busy_ = true;
        run->generation = ++generation_;
        // The context is cleared, but lastLogonCheckResult_ keeps the OTP result until the confirm
        // or the info query delivers a new one.
        lastLogonCheckContext_ = Json::Value();
        lastError_.reset();
        lastFailedRequests_ = Json::Value();
    }
    _switchPhase(RuzLoginFlowPhaseLogonCheck);
    // An interrupted run sends the manager no closing event, so the account may still be logging
    // in; the start event is sent just when it is not.
    if (mgr->accountState() != RuzAccMgr::kLoggingIn) mgr->_handleLoginFlowEvent(0, Json::Value(), std::nullopt);
    runOtpConfirm(run, *otpCheckToken, model);
}

void RuzLoginFlowCoordinator::runOtpConfirm(const std::shared_ptr<Run>& run, const std::string& token,
                                            const RuzAccLogonModelPtr& model)
{
    std::weak_ptr<RuzLoginFlowCoordinator> weak = weak_from_this();
    RuzLoginAccMgr::shared()->confirmOtpCheckWithToken(
        token, model,
        [weak, run](int64_t result, const Json::Value& payload) {
            auto self = weak.lock();
            if (!self) return;
            // finish() sorts out both cases: a stale run gets its reset completion, and an already
            // finished one is ignored.
            if (!self->isCurrent(run)) {
                self->finish(run, RuzLoginFlowPhaseIdle, std::nullopt, Json::Value());
                return;
            }
            // Narrower than runCheck(): a pass with prohibition notice does not go on to the info
            // query here. The new result is stored and the phase returns to Interrupted, so
            // another confirm is possible if the result is still in the OTP range.
            if (result != RuzLogonCheckResultPass) {
                {
                    std::lock_guard g(self->mu_);
                    self->lastLogonCheckResult_ = result;
                    self->lastLogonCheckContext_ = payload;
                }
                self->finish(run, RuzLoginFlowPhaseInterrupted, std::nullopt, Json::Value());
                return;
            }
            self->_switchPhase(RuzLoginFlowPhaseInfoQuery);
            self->runInfoQuery(run, RuzLogonCheckResultPass, payload);
        },
        [weak, run](int64_t code, const std::string& message, const Json::Value&) {
            if (auto self = weak.lock()) self->finish(run, RuzLoginFlowPhaseFailed, makeError(code, message), Json::Value());
        });
}

// Third way in, which skips the check and goes straight to the info query. It takes no completion,
// so callers follow the outcome through notifications and getters. An empty list, a busy pipeline,
// another phase or a last result outside the list makes it return with nothing changed.
void RuzLoginFlowCoordinator::resumeInterruptedPostLoginPipelineIfLastCheckMatchesAny(const std::vector<int64_t>& results)
{
    if (results.empty()) return;
    auto run = std::make_shared<Run>();
    run->kind = Run::kResume;
    int64_t last = 0;
    {
        std::lock_guard g(mu_);
        // Testing the flag alone is enough, because the next test demands Interrupted and so rules
        // out the two running phases.
        if (busy_) {
            ApiLogWarning(std::string(kTag) + " resume Interrupted 跳过：流水线 busy");
            return;
        }
        if (currentPhase_ != RuzLoginFlowPhaseInterrupted) return;
        last = lastLogonCheckResult_;
        if (std::find(results.begin(), results.end(), last) == results.end()) return;
        ApiLogInfo(std::string(kTag) + " OTP 已换取 token，跳过重复 LogonCheck/otp/check，直接进入 InfoQuery（原 lastLogonCheckResult=" +
                   std::to_string(last) + "）");
        // The last result and its context are left in place, unlike the context in the other entry
        // points. They are replaced if the query succeeds and survive if it fails.
        busy_ = true;
        run->generation = ++generation_;
        lastError_.reset();
        lastFailedRequests_ = Json::Value();
    }
    _switchPhase(RuzLoginFlowPhaseInfoQuery);
    std::weak_ptr<RuzLoginFlowCoordinator> weak = weak_from_this();
    RuzLoginAccMgr::shared()->queryPostLogonInfoWithSuccess(
        [weak, run](RuzAccApiDataPtr, const Json::Value& failed) {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard g(self->mu_);
                if (run->generation == self->generation_ && !run->finished) {
                    // The check is not repeated on this path, so the old interrupting result is
                    // overwritten with Pass and a null context to agree with the Completed phase.
                    self->lastLogonCheckResult_ = RuzLogonCheckResultPass;
                    self->lastLogonCheckContext_ = Json::Value();
                }
            }
            self->finish(run, RuzLoginFlowPhaseCompleted, std::nullopt, failed);
        },
        [weak, run](int64_t code, const std::string& message, const Json::Value&) {
            if (auto self = weak.lock()) self->finish(run, RuzLoginFlowPhaseFailed, makeError(code, message), Json::Value());
        });
}

// Does not cancel requests in flight; raising the generation is what makes their reports stale.
// busy_ is cleared at once, so a new run can start while the old one is still pending. The
// manager's model and account state are not touched.
void RuzLoginFlowCoordinator::resetToIdle()
{
    {
        std::lock_guard g(mu_);
        ++generation_;
        busy_ = false;
        previousPhase_ = currentPhase_;
        currentPhase_ = RuzLoginFlowPhaseIdle;
        lastLogonCheckResult_ = RuzLogonCheckResultFailed;
        lastLogonCheckContext_ = Json::Value();
        lastError_.reset();
        lastFailedRequests_ = Json::Value();
        loginOtpAuthorizeVerifyType_ = -1;
    }
    _postPhaseDidChangeOnMainQueue();
}
