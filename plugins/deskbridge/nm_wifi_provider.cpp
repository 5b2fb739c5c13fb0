/*
 * Finds the Wi-Fi device, reads the current network's name and joins or leaves networks through
 * blocking D-Bus calls to NetworkManager. No device path is kept between operations; they look it
 * up again from the device list. Joining runs in a fixed order: scan for the name, check the
 * host's settings, build a profile, update or add it, then poll the activation until it succeeds,
 * ends or runs out of time. A failed property read yields an invalid value, which turns into
 * false, zero or an empty string further on.
 */
#include "plugins/deskbridge/nm_wifi_provider.h"

#include <pwd.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <thread>

#include "plugins/deskbridge/bridge_host.h"

using NMSettings = QMap<QString, QVariantMap>;
// Lets the nested settings map travel inside a QVariant; RegisterTypes adds the D-Bus marshalling
// that the calls also need.
Q_DECLARE_METATYPE(NMSettings)

namespace deskbridge {
namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kRoot = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kSettingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
const QString kNM = kService;
const QString kDevice = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kWireless = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString kAccessPoint = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
const QString kSettings = QStringLiteral("org.freedesktop.NetworkManager.Settings");
const QString kConnection = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
const QString kActive = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
constexpr uint kDeviceTypeWifi = 2;
constexpr uint kActivated = 2;
constexpr uint kDeactivated = 4;

void RegisterTypes()
{
    // The initialiser of a local static runs once, even with several providers constructed at the
    // same time.
    static const bool once = [] {
        qDBusRegisterMetaType<NMSettings>();
        qDBusRegisterMetaType<QList<QByteArray>>();
        return true;
    }();
    (void)once;
}

std::string LoginName()
{
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found)
        return found->pw_name;
    // A user without a passwd entry, or one whose entry does not fit the buffer, is named by the
    // numeric id.
    return std::to_string(::geteuid());
}

bool IsNoObject(const QString& path)
{
    // D-Bus has no null object path, so NetworkManager answers "/" where there is no object.
    return path.isEmpty() || path == QLatin1String("/");
}

std::optional<std::string> Setting(DeskBridgeHost* host, const char* key)
{
    if (!host)
        return std::nullopt;
    return host->providerSetting(key);
}

}  // namespace

// An empty eap or phase2 value keeps the struct's default, while an empty certificate path or
// domain suffix is taken as it is. The system CA switch is on for exactly "1" or "true"; "TRUE" or
// "yes" turns it off.
EnterpriseWifiSettings EnterpriseWifiSettingsFromHost(DeskBridgeHost* host)
{
    EnterpriseWifiSettings s;
    if (auto v = Setting(host, kWifiEapKey); v && !v->empty())
        s.eap = *v;
    if (auto v = Setting(host, kWifiPhase2Key); v && !v->empty())
        s.phase2 = *v;
    if (auto v = Setting(host, kWifiCaCertKey))
        s.caCertPath = *v;
    if (auto v = Setting(host, kWifiSystemCaKey))
        s.systemCaCerts = *v == "1" || *v == "true";
    if (auto v = Setting(host, kWifiDomainSuffixKey))
        s.domainSuffix = *v;
    return s;
}

namespace {

// A short-lived wrapper made inside each method. It refers to the provider's connection without
// copying it, so it must not outlive the provider, and each call can block its thread for up to
// the timeout.
class Bus {
public:
    Bus(QDBusConnection& bus, int timeoutMs) : bus_(bus), timeout_(timeoutMs) {}

    QDBusMessage call(const QString& path, const QString& iface, const QString& method,
                      const QVariantList& args = {}) const
    {
        QDBusMessage m = QDBusMessage::createMethodCall(kService, path, iface, method);
        m.setArguments(args);
        return bus_.call(m, QDBus::Block, timeout_);
    }
    static bool failed(const QDBusMessage& reply) { return reply.type() != QDBusMessage::ReplyMessage; }

