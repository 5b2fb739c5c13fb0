// The member tab's left-hand list: the network's root row, then its groups
// and members in tree order as the list's view model gives them, with
// folding of groups, the chosen row kept across member updates (found again
// by serial number or group id, since every update brings new objects) and
// a member found by the search brought into view. The tab host hears of
// the choices through RuzMemberListDelegate.
#pragma once

#include <QPointer>

#include <memory>
#include <variant>

#include "app/console/members/ruz_group_cell.h"
#include "app/console/ruz_member_list_view_model.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_table_view.h"

class UIHoverGestureRecognizer;

class RuzMemberListDelegate {
public:
    virtual ~RuzMemberListDelegate() = default;
    virtual void chooseMember(const VpnMemberRef& member) = 0;
    virtual void chooseGroup(const VgroupRef& group) = 0;
    virtual void chooseRoot(const std::shared_ptr<RuzMemerRootModel>& root) = 0;
};

class RuzMemberListViewController : public RuzBaseViewController,
                                    public UITableViewDataSource,
                                    public UITableViewDelegate,
                                    public GroupCellDelegate {
    Q_OBJECT
public:
    static constexpr qreal kRowHeight = 36;
    static constexpr const char* kGroupCellId = "RuzGroupCell";
    static constexpr const char* kMemberCellId = "RuzMemerCell";
    // The chosen row's colour and the hovered row's.
    static QColor selectionColor() { return QColor(55, 115, 245, int(0.16 * 255 + 0.5)); }
    static QColor hoverColor() { return QColor(255, 255, 255, int(0.06 * 255 + 0.5)); }

    // The chosen row: none, the root, a member or a group.
    using Selection = std::variant<std::monostate, std::shared_ptr<RuzMemerRootModel>, VpnMemberRef, VgroupRef>;

    explicit RuzMemberListViewController(QObject* parent = nullptr);
    ~RuzMemberListViewController() override;

    // Held weakly; a QObject that implements RuzMemberListDelegate.
    void setDelegate(QObject* delegate);
    RuzMemberListDelegate* delegate() const;

    bool isHideNaviBar() const override { return true; }
    bool isHideTabBar() const override { return false; }
    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

    // A member the search found: its path opened, scrolled to the middle
    // (animated), chosen. A member the list does not hold changes nothing.
    void focuseMember(const VpnMemberRef& member);
    void reloadTable();

    // The facade's reports (main thread).
    void memberArrUpdate(const VpnListItems& list);
    void vynvpnStatusModify(int32_t status, int32_t errType);
    void infoArrUpdate();

    // The group rows' expand actions.
    void selectedGroupClick(const VgroupRef& group, RuzGroupCell* cell) override;
    void selectedRootClick(const std::shared_ptr<RuzMemerRootModel>& root, RuzGroupCell* cell) override;

    // The table's data source and delegate.
    int64_t numberOfRowsInSection(UITableView* tableView, int64_t section) override;
    UITableViewCell* cellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    qreal heightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void didSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;

    UITableView* tableview() const { return tableview_; }
    RuzMemberListViewModel* viewmodel() const { return viewmodel_.get(); }
    const Selection& selectItem() const { return selectItem_; }
    // The rows as the view model gave them at the last reload.
    const RuzMemberListRows& rows() const { return rows_; }
    // Whether `row` shows the selection colour.
    bool isRowSelected(const RuzMemberListRow& row) const;

private:
    struct Observer;
    void makeViewModel();
    void hover(UIHoverGestureRecognizer* recognizer);
    void addHoverIfNeeded(UITableViewCell* cell);
    void applyBackground(UITableViewCell* cell, bool selected);

    QPointer<QObject> delegate_;
    QPointer<UITableView> tableview_;
    std::unique_ptr<RuzMemberListViewModel> viewmodel_;
    Selection selectItem_;
    RuzMemberListRows rows_;
    std::shared_ptr<Observer> observer_;
};
