// Wi-Fi against zv_fake_networkmanager on a private dbus-daemon, reached as
// the system bus (DBUS_SYSTEM_BUS_ADDRESS), as the module reaches the real one.
#include <pwd.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#include <gmock/gmock.h>

#include "plugins/deskbridge/bridge_host.h"
#include "plugins/deskbridge/nm_wifi_provider.h"
#include "plugins/deskbridge/tests/fake_host.h"
#include "testing/fake_nm/private_system_bus.h"

namespace deskbridge {
namespace {

// One distinctive value used in each join, so TearDown can search the logs for it.
constexpr char kPassword[] = "s3cret-Pa55";

class Wifi : public ::testing::Test {
protected:
    // One daemon serves all the tests because QDBusConnection::systemBus() is a single connection
    // shared by the process; with a daemon per test, later tests would hold a connection to one
    // that is gone.
    static void SetUpTestSuite()
    {
        bus_ = new PrivateSystemBus;
        address_ = bus_->address();
    }
    static void TearDownTestSuite()
    {
        delete bus_;
        bus_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_FALSE(address_.isEmpty()) << "no private dbus-daemon";
        // Takes the lock because the provider may log from a thread other than the test's.
        SetSystemLogForTesting([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            systemLog_.push_back(line);
        });
        // A CA file and a server domain are the defaults because a join with neither configured is
        // refused before anything is sent.
        host_.settings[kWifiCaCertKey] = "/etc/ssl/certs/corp-ca.pem";
        host_.settings[kWifiDomainSuffixKey] = "radius.corp.example";
    }
    // Stops the fake, which frees its bus name for the next one, then searches both logs for the
    // password. Tests that loop over scenes call this by hand, so the search is made for each row
    // too.
    void TearDown() override
    {
        // Null when a test never called serve(), or has already torn down and reset it.
        if (nm_) {
            nm_->terminate();
            // Asks first and kills only after five seconds; the second wait reaps the process
            // either way.
            if (!nm_->waitForFinished(5000))
                nm_->kill();
            nm_->waitForFinished(5000);
        }
        SetSystemLogForTesting(nullptr);
        // No line anywhere holds the password.
        for (const std::string& line : host_.lines())
            EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr(kPassword)));
        for (const std::string& line : systemLog_)
            EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr(kPassword)));
    }
    // Writes the scene to a file and starts the fake on it. It returns once the fake has printed
    // its ready line, so a provider built afterwards doesn't race its start-up.
    void serve(const char* scene)
    {
        const QString scenePath = bus_->path() + "/scene.json";
        record_ = bus_->path() + "/record.json";
        // A record left by an earlier scene would otherwise be read as calls made in this one.
        QFile::remove(record_);
        QFile f(scenePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(scene);
        f.close();
        nm_ = std::make_unique<QProcess>();
        // Only stderr is passed through to the test's output; stdout stays readable here for the
        // ready line.
        nm_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        nm_->start(ZV_FAKE_NM, {"--bus", address_, "--scene", scenePath, "--record", record_});
        ASSERT_TRUE(nm_->waitForStarted(5000));
        ASSERT_TRUE(nm_->waitForReadyRead(10000)) << "the fake NetworkManager did not come up";
        ASSERT_EQ(nm_->readLine().trimmed(), "fake NetworkManager ready");
    }
    // Reads the record file afresh each time and keeps the calls to one method in their recorded
    // order, so index 0 is the first such call. Uses EXPECT because ASSERT can't be used in a
    // function that returns a value.
    QJsonArray calls(const QString& member) const
    {
        QFile f(record_);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QJsonArray out;
        for (const QJsonValue& c : QJsonDocument::fromJson(f.readAll()).object().value("calls").toArray())
            if (c.toObject().value("member").toString() == member)
                out.append(c);
        return out;
    }
    // Short limits keep the waiting cases to a few seconds. Build it after serve() and after any
    // change to host_.settings.
    RuzLinuxWifiProvider provider()
    {
        RuzLinuxWifiProvider::Limits limits;
        limits.scan = std::chrono::milliseconds(2000);
        limits.activation = std::chrono::milliseconds(3000);
        limits.poll = std::chrono::milliseconds(20);
        return RuzLinuxWifiProvider(QDBusConnection::systemBus(), limits);
    }
    bool systemLogHas(const std::string& prefix)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // rfind with position 0 can match only at the start of the line, so this is a prefix test
        // and the rest of the line may vary.
        for (const std::string& line : systemLog_)
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    static inline PrivateSystemBus* bus_ = nullptr;
    static inline QString address_;
    FakeHost host_;
    std::unique_ptr<QProcess> nm_;
    QString record_;
    std::mutex mutex_;
    std::vector<std::string> systemLog_;
};

