// Wi-Fi through NetworkManager on the system bus: the current network's
// name, the radio's state, joining an enterprise (802.1X) network with a user
// name and password, and leaving it. Joins block the caller (the application
// calls them off the main thread) and are bounded in time.
#pragma once

#include <QDBusConnection>

#include <chrono>
#include <optional>
#include <string>

#include <deskbridge/desk_bridge.h>

namespace deskbridge {

// What joining asks of the server and the method, from the provider's settings.
struct EnterpriseWifiSettings {
    std::string eap = "peap";
    std::string phase2 = "mschapv2";
    std::string caCertPath;   // a CA file, or
    bool systemCaCerts = false;  // the system's trust store
    std::string domainSuffix;  // the server's certificate names end so
    // A join with no way to check the server is refused.
    bool checksServer() const { return !caCertPath.empty() || systemCaCerts || !domainSuffix.empty(); }
};

// Provider setting keys of the enterprise Wi-Fi join.
inline constexpr const char* kWifiEapKey = "enterprise_wifi_eap";
inline constexpr const char* kWifiPhase2Key = "enterprise_wifi_phase2";
inline constexpr const char* kWifiCaCertKey = "enterprise_wifi_ca_cert";
inline constexpr const char* kWifiSystemCaKey = "enterprise_wifi_system_ca_certs";
inline constexpr const char* kWifiDomainSuffixKey = "enterprise_wifi_domain_suffix";

// The settings through the host's lookup, defaults where it has none.
EnterpriseWifiSettings EnterpriseWifiSettingsFromHost(DeskBridgeHost* host);

class RuzLinuxWifiProvider final : public RuzMacOSWifiProvider {
public:
    // Results of associateToEnterpriseNetwork.
    static constexpr int64_t kJoined = 0;
    static constexpr int64_t kNotFound = 1;
    static constexpr int64_t kJoinFailed = 2;

    struct Limits {
        std::chrono::milliseconds scan{10000};
        std::chrono::milliseconds activation{30000};
        std::chrono::milliseconds poll{100};
        int callTimeoutMs = 5000;
    };

    RuzLinuxWifiProvider();
    explicit RuzLinuxWifiProvider(QDBusConnection bus, Limits limits);

    bool wifiEnable() override;
    // Linux asks no location permission for Wi-Fi names.
    bool loacateEnable() override { return true; }
    void openLocateSetting() override;
    std::string curWifiName() override;
    int64_t associateToEnterpriseNetwork(const std::string& ssid, const std::string& username,
                                         const std::string& password) override;
    void disassociate() override;

    // The connection name this provider gives (and later reuses) for a network.
    static std::string ConnectionName(const std::string& ssid) { return "Razeduzo " + ssid; }

private:
    std::optional<QString> wifiDevice();
    QString accessPointNamed(const QString& device, const QByteArray& ssid);
    QString ownConnection(const std::string& ssid);
    int64_t waitActivated(const QString& active);

    QDBusConnection bus_;
    Limits limits_;
};

}  // namespace deskbridge
