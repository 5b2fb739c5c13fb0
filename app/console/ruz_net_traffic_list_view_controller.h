// The traffic monitor: a side panel that slides in from the right edge over
// the dimmed window and lists every other online member with its speeds and
// totals, refreshed by each speed report, rebuilt on each member update and
// emptied when the VPN goes off. A click on the dimmed area fades it out
// and closes it. Its animations run on the runtime's clock.
#pragma once

#include <QPointer>
#include <QTableView>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/api/vpn_member.h"
#include "app/foundation/runtime/clock_animation.h"
#include "app/console/ruz_netraffic_cell.h"
#include "app/service/vpn/ruz_rpc_vpn_manager.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"

class QGraphicsOpacityEffect;

class RuzNetTrafficListViewController : public RuzBaseViewController {
    Q_OBJECT
public:
    static constexpr int kPanelWidth = 360;
    static constexpr int kHiddenPadding = -400;
    static constexpr int kClosingWidth = 100;
    static constexpr int kAnimationMs = 200;
    static constexpr int kFrameMs = ClockAnimation::kFrameMs;

    explicit RuzNetTrafficListViewController(std::map<std::string, Rpc_speed> speedDict, QObject* parent = nullptr);
    ~RuzNetTrafficListViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void setupSubviews();
    void setDataSouce(std::vector<VpnMemberRef> rows);
    void closeButtonClick();

    // The facade's reports.
    void vynvpnMbrSpeedModify(const std::map<std::string, Rpc_speed>& speeds);
    void memberArrUpdate();
    void vynvpnStatusModify(int32_t status);

    // The panel's offset from the right edge and its width.
    void setSideBackgrounRightPadding(qreal padding);
    void setSideBackgrounWidth(qreal width);
    qreal sideBackgrounRightPadding() const { return rightPadding_; }
    qreal sideBackgrounWidth() const { return width_; }

    const std::vector<VpnMemberRef>& dataSouce() const { return dataSouce_; }
    const std::map<std::string, Rpc_speed>& speedDict() const { return speedDict_; }
    QTableView* tableview() const { return tableview_; }
    UILabel* titleLabel() const { return titleLabel_; }
    UILabel* emptyLabel() const { return emptyLabel_; }
    UIView* sideContentBackground() const { return sideContentBackground_; }
    // The row at `row`, filled for it: the speed first (none without an
    // entry), then the member. One cell draws every row the table shows, so
    // the list costs what its visible rows cost, whatever the member count.
    RuzNetrafficCell* cellForRowAtIndexPath(int row);
    int numberOfRows() const { return int(dataSouce_.size()); }
    qreal viewOpacity() const;

private:
    struct Observer;
    void layoutSide();
    void reloadData();
    void rebuildRows();

    std::map<std::string, Rpc_speed> speedDict_;
    std::vector<VpnMemberRef> dataSouce_;
    qreal rightPadding_ = 0;
    qreal width_ = kPanelWidth;
    bool closing_ = false;
    QPointer<QTableView> tableview_;
    class RowModel;
    class RowDelegate;
    RowModel* model_ = nullptr;
    std::unique_ptr<RuzNetrafficCell> cell_;
    QPointer<UILabel> titleLabel_, emptyLabel_;
    QPointer<UIView> sideContentBackground_;
    QPointer<QGraphicsOpacityEffect> fade_;
    // The running animation (a new one replaces it).
    ClockAnimation animation_;
    std::shared_ptr<Observer> observer_;
};