    // Any failure gives an invalid QVariant instead of an error. Callers that must tell failure
    // from a real zero have to test isValid(), as waitActivated does.
    QVariant property(const QString& path, const QString& iface, const QString& name) const
    {
        QDBusMessage reply =
            call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {iface, name});
        if (failed(reply) || reply.arguments().isEmpty())
            return {};
        return reply.arguments().at(0).value<QDBusVariant>().variant();
    }
    QString pathProperty(const QString& path, const QString& iface, const QString& name) const
    {
        return property(path, iface, name).value<QDBusObjectPath>().path();
    }
    static QList<QDBusObjectPath> paths(const QVariant& v)
    {
        // An array of object paths usually arrives still marshalled as a QDBusArgument and has to
        // be cast; a value that is already a list is taken directly.
        if (v.canConvert<QDBusArgument>())
            return qdbus_cast<QList<QDBusObjectPath>>(v.value<QDBusArgument>());
        return v.value<QList<QDBusObjectPath>>();
    }

private:
    QDBusConnection& bus_;
    int timeout_;
};

}  // namespace

RuzLinuxWifiProvider::RuzLinuxWifiProvider() : RuzLinuxWifiProvider(QDBusConnection::systemBus(), Limits{}) {}

RuzLinuxWifiProvider::RuzLinuxWifiProvider(QDBusConnection bus, Limits limits) : bus_(std::move(bus)), limits_(limits)
{
    // Must happen before the first call that sends the settings map or the scan's list of names,
    // as QtDBus cannot marshal unregistered types.
    RegisterTypes();
}

// Asks device by device and returns the first one of the Wi-Fi type, so with two adapters the
// order of NetworkManager's list decides.
std::optional<QString> RuzLinuxWifiProvider::wifiDevice()
{
    Bus nm(bus_, limits_.callTimeoutMs);
    QDBusMessage reply = nm.call(kRoot, kNM, QStringLiteral("GetDevices"));
    if (Bus::failed(reply) || reply.arguments().isEmpty())
        return std::nullopt;
    for (const QDBusObjectPath& device : Bus::paths(reply.arguments().at(0)))
        if (nm.property(device.path(), kDevice, QStringLiteral("DeviceType")).toUInt() == kDeviceTypeWifi)
            return device.path();
    return std::nullopt;
}

bool RuzLinuxWifiProvider::wifiEnable()
{
    Bus nm(bus_, limits_.callTimeoutMs);
    // True takes both the wireless switch and an adapter: with the switch on and no Wi-Fi device
    // the result is false.
    return nm.property(kRoot, kNM, QStringLiteral("WirelessEnabled")).toBool() && wifiDevice().has_value();
}

void RuzLinuxWifiProvider::openLocateSetting()
{
    Log(DeskBridgeHost::kLogDebug, "[DeskBridge] openLocateSetting: Wi-Fi names need no location permission here");
}

std::string RuzLinuxWifiProvider::curWifiName()
{
    std::optional<QString> device = wifiDevice();
    if (!device)
        return "";
    Bus nm(bus_, limits_.callTimeoutMs);
    QString ap = nm.pathProperty(*device, kWireless, QStringLiteral("ActiveAccessPoint"));
    if (IsNoObject(ap))
        return "";
    // An SSID is a string of bytes, not text in a known encoding, so the bytes are returned
    // unconverted.
    return nm.property(ap, kAccessPoint, QStringLiteral("Ssid")).toByteArray().toStdString();
}

QString RuzLinuxWifiProvider::accessPointNamed(const QString& device, const QByteArray& ssid)
{
    Bus nm(bus_, limits_.callTimeoutMs);
    QDBusMessage reply = nm.call(device, kWireless, QStringLiteral("GetAllAccessPoints"));
    if (Bus::failed(reply) || reply.arguments().isEmpty())
        return {};
    for (const QDBusObjectPath& ap : Bus::paths(reply.arguments().at(0)))
        if (nm.property(ap.path(), kAccessPoint, QStringLiteral("Ssid")).toByteArray() == ssid)
            return ap.path();
    return {};
}

// Recognises the profile by its id, which must equal ConnectionName(ssid); the first match wins. A
// profile whose settings cannot be read is skipped, so it does not end the search.
QString RuzLinuxWifiProvider::ownConnection(const std::string& ssid)
{
    Bus nm(bus_, limits_.callTimeoutMs);
    QDBusMessage reply = nm.call(kSettingsPath, kSettings, QStringLiteral("ListConnections"));
    if (Bus::failed(reply) || reply.arguments().isEmpty())
        return {};
    const QString name = QString::fromStdString(ConnectionName(ssid));
    for (const QDBusObjectPath& c : Bus::paths(reply.arguments().at(0))) {
        QDBusMessage got = nm.call(c.path(), kConnection, QStringLiteral("GetSettings"));
        if (Bus::failed(got) || got.arguments().isEmpty())
            continue;
        NMSettings s = qdbus_cast<NMSettings>(got.arguments().at(0).value<QDBusArgument>());
        if (s.value(QStringLiteral("connection")).value(QStringLiteral("id")).toString() == name)
            return c.path();
    }
    return {};
}

