// The list of a hardware box's online child devices, presented over the
// window: one row per device with its name (or "-") and address, a
// connectivity test from this machine to the device and a copy of its
// address. The list is fixed when the screen is made.
#pragma once

#include <QPointer>

#include <vector>

#include "app/api/models/devops_models.h"
#include "app/uikit/ruz_weak_delegate.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_table_view.h"
#include "app/uikit/ui_view.h"

class RuzMemberchildCell;

// Both sent with the row's cell. Held weakly by the row.
class RuzMemberchildCellDelegate : public RuzWeakDelegate {
public:
    virtual void pingClick(RuzMemberchildCell* cell) = 0;
    virtual void copyClick(RuzMemberchildCell* cell) = 0;
};

class RuzMemberchildCell : public UITableViewCell {
    Q_OBJECT
public:
    static constexpr const char* kReuseIdentifier = "RuzMemberchildCell_mac";

    explicit RuzMemberchildCell(const QString& reuseIdentifier = kReuseIdentifier, QWidget* parent = nullptr);

    // The buttons' tool tips.
    void awakeFromNib();
    void pingClick();
    void copyClick();

    void setDelegate(RuzMemberchildCellDelegate* delegate) { delegate_.set(delegate); }
    RuzMemberchildCellDelegate* delegate() const { return delegate_.get(); }
    UILabel* namelabel() const { return namelabel_; }
    UILabel* iplabel() const { return iplabel_; }
    UIButton* pingButton() const { return pingButton_; }
    UIButton* cpyIpButton() const { return cpyIpButton_; }

protected:
    void layoutSubviews() override;

private:
    RuzWeakDelegateRef<RuzMemberchildCellDelegate> delegate_;
    QPointer<UILabel> namelabel_, iplabel_;
    QPointer<UIButton> pingButton_, cpyIpButton_;
};

class RuzMemberchildListViewController : public RuzBaseViewController,
                                         public UITableViewDataSource,
                                         public UITableViewDelegate,
                                         public RuzMemberchildCellDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 32;
    static constexpr int kPanelWidth = 400;
    static constexpr int kHeadHeight = 48;
    static constexpr double kCopyNoticeSeconds = 2;
    static constexpr const char* kScreen = "我的网络";

    explicit RuzMemberchildListViewController(std::vector<vpnChildMember> children, QObject* parent = nullptr);

    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void dismissButtonClick();

    void pingClick(RuzMemberchildCell* cell) override;
    void copyClick(RuzMemberchildCell* cell) override;

    int64_t numberOfRowsInSection(UITableView* tableView, int64_t section) override;
    UITableViewCell* cellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    qreal heightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;

    const std::vector<vpnChildMember>& dataSource() const { return dataSource_; }
    UITableView* tableview() const { return tableview_; }
    UIView* headview() const { return headview_; }
    UIView* layoutBackground() const { return layoutBackground_; }
    UIButton* closeButton() const { return closeButton_; }
    // "-" for a device without a name.
    static QString displayName(const vpnChildMember& child);

private:
    const vpnChildMember* childOfCell(RuzMemberchildCell* cell) const;
    void layoutPanel();

    std::vector<vpnChildMember> dataSource_;
    QPointer<UITableView> tableview_;
    QPointer<UIView> headview_, layoutBackground_;
    QPointer<UILabel> titleLabel_;
    QPointer<UIButton> closeButton_;
};
