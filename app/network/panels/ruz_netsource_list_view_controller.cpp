/*
 * Lists the network's resources in a side panel and runs the action of the row that is clicked.
 * setupContent() connects the table to datasource_, loads the current list and registers an
 * observer, which sends later lists through setDatasource(). A click goes from the table to
 * didSelectRow() and on to RuzNetsourceAction, with this panel as the toast's host. The panel also
 * decides which clicks on its background close it.
 */
#include "app/network/panels/ruz_netsource_list_view_controller.h"

#include "app/network/network_screen_services.h"
#include "app/network/panels/ruz_netsource_action.h"
#include "app/uikit/ns_localized.h"

// Passes list changes on only while the panel exists: the QPointer turns null with the panel's
// destruction.
struct RuzNetsourceListViewController::Observer : RuzVpnObserverDelegate {
    explicit Observer(RuzNetsourceListViewController* c) : panel(c) {}
    QPointer<RuzNetsourceListViewController> panel;
    void vynvpnNetsoureModify(const VpnNetsourceList& resources) override
    {
        if (panel) panel->vynvpnNetsoureModify(resources);
    }
};

RuzNetsourceListViewController::RuzNetsourceListViewController(QObject* parent) : RuzNetworkSidePanel(parent) {}

void RuzNetsourceListViewController::setupContent()
{
    titleLabel()->setText(NSLocalizedString("NETSOURCELIST_TITLE"));
    tableview_ = makeTable(contentView()->rect());
    tableview_->rowNamePrefix = "netsourceRow";
    tableview_->numberOfRows = [this] { return int(datasource_.size()); };
    tableview_->heightForRow = [](int) { return kRowHeight; };
    tableview_->cellForRow = [this](RuzPanelCell* cell, int row) {
        const VpnNetsourceModel& r = datasource_[size_t(row)];
        // The image name comes from the scheme, so "smb" asks for "net_smb".
        cell->setImageNamed(QString::fromStdString("net_" + r.scheme));
        cell->textLabel()->setText(QString::fromStdString(r.name));
        cell->textLabel()->setTextColor(QColor(255, 255, 255, 204));
        // Uses the same test as the click action, so the copy image appears on exactly the rows
        // whose address would be copied.
        cell->setAccessoryNamed(RuzNetsourceAction::copies(r.scheme) ? "net_copy" : "net_more");
        cell->setCursor(Qt::PointingHandCursor);
    };
    tableview_->didSelectRow = [this](int row) { didSelectRow(row); };
    auto services = RuzNetworkScreenServices::shared();
    setDatasource(services->resource());
    // The member keeps the observer alive, since the facade refers to it weakly. It is registered
    // after the first load, when the table is ready for updates.
    observer_ = std::make_shared<Observer>(this);
    services->addVpnObserver(observer_);
}

void RuzNetsourceListViewController::setDatasource(const VpnNetsourceList& resources)
{
    if (!contentView()) return;  // its window went without its dismissal
    // Takes its own copy, with null read as an empty list, so row indexes stay valid until the
    // next call.
    datasource_ = resources ? *resources : std::vector<VpnNetsourceModel>{};
    QStringList names;
    for (const VpnNetsourceModel& r : datasource_) names << QString::fromStdString(r.name);
    // The rows' names, for tools that read widgets by property (the test inspector).
    tableview_->setProperty("rowNames", names.join('\n'));
    showContentOrEmpty(!datasource_.empty(), {tableview_}, kEmpty);
    tableview_->reloadData();
}

void RuzNetsourceListViewController::didSelectRow(int row)
{
    // Rejects a row outside the current list, such as one clicked just before the list became
    // shorter.
    if (row < 0 || size_t(row) >= datasource_.size()) return;
    // A copy: the action's toast may come after a list change.
    const VpnNetsourceModel resource = datasource_[size_t(row)];
    RuzNetsourceAction::perform(this, resource);
}

void RuzNetsourceListViewController::backgroundTapped(QPoint pos)
{
    // The click is in the background's coordinates, so it goes through global ones into the
    // table's. With the table's left edge at 500, a click at 480 becomes -20 and closes the panel,
    // while 520 becomes 20 and does not. The vertical position plays no part.
    const QPoint inTable = tableview_->mapFromGlobal(contentBackground()->mapToGlobal(pos));
    if (inTable.x() < 0) dismiss();
}
