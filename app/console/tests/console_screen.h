// What the console's screen suites share: the real main window (800 x 548)
// with the console registered as the program registers it, the window's
// recorded services and neighbours, recorded console services that hold the
// facade's observers and send them the facade's events, a reachability the
// test switches, recording workspace and pasteboard, the bundle's texts in a
// chosen language and the animations on the manual runtime's clock.
#pragma once

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/console/console_screens.h"
#include "app/console/console_services.h"
#include "app/console/ruz_net_traffic_list_view_controller.h"
#include "app/console/ruz_vpn_remote_view_controller.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/defaults.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/reachability.h"
#include "app/foundation/platform/seam.h"
#include "app/foundation/platform/user_notification_center.h"
#include "app/foundation/platform/workspace.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/service/watch/ruz_mac_notify_utility.h"
#include "app/shell/mainwindow/main_screen_registry.h"
#include "app/shell/mainwindow/ruz_mac_maintab_view_controller.h"
#include "app/testkit/neighbours/network_panel_neighbour_fakes.h"
#include "app/testkit/neighbours/window_neighbour_fakes.h"
#include "app/shell/tests/main_window_fakes.h"
#include "app/shell/tests/shell_fixture.h"
#include "app/testkit/animation_driver.h"
#include "app/testkit/screen.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/pasteboard.h"
#include "app/uikit/ui_color.h"
#include "app/widgets/ruz_alert.h"

// The facade and the shell as the console sees them, recorded: "Console <call>".
class RecordingConsoleServices final : public ConsoleServices {
public:
    explicit RecordingConsoleServices(std::shared_ptr<NeighbourJournal> j) : journal(std::move(j)) {}

    // Answers with the status last given to sendStatus(), or 0 before the first one.
    int32_t getVpnConnectStatus() override { return status; }
    void startVpnConnect(bool refresh) override
    {
        add(std::string("startVpnConnect ") + (refresh ? "1" : "0"));
        // Stays set until sendStatus() reports something other than 1, so an automatic connect in
        // between is recorded as asked for but starts nothing.
        inFlight = true;
    }
    void disconnectVpnWithUser() override { add("disconnectVpnWithUser"); }
    // The facade's rule over what the test scripted.
    void tryAutoConnectAfterAccountRefresh() override
    {
        // Recorded before the rule is applied, so a test can tell "was asked" from "did start",
        // which adds a startVpnConnect line of its own.
        add("tryAutoConnect");
        auto acc = RuzAccMgr::shared();
        // A start needs an available account, the auto-connect setting on, no start under way and
        // a status other than 1 and 2. For example, after startVpnConnect() the status may still
        // be 0, and then inFlight alone prevents a second start.
        if (acc->isVpnAvailable() && RuzConfigurationManager::defaultManager()->model()->autoConnectAfterLogon() &&
            !inFlight && status != 1 && status != 2)
            startVpnConnect(false);
    }
    // Null until a test sets it, which is a different case from a list without entries.
    VpnNetsourceList resource() override { return resources; }
    std::shared_ptr<const VpnMember> currVpn() override { return own; }
    VpnMemberMap onlineMemberSource_mac() override { return online; }
    // Kept as a weak pointer, so being registered here does not keep a console alive after its
    // window is gone.
    void addVpnObserver(const std::shared_ptr<RuzVpnObserverDelegate>& o) override { vpnObservers.push_back(o); }
    void addReachabilityObserver(const std::shared_ptr<RuzMacNotifyUtilityDelegate>& o) override
    {
        reachObservers.push_back(o);
    }
    void getShortLinkURL(int64_t type, UrlBlock completion) override
    {
        add("getShortLinkURL " + std::to_string(type));
        // The completion runs before getShortLinkURL() returns, so the caller sees the answer
        // without pumping a queue. Setting shortLink to nullopt delivers an answer without a link.
        if (completion) completion(shortLink);
    }
    void presentPurchasePageRenew(bool renew) override { add(std::string("presentPurchasePageRenew ") + (renew ? "1" : "0")); }
    void chooseTarbarIndex(int64_t index) override { add("chooseTarbarIndex " + std::to_string(index)); }
    std::string currentRegion() override { return region; }
    // Type 2 is the only one with a host; other types get an empty string.
    std::string getDomainForType(int64_t type) override { return type == 2 ? clientHost : std::string(); }

