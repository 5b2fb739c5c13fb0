// The logon operations of every logon type, the switch to a remembered
// account and the login flow's events.
#include "app/api/api_log.h"
#include "app/api/ruz_api_mgr.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/login/ruz_current_account_storage.h"
#include "app/login/ruz_login_acc_mgr.h"
#include "app/login/ruz_login_flow_coordinator.h"
#include "app/login/ruz_logon_answer_screening.h"
#include "app/shell/neighbours/login_neighbours.h"

namespace {
constexpr const char* kLogonTag = "[RuzAccMgr+Logon]";
// Reported both when a needed input is empty and when an answer carries no access token; the
// message tells the cases apart.
constexpr int64_t kLogonMissingInput = 600004;

// Asks isObject first because looking up a key in a JSON list or text is an error in jsoncpp. A
// missing key or a value that is not text gives the empty string, so {"account": 12} yields "" and
// not "12".
std::string LogonTextOf(const Json::Value& reply, const char* key)
{
    return reply.isObject() && reply[key].isString() ? reply[key].asString() : std::string();
}

// The answer's account name: "account", else "username", else empty.
std::string LogonAnswerAccountName(const Json::Value& reply)
{
    // An empty "account" counts as missing: {"account": "", "username": "li"} gives "li".
    std::string name = LogonTextOf(reply, "account");
    return name.empty() ? LogonTextOf(reply, "username") : name;
}

void LogonInfo(const std::string& words) { ApiLogInfo(std::string(kLogonTag) + " " + words); }

// Reports a failure from a later turn of the main queue, so the caller's block does not run inside
// the logon call that refused the input. The arguments are copied because that call has returned
// by then. An unset block is dropped.
void LogonFailOnMain(const RuzLoginAccMgr::FailedBlock& failed, int64_t code, const std::string& message,
                const Json::Value& result)
{
    if (!failed) return;
    MainQueue::Async([failed, code, message, result] { failed(code, message, result); });
}
}  // namespace

// What one logon operation makes of its answer.
struct RuzLoginAccMgr::LogonPlan {
    // Kept in the record as its logonType, and it also decides in
    // _buildAndSaveLogonModelFromResult which name fields are filled.
    uint64_t type = RuzLogonTypeAccount;
    RuzLogonScreeningClass screening = RuzLogonScreeningClass::kNone;
    // The code logons report an identity conflict as 409 and a client
    // error by the answer's business code.
    bool mapFailureCode = false;
    // The failure line's words after the tag, before the code.
    std::string failureWords;
    // The account text for the record; the overseas logon takes the answer's.
    std::string account;
    // When true, runLogon ignores `account` above and reads the name out of the answer.
    bool accountFromAnswer = false;
    // The conflict screen's choice (identity forms only).
    bool conflictPrefill = false;
    // Either may be empty; an empty one leaves the matching field of the record as the answer made
    // it.
    std::string accountIdentity, prefillAccountName;
    // Further changes to the held model after it was built, then saved again.
    std::function<void(RuzAccLogonModel& model, const Json::Value& answer)> change;
    // Needed wherever `change` or the conflict choice touches the record: the first save happens
    // before them, so without a second one the stored account would lack what they set.
    bool secondSave = false;
    // Handed to the post-login pipeline, not called by runLogon itself. It stays null for the
    // logons that take no completion.
    PipelineCompletion completion;

    // A logon of `type`, its answer screened as `screening` (the code logons'
    // classes also map their failure codes), its failure line saying `words`.
    static std::shared_ptr<LogonPlan> of(uint64_t type, RuzLogonScreeningClass screening, std::string words)
    {
        // Shared, because the answer and failure handlers in runLogon still read the plan after
        // the logon method that made it has returned.
        auto plan = std::make_shared<LogonPlan>();
        plan->type = type;
        plan->screening = screening;
        // Classes kAccount and kNone stay false here, so their callers get the failure code just
        // as the request reported it.
        plan->mapFailureCode = screening == RuzLogonScreeningClass::kMobile ||
                               screening == RuzLogonScreeningClass::kWechat ||
                               screening == RuzLogonScreeningClass::kQuickPlatformToken;
        plan->failureWords = std::move(words);
        return plan;
    }
    // The identity forms: the conflict screen's choice applies to the record.
    void prefillFrom(const std::string& identity, const std::string& name)
    {
        conflictPrefill = true;
        accountIdentity = identity;
        prefillAccountName = name;
    }
};

