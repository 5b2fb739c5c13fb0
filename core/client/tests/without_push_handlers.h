// Client doubles built on the client base answer no pushed message: these
// empty handlers complete the interface for them.
#pragma once

#include <optional>
#include <string>

#include "core/client/my_subscriber_listener.h"

namespace zv_test {

// Sits between a client base and a test double, giving the double a do-nothing body for the push
// handlers below while leaving the rest of Base's behaviour in place. Base is the template
// argument, so the same layer fits different client bases, and its constructors are taken over as
// they are. A handler call ends here: arguments are dropped, no state is kept and no caller gets
// an answer. A double that wants to observe one message derives from this class and overrides that
// handler again.
template <class Base>
class WithoutPushHandlers : public Base {
public:
    using Base::Base;

    // The override on these handlers makes a changed signature or a renamed handler in the base a
    // compile error here, instead of a new function that is silently not called.
    void OnMySubscriberRelogin(EPushOrigin) override {}
    void OnMySubscriberBypassChange(EPushOrigin) override {}
    void OnMySubscriberUnbindMobile(EPushOrigin) override {}
    void OnMySubscriberRestartBroadband(EPushOrigin) override {}
    void OnMySubscriberBindMobile(EPushOrigin, const std::string&) override {}
    void OnMySubscriberMemoChanged(EPushOrigin, const std::string&) override {}
    void OnMySubscriberReset(EPushOrigin) override {}
    void OnMySubscriberDestroyAccount(EPushOrigin) override {}
    void OnMySubscriberPwdChanged(EPushOrigin) override {}
    void OnMySubscriberNetworkNameChanged(EPushOrigin, const std::string&) override {}
    void OnMySubscriberBindWechat(EPushOrigin, const std::string&) override {}
    void OnMySubscriberUnbindWechat(EPushOrigin) override {}
    void OnMySubscriberBindMac(EPushOrigin, const std::string&) override {}
    void OnMySubscriberChangeNotice(EPushOrigin) override {}
    void OnMySubscriberChangeResource(EPushOrigin) override {}
    void OnMySubscriberChangeLoginDevice(EPushOrigin, const std::string&, int) override {}
    void OnMySubscriberMemberLogin(EPushOrigin, int, const std::string&) override {}
    void OnMySubscriberOptStatus(EPushOrigin, int) override {}
    void OnMySubscriberCustomizedQuite(EPushOrigin) override {}
    void OnMySubscriberLogout(EPushOrigin, bool, const std::string&) override {}
    void OnMySubscriberMqttLogin(EPushOrigin, const std::string&, const std::string&, const std::string&, const std::string&) override {}
    void OnMySubscriberDnsUpdate(EPushOrigin) override {}
    void OnMySubscriberAuthSourceLogin(EPushOrigin, const std::string&) override {}
    // Spellings such as Reseult, and Dirve further down, have to match the base letter for letter,
    // or override rejects them.
    void OnMySubscriberAuthSourceReseult(EPushOrigin, bool, const std::string&) override {}
    void OnMySubscriberSetBroadcast(EPushOrigin, int) override {}
    void OnMySubscriberMessage(EPushOrigin, const std::string&) override {}
    void OnMySubscriberRefreshZovoDirve(EPushOrigin, int, const std::string&) override {}
    void OnMySubscriberCopilotGetCmd(EPushOrigin, const std::string&, const std::string&, const std::string&) override {}
    void OnMySubscriberCopilotGetVpnDebug(EPushOrigin, const std::string&, const std::string&) override {}
    void OnMySubscriberCopilotIperf(EPushOrigin, const IperfTaskParams&) override {}
    void OnMySubscriberDisconnectWifi(EPushOrigin) override {}
    void OnMySubscriberShowPopupInfo(EPushOrigin, const VpnPopupInfo&) override {}
    void OnMySubscriberRenewWifiInfo(EPushOrigin) override {}
    // The optional keeps an absent string apart from an empty one; both are ignored here.
    void OnMySubscriberOpsChanged(EPushOrigin, const std::optional<std::string>&, const std::string&, const std::string&, bool) override {}
    void OnMySubscriberNetworkExport(EPushOrigin, const std::string&, const std::string&, bool) override {}
};

}  // namespace zv_test