// Polls the state until it is activated or deactivated, sleeping in between; other states keep the
// loop going. It holds the calling thread for up to the activation limit, plus whatever a last
// call takes.
int64_t RuzLinuxWifiProvider::waitActivated(const QString& active)
{
    Bus nm(bus_, limits_.callTimeoutMs);
    const auto deadline = std::chrono::steady_clock::now() + limits_.activation;
    // Stays the reason only if the loop runs out of time. The division drops the remainder, so a
    // count of 1500 reads as 1 s.
    std::string why = "no answer within " + std::to_string(limits_.activation.count() / 1000) + " s";
    while (std::chrono::steady_clock::now() < deadline) {
        QVariant state = nm.property(active, kActive, QStringLiteral("State"));
        // NetworkManager removes the activation's object once it is over, and the read then fails.
        // A read that fails for another reason, such as a timeout, ends the wait the same way.
        if (!state.isValid()) {
            why = "the activation went away";
            break;
        }
        if (state.toUInt() == kActivated) {
            SystemLog("连接成功");
            return kJoined;
        }
        if (state.toUInt() == kDeactivated) {
            why = "the activation ended (state " + std::to_string(state.toUInt()) + ")";
            break;
        }
        std::this_thread::sleep_for(limits_.poll);
    }
    SystemLog("连接失败  " + why);
    return kJoinFailed;
}