// Turns an answer into the held and stored record. It overwrites both without asking, so
// admitGoodAnswer has to pass the answer first. Conflict choices and plan changes are applied by
// the caller afterwards, on the model held here.
void RuzLoginAccMgr::_buildAndSaveLogonModelFromResult(const Json::Value& result, uint64_t type,
                                                       const std::string& account)
{
    auto m = std::make_shared<RuzAccLogonModel>();
    m->logonType = type;
    // Having a token is not yet being logged in: the flag turns true only at event 1 of
    // _handleLoginFlowEvent, which saves the record again.
    m->logonSuccess = false;
    m->token = std::make_shared<const RuzAccTokenModel>(RuzAccTokenModel::initWithDictionary(result));
    // For a mobile logon `account` is the number typed in. It goes to `mobile` in any case and
    // serves as accountName only if the answer names nobody: number 138 with "username": "li"
    // gives mobile 138 and accountName li.
    if (type == RuzLogonTypeMobile) {
        m->mobile = account;
        const std::string named = LogonAnswerAccountName(result);
        m->accountName = named.empty() ? account : named;
    } else if (type != RuzLogonTypeQuick) {
        // The quick type is left without a name here, because for it the conflict choice or the
        // plan's `change` supplies one. A logon whose plan has no account, such as the WeChat one,
        // stores an empty name at this point.
        m->accountName = account;
    }
    // The second token set is optional; without a "zovo_auth" object the record's zovo_token stays
    // unset.
    if (result.isObject() && result["zovo_auth"].isObject())
        m->zovo_token = std::make_shared<const RuzAccTokenModel>(RuzAccTokenModel::initWithDictionary(result["zovo_auth"]));
    RuzAccLogonModelPtr held = m;
    noteLogonCheck(nullptr, RuzLogonCheckResultFailed);
    // Held first, then stored, both from the same object and both before the pipeline starts,
    // since the pipeline is started with the held model.
    setLogonModel(held);
    RuzCurrentAccountStorage::saveCurrentAccount(held);
    LogonInfo("token 已获取并存储，type=" + std::to_string(type) + ", account=" + held->accountName);
}

// Reads the held model at the moment of the call, so the record must be built and fully changed
// before this runs.
void RuzLoginAccMgr::_startPostLoginPipelineAfterTokenPersistedWithCompletion(PipelineCompletion completion)
{
    RuzLoginFlowCoordinator::shared()->startPostLoginPipelineWithLogonModel(logonModel(), std::move(completion));
}

// Writes only the parts that were chosen: identity "a1" with an empty name sets account_identity
// and keeps the answer's accountName. It changes the held model alone; runLogon's second save
// brings the change to storage.
void RuzLoginAccMgr::_applyConflictSelectionPrefillToLogonModelWithIdentity(const std::string& accountIdentity,
                                                                            const std::string& prefillAccountName)
{
    if (accountIdentity.empty() && prefillAccountName.empty()) return;
    updateLogonModel([&](RuzAccLogonModel& m) {
        if (!accountIdentity.empty()) m.account_identity = accountIdentity;
        if (!prefillAccountName.empty()) m.accountName = prefillAccountName;
    });
}

// The gate before an answer may replace the current account. On refusal it has already called
// `failed`, directly on the calling thread, so a caller just returns and must not report again.
bool RuzLoginAccMgr::admitGoodAnswer(const Json::Value& answer, const FailedBlock& failed)
{
    // A record without a token would replace the stored account by one that
    // can never sign in again.
    if (RuzAccTokenModel::initWithDictionary(answer).access_token.empty()) {
        ApiLogWarning(std::string(kLogonTag) + " 登录应答无 access_token，未保存");
        if (failed) failed(kLogonMissingInput, "token empty", answer);
        return false;
    }
    // The running flow would refuse a second start, and the record it is
    // signing in must stay the held one.
    if (RuzLoginFlowCoordinator::shared()->isBusy()) {
        ApiLogWarning(std::string(kLogonTag) + " 登录流程进行中，应答未保存");
        if (failed) failed(RuzLoginFlowCoordinator::kErrorBusy, "login flow is busy", answer);
        return false;
    }
    return true;
}

