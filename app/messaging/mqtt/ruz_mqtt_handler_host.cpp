#include "app/messaging/mqtt/ruz_mqtt_handler_host.h"

#include "app/foundation/platform/seam.h"

namespace {

// No VPN and no window: nothing to take down, nothing shown.
class InertMqttHandlerHost final : public RuzMqttHandlerHost {
public:
    int32_t getVpnConnectStatus() override { return 0; }
    void disconnectVpnWithReasons() override {}
    // Null is also the live host's answer without a top view controller, so callers must handle it
    // anyway.
    std::shared_ptr<RuzMqttAlertHandle> presentAlert(const RuzMqttAlertRequest&) override { return nullptr; }
};

SeamSlot<RuzMqttHandlerHost>& Slot()
{
    static SeamSlot<RuzMqttHandlerHost> slot([] { return std::make_shared<InertMqttHandlerHost>(); });
    return slot;
}

}  // namespace

std::shared_ptr<RuzMqttHandlerHost> RuzMqttHandlerHost::shared() { return Slot().Get(); }

std::shared_ptr<RuzMqttHandlerHost> RuzMqttHandlerHost::Install(std::shared_ptr<RuzMqttHandlerHost> host)
{
    return Slot().Install(std::move(host));
}
