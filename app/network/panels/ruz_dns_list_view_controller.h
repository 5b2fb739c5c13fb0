// The network's DNS settings in a side panel: two tabs, the specified domain
// names and the DNS servers (the main server, then reserve servers 1, 2, ...),
// from the account's post-login data, shown again after each login flow.
// Without both lists the panel shows its empty state.
#pragma once

#include <QPointer>

#include <optional>
#include <string>
#include <vector>

#include "app/api/models/network_models.h"
#include "app/network/panels/ruz_network_side_panel.h"
#include "app/widgets/ruz_selection_button.h"

class RuzDnsListViewController : public RuzNetworkSidePanel {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 42;
    static constexpr int kTabHeight = 40;
    static constexpr EmptyState kEmpty{"empty_dns", "DNS_MESSAGE_EMPTY", "RUZ_DNS_CONFIG", 38,
                                       "成员列表_组详情_DNS配置_前往配置"};

    explicit RuzDnsListViewController(QObject* parent = nullptr);

    void setDns(const std::optional<RuzDnsModel>& dns);
    void domainButtonClick();
    void serverButtonClick();

    const std::vector<std::string>& domainArray() const { return domainArray_; }
    const std::vector<std::string>& dnsArray() const { return dnsArray_; }
    uint64_t dnsDataSourceType() const { return dnsDataSourceType_; }
    RuzPanelTableView* tableview() const { return tableview_; }
    UIView* selectBackground() const { return selectBackground_; }
    RuzSelectionButton* domainButton() const { return domainButton_; }
    RuzSelectionButton* serverButton() const { return serverButton_; }

    // The texts of a list the web API sent: numbers as text; anything but an array: none.
    static std::vector<std::string> TextsOf(const Json::Value& list);

protected:
    void setupContent() override;

private:
    static std::optional<RuzDnsModel> currentDns();
    void selectTab(uint64_t type);
    std::optional<RuzDnsModel> dns_;
    std::vector<std::string> domainArray_, dnsArray_;
    uint64_t dnsDataSourceType_ = 0;
    QPointer<RuzPanelTableView> tableview_;
    QPointer<UIView> selectBackground_;
    QPointer<RuzSelectionButton> domainButton_, serverButton_;
};