// The path shared by the logons that send a request: `send` issues it with the two handlers given
// here, the answer is screened and admitted, the record built, adjusted and saved, and the
// pipeline started. The steps after the first save depend on their order.
void RuzLoginAccMgr::runLogon(std::shared_ptr<const LogonPlan> plan, LogonSend send, LogonSuccess success,
                              FailedBlock failed)
{
    // A pending request does not keep the manager alive. If the manager is gone when an answer
    // arrives, nothing is stored and neither `success` nor `failed` is called.
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    send(
        [weak, plan, success, failed](int64_t status, const Json::Value& answer) {
            auto self = weak.lock();
            if (!self) return;
            // An answer that was delivered may still be a refusal, so status and body are judged
            // together. The caller gets the screening's code and message, not the raw status.
            const RuzLogonScreening screened = RuzScreenLogonAnswer(plan->screening, status, answer);
            if (!screened.good) {
                if (failed) failed(screened.code, screened.message, answer);
                return;
            }
            if (!self->admitGoodAnswer(answer, failed)) return;
            // The account the user entered is recorded in preference to the answer's, except where
            // the plan asks for the answer's.
            const std::string account = plan->accountFromAnswer ? LogonAnswerAccountName(answer) : plan->account;
            self->_buildAndSaveLogonModelFromResult(answer, plan->type, account);
            // The conflict choice goes in before `change`: the quick conflict form fills the name
            // only if it is still empty, and in the other order the answer's name would count as
            // already set.
            if (plan->conflictPrefill)
                self->_applyConflictSelectionPrefillToLogonModelWithIdentity(plan->accountIdentity,
                                                                             plan->prefillAccountName);
            if (plan->change) self->updateLogonModel([&](RuzAccLogonModel& m) { plan->change(m, answer); });
            // Repeats the save so that storage matches the held model after the two steps above.
            if (plan->secondSave) RuzCurrentAccountStorage::saveCurrentAccount(self->logonModel());
            // The pipeline is started before `success` is called. `success` therefore means that a
            // token is held and stored; how the login flow ends is reported to the plan's
            // completion.
            self->_startPostLoginPipelineAfterTokenPersistedWithCompletion(plan->completion);
            if (success) success(self->logonModel());
        },
        [plan, failed](int64_t code, const std::string& message, const Json::Value& result) {
            // This handler does not need the manager, so a failed request is reported even after
            // the manager is gone. The log line shows the code as received, before any mapping.
            ApiLogError(std::string(kLogonTag) + " " + plan->failureWords + "，code=" + std::to_string(code) +
                        ", message=" + message);
            // The log and the caller can thus see different codes for one failure: a code logon's
            // identity conflict reaches the caller as 409.
            const int64_t reported = plan->mapFailureCode ? RuzMapCodeLogonFailureCode(code, result) : code;
            if (failed) failed(reported, message, result);
        });
}

// ---- account and password ----

void RuzLoginAccMgr::logonWithAccount(const std::string& account, const std::string& password, LogonSuccess success,
                                      FailedBlock failed, PipelineCompletion completion)
{
    LogonInfo("账号密码登录，account=" + account);
    auto plan = LogonPlan::of(RuzLogonTypeAccount, RuzLogonScreeningClass::kAccount, "账号密码登录失败");
    // The record will carry the name as typed; a name in the answer is not consulted for this
    // logon.
    plan->account = account;
    plan->completion = std::move(completion);
    runLogon(
        plan,
        [account, password](ApiSuccess ok, FailedBlock fail) {
            RuzApiMgr::loginWithType(RuzLogonTypeAccount, account, password, "", "", ok, fail);
        },
        std::move(success), std::move(failed));
}

// Differs from the plain account logon only in the type, which both selects the request and is
// kept in the record. The answer is screened by the same class.
void RuzLoginAccMgr::logonWithGlobalAccount(const std::string& account, const std::string& password,
                                            LogonSuccess success, FailedBlock failed, PipelineCompletion completion)
{
    LogonInfo("海外 global 账号密码登录，account=" + account);
    auto plan = LogonPlan::of(RuzLogonTypeGlobalAccount, RuzLogonScreeningClass::kAccount, "海外 global 账号密码登录失败");
    plan->account = account;
    plan->completion = std::move(completion);
    runLogon(
        plan,
        [account, password](ApiSuccess ok, FailedBlock fail) {
            RuzApiMgr::loginWithType(RuzLogonTypeGlobalAccount, account, password, "", "", ok, fail);
        },
        std::move(success), std::move(failed));
}

