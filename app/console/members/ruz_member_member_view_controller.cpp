#include "app/console/members/ruz_member_member_view_controller.h"

#include "app/console/console_services.h"
#include "app/service/vpn/ruz_vpn_manager.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/widgets/custom_position_bubble_view.h"

namespace {

std::shared_ptr<RuzMemberDetailServices>& InstalledDetailServices()
{
    static std::shared_ptr<RuzMemberDetailServices> installed;
    return installed;
}

}  // namespace

std::shared_ptr<RuzMemberDetailServices> RuzMemberDetailServices::shared()
{
    auto& installed = InstalledDetailServices();
    if (!installed) installed = std::make_shared<RuzMemberDetailServices>();
    return installed;
}

std::shared_ptr<RuzMemberDetailServices> RuzMemberDetailServices::Install(
    std::shared_ptr<RuzMemberDetailServices> services)
{
    auto previous = InstalledDetailServices();
    InstalledDetailServices() = std::move(services);
    return previous;
}

void RuzMemberDetailServices::requestRouterSambaWithSN(const std::string& sn, RuzApiSuccessBlock success,
                                                       RuzApiFailureBlock failure)
{
    RuzApiMgr::requestRouterSambaWithSN(sn, std::move(success), std::move(failure));
}

void RuzMemberDetailServices::requestRouterSubDeviceWithSN(const std::string& sn, RuzApiSuccessBlock success,
                                                           RuzApiFailureBlock failure)
{
    RuzApiMgr::requestRouterSubDeviceWithSN(sn, std::move(success), std::move(failure));
}

int64_t RuzMemberDetailServices::netGroupType()
{
    const auto& group = RuzVpnManager::defaultManager()->netGroupModel();
    return group ? group->_type : 0;
}

VpnMemberRef RuzMemberDetailServices::currVpn()
{
    return ConsoleServices::shared()->currVpn();
}

void RuzMemberDetailServices::getShortLinkURL(int64_t type,
                                              std::function<void(const std::optional<std::string>& url)> completion)
{
    ConsoleServices::shared()->getShortLinkURL(type, std::move(completion));
}

void RuzMemberDetailServices::openInExternalBrowser(const std::string& url)
{
    RuzWebPageRouter::shared()->openInExternalBrowser(url);
}

bool RuzMemberDetailSupportsSamba(const Json::Value& reply)
{
    if (!reply.isObject()) return false;
    const Json::Value& modules = reply["modules"];
    if (!modules.isArray()) return false;
    for (const Json::Value& m : modules)
        if (m.isString() && m.asString() == "samba") return true;
    return false;
}

std::vector<vpnChildMember> RuzMemberDetailOnlineChildren(const Json::Value& reply)
{
    std::vector<vpnChildMember> out;
    if (!reply.isObject()) return out;
    const Json::Value& value = reply["value"];
    if (!value.isArray()) return out;
    for (const Json::Value& one : value)
        if (one.isObject() && one["online"].isBool() && one["online"].asBool())
            out.push_back(vpnChildMember::initWithDictionary(one));
    return out;
}

RuzMemberMemberViewController::RuzMemberMemberViewController(QObject* parent) : RuzBaseViewController(parent) {}

RuzMemberMemberViewController::~RuzMemberMemberViewController() = default;

void RuzMemberMemberViewController::loadView()
{
    auto* root = new UIView;
    root->setObjectName("RuzMemberMemberViewController");
    nameTitleLbael_ = new UILabel(root);
    nameTitleLbael_->setObjectName("memberNameTitle");
    setView(root);
}

void RuzMemberMemberViewController::viewDidLoad() {}

void RuzMemberMemberViewController::reloadWithMembers(const VpnMemberRef& member)
{
    member_ = member;
    ++generation_;
    updateUI();
}

void RuzMemberMemberViewController::updateUI()
{
    if (!member_) return;
    view();
    nameTitleLbael_->setText(QString::fromStdString(member_->name));
}

std::vector<std::string> RuzMemberMemberViewController::buildFirstSectionForMember(const VpnMemberRef&) const
{
    return {"MEMBER_IP", "MEMBER_TYPE"};
}

std::vector<std::string> RuzMemberMemberViewController::buildSecondSectionForMember(const VpnMemberRef&) const
{
    return {};
}

void RuzMemberMemberViewController::icmpTestChooseViewController(const VpnMemberRef&) {}
void RuzMemberMemberViewController::copyButtonClick(RuzMemberIPCell*) {}
void RuzMemberMemberViewController::segmentConflictButtonClick(RuzMemberIPCell*) {}
void RuzMemberMemberViewController::copyButtonClick() {}
void RuzMemberMemberViewController::segmentConflictButtonClick() {}
void RuzMemberMemberViewController::checkChildButtonClick() {}
void RuzMemberMemberViewController::didSelectRowAtIndexPath(int, int) {}
void RuzMemberMemberViewController::setupHoverBubble() {}
void RuzMemberMemberViewController::setupHoverBubble_twin() {}
QWidget* RuzMemberMemberViewController::createBubbleContentView()
{
    return nullptr;
}
void RuzMemberMemberViewController::openHelpURL() {}

QString RuzMemberMemberViewController::platformImageNameForType(int64_t type)
{
    static const char* const kImages[] = {"win", "linux", "android", "IOS", "OX"};
    return type >= 1 && type <= 5 ? QString(kImages[type - 1]) : QString();
}

QString RuzMemberMemberViewController::memberTypeKey(int64_t devType)
{
    static const char* const kKeys[] = {"RUZ_DETAIL_MEMBER_HARDWARE", "RUZ_DETAIL_MEMBER_VISIT",
                                        "RUZ_DETAIL_MEMBER_SERVICE"};
    return devType >= 0 && devType <= 2 ? QString(kKeys[devType]) : QString();
}

QString RuzMemberMemberViewController::memberRoleKey(int64_t type)
{
    static const char* const kKeys[] = {"RUZ_DETAIL_MEMBER_NORMAL", "RUZ_DETAIL_MEMBER_CENTER",
                                        "RUZ_DETAIL_MEMBER_GROUP"};
    return type >= 0 && type <= 2 ? QString(kKeys[type]) : QString();
}

VpnMemberRef RuzMemberMemberViewController::twinMember() const
{
    return nullptr;
}

UIView* RuzMemberMemberViewController::tableview() const
{
    return nullptr;
}

QWidget* RuzMemberMemberViewController::tableFooterView() const
{
    return nullptr;
}

QWidget* RuzMemberMemberViewController::cellForRowAtIndexPath(int, int) const
{
    return nullptr;
}
