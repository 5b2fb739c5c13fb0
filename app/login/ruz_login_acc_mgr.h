// The account manager: the signed-in account's logon model and post-logon
// data (immutable snapshots, replaced whole), the account state with its
// change notification, the account history of the current region, and its
// operation groups: the logon requests of each logon type, the logon check,
// session persistence and the token refresh hook, logout and the read
// accessors, the second-factor and password actions, the automatic logon,
// and the maker-account operations with their single-sign-on links. The
// program installs the shared one as the application's RuzAccMgr. Blocks are
// called on the main queue.
#pragma once

#include <json/json.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/api/models/ruz_acc_api_data.h"
#include "app/api/ruz_acc_mgr.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/login/ruz_error.h"

// Persist options of a changed logon model (bits).
enum RuzPersistOptions : uint64_t {
    RuzPersistOptionCurrentAccount = 1,
    RuzPersistOptionHistory = 2,
    RuzPersistOptionService = 4,  // ChangeTokenInfo to the daemon
};

// Why a logon model is persisted (logged by name).
enum RuzPersistReason : int64_t {
    RuzPersistReasonTokenRefresherUid = 0,       // options 7
    RuzPersistReasonTokenRefresherZovo = 1,      // options 7: the daemon holds the maker token too
    RuzPersistReasonLoginFlowReady = 2,          // options 4
    RuzPersistReasonLoginFlowOtpConfirm = 3,     // options 4
    RuzPersistReasonLoginFlowResume = 4,         // options 4
    RuzPersistReasonResetOriginalPwd = 5,        // options 7
    RuzPersistReasonInfoQueryFieldMerge = 6,     // options 3
    RuzPersistReasonOtpVerifyBind = 7,           // options 7
    RuzPersistReasonOtpVerifyAuthorize = 8,      // options 7
};

class RuzLoginAccMgr : public RuzAccMgr, public std::enable_shared_from_this<RuzLoginAccMgr> {
public:
    // (prompt type, arguments)
    using PromptMessageHandler = std::function<void(int64_t type, const Json::Value& args)>;
    // (code, message, result object); RefreshFailure of the seam.
    using FailedBlock = RefreshFailure;
    using LogonSuccess = std::function<void(RuzAccLogonModelPtr model)>;
    // (status code, the reply's data object)
    using ApiSuccess = std::function<void(int64_t status, const Json::Value& reply)>;
    using UrlBlock = std::function<void(const std::optional<std::string>& url)>;

    // An empty logon model, empty post-logon data, state 0.
    static std::shared_ptr<RuzLoginAccMgr> create();
    // The process-wide manager, created once and installed as RuzAccMgr.
    static std::shared_ptr<RuzLoginAccMgr> shared();
    // Tests: puts `manager` in the shared place (and installs it as RuzAccMgr);
    // returns the previous one.
    static std::shared_ptr<RuzLoginAccMgr> installShared(std::shared_ptr<RuzLoginAccMgr> manager);

    RuzAccLogonModelPtr logonModel() const override;
    // Null holds an empty model. Stores nothing.
    void setLogonModel(RuzAccLogonModelPtr model);
    RuzAccApiDataPtr apiData() const override;
    void setApiData(RuzAccApiDataPtr data);

    int64_t accountState() const override;
    // Stores the state; only a change is logged and posted (on the main
    // queue, with the new and previous state and a non-empty message).
    void _setAccountState(int64_t state, const std::optional<std::string>& message = std::nullopt);

    bool isZovoAccount() const override;
    std::string apiaddress() const override;
    std::string userid() const override;
    // Renews both tokens; a renewed UID or maker token becomes the held
    // model and is stored as the current account and in the history.
    void refreshLogonTokens(RefreshSuccess success, RefreshFailure failed) override;
    void logoutWithCleanCache(bool clean, const std::string& message) override;

