// The enterprise Wi-Fi account manager against the test peer over loopback
// TLS (alice's account in the RADIUS answer's form, three refusals, the old
// account kept), the reset notice by the notification setting, and, with
// the desktop bridge module on zv_fake_networkmanager on a private bus,
// joins by name and the Wi-Fi panel on the real manager (a PNG). The
// password never reaches a log line.
#include <QDBusConnection>
#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include "app/api/tests/pipeline_support.h"
#include "app/foundation/platform/user_notification_center.h"
#include "app/network/wifi/ruz_wifi_manager_linux.h"
#include "app/service/watch/ruz_mac_notify_utility.h"
#include "app/shell/base_view_controller.h"
#include "app/testkit/neighbours/login_neighbour_fakes.h"
#include "app/shell/wifi/ruz_wifi_auth_view.h"
#include "app/testkit/screen.h"
#include "app/uikit/desk_bridge_loader.h"
#include "app/uikit/ns_localized.h"
#include "testing/fake_nm/private_system_bus.h"

namespace {

constexpr char kAlicePass[] = "wifi-pass-test-4e9b1c";

// done separates a fetch that failed from one that has not answered yet, since ok is false in
// both.
struct Fetched {
    bool done = false;
    bool ok = false;
    std::optional<RuzWifiModel> model;
    std::string key;
};

// Signs in as alice against the test peer before each test and searches the log for her password
// afterwards, so every test built on this fixture also checks that the password stays out of the
// log.
class WifiAccount : public apitest::PeerFixture {
protected:
    void SetUp() override
    {
        PeerFixture::SetUp();
        // A fatal assertion in the base only returns from the base's own SetUp. Without this check
        // the code below would go on to use a peer that may not have started.
        if (HasFatalFailure()) return;
        Json::Value v = apitest::PeerSettings(peer->authority(), ca_->CAFile());
        // The joins' server check (the bridge refuses a join without one).
        v["enterprise_wifi_domain_suffix"] = "radius.corp.test";
        env.SetSettings(v);
        signIn("alice");
    }
    void TearDown() override
    {
        for (const auto& [level, line] : env.log().Lines())
            EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr(kAlicePass)));
        PeerFixture::TearDown();
    }
    // Can be called again in the middle of a test to change the account the peer answers for. The
    // manager is not told, so what it fetched earlier stays in place.
    void signIn(const std::string& account) { env.acc().signIn(peer->api().IssueTokens(account).first); }
    // Turns the asynchronous fetch into a blocking one by running the environment until the
    // completion has been called. The state is shared with the callback, so an answer that comes
    // after the wait has given up still writes to live memory and not to a finished stack frame.
    Fetched fetch(RuzWifiManager& m)
    {
        auto f = std::make_shared<Fetched>();
        m.getWifiModel([f](bool ok, std::optional<RuzWifiModel> model, const std::string& key) {
            EXPECT_TRUE(MainQueue::IsCurrent());
            f->done = true;
            f->ok = ok;
            f->model = std::move(model);
            f->key = key;
        });
        EXPECT_TRUE(env.Until([f] { return f->done; }));
        return *f;
    }
    // Fetching needs no Wi-Fi provider, so null will do. The manager must be owned by a
    // shared_ptr, though: getWifiModel reaches it through weak_from_this, and one on the stack
    // would pass the answer on without storing it.
    std::shared_ptr<RuzWifiManagerLinux> unbridged = std::make_shared<RuzWifiManagerLinux>(nullptr);
};

TEST_F(WifiAccount, AlicesAccountComesInTheAnswersOrder)
{
    Fetched f = fetch(*unbridged);
    ASSERT_TRUE(f.ok);
    ASSERT_TRUE(f.model);
    EXPECT_EQ(f.model->ssids, (std::vector<std::string>{"corp", "corp-5g"}));
    EXPECT_EQ(f.model->accountString, "alice-wifi");
    EXPECT_EQ(f.model->passwordString, kAlicePass);
    EXPECT_EQ(f.key, "");
    // The answer goes two ways, to the completion and into the manager, and connectWifi later
    // reads the stored copy; hence both are checked.
    ASSERT_TRUE(unbridged->wifiModel());
    EXPECT_EQ(unbridged->wifiModel()->ssids, f.model->ssids);
}