// ---- mobile number and SMS code ----

void RuzLoginAccMgr::logonWithMobile(const std::string& mobile, const std::string& code, LogonSuccess success,
                                     FailedBlock failed, PipelineCompletion completion)
{
    LogonInfo("手机验证码登录，mobile=" + mobile);
    auto plan = LogonPlan::of(RuzLogonTypeMobile, RuzLogonScreeningClass::kMobile, "手机验证码登录失败");
    plan->account = mobile;
    plan->completion = std::move(completion);
    runLogon(
        plan,
        [mobile, code](ApiSuccess ok, FailedBlock fail) {
            // The SMS code travels in the argument that carries the password for account logons.
            RuzApiMgr::loginWithType(RuzLogonTypeMobile, mobile, code, "", "", ok, fail);
        },
        std::move(success), std::move(failed));
}

// Passes no remembered name, so the record keeps the name that was built from the answer or,
// failing that, the number.
void RuzLoginAccMgr::logonWithMobile(const std::string& mobile, const std::string& code,
                                     const std::string& accountIdentity, LogonSuccess success, FailedBlock failed)
{
    logonWithMobile(mobile, code, accountIdentity, "", std::move(success), std::move(failed), nullptr);
}

// Signs in again after a conflict. The chosen identity is both sent with the request and written
// to the record, while the remembered name is only written to the record.
void RuzLoginAccMgr::logonWithMobile(const std::string& mobile, const std::string& code,
                                     const std::string& accountIdentity, const std::string& prefillAccountName,
                                     LogonSuccess success, FailedBlock failed, PipelineCompletion completion)
{
    LogonInfo("手机验证码登录（冲突重登），mobile=" + mobile);
    auto plan = LogonPlan::of(RuzLogonTypeMobile, RuzLogonScreeningClass::kMobile, "手机验证码（冲突重登）登录失败");
    plan->account = mobile;
    plan->prefillFrom(accountIdentity, prefillAccountName);
    // The identity and name are applied after the first save, so the stored record would miss them
    // without this.
    plan->secondSave = true;
    plan->completion = std::move(completion);
    runLogon(
        plan,
        [mobile, code, accountIdentity](ApiSuccess ok, FailedBlock fail) {
            RuzApiMgr::loginWithType(RuzLogonTypeMobile, mobile, code, "", accountIdentity, ok, fail);
        },
        std::move(success), std::move(failed));
}

// ---- WeChat code ----

void RuzLoginAccMgr::logonWithWechatCode(const std::string& code, LogonSuccess success, FailedBlock failed,
                                         PipelineCompletion completion)
{
    LogonInfo("微信登录");
    auto plan = LogonPlan::of(RuzLogonTypeWechat, RuzLogonScreeningClass::kWechat, "微信登录失败");
    plan->completion = std::move(completion);
    runLogon(
        plan,
        [code](ApiSuccess ok, FailedBlock fail) {
            // No account is known beforehand, so that argument is empty, and the plan's account
            // stays empty too.
            RuzApiMgr::loginWithType(RuzLogonTypeWechat, "", code, "", "", ok, fail);
        },
        std::move(success), std::move(failed));
}

void RuzLoginAccMgr::logonWithWechatCode(const std::string& code, const std::string& accountIdentity,
                                         LogonSuccess success, FailedBlock failed)
{
    logonWithWechatCode(code, accountIdentity, "", std::move(success), std::move(failed), nullptr);
}

// Both branches pass a trailing nullptr as the completion. In the second it is what selects the
// six-argument form; without it this method would call itself without end. A remembered name
// alone, with no identity, also takes the conflict form.
void RuzLoginAccMgr::logonWithWechatCode(const std::string& code, const std::string& accountIdentity,
                                         const std::string& prefillAccountName, LogonSuccess success,
                                         FailedBlock failed)
{
    // The seam's one form serves the WeChat window (no identity) and the
    // conflict screen (an identity picked).
    if (accountIdentity.empty() && prefillAccountName.empty())
        logonWithWechatCode(code, std::move(success), std::move(failed), nullptr);
    else
        logonWithWechatCode(code, accountIdentity, prefillAccountName, std::move(success), std::move(failed), nullptr);
}

