// How the VPN client reports to the RPC service: the login listener (login
// begin, success, failure, the register-account prompt) and the event
// listener (pushed account changes, configuration, group information and the
// other notices the application shows). Both are implemented by the RPC
// service, which turns each call into one event; the client skips a call when
// no listener is installed. The client calls them on its main reactor unless
// an operation says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vpn/vpn_records.h"

// One notice the client collected for the application (the expiry warning, a
// prompt of the relay server).
struct ServerInitInfo {
    int32_t type = 0;
    std::string content;
    int32_t content_type = 0;
    int32_t position = 0;
};

// A popup the provider asks the application to show.
struct VpnPopupInfo {
    int32_t type = 0;
    std::string title;
    std::string content;
    std::string image;
    std::string jumpurl;
    std::string h5url;
    std::string cancel;
    std::string confirm;
    std::string from;
    uint64_t delay = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pos = 0;
};

// The push-channel settings; the id is all the events report of it.
struct VpnMqttInfo {
    std::string mqttid;
};

class IVpnLoginListener {
public:
    virtual void OnVPNLoginBegin() = 0;
    virtual void OnVPNLoginSuccess(const VpnClientSession& session) = 0;
    // `relogin`: the client tries again after `delay` seconds. The six texts
    // are what a refused login answer named: account, vpnid, login account,
    // login code, account network, vpnid network.
    virtual void OnVPNLoginError(int code, const std::string& cause, bool relogin, int delay,
                                 const std::string& account, const std::string& vpnid,
                                 const std::string& login_account, const std::string& login_code,
                                 const std::string& account_network, const std::string& vpnid_network) = 0;
    virtual void OnVPNLoginRegisterZovoAccount(const std::string& mobile) = 0;

protected:
    ~IVpnLoginListener() = default;
};

class IVpnEventListener {
public:
    virtual void OnVPNBindToken(const std::string& vpnid, const std::string& token, const std::string& auth) = 0;
    virtual void OnVPNVerifyToken(int type, const std::string& vpnid, const std::string& auth,
                                  const std::string& equname, const std::string& mobile,
                                  const std::string& equtoken) = 0;
    virtual void OnVpnCheckProduct(const std::string& vpnid) = 0;
    virtual void OnVPNBypassChange(const std::vector<BYPASS_ROUTE>& routes) = 0;
    virtual void OnVPNUnbindMobile() = 0;
    virtual void OnVPNBindMobile(const std::string& mobile) = 0;
    virtual void OnVPNMemoChanged(const std::string& memo) = 0;
    virtual void OnVPNReset() = 0;
    virtual void OnZovoDestoryAccount() = 0;
    virtual void OnVPNPwdChanged() = 0;
    virtual void OnVPNNetworkNameChanged(const std::string& name) = 0;
    // `relogin`: the stored password stays.
    virtual void OnVPNLogout(bool relogin, const std::string& message) = 0;
    virtual void OnVPNBindWechat(const std::string& nick) = 0;
    virtual void OnVPNUnbindWechat() = 0;
    virtual void OnVPNChangedNotice() = 0;
    virtual void OnVPNChangedResource() = 0;
    virtual void OnVPNChangedLoginDevice(const std::string& op, int device_id) = 0;
    virtual void OnMemberLoginEvent(int platform, const std::string& device) = 0;
    virtual void OnOptStatus(int status) = 0;
    virtual void OnCustomizedQuite() = 0;
    // The whole configuration as JSON text.
    virtual void OnVPNConfigChanged(const std::string& config) = 0;
    virtual void OnVPNGroupInfoUpdate(const VpnGroupItem& group) = 0;
    virtual void OnVpnMqttMessage(const std::string& action, const std::string& code, const std::string& client_id,
                                  const std::string& device_name) = 0;
    virtual void OnVersionClosure(VersionClosureInfo& info) = 0;
    virtual void OnDnsinfoUpdate(const std::vector<std::string>& domains, const std::vector<std::string>& servers) = 0;
    virtual void OnAuthSourceResult(bool result, const std::string& error) = 0;
    virtual void OnZovoSafeMessage(bool result, const std::string& threat_type, const std::string& threat_file) = 0;
    virtual void OnVPNDisconnectWifi() = 0;
    virtual void OnPushConMqttSucess(VpnMqttInfo& info) = 0;
    virtual void OnShowPopupInfo(const VpnPopupInfo& popup) = 0;
    virtual void OnVPNRenewWifiInfo() = 0;
    virtual void OnVPNConfigUpdateHistory() = 0;
    virtual void OnVPNOpsChanged(const std::string& sn, const std::string& name, bool online) = 0;
    virtual void OnForceRelogin() = 0;
    virtual void OnVPNRefreshZovoDirve(int status, const std::string& error) = 0;
    virtual void OnUpgradeResult(int code, const std::string& message) = 0;

protected:
    ~IVpnEventListener() = default;
};
