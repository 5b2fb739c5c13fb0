/*
 * Shows the account's DNS settings as two lists that share one table. setupContent() builds the
 * tabs and the table, selects the domain tab and loads the current settings; an observer loads
 * them again after a login. setDns() replaces both lists at once, while selectTab() changes only
 * dnsDataSourceType_, which the table's callbacks read to choose the list. Either path ends in
 * reloadData(), without which the rows would stay as they were.
 */
#include "app/network/panels/ruz_dns_list_view_controller.h"

#include "app/api/ruz_acc_mgr.h"
#include "app/api/vpn_member.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"

namespace {

RuzSelectionButton* DnsTab(QWidget* parent, const char* name, const char* titleKey)
{
    auto* b = new RuzSelectionButton(parent);
    b->setObjectName(name);
    b->setText(NSLocalizedString(titleKey));
    b->setFont(UIFont::systemFontOfSize(13));
    b->normalTitleColor = QColor(255, 255, 255, 102);
    b->selectedTitleColor = QColor(255, 255, 255, 204);
    b->highlightedTitleColor = QColor(255, 255, 255, 204);
    b->selectedLineColor = QColor(55, 115, 245);
    b->defaultLineColor = Qt::transparent;
    return b;
}

}  // namespace

RuzDnsListViewController::RuzDnsListViewController(QObject* parent) : RuzNetworkSidePanel(parent) {}

// Keeps the order and drops empty texts, so positions count only what is left: "a", "" and "b"
// give two texts, with "b" at index 1.
std::vector<std::string> RuzDnsListViewController::TextsOf(const Json::Value& list)
{
    std::vector<std::string> out;
    if (!list.isArray()) return out;
    for (const Json::Value& e : list) {
        const std::string t = VpnTextOf(e);
        if (!t.empty()) out.push_back(t);
    }
    return out;
}

std::optional<RuzDnsModel> RuzDnsListViewController::currentDns()
{
    RuzAccApiDataPtr data = RuzAccMgr::shared()->apiData();
    // Missing account data and data without DNS settings give the same empty result.
    return data ? data->dnsModel : std::nullopt;
}

void RuzDnsListViewController::setupContent()
{
    titleLabel()->setText(NSLocalizedString("DNS_SETTING"));
    const QRect area = contentView()->rect();
    selectBackground_ = new UIView(QRectF(0, 0, area.width(), kTabHeight), contentView());
    selectBackground_->setObjectName("selectBackground");
    // The two tabs share the width between the margins. Integer division can leave a pixel at the
    // right: 301 gives two tabs of 150.
    const int tabWidth = (area.width() - 2 * RuzPanelCell::kMargin) / 2;
    domainButton_ = DnsTab(selectBackground_, "domainButton", "DNS_SPECIFY_DOMAIN_NAME");
    domainButton_->setGeometry(RuzPanelCell::kMargin, 0, tabWidth, kTabHeight);
    serverButton_ = DnsTab(selectBackground_, "serverButton", "DNS_SPECIFY_SERVER_PATH");
    serverButton_->setGeometry(RuzPanelCell::kMargin + tabWidth, 0, tabWidth, kTabHeight);
    // A weak pointer to the panel for the callbacks below, which check it before use, since one
    // may run after the panel is gone.
    QPointer<RuzDnsListViewController> self(this);
    QObject::connect(domainButton_, &QPushButton::clicked, this, [self] {
        if (self) self->domainButtonClick();
    });
    QObject::connect(serverButton_, &QPushButton::clicked, this, [self] {
        if (self) self->serverButtonClick();
    });
    // The table starts at 44, the tab height of 40 plus a gap of 4, and loses the same 44 in
    // height so that it ends at the panel's bottom.
    tableview_ = makeTable(QRect(0, kTabHeight + 4, area.width(), area.height() - kTabHeight - 4));
    tableview_->rowNamePrefix = "dnsRow";
    // The list is chosen when the table asks, so a tab change needs no new callbacks, only a
    // reload.
    tableview_->numberOfRows = [this] {
        return int(dnsDataSourceType_ == 0 ? domainArray_.size() : dnsArray_.size());
    };
    tableview_->heightForRow = [](int) { return kRowHeight; };
    tableview_->cellForRow = [this](RuzPanelCell* cell, int row) {
        if (dnsDataSourceType_ == 0) {
            cell->textLabel()->setText(QString::fromStdString(domainArray_[size_t(row)]));
            cell->textLabel()->setTextColor(QColor(255, 255, 255, 204));
            // Domain rows have a single text; the detail is cleared because server rows use it.
            cell->detailTextLabel()->setText({});
            return;
        }
        // The first server is the main one and the row index numbers the rest: three servers read
        // main, reserve 1, reserve 2.
        const QString caption = row == 0 ? NSLocalizedString("DNS_MAIN_SERVER")
                                         : NSLocalizedString("DNS_RESERVE_SERVER").replace("%d", QString::number(row));
        cell->textLabel()->setText(caption);
        cell->textLabel()->setTextColor(QColor(255, 255, 255, 102));
        cell->detailTextLabel()->setText(QString::fromStdString(dnsArray_[size_t(row)]));
        cell->detailTextLabel()->setTextColor(QColor(255, 255, 255, 204));
    };
    // Selecting the tab first fixes which list the rows come from before setDns() fills it. Both
    // calls need the widgets created above.
    selectTab(0);
    setDns(currentDns());
    observePostLoginData([self] {
        // A login without DNS settings leaves what is shown.
        if (auto dns = currentDns(); self && dns) self->setDns(dns);
    });
}

// An empty optional clears both lists and brings up the empty state. That is why the login
// observer calls this only when it has settings.
void RuzDnsListViewController::setDns(const std::optional<RuzDnsModel>& dns)
{
    if (!contentView()) return;  // its window went without its dismissal
    dns_ = dns;
    domainArray_ = dns ? TextsOf(dns->domains()) : std::vector<std::string>{};
    dnsArray_ = dns ? TextsOf(dns->dns()) : std::vector<std::string>{};
    // Both lists must have entries. Domains without servers still give the empty state, and the
    // tabs go with the table.
    showContentOrEmpty(!domainArray_.empty() && !dnsArray_.empty(), {tableview_, selectBackground_}, kEmpty);
    tableview_->reloadData();
}

void RuzDnsListViewController::selectTab(uint64_t type)
{
    // Set before the reload, because the row callbacks read it. 0 means domains and 1 servers; the
    // two click handlers pass nothing else.
    dnsDataSourceType_ = type;
    domainButton_->setSelected(type == 0);
    serverButton_->setSelected(type == 1);
    tableview_->reloadData();
}

void RuzDnsListViewController::domainButtonClick() { selectTab(0); }

void RuzDnsListViewController::serverButtonClick() { selectTab(1); }