// As with the mobile conflict form, only the identity goes to the server; the remembered name is
// for the record.
void RuzLoginAccMgr::logonWithWechatCode(const std::string& code, const std::string& accountIdentity,
                                         const std::string& prefillAccountName, LogonSuccess success,
                                         FailedBlock failed, PipelineCompletion completion)
{
    LogonInfo("微信登录（冲突重登）");
    auto plan = LogonPlan::of(RuzLogonTypeWechat, RuzLogonScreeningClass::kWechat, "微信（冲突重登）登录失败");
    plan->prefillFrom(accountIdentity, prefillAccountName);
    plan->secondSave = true;
    plan->completion = std::move(completion);
    runLogon(
        plan,
        [code, accountIdentity](ApiSuccess ok, FailedBlock fail) {
            RuzApiMgr::loginWithType(RuzLogonTypeWechat, "", code, "", accountIdentity, ok, fail);
        },
        std::move(success), std::move(failed));
}

// ---- one-tap login ----

void RuzLoginAccMgr::logonWithQuickLoginPlatformToken(const std::string& platformToken, LogonSuccess success,
                                                      FailedBlock failed)
{
    LogonInfo("快速登录（闪验/一键登录）");
    auto plan = LogonPlan::of(RuzLogonTypeQuick, RuzLogonScreeningClass::kQuickPlatformToken, "快速登录失败");
    // The builder leaves a quick logon's name unset, so it is taken from the answer here. If the
    // answer names nobody, the name stays empty.
    plan->change = [](RuzAccLogonModel& m, const Json::Value& answer) { m.accountName = LogonAnswerAccountName(answer); };
    plan->secondSave = true;
    runLogon(
        plan,
        [platformToken](ApiSuccess ok, FailedBlock fail) {
            // The platform token stands in the place of the account, and the remaining texts are
            // empty.
            RuzApiMgr::loginWithType(RuzLogonTypeQuick, platformToken, "", "", "", ok, fail);
        },
        std::move(success), std::move(failed));
}

void RuzLoginAccMgr::logonWithQuickLoginPlatformToken(const std::string& platformToken,
                                                      const std::string& accountIdentity, LogonSuccess success,
                                                      FailedBlock failed)
{
    logonWithQuickLoginPlatformToken(platformToken, accountIdentity, "", std::move(success), std::move(failed));
}

void RuzLoginAccMgr::logonWithQuickLoginPlatformToken(const std::string& platformToken,
                                                      const std::string& accountIdentity,
                                                      const std::string& prefillAccountName, LogonSuccess success,
                                                      FailedBlock failed)
{
    LogonInfo("快速登录（冲突重登）");
    auto plan = LogonPlan::of(RuzLogonTypeQuick, RuzLogonScreeningClass::kQuickPlatformToken, "快速登录（冲突重登）失败");
    plan->prefillFrom(accountIdentity, prefillAccountName);
    // The remembered name wins; the answer's only fills an empty one.
    plan->change = [](RuzAccLogonModel& m, const Json::Value& answer) {
        // With li remembered and wang in the answer the record keeps li; with nothing remembered
        // it becomes wang; with neither it stays empty.
        const std::string named = LogonAnswerAccountName(answer);
        if (m.accountName.empty() && !named.empty()) m.accountName = named;
    };
    plan->secondSave = true;
    runLogon(
        plan,
        [platformToken, accountIdentity](ApiSuccess ok, FailedBlock fail) {
            RuzApiMgr::loginWithType(RuzLogonTypeQuick, platformToken, "", "", accountIdentity, ok, fail);
        },
        std::move(success), std::move(failed));
}

// Signs in with an skey and a known account instead of a platform token. It uses the shorter
// loginWithType form, and failure codes are passed on unmapped.
void RuzLoginAccMgr::logonWithQuickLoginSkey(const std::string& skey, const std::string& account,
                                             LogonSuccess success, FailedBlock failed)
{
    LogonInfo("快速登录（skey 模式：qmobile_unbound 复登）");
    // Both values are needed for the request, so nothing is sent if either is empty, and the held
    // account stays as it was.
    if (skey.empty() || account.empty()) {
        LogonFailOnMain(failed, kLogonMissingInput, "skey/account 为空", Json::Value());
        return;
    }
    auto plan = LogonPlan::of(RuzLogonTypeQuick, RuzLogonScreeningClass::kNone, "快速登录（skey 模式）失败");
    // The name comes from the caller, not the answer, because the builder skips it for the quick
    // type.
    plan->change = [account](RuzAccLogonModel& m, const Json::Value&) { m.accountName = account; };
    plan->secondSave = true;
    runLogon(
        plan,
        [skey, account](ApiSuccess ok, FailedBlock fail) {
            RuzApiMgr::loginWithType(RuzLogonTypeQuick, account, skey, ok, fail);
        },
        std::move(success), std::move(failed));
}

