// The common settings page: six check boxes and the private-server choice,
// each change written at once through the settings manager; the page is a
// settings observer, so it always shows the live model.
#pragma once

#include <QPointer>

#include <functional>
#include <memory>
#include <string>

#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/ruz_alert.h"


class RuzMacCommSettingViewController : public RuzBaseViewController {
    Q_OBJECT
public:
    static constexpr const char* kAnalyticsPage = "导航栏";
    // Whether a system proxy is set (the system-state watcher's answer by default).
    static std::function<bool()>& isSettingProxySource();

    explicit RuzMacCommSettingViewController(QObject* parent = nullptr);
    ~RuzMacCommSettingViewController() override;

    void viewDidLoad() override;
    void setSetting(const std::shared_ptr<RuzConfigurationModel>& setting);
    void _refreshUI();

    void openStartVpnButtonClick(UIButton* sender);
    void autologonButtonClick(UIButton* sender);
    void autoConnectVPnButtonClick(UIButton* sender);
    void proxyButtonClick(UIButton* sender);
    void workBackButtonClick(UIButton* sender);
    // Turning the checks off asks first; cancelling shows the model again.
    void httpsVerifyButtonClick(UIButton* sender);
    void priUnActiveButtonClick();
    void setPrivateAdressClick();

    UIButton* openStartvpnButton() const { return boxes_[0]; }
    UIButton* autologonButton() const { return boxes_[1]; }
    UIButton* autoConnectButton() const { return boxes_[2]; }
    UIButton* proxyButton() const { return boxes_[3]; }
    UIButton* workBackButton() const { return boxes_[4]; }
    UIButton* httpsVerifyButton() const { return boxes_[5]; }
    UIButton* priActiveButton() const { return priActive_; }
    UIButton* priUnActiveButton() const { return priUnActive_; }
    UIButton* priSettingButton() const { return priSetting_; }
    UIView* privateBackground() const { return privateBackground_; }
    // The question shown before the checks go off (while it is open).
    QPointer<RuzAlert> verifyAlert;

private:
    struct Observer;
    UIButton* makeBox(const char* titleKey, int y, std::function<void(UIButton*)> action);
    // Steps 1 to 3 of a click: invert, analytics, setter.
    bool toggle(UIButton* sender, const char* element, void (*setter)(bool));

    QPointer<UIButton> boxes_[6];
    QPointer<UIButton> priActive_, priUnActive_, priSetting_;
    QPointer<UIView> privateBackground_;
    std::shared_ptr<RuzConfigurationModel> setting_;
    std::shared_ptr<Observer> observer_;
    NotificationToken accountState_;
};