// Positions matter, because the fake's object paths count from 0 in list order: wlan0 is Devices/1
// behind eth0, and Corp is AccessPoint/1 behind Cafe. Lab is hidden and is there for the named
// scan.
constexpr char kCorp[] = R"({"wireless_enabled": true,
  "devices": [{"type": 1, "interface": "eth0"}, {"type": 2, "interface": "wlan0", "active_ssid": "Cafe"}],
  "access_points": [{"ssid": "Cafe"}, {"ssid": "Corp"}, {"ssid": "Lab", "hidden": true}],
  "activation": "activated"})";

TEST_F(Wifi, NameAndPowerComeFromTheFirstWifiDevice)
{
    serve(kCorp);
    RuzLinuxWifiProvider wifi = provider();
    EXPECT_EQ(wifi.curWifiName(), "Cafe");
    EXPECT_TRUE(wifi.wifiEnable());
    EXPECT_TRUE(wifi.loacateEnable()) << "no location permission on this desktop";
    wifi.disassociate();
    EXPECT_EQ(calls("Disconnect").size(), 1);
    // Devices/1 shows that the Ethernet device at index 0 was passed over.
    EXPECT_EQ(calls("Disconnect")[0].toObject().value("path").toString(), "/org/freedesktop/NetworkManager/Devices/1");
    EXPECT_EQ(wifi.curWifiName(), "");
}

