#include "app/console/members/ruz_member_list_view_controller.h"

struct RuzMemberListViewController::Observer : RuzVpnObserverDelegate {
    QPointer<RuzMemberListViewController> owner;
    void memberArrUpdate(const VpnListItems& list) override
    {
        if (owner) owner->memberArrUpdate(list);
    }
    void vynvpnStatusModify(int32_t status, int32_t errType) override
    {
        if (owner) owner->vynvpnStatusModify(status, errType);
    }
    void infoArrUpdate() override
    {
        if (owner) owner->infoArrUpdate();
    }
};

RuzMemberListViewController::RuzMemberListViewController(QObject* parent) : RuzBaseViewController(parent) {}
RuzMemberListViewController::~RuzMemberListViewController() = default;

void RuzMemberListViewController::setDelegate(QObject* delegate) { delegate_ = delegate; }
RuzMemberListDelegate* RuzMemberListViewController::delegate() const
{
    return dynamic_cast<RuzMemberListDelegate*>(delegate_.data());
}

void RuzMemberListViewController::loadView() { setView(new UIView()); }
void RuzMemberListViewController::viewDidLoad() { RuzBaseViewController::viewDidLoad(); }
void RuzMemberListViewController::focuseMember(const VpnMemberRef&) {}
void RuzMemberListViewController::reloadTable() {}
void RuzMemberListViewController::memberArrUpdate(const VpnListItems&) {}
void RuzMemberListViewController::vynvpnStatusModify(int32_t, int32_t) {}
void RuzMemberListViewController::infoArrUpdate() {}
void RuzMemberListViewController::selectedGroupClick(const VgroupRef&, RuzGroupCell*) {}
void RuzMemberListViewController::selectedRootClick(const std::shared_ptr<RuzMemerRootModel>&, RuzGroupCell*) {}
int64_t RuzMemberListViewController::numberOfRowsInSection(UITableView*, int64_t) { return 0; }
UITableViewCell* RuzMemberListViewController::cellForRowAtIndexPath(UITableView*, const NSIndexPath&) { return nullptr; }
qreal RuzMemberListViewController::heightForRowAtIndexPath(UITableView*, const NSIndexPath&) { return kRowHeight; }
void RuzMemberListViewController::didSelectRowAtIndexPath(UITableView*, const NSIndexPath&) {}
bool RuzMemberListViewController::isRowSelected(const RuzMemberListRow&) const { return false; }
void RuzMemberListViewController::makeViewModel() {}
RuzMemberListRows RuzMemberListViewController::rows() const { return nullptr; }
void RuzMemberListViewController::addHoverIfNeeded(UITableViewCell*) {}
void RuzMemberListViewController::applyBackground(UITableViewCell*, bool) {}