TEST_F(WifiAccount, RefusalsGiveTheirKeyAndKeepTheOldAccount)
{
    // Puts alice's account in the manager first, so that the rows below can show a refusal leaving
    // it alone. The rows run on the same manager, so the account has to survive three refusals in
    // a row.
    ASSERT_TRUE(fetch(*unbridged).ok);
    const struct {
        const char* account;
        const char* key;
    } rows[] = {
        {"bob", "WIFI_ERROR_DISABLED"},   // "radius/member_disabled"
        {"dora", "WIFI_ERROR_UNCONFIG"},  // any other error text
        {"erin", ""},                     // no object in the answer
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.account);
        signIn(row.account);
        Fetched f = fetch(*unbridged);
        EXPECT_FALSE(f.ok);
        EXPECT_FALSE(f.model);
        EXPECT_EQ(f.key, row.key);
        ASSERT_TRUE(unbridged->wifiModel()) << "the account fetched before stays";
        EXPECT_EQ(unbridged->wifiModel()->accountString, "alice-wifi");
    }
}

TEST(WifiAnswer, NamesAsTextInOrderAndErrorKeys)
{
    Json::Value a;
    // Numbers are taken as text, so 7 and 5 become "7" and "5". The bare string is skipped because
    // it is not an object, and the empty object because its name comes out empty, which leaves two
    // names in their original order.
    Json::Reader().parse(R"({"account": 7, "pass": "p", "ssids": [{"value": "corp"}, {"value": 5}, "bare", {}]})", a);
    const RuzWifiModel m = RuzWifiManagerLinux::ModelFromAnswer(a);
    EXPECT_EQ(m.ssids, (std::vector<std::string>{"corp", "5"}));
    EXPECT_EQ(m.accountString, "7");
    Json::Value notList;
    Json::Reader().parse(R"({"ssids": {"value": "corp"}})", notList);
    // A list of the wrong type, or an answer that is no object at all, gives an empty model and
    // not an exception.
    EXPECT_TRUE(RuzWifiManagerLinux::ModelFromAnswer(notList).ssids.empty());
    EXPECT_TRUE(RuzWifiManagerLinux::ModelFromAnswer(Json::Value("text")).ssids.empty());
    // A key is given only when error is a non-empty string. In the other rows the field is empty,
    // a number or absent, or the failure is no object, and the empty key says that there is no
    // specific text to show.
    const struct {
        const char* failure;
        const char* key;
    } rows[] = {
        {R"({"error": "radius/member_disabled"})", "WIFI_ERROR_DISABLED"},
        {R"({"error": "radius/anything"})", "WIFI_ERROR_UNCONFIG"},
        {R"({"error": ""})", ""},
        {R"({"error": 3})", ""},
        {R"({"message": "x"})", ""},
        {R"("busy")", ""},
        {R"(null)", ""},
    };
    for (const auto& row : rows) {
        Json::Value v;
        Json::Reader().parse(row.failure, v);
        EXPECT_EQ(RuzWifiManagerLinux::ErrorKeyOf(v), row.key) << row.failure;
    }
}

// With no provider each query gives its "off" value, a join fails at once, and the last two calls
// must simply return.
TEST(WifiWithoutBridge, NothingOnNothingJoined)
{
    RuzWifiManagerLinux m(nullptr);
    EXPECT_FALSE(m.hasProvider());
    EXPECT_FALSE(m.wifiEnable());
    EXPECT_FALSE(m.locateEnable());
    EXPECT_EQ(m.curWifiName(), "");
    EXPECT_EQ(m.connectWifi("corp"), RuzWifiManager::kJoinFailed);
    m.disconnectWifi();
    m.openLoacte();
}