    // The facade's reports to every live observer.
    template <class F>
    void send(F&& message)
    {
        // lock() holds the observer for the length of the call, and observers already destroyed
        // are skipped.
        for (auto& w : vpnObservers)
            if (auto o = w.lock()) message(*o);
    }
    void sendStatus(int32_t s, int32_t err = 0)
    {
        // Stored before the observers are told, so a handler that asks getVpnConnectStatus() gets
        // the new value.
        status = s;
        // Status 1 leaves a pending start pending; any other value ends it, whether the start
        // worked or not.
        if (s != 1) inFlight = false;
        send([&](RuzVpnObserverDelegate& o) { o.vynvpnStatusModify(s, err); });
    }
    void sendUnreachable()
    {
        // Sends the event alone: the state held by the fixture's reach_ is not changed by it.
        for (auto& w : reachObservers)
            if (auto o = w.lock()) o->receivedNetworkNotReachable();
    }
    void add(const std::string& line) { journal->push_back("Console " + line); }

    // The same journal is passed to other recording fakes of the fixture, so the order of its
    // lines shows the order of calls across services.
    std::shared_ptr<NeighbourJournal> journal;
    int32_t status = 0;
    bool inFlight = false;
    VpnNetsourceList resources;
    std::shared_ptr<const VpnMember> own;
    VpnMemberMap online;
    std::optional<std::string> shortLink = std::string("https://s.example.test/l");
    std::string region = "mainland";
    std::string clientHost = "client.example.test";
    std::vector<std::weak_ptr<RuzVpnObserverDelegate>> vpnObservers;
    std::vector<std::weak_ptr<RuzMacNotifyUtilityDelegate>> reachObservers;
};

// The bundle's text of `key`.
inline QString ConsoleKeyText(const char* key)
{
    // Looked up at the time of the call, so expected texts should be fetched while the fixture's
    // bundle is installed.
    return NSLocalizedString(key);
}

// A resource as the service sends it: its scheme's code (9 for a name not
// in the table) and the parts of `address` ("scheme://host:port/path", the
// scheme optional).
inline VpnNetsourceModel ConsoleResource(const std::string& name, const std::string& scheme,
                                         const std::string& address)
{
    // The position in this table is the code that gets sent: "http" is 1, "https" 2, "tcp" 4.
    // Reordering the names would change the codes.
    static const char* const kSchemes[] = {"general", "http", "https", "ftp", "tcp", "smb", "udp"};
    Json::Value v(Json::objectValue);
    v["id"] = name;
    v["name"] = name;
    // The default is written first and replaced on a match, so a scheme such as "gopher" keeps 9.
    v["scheme"] = 9;
    for (int i = 0; i < 7; ++i)
        if (scheme == kSchemes[i]) v["scheme"] = i;
    std::string rest = address;
    if (const size_t sep = rest.find("://"); sep != std::string::npos) rest = rest.substr(sep + 3);
    const size_t path = rest.find('/');
    if (path != std::string::npos) v["uri"] = rest.substr(path);
    const std::string hostPort = rest.substr(0, path);
    // The first colon ends the host, so addresses given here need a host name or an IPv4 address.
    const size_t colon = hostPort.find(':');
    v["ip"] = hostPort.substr(0, colon);
    if (colon != std::string::npos) v["port"] = hostPort.substr(colon + 1);
    return VpnNetsourceModel::initWithDictionary(v);
}
inline VpnNetsourceList ConsoleResources(std::vector<VpnNetsourceModel> list)
{
    // An empty vector still gives a non-null list; tests that want the null case pass nullptr
    // themselves.
    return std::make_shared<const std::vector<VpnNetsourceModel>>(std::move(list));
}

