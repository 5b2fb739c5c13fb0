// What the MQTT action dispatcher needs of the VPN facade and of the
// application's windows: the VPN state as the user interface shows it, the
// disconnect for a passive logout, and the standard alert over the top view
// controller. The program installs the live host (RuzVpnManager and RuzAlert);
// until then an inert one stands in (VPN not connected, no window), and tests
// install the recording fake of fake_mqtt_handler_host.h.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

// An alert the host presented. The host keeps it while the alert is shown
// and lets go once it is gone, so a holder of a weak reference sees it go.
class RuzMqttAlertHandle {
public:
    virtual ~RuzMqttAlertHandle() = default;
    // Dismisses the alert without running either of its callbacks.
    virtual void dismiss() = 0;
};

// The standard alert: no status image, no check box; no cancel button without
// a cancel title. Either callback runs once the alert has closed.
struct RuzMqttAlertRequest {
    std::string title;
    std::string message;
    std::optional<std::string> cancelTitle;
    std::string confirmTitle;
    std::function<void()> confirm;
    std::function<void()> cancel;
};

class RuzMqttHandlerHost {
public:
    virtual ~RuzMqttHandlerHost() = default;
    static std::shared_ptr<RuzMqttHandlerHost> shared();
    static std::shared_ptr<RuzMqttHandlerHost> Install(std::shared_ptr<RuzMqttHandlerHost> host);

    // 0 not connected, 1 connecting, 2 connected.
    virtual int32_t getVpnConnectStatus() = 0;
    virtual void disconnectVpnWithReasons() = 0;
    // Presents the alert over the application's top view controller; null
    // when there is none (nothing is shown).
    virtual std::shared_ptr<RuzMqttAlertHandle> presentAlert(const RuzMqttAlertRequest& request) = 0;
};

// The program's host: RuzVpnManager and RuzAlert over UIApplication's top
// view controller (main queue only).
std::shared_ptr<RuzMqttHandlerHost> MakeLiveMqttHandlerHost();
