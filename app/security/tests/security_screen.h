// What the account-security suites share: the widgets' screen environment (a
// fresh user, the bundle's real texts, the 800 x 548 main window in the dark
// look) with the account-safety page in the window's content area, a fake
// account manager, recorded security services, analytics, web-page router
// and Sign in with Apple manager writing to one journal, the security card
// factory installed, and, on demand, the provider's test peer over TLS on
// loopback with alice signed in by a token it issued.
#pragma once

#include <QApplication>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/api_start_up.h"
#include "app/api/base_http_request_mgr.h"
#include "app/api/fake_acc_mgr.h"
#include "app/api/ruz_api_mgr.h"
#include "app/api/tests/pipeline_support.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/platform/reachability.h"
#include "app/security/ruz_account_safety_view_controller.h"
#include "app/security/ruz_pad_bind_mobile_alert_view.h"
#include "app/security/ruz_reset_password_view_controller.h"
#include "app/security/security_answers.h"
#include "app/security/security_services.h"
#include "app/testkit/neighbours/acc_third_auth_fakes.h"
#include "app/testkit/neighbours/login_neighbour_fakes.h"
#include "app/uikit/ns_localized.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/tests/widget_screen.h"
#include "testing/webapi/webapi_server.h"

// The region, network check, short links, QR window and device UUID as the
// test sets them; the window's opening and the links asked for are recorded:
// "Security openBindWechat <0|1>", "Security shortLink <type>".
class RecordingSecurityServices final : public SecurityServices {
public:
    explicit RecordingSecurityServices(std::shared_ptr<NeighbourJournal> j) : journal(std::move(j)) {}
    bool checkNetWorkReachable() override { return reachable; }
    std::string currentRegion() override { return region; }
    void getShortLinkURL(int64_t type, UrlBlock completion) override
    {
        journal->push_back("Security shortLink " + std::to_string(type));
        if (completion) completion(shortLink);
    }
    void openBindWechat(bool force) override
    {
        journal->push_back(std::string("Security openBindWechat ") + (force ? "1" : "0"));
    }
    std::string deviceUUID() override { return uuid; }

    std::shared_ptr<NeighbourJournal> journal;
    bool reachable = true;
    std::string region = "mainland";
    std::optional<std::string> shortLink = std::string("https://s.example.test/acc");
    std::string uuid = "uuid-this-computer";
};

// A device row as the post-logon data holds it.
inline RuzDeviceModel SecurityDevice(int64_t id, const std::string& name, const std::string& platform,
                                     const std::string& token, const std::string& ip, const std::string& location)
{
    RuzDeviceModel d;
    d.deviceid = id;
    d.devicename = name;
    d.platform = platform;
    d.devicetoken = token;
    d.clientip = ip;
    d.location = location;
    d.lastlogintime = "2026-12-15 10:00:00";
    return d;
}

class SecurityScreen : public WidgetScreen {
protected:
    explicit SecurityScreen(const char* locale = "zh_CN.UTF-8")
        : WidgetScreen(locale),
          journal(std::make_shared<NeighbourJournal>()),
          acc(std::make_shared<FakeAccMgr>()),
          services(std::make_shared<RecordingSecurityServices>(journal)),
          router(std::make_shared<RecordingWebPageRouter>(journal)),
          apple(std::make_shared<RecordingThirdAuthMgr>(journal)),
          analytics_(std::make_shared<RecordingAnalyticsManager>(journal)),
          routerSeam_(router),
          appleSeam_(apple),
          reachSeam_(std::make_shared<FakeReachability>(true))
    {
        previousAcc_ = RuzAccMgr::install(acc);
        previousServices_ = SecurityServices::Install(services);
        previousCards_ = RuzAlertCardFactory::install(std::make_shared<RuzSecurityAlertCardFactory>());
        ZovoDynamicDomainService::sharedInstance().resetForTesting();
    }
    ~SecurityScreen() override
    {
        if (page) page->deleteLater();
        drain();
        if (peer) peer->Stop();
        RuzApiMgr::setPrivateDomainSource(nullptr);
        ZovoDynamicDomainService::sharedInstance().resetForTesting();
        RuzAlertCardFactory::install(previousCards_);
        SecurityServices::Install(previousServices_);
        RuzAccMgr::install(previousAcc_);
    }
    static void SetUpTestSuite() { pki_.Make(); }
    static void TearDownTestSuite() { pki_.Free(); }

