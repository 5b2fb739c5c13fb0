// The devops tab's left pane: the account's devops members in two folding
// sections, hardware (under their device groups) and software (under their
// VPN-id groups), each headed by a root row. The fold state, the open
// groups and the chosen member row survive data reloads until the next
// configDevop. A member listed under two groups has a row under each; the
// chosen one is known by its placement, "section|anchor group|serial".
//
// The visible rows of a section are walked once per reload or fold change
// and kept, so drawing a row never walks the tree.
#pragma once

#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/api/models/devops_models.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_table_view.h"

class RuzDevopOutlineTableCell;
class UIHoverGestureRecognizer;

class RuzDevopMbrListDelegate {
public:
    virtual ~RuzDevopMbrListDelegate() = default;
    virtual void chooseDevopMember(const RuzDevopsModel& member) = 0;
    virtual void chooseDevopHardwareSubgroup(const RuzDevopsDeviceGroupModel& group) = 0;
    virtual void chooseDevopSoftwareSubgroup(const RuzDevopsVpnidGroupModel& group) = 0;
    virtual void chooseDevopHardwareSectionRoot() = 0;
    virtual void chooseDevopSoftwareSectionRoot() = 0;
};

class RuzDevopMbrListViewController : public RuzBaseViewController,
                                      public UITableViewDataSource,
                                      public UITableViewDelegate {
    Q_OBJECT
public:
    static constexpr qreal kRowHeight = 36;
    static constexpr qreal kIndent = 16;

    explicit RuzDevopMbrListViewController(QObject* parent = nullptr);
    ~RuzDevopMbrListViewController() override;

    // Held weakly; a QObject that implements RuzDevopMbrListDelegate.
    void setDelegate(QObject* delegate);
    RuzDevopMbrListDelegate* delegate() const;

    bool isHideNaviBar() const override { return true; }
    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

    // The account's post-logon data is ready: everything folded, nothing chosen.
    void configDevop();
    // The facade re-indexed the members: reload, keeping folds and choice.
    void devopMemberModify();

    bool hardwareSectionExpanded = false;
    bool softwareSectionExpanded = false;
    std::unordered_set<int64_t>& expandedIdsForSection(int64_t section);
    const std::optional<std::string>& selectedDevopsMemberPlacementToken() const { return selectedToken_; }

    std::vector<RuzDevopsOutlineNodePtr> outlineRootsForSection(int64_t section) const;
    const std::vector<RuzDevopsOutlineNodePtr>& visibleRowsForSection(int64_t section);
    bool expandedForSection(int64_t section) const;
    void setExpanded(bool expanded, int64_t section);
    static QString sectionRootTitle(int64_t section);
    static QString titleForSubgroupNode(const RuzDevopsOutlineNode& node);
    // Null for a root row or a row past the visible nodes.
    RuzDevopsOutlineNodePtr ruz_treeNodeAtIndexPath(const NSIndexPath& indexPath);
    static std::optional<std::string> ruz_memberPlacementTokenForNode(const RuzDevopsOutlineNode* node, int64_t section);
    void ruz_applyRowBackground(UITableViewCell* cell, const NSIndexPath& indexPath);
    void ruz_refreshVisibleMemberSelectionBackgrounds();
    void ruz_addHoverIfNeeded(UITableViewCell* cell);
    void hover(UIHoverGestureRecognizer* recognizer);
    static QString ruz_emptyHintTextForSection(int64_t section);
    void ruz_reloadSectionWithoutAnimation(int64_t section);
    void ruz_reloadTableWithoutAnimation();

    // The table's data source and delegate.
    int64_t numberOfSectionsInTableView(UITableView* tableView) override;
    int64_t numberOfRowsInSection(UITableView* tableView, int64_t section) override;
    UITableViewCell* cellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    qreal heightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    qreal heightForHeaderInSection(UITableView* tableView, int64_t section) override;
    qreal heightForFooterInSection(UITableView* tableView, int64_t section) override;
    QWidget* viewForFooterInSection(UITableView* tableView, int64_t section) override;
    void willDisplayCell(UITableView* tableView, UITableViewCell* cell, const NSIndexPath& indexPath) override;
    void didSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;

    UITableView* tableView() const { return tableView_; }

private:
    struct Observer;
    // Walks the section's tree again (after a reload or a fold change).
    void invalidateRows(int64_t section);
    bool isSelectedRow(const NSIndexPath& indexPath);

    QPointer<QObject> delegate_;
    QPointer<UITableView> tableView_;
    std::unordered_set<int64_t> expandedHardwareGroupIds_, expandedSoftwareGroupIds_;
    std::optional<std::string> selectedToken_;
    std::optional<std::vector<RuzDevopsOutlineNodePtr>> rows_[2];
    // The facade's index of connected members when the rows were walked.
    VpnMemberIndex connected_[2];
    std::shared_ptr<Observer> observer_;
};