// ---- overseas OAuth, authentication source, QR scan ----

void RuzLoginAccMgr::logonWithOverseasOAuthCode(const std::string& code, LogonSuccess success, FailedBlock failed)
{
    LogonInfo("海外 OAuth 登录");
    auto plan = LogonPlan::of(RuzLogonTypeOverseasOAuth, RuzLogonScreeningClass::kNone, "海外 OAuth 登录失败");
    // Only a code is known before the request. The name is the answer's "account", else its
    // "username", else empty.
    plan->accountFromAnswer = true;
    runLogon(
        plan, [code](ApiSuccess ok, FailedBlock fail) { RuzApiMgr::loginWithOverseasOAuthCode(code, ok, fail); },
        std::move(success), std::move(failed));
}

void RuzLoginAccMgr::logonWithUserAuthLoginCode(const std::string& loginCode, const std::string& authSourceCode,
                                                LogonSuccess success, FailedBlock failed)
{
    LogonInfo("认证源登录");
    // Only the login code is required. An empty authSourceCode is accepted and recorded as it is.
    if (loginCode.empty()) {
        LogonFailOnMain(failed, kLogonMissingInput, "loginCode 为空", Json::Value());
        return;
    }
    auto plan = LogonPlan::of(RuzLogonTypeAuthSource, RuzLogonScreeningClass::kNone, "认证源登录失败");
    // authSourceCode is not part of the request; it is only remembered in the record, which is why
    // a second save follows.
    plan->change = [authSourceCode](RuzAccLogonModel& m, const Json::Value&) { m.oauth_code = authSourceCode; };
    plan->secondSave = true;
    runLogon(
        plan,
        [loginCode](ApiSuccess ok, FailedBlock fail) {
            RuzApiMgr::loginWithType(RuzLogonTypeAuthSource, "", loginCode, "", "", ok, fail);
        },
        std::move(success), std::move(failed));
}

// The token data is already in hand, so no request is sent and runLogon is not used; the same
// build and start steps are made here. `success` runs before this method returns, whereas failures
// are posted to the main queue.
void RuzLoginAccMgr::logonWithScanTokenData(const Json::Value& tokenData, LogonSuccess success, FailedBlock failed)
{
    if (!tokenData.isObject() || tokenData.empty()) {
        LogonFailOnMain(failed, kLogonMissingInput, "tokenData 为空", tokenData);
        return;
    }
    // admitGoodAnswer makes the same test first, so after this point only a busy login flow can
    // still refuse the data.
    if (RuzAccTokenModel::initWithDictionary(tokenData).access_token.empty()) {
        LogonFailOnMain(failed, kLogonMissingInput, "token empty", tokenData);
        return;
    }
    // admitGoodAnswer calls its block directly; the wrapper moves that call to the main queue like
    // the other failures of this method.
    if (!admitGoodAnswer(tokenData, [failed](int64_t code, const std::string& message, const Json::Value& result) {
            LogonFailOnMain(failed, code, message, result);
        }))
        return;
    // The scan gives no account text, so the record starts with an empty accountName.
    _buildAndSaveLogonModelFromResult(tokenData, RuzLogonTypeScan, "");
    _startPostLoginPipelineAfterTokenPersistedWithCompletion(nullptr);
    if (success) success(logonModel());
}

// ---- the switch to a remembered account ----

