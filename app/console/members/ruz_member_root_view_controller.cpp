#include "app/console/members/ruz_member_root_view_controller.h"

#include "app/service/watch/ruz_mac_notify_utility.h"

struct RuzMemberRootViewController::Observer : RuzMacNotifyUtilityDelegate {
    QPointer<RuzMemberRootViewController> owner;
    void receivedSystemDnsEnable(bool enable) override
    {
        if (owner) owner->receivedSystemDnsEnable(enable);
    }
};

RuzMemberRootViewController::RuzMemberRootViewController(QObject* parent) : RuzBaseViewController(parent) {}
RuzMemberRootViewController::~RuzMemberRootViewController() = default;
void RuzMemberRootViewController::setDelegate(QObject* delegate) { delegate_ = delegate; }
RuzMemberRootViewControllerDelegate* RuzMemberRootViewController::delegate() const
{
    return dynamic_cast<RuzMemberRootViewControllerDelegate*>(delegate_.data());
}
void RuzMemberRootViewController::loadView() { setView(new UIView()); }
void RuzMemberRootViewController::viewDidLoad() { RuzBaseViewController::viewDidLoad(); }
void RuzMemberRootViewController::uploadNetInfo() {}
const char* RuzMemberRootViewController::networkTypeKey(int64_t) { return ""; }
void RuzMemberRootViewController::networkNoticeButtonClick() {}
void RuzMemberRootViewController::networkSourceButtonClick() {}
void RuzMemberRootViewController::staticRouterClickClick() {}
void RuzMemberRootViewController::dnsButtonClick() {}
void RuzMemberRootViewController::redPointClick() {}
void RuzMemberRootViewController::receivedSystemDnsEnable(bool) {}
void RuzMemberRootViewController::click(const char*) {}