    // Saves a model with an account name into the current region's history.
    void uploadLogonModelToHistory(const RuzAccLogonModelPtr& model);
    std::vector<std::shared_ptr<RuzAccLogonModel>> cacheAccounts() const;
    std::vector<std::string> cacheAccountnames() const;
    std::shared_ptr<RuzAccLogonModel> getAccountModelByAccountName(const std::string& name) const;
    // The stored current account (an empty model when none) becomes the held
    // one and goes into the history.
    void uploadAccoutInCache();
    // Removes the account from the history; the held one is also forgotten
    // and the stored current account cleared.
    void deleteAccount(const std::string& name);
    // Checks the password with the web API, then remembers the account (name,
    // logon type 8 in the global region else 1, the answer's identity) in
    // the history. The password is never kept: a switch to that account
    // asks for a sign-in. A refused check reaches `failed` unchanged.
    void addAccount(const std::string& name, const std::string& password, std::function<void()> success,
                    FailedBlock failed);
    // The same check; the answer goes to `success`, the history is untouched.
    void loginWithaddAccount(const std::string& name, const std::string& password, ApiSuccess success,
                             FailedBlock failed);
    // A changed UI state is stored in the logon model (and the current
    // account) and handed to the handler.
    void switchToUIState(uint64_t state);
    using UiStateChangeHandler = std::function<void(uint64_t state)>;
    UiStateChangeHandler uiStateChangeHandler() const;
    void setUiStateChangeHandler(UiStateChangeHandler handler);
    // Posts RuzAccMgrPostLoginDataReadyNotification on the caller's thread,
    // with the failed requests only when there are any.
    void _postPostLoginDataReadyWithFailedRequests(const Json::Value& failedRequests);
    std::vector<RuzDevopsModel> devopsMembers() const override;
    // The DNS settings of the post-logon data ("/v1/dns/info"), when fetched.
    std::optional<RuzDnsModel> dnsModel() const override;
    // The service's token in a copy of the logon model, kept and saved as
    // the current account and in the history.
    void adoptLogonToken(std::shared_ptr<const RuzAccTokenModel> token) override;
    // The system-state watcher's forms of the automatic logon (no blocks) and
    // of the account-state check after the network came back.
    void autoLogonForNetworkRecovery() override { autoLogonOnMacWithSuccess(nullptr, nullptr, nullptr); }
    void checkAccountStatusForNetworkRecovery(RuzAccLogonModelPtr model, std::function<void(bool passed)> complete,
                                              RefreshFailure failed) override
    {
        checkAccountStatusForNetworkRecoveryWithLogonModel(std::move(model), std::move(complete), std::move(failed));
    }
    // The post-logon data's computed VPN state is 1.
    bool isVpnAvailable() const override;
    std::string localIp() const override;

    PromptMessageHandler promptMessageHandler() const override;
    void setPromptMessageHandler(PromptMessageHandler handler) override;
    // Drops the post-logon data's login-approval record.
    void clearOathVerifyModel() override;

