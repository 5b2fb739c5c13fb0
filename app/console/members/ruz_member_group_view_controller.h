// The panel of the member tab's right pane for a chosen group: the name of
// the group that holds it as a title, the group's name in large type and
// the members of the group and all groups below it. The tab makes it once
// and hands it each chosen group. Main thread only.
#pragma once

#include <QPointer>

#include <vector>

#include "app/api/vpn_member.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_label.h"

class RuzMemberGroupViewController : public RuzBaseViewController {
    Q_OBJECT
public:
    static constexpr qreal kTopPadding = 49;
    static constexpr qreal kContentPadding = 12;

    explicit RuzMemberGroupViewController(QObject* parent = nullptr);

    void loadView() override;
    void viewDidLoad() override;
    bool isHideNaviBar() const override { return true; }
    bool isHideTabBar() const override { return false; }

    // Shows `group`; the group already shown (the same object) changes nothing.
    void setGroup(const VgroupRef& group);
    const VgroupRef& group() const { return group_; }

    UILabel* titleLabel() const { return titleLabel_; }
    UILabel* contentLabel() const { return contentLabel_; }
    UILabel* memberCountLabel() const { return memberCountLabel_; }
    // The layout file's constraints, as numbers.
    qreal topPadding = 0;
    std::vector<qreal> contentPaddings{0, 0};

private:
    void layoutSubviews();

    VgroupRef group_;
    QPointer<UILabel> titleLabel_, contentLabel_, memberCountLabel_;
};
