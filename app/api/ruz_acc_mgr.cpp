#include "app/api/ruz_acc_mgr.h"

#include <mutex>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/notification_center.h"

namespace {

class InertAccMgr final : public RuzAccMgr {
public:
    RuzAccLogonModelPtr logonModel() const override { return nullptr; }
    bool isZovoAccount() const override { return false; }
    int64_t accountState() const override { return kLoggedOut; }
    std::string apiaddress() const override { return ""; }
    std::string userid() const override { return ""; }
    void refreshLogonTokens(RefreshSuccess, RefreshFailure failed) override
    {
        if (failed) failed(600002, LocalizedString("VYNVPN_APIFACTORY_REFRESH_TOKEN_FAILE"), Json::Value());
    }
    void logoutWithCleanCache(bool, const std::string&) override {}
};

std::mutex g_mu;
std::shared_ptr<RuzAccMgr>& Slot()
{
    static std::shared_ptr<RuzAccMgr> s;
    return s;
}

}  // namespace

std::shared_ptr<RuzAccMgr> RuzAccMgr::shared()
{
    std::lock_guard<std::mutex> g(g_mu);
    if (!Slot()) Slot() = std::make_shared<InertAccMgr>();
    return Slot();
}

std::shared_ptr<RuzAccMgr> RuzAccMgr::install(std::shared_ptr<RuzAccMgr> manager)
{
    std::lock_guard<std::mutex> g(g_mu);
    return std::exchange(Slot(), std::move(manager));
}

void RuzAccMgr::queryPostLogonInfo(PostLogonSuccess, RefreshFailure failed)
{
    if (failed) MainQueue::Async([failed] { failed(600003, "", Json::Value()); });
}

void RuzAccMgr::checkAfterTokenWithLogonModel(RuzAccLogonModelPtr, LogonCheckComplete complete, RefreshFailure)
{
    if (complete) MainQueue::Async([complete] { complete(11, Json::Value()); });
}

void RuzAccMgr::reLogon(PostLogonSuccess, RefreshFailure failed, bool)
{
    if (failed)
        MainQueue::Async([failed] {
            failed(600002, LocalizedString("VYNVPN_APIFACTORY_REFRESH_TOKEN_FAILE"), Json::Value());
        });
}

void RuzAccMgr::checkAccountStatusForNetworkRecovery(RuzAccLogonModelPtr, std::function<void(bool)> complete,
                                                     RefreshFailure failed)
{
    MainQueue::Async([complete, failed] {
        if (failed) failed(600003, "", Json::Value());
        if (complete) complete(false);
    });
}

namespace {
void FailLater(const RuzAccMgr::RefreshFailure& failed)
{
    if (failed) MainQueue::Async([failed] { failed(600003, "", Json::Value()); });
}
}  // namespace

void RuzAccMgr::autoLogonOnMacWithSuccess(std::function<void(bool, RuzAccLogonModelPtr)>,
                                          std::function<void(RuzAccLogonModelPtr)>, RefreshFailure failed)
{
    FailLater(failed);
}

void RuzAccMgr::sendOtpVerifyMessageWithType(const std::string&, ApiSuccess, RefreshFailure failed)
{
    FailLater(failed);
}

void RuzAccMgr::verifyOtpAuthorizeWithType(int64_t, const std::string&, OtpCheckBlock, std::function<void()>,
                                           RefreshFailure failed)
{
    FailLater(failed);
}

void RuzAccMgr::getOtpTokenInfoWithAuthstring(const std::string&, ApiSuccess, RefreshFailure failed)
{
    FailLater(failed);
}

void RuzAccMgr::verifyBindOtpWithVerifycode(const std::string&, const std::string&, OtpCheckBlock,
                                            std::function<void()>, RefreshFailure failed)
{
    FailLater(failed);
}

