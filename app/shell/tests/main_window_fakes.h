// The main window's test doubles: an account manager whose state, data and
// answers the test sets, and the window's services recorded in one journal.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/ruz_acc_mgr.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/shell/mainwindow/main_window_services.h"
#include "app/testkit/neighbours/login_neighbour_fakes.h"

// An account manager that answers from public fields the test sets. Its requests leave a line in
// the journal, and their callbacks either run before the call returns or are parked in a field, so
// that the test decides when the answer arrives.
class MainAccMgr final : public RuzAccMgr {
public:
    explicit MainAccMgr(std::shared_ptr<NeighbourJournal> j) : journal(std::move(j)) {}

    RuzAccLogonModelPtr logonModel() const override { return model; }
    bool isZovoAccount() const override { return zovo; }
    int64_t accountState() const override { return state; }
    std::string apiaddress() const override { return ""; }
    std::string userid() const override { return "7"; }
    // Succeeds before it returns, with whatever model holds, which is null until a test sets it.
    // The failure callback is unused.
    void refreshLogonTokens(RefreshSuccess success, RefreshFailure) override
    {
        journal->push_back("RuzAccMgr refreshLogonTokens");
        if (success) success(model);
    }
    void logoutWithCleanCache(bool clean, const std::string&) override
    {
        journal->push_back(std::string("RuzAccMgr logout clean=") + (clean ? "1" : "0"));
    }
    bool isVpnAvailable() const override { return vpnAvailable; }
    // Runs one of the two callbacks before returning, chosen by reLogonFails. A caller therefore
    // has to be ready for its answer while it is still inside this call.
    void reLogon(PostLogonSuccess success, RefreshFailure failed, bool = true) override
    {
        journal->push_back("RuzAccMgr reLogon");
        if (reLogonFails) {
            if (failed) failed(600002, "refused", Json::Value());
        } else if (success) {
            success();
        }
    }
    std::vector<RuzDevopsModel> devopsMembers() const override { return devops; }
    RuzAccApiDataPtr apiData() const override { return data; }
    std::string accountName() const override { return name; }
    std::string displayName() const override { return name; }
    std::string uidToken() const override { return uid; }
    std::string zovoToken() const override { return zovoTok; }
    bool canPerformAutoLogon() const override { return autoLogon; }
    void restoreCachedLogonModelForLoginUIIfNeeded() override {}
    // Parks the confirmation and failure callbacks and drops the success one. A test ends the
    // automatic logon with autoFailed or autoMca, and plays a successful logon through post()
    // instead.
    void autoLogonOnMacWithSuccess(std::function<void(bool, RuzAccLogonModelPtr)>,
                                   std::function<void(RuzAccLogonModelPtr)> mca, RefreshFailure failed) override
    {
        journal->push_back("RuzAccMgr autoLogon");
        autoMca = std::move(mca);
        autoFailed = std::move(failed);
    }
    // The parked callbacks stay in place after they are fired, so a test can deliver several
    // replies to one request. A new request overwrites them.
    void sendOtpVerifyMessageWithType(const std::string& type, ApiSuccess success, RefreshFailure failed) override
    {
        journal->push_back("RuzAccMgr sendOtpVerifyMessage " + type);
        otpSuccess = std::move(success);
        otpFailed = std::move(failed);
    }
    void verifyOtpAuthorizeWithType(int64_t type, const std::string& code, OtpCheckBlock, std::function<void()>,
                                    RefreshFailure) override
    {
        journal->push_back("RuzAccMgr verifyOtpAuthorize " + std::to_string(type) + " " + code);
    }
    // Answers through the failure callback with the code and message the test chose; the success
    // callback is unused, so this fake cannot complete a WeChat logon.
    void logonWithWechatCode(const std::string& code, const std::string&, const std::string&, LogonSuccess,
                             RefreshFailure failed) override
    {
        journal->push_back("RuzAccMgr logonWithWechatCode " + code);
        if (failed) failed(wechatCode, wechatMessage, Json::Value(Json::objectValue));
    }
    void logonWithOverseasOAuthCode(const std::string& code, LogonSuccess, RefreshFailure) override
    {
        journal->push_back("RuzAccMgr logonWithOverseasOAuthCode " + code);
    }
    void getWechatBindInfo(ApiSuccess success, RefreshFailure) override
    {
        if (success) success(200, Json::Value());
    }
    // Keeps the window's handler so that a test can raise a prompt as if the manager had.
    void setPromptMessageHandler(PromptMessageHandler h) override { prompt = std::move(h); }