// The constructor puts fakes in place of the process-wide services and the destructor takes them
// out again, so one test leaves nothing for the next. A test scripts the fakes, calls logIn() for
// the controller, and then lets run() or click() carry out the posted work before it checks
// anything.
class ConsoleScreen : public ShellFixture {
protected:
    explicit ConsoleScreen(const char* locale = "zh_CN.UTF-8")
        : journal_(std::make_shared<NeighbourJournal>()),
          root_(MakeRoot()),
          paths_(std::make_shared<FakePaths>(root_)),
          acc_(std::make_shared<MainAccMgr>(journal_)),
          services_(std::make_shared<RecordingMainWindowServices>(journal_)),
          console_(std::make_shared<RecordingConsoleServices>(journal_)),
          flow_(std::make_shared<RecordingLoginFlowCoordinator>(journal_)),
          storage_(std::make_shared<FakeCurrentAccountStorage>()),
          oauth_(std::make_shared<FakeOverseasOAuthService>()),
          zovo_(std::make_shared<RecordingZovoAuthService>(journal_)),
          ads_(std::make_shared<RecordingAdvertisingMgr>(journal_)),
          mqtt_(std::make_shared<RecordingMqttReceiveHandler>()),
          messages_(std::make_shared<FakeMessageManager>()),
          analytics_(std::make_shared<RecordingAnalyticsManager>(journal_)),
          router_(std::make_shared<RecordingWebPageRouter>(journal_)),
          notifications_(std::make_shared<RecordingNotificationCenter>()),
          reach_(std::make_shared<FakeReachability>(true)),
          workspace_(std::make_shared<RecordingWorkspace>()),
          pasteboard_(std::make_shared<RecordingPasteboard>()),
          panels_(std::make_shared<RecordingNetworkPanelFactory>(journal_))
    {
        bundle_ = std::make_unique<ScopedSeam<Bundle>>(BundleForLocale(locale));
        DynamicColor::setAppearanceOverrideForTesting(DynamicColor::Appearance::kDark);
        prevNotifications_ = UserNotificationCenter::Install(notifications_);
        // Settings held in memory from an earlier test are dropped here, before this test's window
        // exists and can read them.
        Defaults::ForgetAllSuites();
        RuzConfigurationManager::resetDefaultManagerForTesting();
        // Must come before the registration on the next line; the other way round it would remove
        // the console's screens again.
        MainScreenRegistry::shared().clear();
        RegisterConsoleScreensWithMainWindow();
        // Some services hand back the instance they replace, and it is kept so that the destructor
        // can put it back. The others are simply set to null there.
        prevAcc_ = RuzAccMgr::install(acc_);
        MainWindowServices::Install(services_);
        ConsoleServices::Install(console_);
        ShellLoginFlowCoordinator::Install(flow_);
        ShellCurrentAccountStorage::Install(storage_);
        ShellOverseasOAuthService::Install(oauth_);
        ShellZovoAuthService::Install(zovo_);
        ZovoAdvertisingMgr::Install(ads_);
        RuzMqttReceiveHandler::Install(mqtt_);
        RuzMessageManager::Install(messages_);
        RUZAnalyticsManager::Install(analytics_);
        RuzWebPageRouter::Install(router_);
        prevReach_ = Reachability::Install(reach_);
        prevWorkspace_ = Workspace::Install(workspace_);
        prevPasteboard_ = Pasteboard::Install(pasteboard_);
        prevPanels_ = RuzNetworkPanelFactory::Install(panels_);
        // The factory is stored outside the fixture, so it captures its own reference to the
        // journal and not `this`.
        auto journal = journal_;
        CustomDialogAdBusiness::setFactory([journal] { return std::make_unique<RecordingDialogAdBusiness>(journal); });
    }
    ~ConsoleScreen() override
    {
        // The window goes first, while the fakes are still installed, so calls made by the screens
        // on their way out reach the recorders. The services may only be removed after the queue
        // and the deferred deletions have run.
        UIApplication::sharedApplication()->destroyAllSessions();
        RuzMacMaintabViewController::resetMain();
        rt_->RunUntilIdle();
        // Objects released with deleteLater() wait for an event loop, and none runs here, so their
        // deletion is forced.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        CustomDialogAdBusiness::setFactory(nullptr);
        MainWindowServices::Install(nullptr);
        ConsoleServices::Install(nullptr);
        ShellLoginFlowCoordinator::Install(nullptr);
        ShellCurrentAccountStorage::Install(nullptr);
        ShellOverseasOAuthService::Install(nullptr);
        ShellZovoAuthService::Install(nullptr);
        ZovoAdvertisingMgr::Install(nullptr);
        RuzMqttReceiveHandler::Install(nullptr);
        RuzMessageManager::Install(nullptr);
        RUZAnalyticsManager::Install(nullptr);
        RuzWebPageRouter::Install(nullptr);
        Reachability::Install(prevReach_);
        Workspace::Install(prevWorkspace_);
        Pasteboard::Install(prevPasteboard_);
        RuzNetworkPanelFactory::Install(prevPanels_);
        RuzAccMgr::install(prevAcc_);
        UserNotificationCenter::Install(prevNotifications_);
        MainScreenRegistry::shared().clear();
        Defaults::ForgetAllSuites();
        DynamicColor::setAppearanceOverrideForTesting(std::nullopt);
        std::error_code ec;
        // The error_code overload does not throw on a file system error, which matters inside a
        // destructor. paths_ and bundle_ are members and are destroyed only after this body.
        std::filesystem::remove_all(root_, ec);
    }
    static std::string MakeRoot()
    {
        // Each fixture gets a directory of its own below the working directory, so tests running
        // side by side do not share files.
        std::string dir = std::filesystem::current_path().string() + "/console_XXXXXX";
        std::vector<char> buf(dir.begin(), dir.end());
        // mkdtemp() replaces the X characters in place, so it needs a writable buffer ending in a
        // null byte.
        buf.push_back('\0');
        return mkdtemp(buf.data());
    }