void RuzAccMgr::logonWithWechatCode(const std::string&, const std::string&, const std::string&, LogonSuccess,
                                    RefreshFailure failed)
{
    FailLater(failed);
}

void RuzAccMgr::logonWithOverseasOAuthCode(const std::string&, LogonSuccess, RefreshFailure failed)
{
    FailLater(failed);
}

void RuzAccMgr::getWechatBindInfo(ApiSuccess, RefreshFailure failed)
{
    FailLater(failed);
}

void RuzAccMgr::getWechatAccountQrcode(ApiSuccess, RefreshFailure failed)
{
    FailLater(failed);
}

void RuzAccMgr::deleteWechatAccount(ApiSuccess, RefreshFailure failed)
{
    FailLater(failed);
}

void RuzAccMgr::postAccountStateDidChange(int64_t state)
{
    Json::Value info(Json::objectValue);
    info[RuzAccMgrAccountStateUserInfoKey] = Json::Int64(state);
    NotificationCenter::Default().Post(RuzAccMgrAccountStateDidChangeNotification, nullptr, info);
}

RuzAccDevopsChannelDataPtr RuzAccMgr::devopsChannelData() const
{
    const RuzAccApiDataPtr data = apiData();
    return data ? data->devopsChannelData : nullptr;
}

std::vector<RuzDevopsModel> RuzAccMgr::devopsMembers() const
{
    const RuzAccDevopsChannelDataPtr c = devopsChannelData();
    return c ? c->members() : std::vector<RuzDevopsModel>{};
}

std::vector<RuzDevopsModelPtr> RuzAccMgr::devopsHardwareSortedMembers() const
{
    const RuzAccDevopsChannelDataPtr c = devopsChannelData();
    return c ? c->hardwareSortedMembers() : std::vector<RuzDevopsModelPtr>{};
}

std::vector<RuzDevopsModelPtr> RuzAccMgr::devopsSoftwareSortedMembers() const
{
    const RuzAccDevopsChannelDataPtr c = devopsChannelData();
    return c ? c->softwareSortedMembers() : std::vector<RuzDevopsModelPtr>{};
}

std::vector<RuzDevopsGroupedSection> RuzAccMgr::devopsHardwareDisplaySections() const
{
    const RuzAccDevopsChannelDataPtr c = devopsChannelData();
    return c ? c->hardwareDisplaySections() : std::vector<RuzDevopsGroupedSection>{};
}

std::vector<RuzDevopsGroupedSection> RuzAccMgr::devopsSoftwareDisplaySections() const
{
    const RuzAccDevopsChannelDataPtr c = devopsChannelData();
    return c ? c->softwareDisplaySections() : std::vector<RuzDevopsGroupedSection>{};
}

std::vector<RuzDevopsDeviceGroupModel> RuzAccMgr::devopsDeviceGroupList() const
{
    const RuzAccDevopsChannelDataPtr c = devopsChannelData();
    return c ? c->deviceGroupList() : std::vector<RuzDevopsDeviceGroupModel>{};
}

std::vector<RuzDevopsVpnidGroupModel> RuzAccMgr::devopsVpnidGroupList() const
{
    const RuzAccDevopsChannelDataPtr c = devopsChannelData();
    return c ? c->vpnidGroupList() : std::vector<RuzDevopsVpnidGroupModel>{};
}

std::vector<RuzDevopsOutlineNodePtr> RuzAccMgr::devopsHardwareOutlineRoots() const
{
    const RuzAccDevopsChannelDataPtr c = devopsChannelData();
    return c ? c->hardwareOutlineRoots() : std::vector<RuzDevopsOutlineNodePtr>{};
}

std::vector<RuzDevopsOutlineNodePtr> RuzAccMgr::devopsSoftwareOutlineRoots() const
{
    const RuzAccDevopsChannelDataPtr c = devopsChannelData();
    return c ? c->softwareOutlineRoots() : std::vector<RuzDevopsOutlineNodePtr>{};
}
