// The program's dispatcher host: the VPN facade's state and disconnect, and
// the standard alert over the top view controller.
#include <QObject>
#include <QPointer>

#include "app/messaging/mqtt/ruz_mqtt_handler_host.h"
#include "app/service/vpn/ruz_vpn_manager.h"
#include "app/uikit/ui_window.h"
#include "app/widgets/ruz_alert.h"

namespace {

// Lives as long as its alert: the alert's destruction drops the last strong
// reference, so the dispatcher's weak one sees the alert gone.
class LiveAlertHandle final : public RuzMqttAlertHandle {
public:
    explicit LiveAlertHandle(RuzAlert* alert) : alert_(alert) {}
    void dismiss() override
    {
        if (alert_) alert_->dismiss();
    }

private:
    QPointer<RuzAlert> alert_;
};

class LiveMqttHandlerHost final : public RuzMqttHandlerHost {
public:
    int32_t getVpnConnectStatus() override { return RuzVpnManager::getVpnConnectStatus(); }
    void disconnectVpnWithReasons() override { RuzVpnManager::disconnectVpnWithReasons(); }
    std::shared_ptr<RuzMqttAlertHandle> presentAlert(const RuzMqttAlertRequest& r) override
    {
        UIViewController* top = UIApplication::sharedApplication()->_topViewController();
        if (!top) return nullptr;
        auto confirm = r.confirm;
        auto cancel = r.cancel;
        RuzAlert* alert = RuzAlert::alertWithViewController(
            top, QImage(), QString::fromStdString(r.title), QString::fromStdString(r.message), QString(),
            r.cancelTitle ? QString::fromStdString(*r.cancelTitle) : QString(), QString::fromStdString(r.confirmTitle),
            [confirm](bool) {
                if (confirm) confirm();
            },
            [cancel] {
                if (cancel) cancel();
            });
        if (!alert) return nullptr;
        auto handle = std::make_shared<LiveAlertHandle>(alert);
        // The alert holds its handle; both go together.
        auto* keeper = new QObject(alert);
        QObject::connect(keeper, &QObject::destroyed, [handle]() mutable { handle.reset(); });
        return handle;
    }
};

}  // namespace

std::shared_ptr<RuzMqttHandlerHost> MakeLiveMqttHandlerHost() { return std::make_shared<LiveMqttHandlerHost>(); }