    // ---- Logon operations: each sends its login request, screens a 2xx
    // answer, makes a good one the held logon model (stored as the current
    // account), starts the login flow and hands the model to `success`.
    // Failures get (code, message never nil, answer or null); either block
    // may be empty; all on the main queue. `completion` goes to the login
    // flow unchanged (only a switch of account passes one). A good answer
    // without an access token fails with (600004, "token empty", answer) and
    // one that meets a running login flow with (1, "login flow is busy",
    // answer): neither replaces the held model. ----
    // (final phase, error): the login flow's completion.
    using PipelineCompletion = std::function<void(int64_t phase, const RuzOptionalError& error)>;
    // Type 1. Answer codes 2020011, 2020012 and 202001 fail with (code, "", answer).
    void logonWithAccount(const std::string& account, const std::string& password, LogonSuccess success,
                          FailedBlock failed, PipelineCompletion completion = nullptr);
    // Type 8, screened as type 1.
    void logonWithGlobalAccount(const std::string& account, const std::string& password, LogonSuccess success,
                                FailedBlock failed, PipelineCompletion completion = nullptr);
    // Type 0; 409001 and 409002 fail as (409, "", answer). The identity forms
    // apply the conflict screen's choice (identity, remembered name).
    void logonWithMobile(const std::string& mobile, const std::string& code, LogonSuccess success, FailedBlock failed,
                         PipelineCompletion completion = nullptr);
    void logonWithMobile(const std::string& mobile, const std::string& code, const std::string& accountIdentity,
                         LogonSuccess success, FailedBlock failed);
    void logonWithMobile(const std::string& mobile, const std::string& code, const std::string& accountIdentity,
                         const std::string& prefillAccountName, LogonSuccess success, FailedBlock failed,
                         PipelineCompletion completion = nullptr);
    // Type 2; also 2020011 and 400110 fail with (code, "", answer).
    void logonWithWechatCode(const std::string& code, LogonSuccess success, FailedBlock failed,
                             PipelineCompletion completion = nullptr);
    void logonWithWechatCode(const std::string& code, const std::string& accountIdentity, LogonSuccess success,
                             FailedBlock failed);
    void logonWithWechatCode(const std::string& code, const std::string& accountIdentity,
                             const std::string& prefillAccountName, LogonSuccess success,
                             FailedBlock failed) override;
    void logonWithWechatCode(const std::string& code, const std::string& accountIdentity,
                             const std::string& prefillAccountName, LogonSuccess success, FailedBlock failed,
                             PipelineCompletion completion);
    // Type 5 by the one-tap platform token; 409001/409002 fail as 409 and
    // 400109 as itself, with the answer's own failure text.
    void logonWithQuickLoginPlatformToken(const std::string& platformToken, LogonSuccess success, FailedBlock failed);
    void logonWithQuickLoginPlatformToken(const std::string& platformToken, const std::string& accountIdentity,
                                          LogonSuccess success, FailedBlock failed);
    void logonWithQuickLoginPlatformToken(const std::string& platformToken, const std::string& accountIdentity,
                                          const std::string& prefillAccountName, LogonSuccess success,
                                          FailedBlock failed);
    // Type 5 by the maker account's session key; both must be non-empty
    // (else 600004 "skey/account 为空", nothing sent).
    void logonWithQuickLoginSkey(const std::string& skey, const std::string& account, LogonSuccess success,
                                 FailedBlock failed);
    // Type 7: the code of the browser sign-in's callback.
    void logonWithOverseasOAuthCode(const std::string& code, LogonSuccess success, FailedBlock failed) override;
    // Type 6: the login code of an enterprise authentication source (else
    // 600004 "loginCode 为空", nothing sent); the source's code is kept.
    void logonWithUserAuthLoginCode(const std::string& loginCode, const std::string& authSourceCode,
                                    LogonSuccess success, FailedBlock failed);
    // Type 4: the QR-scan status message's token dictionary.
    void logonWithScanTokenData(const Json::Value& tokenData, LogonSuccess success, FailedBlock failed);
    // Signs in as a remembered account of the current region with its
    // remembered tokens (no password is kept): the current logon ends first;
    // a completed login flow saves the model to the history again and runs
    // `done`, a failed one logs out with its reason. An empty name does
    // nothing. On the main thread (posted there from any other).
    void logonWithChangeAccount(const std::string& accountName, LogonSuccess done);
    // The enterprise authentication sources of `code` (an empty list when none).
    void getUserAuthListWithCode(const std::string& code, std::function<void(const Json::Value& list)> success,
                                 std::function<void(int64_t code, const std::string& message)> failed);
    // The login code of a source sign-in (empty when none).
    void checkUserAuthWithCode(const std::string& code, const std::string& sourceid,
                               std::function<void(const std::string& loginCode)> success, FailedBlock failed);
    // The source's sign-in page; needs the logon-verify MQTT session's client id.
    void getUserAuthPageWithCode(const std::string& code, const std::string& sourceid,
                                 std::function<void(const Json::Value& page)> success, FailedBlock failed);
    // A good answer's logon model: the answer's tokens (and the maker
    // account's from "zovo_auth"), `type`, the account text (type 5: none;
    // type 0: the mobile, named by the answer's "account" or "username"),
    // held and stored as the current account.
    void _buildAndSaveLogonModelFromResult(const Json::Value& result, uint64_t type, const std::string& account);
    // The login flow for the held model, with the caller's completion.
    void _startPostLoginPipelineAfterTokenPersistedWithCompletion(PipelineCompletion completion);
    // The conflict screen's choice into the held model; empty values change nothing.
    void _applyConflictSelectionPrefillToLogonModelWithIdentity(const std::string& accountIdentity,
                                                                const std::string& prefillAccountName);

