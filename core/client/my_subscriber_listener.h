// How account and service messages that the provider pushes reach the VPN
// client: one operation per message kind, each with the already decoded
// fields. The local RPC forwards the messages the desktop application
// receives; the client's own relay session delivers the network rename.
//
// Every operation is told where the message came from. A pushed message may
// log the user out, ask for a relogin, wipe the stored tokens or change the
// session, so the client acts only on messages from its own relay session or
// from a local caller that the RPC server's caller check let through.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/client/vpn_client_listeners.h"

enum class EPushOrigin : int32_t {
    kOwnChannel = 0,           // the client's own relay session
    kAuthorisedCaller = 1,     // a local RPC caller the caller check authorised
    kUnauthorisedCaller = 2,   // anyone else
};

inline bool IsAuthorisedPushOrigin(EPushOrigin origin)
{
    return origin == EPushOrigin::kOwnChannel || origin == EPushOrigin::kAuthorisedCaller;
}

// A throughput measurement the provider may ask for; not carried out here.
struct IperfTaskParams {
    std::string task_id;
    std::string server;
    uint16_t port = 0;
    int32_t seconds = 0;
    bool udp = false;
};

// The lines of a probe the provider asks for: address -> (name, port).
using VpnDiagnosisLines = std::map<std::string, std::pair<std::string, uint64_t>>;

class IMySubscriberListener {
public:
    virtual ~IMySubscriberListener() = default;

    virtual void OnMySubscriberRelogin(EPushOrigin origin) = 0;
    virtual void OnMySubscriberBypassChange(EPushOrigin origin) = 0;
    virtual void OnMySubscriberUnbindMobile(EPushOrigin origin) = 0;
    virtual void OnMySubscriberRestartBroadband(EPushOrigin origin) = 0;
    virtual void OnMySubscriberBindMobile(EPushOrigin origin, const std::string& mobile) = 0;
    virtual void OnMySubscriberMemoChanged(EPushOrigin origin, const std::string& memo) = 0;
    virtual void OnMySubscriberReset(EPushOrigin origin) = 0;
    virtual void OnMySubscriberDestroyAccount(EPushOrigin origin) = 0;
    virtual void OnMySubscriberPwdChanged(EPushOrigin origin) = 0;
    virtual void OnMySubscriberNetworkNameChanged(EPushOrigin origin, const std::string& name) = 0;
    virtual void OnMySubscriberBindWechat(EPushOrigin origin, const std::string& nickname) = 0;
    virtual void OnMySubscriberUnbindWechat(EPushOrigin origin) = 0;
    // `macs`: the bound MAC addresses as one text.
    virtual void OnMySubscriberBindMac(EPushOrigin origin, const std::string& macs) = 0;
    virtual void OnMySubscriberChangeNotice(EPushOrigin origin) = 0;
    virtual void OnMySubscriberChangeResource(EPushOrigin origin) = 0;
    virtual void OnMySubscriberChangeLoginDevice(EPushOrigin origin, const std::string& op, int device_id) = 0;
    virtual void OnMySubscriberMemberLogin(EPushOrigin origin, int platform, const std::string& device) = 0;
    virtual void OnMySubscriberOptStatus(EPushOrigin origin, int status) = 0;
    virtual void OnMySubscriberCustomizedQuite(EPushOrigin origin) = 0;
    virtual void OnMySubscriberLogout(EPushOrigin origin, bool relogin, const std::string& message) = 0;
    virtual void OnMySubscriberMqttLogin(EPushOrigin origin, const std::string& action, const std::string& code,
                                         const std::string& client_id, const std::string& device_name) = 0;
    virtual void OnMySubscriberDnsUpdate(EPushOrigin origin) = 0;
    virtual void OnMySubscriberAuthSourceLogin(EPushOrigin origin, const std::string& code) = 0;
    virtual void OnMySubscriberAuthSourceReseult(EPushOrigin origin, bool success, const std::string& text) = 0;
    virtual void OnMySubscriberSetBroadcast(EPushOrigin origin, int value) = 0;
    virtual void OnMySubscriberDiagnosis(EPushOrigin origin, const VpnDiagnosisLines& lines, int count) = 0;
    virtual void OnMySubscriberMessage(EPushOrigin origin, const std::string& message) = 0;
    virtual void OnMySubscriberRefreshZovoDirve(EPushOrigin origin, int status, const std::string& error) = 0;
    virtual void OnMySubscriberMqttSubServiceOk(EPushOrigin origin) = 0;
    virtual void OnMyConnectOk(EPushOrigin origin, const std::string& client_id) = 0;
    virtual void OnMySubscriberCopilotGetCmd(EPushOrigin origin, const std::string& a, const std::string& b,
                                             const std::string& c) = 0;
    virtual void OnMySubscriberCopilotGetVpnDebug(EPushOrigin origin, const std::string& a,
                                                  const std::string& b) = 0;
    virtual void OnMySubscriberCopilotIperf(EPushOrigin origin, const IperfTaskParams& params) = 0;
    virtual void OnMySubscriberDisconnectWifi(EPushOrigin origin) = 0;
    virtual void OnMySubscriberShowPopupInfo(EPushOrigin origin, const VpnPopupInfo& popup) = 0;
    virtual void OnMySubscriberRenewWifiInfo(EPushOrigin origin) = 0;
    // `network_id`: absent when the message names none.
    virtual void OnMySubscriberOpsChanged(EPushOrigin origin, const std::optional<std::string>& network_id,
                                          const std::string& sn, const std::string& name, bool online) = 0;
    virtual void OnMySubscriberNetworkExport(EPushOrigin origin, const std::string& a, const std::string& b,
                                             bool flag) = 0;
};