// Wi-Fi counts as enabled only with both the radio on and a Wi-Fi device: the second row has
// wireless_enabled true but just a device of type 1, and still expects false.
TEST_F(Wifi, PowerOffOrNoWifiDevice)
{
    struct Row {
        const char* name;
        const char* scene;
        bool enabled;
    } rows[] = {
        {"radio off", R"({"wireless_enabled": false, "devices": [{"type": 2}], "access_points": []})", false},
        {"ethernet only", R"({"wireless_enabled": true, "devices": [{"type": 1}], "access_points": [{"ssid": "Corp"}]})",
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        serve(r.scene);
        RuzLinuxWifiProvider wifi = provider();
        EXPECT_EQ(wifi.wifiEnable(), r.enabled);
        EXPECT_EQ(wifi.curWifiName(), "");
        // Restarts the fixture by hand between rows, so each scene gets its own fake process and
        // the logs are searched for the password each time.
        TearDown();
        nm_.reset();
        SetUp();
    }
    // Corp is listed among this scene's access points, so not found comes from the lack of a Wi-Fi
    // device and not from the name.
    serve(rows[1].scene);
    RuzLinuxWifiProvider wifi = provider();
    EXPECT_EQ(wifi.associateToEnterpriseNetwork("Corp", "alice", kPassword), RuzLinuxWifiProvider::kNotFound);
}

TEST_F(Wifi, ANameNotInRangeIsNotFoundWithoutAnyJoin)
{
    serve(kCorp);
    RuzLinuxWifiProvider wifi = provider();
    EXPECT_EQ(wifi.associateToEnterpriseNetwork("Absent", "alice", kPassword), RuzLinuxWifiProvider::kNotFound);
    ASSERT_EQ(calls("RequestScan").size(), 1);
    EXPECT_EQ(calls("RequestScan")[0].toObject().value("options").toObject().value("ssids").toArray(),
              QJsonArray({"Absent"}))
        << "the scan names the network, so a hidden one answers";
    // Neither way of joining was tried, so the credentials were never sent.
    EXPECT_TRUE(calls("AddAndActivateConnection").isEmpty());
    EXPECT_TRUE(calls("ActivateConnection").isEmpty());
}

TEST_F(Wifi, AJoinCarriesTheEnterpriseSettingsForThisUserOnly)
{
    serve(kCorp);
    RuzLinuxWifiProvider wifi = provider();
    EXPECT_EQ(wifi.associateToEnterpriseNetwork("Corp", "alice", kPassword), RuzLinuxWifiProvider::kJoined);
    EXPECT_TRUE(systemLogHas("连接成功"));
    ASSERT_EQ(calls("AddAndActivateConnection").size(), 1);
    QJsonObject call = calls("AddAndActivateConnection")[0].toObject();
    EXPECT_EQ(call.value("device").toString(), "/org/freedesktop/NetworkManager/Devices/1");
    // Corp's own access point, second in the scene, is named in the call instead of leaving the
    // choice to NetworkManager.
    EXPECT_EQ(call.value("specific_object").toString(), "/org/freedesktop/NetworkManager/AccessPoint/1");
    QJsonObject s = call.value("settings").toObject();
    EXPECT_EQ(s["connection"].toObject()["id"].toString(), "Razeduzo Corp");
    EXPECT_EQ(s["connection"].toObject()["type"].toString(), "802-11-wireless");
    // The expected name is looked up at run time because the tests may run under any account. The
    // connection is limited to that user.
    struct passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(s["connection"].toObject()["permissions"].toArray(), QJsonArray({QString("user:") + pw->pw_name}));
    EXPECT_EQ(s["802-11-wireless"].toObject()["ssid"].toString(), "Corp");
    EXPECT_EQ(s["802-11-wireless-security"].toObject()["key-mgmt"].toString(), "wpa-eap");
    QJsonObject eap = s["802-1x"].toObject();
    EXPECT_EQ(eap["eap"].toArray(), QJsonArray({"peap"}));
    EXPECT_EQ(eap["phase2-auth"].toString(), "mschapv2");
    EXPECT_EQ(eap["identity"].toString(), "alice");
    EXPECT_EQ(eap["password"].toString(), kPassword) << "the password goes to NetworkManager";
    EXPECT_EQ(eap["ca-cert"].toString(), "file:///etc/ssl/certs/corp-ca.pem");
    EXPECT_EQ(eap["domain-suffix-match"].toString(), "radius.corp.example");
}

TEST_F(Wifi, AHiddenNetworkAnswersTheNamedScanAndSettingsComeFromTheProvider)
{
    // Replaces the whole map, so the CA file and domain from SetUp are gone. That is why ca-cert
    // must be absent below, with system-ca-certs set in its place.
    host_.settings = {{kWifiEapKey, "ttls"}, {kWifiPhase2Key, "pap"}, {kWifiSystemCaKey, "1"}};
    serve(kCorp);
    RuzLinuxWifiProvider wifi = provider();
    // Lab is marked hidden in the scene, so this join depends on the scan request carrying its
    // name.
    EXPECT_EQ(wifi.associateToEnterpriseNetwork("Lab", "bob", kPassword), RuzLinuxWifiProvider::kJoined);
    ASSERT_EQ(calls("AddAndActivateConnection").size(), 1);
    QJsonObject eap = calls("AddAndActivateConnection")[0].toObject()["settings"].toObject()["802-1x"].toObject();
    EXPECT_EQ(eap["eap"].toArray(), QJsonArray({"ttls"}));
    EXPECT_EQ(eap["phase2-auth"].toString(), "pap");
    EXPECT_EQ(eap["system-ca-certs"].toBool(), true);
    EXPECT_FALSE(eap.contains("ca-cert"));
}

// Covers two points of failure with one result code. In the first row the D-Bus call itself
// returns an error, and the line carries its name and message. In the second the call is accepted
// and the activation then ends in state 4, which the provider learns only by following it.
TEST_F(Wifi, RefusedOrFailedActivationIsAFailedJoinWithTheLine)
{
    struct Row {
        const char* outcome;
        const char* line;
    } rows[] = {{"refused", "连接失败  org.freedesktop.NetworkManager.Failed: 802.1X supplicant failed"},
                {"failed", "连接失败  the activation ended (state 4)"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.outcome);
        // Splices the outcome into the scene, so "failed" ends it with "activation": "failed"}.
        // The temporary string lives until serve() returns, by which time the text is in the file.
        serve((std::string(R"({"devices": [{"type": 2}], "access_points": [{"ssid": "Corp"}], "activation": ")") +
               r.outcome + "\"}")
                  .c_str());
        RuzLinuxWifiProvider wifi = provider();
        EXPECT_EQ(wifi.associateToEnterpriseNetwork("Corp", "alice", kPassword), RuzLinuxWifiProvider::kJoinFailed);
        EXPECT_TRUE(systemLogHas(r.line)) << ::testing::PrintToString(systemLog_);
        TearDown();
        nm_.reset();
        // Cleared after TearDown has searched it and before the next row, so a line from the first
        // row can't satisfy the check of the second.
        systemLog_.clear();
        SetUp();
    }
}

TEST_F(Wifi, OurOwnSavedConnectionIsUpdatedAndActivatedAgain)
{
    // The saved connection for Corp is second in the list, so it has the path Settings/1 in the
    // checks below. Home comes first to show that the match is made by id and not by position.
    serve(R"({"devices": [{"type": 2}], "access_points": [{"ssid": "Corp"}],
              "connections": [{"id": "Home"}, {"id": "Razeduzo Corp"}], "activation": "activated"})");
    RuzLinuxWifiProvider wifi = provider();
    EXPECT_EQ(wifi.associateToEnterpriseNetwork("Corp", "alice", kPassword), RuzLinuxWifiProvider::kJoined);
    EXPECT_TRUE(calls("AddAndActivateConnection").isEmpty()) << "no second connection of the same name";
    ASSERT_EQ(calls("Update").size(), 1);
    EXPECT_EQ(calls("Update")[0].toObject()["path"].toString(), "/org/freedesktop/NetworkManager/Settings/1");
    EXPECT_EQ(calls("Update")[0].toObject()["settings"].toObject()["802-1x"].toObject()["identity"].toString(),
              "alice");
    // The updated connection is activated by its existing path, so Update and ActivateConnection
    // must name the same object.
    ASSERT_EQ(calls("ActivateConnection").size(), 1);
    EXPECT_EQ(calls("ActivateConnection")[0].toObject()["connection"].toString(),
              "/org/freedesktop/NetworkManager/Settings/1");
}

