// The console's services as the member and devops screens read them, for
// tests and benchmarks: the member list's context and network group as the
// caller sets them, the facade's and the watcher's observers held weakly,
// and the facade's reports sent to them; everything else inert.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "app/console/console_services.h"
#include "app/service/watch/ruz_mac_notify_utility.h"

class MemberScreenServices final : public ConsoleServices {
public:
    int32_t getVpnConnectStatus() override { return 2; }
    void startVpnConnect(bool) override {}
    void disconnectVpnWithUser() override {}
    void tryAutoConnectAfterAccountRefresh() override {}
    VpnNetsourceList resource() override { return nullptr; }
    std::shared_ptr<const VpnMember> currVpn() override { return context.currVpn; }
    VpnMemberMap onlineMemberSource_mac() override { return nullptr; }
    void addVpnObserver(const std::shared_ptr<RuzVpnObserverDelegate>& o) override { vpnObservers.push_back(o); }
    void addReachabilityObserver(const std::shared_ptr<RuzMacNotifyUtilityDelegate>& o) override
    {
        notifyObservers.push_back(o);
    }
    void getShortLinkURL(int64_t, UrlBlock completion) override
    {
        if (completion) completion(std::nullopt);
    }
    void presentPurchasePageRenew(bool) override {}
    void chooseTarbarIndex(int64_t) override {}
    RuzMemberListContext memberListContext() override { return context; }
    std::optional<VpnNetGroupModel> netGroupModel() override { return netGroup; }

    // The facade publishes `next`: the context first, then the observers hear.
    void publish(const RuzMemberListContext& next)
    {
        context = next;
        for (auto& w : vpnObservers)
            if (auto o = w.lock()) o->memberArrUpdate(next.memberSource);
    }
    void sendStatus(int32_t status)
    {
        for (auto& w : vpnObservers)
            if (auto o = w.lock()) o->vynvpnStatusModify(status, 0);
    }
    void sendDevopModify()
    {
        for (auto& w : vpnObservers)
            if (auto o = w.lock()) o->devopMemberModify();
    }
    void sendDnsEnable(bool enable)
    {
        for (auto& w : notifyObservers)
            if (auto o = w.lock()) o->receivedSystemDnsEnable(enable);
    }

    RuzMemberListContext context;
    std::optional<VpnNetGroupModel> netGroup;
    std::vector<std::weak_ptr<RuzVpnObserverDelegate>> vpnObservers;
    std::vector<std::weak_ptr<RuzMacNotifyUtilityDelegate>> notifyObservers;
};
