// Recording fakes of the main window's neighbours: each call is written to
// one journal as "<class> <call>", and each answers as the test scripts it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/testkit/neighbours/login_neighbour_fakes.h"
#include "app/shell/neighbours/window_neighbours.h"

class RecordingLoginFlowCoordinator final : public ShellLoginFlowCoordinator {
public:
    explicit RecordingLoginFlowCoordinator(std::shared_ptr<NeighbourJournal> j) : journal_(std::move(j)) {}
    int64_t currentPhase() const override { return phase; }
    int64_t lastLogonCheckResult() const override { return result; }
    Json::Value lastLogonCheckContext() const override { return context; }
    int64_t loginOtpAuthorizeVerifyType() const override { return verifyType; }
    // "RuzLoginFlowCoordinator continueAfterOtpConfirm <token>"
    void continueAfterOtpConfirmWithOtpCheckToken(const std::string& token) override;
    // Kept in verifyType and recorded: "RuzLoginFlowCoordinator setLoginOtpAuthorizeVerifyType <type>".
    void setLoginOtpAuthorizeVerifyType(int64_t type) override
    {
        verifyType = type;
        journal_->push_back("RuzLoginFlowCoordinator setLoginOtpAuthorizeVerifyType " + std::to_string(type));
    }

    int64_t phase = 0, result = 11, verifyType = -1;
    Json::Value context;

private:
    std::shared_ptr<NeighbourJournal> journal_;
};

class FakeCurrentAccountStorage final : public ShellCurrentAccountStorage {
public:
    bool storedAccountHasLogonSuccessDate() const override { return hasDate; }
    bool hasDate = false;
};

// Hands out the code of "x-zudadizudid-auth://oauth?code=C&state=S" only for
// the pending state, once.
class FakeOverseasOAuthService final : public ShellOverseasOAuthService {
public:
    std::optional<std::string> codeFromCallbackURL(const std::string& url) override;
    std::optional<std::string> pendingState;
};

class RecordingZovoAuthService final : public ShellZovoAuthService {
public:
    explicit RecordingZovoAuthService(std::shared_ptr<NeighbourJournal> j) : journal_(std::move(j)) {}
    // "RuzZovoAuthService buildSSOURL <target>"; answers `answer`.
    void buildSSOURLWithTargetURL(const std::string& target, UrlBlock completion) override;
    std::optional<std::string> answer;

private:
    std::shared_ptr<NeighbourJournal> journal_;
};

class RecordingDialogAdBusiness final : public CustomDialogAdBusiness {
public:
    explicit RecordingDialogAdBusiness(std::shared_ptr<NeighbourJournal> j) : journal_(std::move(j)) {}
    void configureWithSuperView(QWidget* superView, QWidget* contentViewForInset) override;
    // "CustomDialogAdBusiness add <type> <args as compact JSON>"
    void addDialogWithType(int64_t type, const Json::Value& args) override;
    void clearDialogQueue() override;
    bool isInsetHtml5Showing() const override { return insetShowing; }
    void onTabSwitch() override;
    // "CustomDialogAdBusiness homeAd shouldShow=<0|1>"
    void fetchAndShowMacHomePuwAdWithShouldFetch(std::function<bool()> shouldShow) override;
    bool insetShowing = false;

private:
    std::shared_ptr<NeighbourJournal> journal_;
};

class RecordingAdvertisingMgr final : public ZovoAdvertisingMgr {
public:
    explicit RecordingAdvertisingMgr(std::shared_ptr<NeighbourJournal> j) : journal_(std::move(j)) {}
    using ZovoAdvertisingMgr::getAdvWithKeyType;
    // "ZovoAdvertisingMgr getAdv <type> <user> <domain or ->"; answers
    // `answerModel`, else the campaign read from `answer` (whose
    // "advertisement", with its "media", stands for the first candidate).
    void getAdvWithKeyType(int64_t keyType, const std::string& userId, const std::string& token,
                           const std::optional<std::string>& domain, ModelComplete complete) override;
    // "ZovoAdvertisingMgr cached <type> <user> <0|1>"; answers `cached`.
    ZovoAdvertisingModelPtr getCachedAdvertisingForKeyType(int64_t keyType, const std::string& userId,
                                                           bool isOpenAdPersonalization) override;
    bool hasCachedAdvertisingDataForKeyType(int64_t, const std::string&) override { return cached != nullptr; }
    void clearCacheForKeyType(int64_t, const std::string&) override { cached = nullptr; }
    void clearAllCacheForUser(const std::string&) override { cached = nullptr; }
    void clearAllCache() override { cached = nullptr; }
    // "ZovoAdvertisingMgr click <advertisement id or -> <user>"
    void recordAdvertisementClick(const ZovoAdvertisingModelPtr& campaign, const std::string& userId) override;
    Json::Value answer;
    ZovoAdvertisingModelPtr answerModel;
    ZovoAdvertisingModelPtr cached;

private:
    std::shared_ptr<NeighbourJournal> journal_;
};

class RecordingMqttReceiveHandler final : public RuzMqttReceiveHandler {
public:
    void setMobileAuthorisationHandler(MobileAuthorisationHandler h) override { handler = std::move(h); }
    MobileAuthorisationHandler handler;
};

class FakeMessageManager final : public RuzMessageManager {
public:
    bool hasUnreadMessage() const override { return unread; }
    // Keeps each filed push in `inserted`.
    void insertMessageAndNotify(const Json::Value& push) override { inserted.push_back(push); }
    bool unread = false;
    std::vector<Json::Value> inserted;
};
