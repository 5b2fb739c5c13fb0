// What the settings suites share: the widgets' screen environment (a fresh
// user, the bundle's real texts, the 800 x 548 main window in the dark
// look), an account manager the test scripts, recording analytics, web-page
// router, upgrade information and notification centre writing to one
// journal, and, on demand, the provider's test peer over TLS on loopback
// with its CA in the trust setting `ca_file`.
#pragma once

#include <QApplication>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/api/api_start_up.h"
#include "app/api/base_http_request_mgr.h"
#include "app/api/ruz_acc_mgr.h"
#include "app/api/ruz_api_mgr.h"
#include "app/api/tests/pipeline_support.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/platform/reachability.h"
#include "app/foundation/platform/user_notification_center.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/shell/neighbours/login_neighbour_fakes.h"
#include "app/shell/neighbours/settings_neighbour_fakes.h"
#include "app/shell/neighbours/window_neighbour_fakes.h"
#include "app/widgets/tests/widget_screen.h"
#include "testing/webapi/webapi_server.h"

// An account manager whose state, account kind and post-logon data the test sets.
class ScriptedAccMgr final : public RuzAccMgr {
public:
    explicit ScriptedAccMgr(std::shared_ptr<NeighbourJournal> j) : journal_(std::move(j)) {}
    RuzAccLogonModelPtr logonModel() const override { return logon; }
    bool isZovoAccount() const override { return zovo; }
    int64_t accountState() const override { return state; }
    std::string apiaddress() const override { return ""; }
    std::string userid() const override { return "77"; }
    void refreshLogonTokens(RefreshSuccess, RefreshFailure failed) override
    {
        if (failed) failed(600003, "no token", Json::Value());
    }
    // "RuzAccMgr logoutWithCleanCache <0|1> <message>"
    void logoutWithCleanCache(bool clean, const std::string& message) override
    {
        journal_->push_back("RuzAccMgr logoutWithCleanCache " + std::to_string(clean ? 1 : 0) + " " + message);
        state = kLoggedOut;
    }
    RuzAccApiDataPtr apiData() const override { return data; }
    std::string accountName() const override { return name; }

    int64_t state = kLoggedOut;
    bool zovo = false;
    std::string name = "alice";
    RuzAccLogonModelPtr logon;
    RuzAccApiDataPtr data;

private:
    std::shared_ptr<NeighbourJournal> journal_;
};

class SettingsScreen : public WidgetScreen {
protected:
    // Where the main window shows the preferences pane and its pages: right
    // of its 72-point tab bar, over the whole rest of the window.
    static constexpr int kContentX = 72;
    static constexpr int kContentWidth = 728;

    SettingsScreen()
        : journal(std::make_shared<NeighbourJournal>()),
          acc(std::make_shared<ScriptedAccMgr>(journal)),
          upgrade(std::make_shared<RecordingUpgradeInfoSource>(journal)),
          router(std::make_shared<RecordingWebPageRouter>(journal)),
          notices(std::make_shared<RecordingNotificationCenter>()),
          messages(std::make_shared<FakeMessageManager>()),
          reach(std::make_shared<FakeReachability>(true)),
          analytics_(std::make_shared<RecordingAnalyticsManager>(journal)),
          upgradeSeam_(upgrade),
          routerSeam_(router),
          noticeSeam_(notices),
          messageSeam_(messages),
          reachSeam_(reach)
    {
        previousAcc_ = RuzAccMgr::install(acc);
        ZovoDynamicDomainService::sharedInstance().resetForTesting();
    }
    ~SettingsScreen() override
    {
        if (peer) peer->Stop();
        RuzApiMgr::setPrivateDomainSource(nullptr);
        BaseHttpRequestMgr::defaultMgr().setIgnoreAuth(false);
        BaseHttpRequestMgr::defaultMgr().setIgnoreAuthHosts({});
        ZovoDynamicDomainService::sharedInstance().resetForTesting();
        RuzAccMgr::install(previousAcc_);
    }
    static void SetUpTestSuite() { pki_.Make(); }
    static void TearDownTestSuite() { pki_.Free(); }

    // The test peer over TLS on loopback; the settings reach it and, with
    // `trusted`, trust its CA through `ca_file`.
    void startPeer(bool trusted = true)
    {
        peer = std::make_unique<zv_test::WebApiServer>();
        std::string error;
        ASSERT_TRUE(apitest::StartPeer(*peer, pki_, std::string(ZV_SOURCE_ROOT) + "/testing/fixtures/webapi_fixture.json",
                                       error))
            << error;
        Json::Value v = apitest::PeerSettings(peer->authority(), trusted ? pki_.ca->CAFile() : std::string());
        v["maker_name"] = "Zovo";
        v["website_home_url"] = "https://www.example.test/";
        v["website_home_url_overseas"] = "https://global.example.test/";
        settings_ = std::make_unique<ScopedSeam<ProviderSettings>>(std::make_shared<ProviderSettings>(v));
        BaseHttpRequestMgr::defaultMgr().setUseSystemStore(true);
        BaseHttpRequestMgr::defaultMgr().setUseSystemStore(false);
        RuzApiStartUp();
    }
    // Drains the main queue and Qt's events in real time until `done`, at most `ms`.
    bool until(const std::function<bool()>& done, int ms = 8000)
    {
        return PumpUntil([this] { drain(); }, done, ms);
    }
    std::vector<std::string> lines(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& l : *journal)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    std::shared_ptr<RuzConfigurationModel> model() { return RuzConfigurationManager::defaultManager()->model(); }

    std::shared_ptr<NeighbourJournal> journal;
    std::shared_ptr<ScriptedAccMgr> acc;
    std::shared_ptr<RecordingUpgradeInfoSource> upgrade;
    std::shared_ptr<RecordingWebPageRouter> router;
    std::shared_ptr<RecordingNotificationCenter> notices;
    std::shared_ptr<FakeMessageManager> messages;
    std::shared_ptr<FakeReachability> reach;
    std::unique_ptr<zv_test::WebApiServer> peer;
    static inline apitest::PeerPki pki_;

private:
    std::shared_ptr<RuzAccMgr> previousAcc_;
    ScopedSeam<RUZAnalyticsManager, RecordingAnalyticsManager> analytics_;
    ScopedSeam<UpgradeInfoSource, RecordingUpgradeInfoSource> upgradeSeam_;
    ScopedSeam<RuzWebPageRouter, RecordingWebPageRouter> routerSeam_;
    ScopedSeam<UserNotificationCenter, RecordingNotificationCenter> noticeSeam_;
    ScopedSeam<RuzMessageManager, FakeMessageManager> messageSeam_;
    ScopedSeam<Reachability, FakeReachability> reachSeam_;
    std::unique_ptr<ScopedSeam<ProviderSettings>> settings_;
};
