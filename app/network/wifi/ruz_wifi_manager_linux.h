// The enterprise Wi-Fi account manager: the network's account from the web
// API, and the machine's Wi-Fi through the desktop bridge's Wi-Fi provider
// (NetworkManager). Without the provider nothing is on and nothing joins.
// The account's password lives in this object's memory only: it is handed
// to the provider when joining and never logged or written.
#pragma once

#include <json/json.h>

#include <memory>
#include <mutex>
#include <optional>

#include <deskbridge/desk_bridge.h>

#include "app/shell/neighbours/wifi_neighbours.h"

class RuzWifiManagerLinux final : public RuzWifiManager, public std::enable_shared_from_this<RuzWifiManagerLinux> {
public:
    // `provider` may be null (no desktop bridge).
    explicit RuzWifiManagerLinux(std::unique_ptr<RuzMacOSWifiProvider> provider);
    // A manager on the desktop bridge's provider.
    static std::shared_ptr<RuzWifiManager> makeWithDeskBridge();

    bool wifiEnable() override;
    bool locateEnable() override;
    void openLoacte() override;
    std::string curWifiName() override;
    int connectWifi(const std::string& ssid) override;
    void disconnectWifi() override;
    std::optional<RuzWifiModel> wifiModel() override;
    void getWifiModel(ModelCompletion completion) override;
    void notifyWithResetCurWifi(bool current) override;

    bool hasProvider() const { return provider_ != nullptr; }
    // The account of a successful answer: "account", "pass" and the text of
    // each "ssids" element's "value", in order.
    static RuzWifiModel ModelFromAnswer(const Json::Value& answer);
    // The key of a failed answer: "WIFI_ERROR_DISABLED" for the error
    // "radius/member_disabled", "WIFI_ERROR_UNCONFIG" for any other error
    // text; "" without an object or its error text.
    static std::string ErrorKeyOf(const Json::Value& failure);

private:
    std::unique_ptr<RuzMacOSWifiProvider> provider_;
    std::mutex mu_;  // the model: joins read it from the caller's background queue
    std::optional<RuzWifiModel> model_;
};