void RuzLoginAccMgr::logonWithChangeAccount(const std::string& accountName, LogonSuccess done)
{
    // An empty name ends the call silently: no logout takes place and `done` is not called.
    if (accountName.empty()) return;
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    // Everything is captured by value, since the block may run after the call has returned. The
    // manager is held weakly and the switch is dropped if it is gone.
    auto run = [weak, accountName, done] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<RuzAccLogonModel> remembered = self->getAccountModelByAccountName(accountName);
        if (!remembered) {
            LogonInfo("切换账号：历史中无此账号，account=" + accountName);
            // The switch has no failure block. A failure shows as a logout with a message, and
            // `done` is left uncalled.
            self->logoutWithCleanCache(false, LocalizedString("NETWORK_ERROR_DESTRIBUTION"));
            return;
        }
        // No record keeps a password, so the tokens are the only way in.
        if (remembered->uidAccessToken().empty() && remembered->zovoAccessToken().empty()) {
            LogonInfo("切换账号：无可用 token，account=" + accountName);
            // The form offers the remembered name for a sign-in of its own.
            self->setLogonModel(remembered);
            self->logoutWithCleanCache(false, LocalizedString("LOGOUT_MESSAGE_TOKENEMPTY"));
            return;
        }
        // The previous account is logged out before the remembered one becomes the held and stored
        // one below. The empty text marks an ordinary switch, in contrast to the failure paths.
        self->logoutWithCleanCache(false, "");
        // Acts on two phases only: a failed flow logs out with the error's text or a general one,
        // a completed flow updates the history and calls `done`. Other phases pass without effect.
        PipelineCompletion completion = [weak, done](int64_t phase, const RuzOptionalError& error) {
            auto s = weak.lock();
            if (!s) return;
            if (phase == RuzLoginFlowPhaseFailed) {
                const std::string text = error ? error->localizedDescription : std::string();
                s->logoutWithCleanCache(false, text.empty() ? LocalizedString("NETWORK_ERROR_DESTRIBUTION") : text);
            } else if (phase == RuzLoginFlowPhaseCompleted) {
                // Uses the model held at the end rather than the remembered one, as the tokens may
                // have been renewed in between.
                s->uploadLogonModelToHistory(s->logonModel());
                if (done) done(s->logonModel());
            }
        };
        // Cleared before the record is held and saved, so a password left in a remembered record
        // is not stored again.
        remembered->accountPwd.clear();
        RuzAccLogonModelPtr model = remembered;
        LogonInfo("切换账号：以存储的 token 登录，account=" + accountName + ", type=" +
                  std::to_string(model->logonType));
        // refreshLogonTokens is given no model, so the remembered account has to be the held one
        // before it is called.
        self->setLogonModel(model);
        RuzCurrentAccountStorage::saveCurrentAccount(model);
        // The flow's requests do not all pass the token gate (the
        // prohibition notice goes without it), so a remembered token that
        // ran out is renewed before the flow starts.
        self->refreshLogonTokens(
            [completion](RuzAccLogonModelPtr renewed) {
                // The flow starts with the model that the refresh hands back, not with the one
                // captured before it.
                RuzLoginFlowCoordinator::shared()->startPostLoginPipelineWithLogonModel(renewed, completion);
            },
            [weak](int64_t code, const std::string& message, const Json::Value&) {
                // The flow was not started in this case, so `completion` will not run and the
                // logout has to be made here.
                ApiLogWarning(std::string(kLogonTag) + " 切换账号：token 刷新失败，code=" + std::to_string(code) +
                              ", message=" + message);
                if (auto s = weak.lock())
                    s->logoutWithCleanCache(false,
                                            message.empty() ? LocalizedString("NETWORK_ERROR_DESTRIBUTION") : message);
            });
    };
    // On the main thread the switch begins before this method returns; from another thread it is
    // queued, and the caller cannot rely on any change yet.
    if (MainQueue::IsCurrent())
        run();
    else
        MainQueue::Async(run);
}

// ---- authentication sources ----

void RuzLoginAccMgr::getUserAuthListWithCode(const std::string& code, std::function<void(const Json::Value& list)> success,
                                             std::function<void(int64_t code, const std::string& message)> failed)
{
    LogonInfo("获取认证源列表（delegated to RuzApiMgr+Login）");
    RuzApiMgr::getUserAuthListWithCode(
        code,
        [success](const Json::Value& list) {
            // A reply that is not a list becomes an empty list, so the receiver can loop over it
            // without checking and sees "no sources" instead of an error.
            if (success) success(list.isArray() ? list : Json::Value(Json::arrayValue));
        },
        [failed](int64_t c, const std::string& message, const Json::Value&) {
            // The reply body is dropped here, because this method's failure block takes only a
            // code and a message.
            if (failed) failed(c, message);
        });
}

