#include "app/console/devops/ruz_devop_mbr_list_view_controller.h"

#include "app/service/vpn/ruz_vpn_manager.h"

struct RuzDevopMbrListViewController::Observer : RuzVpnObserverDelegate {
    QPointer<RuzDevopMbrListViewController> owner;
    void devopMemberModify() override
    {
        if (owner) owner->devopMemberModify();
    }
};

RuzDevopMbrListViewController::RuzDevopMbrListViewController(QObject* parent) : RuzBaseViewController(parent) {}
RuzDevopMbrListViewController::~RuzDevopMbrListViewController() = default;
void RuzDevopMbrListViewController::setDelegate(QObject* delegate) { delegate_ = delegate; }
RuzDevopMbrListDelegate* RuzDevopMbrListViewController::delegate() const
{
    return dynamic_cast<RuzDevopMbrListDelegate*>(delegate_.data());
}
void RuzDevopMbrListViewController::loadView() { setView(new UIView()); }
void RuzDevopMbrListViewController::viewDidLoad() { RuzBaseViewController::viewDidLoad(); }
void RuzDevopMbrListViewController::configDevop() {}
void RuzDevopMbrListViewController::devopMemberModify() {}
std::unordered_set<int64_t>& RuzDevopMbrListViewController::expandedIdsForSection(int64_t section)
{
    return section == 0 ? expandedHardwareGroupIds_ : expandedSoftwareGroupIds_;
}
std::vector<RuzDevopsOutlineNodePtr> RuzDevopMbrListViewController::outlineRootsForSection(int64_t) const { return {}; }
const std::vector<RuzDevopsOutlineNodePtr>& RuzDevopMbrListViewController::visibleRowsForSection(int64_t section)
{
    auto& rows = rows_[section == 0 ? 0 : 1];
    if (!rows) rows.emplace();
    return *rows;
}
bool RuzDevopMbrListViewController::expandedForSection(int64_t section) const
{
    return section == 0 ? hardwareSectionExpanded : softwareSectionExpanded;
}
void RuzDevopMbrListViewController::setExpanded(bool expanded, int64_t section)
{
    (section == 0 ? hardwareSectionExpanded : softwareSectionExpanded) = expanded;
}
QString RuzDevopMbrListViewController::sectionRootTitle(int64_t) { return {}; }
QString RuzDevopMbrListViewController::titleForSubgroupNode(const RuzDevopsOutlineNode&) { return {}; }
RuzDevopsOutlineNodePtr RuzDevopMbrListViewController::ruz_treeNodeAtIndexPath(const NSIndexPath&) { return nullptr; }
std::optional<std::string> RuzDevopMbrListViewController::ruz_memberPlacementTokenForNode(const RuzDevopsOutlineNode*,
                                                                                        int64_t)
{
    return std::nullopt;
}
void RuzDevopMbrListViewController::ruz_applyRowBackground(UITableViewCell*, const NSIndexPath&) {}
void RuzDevopMbrListViewController::ruz_refreshVisibleMemberSelectionBackgrounds() {}
void RuzDevopMbrListViewController::ruz_addHoverIfNeeded(UITableViewCell*) {}
void RuzDevopMbrListViewController::hover(UIHoverGestureRecognizer*) {}
QString RuzDevopMbrListViewController::ruz_emptyHintTextForSection(int64_t) { return {}; }
void RuzDevopMbrListViewController::ruz_reloadSectionWithoutAnimation(int64_t) {}
void RuzDevopMbrListViewController::ruz_reloadTableWithoutAnimation() {}
int64_t RuzDevopMbrListViewController::numberOfSectionsInTableView(UITableView*) { return 2; }
int64_t RuzDevopMbrListViewController::numberOfRowsInSection(UITableView*, int64_t) { return 1; }
UITableViewCell* RuzDevopMbrListViewController::cellForRowAtIndexPath(UITableView*, const NSIndexPath&) { return nullptr; }
qreal RuzDevopMbrListViewController::heightForRowAtIndexPath(UITableView*, const NSIndexPath&) { return kRowHeight; }
qreal RuzDevopMbrListViewController::heightForHeaderInSection(UITableView*, int64_t) { return CGFLOAT_MIN_HEIGHT; }
qreal RuzDevopMbrListViewController::heightForFooterInSection(UITableView*, int64_t) { return CGFLOAT_MIN_HEIGHT; }
QWidget* RuzDevopMbrListViewController::viewForFooterInSection(UITableView*, int64_t) { return nullptr; }
void RuzDevopMbrListViewController::willDisplayCell(UITableView*, UITableViewCell*, const NSIndexPath&) {}
void RuzDevopMbrListViewController::didSelectRowAtIndexPath(UITableView*, const NSIndexPath&) {}
void RuzDevopMbrListViewController::invalidateRows(int64_t section) { rows_[section == 0 ? 0 : 1].reset(); }
bool RuzDevopMbrListViewController::isSelectedRow(const NSIndexPath&) { return false; }
