// The Wi-Fi account manager the Wi-Fi panel works through: the network's
// enterprise Wi-Fi account from the web API, and the machine's Wi-Fi through
// the desktop bridge's Wi-Fi provider (its server check of the network, the
// RADIUS CA and the domain-suffix match, is the provider's). Its subsystem
// installs the maker of real managers, the program before its first window
// (until then make() gives nothing); tests get the stand-in (one without a
// bridge) and the recording fake of app/testkit/neighbours/wifi_neighbour_fakes.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct RuzWifiModel {
    std::vector<std::string> ssids;
    std::string accountString;   // the 802.1X user name
    std::string passwordString;  // never logged
};

class RuzWifiManager {
public:
    // (fetched, the account, the error key: "WIFI_ERROR_DISABLED",
    // "WIFI_ERROR_UNCONFIG" or empty), on the main queue.
    using ModelCompletion =
        std::function<void(bool ok, std::optional<RuzWifiModel> model, const std::string& errorKey)>;
    using Maker = std::function<std::shared_ptr<RuzWifiManager>()>;
    // connectWifi's results.
    enum : int { kJoined = 0, kNotFound = 1, kJoinFailed = 2 };

    virtual ~RuzWifiManager() = default;
    // A new manager (the panel makes one when it is set up); null without a maker.
    static std::shared_ptr<RuzWifiManager> make();
    // The maker of managers (returns the one it replaces); nothing: make() gives null.
    static Maker InstallMaker(Maker maker);

    virtual bool wifiEnable() = 0;
    // Asks the system on first use.
    virtual bool locateEnable() = 0;
    virtual void openLoacte() = 0;
    // The network the machine is on; empty when none.
    virtual std::string curWifiName() = 0;
    // Blocking (scans and joins with the account): kJoined, kNotFound or kJoinFailed.
    virtual int connectWifi(const std::string& ssid) = 0;
    virtual void disconnectWifi() = 0;
    virtual std::optional<RuzWifiModel> wifiModel() = 0;
    virtual void getWifiModel(ModelCompletion completion) = 0;
    // Posts the password-reset notice (identifier "notify_wifireset") when
    // notifications are allowed.
    virtual void notifyWithResetCurWifi(bool current) = 0;
};
