// The network's resources in a side panel: one row per resource with its
// kind's picture, its name and what a click does (open or copy), following
// the VPN facade's list while open; a click runs the resource's action.
#pragma once

#include <memory>

#include "app/network/panels/ruz_network_side_panel.h"
#include "app/service/vpn/ruz_vpn_manager.h"

class RuzNetsourceListViewController : public RuzNetworkSidePanel {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 48;
    static constexpr EmptyState kEmpty{"empty_netsource", "NETSOURCELIST_NETSOURCE_EMPTY",
                                       "NETSOURCELIST_NETSOURCECONFIG", 41, "成员列表_组详情_网络资源_前往配置"};

    explicit RuzNetsourceListViewController(QObject* parent = nullptr);

    void setDatasource(const VpnNetsourceList& resources);
    void vynvpnNetsoureModify(const VpnNetsourceList& resources) { setDatasource(resources); }
    const std::vector<VpnNetsourceModel>& datasource() const { return datasource_; }
    RuzPanelTableView* tableview() const { return tableview_; }
    void didSelectRow(int row);

protected:
    void setupContent() override;
    // Closes on a touch left of the table.
    void backgroundTapped(QPoint pos) override;

private:
    struct Observer;
    std::vector<VpnNetsourceModel> datasource_;
    QPointer<RuzPanelTableView> tableview_;
    std::shared_ptr<Observer> observer_;
};