    // ---- Re-logon: the signed-in account in place (tokens renewed, the
    // logon check, the post-logon information, then the VPN brought in
    // line) ----
    // Refused while the VPN connects (0, "RELOGIN_CONNECT_MESSAGE") or while
    // another re-logon runs (0, "RELOGIN_MESSAGE"). A check that needs a
    // second factor succeeds without a reload; a forced prohibition fails
    // and asks for its notice; a failed reload still succeeds. After the
    // reload a connected VPN gets the core's re-login and an inactive one a
    // connect, the latter only with `connectInactiveVpn`. Exactly one block,
    // on the main queue.
    void reLogonWithSuccess(LogonSuccess success, FailedBlock failed, bool connectInactiveVpn = true);
    void reLogon(PostLogonSuccess success, RefreshFailure failed, bool connectInactiveVpn = true) override;
    // Tests: where the re-logon reads its logon check (nothing: the manager's own).
    using LogonCheckSource =
        std::function<void(RuzAccLogonModelPtr model, LogonCheckComplete complete, FailedBlock failed)>;
    static void setReLogonCheckSourceForTesting(LogonCheckSource source);

    // ---- The login flow's events and the post-logon information ----
    // 0 logging in; 1 logged in (model stored, data-ready posted, version
    // check, announced notice); 2 logged out (forced notice: reset, notice).
    void _handleLoginFlowEvent(int64_t event, const Json::Value& failedRequests, const RuzOptionalError& error);
    // Fetches the post-logon information: up to eighteen queries in flight
    // together, each answer merged into the post-logon data on the mutation
    // queue. A caller arriving while a run is in flight joins it and gets
    // that run's result. Success (main queue; joiners after the starter, in
    // arrival order) gets the data and the failed requests (query name to
    // "code=%ld, message=%@"); the one failure is a logon model without a
    // token: 600003 "token 为空", at once on the starter's thread.
    using InfoQuerySuccess = std::function<void(RuzAccApiDataPtr data, const Json::Value& failed)>;
    void queryPostLogonInfoWithSuccess(InfoQuerySuccess success, FailedBlock failed);
    // The same with one block, on the main queue.
    void queryPostLogonInfo(PostLogonSuccess success, RefreshFailure failed) override;
    // The queue that serialises the pipeline's admission and every write of
    // an answer into the post-logon data.
    const SerialQueue& infoQueryMutationQueue() const { return info_query_queue_; }
    // The post-logon data's generation: a fresh holder (a logout) starts a
    // new one, so work begun before it can tell it has been overtaken.
    uint64_t apiDataGeneration() const;
    // Publishes a changed copy of the post-logon data when it is still of
    // `generation`; NO (nothing changed) when a fresh holder replaced it.
    bool updateApiDataInGeneration(uint64_t generation, const std::function<void(RuzAccApiData&)>& change);
    // The maker-account access token is non-empty.
    bool _isZovoAccount() const;
    // The write-back's account-name source: the VPN id (YES) or the plan's account.
    bool _shouldResolveAccountNameAsVpnidForInfoQuery() const;
    // The account name to write back, or none.
    std::optional<std::string> _resolvedAccountNameForPersistFromPostLogonApiData(const RuzAccApiData& data) const;
    // Account name, network name and plan level from the data into the logon
    // model, persisted (current account and history) on a change.
    void _syncLogonModelFromPostLogonApiData(const RuzAccApiDataPtr& data);