TEST_F(Wifi, NoJoinWithoutAWayToCheckTheServer)
{
    // Drops the defaults from SetUp, leaving no CA and no server domain. The network is in range,
    // so the result is a failed join and not kNotFound.
    host_.settings.clear();
    serve(kCorp);
    RuzLinuxWifiProvider wifi = provider();
    EXPECT_EQ(wifi.associateToEnterpriseNetwork("Corp", "alice", kPassword), RuzLinuxWifiProvider::kJoinFailed);
    EXPECT_TRUE(calls("AddAndActivateConnection").isEmpty());
    // The leading 4 is the log level, which FakeHost::log puts before the text; has() compares the
    // whole line.
    EXPECT_TRUE(host_.has(
        "4 [DeskBridge] associateToEnterpriseNetwork: no CA certificate or server domain configured, not joining Corp"))
        << ::testing::PrintToString(host_.lines());
}

// Never calls serve(), and the previous test's TearDown stopped its fake, so the name has no
// owner. The failed D-Bus calls have to come back as off, an empty name and not found.
TEST_F(Wifi, NoNetworkManagerMeansNoWifi)
{
    // Nothing serves the name on the bus.
    RuzLinuxWifiProvider wifi = provider();
    EXPECT_FALSE(wifi.wifiEnable());
    EXPECT_EQ(wifi.curWifiName(), "");
    EXPECT_EQ(wifi.associateToEnterpriseNetwork("Corp", "alice", kPassword), RuzLinuxWifiProvider::kNotFound);
}

}  // namespace
}  // namespace deskbridge