    // Sets the state and posts its change as the manager does.
    void post(int64_t next, const std::string& message = "")
    {
        Json::Value info(Json::objectValue);
        info[RuzAccMgrAccountStateUserInfoKey] = Json::Int64(next);
        // Reads the old state, so this has to stay above the assignment to state below.
        info[RuzAccMgrPreviousAccountStateUserInfoKey] = Json::Int64(state);
        if (!message.empty())
            info[RuzAccMgrAccountStateMessageUserInfoKey] = message;
        // Changed before the notification goes out, so that an observer calling accountState()
        // sees the same value as the one in the user info.
        state = next;
        NotificationCenter::Default().Post(RuzAccMgrAccountStateDidChangeNotification, nullptr, info);
    }

    // Shared with the other recording fakes, which puts their lines into one sequence in call
    // order.
    std::shared_ptr<NeighbourJournal> journal;
    RuzAccLogonModelPtr model;
    RuzAccApiDataPtr data;
    bool zovo = false, vpnAvailable = false, autoLogon = false, reLogonFails = false;
    // Starts logged out, so a window opened without further setup begins on the login screen.
    int64_t state = kLoggedOut;
    std::string name, uid, zovoTok;
    std::vector<RuzDevopsModel> devops;
    int64_t wechatCode = 0;
    std::string wechatMessage;
    // Callbacks parked by the requests above. They are empty until the window has made the
    // matching request, so a test must trigger that request before it calls one.
    std::function<void(RuzAccLogonModelPtr)> autoMca;
    RefreshFailure autoFailed, otpFailed;
    ApiSuccess otpSuccess;
    PromptMessageHandler prompt;
};