    // Account data of a member account in state `state` of the derivation.
    static std::shared_ptr<RuzAccApiData> Data(uint64_t state = 1)
    {
        // A new object on each call, so a test may change it freely before handing it to logIn().
        auto d = std::make_shared<RuzAccApiData>();
        d->hasAccountModel = d->hasServiceModel = true;
        d->serviceModel.typeId = 1;
        d->accountModel.vpnid = "vpn-77";
        d->accountModel.inGroup = true;
        d->accountModel.state = 1;
        d->accountModel.encrypt_type = 1;
        RuzDeviceModel device;
        device.location = "上海市 · Linux";
        device.lastlogintime = "2024-03-05 08:09:10";
        d->devices = RuzAccApiData::makeList<RuzDeviceModel>({device});
        // Each case changes the state 1 data above just enough to reach its state. A number
        // without a case, such as 7, returns the state 1 data without an error.
        switch (state) {
        case 2: d->accountModel.vpnstatus = 2; break;
        case 3: d->serviceModel.setExpiredays(0); break;
        case 4: d->accountModel.state = 0; break;
        case 5: d->accountModel.inGroup = false; break;
        case 6: d->accountModel.isnetworkexceed = true; break;
        case 8:
        case 9: {
            d->accountModel.typeId = 13;
            d->accountModel.inGroup = false;
            auto channel = std::make_shared<RuzAccDevopsChannelData>();
            // This is the one difference between the two: 8 has a channel with one member, 9 a
            // channel to which none was added.
            if (state == 8) channel->setMembers({RuzDevopsModel{}});
            d->devopsChannelData = channel;
            break;
        }
        default: break;
        }
        return d;
    }

