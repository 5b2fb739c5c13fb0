/*
 * Fills a side panel with a header row and one row for each bypass route. setupContent() wires the
 * table's callbacks to datasource_, loads the current routes and then registers an observer. Later
 * changes come through that observer into setDatasource(), which replaces the copy and reloads the
 * table. The table has to exist before the first load, because setDatasource() uses it directly.
 */
#include "app/network/panels/ruz_bypass_list_view_controller.h"

#include "app/network/network_screen_services.h"
#include "app/uikit/ns_localized.h"

// Stands between the VPN facade and the panel. The QPointer becomes null when the panel is
// destroyed, so a late notification is ignored.
struct RuzBypassListViewController::Observer : RuzVpnObserverDelegate {
    explicit Observer(RuzBypassListViewController* c) : panel(c) {}
    QPointer<RuzBypassListViewController> panel;
    void vynvpnBypassModify(const VpnBypassList& routes) override
    {
        if (panel) panel->vynvpnBypassModify(routes);
    }
};

RuzBypassListViewController::RuzBypassListViewController(QObject* parent) : RuzNetworkSidePanel(parent) {}

void RuzBypassListViewController::setupContent()
{
    titleLabel()->setText(NSLocalizedString("RUZ_STATIC_ROUTER_TITLE"));
    tableview_ = makeTable(contentView()->rect());
    tableview_->rowNamePrefix = "bypassRow";
    // One more than the routes, for the header: two routes give three rows.
    tableview_->numberOfRows = [this] { return int(datasource_.size()) + 1; };
    tableview_->heightForRow = [](int row) { return row == 0 ? kHeaderHeight : kRowHeight; };
    tableview_->cellForRow = [this](RuzPanelCell* cell, int row) {
        if (row == 0) {
            cell->textLabel()->setText(NSLocalizedString("RUZ_STATIC_ROUTER_DESTINATION"));
            cell->detailTextLabel()->setText(NSLocalizedString("RUZ_STATIC_ROUTER_GateWay"));
            cell->textLabel()->setTextColor(QColor(255, 255, 255, 102));
            cell->detailTextLabel()->setTextColor(QColor(255, 255, 255, 102));
        } else {
            // Row 0 is the header, so row 1 shows datasource_[0].
            const VpnBypassRoute& r = datasource_[size_t(row - 1)];
            cell->textLabel()->setText(QString::fromStdString(r.target));
            cell->detailTextLabel()->setText(QString::fromStdString(r.gateway));
            // Both branches set both colours, so the look of a row does not depend on what its
            // cell showed before.
            cell->textLabel()->setTextColor(QColor(255, 255, 255, 204));
            cell->detailTextLabel()->setTextColor(QColor(255, 255, 255, 204));
        }
        cell->setAccessoryNamed({});
    };
    auto services = RuzNetworkScreenServices::shared();
    setDatasource(services->bypass_routes());
    observer_ = std::make_shared<Observer>(this);
    // observer_ holds the strong reference; the facade's is weak, and a local variable alone would
    // let the observer expire when this method returns.
    services->addVpnObserver(observer_);
}

void RuzBypassListViewController::setDatasource(const VpnBypassList& routes)
{
    if (!contentView()) return;  // its window went without its dismissal
    // A null list counts as no routes. The copy keeps the rows stable until the next call.
    datasource_ = routes ? *routes : std::vector<VpnBypassRoute>{};
    QStringList rows;
    for (const VpnBypassRoute& r : datasource_) rows << QString::fromStdString(r.target + " " + r.gateway);
    tableview_->setProperty("rowRoutes", rows.join('\n'));
    // Tests the routes and not the row count, which is at least 1 because of the header.
    showContentOrEmpty(!datasource_.empty(), {tableview_}, kEmpty);
    tableview_->reloadData();
}