TEST(WifiResetNotice, PostedOnlyWhenNotificationsAreOn)
{
    auto center = std::make_shared<RecordingNotificationCenter>();
    // Install hands back the centre it replaces, which is put back at the end so that later tests
    // do not post into this recorder.
    auto previous = UserNotificationCenter::Install(center);
    RuzWifiManagerLinux m(nullptr);
    m.notifyWithResetCurWifi(true);
    m.notifyWithResetCurWifi(false);
    ASSERT_EQ(center->Posted().size(), 2u);
    EXPECT_EQ(center->Posted()[0].identifier, "notify_wifireset");
    EXPECT_EQ(center->Posted()[0].title, NSLocalizedString("APPNAME").toStdString());
    EXPECT_EQ(center->Posted()[0].body, NSLocalizedString("WIFI_NOTI_PASSWORD_RESET").toStdString());
    EXPECT_EQ(center->Posted()[1].body, NSLocalizedString("WIFI_NOTI_PASSWORD_RESET2").toStdString());
    // The setting is read at each call, so switching it off takes effect on the same manager; the
    // count staying at 2 shows that nothing was posted.
    center->enabled = false;
    m.notifyWithResetCurWifi(true);
    EXPECT_EQ(center->Posted().size(), 2u) << "switched off: silently none";
    UserNotificationCenter::Install(previous);
}

#if defined(ZV_DESKBRIDGE_MODULE) && defined(ZV_FAKE_NM)

// The bridge module's provider on NetworkManager's stand-in, reached as the
// system bus on a private dbus-daemon.
class WifiJoin : public WifiAccount {
protected:
    static void SetUpTestSuite()
    {
        WifiAccount::SetUpTestSuite();
        // Qt makes a process's system-bus connection once: one made by an
        // earlier suite of this run does not reach the private bus.
        earlyBus_ = QDBusConnection(QStringLiteral("qt_default_system_bus")).isConnected();
        // Made once for the suite and deleted in TearDownTestSuite. The address is kept
        // separately, and SetUp takes an empty one to mean that no bus daemon came up.
        bus_ = new PrivateSystemBus;
        address_ = bus_->address();
    }
    static void TearDownTestSuite()
    {
        delete bus_;
        bus_ = nullptr;
        WifiAccount::TearDownTestSuite();
    }
    void SetUp() override
    {
        WifiAccount::SetUp();
        if (HasFatalFailure()) return;
        if (earlyBus_) GTEST_SKIP() << "this process reached the system bus before the suite: run the suite alone (ctest does)";
        ASSERT_FALSE(address_.isEmpty()) << "no private dbus-daemon";
        std::string why;
        DeskBridgeFactory* module = DeskBridgeLoader::loadModule(ZV_DESKBRIDGE_MODULE, false, &why);
        ASSERT_NE(module, nullptr) << why;
        // The module is given its host before it becomes the factory, so a provider made through
        // the loader comes from a module that already has it.
        module->setHost(DeskBridgeLoader::host());
        DeskBridgeLoader::setFactoryForTesting(module);
        // The scene starts on "Cafe" with "corp" within range and no "nowhere", which are the
        // three cases the join test needs. The file must be closed before the process starts, or
        // buffered text could be missing when it is read.
        const QString scene = bus_->path() + "/scene.json";
        QFile f(scene);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"wireless_enabled": true,
                    "devices": [{"type": 2, "interface": "wlan0", "active_ssid": "Cafe"}],
                    "access_points": [{"ssid": "Cafe"}, {"ssid": "corp"}, {"ssid": "corp-5g"}],
                    "activation": "activated"})");
        f.close();
        nm_ = std::make_unique<QProcess>();
        nm_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        nm_->start(ZV_FAKE_NM, {"--bus", address_, "--scene", scene, "--record", bus_->path() + "/record.json"});
        ASSERT_TRUE(nm_->waitForStarted(5000));
        // A started process is not yet on the bus. Its first output serves as the ready sign, and
        // provider calls made before it could find no service there.
        ASSERT_TRUE(nm_->waitForReadyRead(10000)) << "the fake NetworkManager did not come up";
    }
    void TearDown() override
    {
        // The process is absent when SetUp skipped or failed early. Otherwise it is asked to end,
        // killed after 5 s if it does not, and waited for, so that it is gone before the next test
        // or the end of the bus.
        if (nm_) {
            nm_->terminate();
            if (!nm_->waitForFinished(5000)) nm_->kill();
            nm_->waitForFinished(5000);
        }
        // Takes the module out again, so that later suites in this process do not reach a provider
        // whose bus has been deleted.
        DeskBridgeLoader::setFactoryForTesting(nullptr);
        WifiAccount::TearDown();
    }
    static inline PrivateSystemBus* bus_ = nullptr;
    static inline QString address_;
    static inline bool earlyBus_ = false;
    std::unique_ptr<QProcess> nm_;
};