    // Opens the main window and logs alice in: the console is tab 2.
    RuzVpnRemoteViewController* logIn(std::shared_ptr<const RuzAccApiData> data = Data())
    {
        window_ = openMain();
        drain();
        // The account is filled in before the two posts, so whoever handles them finds the data,
        // name and uid complete.
        acc_->data = std::move(data);
        acc_->name = "alice";
        acc_->uid = "uid-1";

        // Derived from the same data so that the two cannot disagree: only state 1 counts as
        // available, and null data does not. The fake's auto-connect rule depends on this flag.
        acc_->vpnAvailable = acc_->data && acc_->data->computedVpnState() == 1;
        acc_->post(RuzAccMgr::kLoggingIn);
        acc_->post(RuzAccMgr::kLoggedIn);
        drain();
        return console();
    }
    RuzVpnRemoteViewController* console()
    {
        // Looked up afresh on each call and not cached, so it follows the window's current state;
        // null when there is no main controller or no console in it.
        auto* m = RuzMacMaintabViewController::main();
        return m ? qobject_cast<RuzVpnRemoteViewController*>(m->childOfClass("RuzVpnRemoteViewController")) : nullptr;
    }
    // Runs the main queue and Qt's events; `ms` of virtual time on for the animations.
    void run(int64_t ms = 0)
    {
        // Qt's handlers can post to the main queue and its tasks can post Qt events, so the two
        // are pumped in turn, and once more after the clock has moved. Deferred deletions come
        // last.
        rt_->RunUntilIdle();
        QApplication::processEvents();
        rt_->RunUntilIdle();
        // With the default of 0 the virtual clock is left alone, so running animations stay where
        // they are.
        if (ms > 0) driver_.advance(*rt_, ms);
        rt_->RunUntilIdle();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A click through the window system at `at` of `widget` (its centre when null).
    void click(QWidget* widget, QPoint at = QPoint())
    {
        // A failed ASSERT leaves this helper only; the calling test carries on with its next line.
        ASSERT_NE(widget, nullptr);
        // QPoint(0, 0) counts as null, so asking for the exact top left corner clicks the centre
        // instead.
        QPoint local = at.isNull() ? widget->rect().center() : at;
        QWidget* top = widget->window();
        // The click below goes to the native window handle, so the window has to be on screen
        // first.
        if (!top->isVisible()) {
            top->show();
            (void)QTest::qWaitForWindowExposed(top);
        }
        // Sent to the window and not to the widget, so Qt itself finds the target: a widget lying
        // on top gets the click, as it would for a user.
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, widget->mapTo(top, local));
        run();
    }
    void clickCharacter(int index)
    {
        AttributedTapLabel* l = console()->vpnconnectStatusLabel();
        click(l, l->characterRect(index).center().toPoint());
    }
    size_t count(const std::string& prefix) const
    {
        // Matches at the start of a line only, and longer lines count too: the prefix
        // "RuzNetworkPanelFactory click R|http" also counts a line ending in "R|https".
        return size_t(std::count_if(journal_->begin(), journal_->end(),
                                    [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    bool has(const std::string& line) const
    {
        // Compares whole lines, so arguments and trailing separators belong to the text: "Console
        // startVpnConnect" does not find "Console startVpnConnect 0".
        return std::find(journal_->begin(), journal_->end(), line) != journal_->end();
    }
    QString lineText() { return console()->vpnconnectStatusLabel()->text(); }
    // The text after the switch zone (the whole text without a switch).
    QString lineBody()
    {
        QString t = lineText();
        // U+FFFC is the object replacement character, which holds the place of the embedded
        // switch. It is dropped together with the two characters after it; a text that starts
        // otherwise is returned whole.
        return !t.isEmpty() && t.at(0) == QChar(0xFFFC) ? t.mid(3) : t;
    }
    // What the user sees of the window, the alerts' fade-in over.
    void png(const std::string& name)
    {
        // Virtual time, so waiting out the fade costs no real delay.
        run(RuzAlert::kFadeMs + 40);
        // An empty result fails the test but does not stop it. Without a logIn() window_ is null,
        // and the main controller's view is saved instead.
        EXPECT_FALSE(SaveScreen(window_ ? static_cast<QWidget*>(window_) : RuzMacMaintabViewController::main()->view(),
                                "console-" + name)
                         .empty());
    }
    // A visible RuzAlert's buttons, by object name (null when none).
    QAbstractButton* alertButton(const char* name)
    {
        // Searches the widgets of the whole application, since an alert need not be a child of the
        // main window. The visibility check skips alerts that are hidden but not yet deleted.
        for (QWidget* w : QApplication::allWidgets())
            if (w->objectName() == name && w->isVisible())
                if (auto* b = qobject_cast<QAbstractButton*>(w)) return b;
        return nullptr;
    }

    // Members are built in the order declared here, so journal_ has to stay ahead of the recorders
    // that take it, and root_ ahead of paths_.
    std::shared_ptr<NeighbourJournal> journal_;
    std::string root_;
    ScopedSeam<Paths> paths_;
    std::unique_ptr<ScopedSeam<Bundle>> bundle_;
    std::shared_ptr<MainAccMgr> acc_;
    std::shared_ptr<RuzAccMgr> prevAcc_;
    std::shared_ptr<RecordingMainWindowServices> services_;
    std::shared_ptr<RecordingConsoleServices> console_;
    std::shared_ptr<RecordingLoginFlowCoordinator> flow_;
    std::shared_ptr<FakeCurrentAccountStorage> storage_;
    std::shared_ptr<FakeOverseasOAuthService> oauth_;
    std::shared_ptr<RecordingZovoAuthService> zovo_;
    std::shared_ptr<RecordingAdvertisingMgr> ads_;
    std::shared_ptr<RecordingMqttReceiveHandler> mqtt_;
    std::shared_ptr<FakeMessageManager> messages_;
    std::shared_ptr<RecordingAnalyticsManager> analytics_;
    std::shared_ptr<RecordingWebPageRouter> router_;
    std::shared_ptr<RecordingNotificationCenter> notifications_;
    std::shared_ptr<UserNotificationCenter> prevNotifications_;
    std::shared_ptr<FakeReachability> reach_;
    std::shared_ptr<Reachability> prevReach_;
    std::shared_ptr<RecordingWorkspace> workspace_;
    std::shared_ptr<Workspace> prevWorkspace_;
    std::shared_ptr<RecordingPasteboard> pasteboard_;
    std::shared_ptr<Pasteboard> prevPasteboard_;
    std::shared_ptr<RecordingNetworkPanelFactory> panels_;
    std::shared_ptr<RuzNetworkPanelFactory> prevPanels_;
    VirtualAnimationDriver driver_;
    // Set by logIn() and not owned here; the destructor ends it through destroyAllSessions().
    UIWindow* window_ = nullptr;
};

class EnglishConsoleScreen : public ConsoleScreen {
protected:
    // The locale goes through the constructor because the bundle has to be in place before a
    // window is opened and its texts are made.
    EnglishConsoleScreen() : ConsoleScreen("en_US.UTF-8") {}
};