// Passes the request straight on and only guards against unset blocks. It changes neither the held
// record nor the login state.
void RuzLoginAccMgr::checkUserAuthWithCode(const std::string& code, const std::string& sourceid,
                                           std::function<void(const std::string& loginCode)> success,
                                           FailedBlock failed)
{
    LogonInfo("校验认证源 code（delegated to RuzApiMgr+Login）");
    RuzApiMgr::checkUserAuthWithCode(
        code, sourceid,
        [success](const std::string& loginCode) {
            if (success) success(loginCode);
        },
        [failed](int64_t c, const std::string& message, const Json::Value& result) {
            if (failed) failed(c, message, result);
        });
}

void RuzLoginAccMgr::getUserAuthPageWithCode(const std::string& code, const std::string& sourceid,
                                             std::function<void(const Json::Value& page)> success, FailedBlock failed)
{
    const std::string clientId = RuzMqttUtility::shared()->logon_session_clintid();
    // The page request must carry the MQTT client id, so without one nothing is sent. The failure
    // is reported with code 0; callers must tell success from failure by the block that is called,
    // not by the code.
    if (clientId.empty()) {
        LogonFailOnMain(failed, 0, "匿名mqtt未连接", Json::Value());
        return;
    }
    Json::Value params(Json::objectValue);
    params["user_auth_source_config_id"] = sourceid;
    params["code"] = code;
    params["mqtt_client_id"] = clientId;
    RuzApiMgr::requestWithUrl(
        "/v1/oauth/user_auth_source_config/oauth_page", 0, HttpHeaders{}, params, false,
        [success, failed](int64_t status, const Json::Value& reply) {
            // A delivered reply that is no object is a failure with an empty message. A status of
            // 200 with a list as its body thus calls `failed` with 200, so that block may see a
            // code that looks like success.
            if (reply.isObject()) {
                if (success) success(reply);
            } else if (failed) {
                failed(status, "", reply);
            }
        },
        [failed](int64_t c, const std::string& message, const Json::Value& result) {
            if (failed) failed(c, message, result);
        });
}

// ---- the login flow's events ----

void RuzLoginAccMgr::_handleLoginFlowEvent(int64_t event, const Json::Value& failedRequests,
                                           const RuzOptionalError& error)
{
    // Kept as a plain address to identify the poster. The queued block below captures it without
    // keeping the manager alive and does not read through it.
    const void* sender = this;
    // Event 0 marks the flow as running, 1 as completed and 2 as failed; other values change
    // nothing.
    switch (event) {
    case 0: _setAccountState(kLoggingIn); break;
    case 1: {
        _setAccountState(kLoggedIn);
        // Set before the save below, so that the stored record changes from the false written at
        // build time to true.
        updateLogonModel([](RuzAccLogonModel& m) { m.setLogonSuccess(true); });
        RuzCurrentAccountStorage::saveCurrentAccount(logonModel());
        // Comes after the state, the flag and the stored record are updated, so whoever reacts to
        // it finds them in their final form. The requests that failed are passed along, as the
        // login counts as completed despite them.
        _postPostLoginDataReadyWithFailedRequests(failedRequests);
        RuzUpgradeCheck::shared()->queryVersionUpgrade(Json::Value());
        RuzProhibitionModelPtr notice = apiData()->lastProhibitionNotice;
        // A type 1 notice leaves the login standing. Its notification is posted from a later main
        // queue turn, after this event has been handled.
        if (notice && notice->ruzProhibitionType == 1)
            MainQueue::Async([sender] {
                NotificationCenter::Default().Post(RuzAccMgrProhibitionRequiresPresentationNotification, sender);
            });
        break;
    }
    case 2: {
        RuzProhibitionModelPtr notice = apiData()->lastProhibitionNotice;
        // With a type 2 notice the flow is reset and the state set to logged out before the
        // notification is posted at once. No error text goes with the state, since the notice is
        // presented instead.
        if (notice && notice->ruzProhibitionType == 2) {
            RuzLoginFlowCoordinator::shared()->resetToIdle();
            _setAccountState(kLoggedOut);
            NotificationCenter::Default().Post(RuzAccMgrProhibitionRequiresPresentationNotification, sender);
        } else {
            // Without an error the state carries no text at all, which is distinct from carrying
            // an empty one.
            _setAccountState(kLoggedOut, error ? std::optional<std::string>(error->localizedDescription) : std::nullopt);
        }
        break;
    }
    default: break;
    }
}
