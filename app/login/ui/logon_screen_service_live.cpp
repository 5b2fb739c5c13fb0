// The program's side of the login screens' service seam: the VPN facade, the
// RPC VPN manager, the web-API calls, the short links and the windows.
#include "app/api/ruz_api_mgr.h"
#include "app/api/ruz_short_link.h"
#include "app/login/ui/logon_screen_seams.h"
#include "app/shell/ruz_new_scence_manager.h"
#include "app/service/vpn/ruz_rpc_vpn_manager.h"
#include "app/service/vpn/ruz_vpn_manager.h"

namespace {

// Keeps no state and forwards to static functions, so a second instance would behave the same as
// the first.
class LiveService final : public LogonScreenService {
public:
    int32_t getVpnConnectStatus() override { return RuzVpnManager::getVpnConnectStatus(); }
    void prepareForAccountSwitchWithComplete(std::function<void()> complete) override
    {
        // `complete` isn't run or moved to another thread here, so the interface's promise that it
        // runs on the main queue rests on the VPN manager.
        RuzVpnManager::prepareForAccountSwitchWithComplete(std::move(complete));
    }
    void rpcvpnEvent_ConfigSetRegion() override { RuzRpcVpnManager::rpcvpnEvent_ConfigSetRegion(); }
    void sendVerifyCodeWithMobile(const std::string& mobile, int64_t verifyType, ApiSuccess success,
                                  ApiFailure failure) override
    {
        // The callbacks go on unwrapped, so ApiSuccess and ApiFailure must stay convertible to
        // what RuzApiMgr accepts; changing their signatures in the interface affects this call and
        // both QR code calls.
        RuzApiMgr::sendVerifyCodeWithMobile(mobile, verifyType, std::move(success), std::move(failure));
    }
    void getQRCodeWithSuccess(ApiSuccess success, ApiFailure failure) override
    {
        RuzApiMgr::getQRCodeWithSuccess(std::move(success), std::move(failure));
    }
    void deleteQRCodeWithUrl(const std::string& url, const std::string& code, ApiSuccess success,
                             ApiFailure failure) override
    {
        RuzApiMgr::deleteQRCodeWithUrl(url, code, std::move(success), std::move(failure));
    }
    void getShortLinkURL(int64_t type, std::function<void(const std::optional<std::string>&)> done) override
    {
        RuzShortLink::getShortLinkURL(type, std::move(done));
    }
    void openWechatLogin() override { RuzNewScenceManager::openWechatLogin(); }
    void openWeb(const std::string& url) override { RuzNewScenceManager::openWeb(url); }
};

}  // namespace

// Returns a new object without installing it; the caller passes it to LogonScreenService::Install,
// separately from the accounts object.
std::shared_ptr<LogonScreenService> MakeLiveLogonScreenService() { return std::make_shared<LiveService>(); }
