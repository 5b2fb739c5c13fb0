// The network's bypass routes in a side panel: a header row, then each
// route's destination and gateway, following the VPN facade's list while open.
#pragma once

#include <memory>

#include "app/network/panels/ruz_network_side_panel.h"
#include "app/service/vpn/ruz_vpn_manager.h"

class RuzBypassListViewController : public RuzNetworkSidePanel {
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 38;
    static constexpr int kRowHeight = 64;
    static constexpr EmptyState kEmpty{"empty_bypass", "RUZ_STATIC_ROUTER_EMPTY", "RUZ_STATIC_ROUTER_CONFIG", 39,
                                       "成员列表_组详情_旁路信息_前往配置"};

    explicit RuzBypassListViewController(QObject* parent = nullptr);

    void setDatasource(const VpnBypassList& routes);
    void vynvpnBypassModify(const VpnBypassList& routes) { setDatasource(routes); }
    const std::vector<VpnBypassRoute>& datasource() const { return datasource_; }
    RuzPanelTableView* tableview() const { return tableview_; }

protected:
    void setupContent() override;

private:
    struct Observer;
    std::vector<VpnBypassRoute> datasource_;
    QPointer<RuzPanelTableView> tableview_;
    std::shared_ptr<Observer> observer_;
};
