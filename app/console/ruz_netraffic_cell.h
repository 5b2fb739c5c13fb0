// One row of the traffic list (85 points high): the member's name (or
// serial number), its address, its tags, the current upload and download
// speed with the number coloured, and both 24-hour totals. The list sets
// the speed first (none reads as zeros) and then the member.
#pragma once

#include <QPointer>

#include <optional>
#include <vector>

#include "app/api/vpn_member.h"
#include "app/service/vpn/ruz_rpc_vpn_manager.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"

class RuzNetrafficCell : public UIView {
    Q_OBJECT
public:
    static constexpr int kHeight = 85;

    explicit RuzNetrafficCell(QWidget* parent = nullptr);

    void setSpeed(const std::optional<Rpc_speed>& speed);
    void setMember(const VpnMemberRef& member);
    const std::optional<Rpc_speed>& speed() const { return speed_; }
    const VpnMemberRef& member() const { return member_; }

    UILabel* accountNameLabel() const { return accountNameLabel_; }
    UILabel* ipLabel() const { return ipLabel_; }
    UILabel* upSpeedLabel() const { return upSpeedLabel_; }
    UILabel* upSumLabel() const { return upSumLabel_; }
    UILabel* downSpeedLabel() const { return downSpeedLabel_; }
    UILabel* downSumLabel() const { return downSumLabel_; }
    // The icons shown, in order.
    QStringList iconNames() const;

private:
    std::optional<Rpc_speed> speed_;
    VpnMemberRef member_;
    QPointer<UILabel> accountNameLabel_, ipLabel_, upSpeedLabel_, upSumLabel_, downSpeedLabel_, downSumLabel_;
    std::vector<QPointer<UIImageView>> imgs_;
    QStringList iconNames_;
};