    // ---- Logon check ----
    void checkAfterTokenWithLogonModel(RuzAccLogonModelPtr model, LogonCheckComplete complete,
                                       RefreshFailure failed) override;
    bool logonCheckPassed() const override;
    // The repeated otp/check with the one-time token (result 8's confirmation).
    void confirmOtpCheckWithToken(const std::string& otpCheckToken, RuzAccLogonModelPtr model,
                                  LogonCheckComplete success, FailedBlock failed);
    // After the network came back while signed in: YES when the account
    // passed and its data was refreshed.
    void checkAccountStatusForNetworkRecoveryWithLogonModel(RuzAccLogonModelPtr model,
                                                            std::function<void(bool passed)> complete,
                                                            FailedBlock failed);
    static int64_t _mapOtpTypeToCheckResult(const Json::Value& type);
    // The first notice of a prohibition answer, or nothing.
    static RuzProhibitionModelPtr noticeFromProhibitionAnswer(const Json::Value& reply);
    // A second-factor verification's answer: a "change-device" question (its
    // one-time token and the other device's name), a verified one with its
    // access token, or one without a token.
    struct OtpVerifyAnswer {
        enum Kind { kChangeDevice, kVerified, kNoToken } kind = kNoToken;
        std::string token;       // the one-time token of a question
        std::string clientName;  // the other device
    };
    static OtpVerifyAnswer readOtpVerifyAnswer(const Json::Value& reply);
    // The check-login-type answer: a dictionary at all, its greeting, whether MCA is offered.
    struct McaAnswer {
        bool dictionary = false;
        std::string memo;
        bool mca = false;
    };
    static McaAnswer readCheckLoginTypeAnswer(const Json::Value& reply);
    // The provider's own code of a refused request (its answer's numeric
    // "code"), else the request layer's.
    static int64_t serverCode(int64_t code, const Json::Value& reply);
    void _persistProhibitionNoticeFromAPI(RuzProhibitionModelPtr notice);
    // (result 0, 1 or 2, the notice or nothing, whether the check goes on)
    using ProhibitionBlock = std::function<void(int64_t result, RuzProhibitionModelPtr notice, bool goOn)>;
    // The prohibition notice of this version: stored, then reported.
    void _requestProhibitionWithSuccess(ProhibitionBlock success, FailedBlock failed);
    // otp/check (the one-time token only when non-empty): (mapped result, answer).
    void _requestOtpCheckWithToken(const std::optional<std::string>& token, LogonCheckComplete success,
                                   FailedBlock failed);

    // ---- Session persistence ----
    static void persistLogonModel(RuzAccLogonModelPtr model, int64_t reason, uint64_t options);
    void persistCurrentLogonModelForReason(int64_t reason, uint64_t options);
    static const char* persistReasonName(int64_t reason);

    // ---- Logout and accessors ----
    // The plain logout is the seam's logoutWithCleanCache(clean, message)
    // above (an empty message is none): with `clean` the account is
    // forgotten, else its identity is kept without tokens.
    void logout() { logoutWithCleanCache(false, ""); }
    void logoutWithCleanCache(bool clean) { logoutWithCleanCache(clean, ""); }
    // Ends the session keeping the whole model, tokens included (an empty
    // message is none).
    void logoutSessionPreservingAccountWithMessage(const std::string& message) override;
    // Kinds: 0 WeChat, 1 mobile number, 2 Apple. YES when it logged out.
    bool logoutIfNeededAfterThirdPartyUnbind(uint64_t kind, bool isZovoAccountUnbind) override;
    void clearAccountMobile() override;
    bool isUidAccount() const;
    bool isX1Account() const;
    std::string accountName() const override;
    std::string displayName() const override;
    std::string vpnId() const;
    std::string vpnid() const override;
    std::string networkName() const;
    std::string networkId() const;
    std::string uidToken() const override;
    std::string zovoToken() const override;
    int64_t vpnStatus() const override;
    uint64_t serviceTypeId() const;
    std::string serviceIconType() const;
    std::string serviceExpiredTime() const;
    uint64_t uiStatus() const;
    bool isAdmin() const;
    bool isDevops() const { return hasDevopsMembers(); }
    std::vector<RuzDevopsModel> devopsArr() const { return devopsMembers(); }
    std::optional<RuzUserSvceExptipsModel> expiryTips() const;
    std::vector<RuzDeviceModel> devices() const;
    // The provider setting "apple_verify_account" names the one account.
    static bool appleVerify();