TEST_F(WifiJoin, JoinsByNameWithTheAccountAndAnUnknownNameLeavesTheNetwork)
{
    std::shared_ptr<RuzWifiManager> m = RuzWifiManagerLinux::makeWithDeskBridge();
    ASSERT_TRUE(static_cast<RuzWifiManagerLinux*>(m.get())->hasProvider());
    EXPECT_TRUE(m->wifiEnable());
    EXPECT_TRUE(m->locateEnable());
    EXPECT_EQ(m->curWifiName(), "Cafe");
    // The fetch has to come before the join: connectWifi sends the account the manager has stored,
    // and without one it would pass an empty name and password.
    ASSERT_TRUE(fetch(*m).ok);
    EXPECT_EQ(m->connectWifi("corp"), RuzWifiManager::kJoined);
    const std::string joined = m->curWifiName();
    EXPECT_EQ(m->connectWifi("nowhere"), RuzWifiManager::kNotFound);
    EXPECT_EQ(m->curWifiName(), joined) << "the machine stays on its network";
    QFile record(bus_->path() + "/record.json");
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    // Read after both joins, so the count covers them together: one activation for "corp" and none
    // for "nowhere". The second join must fail at the scan, before it touches the current
    // connection.
    const QByteArray calls = record.readAll();
    EXPECT_TRUE(calls.contains("alice-wifi")) << "the join carries the account";
    EXPECT_EQ(calls.count("AddAndActivateConnection"), 1) << "no join for a name no scan finds";
}

TEST_F(WifiJoin, ThePanelOnTheRealManager)
{
    // The maker is installed before the panel is built, so that the panel's manager comes from the
    // desktop bridge. The previous maker is put back at the end.
    auto previous = RuzWifiManager::InstallMaker([] { return RuzWifiManagerLinux::makeWithDeskBridge(); });
    auto journal = std::make_shared<NeighbourJournal>();
    RUZAnalyticsManager::Install(std::make_shared<RecordingAnalyticsManager>(journal));
    RuzMacNotifyUtility::Install(std::make_shared<RuzMacNotifyUtility>());
    {
        RuzBaseViewController console;
        console.view()->resize(700, 548);
        console.view()->show();
        auto* panel = new RuzWifiAuthView(console.view());
        panel->setGeometry(console.view()->rect());
        panel->show();
        ASSERT_TRUE(env.Until([panel] { return panel->usernameLabel()->text().contains("alice-wifi"); }, 20000));
        EXPECT_FALSE(panel->passwordLabel()->text().contains(kAlicePass)) << "hidden until asked";
        SaveScreen(console.view(), "network-wifi-panel-real-manager");
        delete panel;
        env.rt().RunUntilIdle();
    }
    RuzMacNotifyUtility::Install(nullptr);
    RUZAnalyticsManager::Install(nullptr);
    RuzWifiManager::InstallMaker(previous);
}

#endif

}  // namespace