// Returns kNotFound when there is no Wi-Fi device, the name is empty or no access point carries
// it; kJoinFailed when the settings or NetworkManager stop the join; and kJoined once the
// activation is up. Scan and activation both wait on the calling thread.
int64_t RuzLinuxWifiProvider::associateToEnterpriseNetwork(const std::string& ssid, const std::string& username,
                                                           const std::string& password)
{
    std::optional<QString> device = wifiDevice();
    if (!device || ssid.empty())
        return kNotFound;
    Bus nm(bus_, limits_.callTimeoutMs);
    const QByteArray name = QByteArray::fromStdString(ssid);

    // A scan for this name finds it hidden or not; the answer is awaited up to the scan limit.
    const qlonglong scanBefore = nm.property(*device, kWireless, QStringLiteral("LastScan")).toLongLong();
    QVariantMap options;
    options.insert(QStringLiteral("ssids"), QVariant::fromValue(QList<QByteArray>{name}));
    // The reply is ignored on purpose of the loop below: even if NetworkManager refuses the scan,
    // an access point it already lists is still found.
    nm.call(*device, kWireless, QStringLiteral("RequestScan"), {options});
    QString ap;
    const auto scanDeadline = std::chrono::steady_clock::now() + limits_.scan;
    // The lookup comes before the deadline test, so even a scan limit of zero gets one look at the
    // known access points.
    for (;;) {
        ap = accessPointNamed(*device, name);
        if (!ap.isEmpty() || std::chrono::steady_clock::now() >= scanDeadline)
            break;
        if (nm.property(*device, kWireless, QStringLiteral("LastScan")).toLongLong() != scanBefore) {
            // The access point may have been added between the lookup above and the LastScan read,
            // so a finished scan gets one more look before giving up.
            ap = accessPointNamed(*device, name);
            break;
        }
        std::this_thread::sleep_for(limits_.poll);
    }
    if (ap.isEmpty())
        return kNotFound;

    const EnterpriseWifiSettings wifi = EnterpriseWifiSettingsFromHost(Host());
    // Tested after the scan, so a network out of range is reported as not found even when the
    // settings are incomplete. Returning here keeps the user name and password from reaching
    // NetworkManager.
    if (!wifi.checksServer()) {
        // Without a CA or a server name anyone's access point could take the password.
        Log(DeskBridgeHost::kLogError,
            "[DeskBridge] associateToEnterpriseNetwork: no CA certificate or server domain configured, not joining " +
                ssid);
        SystemLog("连接失败  no way to check the network's server");
        return kJoinFailed;
    }

    // The permissions entry ties the profile to this login, so it is not offered to the machine's
    // other users.
    QVariantMap connection{{QStringLiteral("id"), QString::fromStdString(ConnectionName(ssid))},
                           {QStringLiteral("type"), QStringLiteral("802-11-wireless")},
                           {QStringLiteral("permissions"),
                            QStringList{QString::fromStdString("user:" + LoginName())}}};
    QVariantMap wireless{{QStringLiteral("ssid"), name},
                         {QStringLiteral("mode"), QStringLiteral("infrastructure")},
                         {QStringLiteral("security"), QStringLiteral("802-11-wireless-security")}};
    QVariantMap security{{QStringLiteral("key-mgmt"), QStringLiteral("wpa-eap")}};
    QVariantMap eap{{QStringLiteral("eap"), QStringList{QString::fromStdString(wifi.eap)}},
                    {QStringLiteral("phase2-auth"), QString::fromStdString(wifi.phase2)},
                    {QStringLiteral("identity"), QString::fromStdString(username)},
                    {QStringLiteral("password"), QString::fromStdString(password)}};
    if (!wifi.caCertPath.empty())
        eap.insert(QStringLiteral("ca-cert"), QByteArray::fromStdString("file://" + wifi.caCertPath) + '\0');
    else if (wifi.systemCaCerts)
        eap.insert(QStringLiteral("system-ca-certs"), true);
    if (!wifi.domainSuffix.empty())
        eap.insert(QStringLiteral("domain-suffix-match"), QString::fromStdString(wifi.domainSuffix));
    NMSettings settings{{QStringLiteral("connection"), connection},
                        {QStringLiteral("802-11-wireless"), wireless},
                        {QStringLiteral("802-11-wireless-security"), security},
                        {QStringLiteral("802-1x"), eap},
                        {QStringLiteral("ipv4"), QVariantMap{{QStringLiteral("method"), QStringLiteral("auto")}}},
                        {QStringLiteral("ipv6"), QVariantMap{{QStringLiteral("method"), QStringLiteral("auto")}}}};

    QString active;
    QDBusMessage reply;
    const QString own = ownConnection(ssid);
    if (!own.isEmpty()) {
        // Update replaces the whole stored profile, so a new password or changed settings take
        // effect and repeated joins do not pile up profiles. If it fails, activation is skipped
        // and its error stays in reply for the check below.
        reply = nm.call(own, kConnection, QStringLiteral("Update"), {QVariant::fromValue(settings)});
        if (!Bus::failed(reply))
            reply = nm.call(kRoot, kNM, QStringLiteral("ActivateConnection"),
                            {QVariant::fromValue(QDBusObjectPath(own)), QVariant::fromValue(QDBusObjectPath(*device)),
                             QVariant::fromValue(QDBusObjectPath(ap))});
        if (!Bus::failed(reply) && !reply.arguments().isEmpty())
            active = reply.arguments().at(0).value<QDBusObjectPath>().path();
    } else {
        reply = nm.call(kRoot, kNM, QStringLiteral("AddAndActivateConnection"),
                        {QVariant::fromValue(settings), QVariant::fromValue(QDBusObjectPath(*device)),
                         QVariant::fromValue(QDBusObjectPath(ap))});
        // This call answers with the new profile's path first and the activation's second, hence
        // index 1; ActivateConnection above returns just the activation, at index 0.
        if (!Bus::failed(reply) && reply.arguments().size() >= 2)
            active = reply.arguments().at(1).value<QDBusObjectPath>().path();
    }
    // Covers a D-Bus error from either branch as well as a reply that came without a usable
    // activation path; the log line tells the two apart.
    if (Bus::failed(reply) || IsNoObject(active)) {
        SystemLog("连接失败  " + (Bus::failed(reply) ? reply.errorName() + ": " + reply.errorMessage()
                                                    : QStringLiteral("no activation"))
                                     .toStdString());
        return kJoinFailed;
    }
    return waitActivated(active);
}

void RuzLinuxWifiProvider::disassociate()
{
    if (std::optional<QString> device = wifiDevice()) {
        Bus nm(bus_, limits_.callTimeoutMs);
        // Disconnecting the device also keeps NetworkManager from reconnecting it on its own; the
        // stored profile stays for the next join. The reply is not looked at, so a failure passes
        // silently.
        nm.call(*device, kDevice, QStringLiteral("Disconnect"));
    }
}

}  // namespace deskbridge