    // ---- Second-factor and password actions ----
    // (continue, the other device's name): a "change-device" answer.
    using OtpCheckBlock = std::function<void(std::function<void()> continueBlock, const std::string& clientName)>;
    void getOtpTokenInfoWithAuthstring(const std::string& authstring, ApiSuccess success,
                                       FailedBlock failed) override;
    void verifyBindOtpWithVerifycode(const std::string& verifycode, const std::string& authstring,
                                     OtpCheckBlock check, std::function<void()> success,
                                     FailedBlock failed) override;
    void verifyOtpAuthorizeWithType(int64_t type, const std::string& code, OtpCheckBlock check,
                                    std::function<void()> success, FailedBlock failed) override;
    void sendOtpVerifyMessageWithType(const std::string& type, ApiSuccess success, FailedBlock failed) override;
    void resetOriginalPwdWithNewPwd(const std::string& newPwd, std::function<void()> success, FailedBlock failed);
    // A dictionary answer's token becomes the logon model's, persisted with
    // `reason` everywhere; NO (and nothing changed) for any other answer.
    bool _applyVerifiedTokenFromOtpApiResult(const Json::Value& result, int64_t reason);

    // ---- Automatic logon ----
    bool canPerformAutoLogon() const override;
    void restoreCachedLogonModelForLoginUIIfNeeded() override;
    // success (completed: phase 4; NO: phase 3, a user step is due),
    // mcaRequiresUserInteraction (the model; its memo greets), failed
    // (0 and no message for the quiet ends, 600001 network, 600003 no token).
    void autoLogonOnMacWithSuccess(std::function<void(bool completed, RuzAccLogonModelPtr model)> success,
                                   std::function<void(RuzAccLogonModelPtr model)> mcaRequiresUserInteraction,
                                   FailedBlock failed) override;
    // The delay of the single retry while the network is down.
    static constexpr int64_t kAutoLogonNetworkRetryMs = 5000;
    using AutoLogonSuccess = std::function<void(bool completed, RuzAccLogonModelPtr model)>;
    // Where the automatic logon reads the VPN's status (2 connected); tests
    // set their own, nothing restores the VPN facade's.
    using VpnStatusSource = std::function<void(std::function<void(int32_t status)> block)>;
    static void setVpnStatusSourceForTesting(VpnStatusSource source);
    void _runAutologonBranchWhenEnabledWithSuccess(AutoLogonSuccess success, FailedBlock failed);
    void _dispatchMainAutologonPipelineWithSuccess(AutoLogonSuccess success, FailedBlock failed);
    void _macRpcTokenOrFallbackRefreshThenCoordinatorWithSuccess(AutoLogonSuccess success, FailedBlock failed);
    void _refreshTokenThenCoordinatorWithSuccess(AutoLogonSuccess success, FailedBlock failed);
    void _startCoordinatorMappingToCallbacksWithSuccess(AutoLogonSuccess success, FailedBlock failed);
    void _mapCoordinatorPhase(int64_t phase, const RuzOptionalError& error, const AutoLogonSuccess& success,
                              const FailedBlock& failed);
    void _macCheckLoginTypeWhenAutologonDisabledWithMcaUI(std::function<void(RuzAccLogonModelPtr model)> mca,
                                                          FailedBlock failed);
    // With `reset`: logonSuccess NO (and, asked, no logon date), stored;
    // the post-logon data emptied.
    void _macResetSessionAfterMca(bool reset, bool clearCompletedLoginDate);
    static void _invokeFailed(const FailedBlock& failed, int64_t code, const std::string& message,
                              const Json::Value& result);