// The window's services with answers taken from public fields. Completions run before the call
// returns, and actions with an outside effect, such as opening a window or ending the program,
// become journal lines that start with "Services ".
class RecordingMainWindowServices final : public MainWindowServices {
public:
    explicit RecordingMainWindowServices(std::shared_ptr<NeighbourJournal> j) : journal(std::move(j)) {}
    bool checkNetWorkReachable() override { return reachable; }
    void finishTaskBeforeApplicationTerminate() override { add("finishTaskBeforeApplicationTerminate"); }
    int32_t getVpnConnectStatus() override { return vpn; }
    void devopDisconnectComplete() override { add("devopDisconnectComplete"); }
    // The observer is dropped, so changing vpn notifies nobody; tests call the window's own VPN
    // methods to play an event.
    void addVpnObserver(const std::shared_ptr<RuzVpnObserverDelegate>&) override {}
    std::string currentRegion() override { return region; }
    std::string getDomainForType(int64_t) override { return clientDomain; }
    // An unset personalDomain is handed on as a missing address, not as an empty string.
    void getDomainSafeForType(int64_t, UrlBlock completion) override
    {
        if (completion) completion(personalDomain);
    }
    void getShortLinkURL(int64_t type, UrlBlock completion) override
    {
        // The type goes into the journal because the reply is the same for every type; the line is
        // how a test tells which link was asked for.
        add("getShortLinkURL " + std::to_string(type));
        if (completion) completion(shortLink);
    }
    std::string firstPreferredLanguage() override { return language; }
    std::string apiDomain() override { return ""; }
    bool usePrivateDomain() override { return privateDomain; }
    bool shouldShowEnterpriseWechatAddGuide() override { return wechatGuide; }
    void setShouldShowEnterpriseWechatAddGuide(bool show) override { wechatGuide = show; }
    // Reading uses the guide up: the first call returns true and sets the flag to false. A test
    // can therefore also see from a flag that is still true that the window has not asked.
    bool shouldShowPersonalInfoGuide() override { return std::exchange(personalGuide, false); }
    // A null value means no newer version; a test offers one by assigning an object to upgrade.
    bool hasUpgradeInfo() override { return !upgrade.isNull(); }
    Json::Value upgradeInfo() override { return upgrade; }
    void queryVersionUpgrade(UpgradeBlock completion) override
    {
        add("queryVersionUpgrade");
        // Success and content are separate: upgradeOk false is a failed check, while true with a
        // null upgrade means the running version is the latest.
        if (completion) completion(upgradeOk, upgrade);
    }
    std::string configVersion() override { return "4.2.0"; }
    std::string providerSetting(const std::string& key, const std::string& fallback) override
    {
        auto it = settings.find(key);
        // The fallback is for a key that is absent; a key stored with an empty text returns that
        // empty text.
        return it == settings.end() ? fallback : it->second;
    }
    void openDump() override { add("openDump"); }
    void openAbout() override { add("openAbout"); }
    void openDnsGuid() override { add("openDnsGuid"); }
    void openAuthServer() override { add("openAuthServer"); }
    void openUpdrage(const std::string& url, const std::string& md5) override { add("openUpdrage " + url + " " + md5); }
    void closeAutoUpdrage() override { add("closeAutoUpdrage"); }
    void closeAllWindows() override { add("closeAllWindows"); }
    void alertAdvImageUrl(const std::string& image, const std::string& jump, bool internal, int64_t key) override
    {
        // An empty jump address leaves two spaces in a row in the line, which expected texts have
        // to reproduce.
        add("alertAdvImageUrl " + image + " " + jump + " internal=" + (internal ? "1" : "0") + " " +
            std::to_string(key));
    }
    void lockAccount(const std::string& account, const std::string& md5, ApiSuccess success,
                     ApiFailure failure) override
    {
        add("lockAccount " + account + " " + md5);
        // lockCode 0 accepts the password. Another value is reported as the failure code, together
        // with lockMessage and the lockTransport flag.
        if (lockCode == 0) {
            if (success) success(200, Json::Value());
        } else if (failure) {
            failure(lockCode, lockMessage, lockTransport);
        }
    }
    void lockVerify(const std::string& code, ApiSuccess success, ApiFailure failure) override
    {
        add("lockVerify " + code);
        // Shares lockCode with lockAccount, so one setting decides both ways of unlocking.
        if (lockCode == 0) {
            if (success) success(200, Json::Value());
        } else if (failure) {
            failure(lockCode, lockMessage, lockTransport);
        }
    }
    // Succeeds whatever lockCode says, so a test can send a code while unlocking itself is set to
    // fail.
    void sendUnlockCode(const std::string& token, ApiSuccess success, ApiFailure) override
    {
        add("sendUnlockCode " + token);
        if (success) success(200, Json::Value());
    }
    // Leaves a line instead of ending the process, so a test can go on and check when the exit was
    // requested.
    void exitApplication(int status) override { add("exit " + std::to_string(status)); }

    void add(const std::string& line) { journal->push_back("Services " + line); }
    std::shared_ptr<NeighbourJournal> journal;
    // The defaults describe an online client on the public server with no guide due and a version
    // check that succeeds.
    bool reachable = true, privateDomain = false, wechatGuide = false, personalGuide = false, upgradeOk = true;
    // Passed to the failure callback as its third argument; the lock view then shows its network
    // text in place of the server's message.
    bool lockTransport = false;
    int64_t lockCode = 0;
    std::string lockMessage;
    int32_t vpn = 0;
    std::string region = "mainland", clientDomain, language = "en-GB";
    // Unset means the service has no address to give.
    std::optional<std::string> personalDomain, shortLink;
    Json::Value upgrade;
    std::map<std::string, std::string> settings;
};
