// The devops tab's overview page: a title and one line counting the devops
// members of the whole account, of the hardware or the software section, or
// of one device group or VPN-id group.
#pragma once

#include <QPointer>

#include <cstdint>
#include <memory>

#include "app/api/models/devops_models.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_label.h"

class RuzDevopRootViewController : public RuzBaseViewController {
    Q_OBJECT
public:
    // 0 whole account, 1 hardware section, 2 software section, 3 one device
    // group, 4 one VPN-id group.
    enum : int64_t { kModeAll = 0, kModeHardware = 1, kModeSoftware = 2, kModeHardwareGroup = 3, kModeSoftwareGroup = 4 };

    explicit RuzDevopRootViewController(QObject* parent = nullptr);
    ~RuzDevopRootViewController() override;

    bool isHideNaviBar() const override { return true; }
    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

    // Each sets its mode (clearing the group of another mode) and redraws.
    void configureDevopAllMembers();
    void configureDevopHardwareSection();
    void configureDevopSoftwareSection();
    void configureDevopHardwareGroup(const RuzDevopsDeviceGroupModel& group);
    void configureDevopSoftwareGroup(const RuzDevopsVpnidGroupModel& group);
    // Redraws from the account's devops data now.
    void reloadDevopRootDisplay();

    // The members a group holds: hardware members of the device group, and
    // software members with at least one entry of the VPN-id group (each once).
    static int64_t hardwareGroupCount(const std::vector<RuzDevopsModelPtr>& members, int64_t groupId);
    static int64_t softwareGroupCount(const std::vector<RuzDevopsModelPtr>& members, int64_t groupId);

    int64_t displayMode() const { return displayMode_; }
    const std::shared_ptr<const RuzDevopsDeviceGroupModel>& hardwareGroupModel() const { return hardwareGroupModel_; }
    const std::shared_ptr<const RuzDevopsVpnidGroupModel>& softwareGroupModel() const { return softwareGroupModel_; }
    UILabel* titleLabel() const { return titleLabel_; }
    UILabel* contentLabel() const { return contentLabel_; }

private:
    void setMode(int64_t mode);

    int64_t displayMode_ = kModeAll;
    std::shared_ptr<const RuzDevopsDeviceGroupModel> hardwareGroupModel_;
    std::shared_ptr<const RuzDevopsVpnidGroupModel> softwareGroupModel_;
    QPointer<UILabel> titleLabel_, contentLabel_;
};