    // ---- Product members: the maker account's devices with their live state ----
    // (success, code, message): (YES, 0, "") or (NO, the code, its message or "").
    using ProductMembersCompletion = std::function<void(bool success, int64_t code, const std::string& message)>;
    // Fetches the device list and the devices' terminal, box, member and SIM
    // state, and publishes the merged list (`productMemberArr`) and this
    // device's record (`productModel`) into the post-logon data of
    // `apiDataGeneration` (nothing when a fresh holder has replaced it),
    // synchronously on `mutationQueue` when it is a queue, else on the
    // calling thread. Completes on the main queue (at once on the caller's
    // thread without a logon model); the completion may be empty.
    void queryProductMembersWithApiData(uint64_t apiDataGeneration, const DispatchQueue& mutationQueue,
                                        ProductMembersCompletion completion);
    // Re-runs the query for the signed-in account and, when it is still
    // signed in, announces the new data; NO without a signed-in account.
    void refreshProductMembersForUIWithCompletion(std::function<void(bool success)> completion);

    // ---- Maker-account operations ----
    void checkBizExperience();
    void getUserPromotionWithSN(const std::string& sn, ApiSuccess success, FailedBlock failed);
    void guidedPlayWithSN(const std::string& sn, ApiSuccess success, FailedBlock failed);
    // A user detail that is no dictionary fails with (0, "", reply).
    void getZovoAuthInfo(std::function<void(const ZovoAuthModel& model)> success, FailedBlock failed);
    void uploadAuthModel(std::function<void(const ZovoAuthModel& model)> success, FailedBlock failed);
    void getZovoServiceInfo(std::function<void(const ZovoServiceModel& model)> success, FailedBlock failed);
    void getWechatBindInfo(ApiSuccess success, FailedBlock failed) override;
    void getWechatAccountQrcode(ApiSuccess success, FailedBlock failed) override;
    void deleteWechatAccount(ApiSuccess success, FailedBlock failed) override;
    void bindWechatWithCode(const std::string& code, bool exclusive, ApiSuccess success, FailedBlock failed);
    void unbindWechatSuccess(ApiSuccess success, FailedBlock failed);
    void updateZovoAuthInfoWithType(const std::string& type, const std::string& target, const std::string& code,
                                    bool isforcible, bool isinitpw, ApiSuccess success, FailedBlock failed);
    void addMember(const Json::Value& parameters, ApiSuccess success, FailedBlock failed);
    // The plan's routers and clients minus the bound hardware members, at
    // least 0; 0 when the refresh or the list fails.
    void allowedHardWarebind(std::function<void(int64_t count)> block);
    void updrage_deviceInfoWithSN(const std::string& sn, ApiSuccess success, FailedBlock failed);

    // ---- Web-console links (the maker token inside, `url` percent-encoded;
    // nothing on any failure) ----
    void getZovoAuthWebDefaulturl(const std::string& url, UrlBlock complete);
    void getZovoAuthWebBypassUrl(UrlBlock complete);
    void getZovoAuthWebWithInitRouter(UrlBlock complete, const std::string& sn, const std::string& avater,
                                      const std::string& modelString);
    void getZovoAuthWebHardwareDetailsUrl(UrlBlock complete, const std::string& networkid, const std::string& sn,
                                          const std::string& showTour);
    void getZovoAuthWebMemberDetailsUrl(UrlBlock complete, const std::string& vpnid, const std::string& nativeVpnid,
                                        const std::string& networkid, const std::string& showTour);
    void getZovoAuthWebContactUs(UrlBlock complete);
    void getZovoAuthWebCancelUrl(UrlBlock complete);
    // The token-login link of `url` (percent-encoded) with the maker token;
    // nothing without that token; the unwrapped URL without a login domain.
    void _buildSsoUrl(const std::string& url, UrlBlock complete);
    // The personal SD-WAN console's page `path`, as a token-login link.
    void _getZovoAuthWebPersonalSdwanPath(const std::string& path, UrlBlock complete);

private:
    RuzLoginAccMgr();
    // Makes `model` the held one unless it is that very object.
    void adoptIfOther(const RuzAccLogonModelPtr& model);
    // Replace the held post-logon data / logon model by a changed copy.
    void updateApiData(const std::function<void(RuzAccApiData&)>& change);
    void updateLogonModel(const std::function<void(RuzAccLogonModel&)>& change);
    // One logon request and what a good answer makes of the held model.
    struct LogonPlan;
    using LogonSend = std::function<void(ApiSuccess ok, FailedBlock fail)>;
    void runLogon(std::shared_ptr<const LogonPlan> plan, LogonSend send, LogonSuccess success, FailedBlock failed);
    // The screened answer: tokens present and no login flow running.
    bool admitGoodAnswer(const Json::Value& answer, const FailedBlock& failed);
    // The re-logon's steps after the refusals.
    void reLogonCheck(RuzAccLogonModelPtr model, LogonSuccess success, FailedBlock failed, bool connectInactiveVpn);
    void reLogonReload(LogonSuccess success, FailedBlock failed, bool connectInactiveVpn);
    void reLogonVpnStep(bool connectInactiveVpn);

