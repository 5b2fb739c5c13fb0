// Recording fakes of the login screens' seams for tests (the screens' own and
// the main window's): every call is written to a journal shared with the
// neighbour fakes as "<seam> <call> <arguments joined by |>", and the blocks
// of the last request wait until the test answers them.
#pragma once

#include <json/json.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/login/ui/logon_screen_seams.h"
#include "app/testkit/neighbours/login_neighbour_fakes.h"

class RecordingLogonScreenAccounts final : public LogonScreenAccounts {
public:
    explicit RecordingLogonScreenAccounts(std::shared_ptr<NeighbourJournal> journal);

    int64_t accountState() const override { return state_; }
    RuzAccLogonModelPtr logonModel() const override { return model_; }
    // "Accounts setLogonModel <type>|<accountName>|<accountPwd>"
    void setLogonModel(RuzAccLogonModelPtr model) override;
    std::vector<std::shared_ptr<RuzAccLogonModel>> cacheAccounts() const override { return cache; }
    bool hasDevopsMembers() const override { return devops; }
    void deleteAccount(const std::string& name) override;
    void logout() override;
    void logoutWithCleanCache(bool clean) override;
    void restoreCachedLogonModelForLoginUIIfNeeded() override;
    Json::Value lastLogonCheckContext() const override { return checkContext; }
    // "Accounts buildOAuthLoginURL"; answers oauthUrl on the main queue.
    void buildOAuthLoginURLWithCompletion(std::function<void(const std::optional<std::string>&)> done) override;
    void autoLogonOnMacWithSuccess(std::function<void(bool, RuzAccLogonModelPtr)> success,
                                   std::function<void(RuzAccLogonModelPtr)> mca, FailedBlock failed) override;
    void logonWithAccount(const std::string& account, const std::string& password, LogonSuccess success,
                          FailedBlock failed) override;
    void logonWithMobile(const std::string& mobile, const std::string& code, const std::string& identity,
                         const std::string& prefill, LogonSuccess success, FailedBlock failed) override;
    void logonWithWechatCode(const std::string& code, const std::string& identity, const std::string& prefill,
                             LogonSuccess success, FailedBlock failed) override;
    void logonWithQuickLoginPlatformToken(const std::string& token, const std::string& identity,
                                          const std::string& prefill, LogonSuccess success,
                                          FailedBlock failed) override;
    void logonWithScanTokenData(const Json::Value& data, LogonSuccess success, FailedBlock failed) override;
    void logonWithGlobalAccount(const std::string& account, const std::string& password, LogonSuccess success,
                                FailedBlock failed) override;
    void logonWithChangeAccount(const std::string& name, LogonSuccess done) override;
    void getUserAuthListWithCode(const std::string& code, std::function<void(const Json::Value&)> success,
                                 std::function<void(int64_t, const std::string&)> failed) override;
    void getUserAuthPageWithCode(const std::string& code, const std::string& sourceid,
                                 std::function<void(const Json::Value&)> success, FailedBlock failed) override;

    // Sets the state and posts RuzAccMgrAccountStateDidChangeNotification as
    // the manager does (on the main queue).
    void changeAccountState(int64_t state);
    void setAccountState(int64_t state) { state_ = state; }

    // The waiting request's blocks; each answer forgets them.
    bool hasPending() const { return bool(pendingSuccess_) || bool(pendingFailed_) || bool(pendingList_); }
    void succeed(RuzAccLogonModelPtr model = nullptr);
    void fail(int64_t code, const std::string& message, const Json::Value& result = Json::Value());
    void answerList(const Json::Value& list);
    void answerPage(const Json::Value& page);

    std::vector<std::shared_ptr<RuzAccLogonModel>> cache;
    bool devops = false;
    Json::Value checkContext;
    std::optional<std::string> oauthUrl;

private:
    void add(const std::string& line);
    std::shared_ptr<NeighbourJournal> journal_;
    int64_t state_ = 0;
    RuzAccLogonModelPtr model_;
    std::function<void(RuzAccLogonModelPtr)> pendingSuccess_;
    FailedBlock pendingFailed_;
    std::function<void(const Json::Value&)> pendingList_;
    std::function<void(int64_t, const std::string&)> pendingListFailed_;
};

class RecordingLogonScreenService final : public LogonScreenService {
public:
    explicit RecordingLogonScreenService(std::shared_ptr<NeighbourJournal> journal) : journal_(std::move(journal)) {}

    int32_t getVpnConnectStatus() override { return vpnStatus; }
    // "Service prepareForAccountSwitch"; the completion waits for vpnDown().
    void prepareForAccountSwitchWithComplete(std::function<void()> complete) override;
    // "Service ConfigSetRegion"
    void rpcvpnEvent_ConfigSetRegion() override;

    // "Service sendVerifyCode <mobile>|<type>", "Service getQRCode",
    // "Service deleteQRCode <url>|<code>": answered by answer()/fail().
    void sendVerifyCodeWithMobile(const std::string& mobile, int64_t verifyType, ApiSuccess success,
                                  ApiFailure failure) override;
    void getQRCodeWithSuccess(ApiSuccess success, ApiFailure failure) override;
    void deleteQRCodeWithUrl(const std::string& url, const std::string& code, ApiSuccess success,
                             ApiFailure failure) override;
    // "Service shortLink <type>": answered at once on the main queue from shortLinks.
    void getShortLinkURL(int64_t type, std::function<void(const std::optional<std::string>&)> done) override;
    // "Service openWechatLogin", "Service openWeb <url>"
    void openWechatLogin() override;
    void openWeb(const std::string& url) override;

    // The VPN reached 0: "Service vpnDown", then the waiting completions.
    void vpnDown();
    bool hasPending() const { return bool(pendingSuccess_) || bool(pendingFailure_); }
    void answer(const Json::Value& reply = Json::Value(Json::objectValue), int64_t status = 200);
    void fail(int64_t code, const std::string& message, const Json::Value& reply = Json::Value());

    int32_t vpnStatus = 0;
    std::map<int64_t, std::string> shortLinks;

private:
    std::shared_ptr<NeighbourJournal> journal_;
    std::vector<std::function<void()>> waiting_;
    ApiSuccess pendingSuccess_;
    ApiFailure pendingFailure_;
};
