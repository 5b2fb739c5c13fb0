// The network's notice in a side panel: its subject and text, from the
// account's post-login data, shown again after each login flow.
#pragma once

#include <QPointer>
#include <QScrollArea>

#include <optional>

#include "app/api/models/account_models.h"
#include "app/network/panels/ruz_network_side_panel.h"

class RuzNoticeListViewController : public RuzNetworkSidePanel {
    Q_OBJECT
public:
    static constexpr EmptyState kEmpty{"empty_notice", "NETSOURCELIST_NETICE_EMPTY", "NETSOURCELIST_NETICECONFIG", 40,
                                       "成员列表_组详情_网络公告_前往配置"};

    explicit RuzNoticeListViewController(QObject* parent = nullptr);

    void setNotice(const std::optional<VnyUserNoticeModel>& notice);
    const std::optional<VnyUserNoticeModel>& notice() const { return notice_; }
    UILabel* contenTextView() const { return contenTextView_; }

protected:
    void setupContent() override;

private:
    static std::optional<VnyUserNoticeModel> currentNotice();
    std::optional<VnyUserNoticeModel> notice_;
    QPointer<QScrollArea> contentScroll_;
    QPointer<UILabel> contenTextView_;
};