    // One run of the post-logon information pipeline.
    struct InfoQueryRun;
    using InfoQueryRunPtr = std::shared_ptr<InfoQueryRun>;
    struct InfoQueryWaiter {
        InfoQuerySuccess success;
        FailedBlock failed;
    };
    void startInfoQueryRun(InfoQuerySuccess success, FailedBlock failed);
    void finishInfoQueryRun(const InfoQueryRunPtr& run);
    // The queries, one per row; each enters the run's group before its
    // request and leaves it when done (nested queries enter first).
    void _queryServiceAndDevops(const InfoQueryRunPtr& run);
    void _queryDevops(const InfoQueryRunPtr& run);
    void _queryAccountInfo(const InfoQueryRunPtr& run);
    void _queryZovoAuth(const InfoQueryRunPtr& run, const std::string& userId);
    void _queryNotice(const InfoQueryRunPtr& run);
    void _queryDns(const InfoQueryRunPtr& run);
    void _queryHistoryDevices(const InfoQueryRunPtr& run);
    void _queryOtherClientLogonStatus(const InfoQueryRunPtr& run);
    void _queryExpiryTips(const InfoQueryRunPtr& run);
    void _queryNetworkModel(const InfoQueryRunPtr& run);
    void _queryProductMembers(const InfoQueryRunPtr& run);
    void _queryZovoService(const InfoQueryRunPtr& run);
    void _queryWechatBind(const InfoQueryRunPtr& run);
    void _queryPromotion(const InfoQueryRunPtr& run);
    void _queryNetGroup(const InfoQueryRunPtr& run);
    void _queryRecommend(const InfoQueryRunPtr& run);
    // One verification: `send` with the one-time token ("" at first); a
    // "change-device" answer asks `check` (without one it fails); an answer
    // without an access token fails and the login stays interrupted; else
    // the token is applied and the login resumed for `resumeResults`.
    void runOtpVerification(std::function<void(const std::string& responseToken, ApiSuccess ok, FailedBlock fail)> send,
                            int64_t reason, std::vector<int64_t> resumeResults, OtpCheckBlock check,
                            std::function<void()> success, FailedBlock failed);
    // Queues a prompt of `type` with {"url": link} (and "data": reply).
    void prompt(int64_t type, const std::string& link, const Json::Value* reply);
    std::string groupNetworkId() const;
    void shortLinkThenDefault(int64_t type, UrlBlock complete);
    // The logon check of `model` ended with `result`.
    void noteLogonCheck(const RuzAccLogonModelPtr& model, int64_t result);

    mutable std::mutex mu_;
    RuzAccLogonModelPtr model_;
    RuzAccLogonModelPtr checkedModel_;  // passed its last logon check
    RuzAccApiDataPtr api_data_;
    uint64_t api_generation_ = 0;
    // The pipeline's admission state, touched only on its queue.
    SerialQueue info_query_queue_{"com.zovo.ruz.accmgr.info-query"};
    bool info_in_flight_ = false;
    std::vector<InfoQueryWaiter> info_waiting_;
    int64_t state_ = kLoggedOut;
    PromptMessageHandler prompt_;
    UiStateChangeHandler ui_state_handler_;
};
