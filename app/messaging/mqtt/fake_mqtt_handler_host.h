// The dispatcher host for tests: a VPN status the test sets, the disconnects
// counted, and every alert recorded and kept "shown" until the test answers
// it (confirm or cancel) or the dispatcher dismisses it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/messaging/mqtt/ruz_mqtt_handler_host.h"

class RecordingMqttHandlerHost final : public RuzMqttHandlerHost {
public:
    struct Alert {
        RuzMqttAlertRequest request;
        bool shown = true;
        bool dismissed = false;  // by the dispatcher, not answered
    };

    int32_t getVpnConnectStatus() override { return vpnStatus; }
    void disconnectVpnWithReasons() override
    {
        ++disconnects;
        vpnStatus = 0;
    }
    std::shared_ptr<RuzMqttAlertHandle> presentAlert(const RuzMqttAlertRequest& request) override
    {
        if (!hasTopViewController) return nullptr;
        alerts.push_back(std::make_shared<Alert>(Alert{request}));
        auto handle = std::make_shared<Handle>(alerts.back(), this);
        live_.push_back(handle);
        return handle;
    }

    // The alert's buttons: it closes, then its callback runs.
    void confirm(size_t i)
    {
        close(i);
        if (alerts[i]->request.confirm) alerts[i]->request.confirm();
    }
    void cancel(size_t i)
    {
        close(i);
        if (alerts[i]->request.cancel) alerts[i]->request.cancel();
    }
    size_t shownCount() const
    {
        size_t n = 0;
        for (const auto& a : alerts) n += a->shown;
        return n;
    }

    int32_t vpnStatus = 0;
    int disconnects = 0;
    bool hasTopViewController = true;
    std::vector<std::shared_ptr<Alert>> alerts;

private:
    class Handle final : public RuzMqttAlertHandle {
    public:
        Handle(std::shared_ptr<Alert> alert, RecordingMqttHandlerHost* host) : alert_(std::move(alert)), host_(host) {}
        void dismiss() override
        {
            alert_->dismissed = true;
            host_->release(alert_.get());
        }
        const Alert* alert() const { return alert_.get(); }

    private:
        std::shared_ptr<Alert> alert_;
        RecordingMqttHandlerHost* host_;
    };

    void close(size_t i) { release(alerts.at(i).get()); }
    // A closed alert is gone: its handle goes with it.
    void release(Alert* a)
    {
        a->shown = false;
        std::erase_if(live_, [a](const std::shared_ptr<Handle>& h) { return h->alert() == a; });
    }
    std::vector<std::shared_ptr<Handle>> live_;
};