    // Alice's post-logon data: her number, no WeChat, three devices, this computer the second.
    static RuzAccApiData AliceData()
    {
        RuzAccApiData d;
        d.hasAccountModel = true;
        d.accountModel.vpnid = "alice-vpn";
        d.accountModel.mobile = "13800000001";
        d.devices = RuzAccApiData::makeList<RuzDeviceModel>(
            {SecurityDevice(101, "Pixel 8", "android", "tok-phone-101", "127.0.0.1", "上海"),
             SecurityDevice(1077, "alice-mac", "linux", "uuid-this-computer", "127.0.0.1", ""),
             SecurityDevice(102, "office-pc", "windows", "tok-pc-102", "10.1.2.3", "北京")});
        return d;
    }
    void setData(const RuzAccApiData& d) { acc->setApiData(std::make_shared<const RuzAccApiData>(d)); }

    // The page in the window's content area (right of the 72-point tab bar).
    RuzAccountSafetyViewController* showPage()
    {
        UIViewController* host = root();
        page = new RuzAccountSafetyViewController;
        host->addChildViewController(page);
        page->view()->setParent(host->view());
        page->view()->setGeometry(72, 0, RuzAccountSafetyViewController::kWidth,
                                  RuzAccountSafetyViewController::kHeight);
        page->view()->show();
        drain();
        return page;
    }
    // The controller shown over the window now (the sheet, an alert, a list), or null.
    UIViewController* presented() const { return page ? page->presentedViewController() : nullptr; }
    template <class T>
    T* presentedAs() const
    {
        return qobject_cast<T*>(presented());
    }
    RuzAlert* alertShown() const { return presentedAs<RuzAlert>(); }
    // The text of every label under `w`, joined by "|".
    static std::string Texts(QWidget* w);

    // The test peer over TLS on loopback; alice signed in by a token it issued.
    void startPeer(const std::string& account = "alice")
    {
        peer = std::make_unique<zv_test::WebApiServer>();
        std::string error;
        ASSERT_TRUE(apitest::StartPeer(*peer, pki_, std::string(ZV_SOURCE_ROOT) + "/testing/fixtures/webapi_fixture.json",
                                       error))
            << error;
        settings_ = std::make_unique<ScopedSeam<ProviderSettings>>(
            std::make_shared<ProviderSettings>(apitest::PeerSettings(peer->authority(), pki_.ca->CAFile())));
        // A fresh TLS context that trusts the peer's CA.
        BaseHttpRequestMgr::defaultMgr().setUseSystemStore(true);
        BaseHttpRequestMgr::defaultMgr().setUseSystemStore(false);
        RuzApiStartUp();
        acc->signIn(peer->api().IssueTokens(account).first);
    }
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
    static QString T(const char* key) { return NSLocalizedString(key); }
    // The whole window once the alert host's fade-in has run.
    void saveWindow(const std::string& name)
    {
        advance(RuzAlert::kFadeMs + 50);
        drain();
        SaveScreen(mainWindow(), name);
    }

    std::shared_ptr<NeighbourJournal> journal;
    std::shared_ptr<FakeAccMgr> acc;
    std::shared_ptr<RecordingSecurityServices> services;
    std::shared_ptr<RecordingWebPageRouter> router;
    std::shared_ptr<RecordingThirdAuthMgr> apple;
    std::unique_ptr<zv_test::WebApiServer> peer;
    QPointer<RuzAccountSafetyViewController> page;
    static inline apitest::PeerPki pki_;

private:
    std::shared_ptr<RuzAccMgr> previousAcc_;
    std::shared_ptr<SecurityServices> previousServices_;
    std::shared_ptr<RuzAlertCardFactory> previousCards_;
    ScopedSeam<RUZAnalyticsManager, RecordingAnalyticsManager> analytics_;
    ScopedSeam<RuzWebPageRouter, RecordingWebPageRouter> routerSeam_;
    ScopedSeam<AccThirdAuthMgr, RecordingThirdAuthMgr> appleSeam_;
    ScopedSeam<Reachability, FakeReachability> reachSeam_;
    std::unique_ptr<ScopedSeam<ProviderSettings>> settings_;
};

inline std::string SecurityScreen::Texts(QWidget* w)
{
    std::string out;
    for (UILabel* l : w->findChildren<UILabel*>()) {
        if (!l->isVisibleTo(w) || l->text().isEmpty()) continue;
        if (!out.empty()) out += "|";
        out += l->text().toStdString();
    }
    return out;
}

class EnglishSecurityScreen : public SecurityScreen {
protected:
    EnglishSecurityScreen() : SecurityScreen("en_US.UTF-8") {}
};
